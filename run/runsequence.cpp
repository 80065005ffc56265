#include "run/runsequence.h"

#include "pages/sidefiles.h"
#include "platform/console.h"
#include "print/driver.h"
#include "run/filelist.h"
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
    for (const std::string& notice : gPrinterNotices) consolePrintf("%s\n", notice.c_str());
    consolePrintf("%s", closingText);
}
