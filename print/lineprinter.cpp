#include "print/lineprinter.h"

#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/textfile.h"

#include <algorithm>

namespace {

// A line is looked at whole, to tell UTF-8 from code page 437, as long as
// it fits this; a longer one goes on in parts, read the way its first part was.
constexpr std::size_t kLinePart = 64 * 1024;

void emit(LinePrinter& lp, char32_t ch) {
    if (ch != ' ') {
        lp.widest = std::max(lp.widest, lp.column + 1);
        lp.deepest = std::max(lp.deepest, lp.row + 1);
        if (lp.column < lp.columnLimit) lp.glyphs.push_back({lp.column, ch});
        else lp.cut = true;
    }
    ++lp.column;
}

// Reads the pending bytes of the line; at its end all of them, otherwise all
// but a trailing character that may be cut in two.
void readPending(LinePrinter& lp, bool lineEnds) {
    std::string_view text = lp.pending;
    if (!lineEnds) {
        std::size_t keep = 0;
        while (keep < 3 && keep < text.size() && (static_cast<unsigned char>(text[text.size() - 1 - keep]) & 0x80))
            ++keep;
        text.remove_suffix(keep);
    }
    if (lp.lineIsUtf8 < 0) lp.lineIsUtf8 = isValidUtf8(text) ? 1 : 0;
    for (std::size_t i = 0; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        char32_t ch = b;
        std::size_t len = 1;
        if (b >= 0x80) {
            auto [cp, n] = lp.lineIsUtf8 ? decodeUtf8(text, i) : std::pair<char32_t, std::size_t>{0, 0};
            ch = n > 0 ? cp : cp437ToUnicode(b);
            len = n > 0 ? n : 1;
        }
        i += len;
        switch (ch) {
        case '\r': lp.column = 0; break;
        case '\t': lp.column = (lp.column / 8 + 1) * 8; break;
        case '\b': lp.column = std::max(0, lp.column - 1); break;
        default:
            // C0 and C1 controls and DEL; code page 437 bytes all map above them.
            if (ch < 0x20 || ch == 0x7F || (ch >= 0x80 && ch < 0xA0)) break;
            emit(lp, ch);
        }
    }
    lp.pending.erase(0, text.size());
    if (!lp.glyphs.empty()) {
        if (lp.sink) lp.sink->drawLine(lp.row, lp.glyphs);
        lp.glyphs.clear();
    }
}

void endLine(LinePrinter& lp) {
    if (!lp.pending.empty()) readPending(lp, true);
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

} // namespace

void linePrinterByte(LinePrinter& lp, unsigned char byte) {
    if (byte == '\n') {
        endLine(lp);
        ++lp.row;
        lp.pageStarted = true;
    } else if (byte == '\f') {
        endPage(lp);
    } else {
        lp.pending += static_cast<char>(byte);
        lp.pageStarted = true;
        if (lp.pending.size() >= kLinePart) readPending(lp, false);
    }
}

void linePrinterEnd(LinePrinter& lp) {
    if (lp.pageStarted || !lp.pending.empty()) endPage(lp);
}

void measureSideFile(TextFile* file, PageMeasure& measure) {
    textSeek(file, 0);
    LinePrinter lp;
    for (std::span<const char> chunk = textPeek(file); !chunk.empty(); chunk = textPeek(file)) {
        for (char c : chunk) linePrinterByte(lp, static_cast<unsigned char>(c));
        textSkip(file, chunk.size());
        consoleIdle();
    }
    linePrinterEnd(lp);
    measure = {lp.pages, lp.widest, lp.deepest};
    // Where a pass reading the file begins.
    textSeek(file, 0);
}
