#include "print/pagelayout.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace {

constexpr double kLineSpacing = 1.2;
// Paper that reports no margins still gets some: text is not printed to the edge.
constexpr double kLeastMargin = 18.0;

} // namespace

std::string pdfPassPath(const std::string& path, Side side) {
    std::size_t slash = path.rfind('/');
    std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // The side word goes before a ".pdf" of any case; any other name keeps
    // all of itself ("out.tar.gz") and gets ".pdf" after the side word, so
    // that the file is found, and opened, as a PDF.
    constexpr std::string_view kPdf = ".pdf";
    std::size_t stemEnd = path.size();
    if (path.size() - nameStart >= kPdf.size()) {
        std::string_view tail = std::string_view(path).substr(path.size() - kPdf.size());
        bool isPdf = true;
        for (std::size_t i = 0; i < kPdf.size(); ++i)
            isPdf = isPdf && (tail[i] >= 'A' && tail[i] <= 'Z' ? tail[i] - 'A' + 'a' : tail[i]) == kPdf[i];
        if (isPdf) stemEnd = path.size() - kPdf.size();
    }
    std::string extension = stemEnd < path.size() ? path.substr(stemEnd) : std::string(kPdf);
    // "pdf:.pdf" names no more than the kind of file: the passes are
    // "backs.pdf" and "fronts.pdf", not hidden files.
    std::string stem = path.substr(0, stemEnd);
    if (stemEnd > nameStart) stem += "-";
    return stem + (side == SIDE_BACKS ? "backs" : "fronts") + extension;
}

Paper paperNamed(const std::string& name, bool* known) {
    struct Named {
        const char* name;
        double width, height;
    };
    // The names that libpaper and /etc/papersize use.
    static const Named kSizes[] = {
        {"a4", 595.28, 841.89},      {"letter", 612, 792},         {"legal", 612, 1008},
        {"a3", 841.89, 1190.55},     {"a5", 419.53, 595.28},       {"b5", 498.90, 708.66},
        {"executive", 522, 756},     {"tabloid", 792, 1224},       {"11x17", 792, 1224},
        {"ledger", 1224, 792},       {"a0", 2383.94, 3370.39},     {"a1", 1683.78, 2383.94},
        {"a2", 1190.55, 1683.78},    {"a6", 297.64, 419.53},       {"b4", 708.66, 1000.63},
        {"halfletter", 396, 612},    {"statement", 396, 612},      {"note", 540, 720},
        {"folio", 612, 936},         {"quarto", 610.87, 779.53},   {"10x14", 720, 1008},
    };
    std::string lower;
    for (char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (known) *known = true;
    for (const Named& n : kSizes)
        if (lower == n.name) return {n.width, n.height, 0, 0, 0, 0};
    if (known) *known = false;
    return {kSizes[0].width, kSizes[0].height, 0, 0, 0, 0};
}

PageLayout layoutPages(const Paper& paper, std::int32_t lines, std::int32_t columns, const PdfFontMetrics& font) {
    PageLayout l;
    l.width = paper.width;
    l.height = paper.height;
    l.left = std::max(paper.left, kLeastMargin);
    l.top = std::max(paper.top, kLeastMargin);
    double usableWidth = std::max(1.0, paper.width - l.left - std::max(paper.right, kLeastMargin));
    double usableHeight = std::max(1.0, paper.height - l.top - std::max(paper.bottom, kLeastMargin));
    l.lines = std::max(lines, 1);
    l.columns = std::max(columns, 1);
    double byHeight = usableHeight / (l.lines * kLineSpacing);
    double byWidth = usableWidth / (l.columns * font.advance);
    // Every line keeps its page; only width gives way to the minimum.
    double size = std::min(byHeight, std::max(byWidth, kMinFontSize));
    // Rounded down to a hundredth of a point, so both passes and any reader agree.
    size = std::floor(size * 100) / 100;
    bool tooTall = size < kLeastFontSize;
    if (tooTall) size = kLeastFontSize;
    l.fontSize = size;
    l.lineHeight = size * kLineSpacing;
    l.lineLimit = l.lines;
    if (tooTall)
        l.lineLimit = std::min(l.lines, static_cast<std::int32_t>(std::floor(usableHeight / l.lineHeight + 1e-9)));
    l.ascent = size * font.ascent;
    double fit = usableWidth / (size * font.advance);
    l.columnLimit = static_cast<std::int32_t>(std::min<double>(std::floor(fit + 1e-9), 1 << 30));
    return l;
}
