#include "print/driver.h"

#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/printer.h"
#include "platform/printtarget.h"
#include "print/pagejob.h"
#include "screen/layout.h"
#include "screen/msgbox.h"

#include <iterator>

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

// What the back end wants explained (why a printer cannot be opened) goes to
// the status area with the status it came with. Asked twice a byte, so the
// back end is looked up once for the call and the asking.
int withNotice(PrinterBackend& backend, int status) {
    while (backend.hasNotice()) {
        std::string notice = backend.takeNotice();
        statusLogProblem(utf8ToCp437(notice), notice);
    }
    return status;
}

} // namespace

int printerService(int command, int data, int port) {
    if (pageJobActive()) return pageJobService(command, data);
    PrinterBackend& backend = printerBackend();
    return withNotice(backend, backend.call(command, data, port));
}

RunStatus sendPrinterByte(int byte) {
    return checkPrinterStatus(printerService(kPrinterPrint, byte, gSettings.portIndex));
}

bool printerTakesBlocks() { return pageJobActive(); }

RunStatus sendPrinterBlock(std::span<const char> bytes) { return checkPrinterStatus(pageJobWrite(bytes)); }

RunStatus checkPrinterStatus(int status) {
    for (;;) {
        RunStatus result = RS_CONTINUE;
        if (status & PS_TIMEOUT) consolePrintf("Time Out\n");
        if ((status & PS_IO_ERROR) && showMessageBox(offlineBoxText, static_cast<int>(std::size(offlineBoxText)), kAttrFault) == kKeyEsc)
            result = RS_ABORT;
        // Shown even after ESC in the offline box: the operator should know
        // about the paper too.
        if ((status & PS_OUT_OF_PAPER) && showMessageBox(paperOutBoxText, static_cast<int>(std::size(paperOutBoxText)), kAttrFault) == kKeyEsc)
            result = RS_ABORT;
        if (result == RS_ABORT) return RS_ABORT;
        status = printerService(kPrinterStatus, 0, gSettings.portIndex);
        if ((status & (PS_IO_ERROR | PS_OUT_OF_PAPER)) == 0) return RS_CONTINUE;
    }
}

RunStatus beginPrinterPass(std::string_view title, Side side) {
    if (!linuxPrintersInUse()) return RS_CONTINUE;
    const PrinterTarget& target = printerTarget(gSettings.portIndex);
    if (target.kind == TARGET_PORT) {
        statusLogAdd(fitStatusLine(utf8ToCp437("Printing on " + target.name + ".")));
        return RS_CONTINUE;
    }
    return beginPageJob(target, title, side);
}

RunStatus finishPrinterPass() { return pageJobActive() ? finishPageJob() : RS_CONTINUE; }

void abortPrinterPass() { abortPageJob(); }

void closePrinter() {
    closePageJobs();
    printerBackend().closeAll();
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

bool printerHoldsBytes() { return printerBackend().holdsBytes(gSettings.portIndex); }

RunStatus flushPrinter() {
    PrinterBackend& backend = printerBackend();
    return checkPrinterStatus(withNotice(backend, backend.flush(gSettings.portIndex)));
}
