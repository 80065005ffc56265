#pragma once
// terminal.cpp, which draws with curses, is a module of its own, opened
// only when the run has a terminal: a run without one (a script's, a
// cron job's, a pipe's) never loads curses, which cost a short run more
// than half a millisecond in the dynamic loader. The module holds the
// terminal's code with the plain terminal, the key readers and the code
// page tables that it uses; the signals stay the program's, reached through
// TerminalHost, as the module's copies of them would see no signal.
//
// No exception crosses the table: a stop signal that cuts a call short is
// its answer (0: none, kTerminalOutOfMemory, kTerminalFault), and the
// program's side throws it again (platform/consoledevices.cpp).

#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/modulemark.h"
#include "platform/terminal.h"

#include <cstddef>

constexpr int kTerminalOutOfMemory = -1;
constexpr int kTerminalFault = -2;

// The program's signal state, for the module's code.
struct TerminalHost {
    int (*checkStop)(); // as checkStop, answering the signal instead of throwing it (0: none)
    bool (*stopRequested)();
    bool (*takeResizeFlag)();
    bool (*takeContinueFlag)();
    void (*setEmergencyTerminal)(int fd, const void* savedTermios, const char* bytes);
    void (*clearEmergencyTerminal)();
};

// What openTerminalDevices gives, the display the module's own.
struct TerminalOpened {
    Display* display = nullptr;
    KeySource* keys = nullptr;
    bool stdoutOnScreen = false;
    bool stdoutUnread = false;
};

class TerminalModule {
public:
    ModuleMark mark;

    // openTerminalDevices of terminal.cpp; `host` must outlive the module's use.
    virtual int open(const TerminalHost* host, TerminalOpened& opened) const = 0;
    virtual void destroy(Display* display) const = 0;

    virtual int present(Display* display, const Cell* cells, int col, int row, bool showCursor,
                        bool topRowSpare) const = 0;
    virtual int close(Display* display) const = 0;
    virtual int showLines(Display* display, const char* const lines[], int count) const = 0;
    virtual int showStatusLine(Display* display, const char* text, std::size_t size) const = 0;
    virtual int suspend(Display* display) const = 0;
    virtual int resume(Display* display) const = 0;

    virtual int nextKey(KeySource* keys, int& key) const = 0;
    virtual int keyWaiting(KeySource* keys, bool& waiting) const = 0;
    virtual int keyWaitingDuringWork(KeySource* keys, bool& waiting) const = 0;
    virtual bool typedLive(const KeySource* keys) const = 0;
    virtual bool lastKeyWasEndOfInput(const KeySource* keys) const = 0;
    virtual int wakeDescriptor(const KeySource* keys) const = 0;

protected:
    constexpr explicit TerminalModule(ModuleMark m) : mark(m) {}
    ~TerminalModule() = default;
};

// The module's one export.
extern "C" [[gnu::visibility("default")]] const TerminalModule* versaloTerminalModule();
