#pragma once
// cups.cpp and pdfpages.cpp are modules of their own, opened the first time
// a run calls into one of them: a run that prints to a device or a file
// never loads libcups, cairo or what they bring in. Each module exports one
// table of its calls; the program's cups.h and pdfpages.h pass every call on
// through it.
//
// A module is looked for beside the program (the build tree) and then in
// the library directory of its installation, both found from the program's
// own path, never from the current directory or the environment. One that
// is missing, will not load or lies where another user may write is not
// used, and every call of its header then fails as an unreachable printer
// would.

#include "platform/cups.h"
#include "platform/pdfpages.h"

#include <cstddef>
#include <string>

// Opens the module on the first call; false, with the reason, when it is
// not there. The answer stays the same for the rest of the process.
bool cupsModuleReady(std::string& error);
bool pdfModuleReady(std::string& error);

// The tables. `size` is the table's size in the build that made the
// module, so that a module of another build is turned away.
struct CupsEntries {
    std::size_t size;
    decltype(&::findCupsDefault) findDefault;
    decltype(&::startCupsJob) startJob;
    decltype(&::cupsJobNumber) jobNumber;
    decltype(&::cupsJobQueue) jobQueue;
    decltype(&::writeCupsJob) writeJob;
    decltype(&::endCupsDocument) endDocument;
    decltype(&::readCupsState) readState;
    decltype(&::cancelCupsJob) cancelJob;
    decltype(&::closeCupsJob) closeJob;
};

struct PdfEntries {
    std::size_t size;
    decltype(&::pdfFontMetrics) fontMetrics;
    decltype(&::pdfOpen) open;
    decltype(&::pdfDrawLine) drawLine;
    decltype(&::pdfEndPage) endPage;
    decltype(&::pdfClose) close;
    decltype(&::pdfReleaseFonts) releaseFonts;
};

// What the modules define, the one name each exports.
extern "C" {
[[gnu::visibility("default")]] extern const CupsEntries versaloCupsEntries;
[[gnu::visibility("default")]] extern const PdfEntries versaloPdfEntries;
}
