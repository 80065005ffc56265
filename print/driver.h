#pragma once
// The printer port driver: one byte at a time to the port of the settings,
// with the printer's status watched after every byte.

#include "pages/sidefiles.h"
#include "run/settings.h"

#include <span>
#include <string_view>

// The fault boxes for a printer offline or jammed, and out of paper.
extern const char* const offlineBoxText[3];
extern const char* const paperOutBoxText[4];

// One call of the printer service; its status byte, with any notice of the
// printer shown on a status line.
int printerService(int command, int data, int port);
// Sends one byte to the port of the settings; RS_ABORT when the operator gave up.
RunStatus sendPrinterByte(int byte);
// A printer that takes pages reads the bytes of a pass as a line printer
// does, to which a carriage return after a line feed changes nothing: it
// takes them a block at a time, each block as a byte would be sent.
bool printerTakesBlocks();
RunStatus sendPrinterBlock(std::span<const char> bytes);
// Shows the faults of a status and reads it again until they are gone
// (RS_CONTINUE) or ESC is pressed in a fault box (RS_ABORT).
RunStatus checkPrinterStatus(int status);
// A pass begins: for a printer that takes pages (a CUPS queue, a PDF file)
// its job is created, titled `title`. RS_ABORT when the operator gave up on
// a printer that would not take it.
RunStatus beginPrinterPass(std::string_view title, Side side);
// After the last byte of a pass: returns when the printer has all of it (a
// queue's job completed), with the fault boxes meanwhile; RS_ABORT on ESC or
// when the job was lost or canceled.
RunStatus finishPrinterPass();
// After ESC in a pass: a job is canceled, a PDF file not written.
void abortPrinterPass();
// Bytes taken for the port of the settings that its device has not had yet
// (a block being filled, or what a slow printer has not taken).
bool printerHoldsBytes();
// Hands over some of them, under the same supervision as a byte.
RunStatus flushPrinter();
// Reads the keys typed meanwhile: true at ESC, and the keys after it go
// too; any other key is dropped, but for keys written into a pipe ahead of
// time, which wait for the box they answer.
bool escapeTyped();
// Lets go of the printer devices (at the end of a run).
void closePrinter();
