#pragma once
// The working stage of a run: the pages dealt to the side files, then the
// backs printed, the stack turned by the operator, and the fronts printed.

#include "run/settings.h"

#include <string_view>

// The operator prompt between the passes.
extern const char* const secondSideBoxText[5];

// The run stage: side files filled from the file list, then the passes.
// What ESC or a failed pass left unprinted is kept for the closing text.
void processAndPrint();
// After a stop signal: the same, by where the run stage was.
void noteStopSignal(int signal);
// Whether the last run stage printed every pass it was to print.
bool runStagePrintedAll();
struct SideFile;

// Sends one side file to the printer under its banner; RS_ABORT on ESC.
RunStatus printSideFile(SideFile& side, std::string_view banner);
// The backs pass, in reading order.
RunStatus printBacks();
// The fronts pass: last page first, unless -n keeps reading order.
RunStatus printFronts();
// Asks the operator to turn the stack; RS_ABORT on ESC.
RunStatus promptSecondSide();
