#include "run/runsequence.h"

#include "pages/sidefiles.h"
#include "platform/console.h"
#include "print/driver.h"
#include "run/filelist.h"
#include "screen/msgbox.h"
#include "screen/video.h"

const char* const closingText =
    "VERSALO v1.0 prints text files on both sides of the paper.\n"
    "Thank you for using VERSALO!\n";

void runCleanup() {
    releaseFileList();
    closePrinter();
    deleteSideFiles();
    consoleClear();
    restoreCursor();
}

void showClosingText() {
    consoleClear();
    for (const std::string& problem : runProblems()) consolePrintf("%s\n", problem.c_str());
    consolePrintf("%s", closingText);
}
