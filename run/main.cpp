// The process shell around the run: signals, the console's start and end,
// and the last-resort handlers.

#include "platform/console.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "print/driver.h"
#include "run/runsequence.h"
#include "run/runstage.h"
#include "run/sheetlist.h"
#include "run/usage.h"

#include <cstdio>
#include <new>
#include <utility>

int main(int argc, char** argv) {
    // Asked before the terminal is touched, these leave it as it was.
    if (int status = answerInfoRequest(argc, argv); status >= 0) return status;
    installSignalHandlers();
    ConsoleDevices devices = openConsoleDevices(asksForHelp(argc, argv)  ? ConsoleUse::Help
                                                : asksForMap(argc, argv) ? ConsoleUse::Plain
                                                                         : ConsoleUse::Run);
    if (!devices.unusable.empty()) {
        std::fprintf(stderr, "versalo: cannot show its screen at this terminal, so nothing was printed: %s\n",
                     devices.unusable.c_str());
        return 1;
    }
    consoleAttach(std::move(devices));
    int exitStatus = 0;
    try {
        runSequence(argc, argv);
    } catch (const StopRequested& stop) {
        // Where the run was is said with text that needs memory; the
        // cleanup must come even when there is none, and the exit status
        // still names the signal.
        try {
            noteStopSignal(stop.signal);
        } catch (const std::bad_alloc&) {
            noteOutOfMemory();
        }
        runCleanup();
        exitStatus = 128 + stop.signal;
    } catch (const std::bad_alloc&) {
        // Unwinding gave back what the run held, so the usual end can follow.
        runCleanup();
        noteOutOfMemory();
    }
    letStoppedCallsRestart();
    // The screen as the run left it is drawn once more; the closing text
    // then goes to the normal screen.
    consoleFlush();
    showClosingText();
    consoleEnd();
    if (exitStatus == 0 && asksForMap(argc, argv) && !sheetMapWritten()) exitStatus = 1;
    // A printer refused for good is a fault of the command, not of the printer.
    if (exitStatus == 0 && printerRefused()) exitStatus = 1;
    return exitStatus;
}
