#pragma once
// --map: the run split as it would be, nothing printed, and the sheets
// listed on standard output with their totals.

#include <cstdint>
#include <string>
#include <vector>

// "sheet 3", "sheets 3 to 5".
std::string sheetRange(std::int64_t first, std::int64_t last);

// The stage of a --map run, in place of the run stage.
void printSheetMap();
// Whether the last --map run wrote its whole map to standard output; a map
// run that did not exits with status 1.
bool sheetMapWritten();

// What the closing text says of a run that printed: the sheets it took,
// and, once, that --calibrate exists. Nothing for a run that did not print.
void showRunSummary();

// The files as the commands that finish a run ended early name them: "" when
// the run's arguments do (no wildcard among them, no file left out), else each name the run
// printed, quoted for the shell, each after a blank. Asked while the run's
// file list is still there.
// A file that gave the run no sheet (skipped, with its reason) is left out:
// mended by then, it would move every sheet after it. `gaveSheets` runs
// along the file list; a shorter one says nothing of the files past it.
std::string commandFileNames(const std::vector<bool>& gaveSheets);
