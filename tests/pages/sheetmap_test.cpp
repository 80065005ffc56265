#include "pages/sheetmap.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// "f0:1/2" for a sheet of file 0 with page 1 on its front and 2 on its back,
// "f0:3/-" for a blank back.
std::string mapText(const std::vector<std::int64_t>& files, std::int64_t first = 1, std::int64_t last = 0) {
    std::string out;
    forEachSheet(files, first, last, [&](std::int64_t sheet, const SheetSides& s) {
        out += std::to_string(sheet) + "=f" + std::to_string(s.file) + ":" + std::to_string(s.front) + "/" +
               (s.back == 0 ? std::string("-") : std::to_string(s.back)) + " ";
    });
    return out;
}

TEST(SheetMap, EachFileStartsOnANewSheetAndAnOddFileEndsOnABlankBack) {
    struct Case {
        std::vector<std::int64_t> files;
        std::int64_t first, last;
        std::string sheets;
        SheetTotals totals;
    };
    const Case cases[] = {
        {{}, 1, 0, "", {0, 0, 0}},
        {{1}, 1, 0, "1=f0:1/- ", {1, 1, 1}},
        {{2}, 1, 0, "1=f0:1/2 ", {1, 2, 0}},
        {{3, 4}, 1, 0, "1=f0:1/2 2=f0:3/- 3=f1:1/2 4=f1:3/4 ", {4, 7, 1}},
        // A file that could not be read takes no sheet.
        {{1, 0, 2}, 1, 0, "1=f0:1/- 2=f2:1/2 ", {2, 3, 1}},
        // A part of the run, numbered over the whole run.
        {{3, 4}, 2, 3, "2=f0:3/- 3=f1:1/2 ", {4, 7, 1}},
        {{3, 4}, 3, 0, "3=f1:1/2 4=f1:3/4 ", {4, 7, 1}},
        {{3, 4}, 4, 4, "4=f1:3/4 ", {4, 7, 1}},
        {{3, 4}, 5, 9, "", {4, 7, 1}},
    };
    for (const Case& c : cases) {
        std::string label = testing::PrintToString(c.files) + " " + std::to_string(c.first) + "-" + std::to_string(c.last);
        EXPECT_EQ(mapText(c.files, c.first, c.last), c.sheets) << label;
        SheetTotals t = sheetTotals(c.files);
        EXPECT_EQ(std::tie(t.sheets, t.pages, t.blankBacks), std::tie(c.totals.sheets, c.totals.pages, c.totals.blankBacks))
            << label;
    }
}

TEST(SheetMap, AHugeRunIsWalkedFromWhereItIsAsked) {
    // Ten million sheets are not visited to reach the last two.
    std::vector<std::int64_t> files{20000000, 3};
    EXPECT_EQ(mapText(files, 9999999, 10000001), "9999999=f0:19999997/19999998 10000000=f0:19999999/20000000 10000001=f1:1/2 ");
}

} // namespace
