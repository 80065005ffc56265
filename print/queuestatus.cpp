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

namespace {

// A printer-state reason is a keyword and the suffix that says how much it weighs.
struct Reason {
    std::string_view keyword, suffix;
};

Reason splitReason(std::string_view reason) {
    for (std::string_view s : {"-error", "-warning", "-report"})
        if (reason.size() > s.size() && reason.substr(reason.size() - s.size()) == s)
            return {reason.substr(0, reason.size() - s.size()), s};
    return {reason, {}};
}

// The reasons that stop a job, what each does to the printer's status, and
// how the operator is told of it.
struct KnownReason {
    const char* keyword;
    int fault;
    const char* words;
};
constexpr KnownReason kKnownReasons[] = {
    {"media-empty", PS_OUT_OF_PAPER, "the printer is out of paper"},
    {"media-needed", PS_OUT_OF_PAPER, "the printer needs paper"},
    {"media-jam", PS_IO_ERROR, "the paper is jammed"},
    {"door-open", PS_IO_ERROR, "a door is open"},
    {"cover-open", PS_IO_ERROR, "the cover is open"},
    {"offline", PS_IO_ERROR, "the printer is offline"},
    {"paused", PS_IO_ERROR, "the queue is stopped"},
    {"connecting-to-device", PS_IO_ERROR, "the printer is not reached yet"},
    {"timed-out", PS_IO_ERROR, "the printer does not answer"},
    {"shutdown", PS_IO_ERROR, "the printer is shut down"},
};

const KnownReason* knownReason(std::string_view keyword) {
    for (const KnownReason& known : kKnownReasons)
        if (keyword == known.keyword) return &known;
    return nullptr;
}

// What the reason does to the printer's status: 0 when it stops no job.
int reasonFault(const Reason& r) {
    // A warning never stops a job, and a report is information, but for
    // the one that says the printer is offline.
    if (r.suffix == "-warning" || (r.suffix == "-report" && r.keyword != "offline")) return 0;
    if (const KnownReason* known = knownReason(r.keyword)) return known->fault;
    return r.suffix == "-error" ? PS_IO_ERROR : 0;
}

bool ours(const CupsState& state) {
    return state.job == CJ_PENDING || state.job == CJ_PROCESSING || state.job == CJ_STOPPED;
}

} // namespace

int cupsStateToStatus(const CupsState& state) {
    if (!state.reached) return PS_IO_ERROR;
    if (!ours(state)) return PS_READY;
    int status = PS_READY;
    if (state.printer == CP_STOPPED) status |= PS_IO_ERROR;
    for (const std::string& reason : state.reasons) status |= reasonFault(splitReason(reason));
    if (status & (PS_IO_ERROR | PS_OUT_OF_PAPER)) status &= ~PS_NOT_BUSY;
    return status;
}

std::string printerTrouble(const CupsState& state) {
    std::string words;
    for (const std::string& reason : state.reasons) {
        Reason r = splitReason(reason);
        if (reasonFault(r) == 0) continue;
        const KnownReason* known = knownReason(r.keyword);
        if (!words.empty()) words += ", ";
        // The reason's own keyword too, as the print server's tools show it.
        words += (known ? std::string(known->words) + " (" + reason + ")" : reason);
    }
    if (words.empty()) words = state.printer == CP_STOPPED ? "the queue is stopped" : "the printer needs attention";
    words += ".";
    if (!state.message.empty()) {
        words += " The printer says: " + state.message;
        if (std::string_view(".!?").find(state.message.back()) == std::string_view::npos) words += ".";
    }
    return words;
}

std::string jobProgressText(const std::string& job, const CupsState& state, std::int64_t sheets) {
    const std::string of = " of " + std::to_string(sheets) + (sheets == 1 ? " sheet " : " sheets ");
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
        return queue + ": " + printerTrouble(state);
    return {};
}
