#pragma once
// The working stage of a run: the pages dealt to the side files, then the
// backs printed, the stack turned by the operator, and the fronts printed.
// What ESC, the end of input, a failed pass or a stop signal left undone
// is kept for the closing text.

#include "run/settings.h"

#include <cstdint>
#include <string>
#include <vector>

// The operator prompt between the passes.
extern const char* const secondSideBoxText[5];

// The run stage: side files filled from the file list, then the passes.
void processAndPrint(const PrintSettings& settings);
// After a stop signal: what the run stage left undone, by where it was.
void noteStopSignal(int signal);
// Whether the last run stage printed every pass it was to print.
bool runStagePrintedAll();
// What the closing text says when the printer of the run's first pass was
// refused for good: nothing was printed, and what to do.
std::string refusedPrinterNote(const PrintSettings& settings);

// What is left to print after a run that ended early: sheets `first` to
// `last` of the run, on the sides `sides` says.
struct SheetsLeft {
    std::int64_t first = 0, last = 0;
    SideSelection sides = BOTH_SIDES;
};
// How far the run stage got: the sheets it printed, and what it left, in
// the order it is to be printed (sheets whose backs are printed first,
// while their stack waits turned). Empty `left` when nothing was left.
struct RunProgress {
    std::int64_t sheets = 0;  // the run's sheets
    std::int64_t printed = 0; // sheets printed on every side asked
    TargetKind target = TARGET_PORT; // the kind of printer the run printed on
    std::string targetName; // its queue or path as the run settled it ("" when none was found)
    std::vector<SheetsLeft> left;
    // The files as the commands that finish the run name them (see
    // commandFileNames), kept while the run's file list still is; empty:
    // the run's own arguments name them.
    std::string files;
};
const RunProgress& runProgress();
// What a run says of the sheets that --sheets asked for past its last
// (`lastAsked`, 0 for none): "" when there are none such. The map says the same.
std::string missingSheetsNote(std::int64_t sheets, std::int64_t lastAsked);
// Asks the operator to turn the stack of `sheets` sheets; PassResult::ABORT on ESC.
PassResult promptSecondSide(const PrintSettings& settings, std::int64_t sheets);
