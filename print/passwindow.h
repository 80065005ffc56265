#pragma once
// The part of a side file that the pass under way prints. --sheets and
// --batch print some sheets only; a sheet's number is the number of its
// page in the backs file and in the fronts file, and the reversed fronts
// file holds them last first.

#include <cstdint>

struct PassWindow {
    std::int64_t first = 1; // the side file's first page to print, from 1
    std::int64_t last = 0;  // its last; 0: to the end of the file
};
extern PassWindow gPassWindow;

// How many of a side file's `pages` the window holds.
std::int64_t windowPages(std::int64_t pages);

// The window of the side file that prints sheets `first` to `last` of a run
// of `sheets` sheets, from that file's order: reading order, or last first.
PassWindow sheetWindow(std::int64_t first, std::int64_t last, std::int64_t sheets, bool lastFirst);
