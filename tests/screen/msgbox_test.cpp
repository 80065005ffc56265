/*
 * Checks the message box, the banner and the status log by the characters and attributes they
 * leave in the console's cells. Geometry and wrapping are plain functions, checked with tables;
 * the other tests use the RunTest fixture, which starts them on a cleared screen with scripted
 * keys. A box is on the screen only while showMessageBox waits for a key, so its looks are checked
 * from inside a KeySource. The banner and the log stay, and are read after the call.
 */
#include "screen/layout.h"
#include "screen/msgbox.h"
#include "screen/video.h"
#include "tests/support.h"

namespace {

using MsgBoxTest = RunTest;

// The first line alone gets the length asked for; the others are a single x. A count of 0 gives no
// lines, and longest is then not used.
std::vector<std::string> linesOf(int count, int longest) {
    std::vector<std::string> lines(static_cast<std::size_t>(count), "x");
    if (count > 0) lines[0] = std::string(static_cast<std::size_t>(longest), 'L');
    return lines;
}

TEST(MsgBoxGeometry, FollowsTheLongestLineAndTheCount) {
    struct Case { int count, longest; BoxGeometry g; };
    // Width is the longest line plus 10, height the count plus 4. Column and row are half of what
    // is left of 80 and 25, rounded down but at least 1, and the text starts 5 columns in. For 3
    // lines of 51: width 61, column 19 / 2 = 9, height 7, row 18 / 2 = 9, text at 14. With 69 and
    // 70 the half is 0, so column 1 is used.
    const Case cases[] = {
        {3, 51, {9, 9, 61, 7, 14}},
        {5, 68, {1, 8, 78, 9, 6}},
        {0, 0, {35, 10, 10, 4, 40}},
        {21, 10, {30, 1, 20, 25, 35}},
        {1, 70, {1, 10, 80, 5, 6}},
        {1, 69, {1, 10, 79, 5, 6}},
    };
    for (const Case& c : cases) {
        // The longest line comes first here and the count second, the other way round from Case.
        BoxGeometry g = messageBoxGeometry(c.longest, c.count);
        EXPECT_EQ(std::tie(g.col, g.row, g.width, g.height, g.textCol),
                  std::tie(c.g.col, c.g.row, c.g.width, c.g.height, c.g.textCol))
            << c.count << " lines, longest " << c.longest;
    }
}

TEST(MsgBoxText, WrapsAtSpacesAndCutsWhatDoesNotFit) {
    struct Case {
        std::string text;
        int width, rows;
        std::vector<std::string> wrapped;
    };
    // "one two" takes 7 of 10, and " three" would make 13, so the row ends there; "three four"
    // fills its row exactly. All the blanks at a break are dropped. The three dots count towards
    // the width: in a row of 5, two characters of text are left before them.
    const Case cases[] = {
        {"", 10, 3, {}},
        {"fits", 10, 3, {"fits"}},
        {"exactly 10", 10, 3, {"exactly 10"}},
        {"one two three four", 10, 3, {"one two", "three four"}},
        {"one   two", 5, 3, {"one", "two"}},
        // A word longer than a row is cut where the row ends.
        {"/a/very/long/path x", 8, 4, {"/a/very/", "long/pat", "h x"}},
        // Past the last row the text is cut, and says so.
        {"aa bb cc dd ee ff", 5, 2, {"aa bb", "cc..."}},
        {"aaaaaaaaaaaa", 5, 1, {"aa..."}},
    };
    for (const Case& c : cases) EXPECT_EQ(wrapBoxText(c.text, c.width, c.rows), c.wrapped) << c.text;
}

TEST_F(MsgBoxTest, BoxIsDrawnWaitsForAKeyAndLeavesTheScreenAsItWas) {
    fillRect('.', 1, 1, 80, 25, kAttrPanel);
    writeAt("under the box", 20, 11, kAttrValue);
    std::vector<Cell> before = snapshot();
    const char* lines[] = {"first line", "", "third"};
    // Keys typed ahead of the box at a terminal are dropped after the first.
    keys.live = true;
    keys.push('k');
    keys.push('x');
    keys.push(27);
    struct Seen { std::string frame, text; std::uint8_t attr; } seen{};
    // The box is on the screen only while it waits, so look from inside.
    class Peek final : public KeySource {
    public:
        Peek(ScriptedKeys& k, Seen& s) : keys_(k), seen_(s) {}
        int nextKey() override {
            // Each read looks at the screen again, so what is compared below is the picture at the
            // last of the three reads, with the box still up.
            seen_.frame = screenText(30, 9, 20);
            seen_.text = screenText(35, 11, 10);
            seen_.attr = attrAt(35, 11);
            return keys_.nextKey();
        }
        bool keyWaiting() override { return keys_.keyWaiting(); }
        bool typedLive() const override { return keys_.typedLive(); }
    private:
        ScriptedKeys& keys_;
        Seen& seen_;
    } peek(keys, seen);
    attachConsole(peek);
    // attachConsole cleared the screen, so the saved cells are laid back for the box to cover and
    // to restore.
    for (std::size_t i = 0; i < before.size(); ++i) consoleCells()[i] = before[i];

    // The first key is the answer; x and 27 are read and dropped, which leaves no reads.
    EXPECT_EQ(showMessageBox(lines, 3, kAttrFault), 'k');
    EXPECT_EQ(keys.readsLeft(), 0);
    // The longest line has 10 characters, so the box is 20 wide and starts at column 30; 3 lines
    // make it 7 high, from row 9. The first line of text stands two rows below the top edge.
    EXPECT_EQ(seen.frame, "\xC9" + std::string(18, '\xCD') + "\xBB");
    EXPECT_EQ(seen.text, "first line");
    EXPECT_EQ(seen.attr, kAttrFault);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(MsgBoxTest, AKeyWithoutCharacterCodeClosesTheBoxWithZero) {
    keys.live = true;
    keys.push(scanKey(0x48));
    keys.push('a');
    const char* lines[] = {"x"};
    EXPECT_EQ(showMessageBox(lines, 1, kAttrPrompt), 0);
    // The a typed behind the closing key must not be left for whoever asks next.
    EXPECT_FALSE(keyWaiting());
}

TEST_F(MsgBoxTest, OversizedTextStaysInsideTheScreen) {
    std::vector<std::string> lines = linesOf(30, 100);
    std::vector<const char*> ptrs;
    // These point into the strings of lines, which must stay unchanged until the box has returned.
    for (const auto& l : lines) ptrs.push_back(l.c_str());
    writeAt("keep", 1, 2, 0x07);
    keys.push('a');
    showMessageBox(ptrs.data(), 30, kAttrPrompt);
    EXPECT_EQ(screenText(1, 2, 4), "keep");
}

TEST_F(MsgBoxTest, BannerSitsOnTheBottomEdgeAndClearBannerMendsIt) {
    drawFrame('d', 'd', 1, 1, 80, 25, kAttrPanel);
    showBanner("  Printing backs of pages  ", kAttrValue);
    // 27 characters from column 25 end at column 51, so the frame must still show at 24 and 52.
    // The second text is one longer and starts at the same column, so it covers the first whole.
    EXPECT_EQ(screenText(25, kBannerRow, 27), "  Printing backs of pages  ");
    EXPECT_EQ(charAt(24, 25), 0xCD);
    EXPECT_EQ(charAt(52, 25), 0xCD);
    EXPECT_EQ(attrAt(25, kBannerRow), kAttrValue);
    showBanner("  Printing fronts of pages  ", kAttrValue);
    EXPECT_EQ(screenText(25, kBannerRow, 28), "  Printing fronts of pages  ");
    clearBanner();
    EXPECT_EQ(screenText(kPanelLeft, kBannerRow, kPanelWidth), std::string(kPanelWidth, '\xCD'));
    EXPECT_EQ(attrAt(30, kBannerRow), kAttrPanel);
}

TEST_F(MsgBoxTest, StatusLogFillsFifteenLinesThenScrolls) {
    statusLogUpdate("before any line");
    EXPECT_EQ(screenText(kPanelLeft, kStatusTop, 15), "before any line");
    for (int i = 1; i <= 15; ++i) statusLogAdd("line " + std::to_string(i));
    EXPECT_EQ(screenText(kPanelLeft, kStatusTop, 6), "line 1");
    EXPECT_EQ(screenText(kPanelLeft, kStatusTop + kStatusLines - 1, 7), "line 15");
    statusLogAdd("line 16");
    EXPECT_EQ(screenText(kPanelLeft, kStatusTop, 6), "line 2");
    EXPECT_EQ(screenText(kPanelLeft, kStatusTop + 13, 7), "line 15");
    EXPECT_EQ(screenText(kPanelLeft, kStatusTop + kStatusLines - 1, 7), "line 16");
    statusLogUpdate("rewritten");
    // An update replaces the newest line and blanks the rest of the row: 9 characters and 69
    // blanks fill the 78 columns. It adds no line, so linesUsed stays 15.
    EXPECT_EQ(screenText(kPanelLeft, kStatusTop + kStatusLines - 1, kPanelWidth), "rewritten" + std::string(69, ' '));
    EXPECT_EQ(attrAt(79, kStatusTop + kStatusLines - 1), kAttrPanel);
    EXPECT_EQ(gStatusLog.linesUsed, 15);
}

} // namespace
