#pragma once
// cups.cpp, pdfpages.cpp, pdfdocs.cpp and terminal.cpp are modules of their own, opened the first time
// a run calls into one of them: a run that prints to a device or a file
// never loads libcups, the font libraries, qpdf or what they bring in, and a
// run without a terminal never loads curses. Each module exports one
// factory function, which gives the one object of its interface (CupsModule,
// PdfModule, PdfDocsModule, TerminalModule); the program reaches the module through that object alone.
//
// A module is looked for beside the program (the build tree) and then in
// the library directory of its installation, both found from the program's
// own path, never from the current directory or the environment. One that
// is missing, will not load or lies where another user may write is not
// used: the target it serves then fails as an unreachable printer would.

#include "platform/cups.h"
#include "platform/pdfdocs.h"
#include "platform/pdfpages.h"
#include "platform/terminalmodule.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The module's interface, the module opened on the first call; nullptr,
// with the reason, when it is not there. The answer stays the same for the
// rest of the process.
const CupsModule* cupsModule(std::string& error);
const PdfModule* pdfModule(std::string& error);
const PdfDocsModule* pdfDocsModule(std::string& error);
const TerminalModule* terminalModule(std::string& error);
// The same without opening it: nullptr when no call has opened it yet.
const PdfModule* pdfModuleIfOpen();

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
                             sizeof(PageGlyph), sizeof(PdfFontMetrics), sizeof(CupsModule), sizeof(PdfModule),
                             sizeof(PdfSourceOpened), sizeof(PdfPlacement), sizeof(PdfDocsModule),
                             sizeof(Cell), sizeof(TerminalHost), sizeof(TerminalOpened), sizeof(TerminalModule)})
        mix(size);
    return hash;
}
inline constexpr std::uint64_t kModuleBuild = moduleBuild();
