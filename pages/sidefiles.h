#pragma once
// The side files of a run and the index of where each page starts in them.

#include "run/settings.h"

#include <cstdint>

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

// How many pages each side file holds and where its next page starts (the
// end of what has been written to it). Nothing per page is kept: the
// reversal finds the pages by their form feeds, so memory stays flat however
// long the run. Each count is one more than the pages of its side.
struct PageIndex {
    std::int64_t frontCount = 1;
    std::int64_t backCount = 1;
    std::int64_t frontEnd = 0;
    std::int64_t backEnd = 0;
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
