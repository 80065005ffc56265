// Characters on the pages of pdf: passes, read back with poppler's tools and
// qpdf: each takes its cells whatever font has it, and a page of any content
// stays small.

#include "platform/codepage.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/pdf_support.h"

#include <cstring>
#include <cmath>
#include <sys/stat.h>

namespace {

using CharactersTest = TerminalRunTest;

const std::string kRuler = "0123456789012345678901234567890123456789";

struct Word {
    double xMin, yMin, xMax;
    std::string text;
};

std::vector<Word> pdfWords(const std::string& path) {
    std::string boxes = commandOutput("pdftotext -bbox '" + path + "' - 2>/dev/null");
    std::vector<Word> words;
    for (std::size_t at = boxes.find("<word "); at != std::string::npos; at = boxes.find("<word ", at + 1)) {
        Word w{};
        double yMax = 0;
        if (std::sscanf(boxes.c_str() + at, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &w.xMin, &w.yMin,
                        &w.xMax, &yMax) != 4)
            continue;
        std::size_t start = boxes.find('>', at) + 1;
        w.text = boxes.substr(start, boxes.find("</word>", start) - start);
        words.push_back(w);
    }
    return words;
}

// Where each line of the first page ends, in cells from where the ruler
// starts, the lines in order from the top.
std::vector<double> lineEnds(const std::string& path) {
    std::vector<Word> words = pdfWords(path);
    double left = 0, cell = 0;
    for (const Word& w : words)
        if (w.text == kRuler) left = w.xMin, cell = (w.xMax - w.xMin) / static_cast<double>(kRuler.size());
    // Words of other fonts stand a little higher or lower on the same line.
    std::sort(words.begin(), words.end(), [](const Word& a, const Word& b) { return a.yMin < b.yMin; });
    std::vector<double> out;
    if (cell <= 0) return out;
    double lineTop = -100;
    for (const Word& w : words) {
        if (w.yMin - lineTop > cell) {
            lineTop = w.yMin;
            out.push_back(0);
        }
        out.back() = std::max(out.back(), std::round((w.xMax - left) / cell * 100) / 100);
    }
    return out;
}

// The dark pixels of the first page drawn in grey at 72 dpi.
long darkPixels(const std::string& path) {
    commandOutput("pdftoppm -gray -r 72 -f 1 -l 1 '" + path + "' drawn 2>/dev/null");
    std::string pgm = readFile("drawn-1.pgm");
    ::unlink("drawn-1.pgm");
    int width = 0, height = 0, max = 0, header = 0;
    if (std::sscanf(pgm.c_str(), "P5 %d %d %d%n", &width, &height, &max, &header) != 3) return -1;
    long dark = 0;
    for (std::size_t i = static_cast<std::size_t>(header) + 1; i < pgm.size(); ++i)
        dark += static_cast<unsigned char>(pgm[i]) < 128;
    return dark;
}

// The page drawn in grey at `dpi`: its width and height, and its pixels.
struct Drawn {
    int width = 0, height = 0;
    std::string pixels;
    bool dark(int x, int y) const {
        return static_cast<unsigned char>(pixels[static_cast<std::size_t>(y) * width + x]) < 128;
    }
};
Drawn drawPage(const std::string& path, int dpi) {
    commandOutput("pdftoppm -gray -r " + std::to_string(dpi) + " -f 1 -l 1 '" + path + "' drawn 2>/dev/null");
    std::string pgm = readFile("drawn-1.pgm");
    ::unlink("drawn-1.pgm");
    Drawn d;
    int max = 0, header = 0;
    if (std::sscanf(pgm.c_str(), "P5 %d %d %d%n", &d.width, &d.height, &max, &header) == 3)
        d.pixels = pgm.substr(static_cast<std::size_t>(header) + 1);
    if (d.pixels.size() != static_cast<std::size_t>(d.width) * d.height) d = Drawn{};
    return d;
}

// pdffonts' rows: every font embedded, cut down, and with its text.
std::vector<std::string> fontRows(const std::string& path) {
    std::string table = commandOutput("pdffonts '" + path + "' 2>/dev/null");
    std::vector<std::string> rows;
    std::size_t at = table.find("\n---");
    if (at == std::string::npos) return rows;
    for (at = table.find('\n', at + 1); at != std::string::npos && at + 1 < table.size();) {
        std::size_t end = table.find('\n', at + 1);
        rows.push_back(table.substr(at + 1, end - at - 1));
        at = end;
    }
    return rows;
}

std::string pdfToPlain(const std::string& path) { return commandOutput("pdftotext -raw '" + path + "' - 2>/dev/null"); }

TEST_F(CharactersTest, EveryCharacterTakesItsCellsWhateverFontHasIt) {
    // Each line but the ruler ends at cell 9 on the terminal: a character no
    // font has (U+0378 is not a character), ones that the monospace font
    // lacks, combining marks, wide ones, and a format control that shows nothing.
    const std::vector<std::string> lines = {
        "abcdefgh|",
        "ab\xCD\xB8\xCD\xB8\xCD\xB8" "fgh|",
        "a\xE2\x98\x82\xE2\x98\x83\xE2\x98\x82" "efgh|",
        "e\xCC\x81\xCC\x82" "bcde\xCC\x88" "fgh|",
        "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97" "gh|",
        "\xCD\xB8\xE4\xB8\xAD\xCD\xB9" "defg|",
        "abc\xE2\x80\x8B" "defgh|",
    };
    std::string text = kRuler + "\n";
    for (const std::string& l : lines) text += l + "\n";
    writeFile("chars.txt", text);
    Headless h = runHeadless({"-of", "chars.txt"}, {"VERSALO_LPT1=pdf:out.pdf"});
    expectClosing(h, "");
    std::vector<double> ends = lineEnds("out-fronts.pdf");
    ASSERT_EQ(ends.size(), lines.size() + 1) << text;
    EXPECT_EQ(ends[0], 40);
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(ends[i + 1], 9) << lines[i];

    // The reader gives back every character drawn, boxes included.
    std::string read = pdfToPlain("out-fronts.pdf");
    for (const char* ch : {"\xCD\xB8", "\xE2\x98\x82", "\xE2\x98\x83", "\xCC\x81", "\xCC\x88", "\xE4\xB8\xAD",
                           "\xE5\xAD\x97", "\xCD\xB9"})
        EXPECT_NE(read.find(ch), std::string::npos) << ch << " in " << read;
    EXPECT_EQ(read.find("\xE2\x80\x8B"), std::string::npos);
    // The characters the monospace font lacks come from other fonts, each
    // embedded and cut down to what was drawn, with its text.
    std::vector<std::string> fonts = fontRows("out-fronts.pdf");
    EXPECT_GE(fonts.size(), 2u);
    for (const std::string& row : fonts) EXPECT_NE(row.find(" yes yes yes "), std::string::npos) << row;
    EXPECT_NE(commandOutput("qpdf --check out-fronts.pdf 2>&1").find("No syntax or stream encoding errors"),
              std::string::npos);
}

TEST_F(CharactersTest, AGlyphWiderThanItsCellsIsNarrowedToFitThem) {
    // The white chess king, the airplane and the triple integral are far
    // wider in the fonts that have them than a cell of the monospace font.
    writeFile("wide.txt", kRuler + "\n\xE2\x99\x94\n\xE2\x9C\x88\n\xE2\xA8\x8C\n");
    expectClosing(runHeadless({"-of", "wide.txt"}, {"VERSALO_LPT1=pdf:wide.pdf"}), "");
    double left = 0, cell = 0, top = 0, bottom = 0;
    for (const Word& w : pdfWords("wide-fronts.pdf"))
        if (w.text == kRuler) left = w.xMin, cell = (w.xMax - w.xMin) / static_cast<double>(kRuler.size()), bottom = w.yMin;
    ASSERT_GT(cell, 0);
    constexpr int kDpi = 288;
    const double px = kDpi / 72.0;
    Drawn page = drawPage("wide-fronts.pdf", kDpi);
    ASSERT_GT(page.width, 0);
    // Below the ruler, the ink of the three lines lies in the first cell.
    top = bottom;
    int inkLeft = page.width, inkRight = -1;
    for (int y = static_cast<int>((top + cell * 2.5) * px); y < static_cast<int>((top + cell * 9) * px); ++y)
        for (int x = 0; x < page.width; ++x)
            if (page.dark(x, y)) inkLeft = std::min(inkLeft, x), inkRight = std::max(inkRight, x);
    ASSERT_GE(inkRight, 0);
    EXPECT_GE(inkLeft, static_cast<int>((left - 0.5) * px));
    EXPECT_LE(inkRight, static_cast<int>((left + cell + 0.5) * px));
}

TEST_F(CharactersTest, ACharacterNoFontHasIsOneVisibleBoxInItsCell) {
    // One, then three boxes: each shows, none on another's cell.
    writeFile("one.txt", "\xCD\xB8\n");
    writeFile("three.txt", "\xCD\xB8\xCD\xB8\xCD\xB8\n");
    writeFile("blank.txt", " \n");
    for (const char* name : {"one", "three", "blank"})
        expectClosing(runHeadless({"-of", std::string(name) + ".txt"}, {"VERSALO_LPT1=pdf:" + std::string(name) + ".pdf"}),
                      "", name);
    long one = darkPixels("one-fronts.pdf");
    long three = darkPixels("three-fronts.pdf");
    EXPECT_EQ(darkPixels("blank-fronts.pdf"), 0);
    EXPECT_GT(one, 0);
    EXPECT_GE(three, 3 * one - 3);
    EXPECT_LE(three, 3 * one + 3);

    // A CFF monospace font (whose missing glyph shows nothing) draws the
    // box from the first font of the list that has one.
    if (commandOutput("fc-list 'Nimbus Mono PS' file").find(".otf") == std::string::npos)
        GTEST_SKIP() << "no CFF monospace font (fonts-urw-base35) here";
    writeFile("fonts.conf", "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
                            "<include>/etc/fonts/fonts.conf</include>\n<match target=\"pattern\">\n"
                            "<test qual=\"any\" name=\"family\"><string>monospace</string></test>\n"
                            "<edit name=\"family\" mode=\"prepend\" binding=\"strong\"><string>Nimbus Mono PS</string>"
                            "</edit>\n</match>\n<selectfont><rejectfont><glob>*.t1</glob><glob>*.pfb</glob></rejectfont>"
                            "</selectfont>\n</fontconfig>\n");
    writeFile("cff.txt", "\xCD\xB8\xCD\xB8\xCD\xB8 .\n");
    expectClosing(runHeadless({"-of", "cff.txt"}, {"VERSALO_LPT1=pdf:cff.pdf", "FONTCONFIG_FILE=" + dir + "/fonts.conf"}),
                  "");
    std::vector<std::string> fonts = fontRows("cff-fronts.pdf");
    ASSERT_EQ(fonts.size(), 2u);
    EXPECT_NE(fonts[0].find("NimbusMonoPS"), std::string::npos) << fonts[0];
    EXPECT_NE(fonts[0].find("CID Type 0C"), std::string::npos) << fonts[0];
    EXPECT_GE(darkPixels("cff-fronts.pdf"), 3 * one);
    EXPECT_NE(pdfToPlain("cff-fronts.pdf").find("\xCD\xB8\xCD\xB8\xCD\xB8"), std::string::npos);
}

TEST_F(CharactersTest, ThousandsOfCharactersOfOneFontOrOfNoneComeBackExactly) {
    // More glyphs of one font than one of its cut-down copies holds (a CJK
    // fallback font), and more characters that no font has than that, each
    // given back by a reader as it was.
    if (commandOutput("fc-list :charset=4e00 file").empty()) GTEST_SKIP() << "no CJK font (fonts-wqy-microhei) here";
    // A few of them, however far apart in the font, are one cut of it.
    writeFile("few.txt", "abc \xE4\xB8\xAD \xED\x95\x9C \xEF\xBF\xA6\n");
    expectClosing(runHeadless({"-of", "few.txt"}, {"VERSALO_LPT1=pdf:few.pdf"}), "");
    EXPECT_EQ(fontRows("few-fronts.pdf").size(), 2u);

    std::string text;
    std::vector<std::string> lines;
    char32_t next[2] = {0x4E00, 0xF0000}; // ideographs; private use of plane 15
    for (int page = 0; page < 10; ++page) {
        text += page % 2 == 0 ? "odd\n\f" : "";
        if (page % 2 == 0) continue;
        for (int l = 0; l < 60; ++l) {
            char32_t& c = next[l % 2];
            std::string line;
            for (int i = 0; i < 38; ++i) appendUtf8(line, c++);
            lines.push_back(line);
            text += line + "\n";
        }
        text += "\f";
    }
    writeFile("many.txt", text);
    expectClosing(runHeadless({"-ob", "many.txt"}, {"VERSALO_LPT1=pdf:many.pdf"}), "");
    EXPECT_NE(commandOutput("qpdf --check many-backs.pdf 2>&1").find("No syntax or stream encoding errors"),
              std::string::npos);
    std::vector<std::string> fonts = fontRows("many-backs.pdf");
    EXPECT_GE(fonts.size(), 3u);
    for (const std::string& row : fonts) EXPECT_NE(row.find(" yes yes yes "), std::string::npos) << row;
    std::string read = pdfToPlain("many-backs.pdf");
    for (const std::string& line : lines) EXPECT_NE(read.find(line), std::string::npos) << line;
}

TEST_F(CharactersTest, ALetterMadeOfPartsShowsThemAll) {
    // A font draws many an accented letter as its bare letter and its
    // accent, glyphs of their own that the font cut down to the letters
    // drawn must hold too: the accented letters show more than the bare
    // ones, and where the parts are lost they show less, or nothing.
    writeFile("bare.txt", "eaouncEAOUNC\n");
    writeFile("accented.txt", "\xC3\xA9\xC3\xA0\xC3\xB6\xC3\xBB\xC3\xB1\xC3\xA7"
                              "\xC3\x89\xC3\x80\xC3\x96\xC3\x9B\xC3\x91\xC3\x87\n");
    long ink[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        const std::string name = i == 0 ? "bare" : "accented";
        expectClosing(runHeadless({"-of", name + ".txt"}, {"VERSALO_LPT1=pdf:" + name + ".pdf"}), "", name);
        Drawn page = drawPage(name + "-fronts.pdf", 288);
        for (int y = 0; y < page.height; ++y)
            for (int x = 0; x < page.width; ++x) ink[i] += page.dark(x, y);
    }
    EXPECT_GT(ink[0], 0);
    EXPECT_GT(ink[1], ink[0] + ink[0] / 10) << "bare " << ink[0] << ", accented " << ink[1];
    EXPECT_NE(pdfToPlain("accented-fronts.pdf").find("\xC3\xA9\xC3\xA0\xC3\xB6"), std::string::npos);
}

TEST_F(CharactersTest, BothPassesOfARunGiveBackTheCharactersNoFontHas) {
    // The backs are drawn first and the fronts after them in the same
    // process: a character that no font has takes a code of the box in each
    // document, and one drawn in both must not share its code in the second
    // with one new there. U+0378 and U+0379 are on the back, U+0380 and
    // U+0378 again on the front, among characters of the monospace font and
    // of the fonts that stand in for it.
    const std::string front = "a\xCE\x80\xE4\xB8\xAD\xCD\xB8z", back = "b\xCD\xB8\xE2\x98\x82\xCD\xB9y";
    writeFile("doc.txt", front + "\n\f" + back + "\n");
    expectClosing(runPiped({"doc.txt"}, "k", {"VERSALO_LPT1=pdf:out.pdf"}), "");
    EXPECT_NE(pdfToPlain("out-backs.pdf").find(back), std::string::npos) << pdfToPlain("out-backs.pdf");
    EXPECT_NE(pdfToPlain("out-fronts.pdf").find(front), std::string::npos) << pdfToPlain("out-fronts.pdf");
}

// A line longer than the part of it that is read at once is cut between
// whole characters: where a part ended inside one, the line was taken for
// code page 437 from its first column ("AB\u2560\u00fc..." for marks).
TEST_F(CharactersTest, ALineLongerThanAPartOfItIsReadAsTheUtf8ItIs) {
    for (const char* head : {"A", "AB", "ABC"}) {
        std::string line = head;
        for (int i = 0; i < 40000; ++i) line += "\xC3\xA9"; // \u00e9, two bytes
        writeFile("long.txt", line + "\n");
        expectClosing(runHeadless({"-of", "long.txt"}, {"VERSALO_LPT1=pdf:long.pdf"}), "", head);
        std::string read = pdfToPlain("long-fronts.pdf");
        EXPECT_EQ(read.substr(0, std::strlen(head) + 6), std::string(head) + "\xC3\xA9\xC3\xA9\xC3\xA9") << head;
    }
}

// A configuration of fontconfig's that makes `family` the monospace font.
std::string monospaceConf(const std::string& family) {
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
           "<include>/etc/fonts/fonts.conf</include>\n<match target=\"pattern\">\n"
           "<test qual=\"any\" name=\"family\"><string>monospace</string></test>\n"
           "<edit name=\"family\" mode=\"prepend\" binding=\"strong\"><string>" +
           family +
           "</string></edit>\n</match>\n<selectfont><rejectfont><glob>*.t1</glob><glob>*.pfb</glob></rejectfont>"
           "</selectfont>\n</fontconfig>\n";
}

TEST_F(CharactersTest, TheMonospaceFontIsFontconfigsEvenWhenAnEarlierRunsAnswerIsKept) {
    if (commandOutput("fc-list 'Nimbus Mono PS' file").find(".otf") == std::string::npos ||
        commandOutput("fc-list :charset=4e00 file").empty())
        GTEST_SKIP() << "no Nimbus Mono PS (fonts-urw-base35) or CJK font (fonts-wqy-microhei) here";
    // In a directory of its own: the runs write beside their text.
    ASSERT_EQ(::mkdir("conf", 0700), 0);
    const std::string conf = "FONTCONFIG_FILE=" + dir + "/conf/fonts.conf";
    const std::string cache = std::string(std::getenv("XDG_CACHE_HOME")) + "/versalo";
    // The one answer the runs keep there.
    auto keptFile = [&] {
        std::string name = commandOutput("ls '" + cache + "' 2>/dev/null");
        return name.find("monospace-font-") == 0 && name.find('\n') == name.size() - 1
                   ? cache + "/" + name.substr(0, name.size() - 1)
                   : std::string();
    };
    auto firstFont = [&](const std::string& text) {
        writeFile("t.txt", text + "\n");
        expectClosing(runHeadless({"-of", "t.txt"}, {"VERSALO_LPT1=pdf:t.pdf", conf}), "");
        std::vector<std::string> fonts = fontRows("t-fronts.pdf");
        return fonts.empty() ? std::string() : fonts[0].substr(0, fonts[0].find(' '));
    };
    writeFile("conf/fonts.conf", monospaceConf("Nimbus Mono PS"));
    EXPECT_NE(firstFont("abc").find("+NimbusMonoPS-Regular"), std::string::npos);
    const std::string kept = keptFile();
    struct stat st {};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The kept answer, and a character that font lacks from fontconfig's
    // fallbacks as ever.
    EXPECT_NE(firstFont("abc \xE4\xB8\xAD").find("+NimbusMonoPS-Regular"), std::string::npos);
    std::vector<std::string> fonts = fontRows("t-fronts.pdf");
    ASSERT_EQ(fonts.size(), 2u);
    EXPECT_NE(fonts[1].find("WenQuanYi"), std::string::npos) << fonts[1];
    EXPECT_NE(pdfToPlain("t-fronts.pdf").find("abc \xE4\xB8\xAD"), std::string::npos);

    // A changed configuration is read again.
    writeFile("conf/fonts.conf", monospaceConf("DejaVu Sans Mono"));
    EXPECT_NE(firstFont("abc").find("+DejaVuSansMono"), std::string::npos);

    // A kept answer that others could have written is not taken.
    std::string text = readFile(kept);
    std::size_t at = text.find("\nfont 0 ");
    ASSERT_NE(at, std::string::npos);
    text.replace(at + 8, text.find('\n', at + 1) - at - 8, "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf");
    writeFile(kept, text);
    ASSERT_EQ(::chmod(kept.c_str(), 0644), 0);
    EXPECT_NE(firstFont("abc").find("+DejaVuSansMono"), std::string::npos);
}

// A CID-keyed OpenType font (CFF outlines, as Debian's CJK fonts are), made
// here so that no such font need be installed: the printable ASCII
// characters, each a bar of its own width (glyph g is 100 + 4g units wide),
// glyph g being CID 1000 + 3g, so that a writer that took glyphs for CIDs
// draws something else.
namespace cidfont {

void u8(std::string& b, unsigned v) { b += static_cast<char>(v & 0xFF); }
void u16(std::string& b, unsigned v) { u8(b, v >> 8), u8(b, v); }
void u32(std::string& b, unsigned v) { u16(b, v >> 16), u16(b, v); }

// A number of a dict or charstring, in its shortest form up to 1131.
void number(std::string& b, int v) {
    if (v >= -107 && v <= 107) return u8(b, static_cast<unsigned>(v + 139));
    if (v >= 108 && v <= 1131) return u8(b, static_cast<unsigned>((v - 108) / 256 + 247)), u8(b, (v - 108) % 256);
    if (v <= -108 && v >= -1131) return u8(b, static_cast<unsigned>((-v - 108) / 256 + 251)), u8(b, (-v - 108) % 256);
    u8(b, 28), u16(b, static_cast<unsigned>(v));
}
// An offset of a dict, always five bytes, so that the dict's size is known before it.
void offset(std::string& b, std::size_t v) { u8(b, 29), u32(b, static_cast<unsigned>(v)); }

std::string index(const std::vector<std::string>& items) {
    std::string b;
    u16(b, static_cast<unsigned>(items.size()));
    if (items.empty()) return b;
    u8(b, 4);
    unsigned at = 1;
    u32(b, at);
    for (const std::string& item : items) u32(b, at += static_cast<unsigned>(item.size()));
    for (const std::string& item : items) b += item;
    return b;
}

constexpr int kGlyphs = 96; // .notdef, space, then '!' to '~'
unsigned cidOf(int glyph) { return glyph == 0 ? 0 : 1000 + 3 * static_cast<unsigned>(glyph); }

std::string cff() {
    std::vector<std::string> charstrings;
    for (int g = 0; g < kGlyphs; ++g) {
        std::string c;
        if (g != 1) { // a bar, from 50 units in, 700 high; the space has none
            int width = g == 0 ? 500 : 100 + 4 * g;
            number(c, 50), number(c, 0), u8(c, 21);                   // rmoveto
            number(c, width), number(c, 700), number(c, -width), u8(c, 6); // hlineto
        }
        u8(c, 14); // endchar
        charstrings.push_back(c);
    }
    std::string privateDict;
    number(privateDict, 600), u8(privateDict, 20); // defaultWidthX
    number(privateDict, 0), u8(privateDict, 21);   // nominalWidthX
    std::string charset(1, '\0');
    for (int g = 1; g < kGlyphs; ++g) u16(charset, cidOf(g));
    std::string fdSelect(1, '\0');
    fdSelect += std::string(kGlyphs, '\0');
    std::string name = index({"VersaloCIDTest"});
    std::string strings = index({"Adobe", "Identity", "VersaloCIDTest-FD"});
    std::string globals = index({});
    // The top dict's size does not depend on its offsets' values.
    auto topDict = [&](std::size_t charsetAt, std::size_t charStringsAt, std::size_t fdArrayAt, std::size_t fdSelectAt) {
        std::string d;
        number(d, 391), number(d, 392), number(d, 0), u8(d, 12), u8(d, 30); // ROS
        number(d, static_cast<int>(cidOf(kGlyphs - 1) + 1)), u8(d, 12), u8(d, 34); // CIDCount
        number(d, 0), number(d, -200), number(d, 600), number(d, 900), u8(d, 5);  // FontBBox
        offset(d, charsetAt), u8(d, 15);
        offset(d, charStringsAt), u8(d, 17);
        offset(d, fdArrayAt), u8(d, 12), u8(d, 36);
        offset(d, fdSelectAt), u8(d, 12), u8(d, 37);
        return d;
    };
    std::string header = {1, 0, 4, 4};
    std::size_t start = header.size() + name.size() + index({topDict(0, 0, 0, 0)}).size() + strings.size() +
                        globals.size();
    std::size_t charsetAt = start, fdSelectAt = charsetAt + charset.size(), charStringsAt = fdSelectAt + fdSelect.size();
    std::string charStringsIndex = index(charstrings);
    std::size_t privateAt = charStringsAt + charStringsIndex.size();
    std::size_t fdArrayAt = privateAt + privateDict.size();
    std::string fontDict;
    number(fontDict, 393), u8(fontDict, 12), u8(fontDict, 38); // FontName
    offset(fontDict, privateDict.size()), offset(fontDict, privateAt), u8(fontDict, 18);
    return header + name + index({topDict(charsetAt, charStringsAt, fdArrayAt, fdSelectAt)}) + strings + globals +
           charset + fdSelect + charStringsIndex + privateDict + index({fontDict});
}

std::string utf16(const std::string& ascii) {
    std::string b;
    for (char c : ascii) u16(b, static_cast<unsigned char>(c));
    return b;
}

std::string font() {
    std::vector<std::pair<std::string, std::string>> tables;
    tables.emplace_back("CFF ", cff());
    std::string os2;
    for (unsigned v : {4u, 600u, 400u, 5u, 0u}) u16(os2, v); // version, avg width, weight, width, fsType
    os2 += std::string(22, '\0');                             // sub- and superscripts, strikeout, family class
    os2 += std::string("\x02\x0b\x06\x09\0\0\0\0\0\0", 10);     // panose: monospaced
    u32(os2, 1), u32(os2, 0), u32(os2, 0), u32(os2, 0);       // Basic Latin
    os2 += "NONE";
    for (unsigned v : {0x40u, 0x20u, 0x7Eu, 800u, 0x10000u - 200u, 0u, 900u, 200u}) u16(os2, v);
    u32(os2, 1), u32(os2, 0);
    for (unsigned v : {500u, 700u, 0u, 0x20u, 0u}) u16(os2, v);
    tables.emplace_back("OS/2", os2);
    std::string cmap;
    u16(cmap, 0), u16(cmap, 1), u16(cmap, 3), u16(cmap, 1), u32(cmap, 12);
    u16(cmap, 4), u16(cmap, 32), u16(cmap, 0), u16(cmap, 4), u16(cmap, 4), u16(cmap, 1), u16(cmap, 0);
    u16(cmap, 0x7E), u16(cmap, 0xFFFF), u16(cmap, 0), u16(cmap, 0x20), u16(cmap, 0xFFFF);
    u16(cmap, (0x10000u + 1 - 0x20) & 0xFFFF), u16(cmap, 1), u16(cmap, 0), u16(cmap, 0);
    tables.emplace_back("cmap", cmap);
    std::string head;
    u32(head, 0x10000), u32(head, 0x10000), u32(head, 0), u32(head, 0x5F0F3CF5), u16(head, 3), u16(head, 1000);
    head += std::string(16, '\0');
    for (unsigned v : {0u, 0x10000u - 200u, 600u, 900u, 0u, 8u, 2u, 0u, 0u}) u16(head, v);
    tables.emplace_back("head", head);
    std::string hhea;
    u32(hhea, 0x10000);
    for (unsigned v : {800u, 0x10000u - 200u, 0u, 600u, 0u, 0u, 600u, 1u, 0u, 0u, 0u, 0u, 0u, 0u, 0u})
        u16(hhea, v);
    u16(hhea, kGlyphs);
    tables.emplace_back("hhea", hhea);
    std::string hmtx;
    for (int g = 0; g < kGlyphs; ++g) u16(hmtx, 600), u16(hmtx, 50);
    tables.emplace_back("hmtx", hmtx);
    std::string maxp;
    u32(maxp, 0x5000), u16(maxp, kGlyphs);
    tables.emplace_back("maxp", maxp);
    std::vector<std::pair<unsigned, std::string>> names = {
        {1, "Versalo CID Test"}, {2, "Regular"}, {4, "Versalo CID Test"}, {6, "VersaloCIDTest"}};
    std::string name, text;
    u16(name, 0), u16(name, static_cast<unsigned>(names.size())), u16(name, static_cast<unsigned>(6 + 12 * names.size()));
    for (const auto& [id, value] : names) {
        u16(name, 3), u16(name, 1), u16(name, 0x409), u16(name, id);
        u16(name, static_cast<unsigned>(2 * value.size())), u16(name, static_cast<unsigned>(text.size()));
        text += utf16(value);
    }
    tables.emplace_back("name", name + text);
    std::string post;
    u32(post, 0x30000), u32(post, 0), u16(post, 0x10000 - 100), u16(post, 50), u32(post, 1);
    post += std::string(16, '\0');
    tables.emplace_back("post", post);

    std::string out = "OTTO";
    u16(out, static_cast<unsigned>(tables.size())), u16(out, 128), u16(out, 3), u16(out, 16 * 9 - 128);
    std::size_t at = 12 + 16 * tables.size();
    std::string data;
    for (auto& [tag, bytes] : tables) {
        unsigned sum = 0;
        std::string padded = bytes + std::string((4 - bytes.size() % 4) % 4, '\0');
        for (std::size_t i = 0; i < padded.size(); i += 4)
            sum += static_cast<unsigned>(static_cast<unsigned char>(padded[i])) << 24 |
                   static_cast<unsigned>(static_cast<unsigned char>(padded[i + 1])) << 16 |
                   static_cast<unsigned>(static_cast<unsigned char>(padded[i + 2])) << 8 |
                   static_cast<unsigned char>(padded[i + 3]);
        out += tag;
        u32(out, sum), u32(out, static_cast<unsigned>(at + data.size())), u32(out, static_cast<unsigned>(bytes.size()));
        data += padded;
    }
    return out + data;
}

} // namespace cidfont

TEST_F(CharactersTest, ACidKeyedFontDrawsEachCharacterByItsCid) {
    ASSERT_EQ(::mkdir("fonts", 0700), 0);
    writeFile("fonts/cid.otf", cidfont::font());
    writeFile("fonts.conf", "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
                            "<cachedir>" + dir + "/fccache</cachedir>\n<dir>" + dir + "/fonts</dir>\n"
                            "<include>/etc/fonts/fonts.conf</include>\n<match target=\"pattern\">\n"
                            "<test qual=\"any\" name=\"family\"><string>monospace</string></test>\n"
                            "<edit name=\"family\" mode=\"prepend\" binding=\"strong\"><string>Versalo CID Test"
                            "</string></edit>\n</match>\n</fontconfig>\n");
    const std::string conf = "FONTCONFIG_FILE=" + dir + "/fonts.conf";
    writeFile("narrow.txt", "!!!!!!!!\n");
    writeFile("wide.txt", "~~~~~~~~\n");
    writeFile("text.txt", "ABC xyz ~!\n");
    for (const char* name : {"narrow", "wide", "text"})
        expectClosing(runHeadless({"-of", std::string(name) + ".txt"}, {"VERSALO_LPT1=pdf:" + std::string(name) + ".pdf", conf}),
                      "", name);
    std::vector<std::string> fonts = fontRows("text-fronts.pdf");
    ASSERT_EQ(fonts.size(), 1u);
    EXPECT_NE(fonts[0].find("+VersaloCIDTest"), std::string::npos) << fonts[0];
    // Embedded as the bare CFF, whose charset poppler reads to find a CID's
    // glyph (in the OpenType font it takes CIDs for glyphs and draws nothing).
    EXPECT_NE(fonts[0].find("CID Type 0C "), std::string::npos) << fonts[0];
    EXPECT_NE(fonts[0].find(" yes yes yes "), std::string::npos) << fonts[0];
    EXPECT_NE(commandOutput("qpdf --check text-fronts.pdf 2>&1").find("No syntax or stream encoding errors"),
              std::string::npos);
    EXPECT_NE(pdfToPlain("text-fronts.pdf").find("ABC xyz ~!"), std::string::npos);
    // The bars drawn are the characters' own: '~' (glyph 95) is 480 units
    // wide, '!' (glyph 2) 108, the missing glyph 500.
    auto dark = [](const std::string& path) {
        Drawn page = drawPage(path, 300);
        long n = 0;
        for (int y = 0; y < page.height; ++y)
            for (int x = 0; x < page.width; ++x) n += page.dark(x, y);
        return n;
    };
    long narrow = dark("narrow-fronts.pdf"), wide = dark("wide-fronts.pdf");
    EXPECT_GT(narrow, 0);
    EXPECT_GT(wide, 3 * narrow);
    EXPECT_LT(wide, 6 * narrow);
}

TEST_F(CharactersTest, APageOfEndlessOverstrikesOrFormFeedsStaysSmall) {
    // Two million overstrikes on one cell draw what two would.
    std::string strikes = "first\n\f";
    for (int i = 0; i < 2000000; ++i) strikes += "x\b";
    strikes += "y\n";
    writeFile("strikes.txt", strikes);
    expectClosing(runHeadless({"-ob", "strikes.txt"}, {"VERSALO_LPT1=pdf:strikes.pdf"}), "");
    struct stat st {};
    ASSERT_EQ(::stat("strikes-backs.pdf", &st), 0);
    EXPECT_LT(st.st_size, 5000);
    std::string read = pdfToPlain("strikes-backs.pdf");
    EXPECT_NE(read.find('x'), std::string::npos);
    EXPECT_NE(read.find('y'), std::string::npos);

    // Blank pages are a few bytes each; the cross-reference table of so
    // many objects is kept in a temporary file meanwhile.
    writeFile("feeds.txt", "first\n\f" + std::string(600000, '\f'));
    expectClosing(runHeadless({"-ob", "feeds.txt"}, {"VERSALO_LPT1=pdf:feeds.pdf"}), "");
    ASSERT_EQ(::stat("feeds-backs.pdf", &st), 0);
    EXPECT_EQ(pdfInfo("feeds-backs.pdf", "Pages"), "300001");
    EXPECT_LT(st.st_size, 300001 * 12);
    EXPECT_NE(commandOutput("qpdf --check feeds-backs.pdf 2>&1").find("No syntax or stream encoding errors"),
              std::string::npos);
}

TEST_F(CharactersTest, PagesTooTallForTheLeastSizeAreCutWhereTheRunSays) {
    std::string tall = "first\n\f";
    for (int i = 1; i <= 70000; ++i) tall += "line " + std::to_string(i) + "\n";
    writeFile("tall.txt", tall);
    Headless h = runHeadless({"-ob", "tall.txt"}, {"VERSALO_LPT1=pdf:tall.pdf"});
    const std::string said = "Pages of 70000 lines: lines past line ";
    expectClosing(h, said);
    EXPECT_EQ(h.out.find("printed at"), std::string::npos) << h.out;
    std::size_t at = h.out.find(said);
    ASSERT_NE(at, std::string::npos);
    int last = std::atoi(h.out.c_str() + at + said.size());
    EXPECT_GT(last, 60000);
    EXPECT_LT(last, 70000);
    // The bottom of the page ends with that line.
    std::string bottom = commandOutput("pdftotext -raw -x 0 -W 595 -y 815 -H 26 tall-backs.pdf - 2>/dev/null");
    while (!bottom.empty() && (bottom.back() == '\n' || bottom.back() == '\f')) bottom.pop_back();
    EXPECT_EQ(bottom.substr(bottom.rfind('\n') + 1), "line " + std::to_string(last));
}

} // namespace
