#include "pages/sidefiles.h"

#include "platform/console.h"
#include "platform/dirsearch.h"
#include "platform/signals.h"
#include "platform/textfile.h"
#include "screen/msgbox.h"

#include <string>

SideFile gFrontSide{kFrontsName};
SideFile gBackSide{kBacksName};
PageIndex gPageIndex;

namespace {

bool gOwned = false;

void reportFile(const char* verb, const char* name) {
    statusLogProblem(std::string("Error ") + verb + " " + name + " file.");
}

} // namespace

void recordPageStart(Side side) {
    if (side == SIDE_FRONTS) gPageIndex.frontStarts.push_back(textTell(gFrontSide.file));
    else gPageIndex.backStarts.push_back(textTell(gBackSide.file));
}

RunStatus buildReversedFronts() {
    TextFilePtr fronts(textOpen(kFrontsName, "r"));
    if (!fronts) {
        reportFile("opening", kFrontsName);
        return RS_FAILED;
    }
    TextFilePtr reversed(textOpen(kReversedName, "w"));
    if (!reversed) {
        reportFile("opening", kReversedName);
        return RS_FAILED;
    }
    // Each page runs from its start to the next one's, form feed included;
    // the last entry is the end of the file and starts no page.
    bool complete = true;
    const std::vector<std::int64_t>& starts = gPageIndex.frontStarts;
    for (std::size_t n = starts.size() - 1; n-- > 0;) {
        complete &= textCopyStored(fronts.get(), starts[n], starts[n + 1] - starts[n], reversed.get());
        consoleIdle();
    }
    bool written = textClose(reversed.release()) && complete;
    if (!written) {
        reportFile("writing", kReversedName);
        return RS_FAILED;
    }
    return RS_OK;
}

RunStatus claimSideFiles() {
    if (gOwned) return RS_OK;
    if (!lockCurrentDirectory()) return RS_FAILED;
    gOwned = true;
    for (const char* name : {kFrontsName, kBacksName, kReversedName}) registerEmergencyUnlink(name);
    return RS_OK;
}

bool ownSideFiles() { return gOwned; }

RunStatus createSideFiles() {
    // Empty side files start an empty index.
    gPageIndex = PageIndex{};
    RunStatus result = RS_OK;
    for (SideFile* side : {&gFrontSide, &gBackSide}) {
        side->file = textOpen(side->name, "w");
        if (side->file == nullptr) {
            reportFile("creating", side->name);
            result = RS_FAILED;
        }
    }
    if (result != RS_OK) {
        for (SideFile* side : {&gFrontSide, &gBackSide}) {
            textClose(side->file);
            side->file = nullptr;
        }
    }
    return result;
}

RunStatus closeSideFiles() {
    RunStatus result = RS_OK;
    for (SideFile* side : {&gFrontSide, &gBackSide}) {
        if (side->file == nullptr) continue;
        if (!textClose(side->file)) {
            reportFile("writing", side->name);
            result = RS_FAILED;
        }
        side->file = nullptr;
    }
    return result;
}

void deleteSideFiles() {
    if (!ownSideFiles()) return;
    // A run cut short by a signal may still hold them open.
    for (SideFile* side : {&gFrontSide, &gBackSide}) {
        textClose(side->file);
        side->file = nullptr;
    }
    for (const char* name : {kFrontsName, kBacksName, kReversedName}) deleteFile(name);
    clearEmergencyUnlinks();
    unlockCurrentDirectory();
    gOwned = false;
}
