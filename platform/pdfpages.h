#pragma once
// Pages drawn into a PDF document in the monospace font (and the fonts that
// stand in for it where it lacks a character), written out as they are made
// through a sink of the caller's, so that a job of any length, and a page of
// any content, needs no more memory than a few blocks. The calls are those of one object,
// PdfModule, that the module of platform/pdfpages.cpp makes and
// platform/modules.h hands out.

#include "platform/modulemark.h"

#include <cstddef>
#include <cstdint>
#include <span>

// A character at a column of its line; columns count from 0. It takes
// `cells` cells from there: 2 for a wide East Asian character, 0 for a
// combining mark, which goes on the cell of the character before it.
struct PageGlyph {
    std::int32_t column;
    char32_t ch;
    std::int32_t cells = 1;
};

// The monospace font's measures for a size of one point.
struct PdfFontMetrics {
    double advance; // width of every character cell
    double ascent;  // from the top of a line to its baseline
};

// Takes the next part of the document; false when it could not be kept
// (the document is then no good, and close says so).
using PdfSink = bool (*)(void* context, const unsigned char* data, std::size_t size);

struct PdfDocument;

class PdfModule {
public:
    ModuleMark mark;

    virtual PdfFontMetrics fontMetrics() const = 0;
    // Sizes in points (1/72 inch); nullptr when the document cannot be started.
    virtual PdfDocument* open(double width, double height, double fontSize, PdfSink sink, void* context) const = 0;
    // Draws the glyphs of one line; x is where column 0 starts.
    virtual void drawLine(PdfDocument* doc, double x, double baseline, std::span<const PageGlyph> glyphs) const = 0;
    // Ends the page; an untouched page is a blank page of its own.
    virtual void endPage(PdfDocument* doc) const = 0;
    // The pages ended from here on are shown and printed turned by 180
    // degrees, for a paper path whose backs come out upside down.
    virtual void turnPages(PdfDocument* doc) const = 0;
    // Writes what is left and lets go; false when any of it failed.
    virtual bool close(PdfDocument* doc) const = 0;
    // Lets go of the fonts and caches that drawing keeps for the process
    // (at the end of a run); the next document takes them up again.
    virtual void releaseFonts() const = 0;

protected:
    constexpr explicit PdfModule(ModuleMark m) : mark(m) {}
    ~PdfModule() = default;
};

// The one name the module exports.
extern "C" [[gnu::visibility("default")]] const PdfModule* versaloPdfModule();
