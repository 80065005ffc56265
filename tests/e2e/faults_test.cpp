// The faults a run can meet, made real where Linux lets us: each time the
// run survives, leaves no side file, gives the terminal back and loses no page.

#include "tests/e2e/e2e_support.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

using FaultTest = TerminalRunTest;

// --- printer faults ---------------------------------------------------------

TEST_F(FaultTest, APrinterDeviceThatAppearsLaterGetsTheWholeJob) {
    if (::getuid() != 0) GTEST_SKIP() << "making a device path needs root";
    std::string device = "/dev/versalo-test-lp-" + std::to_string(::getpid());
    writeFile("doc.txt", "front\n\fback\n");
    auto run = start({"-h0", "doc.txt"}, {"VERSALO_LPT1=" + device});
    ASSERT_TRUE(run->waitForText(kOffline));
    ASSERT_EQ(::mkfifo(device.c_str(), 0600), 0);
    EXPECT_EQ(finishThroughNewReader(*run, device), "back\n\r\f" "front\n\r\f");
    ::unlink(device.c_str());
}

TEST_F(FaultTest, AFifoReaderThatHangsUpMidPassIsOfflineUntilANewOne) {
    std::string big;
    for (int i = 0; i < 3000; ++i) big += "a line of the long back page\n";
    writeFile("doc.txt", "front\n\f" + big + "END OF JOB\n");
    ASSERT_EQ(::mkfifo("lp.fifo", 0600), 0);
    FifoReader first("lp.fifo", 1000);
    auto run = start({"-h0", "doc.txt"}, {"VERSALO_LPT1=lp.fifo"});
    ASSERT_TRUE(run->waitForText(kOffline, 20s));
    EXPECT_TRUE(first.hungUp());
    EXPECT_EQ(first.got().substr(0, 28), "a line of the long back page");
    FifoReader second("lp.fifo");
    std::this_thread::sleep_for(1100ms);
    run->send("k");
    ASSERT_TRUE(run->waitForText(kPrompt, 20s));
    run->send("k");
    expectGivenBack(*run);
    second.finish();
    // What the first reader left in the pipe went with it; from the hang-up
    // on, nothing is missing.
    std::string rest = second.got();
    EXPECT_NE(rest.find("END OF JOB\n\r\f" "front\n\r\f"), std::string::npos);
}

TEST_F(FaultTest, SignalsDuringAPassCleanUp) {
    std::string big;
    for (int i = 0; i < 4000; ++i) big += "filling the pipe of a printer that never reads\n";
    writeFile("doc.txt", "front\n\f" + big);
    ASSERT_EQ(::mkfifo("lp.fifo", 0600), 0);
    int reader = ::open("lp.fifo", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        auto run = start({"doc.txt"}, {"VERSALO_LPT1=lp.fifo", "VERSALO_TIMEOUT=60"});
        ASSERT_TRUE(run->waitForText("  Printing backs of pages  ", 20s));
        std::this_thread::sleep_for(200ms);
        if (sig == SIGINT) run->send("\x03");
        else run->signal(sig);
        expectGivenBack(*run, 128 + sig);
        // Drain what this run left in the pipe before the next one.
        char buf[4096];
        while (::read(reader, buf, sizeof buf) > 0) {
        }
    }
    ::close(reader);
}

TEST_F(FaultTest, ACrashStillGivesTheTerminalBackAndDeletesTheSideFiles) {
    writeFile("doc.txt", "x\n");
    auto run = start({"doc.txt"}, {"VERSALO_LPT1=out.prn"});
    ASSERT_TRUE(run->waitForText(kPrompt));
    ASSERT_TRUE(fileExists("VSLFRONT.TMP"));
    run->signal(SIGSEGV);
    EXPECT_EQ(run->wait(), 128 + SIGSEGV);
    EXPECT_FALSE(run->altScreen());
    EXPECT_TRUE(run->cursorVisible());
    expectNoSideFiles();
}

// --- side files ---------------------------------------------------------------

TEST_F(FaultTest, AFullDiskPrintsNothingAndSaysSo) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "a line that will not fit on the disk\n";
    writeFile("doc.txt", text);
    Headless h = runHeadless({"doc.txt"}, {}, false, 2000);
    expectClosing(h, "Error writing VSLFRONT.TMP file.");
    EXPECT_FALSE(fileExists("out.prn"));
}

// Bytes read so far by this process and the children it has waited for.
long long charsRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

TEST_F(FaultTest, AFullDiskStopsTheSplitAtItsFirstFailedWrite) {
    std::string text;
    for (int i = 0; i < 400'000; ++i) text += std::string(59, 'x') + "\n";
    writeFile("doc.txt", text);
    long long before = charsRead();
    Headless h = runHeadless({"doc.txt"}, {}, false, 1 << 20);
    long long read = charsRead() - before;
    expectClosing(h, "Error writing VSLFRONT.TMP file.");
    // Not the 24 MB of the file: a few blocks past the first failed write.
    EXPECT_LT(read, 6'000'000);
}

TEST_F(FaultTest, ADirectoryThatCannotBeWrittenPrintsNothingAndSaysSo) {
    writeFile("doc.txt", "x\n");
    ASSERT_EQ(::chmod("doc.txt", 0644), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
    Headless h = runHeadless({"doc.txt"}, {"VERSALO_LPT1=/dev/null"}, true);
    ::chmod(dir.c_str(), 0700);
    expectClosing(h, "Error creating VSLFRONT.TMP file.");
}

TEST_F(FaultTest, APlantedLinkIsRefusedAndItsTargetKept) {
    writeFile("doc.txt", "x\n");
    writeFile("victim.txt", "precious");
    ASSERT_EQ(::symlink("victim.txt", "VSLFRONT.TMP"), 0);
    Headless h = runHeadless({"doc.txt"});
    ASSERT_EQ(::unlink("VSLFRONT.TMP"), 0);
    expectClosing(h, "Error creating VSLFRONT.TMP file.");
    EXPECT_EQ(readFile("victim.txt"), "precious");
    EXPECT_FALSE(fileExists("out.prn"));
}

TEST_F(FaultTest, ASecondRunInTheSameDirectoryIsTurnedAway) {
    writeFile("doc.txt", "a\n\fb\n");
    auto first = start({"-h0", "doc.txt"}, {"VERSALO_LPT1=out.prn"});
    ASSERT_TRUE(first->waitForText(kPrompt));
    Headless second = runHeadless({"doc.txt"});
    EXPECT_NE(second.out.find("Another VERSALO run is using the side files in this directory."), std::string::npos);
    EXPECT_TRUE(fileExists("VSLFRONT.TMP"));
    first->send("k");
    expectGivenBack(*first);
    EXPECT_EQ(readFile("out.prn"), "b\n\r\f" "a\n\r\f");
}

// --- input --------------------------------------------------------------------

TEST_F(FaultTest, AFileRemovedBeforeItsTurnIsReportedAndTheRestPrinted) {
    std::string line(99, 'x');
    line += '\n';
    std::string big;
    big.reserve(60'000'000);
    while (big.size() < 60'000'000) big += line;
    writeFile("big.txt", big);
    big.clear();
    writeFile("gone.txt", "x\n");
    writeFile("last.txt", "last\n");
    auto run = start({"-tdm", "big.txt", "gone.txt", "last.txt"}, {});
    ASSERT_TRUE(run->waitFor([&] { return run->screen().find("File       big.txt:    Processing Page") != std::string::npos; },
                             10s, false));
    // Held still while the file goes, so that it surely goes first.
    run->signal(SIGSTOP);
    ::unlink("gone.txt");
    run->signal(SIGCONT);
    expectGivenBack(*run);
    EXPECT_NE(run->screen().find("gone.txt: ERROR opening file!"), std::string::npos) << run->screen();
}

TEST_F(FaultTest, AwkwardInputsAreRunThrough) {
    std::string binary;
    for (int c = 0; c < 256; ++c)
        if (c != '\r' && c != '\n' && c != '\f' && c != 0x1A) binary += static_cast<char>(c);
    binary += '\n';
    std::string printedBinary = binary + "\r\f";
    struct Case {
        std::string label, input;
        std::vector<std::string> args;
        std::string printed;
    };
    const Case cases[] = {
        {"NUL and 0xFF bytes", binary, {"-of", "-h0"}, printedBinary},
        {"a 10 MB line without a line feed", std::string(10'000'000, 'x'), {"-ob"}, "\f"},
        {"only form feeds", "\f\f\f", {"-ob"}, "\f\f"},
        {"page length 0", "a\nb\nc\n", {"-l0", "-h0", "-ob"}, "b\n\r\f\f"},
        {"page length -5", "a\nb\nc\n", {"-l-5", "-h0", "-ob"}, "b\n\r\f\f"},
    };
    for (const Case& c : cases) {
        writeFile("in.txt", c.input);
        ::unlink("out.prn");
        std::vector<std::string> args = c.args;
        args.push_back("in.txt");
        Headless h = runHeadless(args);
        expectClosing(h, "", c.label);
        EXPECT_EQ(readFile("out.prn"), c.printed) << c.label;
    }
}

} // namespace
