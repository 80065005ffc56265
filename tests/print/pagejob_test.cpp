/*
 * Checks the pure functions around a page job: the mapping of a print queue's state to printer
 * status bits, the wording of its progress, the file names of the two passes and the choice of
 * font size. Each test runs a table of cases through one function, with no print queue involved.
 */
#include "print/pagejob.h"

#include "platform/printer.h"
#include "tests/support.h"

namespace {

// The two fault bits are compared under this mask, so other bits in the status cannot upset the
// table.
constexpr int kFault = PS_IO_ERROR | PS_OUT_OF_PAPER;

TEST(PageJobTest, QueueStatesMapOntoTheFaultBits) {
    struct Case {
        std::string label;
        CupsState state;
        int faults;
    };
    auto s = [](CupsJobState job, CupsPrinterState printer, std::vector<std::string> reasons, bool reached = true) {
        CupsState st;
        st.reached = reached;
        st.job = job;
        st.printer = printer;
        st.reasons = std::move(reasons);
        return st;
    };
    // A reason's ending weighs as much as its name: media-empty-error is paper out,
    // media-empty-warning is nothing. A report is ignored unless it says offline, while cover-open
    // counts with no ending at all. A completed or canceled job overrides both the reasons and a
    // stopped printer, and a server that is not reached counts as an I/O error.
    const Case cases[] = {
        {"idle printer, our job processing", s(CJ_PROCESSING, CP_PROCESSING, {}), 0},
        {"paper out", s(CJ_PROCESSING, CP_PROCESSING, {"media-empty-error"}), PS_OUT_OF_PAPER},
        {"paper needed", s(CJ_PENDING, CP_PROCESSING, {"media-needed"}), PS_OUT_OF_PAPER},
        {"a warning never stops", s(CJ_PROCESSING, CP_PROCESSING, {"media-empty-warning", "toner-low-warning"}), 0},
        {"offline", s(CJ_PROCESSING, CP_PROCESSING, {"offline-report"}), PS_IO_ERROR},
        {"other reports only inform", s(CJ_PROCESSING, CP_PROCESSING, {"cups-waiting-for-job-completed-report"}), 0},
        {"jam", s(CJ_PROCESSING, CP_PROCESSING, {"media-jam-error"}), PS_IO_ERROR},
        {"cover open", s(CJ_PROCESSING, CP_PROCESSING, {"cover-open"}), PS_IO_ERROR},
        {"any other error", s(CJ_PROCESSING, CP_PROCESSING, {"marker-supply-empty-error"}), PS_IO_ERROR},
        {"stopped printer", s(CJ_PENDING, CP_STOPPED, {"paused"}), PS_IO_ERROR},
        {"both at once", s(CJ_PROCESSING, CP_PROCESSING, {"media-empty-error", "door-open-error"}), kFault},
        {"stale reasons on a completed job", s(CJ_COMPLETED, CP_STOPPED, {"media-empty-error"}), 0},
        {"stale reasons on a canceled job", s(CJ_CANCELED, CP_IDLE, {"offline-report"}), 0},
        {"server not reached", s(CJ_UNKNOWN, CP_UNKNOWN, {}, false), PS_IO_ERROR},
    };
    for (const Case& c : cases) {
        int status = cupsStateToStatus(c.state);
        EXPECT_EQ(status & kFault, c.faults) << c.label;
        // A printer in a fault is not "ready".
        EXPECT_EQ((status & PS_NOT_BUSY) != 0, c.faults == 0) << c.label;
    }
}

TEST(PageJobTest, TheProgressLineSaysWhatTheJobIsDoing) {
    struct Case {
        CupsJobState job;
        bool incoming;
        std::string doing;
    };
    // While the job is still incoming, that decides the wording: the same held job reads "being
    // sent" first and "held" afterwards.
    const Case cases[] = {
        {CJ_HELD, true, "being sent"},      {CJ_PENDING, true, "being sent"},
        {CJ_HELD, false, "held"},           {CJ_PENDING, false, "waiting"},
        {CJ_PROCESSING, false, "printing"}, {CJ_COMPLETED, false, "printed"},
        {CJ_STOPPED, false, "waiting"},
    };
    for (const Case& c : cases) {
        CupsState state;
        state.reached = true;
        state.job = c.job;
        state.incoming = c.incoming;
        EXPECT_EQ(jobDoing(state), c.doing) << c.job << (c.incoming ? " job-incoming" : "");
    }
}

TEST(PageJobTest, PdfPathsOfThePasses) {
    struct Case {
        std::string path, backs, fronts;
    };
    const Case cases[] = {
        {"out.pdf", "out-backs.pdf", "out-fronts.pdf"},
        {"dir.v2/out", "dir.v2/out-backs", "dir.v2/out-fronts"},
        {"/tmp/a.b.pdf", "/tmp/a.b-backs.pdf", "/tmp/a.b-fronts.pdf"},
        {"dir/.pdf", "dir/.pdf-backs", "dir/.pdf-fronts"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pdfPassPath(c.path, SIDE_BACKS), c.backs);
        EXPECT_EQ(pdfPassPath(c.path, SIDE_FRONTS), c.fronts);
    }
}

TEST(PageJobTest, TheFontFitsLinesAndColumnsAndLongLinesAreCutBelowTheMinimum) {
    const PdfFontMetrics font{0.6, 0.9};
    const Paper a4 = paperNamed("A4");
    EXPECT_EQ(paperNamed("letter").width, 612);
    EXPECT_EQ(paperNamed("no such paper").height, a4.height);
    struct Case {
        std::string label;
        std::int32_t lines, columns;
        bool cut;
    };
    // With a line height of 1.2 times the size, 66 lines allow about 10.2 points and 80 columns
    // about 11.7, so the height decides the first row. 150 columns allow about 6.2. 1000 columns
    // would need less than 1, so the size stays at 5 and the line is cut.
    const Case cases[] = {
        {"66 lines of 80", 66, 80, false},
        {"200 lines of 80: the height decides", 200, 80, false},
        {"66 lines of 150: the width decides", 66, 150, false},
        {"66 lines of 1000: too small, cut", 66, 1000, true},
        {"600 lines of 1000: the lines stay whole", 600, 1000, true},
    };
    for (const Case& c : cases) {
        PageLayout l = layoutPages(a4, c.lines, c.columns, font);
        // A margin of 18 points is taken off each side; the 1e-6 below only absorbs rounding.
        double usableWidth = a4.width - 2 * 18.0, usableHeight = a4.height - 2 * 18.0;
        EXPECT_LE(l.lines * l.lineHeight, usableHeight + 1e-6) << c.label;
        EXPECT_LE(std::min(c.columns, l.columnLimit) * l.fontSize * font.advance, usableWidth + 1e-6) << c.label;
        EXPECT_EQ(l.columnLimit < c.columns, c.cut) << c.label;
        if (!c.cut) {
            // As large as fits: a hundredth of a point more would not.
            double bigger = l.fontSize + 0.01;
            // One direction overflowing is enough, since the tighter one sets the size.
            EXPECT_TRUE(l.lines * bigger * 1.2 > usableHeight || c.columns * bigger * font.advance > usableWidth)
                << c.label;
        } else if (c.lines * 5.0 * 1.2 <= usableHeight) {
            // Checked only where the lines fit at 5 points: 66 take 396 points. 600 would take
            // 3600, so there the height forces a smaller size, and columns are still cut.
            EXPECT_NEAR(l.fontSize, 5.0, 0.01) << c.label;
        }
    }
}

} // namespace
