#pragma once
// Which pages of which file go on each sheet, from the pages of each file
// alone. Each file starts on a new sheet; page 1 of a file is a front, page
// 2 its back, and so on; a file that ends on a front has a blank back. The
// n-th back of a run belongs to the n-th front, so a sheet's number is also
// the number of its page in each side file.

#include <cstdint>
#include <algorithm>
#include <vector>

struct SheetSides {
    std::size_t file = 0;   // index into the run's files
    std::int64_t front = 0; // the file's page on the front
    std::int64_t back = 0;  // the file's page on the back; 0 for a blank back
};

struct SheetTotals {
    std::int64_t sheets = 0;
    std::int64_t pages = 0;      // the files' own pages
    std::int64_t blankBacks = 0;
};

// A file of `pages` pages takes this many sheets (none for no pages, as for
// a file that could not be read).
constexpr std::int64_t sheetsOfFile(std::int64_t pages) { return pages <= 0 ? 0 : (pages + 1) / 2; }

SheetTotals sheetTotals(const std::vector<std::int64_t>& filePages);

// Calls `visit` (sheet number from 1, its sides) for sheets `first` to
// `last` (0: to the last sheet) in order, without keeping them: a run of
// millions of pages is walked in constant memory.
template <class Visit>
void forEachSheet(const std::vector<std::int64_t>& filePages, std::int64_t first, std::int64_t last, Visit visit) {
    std::int64_t sheet = 1;
    for (std::size_t f = 0; f < filePages.size(); ++f) {
        std::int64_t sheets = sheetsOfFile(filePages[f]);
        if (last != 0 && sheet > last) return;
        if (sheet + sheets <= first) {
            sheet += sheets;
            continue;
        }
        for (std::int64_t s = std::max<std::int64_t>(0, first - sheet); s < sheets; ++s) {
            std::int64_t number = sheet + s;
            if (last != 0 && number > last) return;
            std::int64_t front = 2 * s + 1;
            visit(number, SheetSides{f, front, front + 1 <= filePages[f] ? front + 1 : 0});
        }
        sheet += sheets;
    }
}
