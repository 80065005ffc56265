#include "pages/sidefiles.h"

#include "platform/console.h"
#include "platform/signals.h"
#include "platform/textfile.h"
#include "screen/msgbox.h"

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

SideFile gFrontSide{kFrontsName};
SideFile gBackSide{kBacksName};
PageIndex gPageIndex;

namespace {

int gLockFd = -1;

void reportFile(const char* verb, const char* name) {
    statusLogAdd(std::string("Error ") + verb + " " + name + " file.");
}

// Copies from the current read position up to and including the next form
// feed, or to the end of the file.
void copyPage(TextFile* from, TextFile* to) {
    for (std::span<const char> chunk = textPeek(from); !chunk.empty(); chunk = textPeek(from)) {
        const void* ff = std::memchr(chunk.data(), '\f', chunk.size());
        std::size_t n = ff ? static_cast<std::size_t>(static_cast<const char*>(ff) - chunk.data()) + 1
                           : chunk.size();
        textWrite(to, chunk.data(), n);
        textSkip(from, n);
        if (ff) return;
    }
}

} // namespace

void recordPageStart(Side side) {
    if (side == SIDE_FRONTS) gPageIndex.frontStarts.push_back(textTell(gFrontSide.file));
    else gPageIndex.backStarts.push_back(textTell(gBackSide.file));
}

RunStatus buildReversedFronts() {
    TextFile* fronts = textOpen(kFrontsName, "r");
    if (fronts == nullptr) {
        reportFile("opening", kFrontsName);
        return RS_FAILED;
    }
    TextFile* reversed = textOpen(kReversedName, "w");
    if (reversed == nullptr) {
        reportFile("opening", kReversedName);
        textClose(fronts);
        return RS_FAILED;
    }
    for (std::size_t n = gPageIndex.frontCount(); n-- > 0;) {
        textSeek(fronts, gPageIndex.frontStarts[n]);
        copyPage(fronts, reversed);
        consoleIdle();
    }
    bool written = textClose(reversed);
    textClose(fronts);
    if (!written) {
        reportFile("writing", kReversedName);
        return RS_FAILED;
    }
    return RS_OK;
}

RunStatus claimSideFiles() {
    if (gLockFd >= 0) return RS_OK;
    int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return RS_FAILED;
    // The lock is on the directory itself, so it leaves nothing behind and
    // ends with the process however the process ends.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return RS_FAILED;
    }
    gLockFd = fd;
    for (const char* name : {kFrontsName, kBacksName, kReversedName}) registerEmergencyUnlink(name);
    return RS_OK;
}

bool ownSideFiles() { return gLockFd >= 0; }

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
    for (const char* name : {kFrontsName, kBacksName, kReversedName}) ::unlink(name);
    clearEmergencyUnlinks();
    ::close(gLockFd);
    gLockFd = -1;
}
