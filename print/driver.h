#pragma once
// The printer port driver: one byte at a time to the port of the settings,
// with the printer's status watched after every byte.

#include "run/settings.h"

#include <string>
#include <vector>

extern const char* const offlineBoxText[3];
extern const char* const paperOutBoxText[4];

int printerService(int command, int data, int port);
RunStatus sendPrinterByte(int byte);
RunStatus checkPrinterStatus(int status);

// Why a printer could not be opened, as told on the status line; repeated
// with the closing text, where it outlives the screen.
extern std::vector<std::string> gPrinterNotices;

// Lets go of the printer devices (at the end of a run).
void closePrinter();
