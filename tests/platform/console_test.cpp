/*
 * Checks the teletype console, text formatting, key reading and the conversion of outside text.
 * The console tests switch output to the screen first, then write bytes and read the cells back;
 * cells are addressed from 1, while the cursor functions count from 0. The key tests feed either
 * the `keys` queue or a real pipe and read until nothing is left. The conversion tests run tables
 * of byte strings, where anything unusable must come out as question marks.
 */
#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "tests/support.h"

#include <unistd.h>

namespace {

using ConsoleTest = RunTest;

TEST_F(ConsoleTest, TeletypeFollowsTheConsoleRules) {
    stdoutOnScreen(true);
    // Carriage return lets `c` overwrite `a`, giving "cb". On the next row the tab moves to column
    // 9 for `T`, the bell takes no cell, and backspace lets `Y` replace `Z` in column 10.
    consoleWrite("ab\rc\n\tT\x07" "Z\bY");
    EXPECT_EQ(screenText(1, 1, 3), "cb ");
    EXPECT_EQ(screenText(1, 2, 10), "        TY");
    EXPECT_EQ(consoleCursorCol(), 10);
    EXPECT_EQ(consoleCursorRow(), 1);
    // A control byte other than the four is shown as its glyph.
    consoleWrite(std::string_view("\x01", 1));
    // The cursor stood at 0-based column 10 and row 1, which is cell (11, 2) here.
    EXPECT_EQ(charAt(11, 2), 0x01);
}

TEST_F(ConsoleTest, TeletypeWrapsAfterColumn80AndScrollsAtTheBottom) {
    stdoutOnScreen(true);
    consoleWrite(std::string(80, 'x') + "y");
    EXPECT_EQ(charAt(1, 2), 'y');
    consoleClear();
    consoleWrite("first\n");
    // "first\n" leaves the cursor on 0-based row 1. The first 23 newlines reach row 24 and the
    // last one scrolls, pushing "first" off the top.
    for (int i = 0; i < 24; ++i) consoleWrite("\n");
    consoleWrite("last");
    EXPECT_EQ(screenText(1, 1, 5), "     ");
    EXPECT_EQ(screenText(1, 25, 4), "last");
    EXPECT_EQ(consoleCursorRow(), 24);
}

TEST_F(ConsoleTest, OutputSinceClearIsKeptForTheNormalScreen) {
    stdoutOnScreen(true);
    consoleWrite("help text");
    consoleClear();
    consoleWrite("closing\n");
    EXPECT_EQ(consoleOutputSinceClear(), "closing\n");
}

TEST_F(ConsoleTest, NumbersAreFormattedInThreeColumns) {
    EXPECT_EQ(formatText("%3d", 5), "  5");
    EXPECT_EQ(formatText("%3d", -5), " -5");
    EXPECT_EQ(formatText("%3d", 1000), "1000");
    EXPECT_EQ(formatText("%13s", "a.txt"), "        a.txt");
    EXPECT_EQ(formatText("%13s", "a-much-longer-name"), "a-much-longer-name");
    // Texts of 256 bytes and more are built on the heap rather than in place.
    const std::string first(255, 'v'), edge(256, 'w'), wide(300, 'x');
    EXPECT_EQ(formatText("%13s", first.c_str()), first);
    EXPECT_EQ(formatText("%13s", edge.c_str()), edge);
    EXPECT_EQ(formatText("%s|%3d", wide.c_str(), 7), wide + "|  7");
}

TEST_F(ConsoleTest, KeyWithoutCharacterCodeReadsAsZeroThenScanCode) {
    keys.push(scanKey(0x3B));
    keys.push('a');
    EXPECT_TRUE(keyWaiting());
    EXPECT_EQ(readKey(), 0);
    // The function key is still half read: its scan code waits as a second key, so it must come
    // before the queued 'a'.
    EXPECT_TRUE(keyWaiting());
    EXPECT_EQ(readKey(), 0x3B);
    EXPECT_EQ(readKey(), 'a');
    EXPECT_FALSE(keyWaiting());
}

TEST_F(ConsoleTest, PipedKeysAreBytesAndTheEndOfInputIsEscape) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "q\x1b", 2), 2);
    ::close(fds[1]);
    PipeKeys pipeKeys(fds[0]);
    EXPECT_TRUE(pipeKeys.keyWaiting());
    EXPECT_EQ(pipeKeys.nextKey(), 'q');
    // This 27 is the byte from the pipe. The two after it are made up at the end of input,
    // although keyWaiting() is already false by then.
    EXPECT_EQ(pipeKeys.nextKey(), 27);
    EXPECT_FALSE(pipeKeys.keyWaiting());
    EXPECT_EQ(pipeKeys.nextKey(), 27);
    EXPECT_EQ(pipeKeys.nextKey(), 27);
    ::close(fds[0]);
}

TEST_F(ConsoleTest, OutsideTextIsConvertedToCodePage437) {
    struct Case { std::string utf8, cp437; };
    const Case cases[] = {
        {"plain.txt", "plain.txt"},
        {"caf\xC3\xA9", "caf\x82"},
        {"\xE2\x95\x94", "\xC9"},
        {"\xC2\xA7", "\x15"},
        {"\xE6\x97\xA5", "?"},
        {"\xF0\x9F\x98\x80", "?"},
        {"bad\xC3", "bad?"},
        {"\x80z", "?z"},
        {"tab\there", "tab?here"},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8ToCp437(c.utf8), c.cp437) << c.utf8;
    // An overlong form and a surrogate are no characters at all.
    EXPECT_EQ(utf8ToCp437("\xC0\x9B\xED\xA0\x80"), "?????");
    EXPECT_EQ(cp437ToUnicode(0xC9), U'\u2554');
    EXPECT_EQ(cp437ToUnicode(0x0C), U'\u2640');
}

TEST_F(ConsoleTest, OutsideTextForTheTerminalKeepsCharactersButNoControlCode) {
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80"},
        {"a\x1b]0;T\x07" "b", "a?]0;T?b"},
        {"tab\tnl\ncr\rdel\x7F", "tab?nl?cr?del?"},
        // C1 controls, as UTF-8 and as lone bytes; an overlong ESC.
        {"\xC2\x9B" "1m\x9B" "2m\xC0\x9B", "?1m?2m??"},
        {"cut\xE2\x95", "cut??"},
    };
    for (const Case& c : cases) EXPECT_EQ(printableUtf8(c.in), c.out) << c.in;
}

} // namespace
