#include "print/lineprinter.h"

#include "platform/codepage.h"
#include "tests/support.h"

#include <climits>
#include <string>
#include <vector>

namespace {

// Each page as its lines, each line as "row:column=character ..." of what
// is drawn, in the order it is drawn (UTF-8).
class PageRecorder final : public PageSink {
public:
    std::vector<std::string> pages{""};
    void drawLine(int row, std::span<const PageGlyph> glyphs) override {
        std::string& page = pages.back();
        page += std::to_string(row) + ":";
        for (const PageGlyph& g : glyphs) {
            page += " " + std::to_string(g.column) + "=";
            appendUtf8(page, g.ch);
            if (g.cells != 1) page += "/" + std::to_string(g.cells);
        }
        page += "\n";
    }
    void endPage() override { pages.emplace_back(); }
};

// Blocks of this many bytes go in one call; 0 for a byte a call.
constexpr std::size_t kBlockSizes[] = {0, 1, 2, 5, 1 << 20};

void feed(LinePrinter& lp, const std::string& bytes, std::size_t block) {
    if (block == 0) {
        for (char c : bytes) linePrinterByte(lp, static_cast<unsigned char>(c));
        return;
    }
    for (std::size_t at = 0; at < bytes.size(); at += block)
        linePrinterBytes(lp, std::span<const char>(bytes).subspan(at, std::min(block, bytes.size() - at)));
}

std::vector<std::string> printed(const std::string& bytes, std::size_t block = 0, std::int32_t limit = 1000,
                                 LinePrinter* out = nullptr) {
    PageRecorder recorder;
    LinePrinter lp;
    lp.sink = &recorder;
    lp.columnLimit = limit;
    feed(lp, bytes, block);
    linePrinterEnd(lp);
    recorder.pages.pop_back(); // the page after the last end, which has not begun
    if (out) *out = lp;
    return recorder.pages;
}

TEST(LinePrinterTest, ControlBytesMoveAsOnALinePrinter) {
    struct Case {
        std::string label, bytes;
        std::vector<std::string> pages;
    };
    const Case cases[] = {
        {"line feeds and a carriage return after each", "ab\n\rc\n\r\f", {"0: 0=a 1=b\n1: 0=c\n"}},
        {"a carriage return overprints from column 1", "abc\r__\f", {"0: 0=a 1=b 2=c 0=_ 1=_\n"}},
        {"tabs to multiples of 8", "a\tb\t\tc\f", {"0: 0=a 8=b 24=c\n"}},
        {"backspace overprints the character before", "a\b_\b\b\bx\f", {"0: 0=a 0=_ 0=x\n"}},
        {"other controls and DEL print nothing", "a\x01\x1b\x7f" "b\f", {"0: 0=a 1=b\n"}},
        {"blanks take columns but draw nothing", "  x  \n\n   \ny\f", {"0: 2=x\n3: 0=y\n"}},
        {"a blank page is a page", "\f\f", {"", ""}},
        {"a page after the last form feed ends with the pass", "a\fb", {"0: 0=a\n", "0: 0=b\n"}},
        {"a line feed alone begins a page", "a\f\n", {"0: 0=a\n", ""}},
    };
    for (const Case& c : cases)
        for (std::size_t block : kBlockSizes)
            EXPECT_EQ(printed(c.bytes, block), c.pages) << c.label << ", blocks of " << block;
}

TEST(LinePrinterTest, EachLineIsUtf8WhenItCanBeAndCodePage437Otherwise) {
    struct Case {
        std::string label, bytes, page;
    };
    const Case cases[] = {
        {"UTF-8", "d\xC3\xA9j\xC3\xA0 \xE2\x94\x80\f", "0: 0=d 1=é 2=j 3=à 5=─\n"},
        {"code page 437 box drawing", "\xC9\xCD\xBB\f", "0: 0=╔ 1=═ 2=╗\n"},
        {"one bad byte makes the whole line code page 437", "\xC3\xA9 \x82\f", "0: 0=├ 1=⌐ 3=é\n"},
        {"an overlong form is not UTF-8", "\xC0\xAF\f", "0: 0=└ 1=»\n"},
        {"nor an overlong form of three bytes", "\xE0\x80\xAF\f", "0: 0=α 1=Ç 2=»\n"},
        {"nor a surrogate", "\xED\xA0\x80\f", "0: 0=φ 1=á 2=Ç\n"},
        {"nor a code past U+10FFFF", "\xF4\x90\x80\x80\f", "0: 0=⌠ 1=É 2=Ç 3=Ç\n"},
        {"nor a character cut short", "ab\xE2\x94\f", "0: 0=a 1=b 2=Γ 3=ö\n"},
        {"four bytes are", "\xF0\x9F\x98\x80\f", "0: 0=\xF0\x9F\x98\x80/2\n"},
        {"each line decides for itself", "\xC3\xA9\n\x82\f", "0: 0=é\n1: 0=é\n"},
        {"C1 controls in a UTF-8 line print nothing", "a\xC2\x85" "b\f", "0: 0=a 1=b\n"},
    };
    for (const Case& c : cases)
        for (std::size_t block : kBlockSizes)
            EXPECT_EQ(printed(c.bytes, block), std::vector<std::string>{c.page}) << c.label << ", blocks of " << block;
}

TEST(LinePrinterTest, MeasuresAndCutsAtTheLimit) {
    for (std::size_t block : kBlockSizes) {
        LinePrinter lp;
        EXPECT_EQ(printed("abcdef\n\n\tx\fa\n", block, 4, &lp),
                  (std::vector<std::string>{"0: 0=a 1=b 2=c 3=d\n", "0: 0=a\n"}));
        EXPECT_TRUE(lp.cut);
        EXPECT_EQ(lp.widest, 9);
        EXPECT_EQ(lp.deepest, 3);
        EXPECT_EQ(lp.pages, 2);
    }
}

// A line or a page longer than any count goes on being cut: its columns
// and rows stop being counted, where they ran past their range and named a
// cell outside the line's memory. The printer starts as far as a quarter
// of a gigabyte of tabs, or two thousand million line feeds, took it.
TEST(LinePrinterTest, ALineOrAPagePastEveryCountIsCut) {
    PageRecorder recorder;
    LinePrinter lp;
    lp.sink = &recorder;
    lp.columnLimit = 100;
    lp.column = INT32_MAX - 7;
    feed(lp, "\tx\tyz\n", 1 << 20);
    lp.row = INT32_MAX;
    feed(lp, "\nw\n", 1 << 20);
    linePrinterEnd(lp);
    EXPECT_EQ(recorder.pages, (std::vector<std::string>{"", ""}));
    EXPECT_TRUE(lp.cut);
    EXPECT_GT(lp.widest, 100);
    EXPECT_GT(lp.deepest, 1);
    // The next page starts afresh.
    lp.columnLimit = 100;
    feed(lp, "a\f", 0);
    EXPECT_EQ(recorder.pages.at(1), "0: 0=a\n");
}

TEST(LinePrinterTest, AVeryLongLineIsReadInPartsWithoutLosingACharacter) {
    // Longer than the part that is looked at whole, with a two-byte character
    // across every boundary a part could have.
    std::string line;
    while (line.size() < 300'000) line += "\xC3\xA9x";
    for (std::size_t block : {std::size_t{0}, std::size_t{4099}, std::size_t{1} << 20}) {
        SCOPED_TRACE(block);
        LinePrinter lp;
        PageRecorder recorder;
        lp.sink = &recorder;
        lp.columnLimit = 1 << 30;
        feed(lp, line + "\f", block);
        EXPECT_EQ(lp.widest, 200'000);
        EXPECT_EQ(recorder.pages.size(), 2u);
        // Every é came out as one character: none was read as two code page 437 ones.
        const std::string& page = recorder.pages[0];
        std::size_t accents = 0;
        for (std::size_t at = page.find("=é"); at != std::string::npos; at = page.find("=é", at + 1)) ++accents;
        EXPECT_EQ(accents, 100'000u);
        EXPECT_EQ(page.find("├"), std::string::npos);
        EXPECT_EQ(page.rfind("0: 0=é 1=x 2=é", 0), 0u);
    }
}

TEST(LinePrinterTest, EachCharacterTakesTheCellsATerminalGivesIt) {
    struct Case {
        const char* label;
        char32_t ch;
        int cells;
    };
    const Case cases[] = {
        {"ASCII", 'a', 1},          {"Latin-1", 0xE9, 1},          {"box drawing", 0x2550, 1},
        {"combining acute", 0x301, 0}, {"combining, Hebrew", 0x5B0, 0}, {"ideograph", 0x4E2D, 2},
        {"Hangul syllable", 0xAC00, 2}, {"fullwidth A", 0xFF21, 2},  {"emoji", 0x1F600, 2},
        {"ideograph, plane 2", 0x20000, 2}, {"zero width space", 0x200B, -1}, {"variation selector", 0xFE0F, -1},
        {"language tag", 0xE0001, -1}, {"unassigned", 0x378, 1},   {"unassigned, plane 3", 0x3FFFE, 1},
        {"soft hyphen", 0xAD, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(cellWidth(c.ch), c.cells) << c.label;

    const std::vector<std::string> pages = printed(
        "e\xCC\x81x \xE4\xB8\xADy \xCC\x81z\xE2\x80\x8B!\f");
    EXPECT_EQ(pages, (std::vector<std::string>{"0: 0=e 0=\xCC\x81/0 1=x 3=\xE4\xB8\xAD/2 5=y 6=\xCC\x81/0 7=z 8=!\n"}));
    // A wide character that would cross the limit is cut whole.
    LinePrinter lp;
    EXPECT_EQ(printed("abc\xE4\xB8\xAD\f", 0, 4, &lp), (std::vector<std::string>{"0: 0=a 1=b 2=c\n"}));
    EXPECT_TRUE(lp.cut);
    EXPECT_EQ(lp.widest, 5);
}

TEST(LinePrinterTest, ACellKeepsItsFirstFewDifferentMarks) {
    std::string strikes;
    for (int i = 0; i < 1000; ++i) strikes += "x\b";
    strikes += "_\b_\bo\b+\b-\b=\bq\r x\n";
    for (std::size_t block : kBlockSizes)
        EXPECT_EQ(printed(strikes + "\f", block), (std::vector<std::string>{"0: 0=x 0=_ 0=o 0=+ 1=x\n"})) << block;
    // The next line's cells are new.
    EXPECT_EQ(printed("ab\rab\ncd\rcd\f"), (std::vector<std::string>{"0: 0=a 1=b\n1: 0=c 1=d\n"}));
}

} // namespace
