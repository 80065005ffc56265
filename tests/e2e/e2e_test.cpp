// The real binary, as a user runs it: in a pseudo-terminal read back through
// a terminal emulator, and with no terminal at all.

#include "tests/e2e/e2e_support.h"

#include "screen/layout.h"

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

using E2eTest = TerminalRunTest;

TEST_F(E2eTest, NoArgumentsShowTheIntroductionAndWaitForAKey) {
    auto run = start({});
    ASSERT_TRUE(run->waitForText("VERSALO allows HP DeskJet printers to print text files on both sides"));
    EXPECT_TRUE(run->altScreen());
    EXPECT_NE(run->row(1).find("VERSALO.EXE"), std::string::npos);
    EXPECT_TRUE(run->waitForText("Press a key to continue...."));
    run->send("x");
    expectGivenBack(*run);
}

TEST_F(E2eTest, AQuestionMarkShowsTheOptions) {
    auto run = start({"?"});
    ASSERT_TRUE(run->waitForText("-txx    type of printer (dj = DeskJet, dm = dot matrix, lj = LaserJet)"));
    EXPECT_TRUE(run->waitForText("VERSALO OPTIONS"));
    run->send("\r");
    expectGivenBack(*run);
}

TEST_F(E2eTest, BadOptionsShowTheirBoxesOneAfterAnotherOverThePanel) {
    auto run = start({"-q", "-p9", "-l60"});
    ASSERT_TRUE(run->waitForText("Unrecognized command line argument -q encountered"));
    EXPECT_NE(run->row(1).find("╔═══"), std::string::npos);
    EXPECT_EQ(run->attr(1, 1), kAttrPanel);
    EXPECT_EQ(run->attr(40, 2), kAttrPanel);
    int top = 0;
    for (int r = 1; r <= 25 && top == 0; ++r)
        if (run->row(r).find("Unrecognized") != std::string::npos) top = r;
    EXPECT_EQ(run->attr(20, top), kAttrPrompt);
    run->send("x");
    ASSERT_TRUE(run->waitForText("Printer port should be one of the following types:"));
    EXPECT_EQ(run->screen().find("Unrecognized"), std::string::npos);
    run->send("x");
    expectGivenBack(*run);
    // The panel last showed the settings as the parser left them.
    EXPECT_NE(run->lastFullScreen().find("Page Length :  60"), std::string::npos) << run->lastFullScreen();
    EXPECT_NE(run->lastFullScreen().find("Printer Port :  LPT9"), std::string::npos);
}

TEST_F(E2eTest, SuspendGivesTheTerminalBackAndResumeRedraws) {
    writeFile("doc.txt", "x\n");
    std::vector<std::string> args{VERSALO_BINARY, "doc.txt"};
    auto run = std::make_unique<PtyRun>(args, std::vector<std::string>{"VERSALO_LPT1=out.prn"}, dir, 25, 80, true);
    ASSERT_TRUE(run->waitForText(kPrompt));
    run->send("\x1a"); // Ctrl-Z
    ASSERT_TRUE(run->waitFor([&] { return !run->altScreen(); }));
    EXPECT_TRUE(run->cursorVisible());
    run->signalForeground(SIGCONT);
    ASSERT_TRUE(run->waitFor([&] { return run->altScreen() && run->screen().find(kPrompt) != std::string::npos; }));
    run->send("k");
    expectGivenBack(*run);
}

TEST_F(E2eTest, ADevNullPrinterSwallowsTheJob) {
    writeFile("doc.txt", "a\n\fb\n");
    auto run = start({"doc.txt"}, {"VERSALO_LPT1=/dev/null"});
    ASSERT_TRUE(run->waitForText(kPrompt));
    run->send("k");
    expectGivenBack(*run);
}

TEST_F(E2eTest, SettingsValuesAreYellowOnBlue) {
    writeFile("doc.txt", "a\n");
    // The operator prompt holds the panel on the screen.
    auto run = start({"-m5", "doc.txt"}, {"VERSALO_LPT1=out.prn"});
    ASSERT_TRUE(run->waitForText(kPrompt));
    EXPECT_NE(run->row(6).find("Left Margin Pad :   5"), std::string::npos);
    EXPECT_EQ(run->attr(50, 6), kAttrValue);
    EXPECT_EQ(run->attr(30, 6), kAttrPanel);
    run->send("\x1b");
    expectGivenBack(*run);
    EXPECT_EQ(printed(), "\f");
}

TEST_F(E2eTest, WithoutUnicodeTheFrameUsesTheTerminalsLineDrawing) {
    writeFile("doc.txt", "a\n");
    auto run = start({"doc.txt"}, {"LC_ALL=C", "VERSALO_LPT1=out.prn"});
    ASSERT_TRUE(run->waitForText(kPrompt));
    // Lines come from the terminal's own line-drawing set, never as raw letters.
    std::string screen = run->screen();
    EXPECT_NE(screen.find("┌──────"), std::string::npos) << screen;
    EXPECT_NE(screen.find("VERSALO v1.0"), std::string::npos);
    EXPECT_EQ(screen.find("qqqq"), std::string::npos);
    run->send("k");
    expectGivenBack(*run);
}

TEST_F(E2eTest, ATwoFileJobPrintsBacksThenReversedFronts) {
    writeFile("one.txt", "first front\n\ffirst back\n");
    writeFile("two.txt", "second front\n");
    writeFile("out.prn", "");
    auto run = start({"-h0", "-tdj", "one.txt", "two.txt"}, {"VERSALO_LPT1=out.prn"});
    ASSERT_TRUE(run->waitForText(kPrompt));
    EXPECT_EQ(printed(), "first back\n\r\f\f");
    run->send("k");
    expectGivenBack(*run);
    EXPECT_EQ(printed(), "first back\n\r\f\f" "second front\n\r\f" "first front\n\r\f");
}

TEST_F(E2eTest, OnlyAQueueOrAPdfFileNamesWhereThePassGoes) {
    // A port's status area is the settings' and the files' alone; a queue's
    // job and a PDF file are named, as the printer port is not.
    writeFile("doc.txt", "front\n\fback\n");
    struct Case {
        std::string target;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"out.prn", {}},
        {"/dev/null", {}},
        {"pdf:out.pdf", {"Writing the backs to out-backs.pdf.", "Wrote 1 page to out-backs.pdf."}},
    };
    for (const Case& c : cases) {
        // Without a screen every status line is written as it comes.
        auto run = start({"doc.txt"}, {"TERM=dumb", "VERSALO_LPT1=" + c.target});
        ASSERT_TRUE(run->waitFor([&] { return run->output().find(kPrompt) != std::string::npos; })) << c.target;
        const std::string& said = run->output();
        EXPECT_NE(said.find("Processing Page"), std::string::npos) << c.target << "\n" << said;
        EXPECT_EQ(said.find("Printing on"), std::string::npos) << c.target << "\n" << said;
        for (const std::string& line : c.said) EXPECT_NE(said.find(line), std::string::npos) << c.target << "\n" << said;
        run->send("\x1b");
        expectGivenBack(*run);
    }
}

TEST_F(E2eTest, ArrowAndFunctionKeysAreNotEscape) {
    writeFile("doc.txt", "a\n\fb\n\fc\n");
    // Up, F1 and F5 as the terminal sends them in keypad mode.
    for (const std::string& key : {std::string("\x1bOA"), std::string("\x1bOP"), std::string("\x1b[15~")}) {
        ::unlink("out.prn");
        auto run = start({"doc.txt"}, {"VERSALO_LPT1=out.prn"});
        ASSERT_TRUE(run->waitForText(kPrompt));
        run->send(key);
        expectGivenBack(*run);
        EXPECT_EQ(printed(), "b\n\r\f\f" "c\n\r\f" "a\n\r\f") << testing::PrintToString(key);
    }
}

TEST_F(E2eTest, EscapeAtThePromptEndsTheRun) {
    writeFile("doc.txt", "a\n\fb\n\fc\n");
    auto run = start({"doc.txt"}, {"VERSALO_LPT1=out.prn"});
    ASSERT_TRUE(run->waitForText(kPrompt));
    run->send("\x1b");
    expectGivenBack(*run);
    EXPECT_EQ(printed(), "b\n\r\f\f");
}

TEST_F(E2eTest, AFifoPrinterWithoutAReaderIsOfflineUntilOneComes) {
    writeFile("doc.txt", "front\n\fback\n");
    ASSERT_EQ(::mkfifo("lp.fifo", 0600), 0);
    auto run = start({"-h0", "doc.txt"}, {"VERSALO_LPT1=lp.fifo"});
    ASSERT_TRUE(run->waitForText(kOffline));
    // The banner of the pass stays on the bottom edge while the box is up.
    EXPECT_NE(run->row(25).find("  Printing backs of pages  "), std::string::npos);
    EXPECT_EQ(run->attr(30, 25), kAttrValue);

    EXPECT_EQ(finishThroughNewReader(*run, "lp.fifo"), "back\n\r\f" "front\n\r\f");
    // The reason stays with the closing text once the screen is gone.
    EXPECT_NE(run->screen().find("Cannot open lp.fifo: it is a FIFO that nothing reads"), std::string::npos);
}

TEST_F(E2eTest, AStalledFifoTimesOutAndEscapeAborts) {
    std::string big;
    for (int i = 0; i < 4000; ++i) big += "a line of text that fills the pipe\n";
    writeFile("doc.txt", "front\n\f" + big);
    ASSERT_EQ(::mkfifo("lp.fifo", 0600), 0);
    int reader = ::open("lp.fifo", O_RDONLY | O_NONBLOCK | O_CLOEXEC); // a reader that never reads
    auto run = start({"doc.txt"}, {"VERSALO_LPT1=lp.fifo", "VERSALO_TIMEOUT=1"});
    // Standard output runs on from wherever the cursor was left.
    ASSERT_TRUE(run->waitFor([&] { return run->flatScreen().find("Time Out") != std::string::npos; }, 20s));
    run->send("\x1b");
    expectGivenBack(*run);
    ::close(reader);
}

TEST_F(E2eTest, EscapeIsSeenWhileAStalledPrinterKeepsTheBytes) {
    std::string big;
    for (int i = 0; i < 4000; ++i) big += "a line of text that fills the pipe\n";
    writeFile("doc.txt", "front\n\f" + big);
    ASSERT_EQ(::mkfifo("lp.fifo", 0600), 0);
    int reader = ::open("lp.fifo", O_RDONLY | O_NONBLOCK | O_CLOEXEC); // reads only at the end
    // A time-out far beyond the test's patience: only the keyboard can end the pass.
    auto run = start({"-h0", "doc.txt"}, {"VERSALO_LPT1=lp.fifo", "VERSALO_TIMEOUT=1000"});
    int held = 0;
    // The pipe holds most of 64 KiB once it is full, and then nothing more goes in.
    ASSERT_TRUE(run->waitFor([&] { return ::ioctl(reader, FIONREAD, &held) == 0 && held >= 40000; }, 20s));
    std::this_thread::sleep_for(300ms);
    run->send("\x1b");
    ::ioctl(reader, FIONREAD, &held);
    expectGivenBack(*run);
    std::string got(static_cast<std::size_t>(held), '\0');
    ASSERT_EQ(::read(reader, got.data(), got.size()), held);
    ::close(reader);
    std::string backs;
    for (char c : big) backs += c == '\n' ? std::string("\n\r") : std::string(1, c);
    EXPECT_TRUE(got == backs.substr(0, got.size()));
}

// A pass that waits on a printer taking nothing waits on the keyboard with
// it, for up to a second at a time: ESC ends the run at once, also after a
// key that the pass dropped (the wait then goes back to the keyboard).
TEST_F(E2eTest, EscapeEndsAPassWaitingOnASlowPrinterAtOnce) {
    std::string big;
    for (int i = 0; i < 4000; ++i) big += "a line of text that fills the pipe\n";
    writeFile("doc.txt", "front\n\f" + big);
    const struct {
        const char* label;
        const char* before; // a key the pass drops, a moment ahead of ESC
    } cases[] = {
        {"ESC alone", ""},
        {"ESC after a key", "#"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ::unlink("lp.fifo");
        ASSERT_EQ(::mkfifo("lp.fifo", 0600), 0);
        int reader = ::open("lp.fifo", O_RDONLY | O_NONBLOCK | O_CLOEXEC); // never reads
        auto run = start({"-h0", "doc.txt"}, {"VERSALO_LPT1=lp.fifo", "VERSALO_TIMEOUT=1000"});
        int held = 0;
        ASSERT_TRUE(run->waitFor([&] { return ::ioctl(reader, FIONREAD, &held) == 0 && held >= 40000; }, 20s));
        // Well into a wait on the full pipe, which lasts up to a second.
        std::this_thread::sleep_for(300ms);
        if (*c.before != '\0') {
            run->send(c.before);
            std::this_thread::sleep_for(100ms);
        }
        auto sent = std::chrono::steady_clock::now();
        run->send("\x1b");
        // A second's wait would be a wait that missed the key.
        EXPECT_EQ(run->wait(600ms), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - sent, 600ms);
        expectGivenBack(*run);
        ::close(reader);
    }
}

TEST_F(E2eTest, AMissingDeviceShowsTheOfflineBoxAndWhy) {
    writeFile("doc.txt", "x\n");
    auto run = start({"doc.txt"}, {"VERSALO_LPT1=/dev/versalo-missing-lp"});
    ASSERT_TRUE(run->waitForText(kOffline));
    EXPECT_EQ(run->attr(20, 11), kAttrFault);
    run->send("\x1b");
    expectGivenBack(*run);
    EXPECT_NE(run->screen().find("Cannot open /dev/versalo-missing-lp: No such file or directory"), std::string::npos);
}

TEST_F(E2eTest, TerminationDuringTheRunCleansUp) {
    writeFile("doc.txt", "x\n");
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        auto run = start({"doc.txt"}, {"VERSALO_LPT1=out.prn"});
        ASSERT_TRUE(run->waitForText(kPrompt));
        EXPECT_TRUE(fileExists("VSLFRONT.TMP"));
        if (sig == SIGINT) run->send("\x03"); // Ctrl-C at the keyboard
        else run->signal(sig);
        expectGivenBack(*run, 128 + sig);
    }
}

TEST_F(E2eTest, ASmallTerminalShowsANoticeUntilItGrows) {
    writeFile("doc.txt", "x\n");
    std::vector<std::string> args{VERSALO_BINARY, "doc.txt"};
    PtyRun run(args, {"VERSALO_LPT1=out.prn"}, dir, 20, 60);
    ASSERT_TRUE(run.waitForText("VERSALO needs a terminal of at least 80x24."));
    run.resize(25, 80);
    run.signal(SIGWINCH);
    ASSERT_TRUE(run.waitForText(kPrompt));
    EXPECT_NE(run.row(2).find("VERSALO v1.0"), std::string::npos);
    run.send("\x1b");
    expectGivenBack(run);
}

TEST_F(E2eTest, EveryPathEndsWithTheClosingText) {
    writeFile("doc.txt", "a\n\fb\n\fc\n");
    struct Case {
        std::vector<std::string> args;
        std::string shown;   // what standard output must hold before the closing text
        std::string printed; // what reached the printer
    };
    const Case cases[] = {
        {{}, "VERSALO allows HP DeskJet", ""},
        {{"?anything"}, "VERSALO OPTIONS", ""},
        // With a second argument "?" is a file pattern, here matching nothing.
        {{"?", "doc.txt"}, "", ""},
        {{"-q", "doc.txt"}, "", ""},
        {{"-tdm", "doc.txt"}, "", ""},
        {{"-ob", "doc.txt"}, "", "b\n\r\f\f"},
        // Without an operator the run stops at the prompt.
        {{"doc.txt"}, "", "b\n\r\f\f"},
    };
    for (const Case& c : cases) {
        ::unlink("out.prn");
        Headless h = runHeadless(c.args);
        std::string label = testing::PrintToString(c.args);
        expectClosing(h, c.shown, label);
        if (c.shown.empty()) {
            EXPECT_EQ(h.out.find("VERSALO.EXE"), std::string::npos) << label;
        }
        EXPECT_EQ(readFile("out.prn"), c.printed) << label;
    }
}

} // namespace
