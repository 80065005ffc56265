/*
 * Takes a command line to a help screen, or through the main screen and option parsing to one job:
 * the sheet map, calibration or printing. The settings in gSettings choose the job once the
 * options are accepted. Problems noted along the way are written by showClosingText, which has to
 * come after the cleanup because both clear the screen.
 */
#include "run/runsequence.h"

#include "pages/sidefiles.h"
#include "platform/console.h"
#include "print/driver.h"
#include "run/calibrate.h"
#include "run/filelist.h"
#include "run/mainscreen.h"
#include "run/options.h"
#include "run/runstage.h"
#include "run/settings.h"
#include "run/sheetlist.h"
#include "screen/msgbox.h"
#include "screen/video.h"

#include <new>
#include <string_view>

const char* const closingText =
    "VERSALO v1.0 prints text files on both sides of the paper.\n"
    "Thank you for using VERSALO!\n";

// Only a lone argument counts, judged by its first character: "?x" asks for help, while "? a.txt"
// goes to the option parser.
bool asksForHelp(int argc, const char* const argv[]) { return argc == 1 || (argc == 2 && argv[1][0] == '?'); }

bool asksForMap(int argc, const char* const argv[]) {
    for (int a = 1; a < argc; ++a)
        if (std::string_view(argv[a]) == "--map") return true;
    return false;
}

void runSequence(int argc, const char* const argv[]) {
    consoleClear();
    loadDefaults();
    if (argc == 1) {
        showIntroHelp();
    } else if (asksForHelp(argc, argv)) {
        showOptionsHelp();
    } else {
        drawMainScreen();
        bool accepted = parseOptions(argc, argv);
        showSettings();
        if (accepted) {
            // The map wins when both mapOnly and calibrate are set.
            if (gSettings.mapOnly) printSheetMap();
            else if (gSettings.calibrate) runCalibration(gSettings);
            else processAndPrint(gSettings);
            // An exception from the job skips this call, leaving the cleanup to the caller.
            runCleanup();
        } else {
            // Nothing of a refused run may linger: not its names, and
            // not the hidden cursor in the user's terminal.
            releaseFileList();
            restoreCursor();
        }
    }
}

void noteOutOfMemory() {
    try {
        noteProblem("Out of memory: the run was stopped.");
    } catch (const std::bad_alloc&) {
        // The closing line is still written; only this reason is lost.
    }
}

void runCleanup() {
    releaseFileList();
    closePrinter();
    deleteSideFiles();
    consoleClear();
    restoreCursor();
}

void showClosingText() {
    // Clearing comes first, or it would wipe the problem lines.
    consoleClear();
    for (const std::string& problem : runProblems()) consolePrintf("%s\n", problem.c_str());
    showRunSummary();
    consolePrintf("%s", closingText);
}
