/*
 * Counts the pages inside the current print window, and mirrors a sheet range for a file stored
 * last first.
 */
#include "print/passwindow.h"

#include <algorithm>

PassWindow gPassWindow;

std::int64_t windowPages(std::int64_t pages) {
    std::int64_t last = gPassWindow.last == 0 ? pages : std::min(gPassWindow.last, pages);
    return std::max<std::int64_t>(0, last - gPassWindow.first + 1);
}

PassWindow sheetWindow(std::int64_t first, std::int64_t last, std::int64_t sheets, bool lastFirst) {
    if (!lastFirst) return {first, last};
    // Of 10 sheets, 2 to 4 become 7 to 9.
    return {sheets - last + 1, sheets - first + 1};
}
