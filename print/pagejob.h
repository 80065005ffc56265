#pragma once
// A pass for a printer that takes pages, not text: a CUPS queue or a PDF
// file. The bytes of the pass are read as a line printer reads them and
// drawn, one page of the side file on one page of a PDF, which goes to the
// queue or the file as it is made. Both passes of a run get the same paper,
// font and lines, measured from both side files, so that fronts and backs match.

#include "pages/sidefiles.h"
#include "platform/cups.h"
#include "platform/pdfpages.h"
#include "platform/printtarget.h"
#include "run/settings.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Starts the pass's job or file; a queue that cannot be reached or refuses
// the job is an offline printer: the offline box until it takes the job, or
// RS_ABORT on ESC.
RunStatus beginPageJob(const PrinterTarget& target, std::string_view title, Side side);
bool pageJobActive();
// The printer service for the pass: a byte to print, or a status read, which
// for a queue is its printer's and the job's state.
int pageJobService(int command, int data);
// The same for bytes to print, a block of them in one call.
int pageJobWrite(std::span<const char> bytes);
// Ends the document; for a queue, waits until the job is completed, with
// its progress on a status line and the fault boxes while the printer is in
// trouble. RS_ABORT when the job is canceled or lost, or on ESC.
RunStatus finishPageJob();
// After ESC in the pass: the job is canceled, the PDF file not written.
void abortPageJob();
// The end of a run: whatever is still open is given up, and the paper and
// font of the run are forgotten.
void closePageJobs();

// The fault bits of the printer service for a queue's state: reasons count
// only while our job is pending or processing.
int cupsStateToStatus(const CupsState& state);

// What a job is doing, as its progress line says: "printing", "held"...
const char* jobDoing(const CupsState& state);

// "out.pdf" gives "out-backs.pdf" and "out-fronts.pdf".
std::string pdfPassPath(const std::string& path, Side side);

struct Paper {
    double width = 0, height = 0;
    double left = 0, bottom = 0, right = 0, top = 0;
};
// The paper that `name` means ("a4", "letter"); A4 for a name not known.
Paper paperNamed(const std::string& name);

struct PageLayout {
    double width = 0, height = 0; // the page, in points
    double left = 0, top = 0;     // where column 0 of line 0 starts
    double fontSize = 0, lineHeight = 0, ascent = 0;
    std::int32_t lines = 0, columns = 0;
    std::int32_t columnLimit = 0; // lines are cut here when the font would be too small
};
// Lines and columns that must fit: the font is as large as lets both fit
// the printable area, but not smaller than a readable minimum for the sake
// of long lines, which are then cut.
PageLayout layoutPages(const Paper& paper, std::int32_t lines, std::int32_t columns, const PdfFontMetrics& font);
