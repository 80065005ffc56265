#include "print/lineprinter.h"

#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/textfile.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// A line is looked at whole, to tell UTF-8 from code page 437, as long as
// it fits this; a longer one goes on in parts, read the way its first part was.
constexpr std::size_t kLinePart = 64 * 1024;

struct CodeRange {
    char32_t first, last;
};
#include "print/cellwidths.inc"

template <std::size_t N>
bool inRanges(const CodeRange (&ranges)[N], char32_t ch) {
    const CodeRange* end = ranges + N;
    const CodeRange* it = std::upper_bound(ranges, end, ch, [](char32_t c, const CodeRange& r) { return c < r.first; });
    return it != ranges && ch <= (it - 1)->last;
}

// Whether text is well-formed UTF-8 (no overlong form, surrogate or code
// past U+10FFFF), as isValidUtf8 says, in one pass that the line's loop
// can have inline: most lines are looked at whole.
bool wellFormed(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = p + text.size();
    auto follows = [](unsigned char c) { return (c & 0xC0) == 0x80; };
    while (p < end) {
        if (*p < 0x80) {
            std::uint64_t eight = 0;
            while (end - p >= 8 && (std::memcpy(&eight, p, 8), (eight & 0x8080808080808080ULL) == 0)) p += 8;
            while (p < end && *p < 0x80) ++p;
            continue;
        }
        unsigned char b = *p;
        std::ptrdiff_t left = end - p;
        if (b >= 0xC2 && b < 0xE0) {
            if (left < 2 || !follows(p[1])) return false;
            p += 2;
        } else if (b >= 0xE0 && b < 0xF0) {
            if (left < 3 || !follows(p[1]) || !follows(p[2])) return false;
            if ((b == 0xE0 && p[1] < 0xA0) || (b == 0xED && p[1] >= 0xA0)) return false;
            p += 3;
        } else if (b >= 0xF0 && b < 0xF5) {
            if (left < 4 || !follows(p[1]) || !follows(p[2]) || !follows(p[3])) return false;
            if ((b == 0xF0 && p[1] < 0x90) || (b == 0xF4 && p[1] >= 0x90)) return false;
            p += 4;
        } else {
            return false;
        }
    }
    return true;
}

// Where a line's columns, and a page's rows, stop being counted: past the
// last cell of any page (a page has at most 1 << 30 columns and lines), and
// so far below the largest int that what one part of a line adds (eight
// columns a byte at the most, a part being some 64 KB) cannot reach it. A
// quarter of a gigabyte of tabs ran the count past its range, and the cell
// it named lay outside the line's memory.
constexpr std::int32_t kFarthest = 1 << 30;

// Cells past this are not looked after: only a page of the narrowest font
// has so many, and there each mark is drawn.
constexpr std::int32_t kWatchedCells = 1 << 16;

// Draws ch on the cell at `column` unless it would add nothing there.
[[gnu::always_inline]] inline void place(LinePrinter& lp, std::int32_t column, char32_t ch, std::int32_t cells) {
    if (column < kWatchedCells) {
        auto at = static_cast<std::size_t>(column);
        if (at >= lp.cellMarks.size()) {
            std::size_t size = std::max<std::size_t>({64, at + 1, lp.cellMarks.size() * 2});
            size = std::min<std::size_t>(size, static_cast<std::size_t>(std::min(lp.columnLimit, kWatchedCells)));
            lp.cellMarks.resize(size);
        }
        lp.touched = std::max(lp.touched, column + 1);
        auto& marks = lp.cellMarks[at];
        std::size_t free = 0;
        while (free < marks.size() && marks[free] != 0 && marks[free] != ch) ++free;
        // On the cell already, or the cell is full.
        if (free == marks.size() || marks[free] == ch) return;
        marks[free] = ch;
    }
    lp.glyphs.push_back({column, ch, cells});
}

// Reads text of the current line; at its end all of it, otherwise all but a
// trailing character that may be cut in two. Gives how much it read.
std::size_t readText(LinePrinter& lp, std::string_view text, bool lineEnds) {
    if (!lineEnds) {
        // Only a character that is not whole yet waits for the rest: the
        // bytes that go on one at the end, with the byte that starts them.
        // Any three bytes of the high half were kept back before, which cut
        // a whole character in two, and the line was then not UTF-8.
        std::size_t tail = 0;
        auto byteAt = [&](std::size_t back) { return static_cast<unsigned char>(text[text.size() - 1 - back]); };
        while (tail < 3 && tail < text.size() && (byteAt(tail) & 0xC0) == 0x80) ++tail;
        if (tail < text.size()) {
            unsigned char lead = byteAt(tail);
            std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            if (lead >= 0xC0 && tail + 1 < length) text.remove_suffix(tail + 1);
        }
    }
    // Text that was found valid here is decoded without the checks again.
    bool checked = false;
    if (lp.lineIsUtf8 < 0) {
        lp.lineIsUtf8 = wellFormed(text) ? 1 : 0;
        checked = lp.lineIsUtf8 == 1;
    }
    // The widest and deepest reach are kept here and stored once: a line of
    // plain text costs no more than a look at each byte.
    std::int32_t column = std::min(lp.column, kFarthest);
    std::int32_t reach = 0;
    bool cut = false;
    const std::int32_t limit = lp.columnLimit;
    const bool drawing = lp.sink != nullptr && lp.row < lp.lineLimit;
    for (std::size_t i = 0; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b > ' ' && b < 0x7F) {
            reach = std::max(reach, column + 1);
            if (column >= limit) cut = true;
            else if (drawing) place(lp, column, b, 1);
            ++column;
            ++i;
            continue;
        }
        char32_t ch = b;
        std::size_t len = 1;
        if (b >= 0x80 && checked) {
            std::size_t n = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            ch = static_cast<char32_t>(b & (0x7F >> n));
            for (std::size_t k = 1; k < n; ++k) ch = ch << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            len = n;
        } else if (b >= 0x80) {
            auto [cp, n] = lp.lineIsUtf8 ? decodeUtf8(text, i) : std::pair<char32_t, std::size_t>{0, 0};
            ch = n > 0 ? cp : textByteToUnicode(b);
            len = n > 0 ? n : 1;
        }
        i += len;
        switch (ch) {
        case ' ': ++column; break;
        case '\r': column = 0; break;
        case '\t': column = (column / 8 + 1) * 8; break;
        case '\b': column = std::max(0, column - 1); break;
        default: {
            // C0 and C1 controls and DEL; code page 437 bytes all map above them.
            if (ch < 0x20 || ch == 0x7F || (ch >= 0x80 && ch < 0xA0)) break;
            int cells = cellWidth(ch);
            if (cells < 0) break;
            // A mark goes on the cell before it; one with none before it has a cell of its own.
            std::int32_t at = cells == 0 && column > 0 ? column - 1 : column;
            std::int32_t after = cells == 0 ? std::max(column, 1) : column + cells;
            reach = std::max(reach, after);
            if (after > limit) cut = true;
            else if (drawing) place(lp, at, ch, cells);
            column = std::max(column, after);
        }
        }
    }
    lp.column = column;
    lp.cut = lp.cut || cut;
    if (reach > 0) {
        lp.widest = std::max(lp.widest, reach);
        lp.deepest = std::max(lp.deepest, lp.row + 1);
    }
    if (!lp.glyphs.empty()) {
        if (lp.sink) lp.sink->drawLine(lp.row, lp.glyphs);
        lp.glyphs.clear();
    }
    return text.size();
}

void readPending(LinePrinter& lp, bool lineEnds) { lp.pending.erase(0, readText(lp, lp.pending, lineEnds)); }

void endLine(LinePrinter& lp) {
    if (!lp.pending.empty()) readPending(lp, true);
    std::fill_n(lp.cellMarks.begin(), lp.touched, LinePrinter::CellMarks{});
    lp.touched = 0;
    lp.column = 0;
    lp.lineIsUtf8 = -1;
}

void endPage(LinePrinter& lp) {
    endLine(lp);
    ++lp.pages;
    if (lp.sink) lp.sink->endPage();
    lp.row = 0;
    lp.pageStarted = false;
}

// Text of a line that goes on past what has come so far, kept until the
// line ends or a part of it is due.
void keepText(LinePrinter& lp, std::string_view text) {
    while (!text.empty()) {
        std::size_t room = kLinePart - std::min(kLinePart, lp.pending.size());
        std::size_t n = std::min(room, text.size());
        lp.pending.append(text.substr(0, n));
        text.remove_prefix(n);
        if (lp.pending.size() >= kLinePart) readPending(lp, false);
    }
}

} // namespace

namespace {

int searchedWidth(char32_t ch) {
    if (inRanges(kMarks, ch)) return 0;
    if (inRanges(kWide, ch)) return 2;
    if (inRanges(kNoCell, ch)) return -1;
    return 1;
}

// The widths of the first plane, where nearly all text is, looked up
// rather than searched for: 2 bits a character, made the first time.
struct PlaneWidths {
    std::array<std::uint8_t, 0x10000 / 4> packed{};
    PlaneWidths() {
        packed.fill(0xAA); // every character one cell
        auto mark = [this](const auto& ranges, int width) {
            for (const CodeRange& r : ranges)
                for (char32_t ch = r.first; ch <= r.last && ch < 0x10000; ++ch) {
                    std::uint8_t& four = packed[ch / 4];
                    four = static_cast<std::uint8_t>((four & ~(3 << (ch % 4 * 2))) | (width + 1) << (ch % 4 * 2));
                }
        };
        // In the order that searchedWidth looks, the first range to hold a character last.
        mark(kNoCell, -1);
        mark(kWide, 2);
        mark(kMarks, 0);
    }
};

} // namespace

int cellWidth(char32_t ch) {
    if (ch < 0x300) return 1;
    if (ch < 0x10000) {
        static const PlaneWidths plane;
        return ((plane.packed[ch / 4] >> (ch % 4 * 2)) & 3) - 1;
    }
    return searchedWidth(ch);
}

void linePrinterByte(LinePrinter& lp, unsigned char byte) {
    if (byte == '\n') {
        endLine(lp);
        lp.row = std::min(lp.row, kFarthest) + 1;
        lp.pageStarted = true;
    } else if (byte == '\f') {
        endPage(lp);
    } else {
        lp.pending += static_cast<char>(byte);
        lp.pageStarted = true;
        if (lp.pending.size() >= kLinePart) readPending(lp, false);
    }
}

void linePrinterBytes(LinePrinter& lp, std::span<const char> bytes) {
    std::string_view rest(bytes.data(), bytes.size());
    while (!rest.empty()) {
        std::size_t end = 0;
        while (end < rest.size() && rest[end] != '\n' && rest[end] != '\f') ++end;
        std::string_view text = rest.substr(0, end);
        if (!text.empty()) {
            lp.pageStarted = true;
            // A whole line read where it lies, as it would be once kept.
            if (end < rest.size() && lp.pending.empty() && text.size() < kLinePart) readText(lp, text, true);
            else keepText(lp, text);
        }
        if (end == rest.size()) break;
        linePrinterByte(lp, static_cast<unsigned char>(rest[end]));
        rest.remove_prefix(end + 1);
    }
}

void linePrinterEnd(LinePrinter& lp) {
    if (lp.pageStarted || !lp.pending.empty()) endPage(lp);
}

void measureSideFile(TextFile* file, PageMeasure& measure) {
    textSeek(file, 0);
    LinePrinter lp;
    for (std::span<const char> chunk = textPeek(file); !chunk.empty(); chunk = textPeek(file)) {
        linePrinterBytes(lp, chunk);
        textSkip(file, chunk.size());
        consoleIdle();
    }
    linePrinterEnd(lp);
    measure = {lp.pages, lp.widest, lp.deepest};
    // Where a pass reading the file begins.
    textSeek(file, 0);
}
