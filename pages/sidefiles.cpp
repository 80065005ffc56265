#include "pages/sidefiles.h"

#include "platform/console.h"
#include "platform/dirsearch.h"
#include "platform/signals.h"
#include "platform/textfile.h"
#include "screen/msgbox.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

SideFile gFrontSide{kFrontsName};
SideFile gBackSide{kBacksName};
PageIndex gPageIndex;

namespace {

bool gOwned = false;

void reportFile(const char* verb, const char* name) {
    statusLogProblem(std::string("Error ") + verb + " " + name + " file.");
}

constexpr std::size_t kReverseBlock = 256 * 1024;

// Copies the pages of the first `length` bytes of `from` onto `to`, last page
// first. Every page ends with its form feed, so the file is read backwards a
// block at a time and the pages are found by their form feeds; a page that
// reaches past its block is copied from the file whole.
bool copyPagesLastFirst(TextFile* from, std::int64_t length, TextFile* to) {
    std::vector<char> block(kReverseBlock);
    std::vector<std::size_t> formFeeds;
    std::int64_t pageEnd = length; // the page being looked for ends here
    std::int64_t blockEnd = length;
    std::int64_t blockStart = length;
    auto copy = [&](std::int64_t start, std::int64_t end) {
        if (end <= blockEnd) {
            textWritePlain(to, block.data() + (start - blockStart), static_cast<std::size_t>(end - start));
            return true;
        }
        return textCopyStored(from, start, end - start, to);
    };
    while (blockStart > 0) {
        blockEnd = blockStart;
        blockStart = std::max<std::int64_t>(0, blockEnd - static_cast<std::int64_t>(kReverseBlock));
        std::size_t size = static_cast<std::size_t>(blockEnd - blockStart);
        if (textReadStored(from, blockStart, block.data(), size) != static_cast<std::int64_t>(size)) return false;
        formFeeds.clear();
        for (const char* p = block.data(); const void* ff = std::memchr(p, '\f', size - (p - block.data()));) {
            p = static_cast<const char*>(ff) + 1;
            formFeeds.push_back(static_cast<std::size_t>(p - block.data()));
        }
        // A form feed ends the page before the one being looked for, unless
        // it is that page's own.
        for (std::size_t k = formFeeds.size(); k-- > 0;) {
            std::int64_t start = blockStart + static_cast<std::int64_t>(formFeeds[k]);
            if (start == pageEnd) continue;
            if (!copy(start, pageEnd)) return false;
            pageEnd = start;
        }
        consoleIdle();
    }
    return pageEnd == 0 || copy(0, pageEnd);
}

} // namespace

void recordPageStart(Side side) {
    if (side == SIDE_FRONTS) {
        gPageIndex.frontEnd = textTell(gFrontSide.file);
        ++gPageIndex.frontCount;
    } else {
        gPageIndex.backEnd = textTell(gBackSide.file);
        ++gPageIndex.backCount;
    }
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
    bool complete = copyPagesLastFirst(fronts.get(), gPageIndex.frontEnd, reversed.get());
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
