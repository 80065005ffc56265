/*
 * Checks the names of the two PDF files and the page layout by tables of cases. The layout is
 * tested by its properties, fitting the paper and being as large as possible, and also at the
 * point where a page has more lines than the least font size can hold.
 */
#include "print/pagelayout.h"

#include "tests/support.h"

#include <tuple>

namespace {

TEST(PageLayoutTest, PdfPathsOfThePasses) {
    struct Case {
        std::string path, backs, fronts;
    };
    // A dot in a directory name starts no extension, so dir.v2/out is extended after "out". Only
    // the last .pdf is taken off, in either case and with its spelling kept, and a name that is
    // nothing but .pdf becomes the bare pass name.
    const Case cases[] = {
        {"out.pdf", "out-backs.pdf", "out-fronts.pdf"},
        {"OUT.PDF", "OUT-backs.PDF", "OUT-fronts.PDF"},
        {"noext", "noext-backs.pdf", "noext-fronts.pdf"},
        {"dir.v2/out", "dir.v2/out-backs.pdf", "dir.v2/out-fronts.pdf"},
        {"/tmp/a.b.pdf", "/tmp/a.b-backs.pdf", "/tmp/a.b-fronts.pdf"},
        {"out.tar.gz", "out.tar.gz-backs.pdf", "out.tar.gz-fronts.pdf"},
        {".pdf", "backs.pdf", "fronts.pdf"},
        {"dir/.pdf", "dir/backs.pdf", "dir/fronts.pdf"},
        {"dir/.hidden", "dir/.hidden-backs.pdf", "dir/.hidden-fronts.pdf"},
        {"x.pdf.pdf", "x.pdf-backs.pdf", "x.pdf-fronts.pdf"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pdfPassPath(c.path, SIDE_BACKS), c.backs);
        EXPECT_EQ(pdfPassPath(c.path, SIDE_FRONTS), c.fronts);
    }
}

TEST(PageLayoutTest, TheFontFitsLinesAndColumnsAndLongLinesAreCutBelowTheMinimum) {
    const PdfFontMetrics font{0.6, 0.9};
    const Paper a4 = paperNamed("A4");
    EXPECT_EQ(paperNamed("letter").width, 612);
    EXPECT_EQ(paperNamed("no such paper").height, a4.height);
    // libpaper's names, in any case: ledger lies on its side.
    for (auto [name, width, height] : {std::tuple<const char*, double, double>{"Ledger", 1224, 792},
                                       {"halfletter", 396, 612}, {"A6", 297.64, 419.53}}) {
        EXPECT_EQ(paperNamed(name).width, width) << name;
        EXPECT_EQ(paperNamed(name).height, height) << name;
    }
    struct Case {
        std::string label;
        std::int32_t lines, columns;
        bool cut;
        // Defaulted so that only the rows with too many lines need to name it.
        bool linesCut = false;
    };
    // At the least size, 0.01 points, a line is 0.012 high. 67,000 lines take 804 of the roughly
    // 805.9 points available and fit; 70,000 would take 840 and are cut.
    const Case cases[] = {
        {"66 lines of 80", 66, 80, false},
        {"200 lines of 80: the height decides", 200, 80, false},
        {"66 lines of 150: the width decides", 66, 150, false},
        {"66 lines of 1000: too small, cut", 66, 1000, true},
        {"600 lines of 1000: the lines stay whole", 600, 1000, true},
        {"67,000 lines: the least size fits them", 67000, 80, false},
        {"70,000 lines: more than the least size fits, cut", 70000, 80, false, true},
        {"2,000,000,000 lines", 2000000000, 80, false, true},
    };
    for (const Case& c : cases) {
        PageLayout l = layoutPages(a4, c.lines, c.columns, font);
        double usableWidth = a4.width - 2 * 18.0, usableHeight = a4.height - 2 * 18.0;
        // The smaller of the two counts is what gets drawn, so that is what has to fit.
        EXPECT_LE(std::min(l.lines, l.lineLimit) * l.lineHeight, usableHeight + 1e-6) << c.label;
        EXPECT_EQ(l.lineLimit < c.lines, c.linesCut) << c.label;
        // Cut where one more line would not fit, in the least size.
        if (c.linesCut) {
            EXPECT_EQ(l.fontSize, 0.01) << c.label;
            // The limit must also be tight: one line more than it allows has to overflow the page.
            EXPECT_GT((l.lineLimit + 1) * l.lineHeight, usableHeight) << c.label;
        }
        EXPECT_LE(std::min(c.columns, l.columnLimit) * l.fontSize * font.advance, usableWidth + 1e-6) << c.label;
        EXPECT_EQ(l.columnLimit < c.columns, c.cut) << c.label;
        if (!c.cut) {
            // As large as fits: a hundredth of a point more would not.
            double bigger = l.fontSize + 0.01;
            EXPECT_TRUE(l.lines * bigger * 1.2 > usableHeight || c.columns * bigger * font.advance > usableWidth)
                << c.label;
        } else if (c.lines * 5.0 * 1.2 <= usableHeight) {
            // The 5-point floor holds against wide lines only; many lines may push the size below
            // it.
            EXPECT_NEAR(l.fontSize, 5.0, 0.01) << c.label;
        }
    }
}

} // namespace
