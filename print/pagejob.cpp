#include "print/pagejob.h"

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/modules.h"
#include "platform/outputfile.h"
#include "platform/printer.h"
#include "print/driver.h"
#include "print/lineprinter.h"
#include "screen/layout.h"
#include "screen/msgbox.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <memory>
#include <thread>

namespace {

constexpr double kMinFontSize = 5.0;
constexpr std::size_t kOutputBlock = 64 * 1024;
constexpr double kLineSpacing = 1.2;
// Paper that reports no margins still gets some: text is not printed to the edge.
constexpr double kLeastMargin = 18.0;

// How often a queue's state is read; tests may read it more often.
double pollSeconds() {
    if (const char* s = std::getenv("VERSALO_CUPS_POLL")) {
        char* end = nullptr;
        double v = std::strtod(s, &end);
        if (end != s && v > 0) return v;
    }
    return 1.0;
}

const char* sideWord(Side side) { return side == SIDE_BACKS ? "backs" : "fronts"; }

class PdfDrawer final : public PageSink {
public:
    PdfDocument* doc = nullptr;
    PageLayout layout;
    void drawLine(int row, std::span<const PageGlyph> glyphs) override {
        double baseline = layout.top + row * layout.lineHeight + layout.ascent;
        pdfDrawLine(doc, layout.left, baseline, glyphs);
    }
    void endPage() override { pdfEndPage(doc); }
};

struct PageJob {
    TargetKind kind = TARGET_PDF;
    Side side = SIDE_BACKS;
    std::string where; // the queue, or the PDF file's path
    std::int64_t sheets = 0;
    bool nothingToPrint = false;
    CupsJob* cups = nullptr;
    OutputFile* file = nullptr;
    PdfDocument* pdf = nullptr;
    PdfDrawer drawer;
    LinePrinter lp;
    std::string output; // not yet sent
    bool discarding = false;
    bool lost = false;
    std::string lostReason;
    // The queue's state as last read, and how often it is read.
    double lastRead = -1e9;
    double poll = 1.0;
    CupsState state;
    int status = PS_READY;
    std::string lastNotice;
};

// What both passes of a run share.
struct RunPages {
    bool measured = false;
    PageMeasure backs, fronts;
    bool laidOut = false;
    PageLayout layout;
    std::string media;
    bool cutTold = false;
    bool smallTold = false;
};

std::unique_ptr<PageJob> gJob;
RunPages gRun;

bool flushOutput(PageJob& job) {
    if (job.discarding || job.lost || job.output.empty()) {
        job.output.clear();
        return !job.lost;
    }
    const auto* data = reinterpret_cast<const unsigned char*>(job.output.data());
    bool ok = job.cups ? writeCupsJob(job.cups, data, job.output.size())
                       : writeOutputFile(job.file, data, job.output.size());
    job.output.clear();
    if (!ok) {
        job.lost = true;
        job.lostReason = job.cups ? "the print server stopped taking the document" : "a write failed";
    }
    return ok;
}

// Cairo hands over the document in pieces of a few bytes; they go out in blocks.
bool toJob(void* context, const unsigned char* data, std::size_t size) {
    auto* job = static_cast<PageJob*>(context);
    job->output.append(reinterpret_cast<const char*>(data), size);
    return job->output.size() < kOutputBlock || flushOutput(*job);
}

// A status line for outside text, told again at the end when it is a problem.
void tell(const std::string& utf8) { statusLogAdd(fitStatusLine(utf8ToCp437(utf8))); }
void tellProblem(const std::string& utf8) { statusLogProblem(utf8ToCp437(utf8), utf8); }

std::string jobName(const PageJob& job) {
    return job.where + ": job " + std::to_string(cupsJobNumber(job.cups));
}

void measureRun() {
    if (gRun.measured) return;
    // A side file that is missing has no pages to fit.
    if (gBackSide.file) measureSideFile(gBackSide.file, gRun.backs);
    if (gFrontSide.file) measureSideFile(gFrontSide.file, gRun.fronts);
    gRun.measured = true;
}

void layOut(const Paper& paper) {
    if (gRun.laidOut) return;
    std::int32_t lines = std::max<std::int32_t>({gSettings.pageLength, gRun.backs.deepest, gRun.fronts.deepest, 1});
    std::int32_t columns = std::max<std::int32_t>({80, gRun.backs.widest, gRun.fronts.widest});
    gRun.layout = layoutPages(paper, lines, columns, pdfFontMetrics());
    gRun.laidOut = true;
}

bool openDocument(PageJob& job, std::string& error) {
    const PageLayout& l = gRun.layout;
    job.drawer.layout = l;
    job.pdf = pdfOpen(l.width, l.height, l.fontSize, toJob, &job);
    if (job.pdf == nullptr) {
        error = (job.where.empty() ? "cups:" : job.where) + ": the PDF document could not be started";
        return false;
    }
    job.drawer.doc = job.pdf;
    job.lp.sink = &job.drawer;
    job.lp.columnLimit = l.columnLimit;
    if (!gRun.cutTold && l.columnLimit < std::max(gRun.backs.widest, gRun.fronts.widest)) {
        gRun.cutTold = true;
        statusLogProblem(formatText("Lines longer than %d columns are cut at the right edge.", l.columnLimit));
    }
    // Every line of a page keeps its sheet, so tall pages take the font below
    // the readable minimum; the operator should know before the stack is wasted.
    if (!gRun.smallTold && l.fontSize < kMinFontSize) {
        gRun.smallTold = true;
        statusLogProblem(formatText("Pages of %d lines: printed at %.2f pt.", l.lines, l.fontSize));
    }
    return true;
}

void giveUp(PageJob& job) {
    job.discarding = true;
    if (job.pdf) pdfClose(job.pdf);
    job.pdf = nullptr;
    if (job.file) discardOutputFile(job.file);
    job.file = nullptr;
    if (job.cups) closeCupsJob(job.cups);
    job.cups = nullptr;
}

// False with the line that says why in `error`.
bool startJob(PageJob& job, std::string_view title, std::string& error) {
    // Both kinds of job are drawn as PDF; without the module there is no
    // page to send, and no job or file is started.
    std::string unloaded;
    auto noModule = [&] {
        error = (job.where.empty() ? "cups" : job.where) + ": " + unloaded;
        return false;
    };
    if (!pdfModuleReady(unloaded)) return noModule();
    if (job.kind == TARGET_PDF) {
        job.file = createOutputFile(job.where, error);
        if (job.file == nullptr) return false;
        layOut(paperNamed(systemPaperName()));
        return openDocument(job, error);
    }
    if (!cupsModuleReady(unloaded)) return noModule();
    // A default may have been set while the offline box was up.
    if (job.where.empty()) job.where = findCupsDefault(kDefaultLookupSeconds);
    if (job.where.empty()) {
        error = "cups: CUPS has no default destination";
        return false;
    }
    CupsJobRequest request{job.where, std::string(title), {
        // What a queue's own defaults would undo: the pairing of fronts and
        // backs (duplex, several pages on a sheet, a range), the order of the
        // stack, and the size the pages were drawn for.
        {"sides", "one-sided"},
        {"outputorder", "normal"},
        {"number-up", "1"},
        {"page-set", "all"},
        {"copies", "1"},
        {"print-scaling", "none"},
    }, {}};
    CupsMedia media;
    media.name = gRun.media;
    job.cups = startCupsJob(request, media, error);
    if (job.cups == nullptr) {
        error = job.where + ": " + error;
        return false;
    }
    if (!gRun.laidOut) {
        gRun.media = media.name;
        Paper paper = paperNamed(systemPaperName());
        if (media.width > 0 && media.height > 0)
            paper = {media.width, media.height, media.left, media.bottom, media.right, media.top};
        layOut(paper);
    }
    return openDocument(job, error);
}

// Reads the queue's state, at most once every poll interval. While it shows
// a fault it is read afresh, after the rest of the interval, so that a key
// in a fault box looks again.
int readQueue(PageJob& job) {
    double now = monotonicSeconds();
    if (now - job.lastRead < job.poll) {
        if ((job.status & (PS_IO_ERROR | PS_OUT_OF_PAPER)) == 0) return job.status;
        std::this_thread::sleep_for(std::chrono::duration<double>(job.lastRead + job.poll - now));
    }
    job.lastRead = monotonicSeconds();
    job.state = readCupsState(job.cups);
    job.status = cupsStateToStatus(job.state);
    std::string notice;
    if (!job.state.reached) notice = job.where + ": " + job.state.error;
    else if (job.status & (PS_IO_ERROR | PS_OUT_OF_PAPER))
        notice = job.where + ": " + (job.state.message.empty() ? "the printer needs attention" : job.state.message);
    if (!notice.empty() && notice != job.lastNotice) tell(notice);
    job.lastNotice = notice;
    return job.status;
}

void cancelJob(PageJob& job) {
    std::string error;
    if (cancelCupsJob(job.cups, error)) tellProblem(jobName(job) + " canceled.");
    else tellProblem(jobName(job) + " could not be canceled: " + error);
}

std::string progressLine(const PageJob& job) {
    const char* doing = jobDoing(job.state);
    // Queues without a driver count no sheets; a completed job has them all.
    long long done = job.state.job == CJ_COMPLETED ? job.sheets : job.state.sheetsDone;
    return formatText("%s %s, %lld of %lld sheets done.", jobName(job).c_str(), doing, done,
                      static_cast<long long>(job.sheets));
}

// Waits for the job to complete, with ESC and the fault boxes as in a pass.
RunStatus waitForJob(PageJob& job) {
    tell(progressLine(job));
    for (;;) {
        int status = readQueue(job);
        switch (job.state.job) {
        case CJ_COMPLETED:
            statusLogUpdate(fitStatusLine(utf8ToCp437(progressLine(job))));
            return RS_CONTINUE;
        case CJ_CANCELED:
            tellProblem(jobName(job) + " was canceled.");
            return RS_ABORT;
        case CJ_ABORTED:
            tellProblem(jobName(job) + " was aborted by the print server.");
            return RS_ABORT;
        default: break;
        }
        if (job.state.reached) statusLogUpdate(fitStatusLine(utf8ToCp437(progressLine(job))));
        if ((status & (PS_IO_ERROR | PS_OUT_OF_PAPER)) && checkPrinterStatus(status) == RS_ABORT) {
            cancelJob(job);
            return RS_ABORT;
        }
        double next = job.lastRead + job.poll;
        do {
            if (escapeTyped()) {
                cancelJob(job);
                return RS_ABORT;
            }
            consoleIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (monotonicSeconds() < next);
    }
}

} // namespace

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
        if (suffix == "-warning") continue;
        if (std::find(std::begin(kPaper), std::end(kPaper), r) != std::end(kPaper)) status |= PS_OUT_OF_PAPER;
        else if (std::find(std::begin(kOffline), std::end(kOffline), r) != std::end(kOffline)) status |= PS_IO_ERROR;
        else if (suffix == "-error") status |= PS_IO_ERROR;
    }
    if (status & (PS_IO_ERROR | PS_OUT_OF_PAPER)) status &= ~PS_NOT_BUSY;
    return status;
}

std::string pdfPassPath(const std::string& path, Side side) {
    std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    // A dot that starts the name ("dir/.pdf") or sits in a directory is no extension.
    std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    if (dot == std::string::npos || dot <= nameStart) dot = path.size();
    return path.substr(0, dot) + "-" + sideWord(side) + path.substr(dot);
}

Paper paperNamed(const std::string& name) {
    struct Named {
        const char* name;
        double width, height;
    };
    static const Named kSizes[] = {
        {"a4", 595.28, 841.89},   {"letter", 612, 792}, {"legal", 612, 1008},    {"a3", 841.89, 1190.55},
        {"a5", 419.53, 595.28},   {"b5", 498.90, 708.66}, {"executive", 522, 756}, {"tabloid", 792, 1224},
    };
    std::string lower;
    for (char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const Named& n : kSizes)
        if (lower == n.name) return {n.width, n.height, 0, 0, 0, 0};
    return {kSizes[0].width, kSizes[0].height, 0, 0, 0, 0};
}

PageLayout layoutPages(const Paper& paper, std::int32_t lines, std::int32_t columns, const PdfFontMetrics& font) {
    PageLayout l;
    l.width = paper.width;
    l.height = paper.height;
    l.left = std::max(paper.left, kLeastMargin);
    l.top = std::max(paper.top, kLeastMargin);
    double usableWidth = std::max(1.0, paper.width - l.left - std::max(paper.right, kLeastMargin));
    double usableHeight = std::max(1.0, paper.height - l.top - std::max(paper.bottom, kLeastMargin));
    l.lines = std::max(lines, 1);
    l.columns = std::max(columns, 1);
    double byHeight = usableHeight / (l.lines * kLineSpacing);
    double byWidth = usableWidth / (l.columns * font.advance);
    // Every line keeps its page; only width gives way to the minimum.
    double size = std::min(byHeight, std::max(byWidth, kMinFontSize));
    // Rounded down to a hundredth of a point, so both passes and any reader agree.
    size = std::floor(size * 100) / 100;
    if (size <= 0) size = 0.01;
    l.fontSize = size;
    l.lineHeight = size * kLineSpacing;
    l.ascent = size * font.ascent;
    double fit = usableWidth / (size * font.advance);
    l.columnLimit = static_cast<std::int32_t>(std::min<double>(std::floor(fit + 1e-9), 1 << 30));
    return l;
}

RunStatus beginPageJob(const PrinterTarget& target, std::string_view title, Side side) {
    if (gJob) giveUp(*gJob);
    gJob = std::make_unique<PageJob>();
    PageJob& job = *gJob;
    job.kind = target.kind;
    job.side = side;
    job.where = target.kind == TARGET_PDF ? pdfPassPath(target.name, side) : target.name;
    // Once a job, not at each reading: the driver asks after every byte.
    job.poll = pollSeconds();
    measureRun();
    job.sheets = side == SIDE_BACKS ? gRun.backs.pages : gRun.fronts.pages;
    if (job.sheets == 0) {
        // An empty pass sends nothing, as to a port: no empty job, no empty file.
        job.nothingToPrint = true;
        return RS_CONTINUE;
    }
    // A path that ends in a directory names no file: the passes would be
    // "-backs" and "-fronts" in it. Trying again cannot mend that.
    std::string noFile;
    if (target.kind == TARGET_PDF) {
        std::string_view name = std::string_view(target.name).substr(target.name.rfind('/') + 1);
        if (name.empty() || name == "." || name == "..") noFile = "pdf: needs a file name: pdf:" + target.name;
    }
    std::string lastError;
    for (;;) {
        std::string error = noFile;
        if (error.empty() && startJob(job, title, error)) break;
        giveUp(job);
        job.discarding = false;
        if (error != lastError) tell(error);
        lastError = error;
        if (showMessageBox(offlineBoxText, static_cast<int>(std::size(offlineBoxText)), kAttrFault) == kKeyEsc) {
            noteProblem(error);
            gJob.reset();
            return RS_ABORT;
        }
    }
    if (job.cups) tell("Printing on " + job.where + ", job " + std::to_string(cupsJobNumber(job.cups)) + ".");
    else tell(formatText("Writing the %s to %s.", sideWord(side), job.where.c_str()));
    return RS_CONTINUE;
}

bool pageJobActive() { return gJob != nullptr; }

int pageJobService(int command, int data) {
    PageJob& job = *gJob;
    if (command == kPrinterPrint) {
        if (!job.nothingToPrint) linePrinterByte(job.lp, static_cast<unsigned char>(data));
        return PS_READY;
    }
    if (job.cups == nullptr) return PS_READY;
    return readQueue(job);
}

int pageJobWrite(std::span<const char> bytes) {
    PageJob& job = *gJob;
    if (!job.nothingToPrint) linePrinterBytes(job.lp, bytes);
    return PS_READY;
}

RunStatus finishPageJob() {
    if (!gJob) return RS_CONTINUE;
    // The job stays the printer until the end: the fault boxes read its state.
    // A stop signal unwinding through here leaves it to closePageJobs, which
    // cancels it.
    struct Release {
        ~Release() {
            if (std::uncaught_exceptions() > 0) return;
            if (gJob) giveUp(*gJob);
            gJob.reset();
        }
    } release;
    PageJob& job = *gJob;
    if (job.nothingToPrint) return RS_CONTINUE;
    linePrinterEnd(job.lp);
    bool drawn = pdfClose(job.pdf);
    job.pdf = nullptr;
    // A failed write is told below, by the commit or as a lost job.
    flushOutput(job);
    if (job.file) {
        std::string error;
        bool written = false;
        if (drawn) {
            // A write that failed on the way is told by the commit, which then keeps nothing.
            written = commitOutputFile(job.file, error);
        } else {
            discardOutputFile(job.file);
            error = job.where + ": the PDF document could not be made";
        }
        job.file = nullptr;
        if (!written) {
            tellProblem("Error writing " + error + ".");
            return RS_ABORT;
        }
        tell(formatText("Wrote %lld pages to %s.", static_cast<long long>(job.sheets), job.where.c_str()));
        return RS_CONTINUE;
    }
    std::string error = job.lostReason;
    if (!drawn || job.lost || !endCupsDocument(job.cups, error)) {
        tellProblem(jobName(job) + " was lost: " + (error.empty() ? "the document could not be made" : error) + ".");
        cancelJob(job);
        return RS_ABORT;
    }
    RunStatus result = waitForJob(job);
    if (result == RS_CONTINUE) {
        if (job.side == SIDE_BACKS)
            tell(formatText("%s completed: turn the %lld sheets and put them back.", jobName(job).c_str(),
                            static_cast<long long>(job.sheets)));
        else
            tell(formatText("%s completed, %lld sheets.", jobName(job).c_str(), static_cast<long long>(job.sheets)));
    }
    return result;
}

void abortPageJob() {
    if (!gJob) return;
    std::unique_ptr<PageJob> owned = std::move(gJob);
    if (owned->cups) cancelJob(*owned);
    giveUp(*owned);
}

void closePageJobs() {
    if (gJob) {
        std::unique_ptr<PageJob> owned = std::move(gJob);
        if (owned->cups) {
            std::string ignored;
            cancelCupsJob(owned->cups, ignored);
        }
        giveUp(*owned);
    }
    if (gRun.laidOut) pdfReleaseFonts();
    gRun = RunPages{};
}
