#pragma once
// The printer port driver: one byte at a time to the port of the settings,
// with the printer's status watched after every byte.

#include "run/settings.h"

// The fault boxes for a printer offline or jammed, and out of paper.
extern const char* const offlineBoxText[3];
extern const char* const paperOutBoxText[4];

// One call of the printer service; its status byte, with any notice of the
// printer shown on a status line.
int printerService(int command, int data, int port);
// Sends one byte to the port of the settings; RS_ABORT when the operator gave up.
RunStatus sendPrinterByte(int byte);
// Shows the faults of a status and reads it again until they are gone
// (RS_CONTINUE) or ESC is pressed in a fault box (RS_ABORT).
RunStatus checkPrinterStatus(int status);
// Lets go of the printer devices (at the end of a run).
void closePrinter();
