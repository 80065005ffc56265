#include "run/runstage.h"

#include "pages/sidefiles.h"
#include "pages/splitter.h"
#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/outputfile.h"
#include "platform/printtarget.h"
#include "platform/signals.h"
#include "platform/textfile.h"
#include "print/driver.h"
#include "print/pagelayout.h"
#include "print/paperpath.h"
#include "print/passes.h"
#include "print/passwindow.h"
#include "run/filelist.h"
#include "run/pagereport.h"
#include "run/sheetlist.h"
#include "screen/layout.h"
#include "screen/msgbox.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

const char* const secondSideBoxText[5] = {
    "Once printing is finished, remove stack of paper, spin it 180 degrees",
    "and place stack of paper back in printer tray.",
    "",
    "",
    "Press ESC to quit, or any other key to continue printing other side.",
};

namespace {

constexpr const char* kFrontsNotPrinted = "Fronts not printed: the reversed fronts file could not be made.";

// Where the run stage is, so that whatever stops it can say what it left undone.
enum class Stage { IDLE, PREPARING, BACKS, PROMPT, FRONTS, BATCH };
Stage gStage = Stage::IDLE;
// During the backs pass: whether a fronts pass was to follow it.
bool gFrontsFollow = false;
bool gPrintedAll = false;
// Whether a pass of the run stage went through.
bool gPassDone = false;

// The sheets of the run that this run stage prints, and the batch under way.
struct Batches {
    std::int64_t sheets = 0;
    std::int64_t first = 1, last = 0;
    std::int64_t batchFirst = 1, batchLast = 0;
    std::int64_t batch = 0; // sheets a batch
    bool frontsLastFirst = true;
    SideSelection asked = BOTH_SIDES;
};
Batches gBatches;
RunProgress gProgress;
// Along the file list: whether each file put a sheet on the run.
std::vector<bool> gFileGaveSheets;

// The batch under way, from 1, and how many the run stage prints.
std::int64_t batchNumber() { return (gBatches.batchFirst - gBatches.first) / gBatches.batch + 1; }
std::int64_t batchCount() { return (gBatches.last - gBatches.first + gBatches.batch) / gBatches.batch; }

void leave(std::int64_t first, std::int64_t last, SideSelection sides) {
    if (first <= last) gProgress.left.push_back({first, last, sides});
}

// What the stop at this stage leaves to print. A back without its front
// cannot be finished apart from its stack, which is still to be turned:
// those sheets go again whole.
void noteLeft() {
    const Batches& b = gBatches;
    gProgress.left.clear();
    if (gStage == Stage::IDLE || gStage == Stage::PREPARING || b.sheets == 0) return;
    std::int64_t k = std::max<std::int64_t>(0, std::min(gPassPagesSent, b.batchLast - b.batchFirst + 1));
    std::int64_t printed = b.batchFirst - b.first;
    if (!gFrontsFollow && b.asked == BOTH_SIDES) {
        // No fronts were to follow the backs (their reversal could not be
        // made): the batches whose backs are printed wait for their fronts.
        std::int64_t backsDone = gStage == Stage::BATCH ? b.batchLast : b.batchFirst - 1;
        printed = 0;
        leave(b.first, backsDone, FRONTS_ONLY);
        leave(backsDone + 1, b.last, b.asked);
    } else if (gStage == Stage::BACKS) {
        if (b.asked == BACKS_ONLY) {
            printed += k;
            leave(b.batchFirst + k, b.last, b.asked);
        } else {
            leave(b.batchFirst, b.last, b.asked);
        }
    } else if (gStage == Stage::PROMPT) {
        leave(b.batchFirst, b.batchLast, FRONTS_ONLY);
        leave(b.batchLast + 1, b.last, b.asked);
    } else if (gStage == Stage::BATCH) {
        printed = b.batchLast - b.first + 1;
        leave(b.batchLast + 1, b.last, b.asked);
    } else {
        // The fronts of the batch under way that are printed, from the end
        // of the batch when they go last first.
        printed += k;
        if (b.frontsLastFirst) leave(b.batchFirst, b.batchLast - k, FRONTS_ONLY);
        else leave(b.batchFirst + k, b.batchLast, FRONTS_ONLY);
        leave(b.batchLast + 1, b.last, b.asked);
    }
    gProgress.printed = printed;
    if (!gProgress.left.empty()) gProgress.files = commandFileNames(gFileGaveSheets);
}

// `cause`: "ESC", "a signal (SIGINT)"; `stopped`, how its line begins
// when it is not "Stopped by " and the cause.
void noteStop(const std::string& cause, std::string stopped = {}) {
    noteLeft();
    if (stopped.empty()) stopped = "Stopped by " + cause;
    switch (gStage) {
    case Stage::IDLE: noteProblem(stopped + "."); break;
    case Stage::PREPARING: noteProblem(stopped + " before printing: nothing was printed."); break;
    case Stage::BACKS:
        noteProblem(stopped + " while printing the backs" + (gFrontsFollow ? ": the fronts were not printed." : "."));
        break;
    case Stage::PROMPT: noteProblem("Fronts not printed: " + cause + " at the operator prompt."); break;
    case Stage::FRONTS: noteProblem(stopped + " while printing the fronts."); break;
    case Stage::BATCH:
        noteProblem(formatText("%s before batch %lld of %lld.", stopped.c_str(), static_cast<long long>(batchNumber() + 1),
                               static_cast<long long>(batchCount())));
        break;
    }
}

// A pass that ends early was stopped by ESC, in the pass or in a printer
// box, or by the end of input at a printer box, or the printer failed it
// at its end, which that failure's own line
// tells; the fronts that were to follow are then not tried.
PassResult runPass(Stage stage, PassResult (*pass)(const PrintSettings&), const PrintSettings& settings) {
    gStage = stage;
    std::uint64_t escapes = consoleEscapesRead();
    std::uint64_t ends = consoleEndsOfInputRead();
    PassResult result = pass(settings);
    if (result != PassResult::ABORT) {
        gPassDone = true;
        return result;
    }
    // Its line says why; there is nothing to finish later on that printer.
    if (printerRefused() && !gPassDone) {
        statusLogProblem(refusedPrinterNote(settings));
        return result;
    }
    if (consoleEscapesRead() != escapes) noteStop("ESC");
    else if (consoleEndsOfInputRead() != ends) noteStop("the end of input", "Stopped at the end of input");
    else {
        noteLeft();
        if (stage == Stage::BACKS && gFrontsFollow) noteProblem("Fronts not printed: the backs pass failed.");
    }
    return result;
}

// Between batches: the operator takes the printed sheets out and fills the
// tray for the next batch, which prints once a key says the tray is ready.
PassResult promptNextBatch(const Batches& b) {
    std::int64_t first = b.batchLast + 1;
    std::int64_t last = std::min(b.last, b.batchLast + b.batch);
    std::string next = formatText("Batch %lld of %lld comes next: take the printed sheets out of the",
                                  static_cast<long long>(batchNumber() + 1), static_cast<long long>(batchCount()));
    std::string load =
        b.asked == FRONTS_ONLY
            ? formatText("printer, and put %s, backs printed, in the tray turned for fronts.",
                         sheetRange(first, last).c_str())
            : formatText("printer, and put %s in the printer tray.",
                         plural(last - first + 1, "blank sheet", "blank sheets").c_str());
    const char* lines[4] = {next.c_str(), load.c_str(), "", "Press ESC to quit, or any other key to continue printing."};
    return showMessageBox(lines, 4, kAttrPrompt) == kKeyEsc ? PassResult::ABORT : PassResult::CONTINUE;
}

bool sideWriteFailed() {
    return (gFrontSide.file && textWriteFailed(gFrontSide.file)) ||
           (gBackSide.file && textWriteFailed(gBackSide.file));
}

// A PDF file that the run would write in place of one of its own files
// (a document named like a pass's file, or an earlier run's pass listed by
// a wildcard) would be lost: nothing is printed, and that is said.
bool outputIsAnInput(const PrintSettings& settings) {
    const PrinterTarget& target = printerTarget(settings.portIndex);
    if (target.kind != TARGET_PDF) return false;
    for (Side side : {SIDE_BACKS, SIDE_FRONTS}) {
        if ((side == SIDE_BACKS ? settings.sideSelection == FRONTS_ONLY : settings.sideSelection == BACKS_ONLY))
            continue;
        std::string output = pdfPassPath(target.name, side);
        for (const std::string& name : gFileList.names) {
            if (!sameFile(output, name)) continue;
            statusLogProblem(formatText("Nothing printed: %s, which the run would write, is one of its files.",
                                        printableUtf8(output).c_str()));
            return true;
        }
    }
    return false;
}

void runStage(const PrintSettings& settings) {
    PageReport& report = screenPageReport();
    gStage = Stage::PREPARING;
    if (outputIsAnInput(settings)) return;
    if (!createSideFiles(settings, report)) return;
    gFileGaveSheets.clear();
    for (const std::string& name : gFileList.names) {
        std::int64_t before = gPageIndex.frontCount;
        splitFile(name.c_str(), settings, report);
        gFileGaveSheets.push_back(gPageIndex.frontCount != before);
        // A full disk would only lose the pages after it; stop here.
        if (sideWriteFailed()) break;
    }
    if (!finishSideFiles(report)) return;
    if (settings.printerType != PT_DESKJET) {
        statusLogProblem("Nothing printed: only DeskJet printing is supported.");
        statusLogProblem("Leaving -t out prints on any printer target, queues included.");
        return;
    }
    // A reversal that failed costs only the pass that prints it: a fronts
    // pass with a hole in it is worse than none.
    bool fronts = settings.sideSelection != BACKS_ONLY;
    if (reversedFrontsNeeded(settings) && !buildReversedFronts(report)) {
        statusLogProblem(kFrontsNotPrinted);
        fronts = false;
    }
    gFrontsFollow = fronts;
    Batches& b = gBatches;
    b.sheets = gPageIndex.frontCount - 1;
    gProgress.sheets = b.sheets;
    b.first = settings.firstSheet;
    b.last = settings.lastSheet == 0 ? b.sheets : std::min(settings.lastSheet, b.sheets);
    b.asked = settings.sideSelection;
    gProgress.target = printerTarget(settings.portIndex).kind;
    gProgress.targetName = printerTarget(settings.portIndex).name;
    // A PDF file has no tray to fill, and each batch would write its passes
    // over the files of the batch before: it takes the whole run at once.
    std::int64_t batchSheets = settings.batchSheets;
    if (batchSheets > 0 && gProgress.target == TARGET_PDF) {
        batchSheets = 0;
        statusLogProblem("A PDF file takes the whole run at once: --batch is not used.");
    }
    const bool parts = settings.firstSheet != 1 || settings.lastSheet != 0 || batchSheets != 0;
    if (parts && b.first > b.sheets) {
        statusLogProblem(formatText("Nothing printed: the run has %s, and no sheet %lld.",
                                    plural(b.sheets, "sheet", "sheets").c_str(), static_cast<long long>(b.first)));
        return;
    }
    if (std::string missing = missingSheetsNote(b.sheets, settings.lastSheet); !missing.empty())
        statusLogProblem(missing);
    b.frontsLastFirst = settings.reversePages;
    const std::int64_t batch = batchSheets > 0 ? batchSheets : std::max<std::int64_t>(1, b.last);
    b.batch = batch;
    // Batch by batch: its backs, the turn, its fronts. Without --sheets or
    // --batch the one batch is the whole of each side file.
    for (b.batchFirst = b.first;; b.batchFirst += batch) {
        b.batchLast = std::min(b.last, b.batchFirst + batch - 1);
        gPassWindow = parts ? sheetWindow(b.batchFirst, b.batchLast, b.sheets, false) : PassWindow{};
        if (settings.sideSelection != FRONTS_ONLY && runPass(Stage::BACKS, printBacks, settings) == PassResult::ABORT) return;
        if (fronts && settings.sideSelection == BOTH_SIDES) {
            gStage = Stage::PROMPT;
            std::uint64_t escapes = consoleEscapesRead();
            std::uint64_t ends = consoleEndsOfInputRead();
            if (promptSecondSide(settings, b.batchLast - b.batchFirst + 1) == PassResult::ABORT) {
                // A prompt that nothing could answer was closed by the end
                // of input, not by a key.
                if (consoleEscapesRead() == escapes && consoleEndsOfInputRead() != ends) {
                    noteLeft();
                    noteProblem("Fronts not printed: input ended at the operator prompt.");
                } else {
                    noteStop("ESC");
                }
                return;
            }
        }
        gPassWindow = parts ? sheetWindow(b.batchFirst, b.batchLast, b.sheets, b.frontsLastFirst) : PassWindow{};
        if (fronts && runPass(Stage::FRONTS, printFronts, settings) == PassResult::ABORT) return;
        if (b.batchLast >= b.last) break;
        if (!fronts && settings.sideSelection == FRONTS_ONLY) continue;
        gStage = Stage::BATCH;
        std::uint64_t escapes = consoleEscapesRead();
        std::uint64_t ends = consoleEndsOfInputRead();
        if (promptNextBatch(b) == PassResult::ABORT) {
            if (consoleEscapesRead() == escapes && consoleEndsOfInputRead() != ends)
                noteStop("the end of input", "Stopped at the end of input");
            else noteStop("ESC");
            return;
        }
    }
    gPrintedAll = fronts || settings.sideSelection == BACKS_ONLY;
    if (gPrintedAll) {
        gProgress.printed = b.last - b.first + 1;
    } else if (settings.sideSelection == BOTH_SIDES) {
        // The backs are printed and no fronts followed them (the reversed
        // fronts could not be made): the stack waits for its fronts.
        leave(b.first, b.last, FRONTS_ONLY);
        if (!gProgress.left.empty()) gProgress.files = commandFileNames(gFileGaveSheets);
    }
}

} // namespace

std::string missingSheetsNote(std::int64_t sheets, std::int64_t lastAsked) {
    if (lastAsked <= sheets) return {};
    std::string missing = sheetRange(sheets + 1, lastAsked);
    return formatText("Not printed: the run has %s, and no %s.", plural(sheets, "sheet", "sheets").c_str(),
                      missing.c_str());
}

void processAndPrint(const PrintSettings& settings) {
    gPrintedAll = false;
    gPassDone = false;
    gProgress = RunProgress{};
    gBatches = Batches{};
    runStage(settings);
    gPassWindow = PassWindow{};
    // A stop signal leaves the stage where it was, for noteStopSignal.
    gStage = Stage::IDLE;
}

bool runStagePrintedAll() { return gPrintedAll; }

std::string refusedPrinterNote(const PrintSettings& settings) {
    const int port = settings.portIndex + 1;
    return formatText("Nothing printed: LPT%d names a printer that cannot be used, which no wait would mend; set "
                      "VERSALO_LPT%d to another.",
                      port, port);
}

const RunProgress& runProgress() { return gProgress; }

void noteStopSignal(int signal) { noteStop("a signal (" + signalName(signal) + ")"); }


PassResult promptSecondSide(const PrintSettings& settings, std::int64_t sheets) {
    // A printer whose paper path was learned is turned as it was learned.
    const char* const* text = turnPromptText(settings.stackTurn);
    if (text == nullptr) text = secondSideBoxText;
    // For a queue or a PDF file the count of the stack goes in the box,
    // where the operator reads it while the box waits; a port's box is the
    // one it always was.
    std::vector<const char*> lines(text, text + std::size(secondSideBoxText));
    std::string count = "The backs are printed: turn the " + plural(sheets, "sheet", "sheets") + ".";
    if (sheets > 0 && printerTarget(settings.portIndex).kind != TARGET_PORT) lines[3] = count.c_str();
    return showMessageBox(lines.data(), static_cast<int>(lines.size()), kAttrPrompt) == kKeyEsc ? PassResult::ABORT
                                                                                                 : PassResult::CONTINUE;
}
