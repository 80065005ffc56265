// The real binary on the terminals Linux users have and started in the ways
// they start programs: each TERM at the usual sizes, unknown and missing
// terminal descriptions, background jobs, closed and redirected descriptors.

#include "tests/e2e/e2e_support.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const std::string kDoc = "a\n\fb\n\fc\n";
const std::string kAllPrinted = "b\n\r\f\f" "c\n\r\f" "a\n\r\f";
const std::string kBacksPrinted = "b\n\r\f\f";
const std::string kUnanswered = "No key came before the end of input: the box was closed as with ESC.";

// In the child before it runs the program: one standard descriptor onto a
// file, as the shell's < and > do.
void redirect(int target, const char* path, int flags) {
    int fd = ::open(path, flags, 0600);
    ::dup2(fd, target);
    ::close(fd);
}

// The state letter of the program that a pty run started as a job, the
// only child of the process on the pty ('T' when stopped).
pid_t jobPid(pid_t parent) {
    std::string children = readFile("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    return std::atoi(children.c_str());
}

char jobState(pid_t parent) {
    std::string stat = readFile("/proc/" + std::to_string(jobPid(parent)) + "/stat");
    std::size_t end = stat.rfind(')');
    return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
}

// A FIFO printer (lp.fifo) whose pipe is as small as it can be and that
// nobody reads until a FifoReader comes: the backs pass of kHeldDoc waits
// on the full pipe, for as long as a test types at it.
const std::string kHeldBack = [] {
    std::string back;
    for (int i = 0; i < 400; ++i) back += "a line of the long back page\n";
    return back;
}();
const std::string kHeldDoc = "front\n\f" + kHeldBack;
const std::string kHeldFront = "front\n\r\f";

class HeldPrinter {
public:
    HeldPrinter() {
        ::unlink("lp.fifo");
        ::mkfifo("lp.fifo", 0600);
        fd_ = ::open("lp.fifo", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ::fcntl(fd_, F_SETPIPE_SZ, 4096);
    }
    ~HeldPrinter() { ::close(fd_); }
    // Whether the pipe holds as much as it takes: writes of a block are
    // whole, so the last one may not have found room.
    bool full() const {
        int held = 0;
        return ::ioctl(fd_, FIONREAD, &held) == 0 && held >= 2048;
    }

private:
    int fd_ = -1;
};

struct TermCase {
    std::string term;
    int rows;
};

void PrintTo(const TermCase& c, std::ostream* os) { *os << "TERM=" << c.term << " at 80x" << c.rows; }

std::string caseName(const testing::TestParamInfo<TermCase>& info) {
    std::string name = info.param.term + "_" + std::to_string(info.param.rows);
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
}

class TerminalTypeTest : public TerminalRunTest, public testing::WithParamInterface<TermCase> {
protected:
    bool draws() const { return GetParam().term != "dumb"; }

    std::unique_ptr<PtyRun> startHere(std::vector<std::string> args, std::vector<std::string> env = {},
                                      bool asJob = false, std::function<void()> beforeStart = {}) {
        args.insert(args.begin(), VERSALO_BINARY);
        PtyStart how;
        how.rows = GetParam().rows;
        how.asJob = asJob;
        how.redirect = std::move(beforeStart);
        env.insert(env.begin(), {"TERM=" + GetParam().term, "VERSALO_LPT1=out.prn"});
        return std::make_unique<PtyRun>(args, env, dir, how);
    }

    std::unique_ptr<PtyRun> startHeld(bool asJob = false) {
        writeFile("doc.txt", kHeldDoc);
        return startHere({"doc.txt"}, {"VERSALO_LPT1=lp.fifo", "VERSALO_TIMEOUT=60"}, asJob);
    }

    // The terminal row that shows a row of the main screen: with 24 rows
    // the frame's top edge is left out.
    int rowOf(int screenRow) const { return GetParam().rows == 24 ? screenRow - 1 : screenRow; }
};

TEST_P(TerminalTypeTest, AWholeRunShowsThePanelInItsColoursAndTheOperatorCanAnswer) {
    writeFile("doc.txt", kDoc);
    auto run = startHere({"-m0", "doc.txt"});
    ASSERT_TRUE(run->waitForText(kPrompt)) << run->screen();
    if (draws()) {
        EXPECT_NE(run->row(rowOf(2)).find("VERSALO v1.0"), std::string::npos) << run->screen();
        EXPECT_NE(run->row(rowOf(6)).find("Left Margin Pad :   0"), std::string::npos) << run->screen();
        EXPECT_EQ(run->attr(30, rowOf(6)), 0x1F) << run->screen();
        EXPECT_EQ(run->attr(50, rowOf(6)), 0x1E);
        // The operator prompt, yellow on black, and the pages counted.
        EXPECT_EQ(run->attr(20, rowOf(10)), 0x0E);
        EXPECT_NE(run->row(rowOf(25)).find("╚"), std::string::npos) << run->screen();
    } else {
        // Without a screen the prompt's lines are plain lines to answer.
        EXPECT_NE(run->screen().find("Press ESC to quit, or any other key to continue printing other side."),
                  std::string::npos)
            << run->screen();
    }
    EXPECT_EQ(printed(), kBacksPrinted);
    run->send("k");
    expectGivenBack(*run);
    EXPECT_EQ(printed(), kAllPrinted);
}

// A key pressed in a test, and whether it is ESC, which stops the run.
struct Key {
    std::string label, bytes;
    bool stops;
};

TEST_P(TerminalTypeTest, OnlyTheEscapeKeyIsEscape) {
    writeFile("doc.txt", kDoc);
    bool linux = GetParam().term == "linux";
    const Key presses[] = {
        {"Escape", "\x1b", true},
        // A held key, or two presses that came together.
        {"Escape twice at once", "\x1b\x1b", true},
        {"Alt+x", "\x1bx", false},
        {"Up as ESC [ A", "\x1b[A", false},
        {"Shift-F1", linux ? "\x1b[25~" : "\x1b[1;2P", false},
        {"Ctrl-Up", "\x1b[1;5A", false},
        {"keypad 5, which the PC gave no code", "\x1b[E", false},
    };
    for (const Key& key : presses) {
        ::unlink("out.prn");
        auto run = startHere({"doc.txt"});
        ASSERT_TRUE(run->waitForText(kPrompt)) << key.label;
        run->send(key.bytes);
        expectGivenBack(*run);
        EXPECT_EQ(printed(), key.stops ? kBacksPrinted : kAllPrinted) << key.label;
    }
}

TEST_P(TerminalTypeTest, AUsersOwnEscapeDelayJoinsAnArrowThatASlowLineSplit) {
    if (!draws()) GTEST_SKIP() << "keys without curses are read whole";
    writeFile("doc.txt", kDoc);
    auto run = startHere({"doc.txt"}, {"ESCDELAY=5000"});
    ASSERT_TRUE(run->waitForText(kPrompt));
    // Up, whose ESC came well after the program's own delay but within the
    // user's: an arrow, not ESC.
    run->send("\x1b");
    run->waitFor([] { return false; }, 300ms, false);
    run->send("[A");
    expectGivenBack(*run);
    EXPECT_EQ(printed(), kAllPrinted);
}

TEST_P(TerminalTypeTest, KeysTypedDuringAPassAreNeitherEchoedNorKeptForThePrompt) {
    const Key presses[] = {
        {"a key", "#", false},
        {"Escape", "\x1b", true},
        {"Escape twice at once", "\x1b\x1b", true},
    };
    for (const Key& key : presses) {
        SCOPED_TRACE(key.label);
        HeldPrinter printer;
        auto run = startHeld();
        ASSERT_TRUE(run->waitFor([&] { return printer.full(); }, 10s, false));
        std::size_t before = run->output().size();
        run->send(key.bytes);
        // Time for the terminal to echo it, if it would.
        run->waitFor([] { return false; }, 300ms, false);
        std::string meanwhile = run->output().substr(before);
        EXPECT_EQ(meanwhile.find('#'), std::string::npos) << meanwhile;
        EXPECT_EQ(meanwhile.find("^["), std::string::npos) << meanwhile;
        FifoReader reader("lp.fifo");
        if (!key.stops) {
            // The key was dropped: the prompt waits for one of its own.
            ASSERT_TRUE(run->waitForText(kPrompt)) << run->screen();
            run->waitFor([] { return false; }, 300ms, false);
            EXPECT_EQ(reader.got().find("front"), std::string::npos);
            run->send("k");
        }
        expectGivenBack(*run);
        reader.finish();
        std::string got = reader.got();
        EXPECT_EQ(got.find("front") != std::string::npos, !key.stops) << got.size() << " bytes";
        if (key.stops) {
            EXPECT_EQ(run->screen().find(kPrompt), std::string::npos);
        }
    }
}

TEST_P(TerminalTypeTest, AKeyTypedAheadOfATinyPassDoesNotAnswerThePrompt) {
    // Two one-page files: backs of a few bytes, sent before the keyboard
    // would be looked at during the pass.
    writeFile("a.txt", "a\n");
    writeFile("b.txt", "b\n");
    // The second Enter of the command line, typed at the shell: the program
    // starts once it is there, however slowly the machine runs the test.
    auto run = startHere({"-m0", "a.txt", "b.txt"}, {}, false, [] {
        pollfd typed{STDIN_FILENO, POLLIN, 0};
        ::poll(&typed, 1, 10'000);
    });
    run->send("\r");
    ASSERT_TRUE(run->waitForText(kPrompt)) << run->screen();
    run->waitFor([] { return false; }, 400ms, false);
    EXPECT_EQ(printed().find('a'), std::string::npos) << printed();
    run->send("k");
    expectGivenBack(*run);
    EXPECT_NE(printed().find("a\n"), std::string::npos) << printed();
}

TEST_P(TerminalTypeTest, CtrlZThenBgGoesOnPrintingAndFgTakesTheTerminalBack) {
    HeldPrinter printer;
    auto run = startHeld(true);
    ASSERT_TRUE(run->waitFor([&] { return printer.full(); }, 10s, false));
    run->send("\x1a");
    ASSERT_TRUE(run->waitFor([&] { return jobState(run->pid()) == 'T'; }, 10s, false));
    // What it wrote as it stopped is taken in.
    run->waitFor([] { return false; }, 200ms, false);
    // The terminal was given back whole (the Linux console has no
    // alternate screen to leave).
    const bool alternate = GetParam().term.starts_with("xterm");
    if (alternate) {
        EXPECT_TRUE(run->waitFor([&] { return !run->altScreen(); }));
    }
    // The shell takes the terminal; "bg" goes on with the job behind it.
    run->takeTerminalBack();
    ASSERT_TRUE(run->waitFor([&] { return ::tcgetpgrp(run->masterFd()) == run->pid(); }, 10s, false));
    std::size_t before = run->output().size();
    pid_t job = jobPid(run->pid());
    ::kill(job, SIGCONT);
    FifoReader reader("lp.fifo");
    // The backs go out from the background, and the prompt waits there
    // without stopping the job again and without a word on the terminal.
    ASSERT_TRUE(run->waitFor([&] { return reader.got().size() >= kHeldBack.size(); }, 10s, false))
        << reader.got().size() << " bytes, job " << jobState(run->pid());
    run->waitFor([] { return false; }, 500ms, false);
    EXPECT_NE(jobState(run->pid()), 'T');
    EXPECT_EQ(run->output().substr(before), "");
    EXPECT_EQ(reader.got().find("front"), std::string::npos);
    // "fg": the prompt is shown again, and answered.
    run->bringToForeground();
    ::kill(job, SIGCONT);
    ASSERT_TRUE(run->waitForText(kPrompt)) << run->screen();
    if (alternate) {
        EXPECT_TRUE(run->altScreen());
    }
    run->send("k");
    expectGivenBack(*run);
    reader.finish();
    EXPECT_EQ(reader.got().substr(reader.got().size() - kHeldFront.size()), kHeldFront);
}

TEST_P(TerminalTypeTest, WithKeysFromAPipeFgAfterCtrlZAndBgDrawsThePromptAgain) {
    if (!GetParam().term.starts_with("xterm")) GTEST_SKIP() << "the screen is seen come back on the alternate one";
    writeFile("doc.txt", kDoc);
    // The keys come from a pipe that stays open and empty: the prompt waits.
    int feed[2];
    ASSERT_EQ(::pipe(feed), 0);
    auto run = startHere({"doc.txt"}, {}, true, [&] {
        ::dup2(feed[0], STDIN_FILENO);
        ::close(feed[1]);
    });
    ::close(feed[0]);
    ASSERT_TRUE(run->waitForText(kPrompt)) << run->screen();
    run->send("\x1a");
    ASSERT_TRUE(run->waitFor([&] { return jobState(run->pid()) == 'T'; }, 10s, false));
    EXPECT_TRUE(run->waitFor([&] { return !run->altScreen(); }));
    run->takeTerminalBack();
    ASSERT_TRUE(run->waitFor([&] { return ::tcgetpgrp(run->masterFd()) == run->pid(); }, 10s, false));
    pid_t job = jobPid(run->pid());
    ::kill(job, SIGCONT);
    run->waitFor([] { return false; }, 500ms, false);
    EXPECT_NE(jobState(run->pid()), 'T');
    EXPECT_FALSE(run->altScreen());
    // "fg": the terminal is the job's, then it goes on.
    run->bringToForeground();
    ASSERT_TRUE(run->waitFor([&] { return ::tcgetpgrp(run->masterFd()) == job; }, 10s, false));
    ::kill(job, SIGCONT);
    EXPECT_TRUE(run->waitFor([&] { return run->altScreen() && run->screen().find(kPrompt) != std::string::npos; }))
        << run->screen();
    ASSERT_EQ(::write(feed[1], "k", 1), 1);
    ::close(feed[1]);
    expectGivenBack(*run);
}

TEST_P(TerminalTypeTest, UnderNohupAWindowClosedAtThePromptEndsTheRunAsTheEndOfInput) {
    writeFile("doc.txt", kDoc);
    std::vector<std::string> args{VERSALO_BINARY, "doc.txt"};
    PtyStart how;
    how.rows = GetParam().rows;
    how.redirect = [] {
        redirect(STDOUT_FILENO, "log", O_WRONLY | O_CREAT | O_TRUNC);
    };
    // "nohup versalo doc.txt", its window closed at the prompt: no signal
    // comes, and the closed terminal answers every wait at once.
    struct sigaction ignore {}, before {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGHUP, &ignore, &before);
    PtyRun run(args, {"TERM=" + GetParam().term, "VERSALO_LPT1=out.prn"}, dir, how);
    ::sigaction(SIGHUP, &before, nullptr);
    ASSERT_TRUE(run.waitFor([&] { return printed() == kBacksPrinted; }, 10s, false));
    ASSERT_TRUE(run.waitForText(kPrompt)) << run.screen();
    run.hangUp();
    bool ended = run.waitFor([&] { return readFile("log").find(kThanks) != std::string::npos; }, 10s, false);
    if (!ended) ::kill(run.pid(), SIGKILL);
    ASSERT_TRUE(ended) << readFile("log");
    EXPECT_NE(readFile("log").find(kUnanswered), std::string::npos) << readFile("log");
    EXPECT_EQ(printed(), kBacksPrinted);
    expectNoSideFiles();
}

TEST_P(TerminalTypeTest, StaleLinesAndColumnsDoNotOverrideTheTerminalsOwnSize) {
    if (!draws()) GTEST_SKIP() << "lines need no size";
    writeFile("doc.txt", kDoc);
    // Exported by a shell that had a smaller window.
    auto run = startHere({"-m0", "doc.txt"}, {"LINES=" + std::to_string(GetParam().rows - 1), "COLUMNS=79"});
    ASSERT_TRUE(run->waitForText(kPrompt)) << run->screen();
    EXPECT_NE(run->row(rowOf(2)).find("VERSALO v1.0"), std::string::npos) << run->screen();
    run->send("k");
    expectGivenBack(*run);
    EXPECT_EQ(printed(), kAllPrinted);
}

TEST_P(TerminalTypeTest, AHelpScreenShowsItsTopRowsAndWaitsForAKey) {
    auto run = startHere({"?"});
    ASSERT_TRUE(run->waitForText("Press a key to continue...."));
    EXPECT_NE(run->row(1).find("VERSALO.EXE"), std::string::npos) << run->screen();
    EXPECT_NE(run->screen().find("VERSALO OPTIONS"), std::string::npos);
    run->send("x");
    expectGivenBack(*run);
}

INSTANTIATE_TEST_SUITE_P(Terms, TerminalTypeTest,
                         testing::Values(TermCase{"xterm-256color", 25}, TermCase{"xterm-256color", 24},
                                         TermCase{"xterm", 25}, TermCase{"xterm", 24}, TermCase{"linux", 25},
                                         TermCase{"linux", 24}, TermCase{"dumb", 25}, TermCase{"dumb", 24}),
                         caseName);

using TerminalStartTest = TerminalRunTest;

TEST_F(TerminalStartTest, AMissingTerminalDescriptionFallsBackToXterm) {
    writeFile("doc.txt", kDoc);
    for (const std::string& term : {std::string("TERM=versalo-unknown-terminal"), std::string("TERM")}) {
        ::unlink("out.prn");
        // A bare "TERM" takes the variable out of the environment.
        auto run = start({"doc.txt"}, {term, "VERSALO_LPT1=out.prn"});
        ASSERT_TRUE(run->waitForText(kPrompt)) << term;
        EXPECT_NE(run->row(2).find("VERSALO v1.0"), std::string::npos) << run->screen();
        EXPECT_EQ(run->attr(30, 6), 0x1F) << term;
        run->send("k");
        expectGivenBack(*run);
        EXPECT_EQ(printed(), kAllPrinted) << term;
    }
}

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST_F(TerminalStartTest, WithoutAScreenStatusLinesAndBoxesAreWrittenAsTheyCome) {
    writeFile("doc.txt", kDoc);
    ASSERT_EQ(::mkfifo("lp.fifo", 0600), 0);
    std::vector<std::string> args{VERSALO_BINARY, "doc.txt"};
    PtyStart how;
    how.asJob = true;
    PtyRun run(args, {"TERM=dumb", "VERSALO_LPT1=lp.fifo"}, dir, how);
    // Why the printer is offline comes before the box that says it is.
    ASSERT_TRUE(run.waitFor([&] { return run.output().find(kOffline) != std::string::npos; }));
    const std::string& out = run.output();
    std::size_t why = out.find("Cannot open lp.fifo: ");
    EXPECT_LT(why, out.find(kOffline)) << out;
    // The progress of the split is not written line by line.
    EXPECT_EQ(countOf(out, "Processing Page"), 1u) << out;
    // Suspended at the box and back: the box is written again.
    run.send("\x1a");
    ASSERT_TRUE(run.waitFor([&] { return jobState(run.pid()) == 'T'; }, 10s, false));
    EXPECT_EQ(countOf(run.output(), kOffline), 1u);
    run.signalForeground(SIGCONT);
    ASSERT_TRUE(run.waitFor([&] { return countOf(run.output(), kOffline) == 2; }));
    run.send("\x1b");
    expectGivenBack(run);
}

TEST_F(TerminalStartTest, BelowTheLeastSizeTheNoticeSaysWhatTheAwaitedKeyWillDo) {
    writeFile("doc.txt", kDoc);
    struct Size {
        std::string term;
        int rows, cols;
        std::vector<std::string> said;
    };
    const Size sizes[] = {
        {"xterm-256color", 23, 80, {"Press ESC to quit, or any other key to continue printing other side."}},
        {"linux", 23, 80, {"Press ESC to quit, or any other key to continue printing other side."}},
        // Too narrow: the box's lines are wrapped at blanks.
        {"xterm-256color", 30, 60, {"Press ESC to quit, or any other key to continue printing", "other side."}},
    };
    for (const Size& size : sizes) {
        SCOPED_TRACE(size.term + " " + std::to_string(size.cols) + "x" + std::to_string(size.rows));
        ::unlink("out.prn");
        std::vector<std::string> args{VERSALO_BINARY, "doc.txt"};
        PtyStart how;
        how.rows = size.rows;
        how.cols = size.cols;
        PtyRun run(args, {"TERM=" + size.term, "VERSALO_LPT1=out.prn"}, dir, how);
        ASSERT_TRUE(run.waitForText(size.said.back())) << run.screen();
        EXPECT_NE(run.row(1).find("VERSALO needs a terminal of at least 80x24."), std::string::npos);
        std::string screen = run.screen();
        for (const std::string& line : size.said) EXPECT_NE(screen.find(line + " "), std::string::npos) << screen;
        EXPECT_NE(screen.find("remove stack of paper"), std::string::npos) << screen;
        run.send("k");
        expectGivenBack(run);
        EXPECT_EQ(printed(), kAllPrinted);
    }
}

TEST_F(TerminalStartTest, WithoutAScreenEachFilesStatusLineGivesItsLastFigures) {
    writeFile("a.txt", kDoc);
    writeFile("b.txt", "x\ny\n");
    auto run = start({"a.txt", "b.txt"}, {"TERM=dumb", "VERSALO_LPT1=out.prn"});
    ASSERT_TRUE(run->waitForText(kPrompt)) << run->output();
    run->send("k");
    expectGivenBack(*run);
    const std::string& out = run->output();
    std::size_t a = out.find("File         a.txt:    Processing Page   3, Line   1\r\n");
    std::size_t b = out.find("File         b.txt:    Processing Page   1, Line   5\r\n");
    EXPECT_LT(a, b) << out;
    EXPECT_LT(b, out.find(kPrompt)) << out;
    EXPECT_EQ(countOf(out, "Processing Page"), 2u) << out;
}

TEST_F(TerminalStartTest, ABackgroundJobRunsHeadlessAndLeavesTheTerminalAloneUntilFg) {
    writeFile("doc.txt", kDoc);
    std::vector<std::string> args{VERSALO_BINARY, "doc.txt"};
    PtyStart how;
    how.background = true;
    how.redirect = [] {
        redirect(STDOUT_FILENO, "log", O_WRONLY | O_CREAT | O_TRUNC);
    };
    // Standard input stays the terminal, as for "versalo doc.txt >log &".
    PtyRun run(args, {"VERSALO_LPT1=out.prn"}, dir, how);
    // The backs are out and the prompt waits, but not on a terminal that
    // belongs to the shell.
    ASSERT_TRUE(run.waitFor([&] { return printed() == kBacksPrinted; }, 10s, false));
    // Whatever it would write meanwhile is taken in.
    run.waitFor([] { return false; }, 300ms, false);
    EXPECT_EQ(run.output(), "");
    EXPECT_FALSE(run.altScreen());
    // At fg the prompt is written as lines, and a key answers it.
    run.bringToForeground();
    ASSERT_TRUE(run.waitForText(kPrompt)) << run.screen();
    run.send("k");
    EXPECT_EQ(run.wait(), 0);
    std::string log = readFile("log");
    EXPECT_EQ(log.find(kUnanswered), std::string::npos) << log;
    EXPECT_EQ(log.substr(log.size() - kThanks.size() - 1), kThanks + "\n");
    EXPECT_EQ(printed(), kAllPrinted);
    expectNoSideFiles();
}

TEST_F(TerminalStartTest, AJobBroughtToTheForegroundDuringAPassTakesItsKeysAsEveryRunDoes) {
    writeFile("doc.txt", kHeldDoc);
    const Key presses[] = {
        {"a key", "#", false},
        {"Escape", "\x1b", true},
    };
    for (const Key& key : presses) {
        SCOPED_TRACE(key.label);
        HeldPrinter printer;
        std::vector<std::string> args{VERSALO_BINARY, "doc.txt"};
        PtyStart how;
        how.background = true;
        // "versalo doc.txt &", then "fg" while the backs are printing.
        PtyRun run(args, {"VERSALO_LPT1=lp.fifo", "VERSALO_TIMEOUT=60"}, dir, how);
        ASSERT_TRUE(run.waitFor([&] { return printer.full(); }, 10s, false));
        run.bringToForeground();
        ASSERT_TRUE(run.waitFor([&] { return ::tcgetpgrp(run.masterFd()) == jobPid(run.pid()); }, 10s, false));
        // The pass, looking at the keys, finds itself in the foreground.
        EXPECT_TRUE(run.waitFor(
            [&] {
                termios modes{};
                return ::tcgetattr(run.masterFd(), &modes) == 0 && (modes.c_lflag & ECHO) == 0;
            },
            10s, false));
        std::size_t before = run.output().size();
        run.send(key.bytes);
        run.waitFor([] { return false; }, 300ms, false);
        std::string meanwhile = run.output().substr(before);
        EXPECT_EQ(meanwhile.find('#'), std::string::npos) << meanwhile;
        EXPECT_EQ(meanwhile.find("^["), std::string::npos) << meanwhile;
        FifoReader reader("lp.fifo");
        if (!key.stops) {
            // The key was dropped: the prompt waits for one of its own.
            ASSERT_TRUE(run.waitForText(kPrompt)) << run.screen();
            run.waitFor([] { return false; }, 300ms, false);
            EXPECT_EQ(reader.got().find("front"), std::string::npos);
            run.send("k");
        }
        expectGivenBack(run);
        reader.finish();
        EXPECT_EQ(reader.got().find("front") != std::string::npos, !key.stops) << reader.got().size() << " bytes";
        if (key.stops) {
            EXPECT_EQ(run.screen().find(kPrompt), std::string::npos) << run.screen();
        }
    }
}

TEST_F(TerminalStartTest, ARunInASessionOfItsOwnDoesNotWaitForAForegroundThatNeverComes) {
    writeFile("doc.txt", kDoc);
    std::vector<std::string> args{VERSALO_BINARY, "doc.txt"};
    PtyStart how;
    how.ownSession = true;
    // "setsid versalo doc.txt": the terminal on its descriptors is not its
    // controlling terminal, so it is never brought to the foreground.
    PtyRun run(args, {"VERSALO_LPT1=out.prn"}, dir, how);
    EXPECT_EQ(run.wait(), 0);
    EXPECT_NE(run.output().find(kUnanswered), std::string::npos) << run.output();
    EXPECT_EQ(printed(), kBacksPrinted);
    expectNoSideFiles();
}

TEST_F(TerminalStartTest, ADisownedJobWhoseTerminalIsClosedClosesItsBoxAtTheEndOfInput) {
    writeFile("doc.txt", kDoc);
    std::vector<std::string> args{VERSALO_BINARY, "doc.txt"};
    PtyStart how;
    how.background = true;
    how.redirect = [] {
        redirect(STDOUT_FILENO, "log", O_WRONLY | O_CREAT | O_TRUNC);
    };
    // "versalo doc.txt >log & disown", and the window closed at the prompt.
    PtyRun run(args, {"VERSALO_LPT1=out.prn"}, dir, how);
    ASSERT_TRUE(run.waitFor([&] { return printed() == kBacksPrinted; }, 10s, false));
    pid_t job = jobPid(run.pid());
    run.hangUp();
    bool ended = run.waitFor([&] { return readFile("log").find(kThanks) != std::string::npos; }, 10s, false);
    if (!ended) ::kill(job, SIGKILL);
    ASSERT_TRUE(ended);
    EXPECT_NE(readFile("log").find(kUnanswered), std::string::npos) << readFile("log");
    expectNoSideFiles();
}

TEST_F(TerminalStartTest, AJobKilledAfterCtrlZAtItsBoxEndsWithoutTouchingTheShellsTerminal) {
    writeFile("doc.txt", kDoc);
    std::vector<std::string> args{VERSALO_BINARY, "doc.txt"};
    PtyStart how;
    how.background = true;
    PtyRun run(args, {"VERSALO_LPT1=out.prn"}, dir, how);
    ASSERT_TRUE(run.waitFor([&] { return printed() == kBacksPrinted; }, 10s, false));
    run.bringToForeground();
    ASSERT_TRUE(run.waitForText(kPrompt)) << run.screen();
    // Ctrl-Z at the box; the shell takes the terminal, and "kill %1" sends
    // the stopped job SIGTERM and then SIGCONT.
    run.send("\x1a");
    ASSERT_TRUE(run.waitFor([&] { return jobState(run.pid()) == 'T'; }, 10s, false));
    run.takeTerminalBack();
    ASSERT_TRUE(run.waitFor([&] { return ::tcgetpgrp(run.masterFd()) == run.pid(); }, 10s, false));
    pid_t job = jobPid(run.pid());
    ::kill(job, SIGTERM);
    ::kill(job, SIGCONT);
    EXPECT_EQ(run.wait(), 128 + SIGTERM);
    EXPECT_NE(run.output().find("Fronts not printed: a signal (SIGTERM) at the operator prompt."), std::string::npos)
        << run.output();
    expectNoSideFiles();
}

TEST_F(TerminalStartTest, AHangUpOrInterruptThatCameIgnoredStaysIgnored) {
    writeFile("doc.txt", kDoc);
    for (int sig : {SIGHUP, SIGINT}) {
        SCOPED_TRACE(sig);
        ::unlink("out.prn");
        // As "nohup versalo doc.txt" leaves SIGHUP, and a shell without job
        // control SIGINT for "versalo doc.txt &".
        struct sigaction ignore {}, before {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(sig, &ignore, &before);
        auto run = start({"doc.txt"}, {"VERSALO_LPT1=out.prn"});
        ::sigaction(sig, &before, nullptr);
        ASSERT_TRUE(run->waitForText(kPrompt));
        run->signal(sig);
        run->send("k");
        expectGivenBack(*run);
        EXPECT_EQ(printed(), kAllPrinted);
    }
}

TEST_F(TerminalStartTest, ClosedStandardInputIsNotTakenFromTheTerminal) {
    writeFile("doc.txt", kDoc);
    std::vector<std::string> args{VERSALO_BINARY, "doc.txt"};
    PtyStart how;
    how.redirect = [] {
        redirect(STDOUT_FILENO, "log", O_WRONLY | O_CREAT | O_TRUNC);
        ::close(STDIN_FILENO);
    };
    // "versalo doc.txt <&- >log": the screen is drawn on the terminal, but
    // with no input nobody can answer, so the run stops at the prompt.
    PtyRun run(args, {"VERSALO_LPT1=out.prn"}, dir, how);
    EXPECT_EQ(run.wait(), 0);
    std::string log = readFile("log");
    EXPECT_NE(log.find(kUnanswered), std::string::npos) << log;
    EXPECT_EQ(printed(), kBacksPrinted);
    expectNoSideFiles();
}

TEST_F(TerminalStartTest, HelpForAFileOrAPipeDoesNotWaitForAKey) {
    for (const std::vector<std::string>& help : {std::vector<std::string>{}, std::vector<std::string>{"?"}}) {
        std::vector<std::string> args{VERSALO_BINARY};
        args.insert(args.end(), help.begin(), help.end());
        PtyStart how;
        how.redirect = [] {
            redirect(STDOUT_FILENO, "help.txt", O_WRONLY | O_CREAT | O_TRUNC);
        };
        PtyRun run(args, {}, dir, how);
        EXPECT_EQ(run.wait(), 0);
        // The terminal was never taken over.
        EXPECT_EQ(run.output(), "");
        std::string text = readFile("help.txt");
        EXPECT_NE(text.find("VERSALO.EXE"), std::string::npos) << text;
        EXPECT_EQ(text.find("Press a key"), std::string::npos) << text;
        EXPECT_EQ(text.substr(text.size() - kThanks.size() - 1), kThanks + "\n");
    }
}

TEST_F(TerminalStartTest, HelpWithKeysFromNowhereIsWrittenToTheTerminalAsText) {
    struct Case {
        std::vector<std::string> args;
        std::string last;
    };
    const Case cases[] = {
        {{}, "Type  VERSALO ?   to get a description of the options."},
        {{"?"}, "-txx    type of printer (dj = DeskJet, dm = dot matrix, lj = LaserJet)"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{VERSALO_BINARY};
        args.insert(args.end(), c.args.begin(), c.args.end());
        PtyStart how;
        how.rows = 40;
        how.redirect = [] {
            redirect(STDIN_FILENO, "/dev/null", O_RDONLY);
        };
        // "versalo '?' </dev/null": no key can come, so no screen is put up
        // to be closed at once; the help stays on the terminal.
        PtyRun run(args, {}, dir, how);
        expectGivenBack(run);
        std::string screen = run.screen();
        EXPECT_NE(screen.find(c.last), std::string::npos) << screen;
        EXPECT_EQ(screen.find("Press a key"), std::string::npos) << screen;
    }
}

TEST_F(TerminalStartTest, ACrashPutsTheKeypadBackInItsNormalMode) {
    writeFile("doc.txt", kDoc);
    auto run = start({"doc.txt"}, {"VERSALO_LPT1=out.prn"});
    ASSERT_TRUE(run->waitForText(kPrompt));
    run->signal(SIGSEGV);
    EXPECT_EQ(run->wait(), 128 + SIGSEGV);
    // xterm's keypad transmit mode on and off.
    const std::string& out = run->output();
    std::size_t on = out.rfind("\x1b[?1h");
    ASSERT_NE(on, std::string::npos);
    std::size_t off = out.rfind("\x1b[?1l");
    EXPECT_TRUE(off != std::string::npos && off > on);
}

TEST_F(TerminalStartTest, TheClosingLineSurvivesAFloodOfReasons) {
    // Thousands of names that match nothing: more than a mebibyte of
    // reasons before the closing text, in lines shorter than it.
    std::vector<std::string> args;
    for (int i = 0; i < 14000; ++i) args.push_back(std::to_string(i) + std::string(35, 'n'));
    auto run = start(args);
    expectGivenBack(*run);
    EXPECT_NE(run->screen().find("nnnn: nothing was printed."), std::string::npos);
}

// --- without a terminal -------------------------------------------------------

// Starts the binary with descriptors 0 to 2 closed and no terminal; its pid.
pid_t startWithClosedDescriptors(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv{const_cast<char*>(VERSALO_BINARY)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (int fd = 0; fd <= 2; ++fd) ::close(fd);
        ::execv(VERSALO_BINARY, argv.data());
        ::_exit(127);
    }
    return pid;
}

TEST_F(TerminalStartTest, ClosedStandardDescriptorsAreNeverTakenByTheProgramsFiles) {
    std::string big;
    for (int i = 0; i < 4000; ++i) big += "filling the pipe of a printer that never reads\n";
    writeFile("doc.txt", "front\n\f" + big);
    ASSERT_EQ(::mkfifo("lp.fifo", 0600), 0);
    int reader = ::open("lp.fifo", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    pid_t pid = startWithClosedDescriptors({"doc.txt"}, {"VERSALO_LPT1=lp.fifo", "VERSALO_TIMEOUT=60"});
    // The backs pass blocks on the full pipe with the side files open.
    for (int i = 0; i < 200 && !fileExists("VSLRFRNT.TMP"); ++i) std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(200ms);
    for (int fd = 0; fd <= 2; ++fd) {
        std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
        char target[256] = {};
        ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        EXPECT_EQ(std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0), "/dev/null") << fd;
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM);
    ::close(reader);
    expectNoSideFiles();
}

TEST_F(TerminalStartTest, ABoxThatNobodyCanAnswerIsRepeatedWithTheClosingText) {
    writeFile("doc.txt", kDoc);
    ASSERT_EQ(::mkfifo("lp.fifo", 0600), 0);
    // Keys from /dev/null; nobody pressed ESC, and no line says so.
    for (const std::string printer : {"/dev/versalo-missing-lp", "lp.fifo"}) {
        Headless h = runHeadless({"doc.txt"}, {"VERSALO_LPT1=" + printer});
        expectClosing(h, kOffline + "\n" + kUnanswered +
                             "\nStopped at the end of input while printing the backs: the fronts were not printed.",
                      printer);
        EXPECT_EQ(h.out.find("ESC while"), std::string::npos) << h.out;
    }
}

TEST_F(TerminalStartTest, KeysPipedAheadWaitForTheBoxTheyAnswer) {
    // A long back page, more than a file printer takes in one write, so
    // that the backs pass looks at the keys while it sends; the keys are all
    // in the pipe before the run starts.
    std::string back;
    for (int i = 0; i < 12000; ++i) back += "a line of the long back page\n";
    writeFile("doc.txt", "a\n\f" + back + "\fc\n");
    std::string backs;
    for (char c : back) backs += c == '\n' ? std::string("\n\r") : std::string(1, c);
    backs += "\f\f";
    const std::string all = backs + "c\n\r\f" "a\n\r\f";
    // A key other than ESC answers the prompt after the pass; ESC still
    // stops the pass itself.
    Headless answered = runPiped({"-m0", "doc.txt"}, "x");
    expectClosing(answered, "");
    EXPECT_EQ(answered.out.find(kUnanswered), std::string::npos) << answered.out;
    EXPECT_TRUE(printed() == all) << printed().size() << " bytes of " << all.size();
    ::unlink("out.prn");
    Headless stopped = runPiped({"-m0", "doc.txt"}, "\x1b");
    expectClosing(stopped, "");
    EXPECT_LT(printed().size(), backs.size());
}

TEST_F(TerminalStartTest, OutOfMemoryEndsLikeEveryOtherRun) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's allocator cannot be replaced";
#else
    writeFile("doc.txt", kDoc);
    // Memory runs out once the run stage has begun to make its side files
    // (the buffer of a file is the first large thing it needs), and in the
    // parser, for the text of a long unrecognized argument.
    const std::vector<std::string> runs[] = {{"doc.txt"}, {"doc.txt", "-" + std::string(100'000, 'x')}};
    for (const std::vector<std::string>& args : runs) {
        Headless h = runHeadless(args, {"LD_PRELOAD=" VERSALO_FAILING_ALLOC, "VERSALO_TEST_ALLOC_LIMIT=65536"});
        expectClosing(h, "Out of memory: the run was stopped.", std::to_string(args.size()));
        EXPECT_FALSE(fileExists("out.prn"));
    }
#endif
}

} // namespace
