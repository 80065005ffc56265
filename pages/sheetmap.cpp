/*
 * Sums sheets, pages and blank backs over a run's files.
 */
#include "pages/sheetmap.h"

SheetTotals sheetTotals(const std::vector<std::int64_t>& filePages) {
    SheetTotals totals;
    for (std::int64_t pages : filePages) {
        // Negative counts would lower the sums: -1 % 2 is -1.
        if (pages <= 0) continue;
        totals.sheets += sheetsOfFile(pages);
        totals.pages += pages;
        totals.blankBacks += pages % 2;
    }
    return totals;
}
