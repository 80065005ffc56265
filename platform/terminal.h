#pragma once
// The real terminal, drawn with ncursesw: the only place that knows curses.

#include "platform/console.h"
#include "platform/keyboard.h"

#include <memory>

struct OpenedTerminal {
    std::unique_ptr<Display> display; // none when there is no usable terminal
    KeySource* keys = nullptr;        // the display's key side; none when standard input is not the terminal
    bool onStdout = false;            // the screen is drawn where standard output goes
    bool background = false;          // not in the terminal's foreground: left alone
};

// Draws on standard output when stdoutTtyFd is a terminal, else on the
// controlling terminal when there is one, else nowhere.
OpenedTerminal openTerminal(int stdoutTtyFd);

// The devices of this process: the terminal when there is one, and keys
// from it or, when standard input is not the terminal, from standard input.
// Plain: standard output as it is, no screen and no keys (every box is
// closed as by ESC), for output that is read or piped, such as --map.
enum class ConsoleUse { Run, Help, Plain };
ConsoleDevices openConsoleDevices(ConsoleUse use);
// Inside the screen's module: the terminal's devices, for a use that
// needs them (openConsoleDevices has settled the standard descriptors,
// help that nobody reads at a terminal, and Plain, before asking).
ConsoleDevices openTerminalDevices();
// Whether standard output came closed: what is written there then goes to
// /dev/null, which took its number, and is lost.
bool stdoutCameClosed();
