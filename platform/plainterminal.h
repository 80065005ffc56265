#pragma once
// A terminal that no description can draw on (TERM=dumb): no screen, but
// keys read one at a time without echo, and each message box and each line
// added to the status area written as plain lines, so that the operator can
// still answer, knowing why. It needs nothing of curses.

#include "platform/terminal.h"

// Who the terminal belongs to while the program runs.
enum class PlainUse {
    Run, // the program's, from the start: keys in key modes the whole run
    Job, // a job started in the background: the shell's, until a box waits
         // for its key and the job is in the foreground
};

// Writes the lines on outFd and reads keys from inFd (none: -1); ownFd, when
// not -1, is a descriptor the terminal closes when it is given back.
OpenedTerminal openPlainTerminal(int outFd, int inFd, int ownFd, bool unicode, PlainUse use);

// Whether the terminal on fd was hung up (its window closed): it then
// answers every wait at once and no key will ever come.
bool terminalHungUp(int fd);
