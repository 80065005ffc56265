// The long options of a run on the real binary: the help a Linux user
// expects, the sheet map against the pages a run prints, and the paper
// paths a run follows.

#include "run/calibrate.h"
#include "run/usage.h"
#include "screen/msgbox.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/pdf_support.h"

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

using DuplexTest = TerminalRunTest;

std::vector<std::string> pagesOf(const std::string& bytes) {
    std::vector<std::string> pages;
    std::size_t at = 0;
    for (std::size_t ff; (ff = bytes.find('\f', at)) != std::string::npos; at = ff + 1)
        pages.push_back(bytes.substr(at, ff - at));
    return pages;
}

std::string firstLine(const std::string& page) { return page.substr(0, page.find('\n')); }

std::string configDir() { return std::string(std::getenv("XDG_CONFIG_HOME")) + "/versalo"; }

// The section name of a printer target named from the current directory.
std::string keyOf(const std::string& target) {
    std::string here = std::filesystem::current_path().string() + "/";
    return target.starts_with("pdf:") ? "pdf:" + here + target.substr(4) : here + target;
}

// A file of paper paths put in place, as the user alone may change it.
void writeProfiles(const std::string& text) {
    ASSERT_EQ(std::system(("mkdir -p -m 700 '" + configDir() + "'").c_str()), 0);
    std::ofstream(configDir() + "/paper-paths", std::ios::binary) << text;
    ASSERT_EQ(::chmod((configDir() + "/paper-paths").c_str(), 0600), 0);
}

TEST_F(DuplexTest, HelpAndVersionGoToStandardOutputAndLeaveTheTerminalAlone) {
    Headless help = runHeadless({"-m5", "--help", "--version"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, usageText);
    for (const char* text : {"cups:QUEUE", "pdf:FILE.pdf", "/dev/usb/lp0", "VERSALO_LPT1", "--calibrate", "--map",
                             "--sheets=N-M", "--batch=N", "-m4, not -m 4"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    Headless version = runHeadless({"--version", "--help"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "versalo (VERSALO) " VERSALO_VERSION "\n");
    // In a terminal: no screen of its own, no key asked for, no closing text.
    auto run = start({"--help"});
    EXPECT_TRUE(run->waitForText("Without arguments versalo shows an introduction"));
    EXPECT_EQ(run->wait(), 0);
    EXPECT_EQ(run->output().find("\x1b[?1049h"), std::string::npos);
    EXPECT_EQ(run->screen().find(kThanks), std::string::npos);
    EXPECT_EQ(runHeadless({"--help"}, {}, false, 1).status, 0);
}

TEST_F(DuplexTest, TheMapIsWhatARunPrints) {
    // Lines name their file and number; a file with its own form feeds
    // names its pages. Five lines a page.
    auto lines = [](const std::string& name, int count) {
        std::string text;
        for (int i = 1; i <= count; ++i) text += name + ":" + std::to_string(i) + "\n";
        return text;
    };
    auto formFeeds = [](const std::string& name, int pages) {
        std::string text;
        for (int p = 1; p <= pages; ++p) text += name + ":p" + std::to_string(p) + "\n" + (p < pages ? "\f" : "");
        return text;
    };
    writeFile("odd.txt", lines("odd.txt", 13));   // 3 pages
    writeFile("even.txt", lines("even.txt", 20)); // 4 pages, the last full: a fifth, empty, follows
    writeFile("four.txt", lines("four.txt", 19)); // 4 pages
    writeFile("empty.txt", "");
    writeFile("ff.txt", formFeeds("ff.txt", 5));
    writeFile("ff2.txt", formFeeds("ff2.txt", 2));
    struct Case {
        std::vector<std::string> files;
        std::string totals;
    };
    const Case cases[] = {
        {{"odd.txt"}, "Totals: 2 sheets, 3 pages, 1 blank back."},
        {{"four.txt"}, "Totals: 2 sheets, 4 pages, 0 blank backs."},
        {{"even.txt"}, "Totals: 3 sheets, 5 pages, 1 blank back."},
        {{"empty.txt"}, "Totals: 1 sheet, 1 page, 1 blank back."},
        {{"ff2.txt", "odd.txt", "empty.txt", "ff.txt", "four.txt"},
         "Totals: 9 sheets, 15 pages, 3 blank backs."},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"-l5", "-h0", "-f0", "-c"};
        args.insert(args.end(), c.files.begin(), c.files.end());
        std::string label = testing::PrintToString(c.files);
        std::vector<std::string> mapArgs = args;
        mapArgs.insert(mapArgs.begin(), "--map");
        Headless map = runHeadless(mapArgs);
        EXPECT_EQ(map.status, 0);
        EXPECT_FALSE(fileExists("out.prn")) << label;
        expectNoSideFiles(label);
        ::unlink("out.prn");
        Headless run = runPiped(args, "x");
        std::vector<std::string> pages = pagesOf(printed());
        ::unlink("out.prn");
        EXPECT_NE(run.out.find(c.totals.substr(8, c.totals.find(',') - 8) + " printed on both sides."),
                  std::string::npos)
            << run.out;
        std::istringstream in(map.out);
        std::string line;
        std::int64_t sheets = static_cast<std::int64_t>(pages.size() / 2);
        std::int64_t listed = 0;
        // The printed page that a side of the map names: its first line.
        auto expected = [&](const std::string& side) -> std::string {
            if (side == "blank") return "";
            std::string name = side.substr(0, side.find(' '));
            int page = std::stoi(side.substr(side.rfind(' ') + 1));
            if (name.starts_with("ff")) return name + ":p" + std::to_string(page);
            std::string text = readFile(name);
            int first = (page - 1) * 5 + 1;
            return text.find(name + ":" + std::to_string(first) + "\n") == std::string::npos
                       ? ""
                       : name + ":" + std::to_string(first);
        };
        while (std::getline(in, line) && line.starts_with("Sheet ")) {
            ++listed;
            std::size_t colon = line.find(':');
            ASSERT_EQ(line.substr(6, colon - 6), std::to_string(listed)) << line;
            std::size_t comma = line.find(", back ");
            std::string front = line.substr(colon + 8, comma - colon - 8);
            std::string back = line.substr(comma + 7);
            ASSERT_LE(listed, sheets) << label;
            // The backs print in reading order, the fronts last first.
            EXPECT_EQ(firstLine(pages[listed - 1]), expected(back)) << label << " " << line;
            EXPECT_EQ(firstLine(pages[2 * sheets - listed]), expected(front)) << label << " " << line;
        }
        EXPECT_EQ(listed, sheets) << label;
        EXPECT_EQ(line, c.totals) << label << "\n" << map.out;
    }
}

TEST_F(DuplexTest, TheMapLeavesTheTerminalAloneAndPrintsNothing) {
    writeFile("a.txt", "a\n");
    auto run = start({"--map", "a.txt"}, {"VERSALO_LPT1=out.prn"});
    EXPECT_EQ(run->wait(), 0);
    EXPECT_EQ(run->output().find("\x1b[?1049h"), std::string::npos);
    EXPECT_NE(run->screen().find("Sheet 1: front a.txt page 1, back blank"), std::string::npos) << run->screen();
    EXPECT_NE(run->screen().find(kThanks), std::string::npos);
    EXPECT_FALSE(fileExists("out.prn"));
    expectNoSideFiles();
    // A refused option is told, and no map is made.
    Headless refused = runHeadless({"--map", "-q", "a.txt"});
    EXPECT_EQ(refused.out.find("Sheet 1"), std::string::npos);
    EXPECT_NE(refused.out.find("Unrecognized command line argument -q encountered"), std::string::npos);
    EXPECT_EQ(refused.status, 1);
    // A printer type that prints nothing has no sheets to map.
    for (const char* type : {"-tlj", "-tdm"}) {
        Headless none = runHeadless({"--map", type, "a.txt"});
        EXPECT_EQ(none.out.find("Sheet 1"), std::string::npos) << none.out;
        EXPECT_NE(none.out.find("No sheet map: only DeskJet printing is supported.\nLeaving -t out"), std::string::npos)
            << none.out;
        EXPECT_EQ(none.status, 1) << type;
    }
    // A map that could not be written is told where it can be read, and
    // the exit status says it: a full device, a standard output closed.
    EXPECT_EQ(commandOutput("'" VERSALO_BINARY "' --map a.txt 2>&1 >/dev/full; echo $?"),
              "versalo: cannot write the sheet map to standard output: No space left on device\n1\n");
    EXPECT_EQ(commandOutput("'" VERSALO_BINARY "' --map a.txt 2>&1 >&-; echo $?"),
              "versalo: cannot write the sheet map to standard output: Bad file descriptor\n1\n");
    EXPECT_EQ(commandOutput("'" VERSALO_BINARY "' --map a.txt 2>&1 >/dev/null; echo $?"), "0\n");
}

// A map prints nothing: a run that waits at its prompt in the same
// directory does not turn it away, and it neither touches that run's files
// nor leaves a file of its own, here or in its temporary directory.
TEST_F(DuplexTest, AMapBesideARunAtItsPromptNeedsNoneOfItsSideFiles) {
    writeFile("a.txt", "one\n\ftwo\n\fthree\n");
    ASSERT_EQ(::mkdir("tmp", 0700), 0);
    // Each entry of the directory and of the temporary one, with its inode and size.
    auto listing = [] {
        std::string text;
        for (const char* where : {".", "tmp"})
            for (const auto& entry : std::filesystem::directory_iterator(where)) {
                struct stat st {};
                ::lstat(entry.path().c_str(), &st);
                text += entry.path().string() + " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + "\n";
            }
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    auto run = start({"-c", "a.txt"}, {"VERSALO_LPT1=out.prn"});
    ASSERT_TRUE(run->waitForText(kPrompt)) << run->screen();
    const auto before = listing();
    ASSERT_TRUE(fileExists("VSLFRONT.TMP"));
    Headless map = runHeadless({"--map", "a.txt"}, {"TMPDIR=" + dir + "/tmp"});
    EXPECT_EQ(map.status, 0);
    EXPECT_NE(map.out.find("Sheet 1: front a.txt page 1, back a.txt page 2\nSheet 2: front a.txt page 3, back blank\n"),
              std::string::npos)
        << map.out;
    EXPECT_EQ(map.out.find("Another VERSALO run"), std::string::npos) << map.out;
    EXPECT_EQ(listing(), before);
    run->send("k");
    expectGivenBack(*run);
    EXPECT_EQ(pagesOf(printed()), (std::vector<std::string>{"two\n", "", "three\n", "one\n"}));
}

TEST_F(DuplexTest, AnUncalibratedPrinterIsToldOfCalibrateOnceAndPrintsAsEver) {
    writeFile("a.txt", "one\n\ftwo\n\fthree\n");
    // The file is the user's alone even under a umask that lets a group
    // write new files: a file that others may change would not be read.
    mode_t mask = ::umask(002);
    Headless first = runPiped({"a.txt"}, "x");
    ::umask(mask);
    EXPECT_NE(first.out.find("2 sheets printed on both sides.\nTip: versalo --calibrate"), std::string::npos) << first.out;
    std::string told = readFile(configDir() + "/paper-paths");
    EXPECT_NE(told.find("[" + keyOf("out.prn") + "]\ncalibrated = no\n"), std::string::npos) << told;
    Headless second = runPiped({"a.txt"}, "x");
    EXPECT_NE(second.out.find("2 sheets printed on both sides."), std::string::npos) << second.out;
    EXPECT_EQ(second.out.find("Tip:"), std::string::npos) << second.out;
    EXPECT_EQ(readFile(configDir() + "/paper-paths"), told);
    // Another printer is told once too.
    Headless other = runPiped({"a.txt"}, "x", {"VERSALO_LPT1=other.prn"});
    EXPECT_NE(other.out.find("Tip: versalo --calibrate"), std::string::npos) << other.out;
}

TEST_F(DuplexTest, ALearnedPaperPathGivesItsPromptAndOrder) {
    writeFile("a.txt", "one\n\ftwo\n\fthree\n\ffour\n");
    writeProfiles("[" + keyOf("out.prn") +
                  "]\nblank sides = down\ntop edge = away from the printer\nfronts = in reading order\n"
                  "backs = upright\n");
    auto run = start({"-c", "a.txt"}, {"VERSALO_LPT1=out.prn"});
    ASSERT_TRUE(run->waitForText("that the blank sides face down and the top edge of the printed pages"));
    EXPECT_NE(run->screen().find("points away from the printer. Put the stack back in the printer tray."),
              std::string::npos);
    EXPECT_EQ(run->screen().find("spin it 180 degrees"), std::string::npos);
    // The panel says what the fronts will do.
    EXPECT_NE(run->row(7).find("Reverse Pages :  No"), std::string::npos) << run->row(7);
    run->send("k");
    expectGivenBack(*run);
    EXPECT_EQ(run->screen().find("Tip:"), std::string::npos);
    std::vector<std::string> pages = pagesOf(printed());
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_EQ(pages, (std::vector<std::string>{"two\n", "four\n", "one\n", "three\n"}));
    // The map says how the stack will be turned; -n agrees with the path.
    Headless map = runHeadless({"--map", "-n", "a.txt"});
    EXPECT_NE(map.out.find("Turn: Take the printed stack out, turn it so that the blank sides face down, top edge "
                           "away from the printer, and put it back.\nFronts: in reading order.\n"),
              std::string::npos)
        << map.out;
}

// A learned section, its words as the file holds them.
std::string learned(const std::string& key, const char* blankSides, const char* topEdge) {
    return "[" + key + "]\nblank sides = " + blankSides + "\ntop edge = " + topEdge +
           "\nfronts = in reading order\nbacks = upright\n";
}

// The map's line of the turn, "" for a printer with no learned path.
std::string turnOfMap(const std::string& out) {
    std::size_t at = out.find("Turn: ");
    return at == std::string::npos ? "" : out.substr(at + 6, out.find('\n', at) - at - 6);
}

// A damaged file of paper paths: a few of its faults are told, and how
// many more there are; of its lines only what a terminal shows as itself;
// what it holds of the run's printer is used, and the file is left as it is.
TEST_F(DuplexTest, ADamagedFileOfPaperPathsIsToldInAFewLinesAndLeftAsItIs) {
    writeFile("a.txt", "one\n\ftwo\n\fthree\n\ffour\n");
    std::string text = learned(keyOf("out.prn"), "down", "away from the printer");
    text += "[next]\n\x1b]2;owned\x07 = \x1b[31mred\n" + std::string(300, 'y') + "\n";
    for (int i = 0; i < 500000; ++i) text += "x\n";
    writeProfiles(text);
    Headless run = runPiped({"-c", "a.txt"}, "x");
    const std::string file = configDir() + "/paper-paths";
    std::vector<std::string> told;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);)
        if (line.find(file) != std::string::npos) told.push_back(line);
    const std::vector<std::string> expected{
        file + ", line 7: \"?]2;owned? = ?[31mred\" is not understood.",
        file + ", line 8: not a setting (key = value).",
        file + ", line 9: not a setting (key = value).",
        file + ", line 10: not a setting (key = value).",
        file + ", line 11: not a setting (key = value).",
        "... and 499997 more lines of " + file + " are not understood.",
    };
    EXPECT_EQ(told, expected);
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(pagesOf(printed()), (std::vector<std::string>{"two\n", "four\n", "one\n", "three\n"}));
    EXPECT_EQ(readFile(file), text);
    // A line that runs on is shown in part.
    writeProfiles("[x]\n" + std::string(300, 'z') + " = z\n");
    Headless map = runHeadless({"--map", "a.txt"});
    EXPECT_NE(map.out.find(", line 2: \"" + std::string(60, 'z') + "...\" is not understood.\n"), std::string::npos)
        << map.out;
}

// A file or PDF file named from the current directory is another printer
// in each directory; what is learned of one is found from anywhere.
TEST_F(DuplexTest, AFileIsKeptUnderTheNameThatHoldsFromAnyDirectory) {
    writeFile("a.txt", "one\n\ftwo\n\fthree\n");
    writeProfiles(learned(keyOf("out.prn"), "down", "away from the printer") +
                  learned(keyOf("pdf:out.pdf"), "up", "away from the printer"));
    const std::string top = std::filesystem::current_path().string();
    ASSERT_EQ(::mkdir("sub", 0700), 0);
    ASSERT_EQ(::chdir("sub"), 0);
    struct Case {
        std::string target;
        bool learnedThere;
    };
    const Case cases[] = {
        {"out.prn", false}, {"../out.prn", true}, {"../sub/../out.prn", true}, {top + "/out.prn", true},
        {"pdf:out.pdf", false}, {"pdf:../out.pdf", true}, {"pdf:./../out.pdf", true},
    };
    for (const Case& c : cases) {
        Headless map = runHeadless({"--map", "../a.txt"}, {"VERSALO_LPT1=" + c.target});
        EXPECT_EQ(turnOfMap(map.out).empty(), !c.learnedThere) << c.target << "\n" << map.out;
    }
    // Here the file was never calibrated: its first run tells of it.
    Headless run = runPiped({"../a.txt"}, "x");
    EXPECT_NE(run.out.find("Tip: versalo --calibrate"), std::string::npos) << run.out;
    EXPECT_NE(readFile(configDir() + "/paper-paths").find("[" + top + "/sub/out.prn]\ncalibrated = no\n"),
              std::string::npos);
    ASSERT_EQ(::chdir(top.c_str()), 0);
}

// A queue of the same name on another print server is another printer;
// on the system's own server it keeps the section it always had.
TEST_F(DuplexTest, AQueueIsKeptUnderItsServerUnlessTheServerIsTheSystemsOwn) {
    writeFile("a.txt", "one\n\ftwo\n\fthree\n");
    writeProfiles(learned("cups:a4", "down", "away from the printer") +
                  learned("cups:a4@printhost:631", "up", "away from the printer") +
                  learned("cups:a4@/tmp/versalo-other/cups.sock", "down", "towards the printer"));
    const std::string local = "the blank sides face down, top edge away from the printer";
    const std::string printhost = "the blank sides face up, top edge away from the printer";
    const std::string other = "the blank sides face down, top edge towards the printer";
    struct Case {
        std::string server, turn; // "" for no learned path
    };
    const Case cases[] = {
        {"localhost", local},
        {"/run/cups/cups.sock", local},
        {"printhost", printhost},
        {"printhost:631", printhost},
        {"/tmp/versalo-other/cups.sock", other},
        {"printhost:8631", ""},
        {"/tmp/versalo-third/cups.sock", ""},
    };
    for (const Case& c : cases) {
        Headless map = runHeadless({"--map", "a.txt"}, {"VERSALO_LPT1=cups:a4", "CUPS_SERVER=" + c.server});
        std::string turn = turnOfMap(map.out);
        if (c.turn.empty()) EXPECT_EQ(turn, "") << c.server;
        else EXPECT_NE(turn.find(c.turn), std::string::npos) << c.server << "\n" << map.out;
    }
}

// The sections that only remember the tip are kept for the latest
// printers: runs to a new PDF file each day do not grow the file for ever,
// and no learned path goes with the oldest of them.
TEST_F(DuplexTest, TheTipIsRememberedForTheLatestPrintersAndEveryLearnedPathStays) {
    writeFile("a.txt", "one\n\ftwo\n\fthree\n");
    const std::string first = learned("/dev/usb/lp7", "down", "away from the printer");
    const std::string last = learned("/dev/usb/lp8", "up", "away from the printer");
    std::string text = "# mine\n" + first;
    for (int i = 0; i < 100; ++i) text += "\n[pdf:/tmp/report-" + std::to_string(i) + ".pdf]\ncalibrated = no\n";
    writeProfiles(text + last);
    Headless run = runPiped({"a.txt"}, "x", {"VERSALO_LPT1=new.prn"});
    EXPECT_NE(run.out.find("Tip: versalo --calibrate"), std::string::npos) << run.out;
    std::string kept = readFile(configDir() + "/paper-paths");
    std::vector<std::string> told;
    for (std::size_t at = kept.find("\n["); at != std::string::npos; at = kept.find("\n[", at + 1)) {
        std::string name = kept.substr(at + 2, kept.find(']', at) - at - 2);
        if (kept.compare(kept.find('\n', at + 1) + 1, 15, "calibrated = no") == 0) told.push_back(name);
    }
    ASSERT_EQ(told.size(), 64u) << kept;
    EXPECT_EQ(told.front(), "pdf:/tmp/report-37.pdf");
    EXPECT_EQ(told.back(), keyOf("new.prn"));
    EXPECT_NE(kept.find("\n" + first), std::string::npos) << kept;
    EXPECT_NE(kept.find("\n" + last), std::string::npos) << kept;
}

} // namespace

namespace {

using PartsTest = TerminalRunTest;

std::int64_t formFeedsIn(const std::string& path) {
    std::string bytes = readFile(path);
    return static_cast<std::int64_t>(std::count(bytes.begin(), bytes.end(), '\f'));
}

// The sizes of the batches of sheets `first` to `last`.
std::vector<std::int64_t> batchSizes(std::int64_t first, std::int64_t last, std::int64_t batch) {
    std::vector<std::int64_t> sizes;
    if (batch == 0) batch = last - first + 1;
    for (std::int64_t a = first; a <= last; a += batch) sizes.push_back(std::min(batch, last - a + 1));
    return sizes;
}

const std::string kNextBatch = "comes next: take the printed sheets out of the";

// The prompts of a run that prints batches of these sizes to out.prn,
// which held `before` pages: the turn after a batch's backs when it prints
// both sides, and before each batch after the first the pause that lets
// the operator fill the tray. Each with the pages out.prn holds once it
// is up: passes to a file are too quick to be seen on the screen.
struct Prompt {
    std::int64_t pages;
    std::string text;
};
std::vector<Prompt> promptsOf(std::int64_t before, const std::vector<std::int64_t>& sizes, bool backs, bool fronts) {
    std::vector<Prompt> prompts;
    std::int64_t pages = before;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        if (backs) pages += sizes[i];
        if (backs && fronts) prompts.push_back({pages, kPrompt});
        if (fronts) pages += sizes[i];
        if (i + 1 < sizes.size()) prompts.push_back({pages, kNextBatch});
    }
    return prompts;
}

// Waits for a prompt; false when it did not come.
bool waitForPrompt(PtyRun& run, const Prompt& prompt) {
    return run.waitFor([&] {
        return formFeedsIn("out.prn") >= prompt.pages && run.screen().find(prompt.text) != std::string::npos;
    });
}

// Answers the first `count` prompts with a key.
void answer(PtyRun& run, const std::vector<Prompt>& prompts, std::size_t count) {
    for (std::size_t i = 0; i < count && i < prompts.size(); ++i) {
        EXPECT_TRUE(waitForPrompt(run, prompts[i])) << "prompt " << i << "\n" << run.screen();
        run.send("k");
    }
}

// The binary's directory first on PATH, as an installed versalo is found.
std::string withBinaryOnPath(const std::string& command) {
    std::string program = VERSALO_BINARY;
    return "PATH='" + program.substr(0, program.rfind('/')) + "':\"$PATH\"\n" + command + "\n";
}

// Runs a command line in a terminal through `shell`, printing to out.prn,
// answering every prompt, until it ends; what the closing text said.
std::string runTurning(const std::string& dir, const std::string& command, std::int64_t first, std::int64_t last,
                       std::int64_t batch, bool backs = true, bool fronts = true, const std::string& shell = "/bin/sh") {
    std::int64_t before = fileExists("out.prn") ? formFeedsIn("out.prn") : 0;
    PtyStart wide;
    wide.cols = 400;
    PtyRun run({shell, "-c", withBinaryOnPath(command)}, {"VERSALO_LPT1=out.prn"}, dir, wide);
    auto prompts = promptsOf(before, batchSizes(first, last, batch), backs, fronts);
    answer(run, prompts, prompts.size());
    EXPECT_EQ(run.wait(), 0) << command;
    return run.screen();
}

std::string runTurning(const std::string& dir, const std::vector<std::string>& args, std::int64_t first,
                       std::int64_t last, std::int64_t batch, bool backs = true, bool fronts = true) {
    std::string command = "versalo";
    for (const std::string& a : args) command += " '" + a + "'";
    return runTurning(dir, command, first, last, batch, backs, fronts);
}

// Eleven pages and the empty twelfth behind the last form feed: six sheets.
std::string elevenPages() {
    std::string text;
    for (int i = 1; i <= 11; ++i) text += "p" + std::to_string(i) + "\n\f";
    return text;
}

TEST_F(PartsTest, SheetsAndBatchesPrintThePagesOfTheWholeRun) {
    writeFile("a.txt", elevenPages());
    runTurning(dir, std::vector<std::string>{"-c", "a.txt"}, 1, 6, 0);
    std::vector<std::string> pages = pagesOf(printed());
    ::unlink("out.prn");
    ASSERT_EQ(pages.size(), 12u);
    const std::int64_t sheets = 6;
    auto back = [&](std::int64_t s) { return pages[s - 1]; };
    auto front = [&](std::int64_t s) { return pages[2 * sheets - s]; };
    struct Case {
        std::vector<std::string> args;
        std::int64_t first, last, batch;
        bool backs, fronts, reversed;
    };
    const Case cases[] = {
        {{"--sheets=2-3"}, 2, 3, 0, true, true, true},
        {{"--sheets=4-"}, 4, 6, 0, true, true, true},
        {{"--sheets=5"}, 5, 5, 0, true, true, true},
        {{"--sheets=6-9"}, 6, 6, 0, true, true, true},
        {{"--batch=4"}, 1, 6, 4, true, true, true},
        {{"--batch=2", "--sheets=2-6"}, 2, 6, 2, true, true, true},
        {{"-ob", "--sheets=2-3"}, 2, 3, 0, true, false, true},
        {{"-ob", "--batch=4"}, 1, 6, 4, true, false, true},
        {{"-of", "--sheets=2-3", "--batch=1"}, 2, 3, 1, false, true, true},
        {{"-n", "--sheets=2-4"}, 2, 4, 0, true, true, false},
    };
    for (const Case& c : cases) {
        std::string label = testing::PrintToString(c.args);
        std::vector<std::string> args{"-c"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("a.txt");
        std::int64_t batch = c.batch ? c.batch : c.last - c.first + 1;
        std::string expected;
        for (std::int64_t a = c.first; a <= c.last; a += batch) {
            std::int64_t b = std::min(c.last, a + batch - 1);
            if (c.backs)
                for (std::int64_t s = a; s <= b; ++s) expected += back(s) + "\f";
            if (c.fronts && c.reversed)
                for (std::int64_t s = b; s >= a; --s) expected += front(s) + "\f";
            if (c.fronts && !c.reversed)
                for (std::int64_t s = a; s <= b; ++s) expected += front(s) + "\f";
        }
        std::string screen = runTurning(dir, args, c.first, c.last, c.batch, c.backs, c.fronts);
        EXPECT_EQ(printed(), expected) << label;
        std::int64_t count = c.last - c.first + 1;
        EXPECT_NE(screen.find(std::to_string(count) + (count == 1 ? " sheet" : " sheets") + " printed"),
                  std::string::npos)
            << label << screen;
        ::unlink("out.prn");
    }
    // A part beyond the run prints nothing, and says why.
    Headless beyond = runHeadless({"--sheets=7-", "a.txt"});
    EXPECT_NE(beyond.out.find("Nothing printed: the run has 6 sheets, and no sheet 7."), std::string::npos) << beyond.out;
    EXPECT_FALSE(fileExists("out.prn"));
    writeFile("one.txt", "one\n");
    Headless one = runHeadless({"--sheets=2", "one.txt"});
    EXPECT_NE(one.out.find("Nothing printed: the run has 1 sheet, and no sheet 2."), std::string::npos) << one.out;
    // A part that runs past the run's last sheet prints those there are,
    // and says which are not.
    const std::pair<const char*, const char*> past[] = {
        {"--sheets=5-9", "Not printed: the run has 6 sheets, and no sheets 7 to 9.\n2 sheets printed on both sides."},
        {"--sheets=6-7", "Not printed: the run has 6 sheets, and no sheet 7.\n1 sheet printed on both sides."},
    };
    for (const auto& [option, said] : past) {
        Headless run = runPiped({"-c", option, "a.txt"}, "x");
        EXPECT_NE(run.out.find(said), std::string::npos) << option << "\n" << run.out;
        ::unlink("out.prn");
    }
}

// The map of a run with --sheets, -ob, -of or --batch lists the sheets
// that the run prints, numbered as the whole run numbers them, batch by
// batch, and their totals: the pages that it names are the pages that such
// a run puts on paper, in the order it does.
TEST_F(PartsTest, TheMapOfAPartIsWhatThePartPrints) {
    auto named = [](const std::string& name, int pages) {
        std::string text;
        for (int p = 1; p <= pages; ++p) text += (p > 1 ? "\f" : "") + name + ":p" + std::to_string(p) + "\n";
        return text;
    };
    writeFile("five.txt", named("five.txt", 5));   // sheets 1 to 3, the last back blank
    writeFile("two.txt", named("two.txt", 2));     // sheet 4
    writeFile("empty.txt", "");                    // sheet 5, both sides blank
    writeFile("seven.txt", named("seven.txt", 7)); // sheets 6 to 9
    const std::vector<std::string> files{"five.txt", "two.txt", "empty.txt", "seven.txt"};
    struct Case {
        std::vector<std::string> args;
        std::int64_t first, last, batch;
        bool backs, fronts, reversed;
        std::string totals;
    };
    const Case cases[] = {
        {{"--sheets=3-5"}, 3, 5, 0, true, true, true, "Totals: 3 sheets, 4 pages, 2 blank backs."},
        {{"--sheets=2-7", "--batch=2"}, 2, 7, 2, true, true, true, "Totals: 6 sheets, 10 pages, 2 blank backs."},
        {{"-ob", "--sheets=4-"}, 4, 9, 0, true, false, true, "Totals: 6 sheets, 4 pages, 2 blank backs."},
        {{"-of", "--sheets=5-8", "--batch=3"}, 5, 8, 3, false, true, true, "Totals: 4 sheets, 4 pages."},
        {{"-n", "--sheets=6-"}, 6, 9, 0, true, true, false, "Totals: 4 sheets, 7 pages, 1 blank back."},
        {{"--sheets=9"}, 9, 9, 0, true, true, true, "Totals: 1 sheet, 1 page, 1 blank back."},
        {{"--batch=4"}, 1, 9, 4, true, true, true, "Totals: 9 sheets, 15 pages, 3 blank backs."},
    };
    // What a side of the map puts on paper: the page's text.
    auto pageText = [](const std::string& side) -> std::string {
        if (side == "blank") return "";
        std::string name = side.substr(0, side.find(' '));
        return name == "empty.txt" ? "" : name + ":p" + side.substr(side.rfind(' ') + 1) + "\n";
    };
    for (const Case& c : cases) {
        std::string label = testing::PrintToString(c.args);
        std::vector<std::string> args{"-c", "-h0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), files.begin(), files.end());
        std::vector<std::string> mapArgs = args;
        mapArgs.insert(mapArgs.begin(), "--map");
        Headless map = runHeadless(mapArgs);
        EXPECT_EQ(map.status, 0) << label;
        // The batches of the map, each its sheets' backs and fronts.
        std::vector<std::vector<std::pair<std::string, std::string>>> batches;
        std::int64_t next = c.first;
        std::string totals;
        std::istringstream in(map.out);
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("Totals: ")) totals = line;
            if (line.starts_with("Batch ")) batches.emplace_back();
            if (!line.starts_with("Sheet ")) continue;
            if (batches.empty()) batches.emplace_back();
            std::size_t colon = line.find(": ");
            EXPECT_EQ(line.substr(6, colon - 6), std::to_string(next++)) << label << "\n" << map.out;
            std::string sides = line.substr(colon + 2);
            std::string front, back;
            if (sides.starts_with("front ")) front = sides.substr(6, sides.find(", back ") - 6);
            if (std::size_t b = sides.find("back "); b != std::string::npos) back = sides.substr(b + 5);
            EXPECT_EQ(!front.empty(), c.fronts) << label << " " << line;
            EXPECT_EQ(!back.empty(), c.backs) << label << " " << line;
            batches.back().emplace_back(front, back);
        }
        EXPECT_EQ(next, c.last + 1) << label << "\n" << map.out;
        EXPECT_EQ(totals, c.totals) << label << "\n" << map.out;
        EXPECT_EQ(batches.size(), c.batch ? batchSizes(c.first, c.last, c.batch).size() : 1u) << label;
        std::string expected;
        for (const auto& batch : batches) {
            if (c.backs)
                for (const auto& sheet : batch) expected += pageText(sheet.second) + "\f";
            if (c.fronts && c.reversed)
                for (auto s = batch.rbegin(); s != batch.rend(); ++s) expected += pageText(s->first) + "\f";
            if (c.fronts && !c.reversed)
                for (const auto& sheet : batch) expected += pageText(sheet.first) + "\f";
        }
        runTurning(dir, args, c.first, c.last, c.batch, c.backs, c.fronts);
        EXPECT_EQ(printed(), expected) << label << "\n" << map.out;
        ::unlink("out.prn");
    }
    // A part beyond the run has no map.
    Headless beyond = runHeadless({"--map", "--sheets=10-", "five.txt", "two.txt", "empty.txt", "seven.txt"});
    EXPECT_EQ(beyond.status, 1);
    EXPECT_EQ(beyond.out.find("Sheet "), std::string::npos) << beyond.out;
    EXPECT_NE(beyond.out.find("No sheet map: the run has 9 sheets, and no sheet 10."), std::string::npos) << beyond.out;
    writeFile("one.txt", "one\n");
    Headless one = runHeadless({"--map", "--sheets=2", "one.txt"});
    EXPECT_NE(one.out.find("No sheet map: the run has 1 sheet, and no sheet 2."), std::string::npos) << one.out;
    // A part that runs past the last sheet maps the sheets there are, and
    // says on the map, before its sheets, what a run says of the others.
    const std::pair<const char*, const char*> past[] = {
        {"--sheets=8-99", "Not printed: the run has 9 sheets, and no sheets 10 to 99.\nSheet 8: "},
        {"--sheets=9-10", "Not printed: the run has 9 sheets, and no sheet 10.\nSheet 9: "},
    };
    for (const auto& [option, said] : past) {
        Headless map = runHeadless({"--map", option, "five.txt", "two.txt", "empty.txt", "seven.txt"});
        EXPECT_EQ(map.status, 0) << option;
        EXPECT_NE(map.out.find(said), std::string::npos) << option << "\n" << map.out;
        EXPECT_NE(map.out.find("\nSheet 9: front seven.txt page 7, back blank\nTotals: "), std::string::npos) << map.out;
        EXPECT_EQ(map.out.find("Sheet 10"), std::string::npos) << map.out;
    }
}

// A pass to a port that ESC cuts in the middle of a block (16 KiB to a
// file, a FIFO, a USB printer) counts the pages whose form feeds the port
// took: the command that finishes the work begins with the first page it
// did not take whole, so that none is printed twice and none left out.
TEST_F(PartsTest, AStopInTheMiddleOfABlockCountsThePagesThePortTook) {
    // 4000 pages of 100 bytes, 2000 sheets: each side more than a pipe holds.
    auto pageText = [](int page) {
        std::string line = "page " + std::to_string(page);
        return line + std::string(99 - line.size(), '.') + "\n";
    };
    std::string text;
    for (int p = 1; p <= 4000; ++p) text += (p > 1 ? "\f" : "") + pageText(p);
    writeFile("long.txt", text);
    struct Case {
        const char* side;
        std::function<int(std::int64_t)> page; // the file's page that the pass sends n-th, from 0
        bool signal;                           // SIGTERM in place of ESC
    };
    const Case cases[] = {
        {"-ob", [](std::int64_t n) { return static_cast<int>(2 * n + 2); }, false},
        {"-of", [](std::int64_t n) { return static_cast<int>(3999 - 2 * n); }, false},
        {"-ob", [](std::int64_t n) { return static_cast<int>(2 * n + 2); }, true},
    };
    for (const Case& c : cases) {
        ::unlink("printer.fifo");
        ASSERT_EQ(::mkfifo("printer.fifo", 0600), 0);
        int fd = ::open("printer.fifo", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const int capacity = ::fcntl(fd, F_GETPIPE_SZ);
        auto inPipe = [&] {
            int n = 0;
            ::ioctl(fd, FIONREAD, &n);
            return n;
        };
        std::string got;
        char buf[4096];
        auto take = [&](std::size_t most) {
            ssize_t n = ::read(fd, buf, std::min(sizeof buf, most));
            if (n > 0) got.append(buf, static_cast<std::size_t>(n));
            return n;
        };
        auto run = start({c.side, "-c", "long.txt"}, {"VERSALO_LPT1=printer.fifo", "VERSALO_TIMEOUT=600"});
        ASSERT_TRUE(run->waitFor([&] { return inPipe() >= capacity; }, 20s, false)) << c.side;
        // Room for part of the block that waits, which the port then takes.
        while (got.size() < 8192) ASSERT_GT(take(8192 - got.size()), 0);
        ASSERT_TRUE(run->waitFor([&] { return inPipe() >= capacity; }, 20s, false)) << c.side;
        if (c.signal) {
            run->signal(SIGTERM);
            EXPECT_EQ(run->wait(), 128 + SIGTERM);
        } else {
            run->send("\x1b");
            EXPECT_EQ(run->wait(), 0);
        }
        // Then all that the port took, which waits in the pipe.
        while (take(sizeof buf) > 0) {
        }
        ::close(fd);
        const std::int64_t sent = std::count(got.begin(), got.end(), '\f');
        // Cut in a page: the stop came in the middle of a block.
        ASSERT_FALSE(got.empty());
        EXPECT_NE(got.back(), '\f') << c.side;
        std::vector<std::string> pages = pagesOf(got);
        ASSERT_EQ(static_cast<std::int64_t>(pages.size()), sent);
        for (std::int64_t n = 0; n < sent; ++n) ASSERT_EQ(pages[n], pageText(c.page(n))) << c.side << " " << n;
        std::string closing = run->flatScreen();
        EXPECT_NE(closing.find(std::to_string(sent) + " of the 2000 sheets asked for " + (sent == 1 ? "was" : "were") +
                               " printed."),
                  std::string::npos)
            << c.side << " " << sent << "\n" << closing;
        std::string rest = std::string(c.side) == "-ob" ? "--sheets=" + std::to_string(sent + 1) + "- -ob -c long.txt"
                                                        : "--sheets=1-" + std::to_string(2000 - sent) + " -of -c long.txt";
        EXPECT_NE(closing.find(" versalo " + rest), std::string::npos) << c.side << " " << sent << "\n" << closing;
    }
}

// Between batches the run waits for the tray to be filled, and says with
// what; the pause is the operator prompt's, ESC and the end of input too.
TEST_F(PartsTest, BetweenBatchesTheOperatorIsToldWhatToLoad) {
    writeFile("a.txt", elevenPages());
    auto run = start({"-c", "--batch=4", "a.txt"}, {"VERSALO_LPT1=out.prn"});
    auto prompts = promptsOf(0, {4, 2}, true, true);
    answer(*run, prompts, 1);
    ASSERT_TRUE(waitForPrompt(*run, prompts[1])) << run->screen();
    // Nothing of the next batch before the key.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(formFeedsIn("out.prn"), 8);
    EXPECT_NE(run->screen().find("Batch 2 of 2 comes next: take the printed sheets out of the"), std::string::npos);
    EXPECT_NE(run->screen().find("printer, and put 2 blank sheets in the printer tray."), std::string::npos)
        << run->screen();
    EXPECT_NE(run->screen().find("Press ESC to quit, or any other key to continue printing."), std::string::npos);
    answer(*run, prompts, 0);
    run->send("k");
    ASSERT_TRUE(waitForPrompt(*run, prompts[2]));
    run->send("k");
    expectGivenBack(*run);
    EXPECT_EQ(formFeedsIn("out.prn"), 12);
    ::unlink("out.prn");
    // Fronts alone: the sheets whose backs are printed go in.
    Headless fronts = runPiped({"-of", "-c", "--batch=4", "a.txt"}, "");
    EXPECT_NE(fronts.out.find("printer, and put sheets 5 to 6, backs printed, in the tray turned for fronts."),
              std::string::npos)
        << fronts.out;
    EXPECT_NE(fronts.out.find("Stopped at the end of input before batch 2 of 2.\n4 of the 6 sheets asked for were "
                              "printed.\nTo finish the work: VERSALO_LPT1=out.prn"),
              std::string::npos)
        << fronts.out;
    EXPECT_EQ(formFeedsIn("out.prn"), 4);
    ::unlink("out.prn");
    Headless stopped = runPiped({"-c", "--batch=2", "a.txt"}, "k\x1b");
    EXPECT_NE(stopped.out.find("Stopped by ESC before batch 2 of 3.\n2 of the 6 sheets asked for were printed.\n"),
              std::string::npos)
        << stopped.out;
    EXPECT_NE(stopped.out.find(" versalo --sheets=3- -c --batch=2 a.txt\n"), std::string::npos) << stopped.out;
}

// Whether a shell would read `text` as a whole command: no quote or
// command substitution left open.
bool wholeCommand(const std::string& text) {
    enum State { PLAIN, SUBSTITUTION, SINGLE, DOUBLE };
    std::vector<State> open{PLAIN};
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        State& s = open.back();
        if (s == SINGLE) {
            if (c == '\'') open.pop_back();
        } else if (c == '\\') {
            ++i;
        } else if (c == '$' && i + 1 < text.size() && text[i + 1] == '(') {
            open.push_back(SUBSTITUTION);
            ++i;
        } else if (s == DOUBLE) {
            if (c == '"') open.pop_back();
        } else if (c == '\'') {
            open.push_back(SINGLE);
        } else if (c == '"') {
            open.push_back(DOUBLE);
        } else if (c == ')' && s == SUBSTITUTION) {
            open.pop_back();
        }
    }
    return open.size() == 1;
}

// The commands of a closing text that finish the work, as the user would
// paste them: from the words that lead each to the end of its line, a
// newline inside quotes being part of the command.
std::vector<std::string> finishingCommands(const std::string& closing) {
    std::vector<std::string> commands;
    std::istringstream in(closing);
    for (std::string line; std::getline(in, line);) {
        std::size_t at = std::string::npos;
        for (const char* lead : {"To finish the work: ", ", and run: ", "Then: "})
            if (std::size_t l = line.find(lead); l != std::string::npos) at = l + std::strlen(lead);
        if (at == std::string::npos) continue;
        std::string command = line.substr(at);
        for (std::string more; !wholeCommand(command) && std::getline(in, more);) command += "\n" + more;
        command.erase(command.find_last_not_of(' ') + 1);
        commands.push_back(command);
    }
    return commands;
}

// The sheets a command prints: its --sheets range, the last sheet of the
// run when it is open.
std::pair<std::int64_t, std::int64_t> sheetsOf(const std::string& command, std::int64_t sheets) {
    std::size_t at = command.find("--sheets=") + 9;
    std::string range = command.substr(at, command.find(' ', at) - at);
    std::int64_t first = std::stoll(range);
    std::int64_t last = range.back() == '-' ? sheets : std::stoll(range.substr(range.find('-') + 1));
    return {first, last};
}

TEST_F(PartsTest, ARunEndedEarlyGivesTheCommandsThatFinishItsWork) {
    writeFile("a.txt", elevenPages());
    runTurning(dir, std::vector<std::string>{"-c", "--batch=2", "a.txt"}, 1, 6, 2);
    const std::string whole = printed();
    ::unlink("out.prn");
    struct Case {
        const char* how;
        std::size_t answered; // prompts answered before the stop, at the next
        std::string said;
        const char* first; // how the first command begins
    };
    const Case cases[] = {
        {"ESC", 0, "0 of the 6 sheets asked for were printed.", "VERSALO_LPT1=out.prn XDG_CONFIG_HOME="},
        {"SIGTERM", 1, "2 of the 6 sheets asked for were printed.", "VERSALO_LPT1=out.prn XDG_CONFIG_HOME="},
        {"ESC", 2, "2 of the 6 sheets asked for were printed.", "VERSALO_LPT1=out.prn XDG_CONFIG_HOME="},
        {"ESC", 3, "4 of the 6 sheets asked for were printed.", "VERSALO_LPT1=out.prn XDG_CONFIG_HOME="},
    };
    for (const Case& c : cases) {
        std::string label = std::string(c.how) + " " + std::to_string(c.answered);
        PtyStart wide;
        wide.cols = 400;
        PtyRun run({VERSALO_BINARY, "-c", "--batch=2", "a.txt"}, {"VERSALO_LPT1=out.prn"}, dir, wide);
        auto prompts = promptsOf(0, {2, 2, 2}, true, true);
        answer(run, prompts, c.answered);
        ASSERT_TRUE(waitForPrompt(run, prompts[c.answered])) << label << run.screen();
        if (std::string(c.how) == "ESC") {
            run.send("\x1b");
            EXPECT_EQ(run.wait(), 0);
        } else {
            run.signal(SIGTERM);
            EXPECT_EQ(run.wait(), 128 + SIGTERM);
        }
        std::string closing = run.screen();
        EXPECT_NE(closing.find(c.said), std::string::npos) << label << closing;
        auto commands = finishingCommands(closing);
        ASSERT_FALSE(commands.empty()) << closing;
        EXPECT_TRUE(commands[0].starts_with(c.first)) << commands[0];
        // A stop at the turn leaves the fronts of the stack that waits turned first.
        EXPECT_EQ(commands[0].find(" -of ") != std::string::npos, prompts[c.answered].text == kPrompt) << commands[0];
        for (const std::string& command : commands) {
            auto [first, last] = sheetsOf(command, 6);
            runTurning(dir, command, first, last, 2, command.find(" -of ") == std::string::npos);
        }
        // Together the runs printed what the whole run prints, in its order.
        EXPECT_EQ(printed(), whole) << label << "\n" << closing;
        ::unlink("out.prn");
    }
}

// Backs printed with no fronts after them, for the reversed fronts could
// not be made (here a folder stands where their file goes): the closing
// text says so, and how to print the fronts once that is mended.
TEST_F(PartsTest, BacksPrintedWithoutTheirFrontsGiveTheCommandThatPrintsThem) {
    writeFile("a.txt", "one\n\ftwo\n\fthree\n");
    Headless whole = runPiped({"-c", "a.txt"}, "x");
    const std::string both = printed();
    ::unlink("out.prn");
    ASSERT_EQ(::mkdir("VSLRFRNT.TMP", 0700), 0);
    Headless h = runPiped({"-c", "a.txt"}, "x");
    ::rmdir("VSLRFRNT.TMP");
    EXPECT_NE(h.out.find("Fronts not printed: the reversed fronts file could not be made."), std::string::npos) << h.out;
    EXPECT_NE(h.out.find("0 of the 2 sheets asked for were printed."), std::string::npos) << h.out;
    std::size_t at = h.out.find("To finish, put the stack of sheets 1 to 2 back in the tray turned for its fronts, and run: ");
    ASSERT_NE(at, std::string::npos) << h.out;
    std::string command = h.out.substr(h.out.find("run: ", at) + 5);
    command = command.substr(0, command.find('\n'));
    EXPECT_TRUE(command.ends_with(" versalo -of --sheets=1- -c a.txt")) << command;
    std::string program = VERSALO_BINARY;
    commandOutput("PATH='" + program.substr(0, program.rfind('/')) + "':\"$PATH\" sh -c '" + command + " </dev/null'");
    EXPECT_EQ(printed(), both);
    // Stopped between batches: the fronts of the batches done come first.
    ::unlink("out.prn");
    ASSERT_EQ(::mkdir("VSLRFRNT.TMP", 0700), 0);
    Headless batches = runPiped({"-c", "--batch=1", "a.txt"}, "\x1b");
    ::rmdir("VSLRFRNT.TMP");
    EXPECT_NE(batches.out.find("Stopped by ESC before batch 2 of 2."), std::string::npos) << batches.out;
    EXPECT_NE(batches.out.find("0 of the 2 sheets asked for were printed."), std::string::npos) << batches.out;
    EXPECT_NE(batches.out.find("To finish, put the stack of sheet 1 back in the tray turned for its fronts, and run: "),
              std::string::npos) << batches.out;
    EXPECT_NE(batches.out.find(" versalo -of --sheets=1-1 -c --batch=1 a.txt\nThen: "), std::string::npos) << batches.out;
    EXPECT_NE(batches.out.find(" versalo --sheets=2- -c --batch=1 a.txt\n"), std::string::npos) << batches.out;
}

// The commands name the run's printer and files byte for byte in any
// POSIX shell (dash reads no $'...'): the printer's variable goes with
// them, or they would print on another printer in a shell without it; a
// name that the terminal cannot show as itself is spelt out, for a '?' in
// its place is a wildcard to versalo, which would print the file beside it
// too and shift every sheet after it.
TEST_F(PartsTest, TheCommandsThatFinishARunNameItsPrinterAndFilesByteForByte) {
    const std::vector<std::string> names{"r\xe9sum\xe9.txt", "tab\there.txt", "it's \"$HOME\" `x`.txt",
                                         "new\nline.txt", "ends in a newline\n", "./-dash.txt", "glob*.txt",
                                         "bidi \xe2\x80\xae" "txt.exe"};
    for (const std::string& name : names) writeFile(name, elevenPages());
    writeFile("tabXhere.txt", "not asked for\n\f");
    writeFile("globby.txt", "not asked for either\n\f");
    const std::string target = "-it's my \"printer\" $PWD.prn";
    std::vector<std::string> args{"-c", "--batch=3"};
    args.insert(args.end(), names.begin(), names.end());
    // glob*.txt is versalo's own pattern, and names the two files it matches.
    const std::string spaces(3 * 8 * 2 + 8, ' ');
    runPiped(args, spaces, {"VERSALO_LPT1=" + target});
    const std::string whole = printed(target);
    ASSERT_FALSE(whole.empty());
    ::unlink(target.c_str());
    Headless stopped = runPiped(args, "    \x1b", {"VERSALO_LPT1=" + target});
    std::vector<std::string> commands = finishingCommands(stopped.out);
    ASSERT_EQ(commands.size(), 2u) << stopped.out;
    // Shown, nothing in the commands can steer the terminal or turn the text around.
    for (const std::string& command : commands)
        for (std::size_t i = 0; i < command.size(); ++i) {
            unsigned char b = static_cast<unsigned char>(command[i]);
            EXPECT_TRUE((b >= 0x20 && b != 0x7F) || b == '\n') << i << " in " << command;
            EXPECT_NE(command.substr(i, 3), "\xe2\x80\xae") << command;
        }
    const std::string part = printed(target);
    for (const char* shell : {"sh", "bash"}) {
        writeFile(target, part);
        std::string script;
        for (const std::string& command : commands) script += "printf '" + spaces + "' | " + command + "\n";
        writeFile("finish.sh", withBinaryOnPath(script));
        // No printer variable in this shell: the commands bring it.
        commandOutput(std::string("env -u VERSALO_LPT1 ") + shell + " finish.sh");
        EXPECT_EQ(printed(target), whole) << shell << "\n" << script;
        ::unlink(target.c_str());
    }
}

} // namespace

namespace {

using CalibrateTest = TerminalRunTest;

const std::string kTestTurn = "that the blank sides face up and the top edge of the printed pages";

// The rotation of each page, as pdfinfo reports it.
std::vector<int> pageRotations(const std::string& path) {
    std::string info = commandOutput("pdfinfo -f 1 -l 99 '" + path + "' 2>/dev/null");
    std::vector<int> rotations;
    for (std::size_t at = info.find(" rot: "); at != std::string::npos; at = info.find(" rot: ", at + 1))
        rotations.push_back(std::atoi(info.c_str() + at + 6));
    return rotations;
}

// A calibration in a terminal: the test's own prompt turned, then the
// questions answered with these keys.
std::string calibrate(PtyRun& run, const std::string& answers) {
    EXPECT_TRUE(run.waitForText(kTestTurn)) << run.screen();
    run.send("k");
    const char* questions[] = {"Is each FRONT page on the other side", "Are FRONT 1 and BACK 1 on the same sheet",
                               "Do the arrows of a sheet's FRONT and BACK"};
    std::size_t question = 0;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        EXPECT_TRUE(run.waitForText(questions[std::min<std::size_t>(question, 2)])) << i << run.screen();
        // The same question comes again after a key that answers nothing,
        // drawn anew before the next key.
        run.send(answers.substr(i, 1));
        if (std::string("yYnN").find(answers[i]) != std::string::npos) ++question;
        else std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(run.wait(), 0);
    return run.screen();
}

TEST_F(CalibrateTest, TestSheetsTellSideSheetAndTopEdgeInLargeLetters) {
    auto run = start({"--calibrate"}, {"VERSALO_LPT1=pdf:cal.pdf"});
    // A key that is no answer asks again.
    std::string closing = calibrate(*run, "xyyn");
    EXPECT_NE(closing.find("The paper path of " + keyOf("pdf:cal.pdf") + " is learned"), std::string::npos) << closing;
    // Through the real passes: the backs in order, the fronts last first.
    std::vector<std::string> backs = pdfPages("cal-backs.pdf");
    std::vector<std::string> fronts = pdfPages("cal-fronts.pdf");
    ASSERT_EQ(backs.size(), 2u);
    ASSERT_EQ(fronts.size(), 2u);
    EXPECT_NE(backs[0].find("BACK of sheet 1 of the VERSALO paper-path test"), std::string::npos) << backs[0];
    EXPECT_NE(backs[1].find("BACK of sheet 2"), std::string::npos);
    EXPECT_NE(fronts[0].find("FRONT of sheet 2"), std::string::npos);
    EXPECT_NE(fronts[1].find("FRONT of sheet 1"), std::string::npos);
    EXPECT_NE(fronts[1].find("TOP EDGE: the arrow points to the top of this page"), std::string::npos);
    // The test itself is drawn upright whatever was learned before.
    EXPECT_EQ(pageRotations("cal-backs.pdf"), (std::vector<int>{0, 0}));
    // The letters: dots two cells wide, seven lines high.
    std::vector<std::string> lines = testPageLines(true, 1);
    ASSERT_GE(lines.size(), 24u);
    EXPECT_EQ(lines[0].find_first_not_of(' '), lines[1].find_first_not_of(' ') + 2) << "the arrow's tip";
    std::size_t longest = 0;
    for (const std::string& l : lines) longest = std::max(longest, l.size());
    EXPECT_LE(longest, 76u);
    EXPECT_NE(lines[9].find("##########"), std::string::npos) << lines[9]; // the bar of the F
}

TEST_F(CalibrateTest, TheAnswersDecideThePromptTheOrderAndTheBacksOfLaterRuns) {
    writeFile("a.txt", "one\n\ftwo\n\fthree\n\ffour\n");
    struct Case {
        std::string target, answers;
        std::string profile;     // what the file says of the target
        std::string turnLine;    // the third line of the prompt of later runs
        std::vector<int> rotated; // the backs' rotation, for a PDF file
        std::vector<std::string> printed; // for a port
    };
    const Case cases[] = {
        // As the test put it back: nothing to change.
        {"pdf:p.pdf", "yyy", "blank sides = up\ntop edge = towards the printer\nfronts = last to first\nbacks = upright\n",
         "points towards the printer. Put the stack back in the printer tray.", {0, 0}, {}},
        // The sides disagree: a PDF file's backs are drawn turned, and the
        // turned backs' top edge goes away from the printer, where the
        // test's went towards it.
        {"pdf:p.pdf", "yyn",
         "blank sides = up\ntop edge = away from the printer\nfronts = last to first\nbacks = turned 180 degrees\n",
         "points away from the printer. Put the stack back in the printer tray.", {180, 180}, {}},
        // A port turns the stack instead, and the fronts go in reading order.
        {"out.prn", "yny", "blank sides = up\ntop edge = towards the printer\nfronts = in reading order\nbacks = upright\n",
         "points towards the printer. Put the stack back in the printer tray.", {},
         {"two\n", "four\n", "one\n", "three\n"}},
        {"out.prn", "nyn", "blank sides = down\ntop edge = away from the printer\nfronts = in reading order\nbacks = upright\n",
         "points away from the printer. Put the stack back in the printer tray.", {},
         {"two\n", "four\n", "one\n", "three\n"}},
        {"out.prn", "nnn", "blank sides = down\ntop edge = away from the printer\nfronts = last to first\nbacks = upright\n",
         "points away from the printer. Put the stack back in the printer tray.", {},
         {"two\n", "four\n", "three\n", "one\n"}},
    };
    for (const Case& c : cases) {
        std::string label = c.target + " " + c.answers;
        ::unlink("out.prn");
        calibrate(*start({"-c", "--calibrate"}, {"VERSALO_LPT1=" + c.target}), c.answers);
        std::string profile = readFile(configDir() + "/paper-paths");
        EXPECT_NE(profile.find("[" + keyOf(c.target) + "]\n" + c.profile), std::string::npos) << label << "\n" << profile;
        ::unlink("out.prn");
        auto run = start({"-c", "a.txt"}, {"VERSALO_LPT1=" + c.target});
        ASSERT_TRUE(run->waitForText(c.turnLine)) << label << run->screen();
        EXPECT_EQ(run->screen().find(kPrompt), std::string::npos);
        run->send("k");
        expectGivenBack(*run);
        EXPECT_EQ(run->screen().find("Tip:"), std::string::npos);
        if (!c.rotated.empty()) {
            EXPECT_EQ(pageRotations("p-backs.pdf"), c.rotated) << label;
            EXPECT_EQ(pageRotations("p-fronts.pdf"), (std::vector<int>{0, 0})) << label;
            EXPECT_EQ(pdfPages("p-backs.pdf"), (std::vector<std::string>{"two\n", "four\n"})) << label;
        } else {
            EXPECT_EQ(pagesOf(printed()), c.printed) << label;
        }
    }
}

// Each run reads the file, changes its printer's section and writes it
// whole: runs that store at once must not write over what the others kept.
TEST_F(CalibrateTest, CalibrationsAtOnceKeepEveryPrintersPath) {
    constexpr int kRuns = 12;
    std::string script;
    for (int i = 0; i < kRuns; ++i) {
        std::string d = dir + "/d" + std::to_string(i);
        script += "mkdir '" + d + "' && (cd '" + d + "' && printf ' yyy' | VERSALO_LPT1='" + d + "/out.prn' '" +
                  VERSALO_BINARY + "' --calibrate >/dev/null 2>&1) &\n";
    }
    writeFile("all.sh", script + "wait\n");
    commandOutput("sh all.sh");
    std::string profile = readFile(configDir() + "/paper-paths");
    for (int i = 0; i < kRuns; ++i)
        EXPECT_NE(profile.find("[" + dir + "/d" + std::to_string(i) + "/out.prn]\nblank sides = up\n"),
                  std::string::npos)
            << i << "\n" << profile;
}

// A run that began before its printer was calibrated ends after it: that
// it told of --calibrate must not write over what the calibration learned.
TEST_F(CalibrateTest, ARunThatEndsAfterACalibrationOfItsPrinterKeepsWhatWasLearned) {
    writeFile("a.txt", "one\n\ftwo\n\fthree\n");
    auto run = start({"a.txt"}, {"VERSALO_LPT1=out.prn"});
    ASSERT_TRUE(run->waitForText(kPrompt)) << run->screen();
    // Elsewhere, so that the two runs' side files are apart.
    commandOutput("mkdir cal && cd cal && printf ' yyy' | VERSALO_LPT1='" + dir + "/out.prn' '" + VERSALO_BINARY +
                  "' --calibrate >/dev/null 2>&1");
    const std::string learned = "[" + keyOf("out.prn") + "]\nblank sides = up\n";
    ASSERT_NE(readFile(configDir() + "/paper-paths").find(learned), std::string::npos);
    run->send("k");
    expectGivenBack(*run);
    EXPECT_EQ(run->screen().find("Tip:"), std::string::npos) << run->screen();
    std::string profile = readFile(configDir() + "/paper-paths");
    EXPECT_NE(profile.find(learned), std::string::npos) << profile;
    EXPECT_EQ(profile.find("calibrated = no"), std::string::npos) << profile;
}

// The file is the user's to read and edit: a calibration, and the note
// that a new printer's first run told of --calibrate, change the section
// of their printer alone, and every other line stays as the user wrote it.
TEST_F(CalibrateTest, AHandEditedFileKeepsItsCommentsAndOtherSections) {
    writeFile("a.txt", "one\n\ftwo\n\fthree\n");
    const std::string up = "blank sides = up\ntop edge = towards the printer\nfronts = last to first\nbacks = upright\n";
    const std::string down = "blank sides = down\ntop edge = away from the printer\nfronts = last to first\nbacks = upright\n";
    for (const std::string eol : {"\n", "\r\n"}) {
        auto lines = [&](const std::string& text) {
            std::string out;
            for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
                out += text.substr(at, end - at) + eol;
            return out;
        };
        const std::string mine = lines("# My printers, kept by hand.\n\n# the office one: tray 2 only\n"
                                       "[cups:Office]\nblank sides = down\n  # card stock jams\n"
                                       "top edge = away from the printer\nfronts = in reading order\nbacks = upright\n"
                                       "\n\n# the last line\n");
        writeProfiles(mine);
        const std::string label = eol == "\n" ? "LF" : "CRLF";
        Headless first = runPiped({"--calibrate"}, " yyy");
        EXPECT_NE(first.out.find("is learned, and kept in"), std::string::npos) << label << first.out;
        const std::string file = configDir() + "/paper-paths";
        const std::string learnedUp = lines("[" + keyOf("out.prn") + "]\n" + up);
        EXPECT_EQ(readFile(file), mine + eol + learnedUp) << label;
        Headless told = runPiped({"a.txt"}, "x", {"VERSALO_LPT1=new.prn"});
        EXPECT_NE(told.out.find("Tip: versalo --calibrate"), std::string::npos) << label << told.out;
        const std::string toldNew = lines("[" + keyOf("new.prn") + "]\ncalibrated = no\n");
        EXPECT_EQ(readFile(file), mine + eol + learnedUp + eol + toldNew) << label;
        // Learned anew: the section is replaced where it stands.
        calibrate(*start({"--calibrate"}, {"VERSALO_LPT1=out.prn"}), "nnn");
        EXPECT_EQ(readFile(file), mine + eol + lines("[" + keyOf("out.prn") + "]\n" + down) + eol + toldNew) << label;
        ::unlink(file.c_str());
    }
}

// A file of paper paths that the user keeps elsewhere (a dotfiles
// directory) and links to stays linked: the new text is put in place of
// the file the link leads to. Where others may change that file's
// directory, nothing is written and the calibration prints nothing.
TEST_F(CalibrateTest, APaperPathsLinkOfTheUsersOwnStaysALink) {
    writeFile("a.txt", "one\n\ftwo\n\fthree\n");
    ASSERT_EQ(::mkdir("dotfiles", 0700), 0);
    const std::string mine = "# mine\n" + learned(keyOf("other.prn"), "down", "away from the printer");
    writeFile("dotfiles/pp", mine);
    ASSERT_EQ(::chmod("dotfiles/pp", 0644), 0);
    ASSERT_EQ(std::system(("mkdir -p -m 700 '" + configDir() + "'").c_str()), 0);
    const std::string file = configDir() + "/paper-paths";
    ASSERT_EQ(::symlink((dir + "/dotfiles/pp").c_str(), file.c_str()), 0);
    auto stillALink = [&] {
        struct stat st {};
        EXPECT_EQ(::lstat(file.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(std::filesystem::read_symlink(file).string(), dir + "/dotfiles/pp");
        EXPECT_EQ(commandOutput("ls -A dotfiles"), "pp\n");
    };
    mode_t mask = ::umask(002);
    Headless run = runPiped({"--calibrate"}, " yyy");
    ::umask(mask);
    EXPECT_NE(run.out.find("is learned, and kept in " + file), std::string::npos) << run.out;
    stillALink();
    const std::string section = "[" + keyOf("out.prn") + "]\nblank sides = up\n";
    EXPECT_EQ(readFile("dotfiles/pp").find(mine + "\n" + section), 0u) << readFile("dotfiles/pp");
    struct stat st {};
    ASSERT_EQ(::stat("dotfiles/pp", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << std::oct << st.st_mode;
    // The tip's note goes there too.
    Headless told = runPiped({"a.txt"}, "x", {"VERSALO_LPT1=new.prn"});
    EXPECT_NE(told.out.find("Tip: versalo --calibrate"), std::string::npos) << told.out;
    stillALink();
    EXPECT_NE(readFile("dotfiles/pp").find("[" + keyOf("new.prn") + "]\ncalibrated = no\n"), std::string::npos);
    const std::string kept = readFile("dotfiles/pp");
    ASSERT_EQ(::chmod("dotfiles", 0777), 0);
    Headless refused = runPiped({"--calibrate"}, " nnn");
    ::chmod("dotfiles", 0700);
    EXPECT_NE(refused.out.find("Nothing printed: a paper path learned now could not be kept (" + dir +
                               "/dotfiles: others may change it; it is not used)."),
              std::string::npos)
        << refused.out;
    stillALink();
    EXPECT_EQ(readFile("dotfiles/pp"), kept);
}

// A file of paper paths that cannot be read whole would not be rewritten
// with what a calibration learned: that is said before the test wastes a
// sheet, with what to do, and the file stays as it was.
TEST_F(CalibrateTest, AFileThatCannotBeReadWholeIsToldBeforeTheTestIsPrinted) {
    const std::string file = configDir() + "/paper-paths";
    const std::string good = learned(keyOf("other.prn"), "down", "away from the printer");
    struct Case {
        const char* label;
        std::string text;
        mode_t mode;
        bool otherOwner;
        std::string reason;
    };
    const Case cases[] = {
        {"a junk line", good + "junk\n", 0600, false, file + ", line 6: not a setting (key = value)."},
        {"a mode others may write", good, 0664, false, file + ": others may change it; it is not read"},
        {"a file of another user", good, 0600, true, file + ": another user owns it; it is not read."},
    };
    for (const Case& c : cases) {
        if (c.otherOwner && ::getuid() != 0) continue; // only root can give a file away
        writeProfiles(c.text);
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        if (c.otherOwner) {
            ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
        }
        Headless run = runPiped({"--calibrate"}, " yyy");
        EXPECT_NE(run.out.find(c.reason), std::string::npos) << c.label << "\n" << run.out;
        EXPECT_NE(run.out.find("Nothing printed: " + file + " could not be read whole, so a paper path learned now "
                               "could not be kept there.\nMend the file or delete it (chmod go-w it, if others may "
                               "change it), then run versalo --calibrate again.\n"),
                  std::string::npos)
            << c.label << "\n" << run.out;
        EXPECT_EQ(run.out.find("was not kept"), std::string::npos) << c.label << "\n" << run.out;
        EXPECT_FALSE(fileExists("out.prn")) << c.label;
        EXPECT_EQ(readFile(file), c.text) << c.label;
        expectNoSideFiles(c.label);
        ::unlink(file.c_str());
    }
    // A byte order mark that an editor put first is no fault: the file is
    // understood, and a calibration keeps what is in it.
    writeFile("a.txt", "one\n");
    writeProfiles("\xEF\xBB\xBF" + learned(keyOf("out.prn"), "down", "away from the printer") + good);
    Headless map = runHeadless({"--map", "a.txt"});
    EXPECT_EQ(map.out.find("not understood"), std::string::npos) << map.out;
    EXPECT_EQ(map.out.find("not a setting"), std::string::npos) << map.out;
    EXPECT_FALSE(turnOfMap(map.out).empty()) << map.out;
    Headless run = runPiped({"--calibrate"}, " yyy");
    EXPECT_NE(run.out.find("is learned, and kept in " + file), std::string::npos) << run.out;
    EXPECT_TRUE(fileExists("out.prn"));
    std::string kept = readFile(file);
    EXPECT_NE(kept.find(good), std::string::npos) << kept;
    EXPECT_NE(kept.find("[" + keyOf("out.prn") + "]\nblank sides = up\n"), std::string::npos) << kept;
}

// A path learned where it cannot be kept would waste the test's paper: a
// write is tried there before a sheet is printed, and of the try only the
// directory made for it stays, empty and the user's alone.
TEST_F(CalibrateTest, APlaceThatCannotKeepThePathIsToldBeforeTheTestIsPrinted) {
    writeFile("plain", "");
    const std::string fresh = dir + "/fresh/config";
    ASSERT_EQ(::mkdir("root-only", 0755), 0);
    ASSERT_EQ(::mkdir("shared", 0700), 0);
    ASSERT_EQ(::mkdir("shared/versalo", 0777), 0);
    ASSERT_EQ(::chmod("shared/versalo", 0777), 0);
    struct Case {
        const char* label;
        std::string configHome;
        long sizeLimit;  // bytes a file may grow to, as on a full disk
        bool otherUser;  // run as the unprivileged user
        std::string reason;
    };
    const Case cases[] = {
        {"a file in its place", dir + "/plain", 0, false, dir + "/plain/versalo: " + std::strerror(ENOTDIR)},
        {"under a file", dir + "/plain/sub", 0, false, dir + "/plain/sub: " + std::strerror(ENOTDIR)},
        {"no room for the file", fresh, 64, false, fresh + "/versalo/paper-paths: " + std::strerror(EFBIG)},
        {"another user's directory", dir + "/root-only", 0, true, dir + "/root-only/versalo: " + std::strerror(EACCES)},
        {"a directory others may write to", dir + "/shared", 0, false,
         dir + "/shared/versalo: others may change it; it is not used"},
    };
    for (const Case& c : cases) {
        if (c.otherUser && ::getuid() != 0) continue; // only root can be another user here
        ::unlink("out.prn");
        if (c.otherUser) {
            ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
        }
        Headless run = runHeadless({"--calibrate"}, {"XDG_CONFIG_HOME=" + c.configHome, "VERSALO_LPT1=" + dir + "/out.prn"},
                                   c.otherUser, c.sizeLimit);
        ::chmod(dir.c_str(), 0700);
        EXPECT_NE(run.out.find("Nothing printed: a paper path learned now could not be kept (" + c.reason +
                               ").\nLet versalo make and write " + c.configHome +
                               "/versalo, as a directory that only you may write to, or set XDG_CONFIG_HOME to "
                               "another place, then run versalo --calibrate again.\n"),
                  std::string::npos)
            << c.label << "\n" << run.out;
        EXPECT_FALSE(fileExists("out.prn")) << c.label;
        expectNoSideFiles(c.label);
    }
    EXPECT_EQ(commandOutput("ls -A '" + fresh + "/versalo'"), "");
    struct stat made {};
    ASSERT_EQ(::stat((fresh + "/versalo").c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0700u);
    EXPECT_EQ(readFile("plain"), "");
    EXPECT_FALSE(fileExists(dir + "/root-only/versalo"));
    // Where it can be kept, the directories are made for the path.
    Headless run = runPiped({"--calibrate"}, " yyy", {"XDG_CONFIG_HOME=" + fresh});
    EXPECT_NE(readFile(fresh + "/versalo/paper-paths").find("[" + keyOf("out.prn") + "]\nblank sides = up\n"),
              std::string::npos)
        << run.out;
}

TEST_F(CalibrateTest, EscapeLearnsNothingAndACalibrationPrintsNothingElse) {
    calibrate(*start({"--calibrate"}, {"VERSALO_LPT1=out.prn"}), "y\x1b");
    EXPECT_FALSE(fileExists(configDir() + "/paper-paths"));
    ::unlink("out.prn");
    Headless refused = runHeadless({"--calibrate", "-ob"});
    EXPECT_NE(refused.out.find("--calibrate prints two test sheets of its own on both sides: give it without files, "
                               "-o, -t, --map, --sheets or --batch. Nothing was printed.\n"),
              std::string::npos)
        << refused.out;
    EXPECT_FALSE(fileExists("out.prn"));
    expectNoSideFiles();
}

} // namespace

namespace {

using ReasonTest = TerminalRunTest;

TEST_F(ReasonTest, TheReasonBehindAPrinterBoxIsReadWhileTheBoxWaits) {
    writeFile("a.txt", "a\n\fb\n");
    // The box of the offline printer, where it always stands.
    const BoxGeometry g = messageBoxGeometry(static_cast<int>(kOffline.size()), 3);
    const int firstRow = g.row + 2;
    struct Case {
        std::string target, reason;
    };
    const Case cases[] = {
        {"/dev/versalo-missing-lp", "/dev/versalo-missing-lp"},
        {"pdf:nodir/x.pdf", "Cannot write x-backs.pdf in nodir: No such file or directory"},
    };
    for (const Case& c : cases) {
        auto run = start({"a.txt"}, {"VERSALO_LPT1=" + c.target});
        ASSERT_TRUE(run->waitForText(kOffline)) << c.target << run->screen();
        EXPECT_TRUE(run->waitForText(c.reason)) << c.target << "\n" << run->screen();
        // The box where it always stands, the reason on no row of it.
        EXPECT_NE(run->row(firstRow).find(kOffline), std::string::npos) << run->screen();
        int at = 0;
        for (int r = 1; r <= 25; ++r)
            if (run->row(r).find(c.reason) != std::string::npos) at = r;
        EXPECT_TRUE(at < g.row || at >= g.row + g.height) << at << "\n" << run->screen();
        run->send("\x1b");
        expectGivenBack(*run);
    }
}

TEST_F(ReasonTest, ThePromptOfAPdfFileSaysHowManySheetsToTurn) {
    writeFile("a.txt", "1\n\f2\n\f3\n\f4\n\f5\n");
    auto run = start({"a.txt"}, {"VERSALO_LPT1=pdf:out.pdf"});
    ASSERT_TRUE(run->waitForText(kPrompt));
    EXPECT_NE(run->screen().find("The backs are printed: turn the 3 sheets."), std::string::npos) << run->screen();
    run->send("k");
    expectGivenBack(*run);
    // A port's prompt is the one it always was.
    auto port = start({"a.txt"}, {"VERSALO_LPT1=out.prn"});
    ASSERT_TRUE(port->waitForText(kPrompt));
    EXPECT_EQ(port->screen().find("turn the"), std::string::npos) << port->screen();
    port->send("k");
    expectGivenBack(*port);
}

} // namespace
