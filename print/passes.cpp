#include "print/passes.h"

#include "pages/sidefiles.h"
#include "pages/splitter.h"
#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/signals.h"
#include "platform/textfile.h"
#include "print/driver.h"
#include "print/paperpath.h"
#include "run/filelist.h"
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

// "notes.txt, letter.txt: backs": the files by their own names, and the pass.
// The print server takes only UTF-8 for a title, and drops one that is not.
std::string passTitle(Side side) {
    constexpr std::size_t kRoom = 200;
    std::string title;
    for (const std::string& name : gFileList.names) {
        if (!title.empty()) title += ", ";
        std::size_t slash = name.rfind('/');
        title += printableUtf8(slash == std::string::npos ? name : name.substr(slash + 1));
        if (title.size() > kRoom) {
            std::size_t cut = kRoom;
            while (cut > 0 && (static_cast<unsigned char>(title[cut]) & 0xC0) == 0x80) --cut;
            title.resize(cut);
            title += "...";
            break;
        }
    }
    return title + (title.empty() ? "" : ": ") + (side == SIDE_BACKS ? "backs" : "fronts");
}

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
RunStatus runPass(Stage stage, RunStatus (*pass)()) {
    gStage = stage;
    std::uint64_t escapes = consoleEscapesRead();
    std::uint64_t ends = consoleEndsOfInputRead();
    RunStatus result = pass();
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

// Keys typed during a pass: ESC ends it.
RunStatus checkKeys() {
    consoleIdle();
    return escapeTyped() ? RS_ABORT : RS_CONTINUE;
}

void runStage() {
    gStage = Stage::PREPARING;
    if (createSideFiles() != RS_OK) return;
    for (const std::string& name : gFileList.names) {
        splitFile(name.c_str());
        // A full disk would only lose the pages after it; stop here.
        if (sideWriteFailed()) break;
    }
    if (finishSideFiles() != RS_OK) return;
    if (gSettings.printerType != PT_DESKJET) {
        statusLogProblem("Nothing printed: only DeskJet printing is supported.");
        statusLogProblem("Leaving -t out prints on any printer target, queues included.");
        return;
    }
    // A reversal that failed costs only the pass that prints it: a fronts
    // pass with a hole in it is worse than none.
    bool fronts = gSettings.sideSelection != BACKS_ONLY;
    if (reversedFrontsNeeded() && buildReversedFronts() != RS_OK) {
        statusLogProblem(kFrontsNotPrinted);
        fronts = false;
    }
    gFrontsFollow = fronts;
    if (gSettings.sideSelection != FRONTS_ONLY && runPass(Stage::BACKS, printBacks) == RS_ABORT) return;
    gPrintedAll = gSettings.sideSelection == BACKS_ONLY;
    if (!fronts) return;
    if (gSettings.sideSelection == BOTH_SIDES) {
        gStage = Stage::PROMPT;
        if (promptSecondSide() == RS_ABORT) {
            noteStop("ESC");
            return;
        }
    }
    gPrintedAll = runPass(Stage::FRONTS, printFronts) != RS_ABORT;
}

} // namespace

void processAndPrint() {
    gPrintedAll = false;
    runStage();
    // A stop signal leaves the stage where it was, for noteStopSignal.
    gStage = Stage::IDLE;
}

bool runStagePrintedAll() { return gPrintedAll; }

void noteStopSignal(int signal) { noteStop("a signal (" + signalName(signal) + ")"); }

RunStatus printSideFile(SideFile& sideFile, std::string_view banner) {
    TextFile* file = sideFile.file;
    if (file == nullptr) return RS_CONTINUE;
    textSeek(file, 0);
    showBanner(banner, kAttrValue);
    Side side = &sideFile == &gBackSide ? SIDE_BACKS : SIDE_FRONTS;
    RunStatus result = beginPrinterPass(passTitle(side), side);
    // The file's characters are taken a block at a time. A printer that
    // takes pages gets the block in one call, any other each byte on its own.
    const bool blocks = printerTakesBlocks();
    for (std::span<const char> chunk = textPeek(file); result == RS_CONTINUE && !chunk.empty();
         chunk = textPeek(file)) {
        if (blocks) {
            result = sendPrinterBlock(chunk);
            // A block takes long enough that the keys are looked at after each.
            if (result == RS_CONTINUE) result = checkKeys();
        } else {
            for (char ch : chunk) {
                int c = static_cast<unsigned char>(ch);
                if (sendPrinterByte(c) == RS_ABORT) {
                    result = RS_ABORT;
                    break;
                }
                if (c == '\n' && gSettings.addCarriageReturn == RS_YES && sendPrinterByte('\r') == RS_ABORT) {
                    result = RS_ABORT;
                    break;
                }
                if (keyCheckDue() && (result = checkKeys()) != RS_CONTINUE) break;
            }
        }
        textSkip(file, chunk.size());
    }
    // The pass is over when the printer has all of it, not when it was sent:
    // first what the port still holds, then a page job's completion. The
    // prompt to turn the stack comes after.
    while (result == RS_CONTINUE && printerHoldsBytes()) {
        if (flushPrinter() == RS_ABORT) result = RS_ABORT;
        else if (keyCheckDue()) result = checkKeys();
    }
    if (result == RS_CONTINUE) result = finishPrinterPass();
    else abortPrinterPass();
    clearBanner();
    return result;
}

RunStatus printBacks() { return printSideFile(gBackSide, "  Printing backs of pages  "); }

RunStatus printFronts() {
    // For printers that stack the other way the fronts go in reading order.
    SideFile& side = gSettings.reversePages == RS_NO_REVERSE ? gFrontSide : gReversedSide;
    return printSideFile(side, "  Printing fronts of pages  ");
}

RunStatus promptSecondSide() {
    // A printer whose paper path was learned is turned as it was learned.
    const char* const* text = turnPromptText(gSettings.stackTurn);
    if (text == nullptr) text = secondSideBoxText;
    return showMessageBox(text, static_cast<int>(std::size(secondSideBoxText)), kAttrPrompt) == kKeyEsc ? RS_ABORT : RS_CONTINUE;
}
