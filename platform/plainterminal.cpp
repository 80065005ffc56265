#include "platform/plainterminal.h"

#include "platform/codepage.h"
#include "platform/pckeys.h"
#include "platform/signals.h"

#include <cerrno>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

class PlainTerminal final : public Display, public KeySource {
public:
    // A job started in the background (`job`) writes nothing and sets no
    // mode until it is in the foreground: the terminal is someone else's
    // until then. Any other run holds the terminal in key modes from the
    // start, and a job from when it is brought to the foreground, so that a
    // key typed during a pass is neither echoed nor kept for the prompt that
    // follows.
    PlainTerminal(int outFd, int inFd, int ownFd, bool unicode, bool job = false)
        : outFd_(outFd), inFd_(inFd), ownFd_(ownFd), unicode_(unicode), job_(job) {
        if (!job_) holdKeys();
    }

    ~PlainTerminal() override { close(); }

    void present(const Cell*, int, int, bool, bool) override {}

    void showLines(const char* const boxLines[], int count) override {
        box_.assign(boxLines, boxLines + count);
        // A stop before the box is not one the box has to recover from.
        takeContinueFlag();
        boxLost_ = false;
        // In the background the box is written once the run is in the
        // foreground again.
        if (job_) return;
        if (writable()) writeBox();
        else boxLost_ = true;
    }

    void showStatusLine(std::string_view text) override {
        if (!job_ && writable()) writeText(plainText(text) + "\n");
    }

    void suspend() override {
        releaseKeys();
        boxLost_ = !box_.empty();
    }

    void resume() override {
        if (!job_) holdKeys();
    }

    void close() override {
        if (closed_) return;
        closed_ = true;
        releaseKeys();
        if (ownFd_ >= 0) ::close(ownFd_);
    }

    int nextKey() override {
        int key = stashed_;
        stashed_ = -1;
        if (job_ && key < 0) return jobKey();
        while (key < 0) {
            checkStop();
            // Back after Ctrl-Z, the box has scrolled away under what the
            // shell wrote meanwhile, and the shell may have put its own
            // modes back.
            if (takeContinueFlag()) {
                boxLost_ = !box_.empty();
                keepKeyModes();
            }
            // In the background (bg) nobody can answer yet; on a terminal
            // that was hung up, nobody ever will.
            if (!holdKeys()) {
                if (::tcgetpgrp(inFd_) < 0) {
                    hungUp_ = true;
                    return kKeyEsc;
                }
                ::poll(nullptr, 0, 100);
                continue;
            }
            if (boxLost_) {
                boxLost_ = false;
                writeBox();
            }
            key = readKeyWithin(100);
            // Under nohup no signal tells of it.
            if (key < 0 && terminalHungUp(inFd_)) {
                hungUp_ = true;
                return kKeyEsc;
            }
        }
        // The key closes the box.
        box_.clear();
        return key;
    }

    bool keyWaiting() override {
        checkStop();
        // A read from the background would stop the run.
        if (stashed_ < 0 && holdKeys()) stashed_ = readKeyWithin(0);
        return stashed_ >= 0;
    }

    bool typedLive() const override { return true; }

    bool lastKeyWasEndOfInput() const override { return hungUp_; }

private:
    bool inForeground() const { return ::tcgetpgrp(inFd_) == ::getpgrp(); }

    // Lines go where keys come from; without keys, wherever the lines go.
    bool writable() const { return inFd_ < 0 ? ::tcgetpgrp(outFd_) == ::getpgrp() : inForeground(); }

    // Puts the terminal in key modes unless it is in them already or it is
    // not the program's to change (the run is in the background); whether
    // it is in them now. The modes found are the ones given back.
    bool holdKeys() {
        if (keysHeld_) return true;
        if (inFd_ < 0 || !inForeground()) return false;
        keysHeld_ = true;
        modesSaved_ = ::tcgetattr(inFd_, &saved_) == 0;
        if (!modesSaved_) return true;
        keyModes_ = saved_;
        keyModes_.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        keyModes_.c_cc[VMIN] = 1;
        keyModes_.c_cc[VTIME] = 0;
        setEmergencyTerminal(inFd_, &saved_, nullptr);
        ::tcsetattr(inFd_, TCSANOW, &keyModes_);
        return true;
    }

    // Stopped and gone on in the background (Ctrl-Z, bg, and maybe kill
    // %1), the shell has its own modes back, which are not ours to change,
    // and changing them from there would stop the run.
    void releaseKeys() {
        if (!keysHeld_) return;
        keysHeld_ = false;
        if (!modesSaved_) return;
        clearEmergencyTerminal();
        if (inForeground()) ::tcsetattr(inFd_, TCSANOW, &saved_);
    }

    // The box's key for a job started in the background: once the job is
    // in the foreground the box is written, and the terminal is in key
    // modes only for as long as the read takes. A job sent back to the
    // background (Ctrl-Z, bg) waits again, and is written again at fg.
    int jobKey() {
        for (;;) {
            while (!inForeground()) {
                checkStop();
                // A terminal that was hung up (closed under a disowned job)
                // brings no job to the foreground again: nobody can answer.
                if (::tcgetpgrp(inFd_) < 0) {
                    hungUp_ = true;
                    return kKeyEsc;
                }
                ::poll(nullptr, 0, 150);
            }
            takeContinueFlag();
            writeBox();
            if (!holdKeys()) return kKeyEsc;
            struct Release {
                PlainTerminal& t;
                ~Release() { t.releaseKeys(); }
            } release{*this};
            for (;;) {
                checkStop();
                // A read from the background would stop the job as well.
                if (takeContinueFlag() || !inForeground()) break;
                int key = readKeyWithin(100);
                if (key >= 0) {
                    box_.clear();
                    return key;
                }
            }
            // The box begins again.
        }
    }

    std::string plainText(std::string_view cp437) const {
        if (unicode_) return cp437ToUtf8(cp437);
        std::string text;
        for (char c : cp437) text += cp437ToAscii(static_cast<std::uint8_t>(c));
        return text;
    }

    void writeBox() {
        std::string text = "\n";
        for (const std::string& line : box_) text += plainText(line) + "\n";
        writeText(text);
    }

    void writeText(std::string_view text) {
        for (std::size_t done = 0; done < text.size();) {
            ssize_t n = ::write(outFd_, text.data() + done, text.size() - done);
            if (n <= 0 && errno != EINTR) break;
            if (n > 0) done += static_cast<std::size_t>(n);
        }
    }

    // The shell may have put its own modes back while the program was
    // suspended.
    void keepKeyModes() {
        termios now{};
        if (!keysHeld_ || !modesSaved_ || !inForeground() || ::tcgetattr(inFd_, &now) != 0) return;
        if ((now.c_lflag & (ICANON | ECHO)) != 0) ::tcsetattr(inFd_, TCSANOW, &keyModes_);
    }

    int readByte(int timeoutMs) {
        pollfd p{inFd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return -1;
        unsigned char b = 0;
        return ::read(inFd_, &b, 1) == 1 ? b : -1;
    }

    int readKeyWithin(int timeoutMs) {
        int b = escapeBegun_ ? kKeyEsc : readByte(timeoutMs);
        escapeBegun_ = false;
        if (b < 0) return -1;
        // The rest of a sequence comes with its first byte.
        if (b == kKeyEsc) {
            int first = readByte(25);
            escapeBegun_ = first == kKeyEsc;
            return keyAfterEscape(first, [this] { return readByte(10); });
        }
        if (b == '\n' || b == '\r') return kKeyEnter;
        if (b == 127) return kKeyBackspace;
        if (b < 0x80) return b;
        std::string utf8(1, static_cast<char>(b));
        std::size_t length = utf8Length(static_cast<unsigned char>(b));
        for (std::size_t i = 1; i < length; ++i) {
            int c = readByte(10);
            if (c < 0) break;
            utf8 += static_cast<char>(c);
        }
        return static_cast<unsigned char>(utf8ToCp437(utf8)[0]);
    }

    int outFd_;
    int inFd_;
    int ownFd_;
    bool unicode_;
    bool job_;
    termios saved_{};
    termios keyModes_{};
    bool keysHeld_ = false;
    bool modesSaved_ = false;
    // The box waiting for its key was not written, or has scrolled away.
    bool boxLost_ = false;
    bool closed_ = false;
    bool hungUp_ = false;
    int stashed_ = -1;
    // An ESC that came after an ESC has been read; it begins the next key.
    bool escapeBegun_ = false;
    // The lines of the box that waits for its key.
    std::vector<std::string> box_;
};

} // namespace

OpenedTerminal openPlainTerminal(int outFd, int inFd, int ownFd, bool unicode, PlainUse use) {
    OpenedTerminal result;
    auto plain = std::make_unique<PlainTerminal>(outFd, inFd, ownFd, unicode, use == PlainUse::Job);
    if (inFd >= 0) result.keys = plain.get();
    result.display = std::move(plain);
    return result;
}

// Asked only once a read found nothing, so bytes still kept by the
// terminal have been read.
bool terminalHungUp(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}
