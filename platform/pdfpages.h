#pragma once
// Pages drawn into a PDF document in the monospace font, written out as they
// are made through a sink of the caller's, so that a job of any length
// needs no more memory than one page.

#include <cstddef>
#include <cstdint>
#include <span>

// A character at a column of its line; columns count from 0.
struct PageGlyph {
    std::int32_t column;
    char32_t ch;
};

// The monospace font's measures for a size of one point.
struct PdfFontMetrics {
    double advance; // width of every character cell
    double ascent;  // from the top of a line to its baseline
};
PdfFontMetrics pdfFontMetrics();

// Takes the next part of the document; false when it could not be kept
// (the document is then no good, and pdfClose says so).
using PdfSink = bool (*)(void* context, const unsigned char* data, std::size_t size);

struct PdfDocument;

// Sizes in points (1/72 inch); nullptr when cairo cannot start a document.
PdfDocument* pdfOpen(double width, double height, double fontSize, PdfSink sink, void* context);
// Draws the glyphs of one line; x is where column 0 starts.
void pdfDrawLine(PdfDocument* doc, double x, double baseline, std::span<const PageGlyph> glyphs);
// Ends the page; an untouched page is a blank page of its own.
void pdfEndPage(PdfDocument* doc);
// Writes what is left and lets go; false when any of it failed.
bool pdfClose(PdfDocument* doc);
// Lets go of the fonts and caches that drawing keeps for the process (at
// the end of a run); the next document takes them up again.
void pdfReleaseFonts();
