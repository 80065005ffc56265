/*
 * Checks how a snapshot of a CUPS job and its printer becomes status bits and the sentences shown
 * about them. The states are filled in by hand, so a case can describe any trouble without a real
 * queue. cupsStateToStatus reduces a state to fault bits, jobDoing picks the word for the job,
 * jobProgressText builds the progress line around the sheet count, and queueNotice words the
 * trouble. The notice is given the status computed from the same state, so a change in what counts
 * as a fault reaches the notice test too.
 */
#include "print/queuestatus.h"

#include "platform/printer.h"
#include "tests/support.h"

namespace {

// The two bits that mark a fault. A status also carries PS_NOT_BUSY when nothing is wrong, so it
// has to be masked with this before it can be compared with the expected faults.
constexpr int kFault = PS_IO_ERROR | PS_OUT_OF_PAPER;

TEST(QueueStatusTest, QueueStatesMapOntoTheFaultBits) {
    struct Case {
        std::string label;
        CupsState state;
        int faults;
    };
    // Builds a state in one expression so that a case fits on one row. The server counts as
    // reached unless the last argument says otherwise, as only the final row does.
    auto s = [](CupsJobState job, CupsPrinterState printer, std::vector<std::string> reasons, bool reached = true) {
        CupsState st;
        st.reached = reached;
        st.job = job;
        st.printer = printer;
        st.reasons = std::move(reasons);
        return st;
    };
    // The suffix of a reason decides as much as its name: media-empty is a fault with -error, but
    // not with -warning or -report. A reason without a suffix, such as cover-open or media-needed,
    // stops the job like an error, and offline-report is the one report here that does. Lack of
    // paper has its own bit and the other troubles share PS_IO_ERROR. A completed or canceled job
    // gives no fault, even on a stopped printer, because what is left there no longer holds it up.
    const Case cases[] = {
        {"idle printer, our job processing", s(CJ_PROCESSING, CP_PROCESSING, {}), 0},
        {"paper out", s(CJ_PROCESSING, CP_PROCESSING, {"media-empty-error"}), PS_OUT_OF_PAPER},
        {"paper needed", s(CJ_PENDING, CP_PROCESSING, {"media-needed"}), PS_OUT_OF_PAPER},
        {"a warning never stops", s(CJ_PROCESSING, CP_PROCESSING, {"media-empty-warning", "toner-low-warning"}), 0},
        {"offline", s(CJ_PROCESSING, CP_PROCESSING, {"offline-report"}), PS_IO_ERROR},
        {"other reports only inform", s(CJ_PROCESSING, CP_PROCESSING, {"cups-waiting-for-job-completed-report"}), 0},
        {"a paper report only informs", s(CJ_PROCESSING, CP_PROCESSING, {"media-empty-report"}), 0},
        {"a jam report only informs", s(CJ_PENDING, CP_PROCESSING, {"media-jam-report", "door-open-report"}), 0},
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

TEST(QueueStatusTest, TheProgressLineSaysWhatTheJobIsDoing) {
    struct Case {
        CupsJobState job;
        bool incoming;
        std::string doing;
    };
    // The incoming flag outranks the job state for held and pending jobs: both read as "being
    // sent" while it is set, and get their own words once it is clear. A stopped job shares
    // "waiting" with a pending one.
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

TEST(QueueStatusTest, TheSheetsCountedAreNeverMoreThanTheJobsAndAreToldAsSent) {
    struct Case {
        CupsJobState job;
        int counted;
        std::string line;
    };
    // The count is kept between 0 and the job's total, here 6, so 12 reads as 6 and -1 as 0. A
    // completed job ignores the count altogether, and only its line ends in "done" instead of
    // "sent".
    const Case cases[] = {
        {CJ_PENDING, 0, "Q: job 7 waiting, 0 of 6 sheets sent."},
        {CJ_PROCESSING, 3, "Q: job 7 printing, 3 of 6 sheets sent."},
        // All of them counted while the printer may not have printed one.
        {CJ_PROCESSING, 6, "Q: job 7 printing, 6 of 6 sheets sent."},
        // Counted twice over after a restart of the server.
        {CJ_PROCESSING, 12, "Q: job 7 printing, 6 of 6 sheets sent."},
        {CJ_PROCESSING, -1, "Q: job 7 printing, 0 of 6 sheets sent."},
        // A queue without a driver counts none; its completed job has them all.
        {CJ_COMPLETED, 0, "Q: job 7 printed, 6 of 6 sheets done."},
    };
    for (const Case& c : cases) {
        CupsState state;
        state.reached = true;
        state.job = c.job;
        state.sheetsDone = c.counted;
        EXPECT_EQ(jobProgressText("Q: job 7", state, 6), c.line);
    }
    // A total of one takes the singular "sheet". The count is left at its default here, which must
    // read as 0.
    CupsState one;
    one.reached = true;
    one.job = CJ_PROCESSING;
    EXPECT_EQ(jobProgressText("Q: job 7", one, 1), "Q: job 7 printing, 0 of 1 sheet sent.");
}

TEST(QueueStatusTest, TheNoticeOfAFaultSaysWhatTroublesThePrinter) {
    struct Case {
        CupsJobState job;
        CupsPrinterState printer;
        std::vector<std::string> reasons;
        std::string message, notice;
    };
    // A notice is the queue name, the stopping reasons joined by commas, and a full stop. Each
    // reason keeps the server's keyword in brackets after its plain words. The printer's message
    // gets a full stop only if it lacks an end mark: "Maintenance" gains one, while "Jam in tray
    // 2!" and "Backend failed." stay as they are. A stopped queue is told even when there are no
    // reasons.
    const Case cases[] = {
        {CJ_PROCESSING, CP_PROCESSING, {"media-jam-error"}, "", "Q: the paper is jammed (media-jam-error)."},
        {CJ_PROCESSING, CP_PROCESSING, {"media-empty-error"}, "", "Q: the printer is out of paper (media-empty-error)."},
        {CJ_PENDING, CP_PROCESSING, {"media-needed"}, "", "Q: the printer needs paper (media-needed)."},
        {CJ_PROCESSING, CP_PROCESSING, {"door-open-error"}, "", "Q: a door is open (door-open-error)."},
        {CJ_PROCESSING, CP_PROCESSING, {"offline-report"}, "", "Q: the printer is offline (offline-report)."},
        // Only what stops the job is told, each reason of it.
        {CJ_PROCESSING,
         CP_PROCESSING,
         {"toner-low-warning", "media-empty-error", "cover-open-error", "media-jam-report"},
         "",
         "Q: the printer is out of paper (media-empty-error), the cover is open (cover-open-error)."},
        // A reason with no words of ours is told as the server names it.
        {CJ_PROCESSING, CP_PROCESSING, {"marker-supply-empty-error"}, "", "Q: marker-supply-empty-error."},
        // The printer's own message follows, a sentence of its own.
        {CJ_PENDING, CP_STOPPED, {"paused"}, "Maintenance", "Q: the queue is stopped (paused). The printer says: Maintenance."},
        {CJ_PROCESSING, CP_PROCESSING, {"media-jam-error"}, "Jam in tray 2!", "Q: the paper is jammed (media-jam-error). The printer says: Jam in tray 2!"},
        {CJ_PENDING, CP_STOPPED, {}, "", "Q: the queue is stopped."},
        {CJ_PENDING, CP_STOPPED, {}, "Backend failed.", "Q: the queue is stopped. The printer says: Backend failed."},
        // No fault: nothing to tell, whatever stays on the printer.
        {CJ_PROCESSING, CP_PROCESSING, {"toner-low-warning"}, "Low toner", ""},
        {CJ_COMPLETED, CP_IDLE, {"media-jam-error"}, "", ""},
    };
    for (const Case& c : cases) {
        CupsState state;
        state.reached = true;
        state.job = c.job;
        state.printer = c.printer;
        state.reasons = c.reasons;
        state.message = c.message;
        // The status comes from the function under test in the first table, not from a literal, so
        // the two must agree on which states are faults. An empty notice is expected wherever that
        // status has no fault.
        EXPECT_EQ(queueNotice("Q", state, cupsStateToStatus(state)), c.notice) << c.notice;
    }
    // With no answer from the server there are no reasons to put into words, so the connection
    // error itself becomes the notice.
    CupsState unreached;
    unreached.error = "Connection refused.";
    EXPECT_EQ(queueNotice("Q", unreached, cupsStateToStatus(unreached)), "Q: Connection refused.");
}

} // namespace
