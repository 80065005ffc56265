/*
 * Runs the command line parser on made-up argument lists and compares what it leaves behind: its
 * return value, the fields of gSettings, the file list, the message boxes and the recorded run
 * problems. The parser works on global state, so the fixture's parse resets the settings and the
 * file list before each call. It goes on after a bad argument, which is why the cases check the
 * fields and boxes even when the result is false. The last test covers the number reader by
 * itself, since its wrapping explains some of the odd values in the tables.
 */
#include "run/filelist.h"
#include "run/options.h"
#include "screen/msgbox.h"
#include "tests/support.h"

#include <sys/stat.h>

namespace {

class OptionsTest : public RunTest {
protected:
    // Every box the parser shows is closed with a key; its first line is kept.
    ScriptedKeys none;
    // Declared after the keys it holds on to, because members are constructed in the order they
    // are declared.
    BoxRecorder watcher{none};

    // Parses one argument list from a clean start and returns the parser's verdict. Boxes,
    // settings and files of the previous call are dropped first, so a table row sees only its own
    // effects. Run problems are not cleared here; a test that reads them must do that itself.
    bool parse(std::vector<std::string> args) {
        watcher.boxes.clear();
        watcher.typeAhead = false;
        attachConsole(watcher);
        gSettings = PrintSettings{};
        releaseFileList();
        // The parser expects the program name in front, as in main. The other pointers borrow from
        // args, which outlives the call.
        std::vector<const char*> argv{"versalo"};
        for (const auto& a : args) argv.push_back(a.c_str());
        return parseOptions(static_cast<int>(argv.size()), argv.data());
    }
};

TEST_F(OptionsTest, EveryOptionSetsItsField) {
    writeFile("a.txt", "x");
    struct Case {
        std::vector<std::string> args;
        bool accepted;
        PrintSettings expect;
        std::vector<std::string> boxes;
    };
    // Starts from the default settings and applies only the change named, so a row also checks
    // that all other compared fields kept their defaults.
    auto with = [](auto change) {
        PrintSettings s;
        change(s);
        return s;
    };
    const std::string port = "Printer port should be one of the following types:";
    const std::string type = "Printer should be one of the following types:";
    // Numbers stop at the first character that is not a digit, so -p2x is port 2, and an absent
    // number reads as 0. The port is stored less one before its range is judged: -p gives index -1
    // and -p4 gives 3, both refused yet kept. A refusal sticks, so -p0 followed by -p2 still fails
    // although the port ends up valid. The first valid side choice wins: -of beats a later -ob,
    // while -ox is passed over silently. A lone 60 after -l is taken as a file name and fails
    // without a box.
    const Case cases[] = {
        {{"-b5", "-m7", "-h2", "-f4", "-l60"}, true,
         with([](PrintSettings& s) { s.leadingBlanks = 5; s.marginPad = 7; s.headerLines = 2; s.footerLines = 4; s.pageLength = 60; }), {}},
        {{"-B5", "-L60", "-P2", "-OB", "-TDJ"}, true,
         with([](PrintSettings& s) { s.leadingBlanks = 5; s.pageLength = 60; s.portIndex = 1; s.sideSelection = BACKS_ONLY; }), {}},
        {{"-cxyz", "-nope"}, true,
         with([](PrintSettings& s) { s.addCarriageReturn = false; s.reversePages = false; }), {}},
        {{"-l"}, true, with([](PrintSettings& s) { s.pageLength = 0; }), {}},
        {{"-p"}, false, with([](PrintSettings& s) { s.portIndex = -1; }), {port}},
        {{"-p2x", "-l60abc"}, true, with([](PrintSettings& s) { s.portIndex = 1; s.pageLength = 60; }), {}},
        {{"-p0", "-p2"}, false, with([](PrintSettings& s) { s.portIndex = 1; }), {port}},
        {{"-p4"}, false, with([](PrintSettings& s) { s.portIndex = 3; }), {port}},
        {{"-tdjx"}, false, PrintSettings{}, {type}},
        {{"-tlj"}, true, with([](PrintSettings& s) { s.printerType = PT_LASERJET; }), {}},
        {{"-tDm"}, true, with([](PrintSettings& s) { s.printerType = PT_DOTMATRIX; }), {}},
        {{"-t", "a.txt"}, false, PrintSettings{}, {type}},
        {{"-ox", "-ob"}, true, with([](PrintSettings& s) { s.sideSelection = BACKS_ONLY; }), {}},
        {{"-of", "-ob"}, true, with([](PrintSettings& s) { s.sideSelection = FRONTS_ONLY; }), {}},
        {{"-b-5"}, true, with([](PrintSettings& s) { s.leadingBlanks = -5; }), {}},
        {{"-l40000"}, true, with([](PrintSettings& s) { s.pageLength = -25536; }), {}},
        {{"-l", "60"}, false, with([](PrintSettings& s) { s.pageLength = 0; }), {}},
        {{"-l 60"}, true, with([](PrintSettings& s) { s.pageLength = 60; }), {}},
        {{"-", "-q", "-tlj"}, false, with([](PrintSettings& s) { s.printerType = PT_LASERJET; }),
         {"Unrecognized command line argument - encountered", "Unrecognized command line argument -q encountered"}},
        {{"-x", "-p9", "-tzz"}, false, with([](PrintSettings& s) { s.portIndex = 8; }),
         {"Unrecognized command line argument -x encountered", port, type}},
        {{"-\xC3\xA9"}, false, PrintSettings{}, {"Unrecognized command line argument -\x82 encountered"}},
        {{"nothing.txt", "-m3"}, false, with([](PrintSettings& s) { s.marginPad = 3; }), {}},
    };
    // One bad argument does not end the parse, so boxes are compared in the order the arguments
    // stand. The label prints the argument list to tell the rows apart.
    for (const Case& c : cases) {
        std::string label = testing::PrintToString(c.args);
        EXPECT_EQ(parse(c.args), c.accepted) << label;
        const PrintSettings& s = gSettings;
        const PrintSettings& e = c.expect;
        // Tying the fields compares them in one step without needing an equality operator on
        // PrintSettings. A field added there is not checked until it is listed here.
        EXPECT_EQ(std::tie(s.pageLength, s.headerLines, s.footerLines, s.leadingBlanks, s.marginPad, s.portIndex),
                  std::tie(e.pageLength, e.headerLines, e.footerLines, e.leadingBlanks, e.marginPad, e.portIndex))
            << label;
        EXPECT_EQ(std::tie(s.addCarriageReturn, s.printerType, s.sideSelection, s.reversePages),
                  std::tie(e.addCarriageReturn, e.printerType, e.sideSelection, e.reversePages))
            << label;
        EXPECT_EQ(watcher.boxes, c.boxes) << label;
    }
}

TEST_F(OptionsTest, FilesOnEitherSideOfAnOptionAreAllListed) {
    writeFile("file1", "x");
    writeFile("file2", "x");
    EXPECT_TRUE(parse({"file1", "-m5", "file2"}));
    EXPECT_EQ(gFileList.names, (std::vector<std::string>{"file1", "file2"}));
    EXPECT_EQ(gSettings.marginPad, 5);
    // Options without files are accepted with an empty list. The two names of the previous call
    // must be gone as well.
    EXPECT_TRUE(parse({"-m5"}));
    EXPECT_EQ(gFileList.count(), 0u);
}

TEST_F(OptionsTest, LongOptionsSetTheirFieldsAndRefuseWhatIsNotAValue) {
    struct Case {
        std::vector<std::string> args;
        bool accepted;
        std::int64_t first, last, batch;
        bool map, calibrate;
        std::vector<std::string> boxes;
    };
    // Only the first line of a box is recorded, so the first line of each error text is what to
    // expect.
    const std::string sheets = sheetsErrorText[0];
    const std::string batch = batchErrorText[0];
    // A last sheet of 0 means no upper limit, as in the defaults and in 12-, while a single number
    // sets both ends: 7 gives 7 to 7. A refused range or batch leaves the defaults in place.
    // Values are read more strictly than those of the letter options: a sign, trailing text or an
    // empty value is refused, and so are sixteen nines, although they would fit in 64 bits. A
    // clash with --calibrate fails without a box, and the fields stay set.
    const Case cases[] = {
        {{}, true, 1, 0, 0, false, false, {}},
        {{"--map"}, true, 1, 0, 0, true, false, {}},
        {{"--calibrate", "-p2"}, true, 1, 0, 0, false, true, {}},
        // A calibration prints its own sheets, on both sides.
        {{"--calibrate", "--map"}, false, 1, 0, 0, true, true, {}},
        {{"--calibrate", "-ob"}, false, 1, 0, 0, false, true, {}},
        {{"--calibrate", "--sheets=2"}, false, 2, 2, 0, false, true, {}},
        {{"--sheets=12-15"}, true, 12, 15, 0, false, false, {}},
        {{"--sheets=12-"}, true, 12, 0, 0, false, false, {}},
        {{"--sheets=7"}, true, 7, 7, 0, false, false, {}},
        {{"--sheets=3-3", "--batch=50"}, true, 3, 3, 50, false, false, {}},
        {{"--sheets=0-4"}, false, 1, 0, 0, false, false, {sheets}},
        {{"--sheets=5-4"}, false, 1, 0, 0, false, false, {sheets}},
        {{"--sheets=-4"}, false, 1, 0, 0, false, false, {sheets}},
        {{"--sheets="}, false, 1, 0, 0, false, false, {sheets}},
        {{"--sheets=1x"}, false, 1, 0, 0, false, false, {sheets}},
        {{"--sheets=9999999999999999"}, false, 1, 0, 0, false, false, {sheets}},
        {{"--batch=0"}, false, 1, 0, 0, false, false, {batch}},
        {{"--batch=+5"}, false, 1, 0, 0, false, false, {batch}},
        {{"--mapx", "--"}, false, 1, 0, 0, false, false,
         {"Unrecognized command line argument --mapx encountered", "Unrecognized command line argument -- encountered"}},
    };
    for (const Case& c : cases) {
        std::string label = testing::PrintToString(c.args);
        EXPECT_EQ(parse(c.args), c.accepted) << label;
        const PrintSettings& s = gSettings;
        EXPECT_EQ(std::tie(s.firstSheet, s.lastSheet, s.batchSheets, s.mapOnly, s.calibrate),
                  std::tie(c.first, c.last, c.batch, c.map, c.calibrate))
            << label;
        EXPECT_EQ(watcher.boxes, c.boxes) << label;
    }
}

TEST_F(OptionsTest, AValueApartFromItsLetterIsToldWhereItBelongs) {
    writeFile("a.txt", "x");
    // The directory rows below depend on this, so the test stops here if it cannot be made.
    ASSERT_EQ(::mkdir("docs", 0700), 0);
    struct Case {
        std::vector<std::string> args;
        std::string problem;
    };
    // The advice appears only when the option just before had no value and would take this one. It
    // repeats both parts as typed, so -L and +60 become -L+60, capital and sign included. A
    // directory gets its own advice instead, even after a bare -m, and docs/ does not end up with
    // a second slash.
    const Case cases[] = {
        {{"-m", "4", "a.txt"}, "No file matches 4: nothing was printed. The value must follow its letter: -m4."},
        {{"-L", "+60"}, "No file matches +60: nothing was printed. The value must follow its letter: -L+60."},
        {{"-t", "DJ"}, "No file matches DJ: nothing was printed. The value must follow its letter: -tDJ."},
        // Not a value the letter takes, or the letter had one already.
        {{"-m", "four"}, "No file matches four: nothing was printed."},
        {{"-t", "5"}, "No file matches 5: nothing was printed."},
        {{"-c", "4"}, "No file matches 4: nothing was printed."},
        {{"-m2", "4"}, "No file matches 4: nothing was printed."},
        {{"4"}, "No file matches 4: nothing was printed."},
        // A directory, which holds files but is none.
        {{"docs"}, "No file matches docs: nothing was printed. It is a directory: name its files, as docs/*."},
        {{"-m", "docs/"}, "No file matches docs/: nothing was printed. It is a directory: name its files, as docs/*."},
    };
    for (const Case& c : cases) {
        // Problems pile up from one parse to the next, so they are cleared to keep an earlier
        // row's message from being taken for this one's.
        clearRunProblems();
        EXPECT_FALSE(parse(c.args));
        // The last entry is compared, which leaves room for other problems noted before it, as
        // when a bare -t is refused first.
        EXPECT_EQ(runProblems().back(), c.problem) << testing::PrintToString(c.args);
    }
}

TEST(ParseNumber, ReadsLikeTheCLibraryAndWrapsAt16Bits) {
    struct Case { std::string text; std::int16_t value; };
    // Blanks and one sign may come before the digits; a second sign ends the number at 0. Only the
    // low 16 bits are kept, read as signed: 32768 becomes -32768, and 65537 less 65536 leaves 1.
    // The twenty nines are first held at the largest long, whose low 16 bits are all ones, which
    // gives -1.
    const Case cases[] = {
        {"", 0}, {"12", 12}, {" \t+7x", 7}, {"-5", -5}, {"32767", 32767}, {"32768", -32768},
        {"65536", 0}, {"65537", 1}, {"-32769", 32767}, {"99999999999999999999", -1}, {"abc", 0},
        {"--5", 0}, {"\n\v\f\r9", 9},
    };
    for (const Case& c : cases) EXPECT_EQ(parseNumber(c.text), c.value) << c.text;
}

} // namespace
