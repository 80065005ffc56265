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
#include <cstdint>
#include <string>

// Opens the module on the first call; false, with the reason, when it is
// not there. The answer stays the same for the rest of the process.
bool cupsModuleReady(std::string& error);
bool pdfModuleReady(std::string& error);

// What opens each table: `size` is the table's size and `build` the mark
// of the build that made the module, so that a module of another build is
// turned away, as one whose records or strings are laid out otherwise
// would pass them on wrong.
struct ModuleMark {
    std::size_t size;
    std::uint64_t build;
};

// The tables.
struct CupsEntries {
    ModuleMark mark;
    decltype(&::findCupsDefault) findDefault;
    decltype(&::startCupsJob) startJob;
    decltype(&::lastCupsFailure) lastFailure;
    decltype(&::cupsJobNumber) jobNumber;
    decltype(&::cupsJobQueue) jobQueue;
    decltype(&::writeCupsJob) writeJob;
    decltype(&::endCupsDocument) endDocument;
    decltype(&::readCupsState) readState;
    decltype(&::cancelCupsJob) cancelJob;
    decltype(&::closeCupsJob) closeJob;
};

struct PdfEntries {
    ModuleMark mark;
    decltype(&::pdfFontMetrics) fontMetrics;
    decltype(&::pdfOpen) open;
    decltype(&::pdfDrawLine) drawLine;
    decltype(&::pdfEndPage) endPage;
    decltype(&::pdfClose) close;
    decltype(&::pdfReleaseFonts) releaseFonts;
};

#ifndef VERSALO_VERSION
#define VERSALO_VERSION "unknown"
#endif

// The version, the compiler, and the sizes of what crosses the tables, as
// one number.
constexpr std::uint64_t moduleBuild() {
    std::uint64_t hash = 14695981039346656037ull;
    auto mix = [&hash](std::uint64_t value) {
        hash ^= value;
        hash *= 1099511628211ull;
    };
    for (const char* c = VERSALO_VERSION " " __VERSION__; *c != '\0'; ++c) mix(static_cast<unsigned char>(*c));
    for (std::size_t size : {sizeof(std::string), sizeof(CupsMedia), sizeof(CupsJobRequest), sizeof(CupsState),
                             sizeof(PageGlyph), sizeof(PdfFontMetrics), sizeof(CupsEntries), sizeof(PdfEntries)})
        mix(size);
    return hash;
}
inline constexpr std::uint64_t kModuleBuild = moduleBuild();

// What the modules define, the one name each exports.
extern "C" {
[[gnu::visibility("default")]] extern const CupsEntries versaloCupsEntries;
[[gnu::visibility("default")]] extern const PdfEntries versaloPdfEntries;
}
