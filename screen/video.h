#pragma once
// Character-cell drawing on the 80x25 text screen. Positions are 1-based,
// column before row; runs of cells follow the screen's linear order, so a
// run that passes column 80 goes on at column 1 of the next row.

#include "platform/console.h"

#include <cstdint>
#include <string_view>

struct VideoConfig {
    // The cursor's shape as hideCursor found it, to give it back.
    CursorShape savedCursorShape{0, 0};
};
extern VideoConfig gVideoConfig;

enum CellByte { CB_CHAR, CB_ATTR };

// cell: 0-based linear index. Writes outside the 2,000 cells are dropped.
void putCell(int cell, std::uint8_t ch, std::uint8_t attr);
std::uint8_t readCell(int cell, CellByte which);

void fillRect(std::uint8_t ch, int col, int row, int width, int height, std::uint8_t attr);
void drawLine(std::uint8_t ch, char direction, int col, int row, int length, std::uint8_t attr);
void drawFrame(char hStyle, char vStyle, int col, int row, int width, int height, std::uint8_t attr);
void drawDivider(char style, int col, int row, int length);
// buffer: width * height * 2 bytes, character then attribute per cell.
void saveRect(std::uint8_t* buffer, int col, int row, int width, int height);
void restoreRect(const std::uint8_t* buffer, int col, int row, int width, int height);
void scrollRect(char direction, int col, int row, int width, int height, int lines, std::uint8_t attr);
void hideCursor();
void restoreCursor();
void writeAt(std::string_view text, int col, int row, std::uint8_t attr);
void writeCentred(std::string_view text, int col, int row, int width, std::uint8_t blankAttr,
                  std::uint8_t textAttr);
void writePadded(std::string_view text, int col, int row, int width, std::uint8_t attr);
