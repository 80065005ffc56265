#pragma once
// What the tests of the real binary share: its texts, a reader for FIFO
// printers, and a fixture that starts it and checks what it leaves behind.

#include "tests/e2e/headless.h"
#include "tests/e2e/pty.h"
#include "tests/support.h"

#include <atomic>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

inline const std::string kThanks = "Thank you for using VERSALO!";
inline const std::string kPrompt = "Once printing is finished, remove stack of paper";
inline const std::string kOffline = "Printer may be offline or jammed.  Please check it.";
// What a run says of a printer that it refused for good, LPT1's.
inline const std::string kRefused =
    "Nothing printed: LPT1 names a printer that cannot be used, which no wait would mend; set VERSALO_LPT1 to another.\n";

// Reads a FIFO printer on a thread of its own, optionally hanging up after
// a number of bytes, or holding still for a while before it reads, with
// the pipe made as small as it can be (`pipeSize`), so that it fills soon.
class FifoReader {
public:
    explicit FifoReader(const std::string& path, std::size_t hangUpAfter = 0, int stallMs = 0, int pipeSize = 0) {
        int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (pipeSize > 0) ::fcntl(fd, F_SETPIPE_SZ, pipeSize);
        thread_ = std::thread([this, fd, hangUpAfter, stallMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(stallMs));
            char buf[512];
            for (bool last = false; !last;) {
                last = stop_;
                std::size_t want = hangUpAfter ? std::min(sizeof buf, hangUpAfter - got_.size()) : sizeof buf;
                ssize_t n = ::read(fd, buf, want);
                if (n > 0) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    got_.append(buf, static_cast<std::size_t>(n));
                    last = false;
                    if (hangUpAfter && got_.size() >= hangUpAfter) break;
                } else if (!last) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            }
            ::close(fd);
            done_ = true;
        });
    }
    ~FifoReader() { finish(); }
    void finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool hungUp() const { return done_; }
    std::string got() {
        std::lock_guard<std::mutex> lock(mutex_);
        return got_;
    }

private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::mutex mutex_;
    std::string got_;
};

class TerminalRunTest : public RunTest {
protected:
    std::unique_ptr<PtyRun> start(std::vector<std::string> args, std::vector<std::string> env = {}) {
        args.insert(args.begin(), VERSALO_BINARY);
        return std::make_unique<PtyRun>(args, env, dir);
    }

    void expectNoSideFiles(const std::string& label = "") {
        for (const char* name : {"VSLFRONT.TMP", "VSLBACK.TMP", "VSLRFRNT.TMP"})
            EXPECT_FALSE(fileExists(name)) << name << " " << label;
    }

    // After the program: the normal screen ends with the closing text, the
    // terminal is out of the alternate screen with its cursor back.
    void expectGivenBack(PtyRun& run, int status = 0) {
        EXPECT_EQ(run.wait(), status);
        EXPECT_FALSE(run.altScreen());
        EXPECT_TRUE(run.cursorVisible());
        std::string screen = run.screen();
        std::size_t thanks = screen.find(kThanks);
        ASSERT_NE(thanks, std::string::npos) << screen;
        EXPECT_EQ(screen.find_first_not_of(" \n", thanks + kThanks.size()), std::string::npos) << screen;
        expectNoSideFiles();
    }

    // A headless run: exit status 0, the closing text last, `problem` (when
    // given) somewhere before it, no side file left.
    void expectClosing(const Headless& h, const std::string& problem, const std::string& label = "") {
        EXPECT_EQ(h.status, 0) << label;
        ASSERT_GE(h.out.size(), kThanks.size() + 1) << label;
        EXPECT_EQ(h.out.substr(h.out.size() - kThanks.size() - 1), kThanks + "\n") << label;
        if (!problem.empty()) {
            EXPECT_NE(h.out.find(problem), std::string::npos) << label << "\n" << h.out;
        }
        expectNoSideFiles(label);
    }

    // A run whose printer was refused for good: exit status 1, the line of
    // the reason (`reason` its start or a part of it) and then only what to
    // do and the closing text: no box, nothing left to finish.
    void expectRefused(const Headless& h, const std::string& reason, const std::string& label = "") {
        EXPECT_EQ(h.status, 1) << label;
        std::size_t at = h.out.find(reason);
        ASSERT_NE(at, std::string::npos) << label << "\n" << h.out;
        std::size_t end = h.out.find('\n', at);
        ASSERT_NE(end, std::string::npos) << label << "\n" << h.out;
        EXPECT_EQ(h.out.substr(end + 1),
                  kRefused + "VERSALO v1.0 prints text files on both sides of the paper.\n" + kThanks + "\n")
            << label << "\n" << h.out;
        EXPECT_EQ(h.out.find(kOffline), std::string::npos) << label << "\n" << h.out;
        expectNoSideFiles(label);
    }

    std::string printed(const std::string& path = "out.prn") { return readFile(path); }

    // With the offline box up, a reader comes to the FIFO printer; the
    // operator goes on and then turns the stack. What the reader got.
    std::string finishThroughNewReader(PtyRun& run, const std::string& fifo) {
        FifoReader reader(fifo);
        // The printer is tried again at most once a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        run.send("k");
        EXPECT_TRUE(run.waitForText(kPrompt));
        run.send("k");
        expectGivenBack(run);
        reader.finish();
        return reader.got();
    }
};
