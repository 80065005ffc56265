// The cups: target on the real binary, against a private CUPS server that
// the test fixture started: every test makes queues of its own, whose
// backend keeps each job's document and options, and holds a job while the
// queue's fault file names a printer-state reason.

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/pdf_support.h"
#include "tests/pdf_fixture.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <atomic>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

const std::string kPaperOut = "Printer indicates that it is out of paper.  Add more";

// A private server of a test's own, which the test may freeze as a server
// that stops answering is frozen; `history` off, it forgets each job once done.
class OwnServer {
public:
    explicit OwnServer(bool history = true) {
        char state[] = "/tmp/vcups-state.XXXXXX";
        int fd = ::mkstemp(state);
        if (fd >= 0) ::close(fd);
        state_ = state;
        std::string command = std::string(history ? "" : "VERSALO_CUPSD_HISTORY=No ") + VERSALO_CUPS_FIXTURE +
                              " start " + state_ + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) return;
        std::ifstream in(state_);
        std::getline(in, dir);
        std::ifstream pidFile(dir + "/cupsd.pid");
        pidFile >> pid;
    }
    ~OwnServer() {
        thaw();
        std::string command = std::string(VERSALO_CUPS_FIXTURE) + " stop " + state_ + " >/dev/null 2>&1";
        (void)!std::system(command.c_str());
        ::unlink(state_.c_str());
    }
    bool running() const { return pid > 0; }
    void freeze() { ::kill(pid, SIGSTOP); }
    void thaw() {
        if (pid > 0) ::kill(pid, SIGCONT);
    }
    std::string dir;
    pid_t pid = -1;

private:
    std::string state_;
};

class CupsTest : public TerminalRunTest {
protected:
    // The queues and runs of the test go to `server` from here on.
    void use(const OwnServer& server) {
        server_ = server.dir;
        socket_ = server_ + "/cups.sock";
    }

    void SetUp() override {
        TerminalRunTest::SetUp();
        const char* state = std::getenv("VERSALO_CUPSD_STATE");
        ASSERT_NE(state, nullptr) << "run through ctest, which starts the private cupsd";
        // The server of this ctest run, which is the test's parent; run by
        // hand, the one that STATE itself names.
        std::string own = std::string(state) + "." + std::to_string(::getppid());
        std::ifstream in(fileExists(own) ? own : std::string(state));
        std::getline(in, server_);
        ASSERT_FALSE(server_.empty()) << "the private cupsd is not running";
        socket_ = server_ + "/cups.sock";
    }

    // CUPS_SERVER for the run (the test's server unless `server` is given),
    // and the queue's state read ten times a second.
    // Eight pages of their own form feeds (four sheets) to the queue, on a
    // terminal wide enough for the progress lines.
    std::unique_ptr<PtyRun> startEightPages(const std::string& queue) {
        std::string text;
        for (int page = 1; page <= 8; ++page) text += "page " + std::to_string(page) + "\n\f";
        writeFile("doc.txt", text.substr(0, text.size() - 1));
        PtyStart wide;
        wide.cols = 300;
        return std::make_unique<PtyRun>(std::vector<std::string>{VERSALO_BINARY, "-h0", "doc.txt"},
                                        env("cups:" + queue), dir, wide);
    }

    std::vector<std::string> env(const std::string& target, const std::string& server = "") {
        std::vector<std::string> e{"CUPS_SERVER=" + (server.empty() ? socket_ : server), "VERSALO_CUPS_POLL=0.1"};
        if (!target.empty()) e.push_back("VERSALO_LPT1=" + target);
        return e;
    }

    // ESC (sig 0) or the stop signal ends the run, with its own status.
    void stopWith(PtyRun& run, int sig) {
        if (sig == 0) run.send("\x1b");
        else run.signal(sig);
        expectGivenBack(run, sig == 0 ? 0 : 128 + sig);
    }

    std::string admin(const std::string& command) {
        return commandOutput("CUPS_SERVER='" + socket_ + "' " + command + " 2>&1");
    }

    // A queue of this test's own; its backend keeps the jobs in jobsDir(name).
    // The shared server outlives the test: a test run again (ctest --repeat)
    // gets a new queue, not the one that holds the earlier run's jobs: the
    // run that makes the jobs directory owns the name. Short enough that a
    // status line shows it whole, however many jobs the server has had.
    std::string makeQueue(const std::string& suffix = "") {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name, jobs;
        for (int run = 1;; ++run) {
            std::string tag = run == 1 ? "" : "-" + std::to_string(run);
            name = std::string(info->name()).substr(0, 32 - tag.size()) + tag + suffix;
            jobs = jobsDir(name);
            if (::mkdir(jobs.c_str(), 0777) == 0 || errno != EEXIST) break;
        }
        ::chmod(jobs.c_str(), 0777);
        admin("lpadmin -p " + name + " -E -v capture:" + jobs);
        return name;
    }
    std::string jobsDir(const std::string& queue) { return server_ + "/queues/" + queue; }

    void setFault(const std::string& queue, const std::string& reason) {
        std::string path = jobsDir(queue) + "/fault";
        writeFile(path, reason);
        ::chmod(path.c_str(), 0644);
    }

    static bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds limit = 10s) {
        for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
            if (holds()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return holds();
    }

    // The server takes a moment to mark a job cancelled.
    bool canceled(const std::string& queue) {
        return eventually([&] {
            return admin("lpstat -l -W completed -o " + queue).find("job-canceled-by-user") != std::string::npos;
        });
    }

    // The files of the queue's jobs by their job numbers, oldest first.
    std::vector<std::string> jobs(const std::string& queue) {
        std::vector<std::string> done;
        std::string list = commandOutput("ls '" + jobsDir(queue) + "' | grep '\\.done$' | sort -t- -k2 -n");
        for (std::size_t at = 0, end; (end = list.find('\n', at)) != std::string::npos; at = end + 1)
            done.push_back(jobsDir(queue) + "/" + list.substr(at, end - at - 5));
        return done;
    }

    std::string server_, socket_;
};

const std::string kDoc = "front one\n\fback one\n\ffront two\n";

TEST_F(CupsTest, EachPassIsAJobOfItsPagesAndThePromptWaitsForTheBacksToBeDone) {
    std::string queue = makeQueue();
    writeFile("doc.txt", kDoc);
    // A warning holds the backs job in the printer without stopping the pass.
    setFault(queue, "toner-low-warning");
    auto run = start({"-h0", "doc.txt"}, env("cups:" + queue));
    ASSERT_TRUE(run->waitForText(queue + ": job ")) << run->screen();
    ASSERT_TRUE(run->waitForText(" printing, 0 of 2 sheets sent.")) << run->screen();
    EXPECT_NE(run->screen().find("Printing on " + queue + ", job "), std::string::npos) << run->screen();
    EXPECT_EQ(run->screen().find(kPrompt), std::string::npos);
    setFault(queue, "");
    ASSERT_TRUE(run->waitForText(kPrompt));
    ASSERT_EQ(jobs(queue).size(), 1u);
    // The fronts job is made only after the operator turned the stack.
    EXPECT_EQ(admin("lpstat -o " + queue), "");
    // Held again, so that the status area can be read with the prompt gone.
    setFault(queue, "toner-low-warning");
    run->send("k");
    ASSERT_TRUE(run->waitForText(" printing, 0 of 2 sheets sent.")) << run->screen();
    EXPECT_NE(run->screen().find(" printed, 2 of 2 sheets done."), std::string::npos) << run->screen();
    EXPECT_NE(run->screen().find("completed: turn the 2 sheets and put them back."), std::string::npos)
        << run->screen();
    setFault(queue, "");
    expectGivenBack(*run);

    std::vector<std::string> done = jobs(queue);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(readFile(done[0] + ".title"), "doc.txt: backs");
    EXPECT_EQ(readFile(done[1] + ".title"), "doc.txt: fronts");
    EXPECT_EQ(pdfPages(done[0] + ".pdf"), (std::vector<std::string>{"back one\n", ""}));
    EXPECT_EQ(pdfPages(done[1] + ".pdf"), (std::vector<std::string>{"front two\n", "front one\n"}));
    for (const std::string& job : done) {
        std::string options = " " + readFile(job + ".options") + " ";
        for (const char* option : {"sides=one-sided", "outputorder=normal", "number-up=1", "page-set=all",
                                   "print-scaling=none"})
            EXPECT_NE(options.find(std::string(" ") + option + " "), std::string::npos) << option << options;
        EXPECT_EQ(readFile(job + ".copies"), "1");
    }
}

TEST_F(CupsTest, AJobOfOneSheetSaysOneSheet) {
    std::string queue = makeQueue();
    writeFile("doc.txt", "front one\n");
    std::vector<std::string> e = env("cups:" + queue);
    // Every status line written as it comes.
    e.push_back("TERM=dumb");
    auto run = start({"-h0", "doc.txt"}, e);
    ASSERT_TRUE(run->waitFor([&] { return run->output().find(kPrompt) != std::string::npos; })) << run->output();
    run->send("k");
    expectGivenBack(*run);
    for (const char* line : {" printed, 1 of 1 sheet done.", " completed: turn the 1 sheet and put it back.",
                             " completed, 1 sheet.", "1 sheet printed on both sides."})
        EXPECT_NE(run->output().find(line), std::string::npos) << line << "\n" << run->output();
}

TEST_F(CupsTest, AJobTitleIsUtf8WhateverTheFileNames) {
    // A name that is not UTF-8, and a title cut to its length inside a
    // character: the server drops a title with either.
    std::string queue = makeQueue();
    std::string latin1 = "caf\xe9.txt";
    std::string accented = std::string(189, 'a') + "\xc3\xa9\xc3\xa9.txt";
    writeFile(latin1, "one\n");
    writeFile(accented, "two\n");
    auto run = start({"-ob", latin1, accented}, env("cups:" + queue));
    expectGivenBack(*run);
    std::vector<std::string> done = jobs(queue);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(readFile(done[0] + ".title"), "caf?.txt, " + std::string(189, 'a') + "...: backs");
}

TEST_F(CupsTest, PaperOutGivesThePaperBoxAndOnceClearedTheJobCompletes) {
    std::string queue = makeQueue();
    writeFile("doc.txt", kDoc);
    setFault(queue, "media-empty-error");
    auto run = start({"-h0", "-ob", "doc.txt"}, env("cups:" + queue));
    ASSERT_TRUE(run->waitForText(kPaperOut)) << run->screen();
    setFault(queue, "");
    // The reason goes once the backend has seen the file empty; until then
    // a key shows the box again. Keys with no box up are dropped.
    for (int i = 0; i < 50 && run->waitForText(kPaperOut, 200ms); ++i) run->send("k");
    expectGivenBack(*run);
    ASSERT_EQ(jobs(queue).size(), 1u);
    EXPECT_EQ(pdfPages(jobs(queue)[0] + ".pdf"), (std::vector<std::string>{"back one\n", ""}));
}

TEST_F(CupsTest, EscapeInTheFaultBoxCancelsTheJobAndNoPromptFollows) {
    std::string queue = makeQueue();
    writeFile("doc.txt", kDoc);
    setFault(queue, "media-empty-error");
    auto run = start({"-h0", "doc.txt"}, env("cups:" + queue));
    ASSERT_TRUE(run->waitForText(kPaperOut)) << run->screen();
    run->send("\x1b");
    expectGivenBack(*run);
    EXPECT_EQ(run->screen().find(kPrompt), std::string::npos);
    EXPECT_NE(run->screen().find(": job "), std::string::npos);
    EXPECT_NE(run->screen().find(" canceled."), std::string::npos) << run->screen();
    EXPECT_TRUE(canceled(queue));
    EXPECT_EQ(admin("lpstat -o " + queue), "");
    EXPECT_EQ(jobs(queue).size(), 0u);
}

TEST_F(CupsTest, EscapeWhileTheJobPrintsCancelsItAndNoPromptFollows) {
    std::string queue = makeQueue();
    writeFile("doc.txt", kDoc);
    setFault(queue, "toner-low-warning");
    auto run = start({"-h0", "doc.txt"}, env("cups:" + queue));
    ASSERT_TRUE(run->waitForText(" printing, 0 of 2 sheets sent.")) << run->screen();
    run->send("\x1b");
    expectGivenBack(*run);
    EXPECT_EQ(run->screen().find(kPrompt), std::string::npos);
    EXPECT_TRUE(canceled(queue));
    setFault(queue, "");
    EXPECT_EQ(jobs(queue).size(), 0u);
}

TEST_F(CupsTest, AStopSignalWhileTheJobPrintsCancelsIt) {
    std::string queue = makeQueue();
    writeFile("doc.txt", kDoc);
    setFault(queue, "toner-low-warning");
    auto run = start({"-h0", "doc.txt"}, env("cups:" + queue));
    ASSERT_TRUE(run->waitForText(" printing, 0 of 2 sheets sent.")) << run->screen();
    run->signal(SIGTERM);
    expectGivenBack(*run, 128 + SIGTERM);
    EXPECT_TRUE(canceled(queue));
    setFault(queue, "");
    EXPECT_EQ(jobs(queue).size(), 0u);
}

TEST_F(CupsTest, EscapeWhileTheDocumentIsStillBeingSentCancelsTheJob) {
    std::string queue = makeQueue();
    std::string big;
    for (int page = 0; page < 12000; ++page) {
        for (int line = 1; line <= 60; ++line) big += "a line of a long job " + std::to_string(line) + "\n";
        big += "\f";
    }
    writeFile("big.txt", big);
    auto run = start({"big.txt"}, env("cups:" + queue));
    ASSERT_TRUE(run->waitForText("Printing on " + queue + ", job ", 20s)) << run->screen();
    run->send("\x1b");
    expectGivenBack(*run);
    EXPECT_EQ(run->screen().find(kPrompt), std::string::npos);
    EXPECT_NE(run->screen().find(" canceled."), std::string::npos) << run->screen();
    // Cancelled while it was still coming in, the job is done with (CUPS
    // 2.4 gives it no reason that says so) and its backend never ran.
    EXPECT_TRUE(eventually([&] { return admin("lpstat -o " + queue).empty(); }));
    EXPECT_NE(admin("lpstat -W completed -o " + queue), "");
    EXPECT_EQ(jobs(queue).size(), 0u);
}

TEST_F(CupsTest, ADisabledQueueIsOfflineUntilItIsEnabled) {
    std::string queue = makeQueue();
    admin("cupsdisable " + queue);
    writeFile("doc.txt", kDoc);
    auto run = start({"-h0", "doc.txt"}, env("cups:" + queue));
    ASSERT_TRUE(run->waitForText(kOffline)) << run->screen();
    // Still offline: the box comes back after a key.
    run->send("k");
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(run->waitForText(kOffline));
    admin("cupsenable " + queue);
    run->send("k");
    ASSERT_TRUE(run->waitForText(kPrompt));
    run->send("k");
    expectGivenBack(*run);
    EXPECT_EQ(jobs(queue).size(), 2u);
}

TEST_F(CupsTest, AJobWhoseDocumentCannotBeStartedIsNotLeftOnTheServer) {
    std::string queue = makeQueue();
    writeFile("doc.txt", kDoc);
    // Without a font the pages drawn for the queue's paper cannot be
    // started, once the job is on the server.
    writeFile("fonts.conf", "<?xml version=\"1.0\"?><fontconfig></fontconfig>\n");
    std::vector<std::string> e = env("cups:" + queue);
    e.push_back("FONTCONFIG_FILE=" + dir + "/fonts.conf");
    Headless h = runHeadless({"-ob", "-h0", "doc.txt"}, e);
    expectClosing(h, queue + ": the PDF document could not be started");
    // Nothing waits there for a document that never comes.
    EXPECT_TRUE(eventually([&] { return admin("lpstat -o " + queue).empty(); })) << admin("lpstat -o " + queue);
    EXPECT_EQ(jobs(queue).size(), 0u);
}

TEST_F(CupsTest, AQueueThatCannotTakeTheJobIsOfflineWithTheReason) {
    std::string rejecting = makeQueue("R");
    admin("cupsreject " + rejecting);
    struct Case {
        std::string queue, reason;
    };
    const Case cases[] = {
        {rejecting, "not accepting jobs"},
    };
    writeFile("doc.txt", kDoc);
    for (const Case& c : cases) {
        auto run = start({"-h0", "doc.txt"}, env("cups:" + c.queue));
        ASSERT_TRUE(run->waitForText(kOffline)) << c.queue;
        // A key tries again; ESC gives up.
        run->send("k");
        ASSERT_TRUE(run->waitForText(kOffline)) << c.queue;
        run->send("\x1b");
        expectGivenBack(*run);
        EXPECT_EQ(run->screen().find(kPrompt), std::string::npos);
        EXPECT_NE(run->screen().find(c.queue + ": "), std::string::npos) << run->screen();
        EXPECT_NE(run->screen().find(c.reason), std::string::npos) << run->screen();
    }
}

// A queue that the server says it does not have is no printer to wait
// for: the run ends before its first pass, where a queue that is there
// but takes no job (above) or a server that is down (below) is waited for.
TEST_F(CupsTest, AQueueTheServerDoesNotHaveEndsTheRunBeforeItsFirstPass) {
    writeFile("doc.txt", kDoc);
    auto run = start({"-h0", "doc.txt"}, env("cups:no-such-queue"));
    expectGivenBack(*run, 1);
    const std::string screen = run->flatScreen();
    EXPECT_NE(screen.find("no-such-queue: The printer or class does not exist."), std::string::npos) << screen;
    EXPECT_NE(screen.find(kRefused.substr(0, kRefused.size() - 1)), std::string::npos) << screen;
    EXPECT_EQ(run->output().find(kOffline), std::string::npos);
    EXPECT_EQ(run->output().find(kPrompt), std::string::npos);
}

TEST_F(CupsTest, AServerThatCannotBeReachedIsAnOfflinePrinter) {
    writeFile("doc.txt", kDoc);
    std::string queue = makeQueue();
    auto run = start({"doc.txt"}, env("cups:" + queue, dir + "/no-server.sock"));
    ASSERT_TRUE(run->waitForText(kOffline));
    run->send("\x1b");
    expectGivenBack(*run);
    // Said as for the default destination, with libcups's own reason.
    EXPECT_NE(run->screen().find(queue + ": the print server cannot be reached ("), std::string::npos)
        << run->screen();
}

TEST_F(CupsTest, TheDefaultOfAServerThatCannotBeReachedIsNotCalledMissing) {
    writeFile("doc.txt", kDoc);
    Headless h = runHeadless({"-ob", "doc.txt"}, env("cups:", dir + "/no-server.sock"));
    expectClosing(h, "\ncups: the print server cannot be reached.\n");
    EXPECT_EQ(h.out.find("no default destination"), std::string::npos) << h.out;
}

TEST_F(CupsTest, AJobLeftWhileTheServerIsDownIsSaidToBeLikelyToPrint) {
    // ESC, or a stop signal, once the server is down: the job cannot be
    // canceled, and the server prints it once it is back.
    for (int stop : {0, SIGTERM}) {
        // A server of this test's own, stopped under the job.
        std::string state = dir + "/own.state";
        ASSERT_EQ(std::system(("'" VERSALO_CUPS_FIXTURE "' start '" + state + "' >/dev/null 2>&1").c_str()), 0);
        std::string own;
        std::ifstream(state) >> own;
        ASSERT_FALSE(own.empty());
        std::string jobs = own + "/queues/q";
        ::mkdir(jobs.c_str(), 0777);
        ::chmod(jobs.c_str(), 0777);
        writeFile(jobs + "/fault", "toner-low-warning");
        ::chmod((jobs + "/fault").c_str(), 0644);
        commandOutput("CUPS_SERVER='" + own + "/cups.sock' lpadmin -p q -E -v capture:" + jobs + " 2>&1");
        writeFile("doc.txt", kDoc);
        auto run = start({"-h0", "doc.txt"}, {"CUPS_SERVER=" + own + "/cups.sock", "VERSALO_CUPS_POLL=0.1",
                                              "VERSALO_LPT1=cups:q"});
        bool printing = run->waitForText(" printing, 0 of 2 sheets sent.");
        std::system(("'" VERSALO_CUPS_FIXTURE "' stop '" + state + "' >/dev/null 2>&1").c_str());
        ASSERT_TRUE(printing) << run->screen();
        stopWith(*run, stop);
        EXPECT_NE(run->screen().find("q: job 1 could not be canceled and may still print: "), std::string::npos)
            << stop << "\n" << run->screen();
    }
}

// A server that takes connections and never says a word, at `path`,
// until it goes; then whatever is put there answers.
class MuteServer {
public:
    explicit MuteServer(const std::string& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        bound_ = path.size() < sizeof addr.sun_path && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                 ::listen(fd_, 64) == 0;
    }
    ~MuteServer() { leave(); }
    bool bound() const { return bound_; }
    int fd() const { return fd_; }
    void leave() {
        if (fd_ < 0) return;
        ::close(fd_);
        ::unlink(path_.c_str());
        fd_ = -1;
    }

private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
};

TEST_F(CupsTest, AServerThatDoesNotAnswerHasNoDefaultAndTheRunGoesOn) {
    std::string path = dir + "/mute.sock";
    MuteServer mute(path);
    ASSERT_TRUE(mute.bound());
    writeFile("doc.txt", kDoc);
    auto run = start({"-ob", "doc.txt"}, env("", path));
    ASSERT_TRUE(run->waitForText(kOffline)) << run->screen();
    run->send("\x1b");
    expectGivenBack(*run);
    EXPECT_NE(run->screen().find("Cannot open /dev/lp0"), std::string::npos) << run->screen();
}

// A server at `path` that answers every request with `reply` and hangs up.
class GarbledServer {
public:
    GarbledServer(const std::string& path, std::string reply) : mute_(path), reply_(std::move(reply)), path_(path) {
        if (mute_.bound()) thread_ = std::thread([this] { serve(); });
    }
    ~GarbledServer() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool bound() const { return mute_.bound(); }

private:
    void serve() {
        int fd = mute_.fd();
        while (!done_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1) continue;
            int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            char buf[65536];
            pollfd r{c, POLLIN, 0};
            if (::poll(&r, 1, 2000) == 1) (void)!::read(c, buf, sizeof buf);
            (void)!::write(c, reply_.data(), reply_.size());
            // Hung up only once the client has: what it still sends is taken.
            ::shutdown(c, SHUT_WR);
            while (::poll(&r, 1, 2000) == 1 && ::read(c, buf, sizeof buf) > 0) {
            }
            ::close(c);
        }
    }
    MuteServer mute_;
    std::string reply_, path_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// A server at `path` that answers every request on the first connection
// it takes that it knows no such thing, and never says a word on any other.
class ForgetfulServer {
public:
    explicit ForgetfulServer(const std::string& path) : mute_(path) {
        if (mute_.bound()) thread_ = std::thread([this] { serve(); });
    }
    ~ForgetfulServer() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        for (int fd : others_) ::close(fd);
    }
    bool bound() const { return mute_.bound(); }
    int connections() const { return connections_; }

private:
    void serve() {
        int first = -1;
        std::string in;
        while (!done_) {
            pollfd p[2] = {{mute_.fd(), POLLIN, 0}, {first, POLLIN, 0}};
            if (::poll(p, 2, 20) <= 0) continue;
            if ((p[0].revents & POLLIN) != 0) {
                int c = ::accept4(mute_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
                ++connections_;
                if (first < 0) first = c;
                else others_.push_back(c);
            }
            if (first < 0 || (p[1].revents & (POLLIN | POLLHUP)) == 0) continue;
            char buf[65536];
            ssize_t n = ::read(first, buf, sizeof buf);
            if (n <= 0) {
                ::close(first);
                first = -2; // the first one is not taken again
                continue;
            }
            in.append(buf, static_cast<std::size_t>(n));
            // A request is its headers and the body that they give the length of.
            std::size_t end = in.find("\r\n\r\n");
            std::size_t length = in.find("Content-Length: ");
            if (end == std::string::npos || length == std::string::npos) continue;
            std::size_t body = std::strtoul(in.c_str() + length + 16, nullptr, 10);
            if (in.size() < end + 4 + body || body < 8) continue;
            std::string id = in.substr(end + 4 + 4, 4);
            in.erase(0, end + 4 + body);
            std::string ipp = std::string("\x02\x00\x04\x06", 4) + id + "\x01" + "\x47" + std::string("\x00\x12", 2) +
                              "attributes-charset" + std::string("\x00\x05", 2) + "utf-8" + "\x48" +
                              std::string("\x00\x1b", 2) + "attributes-natural-language" + std::string("\x00\x02", 2) +
                              "en" + "\x03";
            std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: " +
                                 std::to_string(ipp.size()) + "\r\n\r\n" + ipp;
            (void)!::send(first, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
        if (first >= 0) ::close(first);
    }
    MuteServer mute_;
    std::vector<int> others_;
    std::atomic<int> connections_{0};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

TEST_F(CupsTest, AQueueTheServerDoesNotKnowIsNotLookedForOverAConnectionThatWaitsForEver) {
    // libcups looks for a destination that the server said it does not
    // know among the printers on the network, over a connection of its
    // own, with no deadline: a server that does not answer there held the
    // run for ever.
    ForgetfulServer server(dir + "/forgetful.sock");
    ASSERT_TRUE(server.bound());
    writeFile("doc.txt", kDoc);
    auto started = std::chrono::steady_clock::now();
    Headless h = runHeadless({"-ob", "doc.txt"}, env("cups:Nope", dir + "/forgetful.sock"));
    expectRefused(h, "Nope: The printer or class does not exist.\n");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(server.connections(), 1);
}

TEST_F(CupsTest, AnAnswerThatCannotBeReadIsSaidSo) {
    // libcups would say the last system error's text, which has nothing to
    // do with it ("Success").
    struct Case {
        const char* label;
        std::string reply;
        const char* said;
    };
    const std::string unreadable = "the print server's answer could not be read.";
    const Case cases[] = {
        {"no HTTP", std::string("\x01\x02 no answer of a print server\r\n\r\n"), unreadable.c_str()},
        {"broken off", std::string("HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: 1000\r\n\r\n\x02\x00", 74),
         unreadable.c_str()},
        {"none at all", "", "the print server hung up without an answer."},
    };
    writeFile("doc.txt", kDoc);
    for (const Case& c : cases) {
        GarbledServer server(dir + "/garbled.sock", c.reply);
        ASSERT_TRUE(server.bound()) << c.label;
        Headless h = runHeadless({"-ob", "doc.txt"}, env("cups:Office", dir + "/garbled.sock"));
        expectClosing(h, std::string("\nOffice: ") + c.said + "\n", c.label);
    }
}

TEST_F(CupsTest, AQueueOnAServerThatDoesNotAnswerIsOfflineUntilItAnswers) {
    std::string queue = makeQueue();
    writeFile("doc.txt", kDoc);
    std::string path = dir + "/mute.sock";
    MuteServer mute(path);
    ASSERT_TRUE(mute.bound());
    auto run = start({"-h0", "doc.txt"}, env("cups:" + queue, path));
    ASSERT_TRUE(run->waitForText(kOffline, 15s)) << run->screen();
    // Still silent: a key shows the box again after the next wait.
    run->send("k");
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(run->waitForText(kOffline, 15s)) << run->screen();
    // The server answers at that address again.
    mute.leave();
    ASSERT_EQ(::symlink(socket_.c_str(), path.c_str()), 0);
    run->send("k");
    ASSERT_TRUE(run->waitForText(kPrompt, 20s)) << run->screen();
    run->send("k");
    expectGivenBack(*run);
    EXPECT_EQ(jobs(queue).size(), 2u);
    // The status line that says why, under the box.
    EXPECT_NE(run->output().find(queue + ": the print server does not answer."), std::string::npos);
}

TEST_F(CupsTest, EscapeOrAStopSignalEndsTheWaitForAServerThatDoesNotAnswer) {
    std::string path = dir + "/mute.sock";
    MuteServer mute(path);
    ASSERT_TRUE(mute.bound());
    writeFile("doc.txt", kDoc);
    for (int sig : {0, SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig == 0 ? "ESC" : strsignal(sig));
        auto run = start({"-h0", "doc.txt"}, env("cups:Office", path));
        // Well into the wait for the server's answer, which nothing on the
        // screen shows.
        std::this_thread::sleep_for(1500ms);
        auto asked = std::chrono::steady_clock::now();
        stopWith(*run, sig);
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 1500ms);
        EXPECT_EQ(run->screen().find(kPrompt), std::string::npos);
    }
}

// A server at `path` that answers every connection a little at a time and
// never ends: after `head`, one piece of `piece` every 20 ms, for ever.
class TricklingServer {
public:
    TricklingServer(const std::string& path, std::string head, std::string piece)
        : mute_(path), head_(std::move(head)), piece_(std::move(piece)) {
        if (mute_.bound()) thread_ = std::thread([this] { serve(); });
    }
    ~TricklingServer() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        for (const Client& c : clients_) ::close(c.fd);
    }
    bool bound() const { return mute_.bound(); }

private:
    struct Client {
        int fd;
        bool answering = false;
        std::size_t sent = 0;
    };
    void serve() {
        while (!done_) {
            std::vector<pollfd> polled{{mute_.fd(), POLLIN, 0}};
            for (const Client& c : clients_) polled.push_back({c.fd, POLLIN, 0});
            (void)::poll(polled.data(), polled.size(), 20);
            if ((polled[0].revents & POLLIN) != 0)
                if (int c = ::accept4(mute_.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK); c >= 0)
                    clients_.push_back({c});
            for (std::size_t i = 0; i < clients_.size(); ++i) {
                Client& c = clients_[i];
                char buf[65536];
                if (i + 1 < polled.size() && (polled[i + 1].revents & POLLIN) != 0 && ::read(c.fd, buf, sizeof buf) > 0)
                    c.answering = true;
                if (!c.answering) continue;
                // A client that went is not written to again.
                if (c.sent == 0) (void)!::send(c.fd, head_.data(), head_.size(), MSG_NOSIGNAL);
                if (::send(c.fd, piece_.data(), piece_.size(), MSG_NOSIGNAL) < 0 && errno != EAGAIN) c.answering = false;
                ++c.sent;
            }
        }
    }
    MuteServer mute_;
    std::string head_, piece_;
    std::vector<Client> clients_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

TEST_F(CupsTest, AServerThatTricklesItsAnswerForEverDoesNotAnswerAndEscapeOrAStopSignalEndsTheWait) {
    // libcups asks its wait callback only after a quarter of a second
    // without a byte, so a server that keeps sending a little must be
    // given up by the request's own deadline.
    struct Case {
        const char* label;
        std::string head, piece;
    };
    const Case cases[] = {
        {"headers", "HTTP/1.1 200 OK\r\n", "X-Trickle: more\r\n"},
        {"body",
         "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: 1000000000\r\n\r\n" +
             std::string("\x02\x00\x00\x00\x00\x00\x00\x01\x01", 9),
         std::string("\x42\x00\x01" "a\x00\x01" "b", 7)},
    };
    writeFile("doc.txt", kDoc);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TricklingServer server(dir + "/trickle.sock", c.head, c.piece);
        ASSERT_TRUE(server.bound());
        std::vector<std::string> e = env("cups:Office");
        e[0] = "CUPS_SERVER=" + dir + "/trickle.sock";
        {
            auto started = std::chrono::steady_clock::now();
            auto run = start({"-h0", "doc.txt"}, e);
            ASSERT_TRUE(run->waitForText(kOffline, 15s)) << run->screen();
            EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
            EXPECT_NE(run->output().find("Office: the print server does not answer."), std::string::npos);
            run->send("\x1b");
            expectGivenBack(*run);
        }
        // ESC too, long before the deadline: the call is made to look.
        for (int sig : {0, SIGTERM}) {
            SCOPED_TRACE(sig == 0 ? "ESC" : "SIGTERM");
            auto run = start({"-h0", "doc.txt"}, e);
            std::this_thread::sleep_for(1500ms);
            auto asked = std::chrono::steady_clock::now();
            stopWith(*run, sig);
            EXPECT_LT(std::chrono::steady_clock::now() - asked, 1500ms);
            EXPECT_EQ(run->output().find(kOffline), std::string::npos);
        }
        // The default destination's lookup keeps its own bound.
        e[e.size() - 1] = "VERSALO_LPT1=cups:";
        auto started = std::chrono::steady_clock::now();
        Headless h = runHeadless({"-ob", "doc.txt"}, e);
        expectClosing(h, "\ncups: the print server cannot be reached.\n", c.label);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    }
}

// The big job's document takes a while to send: the server is frozen while
// it comes in.
std::string bigDocument(int pages) {
    std::string big;
    for (int page = 0; page < pages; ++page) {
        for (int line = 1; line <= 60; ++line) big += "a line of a long job " + std::to_string(line) + "\n";
        big += "\f";
    }
    return big;
}

// A server in front of another that stops taking a document after `limit`
// bytes, at `path`, until release(); or, with `trickle`, takes only that
// many bytes every tenth of a second.
class StallingServer {
public:
    StallingServer(const std::string& path, const std::string& target, long limit, long trickle = 0) : path_(path) {
        release_ = path + ".release";
        std::string fixture = VERSALO_CUPS_FIXTURE;
        std::string script = fixture.substr(0, fixture.rfind('/')) + "/stall-proxy.py";
        std::string limitText = std::to_string(limit), trickleText = std::to_string(trickle);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execlp("python3", "python3", script.c_str(), path.c_str(), target.c_str(), limitText.c_str(),
                     release_.c_str(), trickleText.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 200 && !fileExists(path); ++i) std::this_thread::sleep_for(10ms);
    }
    ~StallingServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::unlink(path_.c_str());
        ::unlink(release_.c_str());
    }
    bool listening() const { return fileExists(path_); }
    void release() { writeFile(release_, ""); }

private:
    std::string path_, release_;
    pid_t pid_ = -1;
};

// A page whose drawing is megabytes that do not compress, more than a
// connection's buffers hold.
std::string bulkyPdf() {
    std::string noise;
    for (std::uint32_t x = 1; noise.size() < 4'000'000;) {
        x = x * 1103515245u + 12345u;
        noise += static_cast<char>('a' + (x >> 16) % 26);
    }
    std::string content = "BT /F1 24 Tf 72 700 Td (Bulky page) Tj ET\n%" + noise + "\n";
    return rawPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
                   " /Resources << /Font << /F1 5 0 R >> >> >>",
                   "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
                   "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
}

TEST_F(CupsTest, AServerThatTakesTheDocumentEverSoSlowlyIsOfflineAndEscapeOrAStopSignalEndsTheWait) {
    // The document's writes, of 64 KB, go on a little at a time (a kilobyte
    // every tenth of a second), never long without a byte, where libcups
    // never asks its wait callback.
    std::string queue = makeQueue();
    writeFile("bulky.pdf", bulkyPdf());
    struct Case {
        const char* label;
        int sig;     // 0: ESC
        bool offline;  // waits for the offline box instead, then lets the server read again
    };
    const Case cases[] = {{"ESC", 0, false}, {"SIGTERM", SIGTERM, false}, {"offline until taken", 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        StallingServer stalling(dir + "/stall.sock", socket_, 100'000, 1'024);
        ASSERT_TRUE(stalling.listening());
        auto run = start({"-of", "bulky.pdf"}, env("cups:" + queue, dir + "/stall.sock"));
        ASSERT_TRUE(run->waitForText("Printing on " + queue + ", job ", 20s)) << run->screen();
        if (c.offline) {
            ASSERT_TRUE(run->waitForText(kOffline, 15s)) << run->screen();
            stalling.release();
            run->send("k");
            expectGivenBack(*run);
            ASSERT_EQ(jobs(queue).size(), 1u);
            EXPECT_EQ(pdfPages(jobs(queue)[0] + ".pdf"), (std::vector<std::string>{"Bulky page\n"}));
            continue;
        }
        std::this_thread::sleep_for(1500ms);
        auto asked = std::chrono::steady_clock::now();
        stopWith(*run, c.sig);
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 1500ms);
        EXPECT_TRUE(eventually([&] { return admin("lpstat -o " + queue).empty(); }));
        EXPECT_EQ(jobs(queue).size(), 0u);
    }
}

TEST_F(CupsTest, AServerThatStopsTakingTheDocumentIsOfflineUntilItTakesItAgain) {
    std::string queue = makeQueue();
    writeFile("big.txt", bigDocument(4000));
    StallingServer stalling(dir + "/stall.sock", socket_, 200'000);
    ASSERT_TRUE(stalling.listening());
    auto run = start({"-ob", "big.txt"}, env("cups:" + queue, dir + "/stall.sock"));
    ASSERT_TRUE(run->waitForText(kOffline, 20s)) << run->screen();
    // Still not taken: the box comes back after the next wait.
    run->send("k");
    ASSERT_TRUE(run->waitFor([&] { return run->screen().find(kOffline) == std::string::npos; }, 5s)) << run->screen();
    ASSERT_TRUE(run->waitForText(kOffline, 15s)) << run->screen();
    stalling.release();
    run->send("k");
    expectGivenBack(*run);
    // Every page, and the blank back of the last one, in one job.
    ASSERT_EQ(jobs(queue).size(), 1u);
    EXPECT_EQ(pdfInfo(jobs(queue)[0] + ".pdf", "Pages"), "2001");
}

TEST_F(CupsTest, AServerThatStopsTakingTheDocumentIsToldWhyAndEscapeInItsBoxCancelsTheJob) {
    // Without a terminal the status lines can be read in order, and the box
    // is closed as with ESC by the end of input.
    std::string queue = makeQueue();
    writeFile("big.txt", bigDocument(4000));
    StallingServer stalling(dir + "/stall.sock", socket_, 200'000);
    ASSERT_TRUE(stalling.listening());
    Headless h = runHeadless({"-ob", "big.txt"}, env("cups:" + queue, dir + "/stall.sock"));
    expectClosing(h, kOffline + "\nNo key came before the end of input: the box was closed as with ESC.\n" + queue +
                         ": the print server does not answer.\n");
    EXPECT_NE(h.out.find(" canceled.\n"), std::string::npos) << h.out;
    EXPECT_TRUE(eventually([&] { return admin("lpstat -o " + queue).empty(); }));
    EXPECT_EQ(jobs(queue).size(), 0u);
}

TEST_F(CupsTest, EscapeOrAStopSignalEndsAJobWhoseServerIsFrozen) {
    OwnServer server;
    ASSERT_TRUE(server.running());
    use(server);
    std::string queue = makeQueue();
    writeFile("doc.txt", kDoc);
    struct Case {
        const char* label;
        std::string file, waitFor; // frozen once `waitFor` is on the screen
        int sig;                   // 0: ESC
        bool inBox;                // sent once the offline box is up, else a moment into the wait
    };
    const Case cases[] = {
        {"printing, ESC", "doc.txt", " printing, 0 of 2 sheets sent.", 0, false},
        {"printing, SIGINT", "doc.txt", " printing, 0 of 2 sheets sent.", SIGINT, false},
        {"printing, SIGTERM in the box", "doc.txt", " printing, 0 of 2 sheets sent.", SIGTERM, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A warning holds the job in the printer, being polled.
        setFault(queue, "toner-low-warning");
        auto run = start({"-h0", c.file}, env("cups:" + queue));
        ASSERT_TRUE(run->waitForText(c.waitFor, 20s)) << run->screen();
        server.freeze();
        if (c.inBox) ASSERT_TRUE(run->waitForText(kOffline, 15s)) << run->screen();
        else std::this_thread::sleep_for(1500ms);
        auto asked = std::chrono::steady_clock::now();
        stopWith(*run, c.sig);
        // The cancel is tried for a moment.
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 2500ms);
        EXPECT_EQ(run->screen().find(kPrompt), std::string::npos);
        if (c.sig == 0) {
            EXPECT_NE(run->flatScreen().find("could not be canceled and may still print: the print server does not answer."),
                      std::string::npos)
                << run->screen();
        }
        server.thaw();
        setFault(queue, "");
        admin("cancel -a " + queue);
        EXPECT_TRUE(eventually([&] { return admin("lpstat -o " + queue).empty(); }));
    }
}

TEST_F(CupsTest, EscapeOrAStopSignalEndsAJobWhoseDocumentTheServerStoppedTaking) {
    std::string queue = makeQueue();
    writeFile("big.txt", bigDocument(4000));
    struct Case {
        const char* label;
        int sig;    // 0: ESC
        bool inBox; // sent once the offline box is up, else a moment into the wait
    };
    const Case cases[] = {
        {"ESC", 0, false},
        {"SIGTERM", SIGTERM, false},
        {"SIGTERM in the box", SIGTERM, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        StallingServer stalling(dir + "/stall.sock", socket_, 200'000);
        ASSERT_TRUE(stalling.listening());
        auto run = start({"-ob", "big.txt"}, env("cups:" + queue, dir + "/stall.sock"));
        ASSERT_TRUE(run->waitForText("Printing on " + queue + ", job ", 20s)) << run->screen();
        if (c.inBox) ASSERT_TRUE(run->waitForText(kOffline, 15s)) << run->screen();
        else std::this_thread::sleep_for(1500ms);
        auto asked = std::chrono::steady_clock::now();
        stopWith(*run, c.sig);
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 1500ms);
        // The server still answers on its other connections: the job is canceled there.
        EXPECT_TRUE(eventually([&] { return admin("lpstat -o " + queue).empty(); }));
        EXPECT_EQ(jobs(queue).size(), 0u);
    }
}

TEST_F(CupsTest, AServerFrozenWhileTheJobPrintsIsOfflineUntilItAnswers) {
    OwnServer server;
    ASSERT_TRUE(server.running());
    use(server);
    std::string queue = makeQueue();
    writeFile("doc.txt", kDoc);
    setFault(queue, "toner-low-warning");
    auto run = start({"-h0", "doc.txt"}, env("cups:" + queue));
    ASSERT_TRUE(run->waitForText(" printing, 0 of 2 sheets sent.")) << run->screen();
    server.freeze();
    ASSERT_TRUE(run->waitForText(kOffline, 15s)) << run->screen();
    server.thaw();
    run->send("k");
    EXPECT_TRUE(run->waitForText(queue + ": the print server does not answer.")) << run->screen();
    setFault(queue, "");
    ASSERT_TRUE(run->waitForText(kPrompt, 20s)) << run->screen();
    run->send("k");
    expectGivenBack(*run);
    EXPECT_EQ(jobs(queue).size(), 2u);
}

TEST_F(CupsTest, AServerThatForgetsDoneJobsHasThemPrintedAndTheFrontsFollow) {
    OwnServer server(false);
    ASSERT_TRUE(server.running());
    use(server);
    std::string queue = makeQueue();
    writeFile("doc.txt", kDoc);
    auto run = start({"-h0", "doc.txt"}, env("cups:" + queue));
    ASSERT_TRUE(run->waitForText(kPrompt, 20s)) << run->screen();
    run->send("k");
    expectGivenBack(*run);
    EXPECT_EQ(run->output().find(kOffline), std::string::npos);
    EXPECT_EQ(jobs(queue).size(), 2u);
    EXPECT_NE(run->output().find(": taken as printed."), std::string::npos);
}

TEST_F(CupsTest, AJobCanceledElsewhereEndsTheRunWithoutThePrompt) {
    std::string queue = makeQueue();
    writeFile("doc.txt", kDoc);
    setFault(queue, "toner-low-warning");
    // Wide enough for the command to stand on one line.
    PtyStart wide;
    wide.cols = 300;
    auto run = std::make_unique<PtyRun>(std::vector<std::string>{VERSALO_BINARY, "-h0", "doc.txt"},
                                        env("cups:" + queue), dir, wide);
    ASSERT_TRUE(run->waitForText(" printing, 0 of 2 sheets sent.")) << run->screen();
    admin("cancel -a " + queue);
    expectGivenBack(*run);
    EXPECT_EQ(run->screen().find(kPrompt), std::string::npos);
    EXPECT_NE(run->screen().find(" was canceled."), std::string::npos) << run->screen();
    setFault(queue, "");
}

TEST_F(CupsTest, WithNoPrinterSetTheDefaultDestinationPrints) {
    std::string queue = makeQueue();
    // The only test that sets the server's default.
    admin("lpadmin -d " + queue);
    writeFile("doc.txt", kDoc);
    for (const std::string& target : {std::string(), std::string("cups:")}) {
        auto run = start({"-h0", "-ob", "doc.txt"}, env(target));
        ASSERT_TRUE(run->waitForText("Printing on " + queue + ", job ")) << run->screen();
        expectGivenBack(*run);
    }
    EXPECT_EQ(jobs(queue).size(), 2u);
}

TEST_F(CupsTest, BothPassesPrintOnTheQueuesOwnPaperOrTheUsersOwn) {
    // Queues with drivers: each job goes through the queue's filters, and the
    // backend keeps what they made of it, a PDF or PostScript.
    const std::string generic = "lsb/usr/cupsfilters/Generic-PDF_Printer-PDF.ppd";
    const std::string cupsPdf = "lsb/usr/cups-pdf/CUPS-PDF_opt.ppd";
    struct PaperCase {
        std::string label, ppd, pageSize, own; // own: the user's paper in lpoptions
        std::string media;                     // as the job asks for it; "" for none
        std::string size;                      // the document's pages
    };
    const PaperCase cases[] = {
        {"A4", generic, "A4", "", "iso_a4_210x297mm", "595 x 842"},
        {"Letter", generic, "Letter", "", "na_letter_8.5x11in", "612 x 792"},
        {"OwnLetter", generic, "A4", "media=Letter", "na_letter_8.5x11in", "612 x 792"},
        {"OwnA4", generic, "Letter", "media=iso_a4_210x297mm", "iso_a4_210x297mm", "595 x 842"},
        // The size that "lpoptions -l" offers a queue with a driver.
        {"OwnPageSize", generic, "A4", "PageSize=Legal", "na_legal_8.5x14in", "612 x 1008"},
        // The default that cups-pdf queues have: Letter borderless.
        {"Borderless", cupsPdf, "Letter", "", "na_letter_8.5x11in_borderless", "0 0 612.00 792.00"},
        // A queue that says nothing prints on the system's paper.
        {"Raw", "", "", "", "", "612 x 792"},
    };
    writeFile("doc.txt", kDoc);
    for (const PaperCase& c : cases) {
        std::string queue = makeQueue(c.label);
        if (!c.ppd.empty()) admin("lpadmin -p " + queue + " -m " + c.ppd + " -o PageSize=" + c.pageSize);
        std::string home = dir + "/home" + c.label;
        ::mkdir(home.c_str(), 0700);
        ::mkdir((home + "/.cups").c_str(), 0700);
        writeFile(home + "/.cups/lpoptions", c.own.empty() ? "" : "Dest " + queue + " " + c.own + "\n");
        std::vector<std::string> e = env("cups:" + queue);
        e.push_back("HOME=" + home);
        e.push_back("PAPERSIZE=letter");
        expectClosing(runPiped({"-h0", "doc.txt"}, "k", e), "", c.label);
        std::vector<std::string> done = jobs(queue);
        ASSERT_EQ(done.size(), 2u) << c.label;
        for (const std::string& job : done) {
            std::string options = " " + readFile(job + ".options") + " ";
            if (c.media.empty()) EXPECT_EQ(options.find(" media="), std::string::npos) << c.label << options;
            else EXPECT_NE(options.find(" media=" + c.media + " "), std::string::npos) << c.label << options;
            std::string document = readFile(job + ".pdf");
            if (document.rfind("%!PS", 0) == 0)
                EXPECT_NE(document.find("%%HiResBoundingBox: " + c.size + "\n"), std::string::npos) << c.label;
            else
                EXPECT_EQ(pdfInfo(job + ".pdf", "Page size").substr(0, c.size.size()), c.size) << c.label;
        }
    }
}

TEST_F(CupsTest, APdfQueuePrintsEachPageOnASheetOfItsOwnMedia) {
    // A queue with a driver: the job goes through its filters, and the
    // backend keeps what they made of it.
    std::string queue = makeQueue();
    admin("lpadmin -p " + queue + " -m lsb/usr/cupsfilters/Generic-PDF_Printer-PDF.ppd");
    std::string doc;
    for (int page = 1; page <= 5; ++page)
        doc += "page " + std::to_string(page) + "\n" + std::string(page == 3 ? 70 : 0, '\n') + "\f";
    writeFile("doc.txt", doc);
    auto run = start({"-ob", "doc.txt"}, env("cups:" + queue));
    expectGivenBack(*run, 0);
    ASSERT_EQ(jobs(queue).size(), 1u);
    std::string out = jobs(queue)[0];
    // Pages 2 and 4, and the blank back of page 5; page 3's 71 lines did
    // not spill onto a sheet of their own.
    EXPECT_EQ(pdfInfo(out + ".pdf", "Pages"), "3");
    EXPECT_EQ(pdfPages(out + ".pdf"), (std::vector<std::string>{"page 2\n", "page 4\n", ""}));
}

TEST_F(CupsTest, PdfDocumentsPrintTheirPagesInTheTextJobsOfEachPass) {
    std::string queue = makeQueue();
    std::vector<FixturePage> pages;
    for (const char* text : {"Three 1", "Three 2", "Three 3"}) pages.push_back(fixturePage(612, 792, text));
    // The last one landscape, which the sheet gets turned a quarter.
    pages.back() = fixturePage(842, 595, "Three 3");
    writeFile("three.pdf", makeFixturePdf(pages));
    writeFile("notes.txt", "notes first\n\fnotes second\n");
    writeFile("damaged.pdf", "%PDF-1.4\n1 0 obj\n<< >>\nendobj\n");
    Headless h = runPiped({"-h0", "three.pdf", "damaged.pdf", "notes.txt"}, "x", env("cups:" + queue));
    expectClosing(h, "damaged.pdf: skipped, it is damaged (");
    std::vector<std::string> done = jobs(queue);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(pdfPages(done[0] + ".pdf"), (std::vector<std::string>{"Three 2\n", "", "notes second\n"}));
    EXPECT_EQ(pdfPages(done[1] + ".pdf"), (std::vector<std::string>{"notes first\n", "Three 3\n", "Three 1\n"}));
    // One size of sheet in both jobs, and the options of text jobs.
    std::string size = pdfInfo(done[0] + ".pdf", "Page size");
    for (const std::string& job : done) {
        std::string boxes = commandOutput("pdfinfo -box -f 1 -l 3 '" + job + ".pdf'");
        for (int page = 1; page <= 3; ++page)
            EXPECT_NE(boxes.find("Page    " + std::to_string(page) + " size:  " + size), std::string::npos) << boxes;
        std::string options = " " + readFile(job + ".options") + " ";
        for (const char* option : {"sides=one-sided", "outputorder=normal", "number-up=1", "page-set=all"})
            EXPECT_NE(options.find(std::string(" ") + option + " "), std::string::npos) << option << options;
        EXPECT_EQ(readFile(job + ".copies"), "1");
    }
}

// A calibration against a queue: the answers are kept for it, and its next
// job of backs is drawn turned when the sides did not agree.
TEST_F(CupsTest, ACalibratedQueueHasItsBacksDrawnTurned) {
    std::string queue = makeQueue();
    auto run = start({"--calibrate"}, env("cups:" + queue));
    ASSERT_TRUE(run->waitForText("that the blank sides face up and the top edge of the printed pages")) << run->screen();
    run->send("k");
    for (const char* question : {"Is each FRONT page on the other side", "Are FRONT 1 and BACK 1 on the same sheet",
                                 "Do the arrows of a sheet's FRONT and BACK"}) {
        ASSERT_TRUE(run->waitForText(question)) << run->screen();
        run->send(std::string(question).starts_with("Do") ? "n" : "y");
    }
    expectGivenBack(*run);
    ASSERT_EQ(jobs(queue).size(), 2u);
    EXPECT_NE(pdfPages(jobs(queue)[0] + ".pdf").at(0).find("BACK of sheet 1"), std::string::npos);
    std::string profile = readFile(std::string(std::getenv("XDG_CONFIG_HOME")) + "/versalo/paper-paths");
    // Kept under the server too: the test's own is not the system's.
    EXPECT_NE(profile.find("[cups:" + queue + "@" + socket_ + "]\nblank sides = up\ntop edge = away from the printer\n"
                           "fronts = last to first\nbacks = turned 180 degrees\n"),
              std::string::npos)
        << profile;
    writeFile("doc.txt", kDoc);
    auto next = start({"-h0", "doc.txt"}, env("cups:" + queue));
    ASSERT_TRUE(next->waitForText("points away from the printer. Put the stack back in the printer tray.")) << next->screen();
    next->send("k");
    expectGivenBack(*next);
    std::vector<std::string> done = jobs(queue);
    ASSERT_EQ(done.size(), 4u);
    auto rotations = [](const std::string& pdf) {
        std::string info = commandOutput("pdfinfo -f 1 -l 9 '" + pdf + "' 2>/dev/null");
        std::vector<int> r;
        for (std::size_t at = info.find(" rot: "); at != std::string::npos; at = info.find(" rot: ", at + 1))
            r.push_back(std::atoi(info.c_str() + at + 6));
        return r;
    };
    EXPECT_EQ(rotations(done[2] + ".pdf"), (std::vector<int>{180, 180}));
    EXPECT_EQ(rotations(done[3] + ".pdf"), (std::vector<int>{0, 0}));
    EXPECT_EQ(pdfPages(done[2] + ".pdf"), (std::vector<std::string>{"back one\n", ""}));
}

// A job canceled on the server: the closing text gives the command that
// prints the rest, and that command finishes the work.
TEST_F(CupsTest, AfterACanceledJobTheClosingTextGivesTheCommandThatFinishesIt) {
    std::string queue = makeQueue();
    writeFile("doc.txt", kDoc);
    setFault(queue, "toner-low-warning");
    // Wide enough for the command to stand on one line.
    PtyStart wide;
    wide.cols = 300;
    auto run = std::make_unique<PtyRun>(std::vector<std::string>{VERSALO_BINARY, "-h0", "doc.txt"},
                                        env("cups:" + queue), dir, wide);
    ASSERT_TRUE(run->waitForText(" printing, 0 of 2 sheets sent.")) << run->screen();
    admin("cancel -a " + queue);
    expectGivenBack(*run);
    setFault(queue, "");
    std::string closing = run->screen();
    EXPECT_NE(closing.find("0 of the 2 sheets asked for were printed."), std::string::npos) << closing;
    std::size_t at = closing.find("To finish the work: ");
    ASSERT_NE(at, std::string::npos) << closing;
    std::string command = closing.substr(at + 20, closing.find('\n', at) - at - 20);
    command.erase(command.find_last_not_of(' ') + 1);
    // The queue and its server go with the command: pasted into a shell
    // that names neither, it prints where the run did.
    EXPECT_EQ(command, "VERSALO_LPT1=cups:" + queue + " CUPS_SERVER=" + socket_ + " XDG_CONFIG_HOME=" +
                           std::getenv("XDG_CONFIG_HOME") + " versalo --sheets=1- -h0 doc.txt");
    std::string program = VERSALO_BINARY;
    commandOutput("env -u VERSALO_LPT1 -u CUPS_SERVER PATH='" + program.substr(0, program.rfind('/')) +
                  "':\"$PATH\" sh -c 'printf k | " + command + "'");
    std::vector<std::string> done = jobs(queue);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(pdfPages(done[0] + ".pdf"), (std::vector<std::string>{"back one\n", ""}));
    EXPECT_EQ(pdfPages(done[1] + ".pdf"), (std::vector<std::string>{"front two\n", "front one\n"}));
}

// The default destination that PRINTER chose for the run is named in the
// command that finishes it: pasted into a shell where PRINTER is not set,
// the fronts go to the queue the backs went to.
TEST_F(CupsTest, TheCommandThatFinishesARunOnTheDefaultDestinationNamesItsQueue) {
    std::string queue = makeQueue();
    writeFile("doc.txt", kDoc);
    // An empty VERSALO_LPT1 is one not set.
    std::vector<std::string> e = env("");
    e.push_back("VERSALO_LPT1=");
    e.push_back("PRINTER=" + queue);
    Headless h = runHeadless({"-h0", "doc.txt"}, e);
    std::size_t at = h.out.find(", and run: ");
    ASSERT_NE(at, std::string::npos) << h.out;
    std::string command = h.out.substr(at + 11, h.out.find('\n', at) - at - 11);
    EXPECT_TRUE(command.starts_with("VERSALO_LPT1=cups:" + queue + " CUPS_SERVER=")) << command;
    std::string program = VERSALO_BINARY;
    commandOutput("env -u VERSALO_LPT1 -u CUPS_SERVER -u PRINTER PATH='" + program.substr(0, program.rfind('/')) +
                  "':\"$PATH\" sh -c 'printf k | " + command + "'");
    std::vector<std::string> done = jobs(queue);
    ASSERT_EQ(done.size(), 2u) << command;
    EXPECT_EQ(pdfPages(done[1] + ".pdf"), (std::vector<std::string>{"front two\n", "front one\n"}));
}

// ESC while the fronts' job prints: the sheets the server counts as done
// have their fronts (the last sheets, as the fronts go last first), and the
// command that finishes the work prints the others.
TEST_F(CupsTest, EscDuringAJobCountsTheSheetsTheServerHasDone) {
    std::string queue = makeQueue();
    auto run = startEightPages(queue);
    ASSERT_TRUE(run->waitForText(kPrompt)) << run->screen();
    writeFile(jobsDir(queue) + "/printed", "3");
    writeFile(jobsDir(queue) + "/hold", "");
    run->send("k");
    ASSERT_TRUE(run->waitForText(" printing, 3 of 4 sheets sent.")) << run->screen();
    run->send("\x1b");
    expectGivenBack(*run);
    ::unlink((jobsDir(queue) + "/hold").c_str());
    std::string closing = run->screen();
    EXPECT_NE(closing.find("3 of the 4 sheets asked for were printed."), std::string::npos) << closing;
    EXPECT_NE(closing.find("To finish, put the stack of sheet 1 back"), std::string::npos) << closing;
    EXPECT_NE(closing.find("versalo -of --sheets=1-1 -h0 doc.txt"), std::string::npos) << closing;
}

// A queue with a driver counts each sheet as its filter passes it on, which
// for a short job is at once: a jam holds the whole job before any sheet
// is out. ESC in the fault box takes none of those sheets as printed.
TEST_F(CupsTest, SheetsCountedWhileThePrinterReportsAFaultAreNotTakenAsPrinted) {
    std::string queue = makeQueue();
    admin("lpadmin -p " + queue + " -m lsb/usr/cupsfilters/Generic-PDF_Printer-PDF.ppd");
    auto run = startEightPages(queue);
    ASSERT_TRUE(run->waitForText(kPrompt)) << run->screen();
    setFault(queue, "media-jam-error");
    run->send("k");
    ASSERT_TRUE(run->waitForText("the paper is jammed")) << run->screen();
    ASSERT_TRUE(run->waitForText(" printing, 4 of 4 sheets sent.")) << run->screen();
    run->send("\x1b");
    expectGivenBack(*run);
    setFault(queue, "");
    std::string closing = run->screen();
    EXPECT_NE(closing.find("stopped while the printer reported a fault: 0 of its sheets are taken as printed"),
              std::string::npos) << closing;
    EXPECT_NE(closing.find("0 of the 4 sheets asked for were printed."), std::string::npos) << closing;
    EXPECT_NE(closing.find("To finish, put the stack of sheets 1 to 4 back"), std::string::npos) << closing;
    EXPECT_NE(closing.find("versalo -of --sheets=1- -h0 doc.txt"), std::string::npos) << closing;
}

// While a box waits, the reason behind it and the count of the stack to
// turn are on the screen, not under the box.
TEST_F(CupsTest, TheReasonAndTheCountAreReadWhileTheirBoxesWait) {
    writeFile("doc.txt", kDoc);
    std::string rejecting = makeQueue("R");
    admin("cupsreject " + rejecting);
    auto run = start({"-h0", "doc.txt"}, env("cups:" + rejecting));
    ASSERT_TRUE(run->waitForText(kOffline));
    EXPECT_TRUE(run->waitForText("not accepting jobs")) << run->screen();
    run->send("\x1b");
    expectGivenBack(*run);
    std::string queue = makeQueue();
    auto good = start({"-h0", "doc.txt"}, env("cups:" + queue));
    ASSERT_TRUE(good->waitForText(kPrompt)) << good->screen();
    EXPECT_NE(good->screen().find("The backs are printed: turn the 2 sheets."), std::string::npos) << good->screen();
    good->send("k");
    expectGivenBack(*good);
}

// The user's own paper is asked for only where the queue prints it: the
// queue would put on its own default what was drawn for another size, off
// the sheet. A queue that takes custom sizes takes one within its range.
TEST_F(CupsTest, TheUsersOwnPaperThatTheQueueDoesNotPrintGivesWayToItsDefault) {
    const std::string generic = "lsb/usr/cupsfilters/Generic-PDF_Printer-PDF.ppd";
    const std::string custom = "lsb/usr/cups-pdf/CUPS-PDF_opt.ppd";
    struct OwnCase {
        std::string label, ppd, own;
        std::string media; // as the job asks for it
        std::string said;  // after "Paper ", "" for nothing said
        std::string size = "595 x 842";
    };
    const OwnCase cases[] = {
        {"Tabloid", generic, "media=Tabloid", "iso_a4_210x297mm",
         "\"Tabloid\" is not one that QUEUE takes: the pages are on iso_a4_210x297mm."},
        {"Custom", generic, "media=custom_100x150mm_100x150mm", "iso_a4_210x297mm",
         "\"custom_100x150mm_100x150mm\" is not one that QUEUE takes: the pages are on iso_a4_210x297mm."},
        {"Unknown", generic, "media=bogus", "iso_a4_210x297mm",
         "\"bogus\" is not known to QUEUE: the pages are on iso_a4_210x297mm."},
        {"InRange", custom, "media=custom_100x150mm_100x150mm", "custom_100x150mm_100x150mm", ""},
        // A driver's name in any case, as lp takes it.
        {"LowerCase", generic, "media=a5", "iso_a5_148x210mm", "", "420 x 595"},
    };
    std::string text = "front\n\f";
    for (int line = 1; line <= 60; ++line) text += "line " + std::to_string(line) + "\n";
    writeFile("doc.txt", text);
    for (const OwnCase& c : cases) {
        std::string queue = makeQueue(c.label);
        admin("lpadmin -p " + queue + " -m " + c.ppd + " -o PageSize=A4");
        std::string home = dir + "/own" + c.label;
        ::mkdir(home.c_str(), 0700);
        ::mkdir((home + "/.cups").c_str(), 0700);
        writeFile(home + "/.cups/lpoptions", "Dest " + queue + " " + c.own + "\n");
        std::vector<std::string> e = env("cups:" + queue);
        e.push_back("HOME=" + home);
        std::string said = c.said;
        if (std::size_t at = said.find("QUEUE"); at != std::string::npos) said.replace(at, 5, queue);
        Headless h = runPiped({"-ob", "-h0", "doc.txt"}, "", e);
        expectClosing(h, said.empty() ? "" : "Paper " + said, c.label);
        if (said.empty()) {
            EXPECT_EQ(h.out.find("Paper \""), std::string::npos) << c.label << h.out;
        }
        std::vector<std::string> done = jobs(queue);
        ASSERT_EQ(done.size(), 1u) << c.label;
        std::string options = " " + readFile(done[0] + ".options") + " ";
        EXPECT_NE(options.find(" media=" + c.media + " "), std::string::npos) << c.label << options;
        std::string document = readFile(done[0] + ".pdf");
        if (document.rfind("%!PS", 0) == 0) continue;
        // The text is on the sheet the queue put out.
        EXPECT_EQ(pdfInfo(done[0] + ".pdf", "Page size").substr(0, c.size.size()), c.size) << c.label;
        std::vector<std::string> pages = pdfPages(done[0] + ".pdf");
        ASSERT_EQ(pages.size(), 1u) << c.label;
        EXPECT_NE(pages[0].find("line 60\n"), std::string::npos) << c.label << pages[0];
    }
}

// The prefix in any case is the prefix; an instance that no lpoptions file
// makes is refused as a queue that the server does not know is, where
// libcups would make it up out of the queue's own options.
TEST_F(CupsTest, AQueueIsNamedInAnyCaseOfItsPrefixAndOnlyByAnInstanceThatIsMade) {
    std::string queue = makeQueue();
    writeFile("doc.txt", kDoc);
    std::string home = dir + "/home";
    ::mkdir(home.c_str(), 0700);
    ::mkdir((home + "/.cups").c_str(), 0700);
    writeFile(home + "/.cups/lpoptions", "Dest " + queue + "/draft number-up=2\n");
    std::vector<std::string> e = env("");
    e.push_back("HOME=" + home);
    auto with = [&](const std::string& target) {
        std::vector<std::string> all = e;
        all.push_back("VERSALO_LPT1=" + target);
        return all;
    };
    expectClosing(runPiped({"-ob", "-h0", "doc.txt"}, "", with("CUPS:" + queue)), "2 sheets printed on their backs.");
    ASSERT_EQ(jobs(queue).size(), 1u);
    expectClosing(runPiped({"-ob", "-h0", "doc.txt"}, "", with("cups:" + queue + "/draft")),
                  "2 sheets printed on their backs.");
    ASSERT_EQ(jobs(queue).size(), 2u);
    Headless h = runPiped({"-ob", "-h0", "doc.txt"}, "", with("cups:" + queue + "/drat"));
    expectClosing(h, queue + "/drat: the printer has no instance \"drat\" (no lpoptions file names it).");
    EXPECT_NE(h.out.find("0 of the 2 sheets asked for were printed."), std::string::npos) << h.out;
    EXPECT_EQ(jobs(queue).size(), 2u);
    EXPECT_EQ(admin("lpstat -o " + queue), "");
}

} // namespace

namespace {

// The rows of the box that stands from the row of `first` to that of `last`,
// both texts of it; none when either is not on the screen.
std::vector<std::string> boxRows(const PtyRun& run, const std::string& first, const std::string& last) {
    int top = 0, bottom = 0;
    for (int r = 1; r <= 25; ++r) {
        if (top == 0 && run.row(r).find(first) != std::string::npos) top = r;
        if (top != 0 && run.row(r).find(last) != std::string::npos) bottom = r;
    }
    std::vector<std::string> rows;
    for (int r = top; top != 0 && r <= bottom; ++r) rows.push_back(run.row(r));
    return rows;
}

bool holds(const std::vector<std::string>& rows, const std::string& text) {
    for (const std::string& row : rows)
        if (row.find(text) != std::string::npos) return true;
    return false;
}

const std::string kPressKey = "Press ESC to abort, or any other key to continue.";

// A queue's fault box holds what troubles the printer, is told again as the
// trouble changes, and goes by itself once the printer is well again: no
// line the job says after the reason can bury it.
TEST_F(CupsTest, AQueuesFaultBoxSaysWhatTroublesThePrinterAndGoesOnceItIsGone) {
    std::string queue = makeQueue();
    writeFile("doc.txt", kDoc);
    setFault(queue, "media-jam-error");
    auto run = start({"-h0", "-ob", "doc.txt"}, env("cups:" + queue));
    ASSERT_TRUE(run->waitForText(kOffline)) << run->screen();
    auto inBox = [&](const std::string& text) {
        return run->waitFor([&] { return holds(boxRows(*run, kOffline, kPressKey), text); }, 5s);
    };
    EXPECT_TRUE(inBox(queue + ": the paper is jammed")) << run->screen();
    EXPECT_TRUE(inBox("(media-jam-error).")) << run->screen();
    setFault(queue, "door-open-error");
    EXPECT_TRUE(inBox("a door is open")) << run->screen();
    EXPECT_TRUE(inBox("(door-open-error).")) << run->screen();
    EXPECT_FALSE(holds(boxRows(*run, kOffline, kPressKey), "media-jam")) << run->screen();
    // Well again: no key is needed.
    setFault(queue, "");
    EXPECT_TRUE(run->waitFor([&] { return run->screen().find(kOffline) == std::string::npos; }, 5s))
        << run->screen();
    if (run->screen().find(kOffline) != std::string::npos) run->send("k");
    expectGivenBack(*run);
    ASSERT_EQ(jobs(queue).size(), 1u);
    EXPECT_EQ(pdfPages(jobs(queue)[0] + ".pdf"), (std::vector<std::string>{"back one\n", ""}));
}

// A job canceled on the server while its fault box waits ends the run as
// soon as the driver sees it, as any canceled job does.
TEST_F(CupsTest, AJobCanceledElsewhereWhileItsFaultBoxWaitsEndsTheRunAtOnce) {
    std::string queue = makeQueue();
    writeFile("doc.txt", kDoc);
    setFault(queue, "media-empty-error");
    auto run = start({"-h0", "doc.txt"}, env("cups:" + queue));
    ASSERT_TRUE(run->waitForText(kPaperOut)) << run->screen();
    for (const std::string& text : {queue + ": the printer is out of paper", std::string("(media-empty-error).")})
        EXPECT_TRUE(run->waitFor([&] { return holds(boxRows(*run, kPaperOut, kPressKey), text); }, 5s))
            << run->screen();
    admin("cancel -a " + queue);
    EXPECT_TRUE(run->waitFor([&] { return run->screen().find(kPaperOut) == std::string::npos; }, 5s))
        << run->screen();
    if (run->screen().find(kPaperOut) != std::string::npos) run->send("k");
    expectGivenBack(*run);
    setFault(queue, "");
    std::string closing = run->screen();
    EXPECT_EQ(closing.find(kPrompt), std::string::npos);
    EXPECT_NE(closing.find(" was canceled."), std::string::npos) << closing;
    EXPECT_NE(closing.find("0 of the 2 sheets asked for were printed."), std::string::npos) << closing;
    std::string flat = run->flatScreen();
    std::size_t at = flat.find("To finish the work: ");
    ASSERT_NE(at, std::string::npos) << closing;
    EXPECT_NE(flat.find(" versalo --sheets=1- -h0 doc.txt", at), std::string::npos) << closing;
}

} // namespace
