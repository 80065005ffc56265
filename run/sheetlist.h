#pragma once
// --map: the run split as it would be, nothing printed, and the sheets
// listed on standard output with their totals.

// The stage of a --map run, in place of the run stage.
void printSheetMap();

// What the closing text says of a run that printed: the sheets it took,
// and, once, that --calibrate exists. Nothing for a run that did not print.
void showRunSummary();
