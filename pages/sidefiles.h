#pragma once
// The side files of a run and the index of where each page starts in them.

#include "pages/pagereport.h"
#include "platform/runfiles.h"
#include "run/settings.h"

#include <cstdint>

struct TextFile;

// A side file is made by the run, for this user alone, and kept open from
// its creation to the cleanup: the pages are written, reversed and printed
// through that one handle, never through the name again.
struct SideFile {
    const char* name;
    TextFile* file = nullptr;
};
extern SideFile gFrontSide;
extern SideFile gBackSide;
extern SideFile gReversedSide;

extern const char* const sideFilesBusyText[3];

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
// file. False when it could not be built whole; the reason is told.
bool buildReversedFronts(PageReport& report);
// Whether the run prints the reversed fronts file: a DeskJet run that prints
// the fronts, last first. No other run makes it.
bool reversedFrontsNeeded(const PrintSettings& settings);

// Creates the fronts and backs files. The fronts file carries the lock that
// keeps a second run in this directory off them; such a run is told so in a
// box. False, with the reason told, when either cannot be made.
bool createSideFiles(const PrintSettings& settings, PageReport& report);
// The same for a run that prints nothing (--map): fronts and backs files
// that have no name, which neither wait for a run in this directory nor
// stand in its way, and touch none of its files.
bool createUnnamedSideFiles(PageReport& report);
// Ends their writing and makes them ready to be read; false, told,
// when a write to either was lost.
bool finishSideFiles(PageReport& report);
// True when `path`, or the file open for reading, is one of this run's side files.
bool isSideFile(const char* path);
bool isSideFile(const TextFile* file);
// True when `path` names a side file in the current directory, made by this
// run or not: what stands there in place of one that this run does not
// make, or could not, is no input either.
bool hasSideFileName(const char* path);
// Deletes the side files that this run made, and nothing in their place.
void deleteSideFiles();
