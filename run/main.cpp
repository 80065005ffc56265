#include "platform/console.h"
#include "platform/signals.h"
#include "print/passes.h"
#include "run/filelist.h"
#include "run/mainscreen.h"
#include "run/options.h"
#include "run/runsequence.h"
#include "run/settings.h"
#include "screen/video.h"

#include <cstdio>
#include <new>

int main(int argc, char** argv) {
    installSignalHandlers();
    consoleStart();
    int exitStatus = 0;
    try {
        consoleClear();
        loadDefaults();
        if (argc == 1) {
            showIntroHelp();
        } else if (argc == 2 && argv[1][0] == '?') {
            showOptionsHelp();
        } else {
            drawMainScreen();
            RunStatus parsed = parseOptions(argc, argv);
            showSettings();
            if (parsed == RS_OK) {
                processAndPrint();
                runCleanup();
            } else {
                // Nothing of a refused run may linger: not its names, and
                // not the hidden cursor in the user's terminal.
                releaseFileList();
                restoreCursor();
            }
        }
    } catch (const StopRequested& stop) {
        runCleanup();
        exitStatus = 128 + stop.signal;
    } catch (const std::bad_alloc&) {
        runCleanup();
        consoleEnd();
        std::fputs("versalo: out of memory\n", stderr);
        return 1;
    }
    // The screen as the run left it is drawn once more; the closing text
    // then goes to the normal screen.
    consoleFlush();
    showClosingText();
    consoleEnd();
    return exitStatus;
}
