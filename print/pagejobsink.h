#pragma once
// The sink of a pass to a printer that takes pages, not text: a CUPS queue
// or a PDF file. The bytes of the pass are read as a line printer reads them
// and drawn, one page of the side file on one page of a PDF, which goes to
// the queue or the file as it is made. Both passes of a run get the same
// paper, font and lines, measured from both side files, so that fronts and
// backs match.
//
// A queue that cannot be reached or refuses the job does not begin; once the
// document is sent, the pass's end is WAITING until the job is completed.

#include "platform/printtarget.h"
#include "print/sink.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Where the pages of PDF documents go on their sheets: shifted right by
// `marginPad` cells on both sides and `leadingBlanks` more on the fronts,
// the backs turned by 180 degrees when the paper path asks for it; and
// whether the fronts pass prints its file last page first.
struct DocPlacing {
    std::int16_t marginPad = 0;
    std::int16_t leadingBlanks = 0;
    bool backsTurned = false;
    bool frontsReversed = true;
};

// Pages are at least `pageLength` lines tall; `bothSides`: the run asked
// for both passes; a queue's state is read every `pollSeconds`.
std::unique_ptr<PassSink> makePageJobSink(const PrinterTarget& target, std::int16_t pageLength, bool bothSides,
                                          const DocPlacing& placing, double pollSeconds);
// The end of a run: the paper and font of the run are forgotten, and the
// fonts that drawing took up are let go. When only one pass of a run of
// both sides wrote its PDF file, an older file of the other side is
// deleted; the lines for the closing text say where the run's pages are.
std::vector<std::string> endPageRun();
