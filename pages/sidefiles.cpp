#include "pages/sidefiles.h"

#include "pages/docpages.h"
#include "platform/console.h"
#include "platform/runfiles.h"
#include "platform/textfile.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

SideFile gFrontSide{kFrontsName};
SideFile gBackSide{kBacksName};
SideFile gReversedSide{kReversedName};
PageIndex gPageIndex;

const char* const sideFilesBusyText[3] = {
    "Another VERSALO run is using the side files in this directory.",
    "",
    "Press a key to continue",
};

namespace {

void reportFile(PageReport& report, const char* verb, const char* name) {
    std::string line = std::string("Error ") + verb + " " + name + " file.";
    report.problem(line, line);
}

// A write that failed is told with the system's reason on a line of its own.
void reportWrite(PageReport& report, const SideFile& side) {
    reportFile(report, "writing", side.name);
    if (int error = side.file ? textWriteError(side.file) : 0) {
        std::string reason = std::string(side.name) + ": " + std::strerror(error);
        report.problem(reason, reason);
    }
}

constexpr std::size_t kReverseBlock = 256 * 1024;

// Copies the pages of the first `length` bytes of `from` onto `to`, last page
// first. Every page ends with its form feed, so the file is read backwards a
// block at a time and the pages are found by their form feeds; a page that
// reaches past its block is copied from the file whole.
bool copyPagesLastFirst(TextFile* from, std::int64_t length, TextFile* to) {
    // Not zeroed: only what is read into it is used, and zeroing a block
    // that a short run barely reads would cost it more than the reversal.
    // No larger than the pages, so that a short run's comes from the heap,
    // not from a mapping of its own.
    const std::size_t blockSize =
        static_cast<std::size_t>(std::clamp<std::int64_t>(length, 1, static_cast<std::int64_t>(kReverseBlock)));
    std::unique_ptr<char[]> block = std::make_unique_for_overwrite<char[]>(blockSize);
    std::vector<std::size_t> formFeeds;
    std::int64_t pageEnd = length; // the page being looked for ends here
    std::int64_t blockEnd = length;
    std::int64_t blockStart = length;
    auto copy = [&](std::int64_t start, std::int64_t end) {
        if (end <= blockEnd) {
            textWritePlain(to, block.get() + (start - blockStart), static_cast<std::size_t>(end - start));
            return true;
        }
        return textCopyStored(from, start, end - start, to);
    };
    while (blockStart > 0) {
        blockEnd = blockStart;
        blockStart = std::max<std::int64_t>(0, blockEnd - static_cast<std::int64_t>(blockSize));
        std::size_t size = static_cast<std::size_t>(blockEnd - blockStart);
        if (textReadStored(from, blockStart, block.get(), size) != static_cast<std::int64_t>(size)) return false;
        formFeeds.clear();
        for (const char* p = block.get(); const void* ff = std::memchr(p, '\f', size - (p - block.get()));) {
            p = static_cast<const char*>(ff) + 1;
            formFeeds.push_back(static_cast<std::size_t>(p - block.get()));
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

std::string whyNotMade(const char* name, const RunFileMade& made) {
    std::string n(name);
    switch (made.fault) {
    case RF_LINK: return n + " is a symbolic link; it is left alone.";
    case RF_NOT_PLAIN: return n + " is not a plain file; it is left alone.";
    case RF_LINKED: return n + " has another name (a hard link); it is left alone.";
    case RF_FOREIGN: return n + " belongs to another user; it is left alone.";
    case RF_LOCK: return n + " cannot be locked: " + std::strerror(made.error);
    case RF_SYSTEM: return n + ": " + std::strerror(made.error);
    case RF_NONE:
    case RF_BUSY: break;
    }
    return n;
}

// Why the reversed fronts file could not be made with the others; told
// when the reversal needs it.
RunFileMade gReversedMade;

void reportNotMade(PageReport& report, const SideFile& side, const RunFileMade& made, const char* verb) {
    reportFile(report, verb, side.name);
    std::string why = whyNotMade(side.name, made);
    report.problem(why, why);
}

// Makes one side file; on failure says so, and why.
bool makeSide(SideFile& side, bool lock, PageReport& report) {
    RunFileMade made = makeRunFile(side.name, lock);
    if (made.fault == RF_BUSY) {
        report.sideFilesBusy();
        return false;
    }
    if (made.fd < 0) {
        reportNotMade(report, side, made, "creating");
        return false;
    }
    side.file = textAdopt(made.fd);
    return true;
}

void dropSide(SideFile& side) {
    // A file made but never taken on (memory ran out in between) goes too.
    removeRunFile(side.name);
    if (side.file == nullptr) return;
    textClose(side.file);
    side.file = nullptr;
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

bool buildReversedFronts(PageReport& report) {
    if (gReversedSide.file == nullptr) {
        reportNotMade(report, gReversedSide, gReversedMade, "opening");
        return false;
    }
    bool complete = copyPagesLastFirst(gFrontSide.file, gPageIndex.frontEnd, gReversedSide.file);
    if (!textRewind(gReversedSide.file) || !complete) {
        reportWrite(report, gReversedSide);
        return false;
    }
    return true;
}

bool createSideFiles(const PrintSettings& settings, PageReport& report) {
    // New side files start an empty index.
    deleteSideFiles();
    gPageIndex = PageIndex{};
    if (!makeSide(gFrontSide, true, report) || !makeSide(gBackSide, false, report)) return false;
    // Only the fronts pass needs the reversed fronts file, so a failure is
    // told when the reversal is built, not here.
    if (!reversedFrontsNeeded(settings)) {
        removeLeftover(kReversedName);
        return true;
    }
    gReversedMade = makeRunFile(gReversedSide.name, false);
    if (gReversedMade.fd >= 0) gReversedSide.file = textAdopt(gReversedMade.fd);
    return true;
}

bool createUnnamedSideFiles(PageReport& report) {
    deleteSideFiles();
    gPageIndex = PageIndex{};
    for (SideFile* side : {&gFrontSide, &gBackSide}) {
        RunFileMade made = makeUnnamedRunFile();
        if (made.fd < 0) {
            reportNotMade(report, *side, made, "creating");
            return false;
        }
        side->file = textAdopt(made.fd);
    }
    return true;
}

bool finishSideFiles(PageReport& report) {
    bool result = true;
    for (SideFile* side : {&gFrontSide, &gBackSide}) {
        if (side->file != nullptr && !textRewind(side->file)) {
            reportWrite(report, *side);
            result = false;
        }
    }
    return result;
}

bool reversedFrontsNeeded(const PrintSettings& settings) {
    return settings.printerType == PT_DESKJET && settings.sideSelection != BACKS_ONLY &&
           settings.reversePages;
}

bool isSideFile(const char* path) { return isRunFile(path); }

bool isSideFile(const TextFile* file) {
    std::uint64_t device = 0, inode = 0;
    return textFileId(file, device, inode) && isRunFileId(device, inode);
}

bool hasSideFileName(const char* path) {
    for (const char* name : {kFrontsName, kBacksName, kReversedName})
        if (namesEntryHere(path, name)) return true;
    return false;
}

void deleteSideFiles() {
    releaseDocPages();
    // The fronts file goes last: its lock keeps other runs off the names
    // until they are gone.
    for (SideFile* side : {&gReversedSide, &gBackSide, &gFrontSide}) dropSide(*side);
    forgetUnnamedRunFiles();
}
