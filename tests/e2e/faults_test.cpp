// The faults a run can meet, made real where Linux lets us: each time the
// run survives, leaves no side file, gives the terminal back and loses no page.

#include "tests/e2e/e2e_support.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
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
    // What the first reader left in the pipe waited there for the second.
    std::string backs;
    for (char c : big + "END OF JOB\n") backs += c == '\n' ? std::string("\n\r") : std::string(1, c);
    EXPECT_TRUE(first.got() + second.got() == backs + "\f" "front\n\r\f")
        << first.got().size() << " + " << second.got().size() << " bytes of " << backs.size() + 10;
}

// The pipe made small and its reader still for a while: the last bytes of
// the backs time out and are kept when the pass has nothing more to send.
constexpr int kSmallPipe = 4096;
constexpr int kStallMs = 1000;
const std::string kLongBack = "front\n\f" + std::string(4090, 'x') + "END-OF-JOB\n";
const std::string kLongBackPrinted = std::string(4090, 'x') + "END-OF-JOB\n\r\f";

TEST_F(FaultTest, BytesKeptPastATimeOutGoOutBeforeThePassEnds) {
    writeFile("doc.txt", kLongBack);
    ASSERT_EQ(::mkfifo("lp.fifo", 0600), 0);
    // The last pass; and a wait too long for poll's milliseconds, which means no time-out.
    for (const char* timeout : {"0.2", "inf", "1e10"}) {
        FifoReader reader("lp.fifo", 0, kStallMs, kSmallPipe);
        Headless h = runHeadless({"-ob", "-h0", "doc.txt"}, {"VERSALO_LPT1=lp.fifo", std::string("VERSALO_TIMEOUT=") + timeout});
        reader.finish();
        expectClosing(h, "", timeout);
        EXPECT_EQ(h.out.find("Time Out") != std::string::npos, std::string(timeout) == "0.2") << timeout << h.out;
        EXPECT_TRUE(reader.got() == kLongBackPrinted) << timeout << ": " << reader.got().size() << " bytes";
    }
    // The backs pass: all of it is out before the operator turns the stack.
    FifoReader reader("lp.fifo", 0, kStallMs, kSmallPipe);
    auto run = start({"-h0", "doc.txt"}, {"VERSALO_LPT1=lp.fifo", "VERSALO_TIMEOUT=0.2"});
    ASSERT_TRUE(run->waitForText(kPrompt, 30s));
    EXPECT_TRUE(run->waitFor([&] { return reader.got().size() >= kLongBackPrinted.size(); }, 10s, false));
    run->send("k");
    expectGivenBack(*run);
    reader.finish();
    EXPECT_TRUE(reader.got() == kLongBackPrinted + "front\n\r\f") << reader.got().size() << " bytes";
}

TEST_F(FaultTest, APassToAFifoEndsWhenItsReaderHasReadIt) {
    // Backs that fit the pipe whole, and a reader that is slow to start.
    std::string back;
    for (int i = 0; i < 200; ++i) back += "a line of the back page\n";
    writeFile("doc.txt", "front\n\f" + back);
    std::string printed;
    for (char c : back) printed += c == '\n' ? std::string("\n\r") : std::string(1, c);
    printed += "\f";
    ASSERT_EQ(::mkfifo("lp.fifo", 0600), 0);
    FifoReader reader("lp.fifo", 0, 1500);
    auto run = start({"-h0", "doc.txt"}, {"VERSALO_LPT1=lp.fifo"});
    ASSERT_TRUE(run->waitForText(kPrompt, 20s)) << run->screen();
    EXPECT_EQ(reader.got().size(), printed.size());
    run->send("k");
    expectGivenBack(*run);
    reader.finish();
    EXPECT_TRUE(reader.got() == printed + "front\n\r\f") << reader.got().size();
}

TEST_F(FaultTest, ATimeOutThatIsNoPositiveNumberIsToldAndTheDefaultUsed) {
    writeFile("doc.txt", "front\n\fback\n");
    for (const char* value : {"0", "-1", "abc", "nan", "20s"}) {
        ::unlink("out.prn");
        std::string setting = std::string("VERSALO_TIMEOUT=") + value;
        Headless h = runHeadless({"-ob", "-h0", "doc.txt"}, {setting});
        expectClosing(h, setting + " is not a positive number of seconds: 20 used", setting);
        EXPECT_EQ(printed(), "back\n\r\f") << setting;
    }
    Headless h = runHeadless({"-ob", "-h0", "doc.txt"}, {"VERSALO_TIMEOUT=0.5"});
    expectClosing(h, "");
    EXPECT_EQ(h.out.find("VERSALO_TIMEOUT"), std::string::npos) << h.out;
}

TEST_F(FaultTest, SignalsDuringAPassCleanUp) {
    std::string big;
    for (int i = 0; i < 4000; ++i) big += "filling the pipe of a printer that never reads\n";
    writeFile("doc.txt", "front\n\f" + big);
    ASSERT_EQ(::mkfifo("lp.fifo", 0600), 0);
    int reader = ::open("lp.fifo", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct Case {
        int sig;
        std::string keys; // typed at the keyboard instead of sent
        int twice;        // then again to its group after so many microseconds, as GNU timeout does
    };
    const Case cases[] = {
        {SIGINT, "\x03", -1}, {SIGQUIT, "\x1c", -1}, {SIGTERM, "", -1},  {SIGHUP, "", -1},
        {SIGUSR1, "", -1},     {SIGUSR2, "", -1},     {SIGALRM, "", -1},  {SIGVTALRM, "", -1},
        {SIGPROF, "", -1},     {SIGXCPU, "", -1},     {SIGPWR, "", -1},   {SIGIO, "", -1},
        {SIGSYS, "", -1},      {SIGTRAP, "", -1},     {SIGSTKFLT, "", -1}, {SIGRTMIN, "", -1},
        {SIGRTMIN + 7, "", -1}, {SIGRTMAX, "", -1},
        // When the second comes depends on the scheduler; a few gaps catch
        // it while the first is being handled.
        {SIGTERM, "", 0},      {SIGTERM, "", 200},    {SIGTERM, "", 1000}, {SIGTERM, "", 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.twice >= 0 ? " twice" : ""));
        auto run = start({"doc.txt"}, {"VERSALO_LPT1=lp.fifo", "VERSALO_TIMEOUT=60"});
        ASSERT_TRUE(run->waitForText("  Printing backs of pages  ", 20s));
        std::this_thread::sleep_for(200ms);
        if (!c.keys.empty()) run->send(c.keys);
        else run->signal(c.sig);
        if (c.twice >= 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(c.twice));
            run->signalForeground(c.sig);
        }
        expectGivenBack(*run, 128 + c.sig);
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

// Runs a shell command as the unprivileged user.
void asNobody(const std::string& command) {
    std::string line = "setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c '" + command + "'";
    ASSERT_EQ(std::system(line.c_str()), 0) << command;
}

TEST_F(FaultTest, APrinterFileInASharedDirectoryIsOnlyOneTheUserChose) {
    if (::getuid() != 0) GTEST_SKIP() << "another user's files need root to make";
    writeFile("doc.txt", "front\n\fback\n");
    struct Case {
        const char* label;
        std::string plant;   // what is put at shared/q.prn
        bool byNobody;       // by the unprivileged user, else by this one
        std::string refusal; // "" when the job is printed
        bool viaOwnLink = false; // printed through mine.prn, the user's link to shared/q.prn
    };
    const std::string kLink = "it is a link of another user, in a directory that others can write to";
    const std::string kFile = "it is a file of another user, in a directory that others can write to";
    const Case cases[] = {
        {"another user's link", "ln -s " + dir + "/victim.txt shared/q.prn", true, kLink},
        {"another user's file", "printf old > shared/q.prn && chmod 666 shared/q.prn", true, kFile},
        {"the user's own link", "ln -s " + dir + "/victim.txt shared/q.prn", false, ""},
        {"the user's own file", "printf old > shared/q.prn", false, ""},
        // As anybody may plant it where hard links are not protected.
        {"another name of the user's file", "ln " + dir + "/victim.txt shared/q.prn", false,
         "it has another name (a hard link), in a directory that others can write to"},
        // The user's own link is followed, and what it leads to judged where that lies.
        {"the user's link to another user's link", "ln -s " + dir + "/victim.txt shared/q.prn", true,
         "it leads to " + dir + "/shared/q.prn, " + kLink.substr(std::strlen("it is ")), true},
        {"the user's link to another user's file", "printf old > shared/q.prn && chmod 666 shared/q.prn", true,
         "it leads to " + dir + "/shared/q.prn, " + kFile.substr(std::strlen("it is ")), true},
    };
    for (mode_t mode : {0777, 01777}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.label) + (mode == 0777 ? "" : ", sticky"));
            std::filesystem::remove_all("shared");
            ASSERT_EQ(::mkdir("shared", 0700), 0);
            ASSERT_EQ(::chmod("shared", mode), 0);
            writeFile("victim.txt", "precious\n");
            ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
            if (c.byNobody) asNobody(c.plant);
            else ASSERT_EQ(std::system(c.plant.c_str()), 0);
            std::string before = readFile("shared/q.prn");
            std::string printer = c.viaOwnLink ? "mine.prn" : "shared/q.prn";
            ::unlink("mine.prn");
            if (c.viaOwnLink) {
                ASSERT_EQ(::symlink((dir + "/shared/q.prn").c_str(), "mine.prn"), 0);
            }
            Headless h = runHeadless({"-ob", "-h0", "doc.txt"}, {"VERSALO_LPT1=" + printer});
            if (c.refusal.empty()) {
                expectClosing(h, "");
                EXPECT_EQ(readFile("shared/q.prn"), before + "back\n\r\f");
            } else {
                expectRefused(h, "Cannot open " + printer + ": " + c.refusal);
                EXPECT_EQ(readFile("shared/q.prn"), before);
                EXPECT_EQ(readFile("victim.txt"), "precious\n");
            }
        }
    }
    // A FIFO is a printer whoever made it.
    std::filesystem::remove_all("shared");
    ASSERT_EQ(::mkdir("shared", 0777), 0);
    ASSERT_EQ(::chmod("shared", 0777), 0);
    asNobody("mkfifo -m 666 shared/q.prn");
    FifoReader reader("shared/q.prn");
    Headless h = runHeadless({"-ob", "-h0", "doc.txt"}, {"VERSALO_LPT1=shared/q.prn"});
    reader.finish();
    expectClosing(h, "");
    EXPECT_EQ(reader.got(), "back\n\r\f");
}

TEST_F(FaultTest, APrinterNamedLikeASideFileIsRefusedInAnyDirectory) {
    // A run in that directory would delete the job as its leftover.
    writeFile("doc.txt", "front\n\fback\n");
    ASSERT_EQ(::mkdir("other", 0700), 0);
    for (const std::string& target : {std::string("other/VSLRFRNT.TMP"), std::string("other/VSLBACK.TMP"), dir + "/other/VSLFRONT.TMP"}) {
        Headless h = runHeadless({"-ob", "doc.txt"}, {"VERSALO_LPT1=" + target});
        expectRefused(h, "Cannot open " + target + ": it has a side file's name", target);
        EXPECT_TRUE(std::filesystem::is_empty("other")) << target;
    }
    // Nor through a link to such a name, however it is spelled.
    writeFile("other/VSLFRONT.TMP", "a run's side file\n");
    ASSERT_EQ(::symlink((dir + "/other/VSLFRONT.TMP").c_str(), "p.prn"), 0);
    ASSERT_EQ(::symlink("other/../other/VSLFRONT.TMP", "q.prn"), 0);
    for (const std::string& target : {std::string("p.prn"), dir + "/q.prn"}) {
        Headless h = runHeadless({"-ob", "doc.txt"}, {"VERSALO_LPT1=" + target});
        expectRefused(h, "Cannot open " + target + ": it leads to " + dir + "/other/VSLFRONT.TMP, a side file's name",
                      target);
        EXPECT_EQ(readFile("other/VSLFRONT.TMP"), "a run's side file\n") << target;
    }
}

// --- side files ---------------------------------------------------------------

TEST_F(FaultTest, AFullDiskPrintsNothingAndSaysSo) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "a line that will not fit on the disk\n";
    writeFile("doc.txt", text);
    Headless h = runHeadless({"doc.txt"}, {}, false, 2000);
    expectClosing(h, "Error writing VSLFRONT.TMP file.\nVSLFRONT.TMP: File too large\n");
    EXPECT_FALSE(fileExists("out.prn"));
}

TEST_F(FaultTest, APdfFileThatCannotGrowIsNotMadeAndTheSystemsReasonIsTold) {
    // Side files that fit, and a document of the backs that does not.
    std::string text;
    for (int page = 0; page < 4000; ++page) text += "p" + std::to_string(page) + "\n\f";
    writeFile("doc.txt", text);
    Headless h = runHeadless({"-ob", "-h0", "doc.txt"}, {"VERSALO_LPT1=pdf:out.pdf"}, false, 100'000);
    expectClosing(h, "Error writing out-backs.pdf: the PDF document could not be made.\nout-backs.pdf: File too large\n");
    // Nor is its temporary file left.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(".")) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"doc.txt"});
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

TEST_F(FaultTest, ASecondRunUnderATightUmaskIsTurnedAway) {
    // A new file has the umask's mode until the run sets its own, and the
    // mode is not what tells a run's file from a leftover.
    writeFile("doc.txt", "a\n\fb\n");
    mode_t saved = ::umask(0277);
    auto first = start({"-h0", "doc.txt"}, {"VERSALO_LPT1=out.prn"});
    bool prompted = first->waitForText(kPrompt);
    Headless second = runHeadless({"doc.txt"});
    ::umask(saved);
    ASSERT_TRUE(prompted);
    EXPECT_NE(second.out.find("Another VERSALO run is using the side files in this directory."), std::string::npos)
        << second.out;
    struct stat st {};
    ASSERT_EQ(::stat("VSLFRONT.TMP", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    first->send("k");
    expectGivenBack(*first);
    EXPECT_EQ(readFile("out.prn"), "b\n\r\f" "a\n\r\f");
}

// --- input --------------------------------------------------------------------

// big.txt, 60 MB of short lines: a file that the run is still splitting
// when the test changes the files after it.
void writeBigInput() {
    std::string line(99, 'x');
    line += '\n';
    std::string big;
    big.reserve(60'000'000);
    while (big.size() < 60'000'000) big += line;
    writeFile("big.txt", big);
}

TEST_F(FaultTest, AFileRemovedBeforeItsTurnIsReportedAndTheRestPrinted) {
    writeBigInput();
    writeFile("gone.txt", "x\n");
    writeFile("last.txt", "last\n");
    // The big file three times over, so that the split is still on it when
    // the run is stopped, however quickly it goes.
    auto run = start({"-tdm", "big.txt", "big.txt", "big.txt", "gone.txt", "last.txt"}, {});
    ASSERT_TRUE(run->waitFor([&] { return run->screen().find("File       big.txt:    Processing Page") != std::string::npos; },
                             10s, false));
    // Held still while the file goes, so that it surely goes first.
    run->signal(SIGSTOP);
    ::unlink("gone.txt");
    run->signal(SIGCONT);
    expectGivenBack(*run);
    EXPECT_NE(run->screen().find("gone.txt: ERROR opening file!"), std::string::npos) << run->screen();
}

TEST_F(FaultTest, AFileWhoseReadFailsIsToldAndNotPrintedAsAnEmptyOne) {
    // A process's own memory opens as a file and fails its first read (no
    // page is mapped at address 0), as a file on a failing disk does.
    writeFile("doc.txt", "a\n");
    Headless h = runHeadless({"-ob", "doc.txt", "/proc/self/mem"});
    expectClosing(h, "/proc/self/mem: ERROR reading file: Input/output error; it was skipped.");
    EXPECT_NE(h.out.find("1 sheet printed on their backs."), std::string::npos) << h.out;
    EXPECT_EQ(printed(), "\f");
}

TEST_F(FaultTest, ASideFileWhoseReadFailsFailsItsPassAndSaysWhy) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's runtime must be the first library loaded";
#else
    // Three pages: the backs side file holds page 2, whose second half is
    // on a failing part of the disk.
    writeFile("doc.txt", "one\n\ftwo\nmore of two\n\fthree\n");
    Headless h = runPiped({"-m0", "doc.txt"}, "k",
                          {"LD_PRELOAD=" VERSALO_FAILING_READ, "VERSALO_TEST_FAIL_READ=VSLBACK.TMP",
                           "VERSALO_TEST_FAIL_READ_AT=4"});
    expectClosing(h, "Error reading VSLBACK.TMP file: Input/output error.");
    EXPECT_NE(h.out.find("Fronts not printed: the backs pass failed."), std::string::npos) << h.out;
    EXPECT_EQ(h.out.find("printed on both sides"), std::string::npos) << h.out;
    expectNoSideFiles();
#endif
}

TEST_F(FaultTest, CtrlCEndsARunWaitingForAnInputThatSendsNothing) {
    writeBigInput();
    writeFile("slow.txt", "x\n");
    // The big file three times over, so that the split is still on it when
    // the run is stopped, however quickly it goes.
    auto run = start({"-tdm", "big.txt", "big.txt", "big.txt", "slow.txt"}, {});
    ASSERT_TRUE(run->waitFor([&] { return run->screen().find("File       big.txt:    Processing Page") != std::string::npos; },
                             10s, false));
    // By its turn the second file is a FIFO whose writer says nothing.
    run->signal(SIGSTOP);
    ::unlink("slow.txt");
    ASSERT_EQ(::mkfifo("slow.txt", 0600), 0);
    int writer = ::open("slow.txt", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    run->signal(SIGCONT);
    // Waiting in the read once it holds the FIFO open.
    std::string fds = "/proc/" + std::to_string(run->pid()) + "/fd";
    auto readsTheFifo = [&] {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(fds, ec))
            if (std::filesystem::read_symlink(e.path(), ec).filename() == "slow.txt") return true;
        return false;
    };
    ASSERT_TRUE(run->waitFor(readsTheFifo, 20s, false));
    std::this_thread::sleep_for(300ms);
    run->send("\x03");
    expectGivenBack(*run, 128 + SIGINT);
    ::close(writer);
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
