#pragma once
// Where the lines of a page go on paper: the paper a name means, the font
// size and margins that fit a run's lines and columns, and the file a PDF
// pass writes. Pure arithmetic, with nothing to print to.

#include "pages/sidefiles.h"
#include "platform/pdfpages.h"

#include <cstdint>
#include <string>

// "out.pdf" gives "out-backs.pdf" and "out-fronts.pdf"; "out" gives
// "out-backs.pdf", "out.tar.gz" "out.tar.gz-backs.pdf", ".pdf" "backs.pdf".
std::string pdfPassPath(const std::string& path, Side side);

struct Paper {
    double width = 0, height = 0;
    double left = 0, bottom = 0, right = 0, top = 0;
};
// The paper that `name` means ("a4", "letter"); A4 for a name not known.
Paper paperNamed(const std::string& name, bool* known = nullptr);

// The readable minimum of the font, in points.
constexpr double kMinFontSize = 5.0;
// The smallest size there is: sizes go in hundredths of a point.
constexpr double kLeastFontSize = 0.01;

struct PageLayout {
    double width = 0, height = 0; // the page, in points
    double left = 0, top = 0;     // where column 0 of line 0 starts
    double fontSize = 0, lineHeight = 0, ascent = 0;
    std::int32_t lines = 0, columns = 0;
    std::int32_t columnLimit = 0; // lines are cut here when the font would be too small
    // Lines at or past it are cut: pages of more lines than the smallest
    // size fits (about 67,000 on A4) keep only as many as it fits.
    std::int32_t lineLimit = 0;
};
// Lines and columns that must fit: the font is as large as lets both fit
// the printable area, but not smaller than a readable minimum for the sake
// of long lines, which are then cut, and not smaller than the least size,
// for the sake of pages too tall for it, which are then cut at the bottom.
PageLayout layoutPages(const Paper& paper, std::int32_t lines, std::int32_t columns, const PdfFontMetrics& font);
