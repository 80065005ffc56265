/*
 * Pins down how text becomes front and back pages, first with small inputs whose output is spelled
 * out, then with generated ones. A probe decides whether a file's own form feeds end its pages or
 * lines are counted; odd pages go to the fronts, even ones to the backs, and both sides end with
 * equally many pages. Random rounds check properties of the output, while large inputs are
 * compared with referenceSplit, a plain model of the same rules. Both engines read gSettings, so
 * tests set it before they split.
 */
#include "tests/pages/pages_support.h"

#include "platform/textfile.h"
#include "screen/layout.h"
#include "screen/msgbox.h"

#include <random>

namespace {

using SplitterTest = RunTest;
const std::string kHeader = "\n\n\n";

// The count starts at the three header lines, so 57 lines bring it to the limit of 60 (66 - 3 - 3)
// and end the page at once, before it is known whether more text follows. That is why exactly 57
// lines already give a back that holds nothing but its header.
TEST_F(SplitterTest, LineCountingWithTheDefaults) {
    struct Case { int lines; std::string fronts, backs; };
    const Case cases[] = {
        {0, kHeader + "\f", "\f"},
        {57, kHeader + linesFrom(1, 57) + "\f", kHeader + "\f"},
        {58, kHeader + linesFrom(1, 57) + "\f", kHeader + "line 58\n\f"},
        // The third page holds only its header, and gets a blank back.
        {114, kHeader + linesFrom(1, 57) + "\f" + kHeader + "\f", kHeader + linesFrom(58, 114) + "\f" + "\f"},
    };
    for (const Case& c : cases) {
        SplitResult r = splitOne(linesFrom(1, c.lines));
        EXPECT_EQ(r.fronts, c.fronts) << c.lines << " lines";
        EXPECT_EQ(r.backs, c.backs) << c.lines << " lines";
    }
}

TEST_F(SplitterTest, TheProbeLooksForAFormFeedWithinTheFirstPage) {
    // Own form feeds when the first one directly follows the 66th line feed.
    SplitResult own = splitOne(linesFrom(1, 66) + "\f");
    EXPECT_EQ(own.fronts, linesFrom(1, 66) + "\f");
    EXPECT_EQ(own.backs, "\f");
    // After the 67th it is line counting, and the form feed still ends a page.
    SplitResult counted = splitOne(linesFrom(1, 67) + "\f");
    EXPECT_EQ(counted.fronts, kHeader + linesFrom(1, 57) + "\f" + kHeader + "\f");
    EXPECT_EQ(counted.backs, kHeader + linesFrom(58, 67) + "\f" + "\f");
}

TEST_F(SplitterTest, OwnFormFeedsEndPagesAndNothingIsAdded) {
    EXPECT_EQ(splitOne("one\n\ftwo\n").fronts, "one\n\f");
    EXPECT_EQ(splitOne("one\n\ftwo\n").backs, "two\n\f");
    SplitResult trailing = splitOne("one\n\ftwo\n\f");
    // The last form feed opens page 3, which stays empty, so each side gains a bare form feed: one
    // closes the front, the other is its blank back.
    EXPECT_EQ(trailing.fronts, "one\n\f\f");
    EXPECT_EQ(trailing.backs, "two\n\f\f");
}

TEST_F(SplitterTest, BlanksGoBeforeEveryLineButNotBeforeHeaderLineFeeds) {
    gSettings.leadingBlanks = 2;
    gSettings.marginPad = 1;
    // Fronts take 2 + 1 blanks and backs 1. The form feed after y stands at the start of a line
    // and gets blanks as a letter would; the one that closes the back is added at the end of the
    // input and gets none.
    SplitResult own = splitOne("x\n\ny\n\fz\n\n");
    EXPECT_EQ(own.fronts, "   x\n   \n   y\n   \f");
    EXPECT_EQ(own.backs, " z\n \n\f");

    // Small counted pages: one header line feed and one line each; the form
    // feed right after a counted break opens and closes a header-only page.
    gSettings.pageLength = 4;
    gSettings.headerLines = 1;
    gSettings.footerLines = 1;
    // Five line feeds, pageLength + 1, come before the form feed, so the probe settles on
    // counting. The limit is 4 - 1 - 1 = 2 and the count starts at 1: one line a page. The form
    // feed lands on page 6 behind its one blank, and page 7 holds only its header.
    SplitResult counted = splitOne("a\nb\nc\nd\ne\n\f");
    EXPECT_EQ(counted.fronts, "\n   a\n\f\n   c\n\f\n   e\n\f\n\f");
    EXPECT_EQ(counted.backs, "\n b\n\f\n d\n\f\n \f\f");
}

TEST_F(SplitterTest, ShortLineLimitsEndAPageAtEveryLine) {
    gSettings.pageLength = 6;
    gSettings.headerLines = 2;
    gSettings.footerLines = 1; // limit 3: at most headerLines + 1
    SplitResult r = splitOne("a\nb\nc\n");
    EXPECT_EQ(r.fronts, "\n\na\n\f\n\nc\n\f");
    EXPECT_EQ(r.backs, "\n\nb\n\f\n\n\f");
}

TEST_F(SplitterTest, NegativeCountsWriteNothing) {
    gSettings.headerLines = -2;
    gSettings.leadingBlanks = -5;
    gSettings.marginPad = -1;
    gSettings.pageLength = 2;
    gSettings.footerLines = 0; // limit 4, counted from -2: six lines a page
    SplitResult r = splitOne(linesFrom(1, 7));
    EXPECT_EQ(r.fronts, linesFrom(1, 6) + "\f");
    EXPECT_EQ(r.backs, "line 7\n\f");
}

TEST_F(SplitterTest, CarriageReturnsVanishAndCtrlZEndsTheInput) {
    SplitResult lf = splitOne("a\nb\n\fc\n");
    EXPECT_EQ(splitOne("a\r\nb\r\n\fc\r\n").storedFronts, lf.storedFronts);
    EXPECT_EQ(splitOne("a\r\nb\r\n\fc\r\n").backs, lf.backs);
    EXPECT_EQ(splitOne("a\rb\n").fronts, kHeader + "ab\n\f");
    // The literal is split because the hex escape would take the b as another digit. The form feed
    // lies behind the Ctrl-Z, where the probe does not see it, so lines are counted and the page
    // gets its header.
    EXPECT_EQ(splitOne("a\n\x1A" "b\n\fc\n").fronts, kHeader + "a\n\f");
}

TEST_F(SplitterTest, SideFilesAreStoredInTextModeAndIndexed) {
    gSettings.headerLines = 0;
    SplitResult r = splitOne("ab\nc\n\fd\n");
    EXPECT_EQ(r.storedFronts, "ab\r\nc\r\n\f");
    // Ends are byte offsets in the stored text, with CR LF as two: 4 + 3 + 1 = 8 for the fronts, 3
    // + 1 = 4 for the backs. Counts stand one above the number of pages.
    EXPECT_EQ((std::vector<std::int64_t>{r.index.frontCount, r.index.frontEnd, r.index.backCount, r.index.backEnd}),
              (std::vector<std::int64_t>{2, 8, 2, 4}));
}

TEST_F(SplitterTest, FivePagesAreReversedAndTwoFilesStayInStep) {
    SplitResult five = splitOne("1\f2\f3\f4\f5");
    EXPECT_EQ(five.fronts, "1\f3\f5\f");
    EXPECT_EQ(five.backs, "2\f4\f\f");
    EXPECT_EQ(five.index.frontCount, 4);
    EXPECT_EQ(five.reversed, "5\f3\f1\f");

    SplitResult two = splitAll({{"first.txt", "first\n\f"}, {"second.txt", "second\n\f"}});
    EXPECT_EQ(two.fronts, "first\n\fsecond\n\f");
    // Each file's form feed opens a page 2 that stays empty. Without a blank back written for it,
    // the backs of the next file would fall behind its fronts.
    EXPECT_EQ(two.backs, "\f\f");
    EXPECT_EQ(two.reversed, "second\n\ffirst\n\f");
}

TEST_F(SplitterTest, AFileThatCannotBeOpenedIsReportedAndSkipped) {
    SplitResult r = splitAll({{"a.txt", "a\n\f"}, {"b.txt", "b\n\f"}}, {"gone.txt"});
    EXPECT_EQ(r.fronts, "a\n\fb\n\f");
    EXPECT_EQ(r.index.frontCount, 3);
    EXPECT_EQ(screenText(kPanelLeft, kStatusTop + 2, kPanelWidth).find("File      gone.txt:    Processing Page   0"), 0u);
    EXPECT_EQ(screenText(kPanelLeft, kStatusTop + 3, 19), "ERROR opening file!");
    EXPECT_EQ(gTotalPages, 4);

    // Nothing opened at all: empty side files, an empty reversal.
    gTotalPages = 0;
    SplitResult none = splitAll({}, {"gone.txt"});
    EXPECT_EQ(none.fronts + none.backs + none.reversed, "");
    EXPECT_EQ(none.index.frontCount, 1);
    EXPECT_EQ(none.index.backCount, 1);
    EXPECT_EQ(gTotalPages, 0);
}

TEST_F(SplitterTest, ProgressAndTotalPagesOnTheMainScreen) {
    splitOne(linesFrom(1, 58));
    EXPECT_EQ(screenText(kPanelLeft, kStatusTop, kPanelWidth),
              "File        in.txt:    Processing Page   2, Line   4" + std::string(26, ' '));
    // Two pages written: the front and the back.
    EXPECT_EQ(screenText(kTotalPagesCol, kTotalPagesRow, 6), "  2 \xC4\xC4");
    EXPECT_EQ(attrAt(kTotalPagesCol, kTotalPagesRow), kAttrPanel);
    // The cursor is left after the three cells of the count (0-based here),
    // where standard output goes on, not at the frame.
    EXPECT_EQ(consoleCursorCol(), kTotalPagesCol - 1 + 3);
    EXPECT_EQ(consoleCursorRow(), kTotalPagesRow - 1);
}

TEST(ProgressText, LongNamesAreShortenedFromTheLeft) {
    EXPECT_EQ(progressText("a.txt", 1, 4), "File         a.txt:    Processing Page   1, Line   4");
    std::string longName = "/home/user/documents/projects/2026/reports/quarterly/final-report.txt";
    std::string text = progressText(longName, 12, 345);
    // Everything but the name takes 39 cells here, which leaves 39 for the dots and the tail of
    // the name. More digits in the numbers shorten the tail and leave the line at 78 cells.
    EXPECT_EQ(text.size(), 78u);
    EXPECT_EQ(text.substr(0, 8), "File ...");
    EXPECT_NE(text.find("quarterly/final-report.txt:    Processing Page  12, Line 345"), std::string::npos);
    EXPECT_EQ(progressText(longName, 1000, 1).size(), 78u);
    EXPECT_EQ(progressText(longName, 4'000'000'000LL, 70000).size(), 78u);
}

TEST(PageCountText, KeepsToTheSixCellsBeforeTheFrame) {
    // A count too wide for six cells is cut, not rounded, to the smallest unit that fits:
    // 99,999,999 still goes into 99999k, while 999,999,999 would need 999999k, seven cells, and
    // becomes 999M.
    struct Case { std::int64_t count; std::string shown; };
    const Case cases[] = {
        {5, "  5"}, {9999, "9999"}, {999'999, "999999"}, {1'000'000, "1000k"},
        {99'999'999, "99999k"}, {999'999'999, "999M"}, {1'000'000'000, "1000M"}, {INT64_MAX, "9223P"},
    };
    for (const Case& c : cases) EXPECT_EQ(pageCountText(c.count), c.shown) << c.count;
}

// Pages of a side file as read back: each ends with its form feed.
std::vector<std::string> pagesOf(const std::string& text) {
    std::vector<std::string> pages;
    std::size_t start = 0;
    for (std::size_t ff = text.find('\f'); ff != std::string::npos; ff = text.find('\f', start)) {
        pages.push_back(text.substr(start, ff + 1 - start));
        start = ff + 1;
    }
    EXPECT_EQ(start, text.size()) << "text after the last form feed";
    return pages;
}

TEST_F(SplitterTest, InvariantsHoldForGeneratedInputsAndSettings) {
    std::mt19937 rng(20261222);
    const char alphabet[] = {'a', 'b', ' ', '\n', '\n', '\n', '\f', '\r', 'z'};
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int round = 0; round < 300; ++round) {
        gSettings = PrintSettings{};
        gSettings.pageLength = static_cast<std::int16_t>(pick(-3, 20));
        gSettings.headerLines = static_cast<std::int16_t>(pick(-2, 5));
        gSettings.footerLines = static_cast<std::int16_t>(pick(-2, 5));
        gSettings.leadingBlanks = static_cast<std::int16_t>(pick(-2, 3));
        gSettings.marginPad = static_cast<std::int16_t>(pick(-2, 3));
        std::vector<std::pair<std::string, std::string>> files;
        int fileCount = pick(1, 3);
        for (int f = 0; f < fileCount; ++f) {
            std::string content;
            int length = pick(0, 400);
            for (int i = 0; i < length; ++i) content += alphabet[pick(0, sizeof alphabet - 1)];
            if (pick(0, 20) == 0) content += "\x1A" "after";
            files.emplace_back("in" + std::to_string(f) + ".txt", content);
        }
        SplitResult r = splitAll(files);
        std::string label = "round " + std::to_string(round);
        std::vector<std::string> fronts = pagesOf(r.fronts);
        std::vector<std::string> backs = pagesOf(r.backs);
        ASSERT_EQ(fronts.size(), backs.size()) << label;
        ASSERT_EQ(r.index.frontCount, static_cast<std::int64_t>(fronts.size() + 1)) << label;
        ASSERT_EQ(r.index.backCount, static_cast<std::int64_t>(backs.size() + 1)) << label;
        EXPECT_EQ(r.index.frontEnd, static_cast<std::int64_t>(r.storedFronts.size())) << label;
        EXPECT_EQ(r.index.backEnd, static_cast<std::int64_t>(readFile(kBacksName).size())) << label;
        std::string reversed;
        for (auto it = fronts.rbegin(); it != fronts.rend(); ++it) reversed += *it;
        EXPECT_EQ(r.reversed, reversed) << label;
        // Every character of the input reaches a side file (blanks aside).
        std::size_t letters = 0, written = 0;
        // Only letters are counted, as the split adds blanks and line breaks of its own. Without a
        // Ctrl-Z find gives npos, and substr then takes the whole input.
        for (const auto& [name, content] : files)
            for (char c : content.substr(0, content.find('\x1A'))) letters += c == 'a' || c == 'b' || c == 'z';
        for (char c : r.fronts + r.backs) written += c == 'a' || c == 'b' || c == 'z';
        EXPECT_EQ(written, letters) << label;
        deleteSideFiles();
    }
}

} // namespace

namespace {

// The page engine one character at a time, straight from its description,
// for comparing with the block-wise engine on inputs larger than its buffers.
struct Reference {
    std::string fronts, backs; // as stored
};

// Gives the stored form of a single file under the current gSettings. The input is cut and
// stripped as a whole, then probed, then split in a second walk, so no result depends on where a
// buffer ends.
Reference referenceSplit(const std::string& raw) {
    std::string text;
    for (char c : raw.substr(0, raw.find('\x1A')))
        if (c != '\r') text += c;
    const PrintSettings& set = gSettings;
    int lineFeeds = 0;
    char last = 0;
    for (char c : text) {
        last = c;
        lineFeeds += c == '\n';
        // With a page length of 66, a form feed after 66 line feeds is still reached and decides
        // for own pages; the 67th line feed ends the walk and decides for counting, as does the
        // end of the text.
        if (c == '\f' || lineFeeds >= wrap16(set.pageLength + 1)) break;
    }
    bool own = last == '\f';
    std::int16_t limit = wrap16(set.pageLength - set.headerLines - set.footerLines);
    Reference r;
    std::int64_t page = 1, line = 0;
    std::string* out = &r.fronts;
    auto put = [&](char c) { *out += c == '\n' ? std::string("\r\n") : std::string(1, c); };
    auto startPage = [&] {
        line = own ? 0 : set.headerLines;
        if (!own) for (int i = 0; i < set.headerLines; ++i) put('\n');
    };
    auto switchPage = [&] {
        ++page;
        // The target has to change before startPage runs, or the header would land on the page
        // just ended.
        out = (page & 1) ? &r.fronts : &r.backs;
        startPage();
    };
    startPage();
    bool atLineStart = true;
    for (char c : text) {
        // Blanks wait for the first character of a line, so header line feeds and the closing form
        // feeds get none, while an input form feed at the start of a line does.
        if (atLineStart) {
            if (page & 1) for (int i = 0; i < set.leadingBlanks; ++i) put(' ');
            for (int i = 0; i < set.marginPad; ++i) put(' ');
        }
        put(c);
        atLineStart = c == '\n' || c == '\f';
        if (c == '\n') {
            ++line;
            // Checked after the line feed is written, so a page takes at least one line even when
            // the header alone reaches the limit. The form feed has to be added here; one from the
            // input has already been put above.
            if (!own && line >= limit) {
                put('\f');
                switchPage();
            }
        } else if (c == '\f') {
            switchPage();
        }
    }
    // An odd last page lacks its form feed and gets a blank back; an even one needs only the form
    // feed on the backs. Empty input goes the first way: header and form feed in front, a bare
    // form feed behind.
    if (page & 1) r.fronts += '\f';
    r.backs += '\f';
    return r;
}

std::string reversedPages(const std::string& stored) {
    std::vector<std::string> pages = pagesOf(stored);
    std::string out;
    for (auto it = pages.rbegin(); it != pages.rend(); ++it) out += *it;
    return out;
}

std::string manyLines(int count, const char* end) {
    std::string s;
    for (int i = 0; i < count; ++i) s += "line " + std::to_string(i) + end;
    return s;
}

TEST_F(SplitterTest, LargeInputsGiveWhatTheCharacterByCharacterEngineGives) {
    struct Case {
        const char* label;
        std::string input;
        int pageLength, marginPad, leadingBlanks;
    };
    std::mt19937 rng(13);
    std::string noisy;
    const char alphabet[] = "ab \n\n\r\f";
    // Modulo 7 leaves out the literal's terminating null. Only the generator's raw values are
    // used, so the text does not depend on the standard library.
    for (int i = 0; i < 900'000; ++i) noisy += alphabet[rng() % 7];
    // With the default header and footer a counted page of 66 ends after 57 line feeds, but the
    // probe runs on to the 67th. So 60 line feeds and a later form feed must not break the page
    // there, 70 must, and a Ctrl-Z after 60 settles for counting as well.
    const Case cases[] = {
        // Carriage returns on every line, across every read of the input.
        {"CR LF lines", manyLines(60'000, "\r\n"), 66, 5, 2},
        // A page far longer than a block of the reversal, between short ones.
        {"one page of 700 KB", "a\n\f" + std::string(700'000, 'x') + "\n\fb\n\fc\n", 66, 0, 0},
        {"form feeds only", std::string(600'001, '\f'), 66, 0, 0},
        // Blanks that do not fit the write buffer on any line.
        {"blanks larger than the buffer", manyLines(40, "\n"), 10, 20'000, 300'000 / 40},
        {"mixed characters", noisy, 7, 1, 3},
        {"no line feed", std::string(600'000, 'y') + "\x1A" + "after", 66, 1, 0},
        // The probe has to read past the first block to find the form feed.
        {"a form feed past the first block", std::string(300'000, 'z') + "\fnext\n", 66, 0, 0},
        // The split goes on counting lines until the probe is settled: by a
        // form feed on the first page, by the line feeds that end it, by one
        // found reading ahead where the page would end, or by a Ctrl-Z.
        {"a form feed after a few line feeds past the first block",
         std::string(300'000, 'z') + std::string(20, '\n') + "\fnext\n", 66, 2, 1},
        {"line feeds past the first block that fill a page",
         std::string(300'000, 'z') + std::string(70, '\n') + "\fnext\n", 66, 2, 1},
        {"a form feed after the line feeds that end a counted page",
         std::string(300'000, 'z') + std::string(66, '\n') + "\fnext\n", 66, 0, 3},
        {"a form feed a block beyond where the page would end",
         std::string(300'000, 'z') + std::string(60, '\n') + std::string(300'000, 'w') + "\fnext\n", 66, 1, 0},
        {"a Ctrl-Z before the form feed", std::string(300'000, 'z') + std::string(60, '\n') + "\x1A\fnext\n", 66, 0, 0},
    };
    for (const Case& c : cases) {
        gSettings = PrintSettings{};
        gSettings.pageLength = static_cast<std::int16_t>(c.pageLength);
        gSettings.marginPad = static_cast<std::int16_t>(c.marginPad);
        // In the case with the widest blanks a front line gets 7,500 + 20,000 of them; each
        // setting by itself stays below 32,767, the most it can hold.
        gSettings.leadingBlanks = static_cast<std::int16_t>(c.leadingBlanks);
        Reference want = referenceSplit(c.input);
        SplitResult got = splitOne(c.input);
        // Whole files would print megabytes on a failure: compare, then say where.
        std::string backs = readFile(kBacksName);
        std::string reversed = readFile(kReversedName);
        EXPECT_TRUE(got.storedFronts == want.fronts) << c.label << ": fronts differ";
        EXPECT_TRUE(backs == want.backs) << c.label << ": backs differ";
        EXPECT_TRUE(reversed == reversedPages(want.fronts)) << c.label << ": reversal differs";
        EXPECT_EQ(got.index.frontEnd, static_cast<std::int64_t>(want.fronts.size())) << c.label;
        deleteSideFiles();
    }
}

} // namespace
