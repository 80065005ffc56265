// The object through which the program reaches the module of terminal.cpp,
// and the module's side of the program's signals (platform/terminalmodule.h).

#include "platform/modules.h"
#include "platform/signals.h"
#include "platform/terminalmodule.h"

#include <exception>
#include <new>

namespace {

// Carries calls between the program and the terminal code in both directions. The program calls
// through the gCalls table, whose entries forward to the display and key source that open handed
// out. The terminal code calls checkStop and its companions, which forward to the host through
// this pointer. They use it unchecked, so open must come first.
const TerminalHost* gHost = nullptr;

// Every call answers what cut it short instead of throwing it: the
// program's side has a runtime of its own, which could not catch it.
template <class Call>
int guarded(Call&& call) {
    try {
        call();
        return 0;
    } catch (const StopRequested& stop) {
        // A stop makes a round trip: the host's checkStop answers 2, the module's checkStop throws
        // StopRequested{2}, and this turns it back into 2. Signal numbers are positive, so they
        // cannot be mistaken for the negative codes below.
        return stop.signal;
    } catch (const std::bad_alloc&) {
        return kTerminalOutOfMemory;
    } catch (...) {
        return kTerminalFault;
    }
}

class Calls final : public TerminalModule {
public:
    constexpr Calls() : TerminalModule({sizeof(TerminalModule), kModuleBuild}) {}

    int open(const TerminalHost* host, TerminalOpened& opened) const override {
        // Set before the devices are opened, as opening them may already ask for the signal state.
        // Only the pointer is kept.
        gHost = host;
        return guarded([&] {
            ConsoleDevices devices = openTerminalDevices();
            // Ownership passes to the caller, who gives the display back through destroy. If
            // opening throws, `opened` keeps its former values.
            opened.display = devices.display.release();
            opened.keys = devices.keys;
            opened.stdoutOnScreen = devices.stdoutOnScreen;
            opened.stdoutUnread = devices.stdoutUnread;
        });
    }
    void destroy(Display* display) const override {
        // Deleted here because the module's own runtime allocated it. The answer is dropped, so a
        // failure goes unreported.
        guarded([&] { delete display; });
    }

    int present(Display* display, const Cell* cells, int col, int row, bool showCursor,
                bool topRowSpare) const override {
        return guarded([&] { display->present(cells, col, row, showCursor, topRowSpare); });
    }
    int close(Display* display) const override {
        return guarded([&] { display->close(); });
    }
    int showLines(Display* display, const char* const lines[], int count) const override {
        return guarded([&] { display->showLines(lines, count); });
    }
    int showStatusLine(Display* display, const char* text, std::size_t size) const override {
        return guarded([&] { display->showStatusLine(std::string_view(text, size)); });
    }
    int suspend(Display* display) const override {
        return guarded([&] { display->suspend(); });
    }
    int resume(Display* display) const override {
        return guarded([&] { display->resume(); });
    }

    int nextKey(KeySource* keys, int& key) const override {
        // `key` is assigned only when nextKey returns, so it means nothing after a nonzero answer.
        return guarded([&] { key = keys->nextKey(); });
    }
    int keyWaiting(KeySource* keys, bool& waiting) const override {
        return guarded([&] { waiting = keys->keyWaiting(); });
    }
    int keyWaitingDuringWork(KeySource* keys, bool& waiting) const override {
        return guarded([&] { waiting = keys->keyWaitingDuringWork(); });
    }
    // This and the next two return their value directly, with no room for a code, so what they
    // call must not throw.
    bool typedLive(const KeySource* keys) const override { return keys->typedLive(); }
    bool lastKeyWasEndOfInput(const KeySource* keys) const override { return keys->lastKeyWasEndOfInput(); }
    int wakeDescriptor(const KeySource* keys) const override { return keys->wakeDescriptor(); }
};

constinit const Calls gCalls;

} // namespace

// The signals of platform/signals.h that the module's code uses, as the
// program has them.
void checkStop() {
    if (int signal = gHost->checkStop()) throw StopRequested{signal};
}
bool stopRequested() { return gHost->stopRequested(); }
bool takeResizeFlag() { return gHost->takeResizeFlag(); }
bool takeContinueFlag() { return gHost->takeContinueFlag(); }
void setEmergencyTerminal(int fd, const void* savedTermios, const char* bytes) {
    gHost->setEmergencyTerminal(fd, savedTermios, bytes);
}
void clearEmergencyTerminal() { gHost->clearEmergencyTerminal(); }

// Declared extern "C" in the header, so the symbol can be looked up by its plain name.
const TerminalModule* versaloTerminalModule() { return &gCalls; }
