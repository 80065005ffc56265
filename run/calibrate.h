#pragma once
// --calibrate: two test sheets printed through the real two passes, a few
// questions answered with one key each, and from the answers the paper
// path of the printer, kept for every later run to it.

#include "run/settings.h"

#include <string>
#include <vector>

// The text of a test page: which side of which sheet it is, and an arrow
// to its top edge, in letters large enough to read from a metre away.
std::vector<std::string> testPageLines(bool front, int sheet);

// What the answers say, for a printer target of this kind (`pages`: a
// queue or a PDF file, whose backs can be drawn turned).
struct CalibrationAnswers {
    bool frontsOnBlankSides; // the fronts are on the other side of the paper from the backs
    bool frontOneWithBackOne;
    bool arrowsAgree;        // the arrows of a sheet's two sides point to the same edge
};
struct PaperPath;
PaperPath learnedPath(const CalibrationAnswers& answers, bool pages);

// The stage of a --calibrate run, in place of the run stage.
void runCalibration(const PrintSettings& settings);
