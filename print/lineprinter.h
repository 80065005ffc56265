#pragma once
// The bytes of a pass read as a line printer reads them: a line feed moves to
// the next line, a carriage return to column 1, a form feed ends the page, a
// tab moves to the next multiple of 8 columns, a backspace one column back
// (the next character overprints); other control bytes print nothing. A line
// that is valid UTF-8 is read as UTF-8, any other one byte by byte in the
// text code page (437 unless the user named another). A character takes the
// cells a terminal gives it: a wide East Asian one two, a combining mark none
// (it goes on the cell before it), and characters that show nothing (format
// controls, variation selectors) are not drawn. A cell drawn over and over
// keeps its first few marks only: more would add nothing that shows, and
// would make the page without end.

#include "platform/pdfpages.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

class PageSink {
public:
    virtual ~PageSink() = default;
    // Visible characters of line `row` (from 0) of the current page; a long
    // line may come in several parts.
    virtual void drawLine(int row, std::span<const PageGlyph> glyphs) = 0;
    virtual void endPage() = 0;
};

struct LinePrinter {
    PageSink* sink = nullptr;   // nullptr: only measure
    std::int32_t columnLimit = 0; // characters at or past it are cut off
    std::int32_t lineLimit = 1 << 30; // lines of a page at or past it are not drawn
    // What was read so far.
    std::int64_t pages = 0;
    std::int32_t widest = 0;    // columns up to the last visible character of any line
    std::int32_t deepest = 0;   // lines up to the last one with a visible character on any page
    bool cut = false;           // a visible character fell at or past the limit

    // The line being read.
    std::string pending;
    std::int32_t row = 0;
    std::int32_t column = 0;
    int lineIsUtf8 = -1;        // -1 until the line's first part has been looked at
    bool pageStarted = false;
    std::vector<PageGlyph> glyphs;
    // The different marks each cell of the line has so far (the first few:
    // one more would not show); cells up to `touched` may have some.
    using CellMarks = std::array<char32_t, 4>;
    std::vector<CellMarks> cellMarks;
    std::int32_t touched = 0;
};

// The cells a character takes: 1, 2 for a wide one, 0 for a combining
// mark, -1 for one that shows nothing.
int cellWidth(char32_t ch);

void linePrinterByte(LinePrinter& lp, unsigned char byte);
// The same as each of the bytes in turn.
void linePrinterBytes(LinePrinter& lp, std::span<const char> bytes);
// The end of the pass: a page that has begun is ended as a form feed would.
void linePrinterEnd(LinePrinter& lp);

struct PageMeasure {
    std::int64_t pages = 0;
    std::int32_t widest = 0;
    std::int32_t deepest = 0;
};
struct TextFile;
// The measures of a side file (read from its start) as the line printer would read it.
void measureSideFile(TextFile* file, PageMeasure& measure);
