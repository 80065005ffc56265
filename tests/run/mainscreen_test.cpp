/*
 * Draws the main screen, the help screens and the closing text on the test console, then reads
 * back characters, colours and cursor state cell by cell. The frame comes first and showSettings
 * fills in the values from gSettings, so the tests call drawMainScreen before it. Help and closing
 * text go to standard output instead, which is compared as a stream or, after
 * stdoutOnScreen(true), as cells. Help screens wait for a key, so keys must be queued before they
 * are shown.
 */
#include "run/filelist.h"
#include "run/mainscreen.h"
#include "run/options.h"
#include "run/runsequence.h"
#include "screen/layout.h"
#include "tests/support.h"

namespace {

using MainScreenTest = RunTest;

// Pads the text to the 78 columns between the two borders, which makes a full row of 80. The text
// starts at column 2, so a string index plus 2 gives the screen column. Text longer than 78 would
// make the padding length wrap around.
std::string frameRow(const std::string& inside) {
    return "\xBA" + inside + std::string(78 - inside.size(), ' ') + "\xBA";
}

TEST_F(MainScreenTest, DefaultsToTheCell) {
    drawMainScreen();
    showSettings();
    const std::string expected[] = {
        "\xC9" + std::string(78, '\xCD') + "\xBB",
        frameRow(std::string(33, ' ') + "VERSALO v1.0"),
        "\xC7" + std::string(78, '\xC4') + "\xB6",
        frameRow(""),
        frameRow("  Page Length :  66          Leading Blanks :   0   Printer Type :  DeskJet"),
        frameRow(" Header Lines :   3         Left Margin Pad :   0   Printer Port :  LPT1"),
        frameRow(" Footer Lines :   3   Carriage Return Added : Yes  Reverse Pages :  Yes"),
        frameRow(""),
        "\xC7" + std::string(58, '\xC4') + " Total Pages:     " + std::string(2, '\xC4') + "\xB6",
    };
    for (int row = 1; row <= 9; ++row) EXPECT_EQ(screenRow(row), expected[row - 1]) << "row " << row;
    for (int row = 10; row <= 24; ++row) EXPECT_EQ(screenRow(row), frameRow("")) << "row " << row;
    EXPECT_EQ(screenRow(25), "\xC8" + std::string(78, '\xCD') + "\xBC");

    // Labels keep the panel colour while whole value fields get their own, padding included: 66
    // sits in columns 19 and 20, but its field begins at the blank in column 18.
    EXPECT_EQ(attrAt(1, 1), kAttrPanel);
    EXPECT_EQ(attrAt(40, 3), kAttrPanel);
    EXPECT_EQ(attrAt(4, 5), kAttrPanel);
    EXPECT_EQ(attrAt(18, 5), kAttrValue);
    EXPECT_EQ(attrAt(20, 5), kAttrValue);
    EXPECT_EQ(attrAt(48, 7), kAttrValue);
    EXPECT_EQ(attrAt(70, 6), kAttrValue);
    EXPECT_EQ(attrAt(kTotalPagesCol, kTotalPagesRow), kAttrPanel);
    EXPECT_FALSE(cursorVisible(consoleCursorShape()));
}

TEST_F(MainScreenTest, ChangedSettingsAndTheSideBanner) {
    const char* argv[] = {"versalo", "-c", "-n", "-ob", "-b-5", "-l1000", "-tlj"};
    drawMainScreen();
    // The count of 7 includes the program name, as in main.
    ASSERT_TRUE(parseOptions(7, argv));
    showSettings();
    // A fourth digit runs past the usual three columns to the right, so 1000 fills columns 18 to
    // 21. Shorter values are right-aligned in three, as -5 shows.
    EXPECT_EQ(screenText(18, 5, 4), "1000");
    EXPECT_EQ(screenText(48, 5, 3), " -5");
    EXPECT_EQ(screenText(48, 7, 3), "No ");
    EXPECT_EQ(screenText(70, 7, 3), "No ");
    EXPECT_EQ(screenText(70, 5, 7), "DeskJet");
    // After 27 blanks the banner starts at column 29, the cell whose colour is checked next.
    EXPECT_EQ(screenRow(8), frameRow(std::string(27, ' ') + "Printing Backs Only!"));
    EXPECT_EQ(attrAt(29, 8), kAttrValue);

    drawMainScreen();
    gSettings = PrintSettings{};
    gSettings.sideSelection = FRONTS_ONLY;
    // Ports are stored counting from zero, so index 8 is shown as LPT9.
    gSettings.portIndex = 8;
    showSettings();
    EXPECT_EQ(screenRow(8), frameRow(std::string(26, ' ') + "Printing Fronts Only!"));
    EXPECT_EQ(screenText(70, 6, 4), "LPT9");
}

TEST_F(MainScreenTest, HelpScreensGoToStandardOutputAndWaitForAKey) {
    keys.push('a');
    keys.push('b');
    showIntroHelp();
    const std::string& intro = consoleOutputSinceClear();
    // Searching backwards from position 0 can match only at the start, so this checks that nothing
    // comes before the title.
    EXPECT_EQ(intro.rfind("\t\t\t\tVERSALO.EXE\n\nVERSALO allows HP DeskJet", 0), 0u);
    EXPECT_NE(intro.find("put\nit back in the input tray"), std::string::npos);
    EXPECT_NE(intro.find("holes.  Type  VERSALO ?   to get a description of the options.\n\n"
                         "\n\nPress a key to continue....\n\n"),
              std::string::npos);
    // Each help screen takes exactly one key, so one of the two is left for the next screen.
    EXPECT_EQ(keys.readsLeft(), 1);

    showOptionsHelp();
    const std::string& options = consoleOutputSinceClear();
    EXPECT_EQ(options.rfind("\t\t\t\tVERSALO.EXE\n\n\t\t\t\tVERSALO OPTIONS\n\n", 0), 0u);
    EXPECT_NE(options.find("-pn\tLPT port to use (1, 2 or 3) (default is 1)\n"
                           "-txx\ttype of printer (dj = DeskJet, dm = dot matrix, lj = LaserJet)\n\n"
                           "\nPress a key to continue....\n\n"),
              std::string::npos);
    // The parser accepts the side options, but the help must not mention them. The search covers
    // the whole text, so even a hyphenated word containing "-o" would fail it.
    EXPECT_EQ(options.find("-o"), std::string::npos);
    EXPECT_EQ(keys.readsLeft(), 0);
}

TEST_F(MainScreenTest, HelpShownOnTheConsoleTabsAcrossTheScreen) {
    stdoutOnScreen(true);
    keys.push('a');
    showOptionsHelp();
    // Four tabs with stops every 8 columns move past 32 cells, so the text begins at column 33.
    EXPECT_EQ(screenText(33, 1, 11), "VERSALO.EXE");
    EXPECT_EQ(screenText(33, 3, 15), "VERSALO OPTIONS");
}

TEST_F(MainScreenTest, CleanupGivesTheCursorBackAndTheClosingTextEndsWithThanks) {
    stdoutOnScreen(true);
    drawMainScreen();
    writeFile("a.txt", "x");
    expandFilePattern("a.txt");
    runCleanup();
    EXPECT_TRUE(cursorVisible(consoleCursorShape()));
    EXPECT_EQ(gFileList.count(), 0u);
    showClosingText();
    const std::string& out = consoleOutputSinceClear();
    EXPECT_GE(out.size(), 29u);
    // The last line is 28 characters plus its newline, hence 29.
    EXPECT_EQ(out.substr(out.size() - 29), "Thank you for using VERSALO!\n");
}

} // namespace
