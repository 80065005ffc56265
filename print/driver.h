#pragma once
// The printer port driver: one byte at a time to the port of the settings,
// with the printer's status watched after every byte.

#include "run/settings.h"

extern const char* const offlineBoxText[3];
extern const char* const paperOutBoxText[4];

int printerService(int command, int data, int port);
RunStatus sendPrinterByte(int byte);
RunStatus checkPrinterStatus(int status);
// Lets go of the printer devices (at the end of a run).
void closePrinter();
