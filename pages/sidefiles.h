#pragma once
// The side files of a run and the index of where each page starts in them.

#include "run/settings.h"

#include <cstdint>
#include <vector>

struct TextFile;

constexpr const char* kFrontsName = "VSLFRONT.TMP";
constexpr const char* kBacksName = "VSLBACK.TMP";
constexpr const char* kReversedName = "VSLRFRNT.TMP";

struct SideFile {
    const char* name;
    TextFile* file = nullptr; // open for writing while the pages are dealt
};
extern SideFile gFrontSide;
extern SideFile gBackSide;

enum Side { SIDE_FRONTS, SIDE_BACKS };

// Grows with the run, so a long job never outruns it; each side's first
// entry is 0 and each further one is where the next page of that side starts.
struct PageIndex {
    std::vector<std::int64_t> frontStarts{0};
    std::vector<std::int64_t> backStarts{0};
    std::size_t frontCount() const { return frontStarts.size(); }
    std::size_t backCount() const { return backStarts.size(); }
};
extern PageIndex gPageIndex;

void recordPageStart(Side side);

// Copies the pages of the fronts file, last first, into the reversed fronts
// file. RS_FAILED when it could not be built whole; the reason is on a status line.
RunStatus buildReversedFronts();

// Side files belong to the run that holds the lock on the current directory,
// so that two runs in one place cannot trample each other's pages.
RunStatus claimSideFiles();
bool ownSideFiles();
// Creates the fronts and backs files; RS_FAILED with a status line when either cannot be.
RunStatus createSideFiles();
// Closes them; RS_FAILED with a status line when a write to either was lost.
RunStatus closeSideFiles();
// Deletes the side files of this run and lets go of the directory.
void deleteSideFiles();
