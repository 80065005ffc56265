#include "print/queuestatus.h"

#include "platform/printer.h"

#include <algorithm>
#include <iterator>
#include <string_view>

const char* jobDoing(const CupsState& state) {
    // CUPS holds a job while its document comes in; that hold is no one's doing.
    if (state.incoming && (state.job == CJ_PENDING || state.job == CJ_HELD)) return "being sent";
    switch (state.job) {
    case CJ_PROCESSING: return "printing";
    case CJ_HELD: return "held";
    case CJ_COMPLETED: return "printed";
    default: return "waiting";
    }
}

int cupsStateToStatus(const CupsState& state) {
    if (!state.reached) return PS_IO_ERROR;
    bool ours = state.job == CJ_PENDING || state.job == CJ_PROCESSING || state.job == CJ_STOPPED;
    if (!ours) return PS_READY;
    int status = PS_READY;
    if (state.printer == CP_STOPPED) status |= PS_IO_ERROR;
    static const char* const kPaper[] = {"media-empty", "media-needed"};
    static const char* const kOffline[] = {"offline", "paused", "connecting-to-device", "timed-out", "shutdown",
                                           "media-jam", "door-open", "cover-open"};
    for (const std::string& reason : state.reasons) {
        std::string_view r = reason;
        std::string_view suffix;
        for (std::string_view s : {"-error", "-warning", "-report"}) {
            if (r.size() > s.size() && r.substr(r.size() - s.size()) == s) {
                suffix = s;
                r.remove_suffix(s.size());
            }
        }
        // A warning never stops a job, and a report is information, but for
        // the one that says the printer is offline.
        if (suffix == "-warning" || (suffix == "-report" && r != "offline")) continue;
        if (std::find(std::begin(kPaper), std::end(kPaper), r) != std::end(kPaper)) status |= PS_OUT_OF_PAPER;
        else if (std::find(std::begin(kOffline), std::end(kOffline), r) != std::end(kOffline)) status |= PS_IO_ERROR;
        else if (suffix == "-error") status |= PS_IO_ERROR;
    }
    if (status & (PS_IO_ERROR | PS_OUT_OF_PAPER)) status &= ~PS_NOT_BUSY;
    return status;
}

std::string jobProgressText(const std::string& job, const CupsState& state, std::int64_t sheets) {
    const std::string of = " of " + std::to_string(sheets) + " sheets ";
    // Queues without a driver count no sheets; a completed job has them all.
    if (state.job == CJ_COMPLETED) return job + " printed, " + std::to_string(sheets) + of + "done.";
    // The server counts a sheet once it has sent it on, which may be long
    // before the printer has printed it, and counts again from the start
    // after a restart: the count is told for what it is, sheets sent, and
    // never as more than the job's sheets.
    std::int64_t counted = std::clamp<std::int64_t>(state.sheetsDone, 0, sheets);
    return job + " " + jobDoing(state) + ", " + std::to_string(counted) + of + "sent.";
}

std::string queueNotice(const std::string& queue, const CupsState& state, int status) {
    if (!state.reached) return queue + ": " + state.error;
    if (status & (PS_IO_ERROR | PS_OUT_OF_PAPER))
        return queue + ": " + (state.message.empty() ? "the printer needs attention" : state.message);
    return {};
}
