#include "run/options.h"

#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/dirsearch.h"
#include "run/filelist.h"
#include "run/profiles.h"
#include "screen/msgbox.h"

#include <iterator>
#include <string>

const char* const printerTypeNames[3] = {"dj", "dm", "lj"};

const char* const portErrorText[5] = {
    "Printer port should be one of the following types:",
    "",
    "   -p1 = LPT1 (default), -p2 = LPT2, -p3 = LPT3",
    "",
    "            Press a key to continue",
};

const char* const typeErrorText[7] = {
    "Printer should be one of the following types:",
    "",
    "  dj - DeskJet",
    "  dm - dot-matrix",
    "  lj - LaserJet",
    "",
    "           Press a key to continue",
};

const char* const codePageErrorText[5] = {
    "Code page should be one of the following:",
    "",
    "   --codepage=437 (default), 850, 1252, 8859-1 or 8859-15",
    "",
    "            Press a key to continue",
};

const char* const sheetsErrorText[8] = {
    "Sheets should be given in one of these forms:",
    "",
    "   --sheets=N-M   sheets N to M",
    "   --sheets=N-    sheet N and every one after it",
    "   --sheets=N     sheet N alone",
    "",
    "N and M count from 1 as --map numbers the sheets; M is not below N.",
    "            Press a key to continue",
};

const char* const batchErrorText[3] = {
    "A batch should be given as --batch=N, N sheets from 1 up.",
    "",
    "            Press a key to continue",
};

namespace {

// Only A to Z fold: arguments are bytes, and other bytes mean what they are.
char foldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (foldAscii(a[i]) != foldAscii(b[i])) return false;
    return true;
}

void showUnrecognized(std::string_view argument) {
    std::string first = "Unrecognized command line argument " + utf8ToCp437(argument) + " encountered";
    const char* const lines[3] = {first.c_str(), "", "Press a key to continue"};
    showRefusalBox(lines, static_cast<int>(std::size(lines)));
}

// A count of sheets: decimal digits only, from 1, and not so long that it
// could overflow. -1 when the text is not one.
std::int64_t parseCount(std::string_view text) {
    if (text.empty() || text.size() > 15) return -1;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value >= 1 ? value : -1;
}

bool parseSheets(std::string_view range) {
    std::size_t dash = range.find('-');
    std::int64_t first = parseCount(range.substr(0, dash));
    std::int64_t last = first;
    if (dash != std::string_view::npos) last = dash + 1 == range.size() ? 0 : parseCount(range.substr(dash + 1));
    if (first < 1 || last < 0 || (last != 0 && last < first)) return false;
    gSettings.firstSheet = first;
    gSettings.lastSheet = last;
    return true;
}

// The options of more than one letter. False when `arg` is none of them;
// `accepted` turns false when it is one with a value that is not one.
bool parseLongOption(std::string_view arg, bool& accepted) {
    constexpr std::string_view kSheets = "--sheets=";
    constexpr std::string_view kBatch = "--batch=";
    if (arg == "--map") {
        gSettings.mapOnly = true;
    } else if (arg == "--calibrate") {
        gSettings.calibrate = true;
    } else if (arg.starts_with(kSheets)) {
        if (!parseSheets(arg.substr(kSheets.size()))) {
            showRefusalBox(sheetsErrorText, static_cast<int>(std::size(sheetsErrorText)));
            accepted = false;
        }
    } else if (arg.starts_with(kBatch)) {
        std::int64_t batch = parseCount(arg.substr(kBatch.size()));
        if (batch < 1) {
            showRefusalBox(batchErrorText, static_cast<int>(std::size(batchErrorText)));
            accepted = false;
        } else {
            gSettings.batchSheets = batch;
        }
    } else {
        return false;
    }
    return true;
}

// "-m 4": the 4 was meant as the value of the -m before it. Said only when
// the option stood alone and the name is what its value would have been.
std::string valueHint(std::string_view previous, std::string_view name) {
    if (previous.size() != 2 || previous[0] != '-') return {};
    char letter = foldAscii(previous[1]);
    bool fits = false;
    if (std::string_view("bfhlmp").find(letter) != std::string_view::npos) {
        std::string_view digits = name.substr(!name.empty() && (name[0] == '+' || name[0] == '-') ? 1 : 0);
        fits = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    } else if (letter == 't') {
        for (const char* type : printerTypeNames) fits = fits || equalFolded(name, type);
    }
    if (!fits) return {};
    return " The value must follow its letter: " + std::string(previous) + std::string(name) + ".";
}

} // namespace

std::int16_t parseNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Kept modulo 65536 as it goes, so that no length of digits can overflow.
    std::uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = (value * 10 + static_cast<std::uint32_t>(text[i] - '0')) & 0xFFFF;
    if (negative) value = (0x10000 - value) & 0xFFFF;
    // Values above 32767 wrap into the negative range, as the 16-bit original did.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}

bool lookupPrinterType(std::string_view text) {
    for (int i = 0; i < static_cast<int>(std::size(printerTypeNames)); ++i) {
        if (equalFolded(text, printerTypeNames[i])) {
            gSettings.printerType = static_cast<PrinterType>(i);
            return true;
        }
    }
    return false;
}

namespace {
std::vector<std::string> gArguments;
} // namespace

const std::vector<std::string>& commandArguments() { return gArguments; }

bool parseOptions(int argc, const char* const argv[]) {
    bool accepted = true;
    gArguments.assign(argv + 1, argv + argc);
    for (int a = 1; a < argc; ++a) {
        std::string_view arg = argv[a];
        if (arg.empty() || arg[0] != '-') {
            if (probeFilePattern(arg)) {
                expandFilePattern(arg);
            } else {
                // No box, as always; but a mistyped name must not end the run
                // without a word.
                std::string hint = valueHint(a > 1 ? argv[a - 1] : "", arg);
                if (hint.empty() && namesDirectory(arg))
                    hint = " It is a directory: name its files, as " + std::string(arg) +
                           (arg.ends_with('/') ? "*." : "/*.");
                noteProblem("No file matches " + std::string(arg) + ": nothing was printed." + hint);
                accepted = false;
            }
            continue;
        }
        // The code page of lines that are not UTF-8, for pages drawn for a
        // queue or a PDF file; a port gets the bytes as they are.
        if (constexpr std::string_view kCodePage = "--codepage="; arg.starts_with(kCodePage)) {
            TextCodePage page = CODEPAGE_437;
            if (lookupCodePage(arg.substr(kCodePage.size()), page)) {
                setTextCodePage(page);
            } else {
                showRefusalBox(codePageErrorText, static_cast<int>(std::size(codePageErrorText)));
                accepted = false;
            }
            continue;
        }
        if (arg.starts_with("--") && parseLongOption(arg, accepted)) continue;
        char letter = arg.size() > 1 ? foldAscii(arg[1]) : '\0';
        std::string_view value = arg.size() > 2 ? arg.substr(2) : std::string_view{};
        switch (letter) {
        case 'b': gSettings.leadingBlanks = parseNumber(value); break;
        case 'c': gSettings.addCarriageReturn = false; gSettings.textPageOptions = true; break;
        case 'f': gSettings.footerLines = parseNumber(value); gSettings.textPageOptions = true; break;
        case 'h': gSettings.headerLines = parseNumber(value); gSettings.textPageOptions = true; break;
        case 'l': gSettings.pageLength = parseNumber(value); gSettings.textPageOptions = true; break;
        case 'm': gSettings.marginPad = parseNumber(value); break;
        case 'n': gSettings.reversePages = false; break;
        case 'o':
            // The first -o that names a side wins; later ones change nothing.
            if (gSettings.sideSelection == BOTH_SIDES && !value.empty()) {
                char side = foldAscii(value[0]);
                if (side == 'b') gSettings.sideSelection = BACKS_ONLY;
                else if (side == 'f') gSettings.sideSelection = FRONTS_ONLY;
            }
            break;
        case 'p':
            gSettings.portIndex = wrap16(parseNumber(value) - 1);
            if (gSettings.portIndex < 0 || gSettings.portIndex > 2) {
                showRefusalBox(portErrorText, static_cast<int>(std::size(portErrorText)));
                accepted = false;
            }
            break;
        case 't':
            if (!lookupPrinterType(value)) {
                showRefusalBox(typeErrorText, static_cast<int>(std::size(typeErrorText)));
                accepted = false;
            }
            break;
        default:
            showUnrecognized(arg);
            accepted = false;
            break;
        }
    }
    // The test sheets are all that a calibration prints, on both sides.
    if (gSettings.calibrate &&
        (gFileList.count() != 0 || gSettings.mapOnly || gSettings.sideSelection != BOTH_SIDES ||
         gSettings.printerType != PT_DESKJET || gSettings.firstSheet != 1 || gSettings.lastSheet != 0 ||
         gSettings.batchSheets != 0)) {
        noteProblem("--calibrate prints two test sheets of its own on both sides: give it without files, -o, -t, "
                    "--map, --sheets or --batch. Nothing was printed.");
        accepted = false;
    }
    // What the run's printer learned belongs to its settings as much as
    // the options do; -n, read by now, still wins over it.
    if (accepted) applyPaperPath();
    return accepted;
}


