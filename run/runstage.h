#pragma once
// The working stage of a run: the pages dealt to the side files, then the
// backs printed, the stack turned by the operator, and the fronts printed.
// What ESC, the end of input, a failed pass or a stop signal left undone
// is kept for the closing text.

#include "run/settings.h"

// The operator prompt between the passes.
extern const char* const secondSideBoxText[5];

// The run stage: side files filled from the file list, then the passes.
void processAndPrint(const PrintSettings& settings);
// After a stop signal: what the run stage left undone, by where it was.
void noteStopSignal(int signal);
// Whether the last run stage printed every pass it was to print.
bool runStagePrintedAll();
// Asks the operator to turn the stack; RS_ABORT on ESC.
RunStatus promptSecondSide(const PrintSettings& settings);
