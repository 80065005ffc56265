#pragma once
// The printer driver: a pass's bytes go to the sink chosen for the pass's
// target when the pass begins (a port, or a job of pages for a queue or a
// PDF file), with the printer's status watched after each byte or block.
// The fault boxes, ESC and every wait are here; the sinks only report.

#include "pages/sidefiles.h"
#include "run/settings.h"

#include <span>
#include <string_view>

// The fault boxes for a printer offline or jammed, and out of paper.
extern const char* const offlineBoxText[3];
extern const char* const paperOutBoxText[4];

// A pass begins on the port of `settings`: its sink is chosen, and a
// printer that takes pages (a CUPS queue, a PDF file) gets its job, titled
// `title`. Until it takes it, the offline box; PassResult::ABORT on ESC there.
PassResult beginPrinterPass(std::string_view title, Side side, const PrintSettings& settings);
// Whether the printer of the pass that began last was refused for good (a
// name the program never prints into, a queue its server does not have):
// that pass ended at once with the reason, and no box waited.
bool printerRefused();
// Whether the pass's printer takes its bytes a block at a time: a printer
// that takes pages, and every port but a parallel one.
bool printerTakesBlocks();
// Whether each line feed is followed by a carriage return (unless -c): on a
// port; a printer that takes pages reads them as a line printer does, to
// which a carriage return after a line feed changes nothing.
bool printerWantsCarriageReturns();
// Sends one byte, or one block, of the pass; PassResult::ABORT when the operator gave up.
PassResult sendPrinterByte(int byte);
PassResult sendPrinterBlock(std::span<const char> bytes);
// Shows the faults of a status and reads it again until they are gone
// (PassResult::CONTINUE) or ESC is pressed in a fault box (PassResult::ABORT).
PassResult checkPrinterStatus(int status);
// Bytes taken for the pass that its device has not had yet (a block being
// filled, or what a slow printer has not taken).
bool printerHoldsBytes();
// Whether some of them are not yet written to the device at all.
bool printerHoldsUnwrittenBytes();
// How many of the last bytes taken those are.
std::size_t printerUnwrittenBytes();
// Hands over some of them, under the same supervision as a byte.
PassResult flushPrinter();
// After the last byte of a pass: returns when the printer has all of it (a
// queue's job completed), with the fault boxes meanwhile; PassResult::ABORT on ESC or
// when the job was lost or canceled.
PassResult finishPrinterPass();
// After a pass that ended early: the pages its printer is known to have
// put on paper, -1 when it cannot tell.
std::int64_t printerPagesCompleted();
// The same asked of the printer of a pass still under way, as a stop
// signal unwinds through it; -1 when it cannot tell.
std::int64_t printerPagesCompletedNow();
// After ESC in a pass: a job is canceled, a PDF file not written.
void abortPrinterPass();
// Reads the keys typed meanwhile: true at ESC, and the keys after it go
// too; any other key is dropped, but for keys written into a pipe ahead of
// time, which wait for the box they answer.
bool escapeTyped();
// Lets go of the printer devices (at the end of a run).
void closePrinter();
