#include "run/sheetlist.h"

#include "pages/sheetmap.h"
#include "pages/sidefiles.h"
#include "pages/splitter.h"
#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/printtarget.h"
#include "platform/terminal.h"
#include "platform/textfile.h"
#include "print/paperpath.h"
#include "run/filelist.h"
#include "run/pagereport.h"
#include "run/options.h"
#include "run/profiles.h"
#include "run/runstage.h"
#include "run/settings.h"
#include "screen/msgbox.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

bool gMapWritten = false;

} // namespace

std::string sheetRange(std::int64_t first, std::int64_t last) {
    return first == last ? formatText("sheet %lld", static_cast<long long>(first))
                         : formatText("sheets %lld to %lld", static_cast<long long>(first), static_cast<long long>(last));
}

void printSheetMap() {
    gMapWritten = false;
    // A run with the same options prints no sheet at all.
    if (gSettings.printerType != PT_DESKJET) {
        noteProblem("No sheet map: only DeskJet printing is supported.");
        noteProblem("Leaving -t out prints on any printer target, queues included.");
        return;
    }
    PageReport& report = screenPageReport();
    // A map prints nothing: a run waiting at its prompt in this directory
    // keeps its side files, and the map needs none of their names.
    if (!createUnnamedSideFiles(report)) return;
    std::vector<std::int64_t> filePages;
    filePages.reserve(gFileList.count());
    for (const std::string& name : gFileList.names) {
        splitFile(name.c_str(), gSettings, report);
        filePages.push_back(gFilePages);
        if (textWriteFailed(gFrontSide.file) || textWriteFailed(gBackSide.file)) break;
    }
    // A map of what a run could not split whole would be wrong.
    if (!finishSideFiles(report) || filePages.size() != gFileList.count()) {
        noteProblem("No sheet map: the pages could not be split whole.");
        return;
    }
    // The sheets that a run with the same options prints, numbered as the
    // whole run numbers them, batch by batch as it prints them.
    const std::int64_t sheets = sheetTotals(filePages).sheets;
    const std::int64_t first = gSettings.firstSheet;
    const std::int64_t last = gSettings.lastSheet == 0 ? sheets : std::min(gSettings.lastSheet, sheets);
    const bool parts = gSettings.firstSheet != 1 || gSettings.lastSheet != 0 || gSettings.batchSheets != 0;
    if (parts && first > sheets) {
        noteProblem(formatText("No sheet map: the run has %s, and no sheet %lld.",
                               plural(sheets, "sheet", "sheets").c_str(), static_cast<long long>(first)));
        return;
    }
    std::int64_t batch = gSettings.batchSheets;
    if (batch > 0 && printerTarget(gSettings.portIndex).kind == TARGET_PDF) {
        batch = 0;
        consolePrintf("A PDF file takes the whole run at once: --batch is not used.\n");
    }
    if (std::string missing = missingSheetsNote(sheets, gSettings.lastSheet); !missing.empty())
        consolePrintf("%s\n", missing.c_str());
    const std::int64_t batches = batch > 0 ? (last - first + batch) / batch : 1;
    const bool fronts = gSettings.sideSelection != BACKS_ONLY;
    const bool backs = gSettings.sideSelection != FRONTS_ONLY;
    std::vector<std::string> shown;
    shown.reserve(gFileList.count());
    for (const std::string& name : gFileList.names) shown.push_back(printableUtf8(name));
    SheetTotals totals;
    forEachSheet(filePages, first, last, [&](std::int64_t sheet, const SheetSides& sides) {
        if (batch > 0 && (sheet - first) % batch == 0)
            consolePrintf("Batch %lld of %lld: %s\n", static_cast<long long>((sheet - first) / batch + 1),
                          static_cast<long long>(batches), sheetRange(sheet, std::min(last, sheet + batch - 1)).c_str());
        const char* name = shown[sides.file].c_str();
        std::string front = formatText("front %s page %lld", name, static_cast<long long>(sides.front));
        std::string back = sides.back == 0 ? std::string("back blank")
                                           : formatText("back %s page %lld", name, static_cast<long long>(sides.back));
        std::string line = fronts && backs ? front + ", " + back : fronts ? front : back;
        consolePrintf("Sheet %lld: %s\n", static_cast<long long>(sheet), line.c_str());
        ++totals.sheets;
        totals.pages += (fronts ? 1 : 0) + (backs && sides.back != 0 ? 1 : 0);
        totals.blankBacks += backs && sides.back == 0 ? 1 : 0;
    });
    if (backs)
        consolePrintf("Totals: %s, %s, %s.\n", plural(totals.sheets, "sheet", "sheets").c_str(),
                      plural(totals.pages, "page", "pages").c_str(),
                      plural(totals.blankBacks, "blank back", "blank backs").c_str());
    else
        consolePrintf("Totals: %s, %s.\n", plural(totals.sheets, "sheet", "sheets").c_str(),
                      plural(totals.pages, "page", "pages").c_str());
    if (paperPathLearned()) {
        if (fronts && backs) consolePrintf("Turn: %s\n", turnSentence(gSettings.stackTurn));
        if (fronts) consolePrintf("Fronts: %s.\n", gSettings.reversePages ? "last to first" : "in reading order");
        if (backs && gSettings.backsTurned) consolePrintf("Backs: drawn turned by 180 degrees.\n");
    }
    // A full disk, or a standard output that came closed, must not pass for
    // a map that was given; the closing text would go the same way, so this
    // goes to standard error, and the exit status says it too.
    errno = 0;
    bool lost = std::fflush(stdout) != 0;
    // The reason of a write before the last is no longer known.
    int error = lost ? errno : 0;
    lost = lost || std::ferror(stdout) != 0;
    if (!lost && stdoutCameClosed()) {
        lost = true;
        error = EBADF;
    }
    if (lost) {
        std::fprintf(stderr, "versalo: cannot write the sheet map to standard output%s%s\n", error ? ": " : "",
                     error ? std::strerror(error) : "");
        return;
    }
    gMapWritten = true;
}

bool sheetMapWritten() { return gMapWritten; }

namespace {

// Characters that a terminal shows as something else or not at all: the
// controls, and those that turn the text around it, so that a command could
// read otherwise than it runs.
bool showable(char32_t cp) {
    return cp >= 0x20 && !(cp >= 0x7F && cp < 0xA0) && cp != 0x2028 && cp != 0x2029 && cp != 0x200E &&
           cp != 0x200F && !(cp >= 0x202A && cp <= 0x202E) && !(cp >= 0x2066 && cp <= 0x2069);
}

// An argument as every POSIX shell reads it back, byte for byte. A byte
// that the terminal cannot show as itself (a control, one that is not UTF-8)
// goes as "$(printf '\ooo')": a '?' in its place would be a wildcard to
// versalo, and the command would print other files; dash reads no $'...'.
// A command substitution drops the newlines it ends with, so a piece that
// ends with one takes the character after it too; a newline that ends the
// argument stands as itself inside the quotes.
std::string shellWord(const std::string& arg) {
    if (!arg.empty() && arg.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                              "_./:=+,-%@") == std::string::npos)
        return arg;
    std::size_t end = arg.size();
    while (end > 0 && arg[end - 1] == '\n') --end;
    // The character at a byte, its length (1 for a byte that starts none),
    // and whether the terminal shows it.
    auto at = [&](std::size_t i) {
        auto [cp, len] = decodeUtf8(arg, i);
        return std::pair<std::size_t, bool>(len == 0 ? 1 : len, len != 0 && showable(cp));
    };
    std::string word;
    bool quoted = false;
    auto quote = [&](bool on) {
        if (quoted != on) word.push_back('\'');
        quoted = on;
    };
    auto octal = [&](std::size_t from, std::size_t to) {
        for (std::size_t b = from; b < to; ++b)
            word += formatText("\\%03o", static_cast<unsigned>(static_cast<unsigned char>(arg[b])));
    };
    for (std::size_t i = 0; i < end;) {
        if (auto [len, shown] = at(i); shown) {
            quote(true);
            if (arg[i] == '\'') word.append("'\\''");
            else word.append(arg, i, len);
            i += len;
            continue;
        }
        quote(false);
        word += "\"$(printf '";
        std::size_t from = i;
        while (i < end && !at(i).second) i += at(i).first;
        if (arg[i - 1] == '\n' && i < end) i += at(i).first;
        octal(from, i);
        word += "')\"";
    }
    if (end < arg.size()) {
        quote(true);
        word.append(arg, end, std::string::npos);
    }
    quote(false);
    return word.empty() ? "''" : word;
}

// The settings of the environment that decided where the run printed and
// how, as assignments that go before the command: the run's printer
// variable when the target came from it, the server of a queue, the paper
// of a queue or a PDF file, a port's time-out, the paper paths' directory.
// Pasted into a shell without them, the command would print elsewhere.
std::string environmentPrefix(const RunProgress& progress) {
    const TargetKind kind = progress.target;
    std::string prefix;
    auto add = [&](const std::string& name, const char* value) {
        if (value != nullptr && *value != '\0') prefix += name + "=" + shellWord(value) + " ";
    };
    std::string port = gSettings.environment.ports[gSettings.portIndex];
    // The default destination, which PRINTER, LPDEST or the user's own
    // lpoptions may choose, is named as the run found it: pasted where
    // another queue is the default, the command would print there.
    if (kind == TARGET_CUPS && !progress.targetName.empty() && (port.empty() || port.size() == 5))
        port = "cups:" + progress.targetName;
    add("VERSALO_LPT" + std::to_string(gSettings.portIndex + 1), port.c_str());
    if (kind == TARGET_CUPS) {
        add("CUPS_SERVER", std::getenv("CUPS_SERVER"));
        add("IPP_PORT", std::getenv("IPP_PORT"));
    }
    if (kind != TARGET_PORT) {
        // PAPERCONF counts only without PAPERSIZE.
        const char* size = std::getenv("PAPERSIZE");
        if (size != nullptr && *size != '\0') add("PAPERSIZE", size);
        else add("PAPERCONF", std::getenv("PAPERCONF"));
    }
    if (kind == TARGET_PORT) add("VERSALO_TIMEOUT", gSettings.environment.timeout.c_str());
    // Only a full path is used.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/')
        add("XDG_CONFIG_HOME", config);
    return prefix;
}

bool isFilePattern(const std::string& arg) { return arg.empty() || arg[0] != '-'; }

// The command that prints what is left: the run's own arguments, with
// these sheets, and the side when it is not the run's.
std::string commandFor(const SheetsLeft& left, const RunProgress& progress) {
    std::string command = environmentPrefix(progress) + "versalo";
    if (left.sides != gSettings.sideSelection) command += left.sides == FRONTS_ONLY ? " -of" : " -ob";
    command += formatText(" --sheets=%lld-", static_cast<long long>(left.first));
    if (left.last != progress.sheets) command += formatText("%lld", static_cast<long long>(left.last));
    bool byName = !progress.files.empty();
    for (const std::string& arg : commandArguments())
        if (!arg.starts_with("--sheets=") && !(byName && isFilePattern(arg))) command.append(" ").append(shellWord(arg));
    if (byName) command += progress.files;
    return command;
}

// After a run that ended early: how far it got, and the commands that
// print the rest, in their order.
void showWhatIsLeft(const RunProgress& progress) {
    std::int64_t first = gSettings.firstSheet;
    std::int64_t last = gSettings.lastSheet == 0 ? progress.sheets : std::min(gSettings.lastSheet, progress.sheets);
    consolePrintf("%lld of the %s asked for %s printed.\n", static_cast<long long>(progress.printed),
                  plural(last - first + 1, "sheet", "sheets").c_str(), progress.printed == 1 ? "was" : "were");
    bool firstCommand = true;
    for (const SheetsLeft& left : progress.left) {
        std::string command = commandFor(left, progress);
        if (!firstCommand) consolePrintf("Then: %s\n", command.c_str());
        // A PDF file's fronts need no stack: they are a file of their own.
        else if (left.sides == FRONTS_ONLY && gSettings.sideSelection == BOTH_SIDES && progress.target != TARGET_PDF)
            consolePrintf("To finish, put the stack of %s back in the tray turned for its fronts, and run: %s\n",
                          sheetRange(left.first, left.last).c_str(), command.c_str());
        else consolePrintf("To finish the work: %s\n", command.c_str());
        firstCommand = false;
    }
}

} // namespace

void showRunSummary() {
    const RunProgress& progress = runProgress();
    if (!progress.left.empty()) showWhatIsLeft(progress);
    if (!runStagePrintedAll()) return;
    std::int64_t sheets = progress.printed;
    // Every file was skipped, each with its reason above.
    if (sheets == 0) {
        consolePrintf("Nothing was printed.\n");
        return;
    }
    const char* sides = gSettings.sideSelection == BOTH_SIDES    ? "on both sides"
                        : gSettings.sideSelection == BACKS_ONLY ? "on their backs"
                                                                 : "on their fronts";
    consolePrintf("%s printed %s.\n", plural(sheets, "sheet", "sheets").c_str(), sides);
    if (gSettings.sideSelection == BOTH_SIDES && sheets > 0 && firstRunUncalibrated())
        consolePrintf("Tip: versalo --calibrate learns which way this printer's stack must be turned.\n");
}

std::string commandFileNames(const std::vector<bool>& gaveSheets) {
    const std::vector<std::string>& args = commandArguments();
    auto gave = [&](std::size_t i) { return i >= gaveSheets.size() || gaveSheets[i]; };
    bool noneLeftOut = true;
    for (std::size_t i = 0; i < gFileList.names.size(); ++i) noneLeftOut = noneLeftOut && gave(i);
    auto hasWildcard = [](const std::string& text) { return text.find_first_of("*?") != std::string::npos; };
    // A wildcard matches again when the command is run, and then also what
    // came since (this run's own PDF files, a file saved meanwhile), which
    // would put other pages on the stack: the command names the files this
    // run printed, unless a name would be read back as a pattern itself.
    bool wildcards = std::any_of(args.begin(), args.end(),
                                 [&](const std::string& a) { return isFilePattern(a) && hasWildcard(a); });
    if ((!wildcards && noneLeftOut) || std::any_of(gFileList.names.begin(), gFileList.names.end(), hasWildcard))
        return {};
    std::string names;
    for (std::size_t i = 0; i < gFileList.names.size(); ++i) {
        const std::string& name = gFileList.names[i];
        if (gave(i)) names.append(" ").append(shellWord(name.starts_with("-") ? "./" + name : name));
    }
    return names;
}
