#include "run/sheetlist.h"

#include "pages/sheetmap.h"
#include "pages/sidefiles.h"
#include "pages/splitter.h"
#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/textfile.h"
#include "print/paperpath.h"
#include "run/filelist.h"
#include "run/pagereport.h"
#include "run/profiles.h"
#include "run/runstage.h"
#include "run/settings.h"
#include "screen/msgbox.h"

#include <string>
#include <vector>

namespace {

std::string plural(std::int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

void printSheetMap() {
    PageReport& report = screenPageReport();
    if (createSideFiles(gSettings, report) != RS_OK) return;
    std::vector<std::int64_t> filePages;
    filePages.reserve(gFileList.count());
    for (const std::string& name : gFileList.names) {
        splitFile(name.c_str(), gSettings, report);
        filePages.push_back(gFilePages);
        if (textWriteFailed(gFrontSide.file) || textWriteFailed(gBackSide.file)) break;
    }
    // A map of what a run could not split whole would be wrong.
    if (finishSideFiles(report) != RS_OK || filePages.size() != gFileList.count()) {
        noteProblem("No sheet map: the pages could not be split whole.");
        return;
    }
    std::vector<std::string> shown;
    shown.reserve(gFileList.count());
    for (const std::string& name : gFileList.names) shown.push_back(printableUtf8(name));
    forEachSheet(filePages, 1, 0, [&](std::int64_t sheet, const SheetSides& sides) {
        const char* name = shown[sides.file].c_str();
        std::string back = sides.back == 0 ? std::string("blank")
                                           : formatText("%s page %lld", name, static_cast<long long>(sides.back));
        consolePrintf("Sheet %lld: front %s page %lld, back %s\n", static_cast<long long>(sheet), name,
                      static_cast<long long>(sides.front), back.c_str());
    });
    SheetTotals totals = sheetTotals(filePages);
    consolePrintf("Totals: %s, %s, %s.\n", plural(totals.sheets, "sheet", "sheets").c_str(),
                  plural(totals.pages, "page", "pages").c_str(),
                  plural(totals.blankBacks, "blank back", "blank backs").c_str());
    if (paperPathLearned()) {
        consolePrintf("Turn: %s\n", turnSentence(gSettings.stackTurn));
        consolePrintf("Fronts: %s.\n", gSettings.reversePages == RS_REVERSE ? "last to first" : "in reading order");
        if (gSettings.backsTurned) consolePrintf("Backs: drawn turned by 180 degrees.\n");
    }
}

void showRunSummary() {
    if (!runStagePrintedAll()) return;
    std::int64_t sheets = gPageIndex.frontCount - 1;
    const char* sides = gSettings.sideSelection == BOTH_SIDES    ? "on both sides"
                        : gSettings.sideSelection == BACKS_ONLY ? "on their backs"
                                                                 : "on their fronts";
    consolePrintf("%s printed %s.\n", plural(sheets, "sheet", "sheets").c_str(), sides);
    if (gSettings.sideSelection == BOTH_SIDES && sheets > 0 && firstRunUncalibrated())
        consolePrintf("Tip: versalo --calibrate learns which way this printer's stack must be turned.\n");
}
