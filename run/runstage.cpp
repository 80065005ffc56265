#include "run/runstage.h"

#include "pages/sidefiles.h"
#include "pages/splitter.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/signals.h"
#include "platform/textfile.h"
#include "print/paperpath.h"
#include "print/passes.h"
#include "run/filelist.h"
#include "run/pagereport.h"
#include "screen/layout.h"
#include "screen/msgbox.h"

#include <cstdint>
#include <iterator>
#include <string>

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
enum class Stage { IDLE, PREPARING, BACKS, PROMPT, FRONTS };
Stage gStage = Stage::IDLE;
// During the backs pass: whether a fronts pass was to follow it.
bool gFrontsFollow = false;
bool gPrintedAll = false;

// `cause`: "ESC", "a signal (SIGINT)"; `stopped`, how its line begins
// when it is not "Stopped by " and the cause.
void noteStop(const std::string& cause, std::string stopped = {}) {
    if (stopped.empty()) stopped = "Stopped by " + cause;
    switch (gStage) {
    case Stage::IDLE: noteProblem(stopped + "."); break;
    case Stage::PREPARING: noteProblem(stopped + " before printing: nothing was printed."); break;
    case Stage::BACKS:
        noteProblem(stopped + " while printing the backs" + (gFrontsFollow ? ": the fronts were not printed." : "."));
        break;
    case Stage::PROMPT: noteProblem("Fronts not printed: " + cause + " at the operator prompt."); break;
    case Stage::FRONTS: noteProblem(stopped + " while printing the fronts."); break;
    }
}

// A pass that ends early was stopped by ESC, in the pass or in a printer
// box, or by the end of input at a printer box, or the printer failed it
// at its end, which that failure's own line
// tells; the fronts that were to follow are then not tried.
RunStatus runPass(Stage stage, RunStatus (*pass)(const PrintSettings&), const PrintSettings& settings) {
    gStage = stage;
    std::uint64_t escapes = consoleEscapesRead();
    std::uint64_t ends = consoleEndsOfInputRead();
    RunStatus result = pass(settings);
    if (result != RS_ABORT) return result;
    if (consoleEscapesRead() != escapes) noteStop("ESC");
    else if (consoleEndsOfInputRead() != ends) noteStop("the end of input", "Stopped at the end of input");
    else if (stage == Stage::BACKS && gFrontsFollow) noteProblem("Fronts not printed: the backs pass failed.");
    return result;
}

bool sideWriteFailed() {
    return (gFrontSide.file && textWriteFailed(gFrontSide.file)) ||
           (gBackSide.file && textWriteFailed(gBackSide.file));
}

void runStage(const PrintSettings& settings) {
    PageReport& report = screenPageReport();
    gStage = Stage::PREPARING;
    if (createSideFiles(settings, report) != RS_OK) return;
    for (const std::string& name : gFileList.names) {
        splitFile(name.c_str(), settings, report);
        // A full disk would only lose the pages after it; stop here.
        if (sideWriteFailed()) break;
    }
    if (finishSideFiles(report) != RS_OK) return;
    if (settings.printerType != PT_DESKJET) {
        statusLogProblem("Nothing printed: only DeskJet printing is supported.");
        statusLogProblem("Leaving -t out prints on any printer target, queues included.");
        return;
    }
    // A reversal that failed costs only the pass that prints it: a fronts
    // pass with a hole in it is worse than none.
    bool fronts = settings.sideSelection != BACKS_ONLY;
    if (reversedFrontsNeeded(settings) && buildReversedFronts(report) != RS_OK) {
        statusLogProblem(kFrontsNotPrinted);
        fronts = false;
    }
    gFrontsFollow = fronts;
    if (settings.sideSelection != FRONTS_ONLY && runPass(Stage::BACKS, printBacks, settings) == RS_ABORT) return;
    gPrintedAll = settings.sideSelection == BACKS_ONLY;
    if (!fronts) return;
    if (settings.sideSelection == BOTH_SIDES) {
        gStage = Stage::PROMPT;
        if (promptSecondSide(settings) == RS_ABORT) {
            noteStop("ESC");
            return;
        }
    }
    gPrintedAll = runPass(Stage::FRONTS, printFronts, settings) != RS_ABORT;
}

} // namespace

void processAndPrint(const PrintSettings& settings) {
    gPrintedAll = false;
    runStage(settings);
    // A stop signal leaves the stage where it was, for noteStopSignal.
    gStage = Stage::IDLE;
}

bool runStagePrintedAll() { return gPrintedAll; }

void noteStopSignal(int signal) { noteStop("a signal (" + signalName(signal) + ")"); }


RunStatus promptSecondSide(const PrintSettings& settings) {
    // A printer whose paper path was learned is turned as it was learned.
    const char* const* text = turnPromptText(settings.stackTurn);
    if (text == nullptr) text = secondSideBoxText;
    return showMessageBox(text, static_cast<int>(std::size(secondSideBoxText)), kAttrPrompt) == kKeyEsc ? RS_ABORT : RS_CONTINUE;
}
