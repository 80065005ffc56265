#pragma once
// What a pass prints into: a printer port, or a job of pages (a CUPS queue,
// a PDF file). The driver (print/driver.h) chooses one sink when a pass
// begins, hands it the pass's target, and talks to it alone until the pass
// ends. A sink converts and delivers and says how its printer stands, in
// the driver's terms (the status byte of the printer service,
// platform/printer.h); it shows nothing and reads no key: the boxes, ESC
// and the waiting are the driver's. What the operator should read it leaves
// as lines, which the driver shows after each call.

#include "pages/sidefiles.h"
#include "platform/printer.h"

#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <utility>

// A line for the status area, in UTF-8, as outside text comes.
struct SinkLine {
    enum Kind {
        TELL,    // one more line
        PROBLEM, // one more line, told again with the closing text
        UPDATE,  // in place of the last line (a job's progress)
    };
    Kind kind;
    std::string text;
};

// Where the end of a pass stands.
enum class PassEnd {
    DONE,    // the printer has all of it
    FAILED,  // it never will; the lines say why
    WAITING, // a job is on its way: ask progress() again when it is due
};

class PassSink {
public:
    virtual ~PassSink() = default;

    // One try at starting the pass titled `title`: false, with the reason
    // in `error`, when the printer will not take it yet; the driver shows
    // the offline box and tries again.
    virtual bool begin(std::string_view title, Side side, std::string& error) = 0;
    // After a begin that failed, or a fault: whether the printer can never
    // take the pass as it is named (a name the program does not print into,
    // a queue its server does not have), which no wait in a box would mend.
    virtual bool refusedForGood() const { return false; }
    // True: the bytes come a block per write. False: one byte per write,
    // with the status after each, as a port that sets the pace needs.
    virtual bool takesBlocks() const = 0;
    // True for a port, whose line feeds are followed by a carriage return
    // unless -c says not to; a page job draws lines and needs none.
    virtual bool wantsCarriageReturns() const { return false; }
    // Takes bytes; answers with the status after them.
    virtual int write(std::span<const char> bytes) = 0;
    // The printer's status.
    virtual int status() = 0;
    // After a fault: how long until status() can tell anything new. The
    // driver waits that long before it asks again.
    virtual double secondsToFreshStatus() const { return 0; }
    // Whether the fault boxes may say why they are up, and go by themselves
    // once status() tells that the printer stands otherwise: a page job's
    // may; a port's boxes are the ones they always were.
    virtual bool boxesHoldReasons() const { return false; }
    // For such a box: why the printer stands as the last status() said, in
    // UTF-8; "" when nothing is known.
    virtual std::string faultReason() const { return {}; }
    // Bytes taken that the device has not had yet. flush hands over some of
    // them and answers as write does; a pass ends only once none are held.
    virtual bool holdsBytes() { return false; }
    // Of those, whether some are not yet written to the device at all.
    virtual bool holdsUnwritten() { return holdsBytes(); }
    // How many bytes of the last ones taken are not written yet.
    virtual std::size_t unwrittenBytes() { return 0; }
    virtual int flush() { return PS_READY; }
    // After the last byte.
    virtual PassEnd finish() = 0;
    // While the end is WAITING: reads how the job stands, with the status
    // of its printer in `status`, and when to ask again in `nextAt`
    // (monotonic seconds).
    virtual PassEnd progress(int& status, double& nextAt) {
        status = PS_READY;
        nextAt = 0;
        return PassEnd::DONE;
    }
    // After ESC, in the pass or in one of its boxes: a job is canceled, a
    // file is not written.
    virtual void abort() {}
    // At the end of a run with the pass still open (a stop signal): a job
    // is canceled without a word.
    virtual void drop() {}
    // Pages the printer is known to have put on paper, for a pass that
    // ended early; -1 when the sink cannot tell, and the bytes sent must say.
    virtual std::int64_t pagesCompleted() const { return -1; }

    // What a sink asks about every quarter second while one of its calls
    // waits for a printer that is slow to answer (a print server): false
    // gives the call up, and the sink answers as its printer would have
    // failed it. `late` once the printer has taken nothing for a while, with
    // `why` the line that says so. The driver's waiter looks at ESC and the
    // stop signals, and when late shows the offline box.
    using Waiter = bool (*)(bool late, const std::string& why);
    void waitWith(Waiter waiter) { waiter_ = waiter; }

    bool hasLines() const { return !lines_.empty(); }
    SinkLine takeLine() {
        SinkLine line = std::move(lines_.front());
        lines_.pop_front();
        return line;
    }

protected:
    void say(SinkLine::Kind kind, std::string text) { lines_.push_back({kind, std::move(text)}); }
    Waiter waiter_ = nullptr;

private:
    std::deque<SinkLine> lines_;
};
