/*
 * Redirects gSinkChooser to a test's backend, storing the pointer before installing the chooser
 * that dereferences it; nullptr reinstates chooseTargetSink.
 */
#include "tests/doubles/testprinter.h"

#include "print/portsink.h"
#include "print/sinkchoice.h"

namespace {

PrinterBackend* gTestPrinter = nullptr;

std::unique_ptr<PassSink> testPrinterSink(const PrintSettings& settings) {
    return makePortSink(*gTestPrinter, settings.portIndex);
}

} // namespace

void usePrinterBackend(PrinterBackend* backend) {
    gTestPrinter = backend;
    gSinkChooser = backend ? testPrinterSink : chooseTargetSink;
}
