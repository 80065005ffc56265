// The console's devices as the program opens them: without a terminal
// here, and through the module of terminal.cpp when there is one
// (platform/terminalmodule.h), whose display and keys are reached through
// its table.

#include "platform/modules.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "platform/terminalmodule.h"

#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <unistd.h>

namespace {

// What cut a call of the module's short, thrown again on this side.
void rethrow(int answer) {
    if (answer == 0) return;
    if (answer == kTerminalOutOfMemory) throw std::bad_alloc();
    if (answer == kTerminalFault) std::terminate();
    throw StopRequested{answer};
}

class ModuleDisplay final : public Display {
public:
    ModuleDisplay(const TerminalModule* calls, Display* display) : calls_(calls), display_(display) {}
    ~ModuleDisplay() override { calls_->destroy(display_); }
    void present(const Cell* cells, int col, int row, bool showCursor, bool topRowSpare) override {
        rethrow(calls_->present(display_, cells, col, row, showCursor, topRowSpare));
    }
    void close() override { rethrow(calls_->close(display_)); }
    void showLines(const char* const lines[], int count) override { rethrow(calls_->showLines(display_, lines, count)); }
    void showStatusLine(std::string_view text) override {
        rethrow(calls_->showStatusLine(display_, text.data(), text.size()));
    }
    void suspend() override { rethrow(calls_->suspend(display_)); }
    void resume() override { rethrow(calls_->resume(display_)); }

private:
    const TerminalModule* calls_;
    Display* display_;
};

class ModuleKeys final : public KeySource {
public:
    void attach(const TerminalModule* calls, KeySource* keys) {
        calls_ = calls;
        keys_ = keys;
    }
    int nextKey() override {
        int key = 0;
        rethrow(calls_->nextKey(keys_, key));
        return key;
    }
    bool keyWaiting() override {
        bool waiting = false;
        rethrow(calls_->keyWaiting(keys_, waiting));
        return waiting;
    }
    bool keyWaitingDuringWork() override {
        bool waiting = false;
        rethrow(calls_->keyWaitingDuringWork(keys_, waiting));
        return waiting;
    }
    bool typedLive() const override { return calls_->typedLive(keys_); }
    bool lastKeyWasEndOfInput() const override { return calls_->lastKeyWasEndOfInput(keys_); }
    int wakeDescriptor() const override { return calls_->wakeDescriptor(keys_); }

private:
    const TerminalModule* calls_ = nullptr;
    KeySource* keys_ = nullptr;
};

int checkStopAnswered() {
    try {
        checkStop();
        return 0;
    } catch (const StopRequested& stop) {
        return stop.signal;
    }
}

constexpr TerminalHost kHost{checkStopAnswered, stopRequested,          takeResizeFlag,
                             takeContinueFlag,  setEmergencyTerminal,   clearEmergencyTerminal};

// Whether the process has a terminal to draw on: standard output, or a
// controlling terminal that it may open.
bool haveTerminal(bool stdoutIsTerminal) {
    if (stdoutIsTerminal) return true;
    int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

} // namespace

namespace {
bool gStdoutCameClosed = false;
} // namespace

bool stdoutCameClosed() { return gStdoutCameClosed; }

ConsoleDevices openConsoleDevices(ConsoleUse use) {
    // A standard descriptor that came closed is taken by /dev/null before
    // anything else is opened: otherwise the first file of the run (or the
    // module) would take its number, and keys would be read from a side file.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) continue;
        if (fd == STDOUT_FILENO) gStdoutCameClosed = true;
        int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) ::close(null);
    }
    // Where the module has nothing to do, the devices are those it would
    // give: keys from standard input, no display.
    static PipeKeys stdinKeys(STDIN_FILENO);
    bool stdoutIsTerminal = ::isatty(STDOUT_FILENO) != 0;
    bool stdinIsTerminal = ::isatty(STDIN_FILENO) != 0;
    ConsoleDevices devices;
    devices.stdoutUnread = !stdoutIsTerminal || !stdinIsTerminal;
    devices.keys = &stdinKeys;
    // Help sent to a file or a pipe is read there; a screen on the terminal
    // would only cover whoever reads it (a pager). With keys from a pipe or
    // from /dev/null, a help screen would be closed by the end of input
    // before anyone read it: the text goes to the terminal as it is.
    if (use == ConsoleUse::Help && devices.stdoutUnread) return devices;
    if (use == ConsoleUse::Plain) {
        devices.keys = nullptr;
        devices.stdoutUnread = true;
        return devices;
    }
    if (!haveTerminal(stdoutIsTerminal)) return devices;
    std::string error;
    const TerminalModule* calls = terminalModule(error);
    if (calls == nullptr) {
        // A run at a terminal without its screen would print the backs and
        // then wait for a key that no prompt asked for, with the keys
        // echoed a line at a time: it does not start. Help is text either way.
        if (use == ConsoleUse::Run) devices.unusable = error;
        else std::fprintf(stderr, "versalo: no screen: %s\n", error.c_str());
        return devices;
    }
    TerminalOpened opened;
    rethrow(calls->open(&kHost, opened));
    static ModuleKeys moduleKeys;
    moduleKeys.attach(calls, opened.keys);
    if (opened.display != nullptr) devices.display = std::make_unique<ModuleDisplay>(calls, opened.display);
    devices.keys = opened.keys != nullptr ? &moduleKeys : nullptr;
    devices.stdoutOnScreen = opened.stdoutOnScreen;
    devices.stdoutUnread = opened.stdoutUnread;
    return devices;
}
