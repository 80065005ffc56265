#pragma once
// The real terminal, drawn with ncursesw: the only place that knows curses.

#include "platform/console.h"
#include "platform/keyboard.h"

#include <memory>

struct TerminalOpen {
    std::unique_ptr<Display> display; // none when there is no usable terminal
    std::unique_ptr<KeySource> keys;  // none when standard input is not the terminal
    bool onStdout = false;            // the screen is drawn where standard output goes
};

// Draws on standard output when stdoutTtyFd is a terminal, else on the
// controlling terminal when there is one, else nowhere.
TerminalOpen openTerminal(int stdoutTtyFd);
