#include "print/driver.h"

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/printer.h"
#include "platform/printtarget.h"
#include "platform/signals.h"
#include "print/pagejobsink.h"
#include "print/portsink.h"
#include "print/sinkchoice.h"
#include "screen/layout.h"
#include "screen/msgbox.h"
#include "screen/video.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

const char* const offlineBoxText[3] = {
    "Printer may be offline or jammed.  Please check it.",
    "",
    "Press ESC to abort, or any other key to continue.",
};

const char* const paperOutBoxText[4] = {
    "Printer indicates that it is out of paper.  Add more",
    "paper to continue printing.",
    "",
    "Press ESC to abort, or any other key to continue.",
};

namespace {

constexpr int kFaults = PS_IO_ERROR | PS_OUT_OF_PAPER;

// The sink of the pass under way; none between passes.
std::unique_ptr<PassSink> gSink;
std::int64_t gPagesCompleted = -1;
// What the sink of the pass said last, the reason behind a box that follows.
std::string gPassReason;
// The pass that began last found its printer refused for good.
bool gRefused = false;

// A printer box with the reason behind it readable while the box waits.
// The box stays as it always was, where it always was; when it covers the
// status line of the reason, the reason stands on the first row of the
// status area below the box (above it, when the box reaches the bottom)
// until the box closes.
int showFaultBox(const char* const lines[], int count, const std::string& reason) {
    if (reason.empty()) return showMessageBox(lines, count, kAttrFault);
    std::string text = fitStatusLine(utf8ToCp437(reason));
    BoxGeometry g = messageBoxGeometry(longestLine(lines, count), count);
    int reasonRow = kStatusTop + gStatusLog.currentLine;
    int row = 0;
    if (reasonRow >= g.row && reasonRow < g.row + g.height) {
        if (g.row + g.height <= kStatusTop + kStatusLines - 1) row = g.row + g.height;
        else if (g.row - 1 >= kStatusTop) row = g.row - 1;
    }
    if (row == 0) return showMessageBox(lines, count, kAttrFault);
    std::vector<std::uint8_t> saved(static_cast<std::size_t>(kPanelWidth) * 2);
    saveRect(saved.data(), kPanelLeft, row, kPanelWidth, 1);
    fillRect(' ', kPanelLeft, row, kPanelWidth, 1, kAttrPanel);
    writeAt(text, kPanelLeft, row, kAttrPanel);
    int key = showMessageBox(lines, count, kAttrFault);
    restoreRect(saved.data(), kPanelLeft, row, kPanelWidth, 1);
    return key;
}

// A page job's box holds the reason on its empty line, in rows that keep
// the box inside the panel.
constexpr int kReasonWidth = 66;
constexpr int kReasonRows = 3;
// How often at most a box that waits asks the sink how its printer stands.
constexpr double kBoxWatchSeconds = 0.05;

std::vector<std::string> linesWithReason(const char* const lines[], int count, const std::string& reason) {
    std::vector<std::string> rows(lines, lines + count);
    if (reason.empty() || count < 2) return rows;
    rows.pop_back();
    for (std::string& row : wrapBoxText(utf8ToCp437(reason), kReasonWidth, kReasonRows)) rows.push_back(std::move(row));
    rows.emplace_back();
    rows.emplace_back(lines[count - 1]);
    return rows;
}

// Set when ESC ended a wait inside one of the sink's calls: the call
// failed for it, and the pass ends as after ESC.
bool gEscapedInCall = false;
// What the waiter last told of a printer that keeps a call waiting.
std::string gLateTold;

// The sink's waiter. It runs inside the print server's library, which no
// exception may cross: a stop signal gives the call up, and the run stops
// once the call has returned.
bool waitForSlowPrinter(bool late, const std::string& why) {
    try {
        if (stopRequested()) return false;
        if (late) {
            if (why != gLateTold) statusLogAdd(fitStatusLine(utf8ToCp437(why)));
            gLateTold = why;
            if (showFaultBox(offlineBoxText, static_cast<int>(std::size(offlineBoxText)), why) != kKeyEsc) {
                // The wait goes on inside the library: the box is seen gone now.
                consoleFlush();
                return true;
            }
            // Given up for it: the closing text says why.
            noteProblem(why);
            gEscapedInCall = true;
            return false;
        }
        if (escapeTyped()) {
            gEscapedInCall = true;
            return false;
        }
        consoleIdle();
        return true;
    } catch (const StopRequested&) {
        return false;
    }
}

// After a call of the sink: whether ESC ended a wait inside it.
bool escapedInCall() {
    bool escaped = gEscapedInCall;
    gEscapedInCall = false;
    return escaped;
}

// Shows what the sink has to say, outside text as it came. A stop signal
// that gave up a wait inside the call ends the run here.
template <class Result>
Result shown(Result result) {
    checkStop();
    while (gSink && gSink->hasLines()) {
        SinkLine line = gSink->takeLine();
        std::string cp437 = utf8ToCp437(line.text);
        if (line.kind != SinkLine::UPDATE) gPassReason = line.text;
        switch (line.kind) {
        case SinkLine::TELL: statusLogAdd(fitStatusLine(cp437)); break;
        case SinkLine::PROBLEM: statusLogProblem(cp437, line.text); break;
        case SinkLine::UPDATE: statusLogUpdate(fitStatusLine(cp437)); break;
        }
    }
    return result;
}

// The fault box of a page job, with the reason in it. It asks the sink
// again as often as a fresh status can come, and goes by itself once the
// printer stands otherwise: the fault cleared, another reason, or the job
// canceled or ended elsewhere. Then the answer is kBoxWithdrawn and
// `status` the status that took the box away.
int pageJobFaultBox(const char* const lines[], int count, int& status) {
    const int faults = status & kFaults;
    const std::string reason = gSink->faultReason();
    double nextAt = monotonicSeconds() + gSink->secondsToFreshStatus();
    int key = showMessageBoxWhile(linesWithReason(lines, count, reason), kAttrFault, [&] {
        if (monotonicSeconds() < nextAt) return true;
        // What the sink says meanwhile is shown once the box has gone: the
        // status area is under it.
        status = gSink->status();
        nextAt = monotonicSeconds() + std::max(gSink->secondsToFreshStatus(), kBoxWatchSeconds);
        return !gEscapedInCall && (status & kFaults) == faults && gSink->faultReason() == reason;
    });
    // ESC typed while the sink was asked is ESC in the box.
    if (escapedInCall()) return kKeyEsc;
    return key;
}

void sleepSeconds(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Waits for a queue's job to complete, with ESC and the fault boxes as in a pass.
PassResult waitForPrinter(PassEnd end) {
    while (end == PassEnd::WAITING) {
        int status = PS_READY;
        double next = 0;
        end = shown(gSink->progress(status, next));
        if (escapedInCall()) {
            gSink->abort();
            return shown(PassResult::ABORT);
        }
        if (end != PassEnd::WAITING) break;
        if ((status & kFaults) && checkPrinterStatus(status) == PassResult::ABORT) {
            gSink->abort();
            return shown(PassResult::ABORT);
        }
        do {
            if (escapeTyped()) {
                gSink->abort();
                return shown(PassResult::ABORT);
            }
            consoleIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (monotonicSeconds() < next);
    }
    return end == PassEnd::DONE ? PassResult::CONTINUE : PassResult::ABORT;
}

} // namespace

std::unique_ptr<PassSink> chooseTargetSink(const PrintSettings& settings) {
    const int port = settings.portIndex;
    const PrinterTarget& target = printerTarget(port);
    if (target.kind == TARGET_PORT) {
        linuxPrinters().usePort(port, target.name, printerEnvironment().timeout);
        return makePortSink(linuxPrinters(), port);
    }
    DocPlacing placing{settings.marginPad, settings.leadingBlanks, settings.backsTurned,
                       settings.reversePages};
    return makePageJobSink(target, settings.pageLength, settings.sideSelection == BOTH_SIDES, placing,
                           settings.environment.cupsPollSeconds);
}

SinkChooser gSinkChooser = chooseTargetSink;

PassResult beginPrinterPass(std::string_view title, Side side, const PrintSettings& settings) {
    gPagesCompleted = -1;
    gRefused = false;
    gSink = gSinkChooser(settings);
    gPassReason.clear();
    gSink->waitWith(waitForSlowPrinter);
    gEscapedInCall = false;
    gLateTold.clear();
    std::string lastError;
    for (;;) {
        std::string error;
        bool begun = shown(gSink->begin(title, side, error));
        if (escapedInCall()) {
            gSink.reset();
            return PassResult::ABORT;
        }
        if (begun) return PassResult::CONTINUE;
        if (gSink->refusedForGood()) {
            // No box: no key can mend the name, and at a terminal the box
            // would wait for ever.
            statusLogProblem(utf8ToCp437(error), error);
            gRefused = true;
            gSink.reset();
            return PassResult::ABORT;
        }
        if (error != lastError) statusLogAdd(fitStatusLine(utf8ToCp437(error)));
        lastError = error;
        if (showFaultBox(offlineBoxText, static_cast<int>(std::size(offlineBoxText)), error) == kKeyEsc) {
            noteProblem(error);
            gSink.reset();
            return PassResult::ABORT;
        }
    }
}

bool printerRefused() { return gRefused; }

bool printerTakesBlocks() { return gSink && gSink->takesBlocks(); }
bool printerWantsCarriageReturns() { return gSink && gSink->wantsCarriageReturns(); }

namespace {

// The status after a call that hands bytes over, unless ESC ended it.
PassResult afterWrite(int status) { return escapedInCall() ? PassResult::ABORT : checkPrinterStatus(status); }

} // namespace

PassResult sendPrinterByte(int byte) {
    const char c = static_cast<char>(byte);
    return afterWrite(shown(gSink->write({&c, 1})));
}

PassResult sendPrinterBlock(std::span<const char> bytes) { return afterWrite(shown(gSink->write(bytes))); }

PassResult checkPrinterStatus(int status) {
    for (;;) {
        // A printer that the pass found refused for good is no fault that a
        // box could see cleared; its line says why.
        if ((status & PS_IO_ERROR) && gSink->refusedForGood()) {
            gRefused = true;
            return PassResult::ABORT;
        }
        PassResult result = PassResult::CONTINUE;
        if (status & PS_TIMEOUT) consolePrintf("Time Out\n");
        const int faults = status & kFaults;
        bool withdrawn = false;
        auto box = [&](const char* const lines[], int count) {
            int key = gSink->boxesHoldReasons() ? pageJobFaultBox(lines, count, status)
                                                : showFaultBox(lines, count, gPassReason);
            if (key == kBoxWithdrawn) withdrawn = true;
            else if (key == kKeyEsc) result = PassResult::ABORT;
        };
        if (faults & PS_IO_ERROR) box(offlineBoxText, static_cast<int>(std::size(offlineBoxText)));
        // Shown even after ESC in the offline box: the operator should know
        // about the paper too.
        if ((faults & PS_OUT_OF_PAPER) && !withdrawn) box(paperOutBoxText, static_cast<int>(std::size(paperOutBoxText)));
        if (result == PassResult::ABORT) return PassResult::ABORT;
        if (withdrawn) {
            // The status that took the box away is fresh; what came with it
            // is told now that the status area can be seen.
            shown(0);
            if ((status & kFaults) == 0) return PassResult::CONTINUE;
            continue;
        }
        // A printer whose status comes at intervals is asked again once a new one is there.
        if (faults) sleepSeconds(gSink->secondsToFreshStatus());
        status = shown(gSink->status());
        if (escapedInCall()) return PassResult::ABORT;
        if ((status & kFaults) == 0) return PassResult::CONTINUE;
    }
}

bool printerHoldsBytes() { return gSink && gSink->holdsBytes(); }
bool printerHoldsUnwrittenBytes() { return gSink && gSink->holdsUnwritten(); }
std::size_t printerUnwrittenBytes() { return gSink ? gSink->unwrittenBytes() : 0; }

PassResult flushPrinter() { return afterWrite(shown(gSink->flush())); }

PassResult finishPrinterPass() {
    // The sink stays the printer until the end: the fault boxes read its
    // state. A stop signal unwinding through here leaves it to
    // closePrinter, which cancels its job.
    struct Release {
        ~Release() {
            if (std::uncaught_exceptions() != 0) return;
            gPagesCompleted = gSink ? gSink->pagesCompleted() : -1;
            gSink.reset();
        }
    } release;
    PassEnd end = shown(gSink->finish());
    if (escapedInCall()) {
        gSink->abort();
        return shown(PassResult::ABORT);
    }
    return waitForPrinter(end);
}

void abortPrinterPass() {
    if (!gSink) return;
    gSink->abort();
    shown(0);
    gPagesCompleted = gSink->pagesCompleted();
    gSink.reset();
}

std::int64_t printerPagesCompleted() { return gPagesCompleted; }

std::int64_t printerPagesCompletedNow() { return gSink ? gSink->pagesCompleted() : gPagesCompleted; }

void closePrinter() {
    if (gSink) {
        gSink->drop();
        // The screen is being given back: what the sink still says goes
        // to the closing text.
        while (gSink->hasLines()) noteProblem(gSink->takeLine().text);
        gSink.reset();
    }
    for (std::string& line : endPageRun()) noteProblem(std::move(line));
    linuxPrinters().closeAll();
    forgetPrinterTargets();
}

bool escapeTyped() {
    while (keyWaitingDuringWork()) {
        if (readKey() == kKeyEsc) {
            while (keyWaiting()) readKey();
            return true;
        }
    }
    return false;
}
