#include "print/pagejobsink.h"

#include "pages/docpages.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/docfiles.h"
#include "platform/modules.h"
#include "platform/outputfile.h"
#include "platform/signals.h"
#include "print/lineprinter.h"
#include "print/pagelayout.h"
#include "print/passwindow.h"
#include "print/queuestatus.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kOutputBlock = 64 * 1024;
constexpr int kFaults = PS_IO_ERROR | PS_OUT_OF_PAPER;
constexpr double kCancelSeconds = 1.0;
// -m and -b shift a document's page by character cells of a tenth of an inch.
constexpr double kCellPoints = 7.2;

const char* sideWord(Side side) { return side == SIDE_BACKS ? "backs" : "fronts"; }

class PdfDrawer final : public PageSink {
public:
    const PdfModule* pdf = nullptr;
    PdfDocument* doc = nullptr;
    PageLayout layout;
    void drawLine(int row, std::span<const PageGlyph> glyphs) override {
        double baseline = layout.top + row * layout.lineHeight + layout.ascent;
        pdf->drawLine(doc, layout.left, baseline, glyphs);
    }
    void endPage() override { pdf->endPage(doc); }
};

// What both passes of a run share.
struct RunPages {
    bool measured = false;
    PageMeasure backs, fronts;
    bool laidOut = false;
    PageLayout layout;
    // The queue's paper as the first pass found it; the second asks for
    // the same, without looking it up again.
    CupsMedia media;
    bool cutTold = false;
    bool smallTold = false;
    bool paperTold = false;
    // The PDF target of the run, whether both sides were asked for, and
    // which of them this run wrote.
    std::string pdfTarget;
    bool bothSides = false;
    bool wrote[2] = {false, false};
    bool passed[2] = {false, false}; // a pass of the side began
};
RunPages gRun;

// When one pass of a run of both sides wrote its file and the other did
// not, an older file of the other side would pass for this run's partner
// of it: it goes, and the closing text says where the run's pages are.
std::vector<std::string> staleFileLines() {
    if (gRun.pdfTarget.empty()) return {};
    // A run that wrote no file at all (nothing to print, every document
    // skipped, a stop in its first pass) leaves the files of an earlier
    // run, which a user would take for this one's: they stay, and are named.
    if (!gRun.wrote[SIDE_BACKS] && !gRun.wrote[SIDE_FRONTS]) {
        std::vector<std::string> older;
        for (Side side : {SIDE_BACKS, SIDE_FRONTS})
            if (gRun.passed[side] && nameTaken(pdfPassPath(gRun.pdfTarget, side)))
                older.push_back(pdfPassPath(gRun.pdfTarget, side));
        if (older.empty()) return {};
        std::string names = older.size() == 1 ? older[0] + " is" : older[0] + " and " + older[1] + " are";
        return {"This run wrote no PDF file: " + names + " from an earlier run."};
    }
    if (!gRun.bothSides || gRun.wrote[SIDE_BACKS] == gRun.wrote[SIDE_FRONTS]) return {};
    Side done = gRun.wrote[SIDE_BACKS] ? SIDE_BACKS : SIDE_FRONTS;
    std::string kept = pdfPassPath(gRun.pdfTarget, done);
    std::string other = pdfPassPath(gRun.pdfTarget, done == SIDE_BACKS ? SIDE_FRONTS : SIDE_BACKS);
    std::string line = "The pages of this run are in " + kept + " alone";
    std::string error;
    switch (removeStaleFile(other, error)) {
    case STALE_ABSENT: line += "."; break;
    case STALE_REMOVED: line += "; the older " + other + " was deleted."; break;
    case STALE_NOT_A_FILE: line += "; " + other + " is not from this run."; break;
    case STALE_KEPT: line += "; the older " + other + " could not be deleted: " + error + "."; break;
    }
    return {line};
}

void measureRun() {
    if (gRun.measured) return;
    // A side file that is missing has no pages to fit.
    if (gBackSide.file) measureSideFile(gBackSide.file, gRun.backs);
    if (gFrontSide.file) measureSideFile(gFrontSide.file, gRun.fronts);
    gRun.measured = true;
}

void layOut(const Paper& paper, const PdfModule& pdf, std::int16_t pageLength) {
    if (gRun.laidOut) return;
    std::int32_t lines = std::max<std::int32_t>({pageLength, gRun.backs.deepest, gRun.fronts.deepest, 1});
    std::int32_t columns = std::max<std::int32_t>({80, gRun.backs.widest, gRun.fronts.widest});
    gRun.layout = layoutPages(paper, lines, columns, pdf.fontMetrics());
    gRun.laidOut = true;
}

class PageJobSink final : public PassSink {
public:
    PageJobSink(const PrinterTarget& target, std::int16_t pageLength, bool bothSides, const DocPlacing& placing,
                double pollSeconds)
        : target_(target), pageLength_(pageLength), bothSides_(bothSides), pollSeconds_(pollSeconds),
          placing_(placing) {}
    ~PageJobSink() override { giveUp(); }

    bool begin(std::string_view title, Side side, std::string& error) override {
        if (!prepared_) prepare(side);
        if (nothingToPrint_) return true;
        error = noFile_;
        if (error.empty() && startJob(title, error)) {
            if (cups_) say(SinkLine::TELL, "Printing on " + where_ + ", job " + std::to_string(cupsModule_->jobNumber(cups_)) + ".");
            else say(SinkLine::TELL, formatText("Writing the %s to %s.", sideWord(side_), where_.c_str()));
            return true;
        }
        // A queue that its server does not have is no printer to wait for,
        // any more than a path that names no file.
        refused_ = !noFile_.empty() || (cupsModule_ != nullptr && cups_ == nullptr &&
                                           cupsModule_->lastFailure() == CF_NO_QUEUE);
        // A job made before the pass failed to start (its document, drawn
        // for the paper the job found, would not open) goes too: the server
        // would keep it waiting for a document that never comes, one job
        // for each try. It never printed, so nothing is said of it.
        if (cups_) {
            Cancelling cancelling(*this);
            std::string ignored;
            cupsModule_->cancelJob(cups_, ignored);
        }
        giveUp();
        discarding_ = false;
        return false;
    }

    bool refusedForGood() const override { return refused_; }

    bool takesBlocks() const override { return true; }

    int write(std::span<const char> bytes) override {
        if (!nothingToPrint_) linePrinterBytes(lp_, bytes);
        return PS_READY;
    }

    int status() override { return cups_ ? readQueue() : PS_READY; }

    bool boxesHoldReasons() const override { return true; }
    std::string faultReason() const override { return lastNotice_; }

    double secondsToFreshStatus() const override {
        if (cups_ == nullptr || (status_ & kFaults) == 0) return 0;
        return std::max(0.0, lastRead_ + poll_ - monotonicSeconds());
    }

    PassEnd finish() override {
        if (nothingToPrint_) return PassEnd::DONE;
        linePrinterEnd(lp_);
        bool drawn = pdf_->close(doc_);
        doc_ = nullptr;
        // A failed write is told below, by the commit or as a lost job.
        flushOutput();
        if (compose_) drawn = drawn && !lost_ && composePass();
        // Stopped while the pages were being joined: nothing is said, and the
        // driver, seeing the stop, throws the half document away.
        if (stopped_) return PassEnd::FAILED;
        // A stop signal that came while the document was finished (its
        // fonts cut down, its table written) keeps it out of place too,
        // with no word of its own: the stop's line says why.
        if (file_ && stopRequested()) {
            discardOutputFile(file_);
            file_ = nullptr;
            return PassEnd::FAILED;
        }
        if (file_) return commitFile(drawn);
        std::string error = lostReason_;
        bool ended = drawn && !lost_ && cupsModule_->endDocument(cups_, error);
        // A wait given up for ESC or a stop signal is the driver's to end.
        if (!ended && (givenUp_ || cupsModule_->lastFailure() == CF_GIVEN_UP)) return PassEnd::FAILED;
        accepted_ = ended;
        if (!ended) {
            say(SinkLine::PROBLEM,
                jobName() + " was lost: " + (error.empty() ? "the document could not be made" : error) + ".");
            cancelJob();
            return PassEnd::FAILED;
        }
        say(SinkLine::TELL, progressLine());
        return PassEnd::WAITING;
    }

    PassEnd progress(int& status, double& nextAt) override {
        status = readQueue();
        nextAt = lastRead_ + poll_;
        switch (state_.job) {
        case CJ_COMPLETED:
            sayProgress();
            if (side_ == SIDE_BACKS)
                say(SinkLine::TELL, formatText("%s completed: turn the %s and put %s back.", jobName().c_str(),
                                               plural(sheets_, "sheet", "sheets").c_str(),
                                               sheets_ == 1 ? "it" : "them"));
            else
                say(SinkLine::TELL,
                    formatText("%s completed, %s.", jobName().c_str(), plural(sheets_, "sheet", "sheets").c_str()));
            return PassEnd::DONE;
        case CJ_CANCELED:
            say(SinkLine::PROBLEM, jobName() + " was canceled.");
            tellCountInFault();
            return PassEnd::FAILED;
        case CJ_ABORTED:
            say(SinkLine::PROBLEM, jobName() + " was aborted by the print server.");
            tellCountInFault();
            return PassEnd::FAILED;
        default: break;
        }
        if (state_.reached) sayProgress();
        return PassEnd::WAITING;
    }

    void abort() override {
        if (cups_) {
            cancelJob();
            tellCountInFault();
        }
        giveUp();
    }

    void drop() override {
        if (cups_) {
            std::string error;
            Cancelling cancelling(*this);
            // A job canceled needs no word: the run's end says why it stopped.
            if (!cupsModule_->cancelJob(cups_, error)) tellMayStillPrint(error);
            tellCountInFault();
        }
        giveUp();
    }

private:
    void prepare(Side side) {
        prepared_ = true;
        side_ = side;
        where_ = target_.kind == TARGET_PDF ? pdfPassPath(target_.name, side) : target_.name;
        // Once a job, not at each reading: the driver asks after every block.
        poll_ = pollSeconds_;
        measureRun();
        sheets_ = windowPages(side == SIDE_BACKS ? gRun.backs.pages : gRun.fronts.pages);
        compose_ = sideHoldsDocPages(side);
        sidePages_ = side == SIDE_BACKS ? gRun.backs.pages : gRun.fronts.pages;
        // An empty pass sends nothing, as to a port: no empty job, no empty file.
        if (sheets_ == 0) nothingToPrint_ = true;
        // A path that ends in a directory names no file: the passes would be
        // "-backs" and "-fronts" in it. Trying again cannot mend that.
        if (target_.kind == TARGET_PDF) {
            std::string_view name = std::string_view(target_.name).substr(target_.name.rfind('/') + 1);
            if (name.empty() || name == "." || name == "..") noFile_ = "pdf: needs a file name: pdf:" + target_.name;
            gRun.pdfTarget = target_.name;
            gRun.bothSides = bothSides_;
            gRun.passed[side] = true;
        }
    }

    // A cancel is waited for a moment, not for as long as other requests:
    // it comes after ESC or a stop signal, which should end the run at once.
    // A server that answers at all answers it well within that.
    struct Cancelling {
        explicit Cancelling(PageJobSink& sink) : sink_(sink) {
            sink_.cancelling_ = true;
            sink_.cancelSince_ = monotonicSeconds();
        }
        ~Cancelling() { sink_.cancelling_ = false; }
        Cancelling(const Cancelling&) = delete;
        Cancelling& operator=(const Cancelling&) = delete;
        PageJobSink& sink_;
    };

    // Asked by the queue's calls while they wait for the server.
    static bool keepWaiting(void* context, bool late) {
        auto* sink = static_cast<PageJobSink*>(context);
        if (sink->cancelling_) return !stopRequested() && monotonicSeconds() - sink->cancelSince_ < kCancelSeconds;
        return sink->waiter_ == nullptr || sink->waiter_(late, sink->where_ + ": the print server does not answer.");
    }

    bool flushOutput() {
        if (discarding_ || lost_ || output_.empty()) {
            output_.clear();
            return !lost_;
        }
        const auto* data = reinterpret_cast<const unsigned char*>(output_.data());
        bool ok = toScratch_ ? writeWholly(scratch_, data, output_.size())
                  : cups_    ? cupsModule_->writeJob(cups_, data, output_.size())
                             : writeOutputFile(file_, data, output_.size());
        output_.clear();
        if (!ok) {
            lost_ = true;
            givenUp_ = cups_ && cupsModule_->lastFailure() == CF_GIVEN_UP;
            lostReason_ = toScratch_ ? "a write to the scratch file of the drawn pages failed"
                          : cups_    ? "the print server stopped taking the document"
                                     : "a write failed";
        }
        return ok;
    }

    // The PDF writer hands over the document in pieces of a few bytes; they go out in blocks.
    static bool toJob(void* context, const unsigned char* data, std::size_t size) {
        auto* sink = static_cast<PageJobSink*>(context);
        if (sink->composing_ && stopRequested()) {
            sink->stopped_ = true;
            return false;
        }
        sink->output_.append(reinterpret_cast<const char*>(data), size);
        return sink->output_.size() < kOutputBlock || sink->flushOutput();
    }

    std::string jobName() const { return where_ + ": job " + std::to_string(cupsModule_->jobNumber(cups_)); }

    std::int64_t pagesCompleted() const override {
        // A PDF file of a pass that ended early is never written (one that a
        // stop signal met after its file was in place was written). A job's
        // count is as last read, also once the job is given up (ESC cancels
        // it before this is asked): the sheets it had done stay done.
        if (target_.kind == TARGET_PDF) return gRun.wrote[side_] ? sheets_ : 0;
        return std::clamp<std::int64_t>(state_.job == CJ_COMPLETED ? state_.sheetsDone : sheetsBeforeFault_, 0, sheets_);
    }

    // A job given up while its printer reported a fault: the sheets that
    // the server counted since are not taken as printed, and that is said.
    void tellCountInFault() {
        if (!faultSeen_ || countToldInFault_) return;
        std::int64_t serverCount = std::clamp<std::int64_t>(state_.sheetsDone, 0, sheets_);
        std::int64_t taken = std::clamp<std::int64_t>(sheetsBeforeFault_, 0, sheets_);
        if (serverCount <= taken) return;
        countToldInFault_ = true;
        say(SinkLine::PROBLEM,
            formatText("%s stopped while the printer reported a fault: %lld of its sheets are taken as printed, "
                       "those sent before it, where the print server counts %lld.",
                       jobName().c_str(), static_cast<long long>(taken), static_cast<long long>(serverCount)));
    }

    std::string progressLine() const { return jobProgressText(jobName(), state_, sheets_); }

    // The progress line is kept up to date in place, but a notice told
    // since stays to be read: the progress goes on the line after it.
    void sayProgress() {
        say(noticeSince_ ? SinkLine::TELL : SinkLine::UPDATE, progressLine());
        noticeSince_ = false;
    }

    bool openDocument(std::string& error) {
        const PageLayout& l = gRun.layout;
        drawer_.layout = l;
        drawer_.pdf = pdf_;
        // A pass that holds a document's pages draws its text into a file of
        // its own first: the pages are joined when the pass ends.
        if (compose_) {
            scratch_ = makeScratchFile(error);
            if (scratch_ < 0) return false;
            toScratch_ = true;
        }
        doc_ = pdf_->open(l.width, l.height, l.fontSize, toJob, this);
        if (doc_ == nullptr) {
            error = (where_.empty() ? "cups:" : where_) + ": the PDF document could not be started";
            return false;
        }
        drawer_.doc = doc_;
        if (placing_.backsTurned && side_ == SIDE_BACKS) pdf_->turnPages(doc_);
        lp_.sink = &drawer_;
        lp_.columnLimit = l.columnLimit;
        lp_.lineLimit = l.lineLimit;
        if (!gRun.cutTold && l.columnLimit < std::max(gRun.backs.widest, gRun.fronts.widest)) {
            gRun.cutTold = true;
            say(SinkLine::PROBLEM, formatText("Lines longer than %d columns are cut at the right edge.", l.columnLimit));
        }
        // Every line of a page keeps its sheet, so tall pages take the font below
        // the readable minimum; the operator should know before the stack is wasted.
        if (!gRun.smallTold && l.fontSize < kMinFontSize) {
            gRun.smallTold = true;
            if (l.lineLimit < l.lines)
                say(SinkLine::PROBLEM, formatText("Pages of %d lines: lines past line %d are cut.", l.lines, l.lineLimit));
            else
                say(SinkLine::PROBLEM, formatText("Pages of %d lines: printed at %.2f pt.", l.lines, l.fontSize));
        }
        return true;
    }

    // The system's paper, as libpaper finds it; a name that is not known
    // (mistyped, or junk in a paper file) would put the run on A4 unsaid.
    Paper systemPaper() {
        std::string name = systemPaperName();
        bool known = true;
        Paper paper = paperNamed(name, &known);
        if (!known && !gRun.paperTold) {
            gRun.paperTold = true;
            say(SinkLine::PROBLEM, "Paper \"" + name + "\" is not known: the pages are on A4.");
        }
        return paper;
    }

    // False with the line that says why in `error`.
    bool startJob(std::string_view title, std::string& error) {
        // Both kinds of job are drawn as PDF; without the module there is no
        // page to send, and no job or file is started.
        std::string unloaded;
        auto noModule = [&] {
            error = (where_.empty() ? "cups" : where_) + ": " + unloaded;
            return false;
        };
        pdf_ = pdfModule(unloaded);
        if (pdf_ == nullptr) return noModule();
        if (compose_) {
            docs_ = pdfDocsModule(unloaded);
            if (docs_ == nullptr) return noModule();
        }
        if (target_.kind == TARGET_PDF) {
            file_ = createOutputFile(where_, error);
            if (file_ == nullptr) return false;
            if (!gRun.laidOut) layOut(systemPaper(), *pdf_, pageLength_);
            return openDocument(error);
        }
        cupsModule_ = cupsModule(unloaded);
        if (cupsModule_ == nullptr) return noModule();
        // A default may have been set while the offline box was up.
        if (where_.empty()) where_ = cupsModule_->findDefault(kDefaultLookupSeconds);
        if (where_.empty()) {
            error = cupsModule_->lastFailure() == CF_UNREACHABLE ? "cups: the print server cannot be reached."
                                                                 : "cups: CUPS has no default destination";
            return false;
        }
        CupsJobRequest request{where_, std::string(title), {
            // What a queue's own defaults would undo: the pairing of fronts and
            // backs (duplex, several pages on a sheet, a range), the order of the
            // stack, and the size the pages were drawn for.
            {"sides", "one-sided"},
            {"outputorder", "normal"},
            {"number-up", "1"},
            {"page-set", "all"},
            {"copies", "1"},
            {"print-scaling", "none"},
        }, {keepWaiting, this}};
        CupsMedia media = gRun.media;
        cups_ = cupsModule_->startJob(request, media, error);
        if (cups_ == nullptr) {
            error = where_ + ": " + error;
            return false;
        }
        if (!gRun.laidOut) {
            gRun.media = media;
            bool queues = media.width > 0 && media.height > 0;
            if (!media.passedOver.empty())
                say(SinkLine::PROBLEM, media.passedOver + ": the pages are on " +
                                           (queues && !media.name.empty() ? media.name : systemPaperName()) + ".");
            layOut(queues ? Paper{media.width, media.height, media.left, media.bottom, media.right, media.top}
                          : systemPaper(),
                   *pdf_, pageLength_);
        }
        return openDocument(error);
    }

    PassEnd commitFile(bool drawn) {
        std::string error, reason;
        bool written = false;
        if (drawn) {
            // A write that failed on the way is told by the commit, which then keeps nothing.
            written = commitOutputFile(file_, error);
        } else {
            // The writer stops at the first write that fails (a full disk, a
            // limit on the file's size): its reason goes on a line of its own.
            if (int failed = outputFileWriteError(file_)) reason = where_ + ": " + std::strerror(failed);
            discardOutputFile(file_);
            error = where_ + ": " + (composeError_.empty() ? "the PDF document could not be made" : composeError_);
        }
        file_ = nullptr;
        if (!written) {
            say(SinkLine::PROBLEM, "Error writing " + error + ".");
            if (!reason.empty()) say(SinkLine::PROBLEM, reason);
            return PassEnd::FAILED;
        }
        say(SinkLine::TELL, formatText("Wrote %s to %s.", plural(sheets_, "page", "pages").c_str(), where_.c_str()));
        gRun.wrote[side_] = true;
        return PassEnd::DONE;
    }

    // The pass's document made of its drawn pages and the documents' pages,
    // in the order of the pass, and sent as the document of the job or file.
    bool composePass() {
        toScratch_ = false;
        PdfSourceOpened drawn = docs_->openSource(scratch_);
        closeFile(scratch_);
        scratch_ = -1;
        if (drawn.source == nullptr || drawn.pages != sheets_) {
            composeError_ = "the drawn pages could not be read back" + (drawn.reason.empty() ? "" : " (" + drawn.reason + ")");
            lostReason_ = composeError_;
            docs_->closeSource(drawn.source);
            return false;
        }
        const bool reversed = side_ == SIDE_FRONTS && placing_.frontsReversed;
        int cells = std::max(0, static_cast<int>(placing_.marginPad));
        if (side_ == SIDE_FRONTS) cells += std::max(0, static_cast<int>(placing_.leadingBlanks));
        // The pages drawn here are turned, if ever, as they are drawn.
        PdfPlacement placed{cells * kCellPoints, side_ == SIDE_BACKS && placing_.backsTurned};
        // The document goes out as its pages are copied; a stop signal is
        // seen between them, and in the writes of a long page.
        composing_ = true;
        PdfOutput* out = docs_->startOutput(gRun.layout.width, gRun.layout.height, toJob, this);
        bool ok = true;
        std::string reason;
        // The pass prints the window of --sheets of its file, which for the
        // fronts may be the reversed one: its k-th page is this page of the side file.
        for (std::int64_t k = 0; ok && k < sheets_; ++k) {
            if (stopRequested()) stopped_ = true;
            if (stopped_) break;
            std::int64_t inFile = gPassWindow.first - 1 + k;
            DocPage page = docPageAt(side_, reversed ? sidePages_ - 1 - inFile : inFile);
            ok = page.source ? docs_->addPage(out, page.source, page.page, placed, reason)
                             : docs_->addPage(out, drawn.source, k, PdfPlacement{}, reason);
        }
        if (ok && !stopped_) ok = docs_->finishOutput(out, reason);
        else docs_->abandonOutput(out);
        composing_ = false;
        docs_->closeSource(drawn.source);
        // What went out of a stopped pass goes with the file or the job, which the driver ends.
        if (stopped_) {
            output_.clear();
            return false;
        }
        ok = flushOutput() && ok;
        if (!ok) {
            composeError_ = reason.empty() ? lostReason_ : reason;
            if (lostReason_.empty()) lostReason_ = composeError_;
        }
        return ok;
    }

    void giveUp() {
        closeFile(scratch_);
        scratch_ = -1;
        toScratch_ = false;
        discarding_ = true;
        if (doc_) pdf_->close(doc_);
        doc_ = nullptr;
        if (file_) discardOutputFile(file_);
        file_ = nullptr;
        if (cups_) cupsModule_->closeJob(cups_);
        cups_ = nullptr;
    }

    // Reads the queue's state, at most once every poll interval, but at
    // once while it shows a fault, so that a key in a fault box looks again.
    int readQueue() {
        if (monotonicSeconds() - lastRead_ < poll_ && (status_ & kFaults) == 0) return status_;
        lastRead_ = monotonicSeconds();
        CupsState state = cupsModule_->readState(cups_);
        // A wait given up for ESC or a stop signal tells nothing of the queue.
        if (state.failure == CF_GIVEN_UP) return status_;
        state_ = std::move(state);
        if (state_.failure == CF_UNKNOWN_JOB) knownNoMore();
        status_ = cupsStateToStatus(state_);
        // The server counts a sheet once it has passed it on: those that a
        // printer fault holds (a jam, no paper) may never reach the paper,
        // and a short job is counted whole before its first sheet is out.
        // The count stands as it was before the fault, until the printer
        // prints again.
        if (state_.job == CJ_PENDING || state_.job == CJ_PROCESSING || state_.job == CJ_STOPPED) {
            if ((status_ & kFaults) == 0) sheetsBeforeFault_ = state_.sheetsDone;
            else faultSeen_ = true;
        }
        std::string notice = queueNotice(where_, state_, status_);
        if (!notice.empty() && notice != lastNotice_) {
            say(SinkLine::TELL, notice);
            noticeSince_ = true;
        }
        lastNotice_ = notice;
        return status_;
    }

    // The server no longer knows the job. Once it had the whole document,
    // that is a server keeping no history of the jobs it has done; before,
    // the job was removed there, and its pages are lost.
    void knownNoMore() {
        state_.reached = true;
        if (accepted_) {
            state_.job = CJ_COMPLETED;
            say(SinkLine::TELL, jobName() + " is no longer on the print server: taken as printed.");
            noticeSince_ = true;
        } else if (!lost_) {
            lost_ = true;
            lostReason_ = "the print server no longer knows the job";
        }
    }

    void cancelJob() {
        Cancelling cancelling(*this);
        std::string error;
        if (cupsModule_->cancelJob(cups_, error)) {
            say(SinkLine::PROBLEM, jobName() + " canceled.");
            return;
        }
        tellMayStillPrint(error);
    }

    // The server keeps a job it could not be told to cancel, and prints it
    // once it can: the operator must know that the pages may come.
    void tellMayStillPrint(std::string error) {
        if (cupsModule_->lastFailure() == CF_GIVEN_UP) error = "the print server does not answer";
        if (!error.empty() && error.back() == '.') error.pop_back();
        say(SinkLine::PROBLEM, jobName() + " could not be canceled and may still print: " + error + ".");
    }

    const PrinterTarget target_;
    const std::int16_t pageLength_;
    const bool bothSides_;
    const double pollSeconds_;
    bool prepared_ = false;
    Side side_ = SIDE_BACKS;
    std::string where_; // the queue, or the PDF file's path
    std::string noFile_;
    bool refused_ = false;
    std::int64_t sheets_ = 0;
    bool nothingToPrint_ = false;
    // The side holds pages of PDF documents, joined with the drawn ones at the end.
    bool compose_ = false;
    const PdfDocsModule* docs_ = nullptr;
    int scratch_ = -1;
    bool toScratch_ = false;
    std::string composeError_;
    bool composing_ = false; // the pages are being joined, and a stop signal ends it
    bool stopped_ = false;
    std::int64_t sidePages_ = 0; // the whole side file's, not the window's
    DocPlacing placing_;
    const PdfModule* pdf_ = nullptr;
    const CupsModule* cupsModule_ = nullptr;
    CupsJob* cups_ = nullptr;
    OutputFile* file_ = nullptr;
    PdfDocument* doc_ = nullptr;
    PdfDrawer drawer_;
    LinePrinter lp_;
    std::string output_; // not yet sent
    bool discarding_ = false;
    bool lost_ = false;
    bool givenUp_ = false;  // the write that lost the job was given up by the driver's waiter
    bool accepted_ = false; // the server has the whole document
    bool cancelling_ = false;
    bool noticeSince_ = false; // a notice was told after the last progress line
    double cancelSince_ = 0;
    std::string lostReason_;
    // The queue's state as last read, and how often it is read.
    double lastRead_ = -1e9;
    double poll_ = 1.0;
    CupsState state_;
    int status_ = PS_READY;
    // The job's count as last read while its printer reported no fault,
    // whether one was reported, and whether what that did to the count was told.
    int sheetsBeforeFault_ = 0;
    bool faultSeen_ = false;
    bool countToldInFault_ = false;
    std::string lastNotice_;
};

} // namespace

std::unique_ptr<PassSink> makePageJobSink(const PrinterTarget& target, std::int16_t pageLength, bool bothSides,
                                          const DocPlacing& placing, double pollSeconds) {
    return std::make_unique<PageJobSink>(target, pageLength, bothSides, placing, pollSeconds);
}

std::vector<std::string> endPageRun() {
    std::vector<std::string> lines = staleFileLines();
    if (gRun.laidOut)
        if (const PdfModule* pdf = pdfModuleIfOpen()) pdf->releaseFonts();
    gRun = RunPages{};
    return lines;
}
