/*
 * Draws text, lines, frames and blocks by turning a 1-based column and row into a linear index
 * with cellOf and writing cells through putCell, which drops indexes off the screen. scrollRect
 * instead clips its rectangle first and then moves cells directly in console memory. drawDivider
 * reads what is already on the screen, so frames must be drawn before the dividers that join them.
 * hideCursor and restoreCursor work as a pair through the shape kept in gVideoConfig.
 */
#include "screen/video.h"

#include <algorithm>

VideoConfig gVideoConfig;

namespace {

// Column 1, row 1 gives 0 and column 80, row 25 gives 1999. Nothing is checked here: column 81 of
// row 1 gives 80, the first cell of row 2.
int cellOf(int col, int row) { return (row - 1) * kScreenCols + (col - 1); }

bool isDouble(char style) { return style == 'D' || style == 'd'; }

// drawFrame draws its sides with these two codes and drawDivider looks for them to choose its
// joints, so both must keep using the same values.
constexpr std::uint8_t kDoubleV = 0xBA;
constexpr std::uint8_t kSingleV = 0xB3;

} // namespace

void putCell(int cell, std::uint8_t ch, std::uint8_t attr) {
    if (cell < 0 || cell >= kScreenCells) return;
    consoleCells()[cell] = Cell{ch, attr};
}

namespace {

// Text and runs of one character go on in linear cell order, through
// putCell, which drops what falls outside the cell memory.
void putText(int cell, std::string_view text, std::uint8_t attr) {
    for (char c : text) putCell(cell++, static_cast<std::uint8_t>(c), attr);
}

void putRun(int cell, std::uint8_t ch, int count, std::uint8_t attr) {
    for (int i = 0; i < count; ++i) putCell(cell + i, ch, attr);
}

} // namespace

std::uint8_t readCell(int cell, CellByte which) {
    // A cell off the screen reads as 0 for character and attribute alike.
    if (cell < 0 || cell >= kScreenCells) return 0;
    const Cell& c = consoleCells()[cell];
    return which == CB_CHAR ? c.ch : c.attr;
}

void fillRect(std::uint8_t ch, int col, int row, int width, int height, std::uint8_t attr) {
    for (int r = 0; r < height; ++r) putRun(cellOf(col, row + r), ch, width, attr);
}

void drawLine(std::uint8_t ch, char direction, int col, int row, int length, std::uint8_t attr) {
    // Only the start is checked. A vertical line too long for the screen loses its lower end in
    // putCell, while a horizontal one runs on into the next row.
    if (row < 1 || row > kScreenRows || col < 1 || col > kScreenCols) return;
    int step = (direction == 'V' || direction == 'v') ? kScreenCols : 1;
    int cell = cellOf(col, row);
    for (int i = 0; i < length; ++i, cell += step) putCell(cell, ch, attr);
}

void drawFrame(char hStyle, char vStyle, int col, int row, int width, int height, std::uint8_t attr) {
    bool dh = isDouble(hStyle);
    bool dv = isDouble(vStyle);
    std::uint8_t horizontal = dh ? 0xCD : 0xC4;
    std::uint8_t vertical = dv ? kDoubleV : kSingleV;
    // Corners by horizontal style, then vertical style: top-left, top-right,
    // bottom-left, bottom-right.
    static constexpr std::uint8_t kCorners[2][2][4] = {
        {{0xDA, 0xBF, 0xC0, 0xD9}, {0xD6, 0xB7, 0xD3, 0xBD}},
        {{0xD5, 0xB8, 0xD4, 0xBE}, {0xC9, 0xBB, 0xC8, 0xBC}},
    };
    // The two flags serve as indexes 0 and 1: double horizontal with single vertical picks
    // kCorners[1][0], whose top-left corner is 0xD5.
    const std::uint8_t* corner = kCorners[dh][dv];

    if (row < 1 || row > kScreenRows) return;
    if (col < 1 || col > kScreenCols) return;
    if (width < 2 || width > kScreenCols) return;
    int right = col + width - 1;
    putCell(cellOf(col, row), corner[0], attr);
    putCell(cellOf(right, row), corner[1], attr);
    // The top corners stay on the screen when the height is refused.
    if (height < 2 || height > kScreenRows) return;
    int bottom = row + height - 1;
    for (int r = row + 1; r < bottom; ++r) {
        putCell(cellOf(col, r), vertical, attr);
        putCell(cellOf(right, r), vertical, attr);
    }
    putCell(cellOf(col, bottom), corner[2], attr);
    putCell(cellOf(right, bottom), corner[3], attr);
    for (int c = col + 1; c < right; ++c) {
        putCell(cellOf(c, row), horizontal, attr);
        putCell(cellOf(c, bottom), horizontal, attr);
    }
}

void drawDivider(char style, int col, int row, int length) {
    if (length < 2) return;
    bool dbl = isDouble(style);
    int cell = cellOf(col, row);
    // The whole divider takes the attribute found in its first cell, so this must be read before
    // that cell is overwritten.
    std::uint8_t attr = readCell(cell, CB_ATTR);
    std::uint8_t under = readCell(cell, CB_CHAR);
    // The left end becomes a tee opening to the right. Unlike the right end, it is a tee over any
    // character: whatever is not a double vertical is treated as a single one.
    putCell(cell, under == kDoubleV ? (dbl ? 0xCC : 0xC7) : (dbl ? 0xC6 : 0xC3), attr);
    for (int i = 1; i < length - 1; ++i) {
        under = readCell(cell + i, CB_CHAR);
        std::uint8_t ch = dbl ? 0xCD : 0xC4;
        // Where the line crosses a vertical it becomes a cross that matches both styles: a single
        // divider over 0xBA gives 0xD7.
        if (under == kDoubleV) ch = dbl ? 0xCE : 0xD7;
        else if (under == kSingleV) ch = dbl ? 0xD8 : 0xC5;
        putCell(cell + i, ch, attr);
    }
    int last = cell + length - 1;
    under = readCell(last, CB_CHAR);
    // Over any other character the line simply runs on to its end.
    std::uint8_t ch = dbl ? 0xCD : 0xC4;
    if (under == kDoubleV) ch = dbl ? 0xB9 : 0xB6;
    else if (under == kSingleV) ch = dbl ? 0xB5 : 0xB4;
    putCell(last, ch, attr);
}

// Off-screen cells are stored as two zeros, so the buffer layout depends on the size alone.
// restoreRect needs the same width and height, and putCell drops those cells again.
void saveRect(std::uint8_t* buffer, int col, int row, int width, int height) {
    for (int r = 0; r < height; ++r) {
        int start = cellOf(col, row + r);
        for (int c = 0; c < width; ++c) {
            *buffer++ = readCell(start + c, CB_CHAR);
            *buffer++ = readCell(start + c, CB_ATTR);
        }
    }
}

void restoreRect(const std::uint8_t* buffer, int col, int row, int width, int height) {
    for (int r = 0; r < height; ++r) {
        int start = cellOf(col, row + r);
        for (int c = 0; c < width; ++c, buffer += 2) putCell(start + c, buffer[0], buffer[1]);
    }
}

void scrollRect(char direction, int col, int row, int width, int height, int lines, std::uint8_t attr) {
    // The rectangle is clipped to the screen, so that one placed partly off
    // it scrolls the part that shows and no cell outside is ever touched.
    int left = std::max(col, 1) - 1;
    int top = std::max(row, 1) - 1;
    int right = std::min(col + width - 1, kScreenCols) - 1;
    int bottom = std::min(row + height - 1, kScreenRows) - 1;
    if (left > right || top > bottom) return;
    int rows = bottom - top + 1;
    // Zero, a negative count or more lines than there are rows blanks the whole rectangle, since
    // no row is left to copy.
    if (lines <= 0 || lines > rows) lines = rows;
    Cell* cells = consoleCells();
    auto copyRow = [&](int to, int from) {
        for (int c = left; c <= right; ++c) cells[to * kScreenCols + c] = cells[from * kScreenCols + c];
    };
    auto blankRow = [&](int r) {
        for (int c = left; c <= right; ++c) cells[r * kScreenCols + c] = Cell{' ', attr};
    };
    if (direction == 'D' || direction == 'd') {
        for (int r = bottom; r >= top + lines; --r) copyRow(r, r - lines);
        for (int r = top; r < top + lines; ++r) blankRow(r);
    } else {
        for (int r = top; r <= bottom - lines; ++r) copyRow(r, r + lines);
        for (int r = bottom - lines + 1; r <= bottom; ++r) blankRow(r);
    }
}

void hideCursor() {
    // The shape is saved before it is replaced. There is one slot, so a second call before
    // restoreCursor overwrites the first shape saved.
    gVideoConfig.savedCursorShape = consoleCursorShape();
    consoleSetCursorShape(CursorShape{0x14, 0});
}

void restoreCursor() { consoleSetCursorShape(gVideoConfig.savedCursorShape); }

void writeAt(std::string_view text, int col, int row, std::uint8_t attr) {
    int cell = cellOf(col, row);
    putText(cell, text, attr);
    cell += static_cast<int>(text.size());
    // The cursor is set 0-based, just after the text: "abc" at column 79 of row 1 ends at index
    // 81, which is column 1, row 1.
    consoleSetCursor(cell % kScreenCols, cell / kScreenCols);
}

void writeCentred(std::string_view text, int col, int row, int width, std::uint8_t blankAttr,
                  std::uint8_t textAttr) {
    int len = static_cast<int>(text.size());
    int cell = cellOf(col, row);
    // An odd blank goes to the right: 3 characters in a width of 8 get 2 before and 3 after. Text
    // longer than the width starts at col and is written uncut.
    int before = len <= width ? (width - len) / 2 : 0;
    int after = len <= width ? width - len - before : 0;
    putRun(cell, ' ', before, blankAttr);
    putText(cell + before, text, textAttr);
    putRun(cell + before + len, ' ', after, blankAttr);
}

void writePadded(std::string_view text, int col, int row, int width, std::uint8_t attr) {
    int cell = cellOf(col, row);
    int len = static_cast<int>(text.size());
    putText(cell, text, attr);
    // Text longer than the width makes this count negative, so no blanks are written and the text
    // stays uncut.
    putRun(cell + len, ' ', width - len, attr);
}
