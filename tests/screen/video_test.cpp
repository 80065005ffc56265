/*
 * Checks the drawing routines by reading back the characters and attributes they put in the
 * console's cells. The routines and the reading helpers count columns and rows from 1, while
 * putCell and the cursor count from 0. The fixture gives each test a cleared screen, and
 * consoleClear separates steps that would disturb one another. Many of the checks are about edges:
 * which arguments are refused, and where a write goes on when it runs past the end of a row or of
 * the screen.
 */
#include "screen/layout.h"
#include "screen/video.h"
#include "tests/support.h"

namespace {

using VideoTest = RunTest;

// Counts over the whole screen, so a result of 0 shows that nothing was drawn anywhere, not just
// not at the expected place.
int cellsWith(std::uint8_t ch) {
    int n = 0;
    for (const Cell& c : snapshot()) n += c.ch == ch;
    return n;
}

TEST_F(VideoTest, FullScreenDoubleFrame) {
    drawFrame('d', 'd', 1, 1, 80, 25, kAttrPanel);
    EXPECT_EQ(charAt(1, 1), 0xC9);
    EXPECT_EQ(charAt(80, 1), 0xBB);
    EXPECT_EQ(charAt(1, 25), 0xC8);
    EXPECT_EQ(charAt(80, 25), 0xBC);
    EXPECT_EQ(screenText(2, 1, 78), std::string(78, '\xCD'));
    EXPECT_EQ(screenText(2, 25, 78), std::string(78, '\xCD'));
    for (int r = 2; r <= 24; ++r) {
        EXPECT_EQ(charAt(1, r), 0xBA);
        EXPECT_EQ(charAt(80, r), 0xBA);
        EXPECT_EQ(charAt(2, r), ' ');
    }
    EXPECT_EQ(attrAt(40, 25), kAttrPanel);
}

TEST_F(VideoTest, FrameCornersFollowBothStyles) {
    struct Case { char h, v; std::uint8_t tl, tr, bl, br, hEdge, vEdge; };
    // The first letter chooses the horizontal edges and the second the vertical ones; each corner
    // depends on both. Capital letters mean the same as small ones: D, D gives the codes of the
    // full-screen frame above.
    const Case cases[] = {
        {'d', 's', 0xD5, 0xB8, 0xD4, 0xBE, 0xCD, 0xB3},
        {'s', 'd', 0xD6, 0xB7, 0xD3, 0xBD, 0xC4, 0xBA},
        {'s', 's', 0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3},
        {'D', 'D', 0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA},
    };
    for (const Case& c : cases) {
        consoleClear();
        drawFrame(c.h, c.v, 10, 5, 4, 3, 0x07);
        std::string top{char(c.tl), char(c.hEdge), char(c.hEdge), char(c.tr)};
        std::string middle{char(c.vEdge), ' ', ' ', char(c.vEdge)};
        std::string bottom{char(c.bl), char(c.hEdge), char(c.hEdge), char(c.br)};
        EXPECT_EQ(screenText(10, 5, 4), top);
        EXPECT_EQ(screenText(10, 6, 4), middle);
        EXPECT_EQ(screenText(10, 7, 4), bottom);
    }
}

TEST_F(VideoTest, FrameValidation) {
    struct Case { int col, row, width, height; int drawn; };
    // A wrong column, row or width is refused before anything is drawn, a width of 1 included. The
    // smallest frame, 2 by 2, is four corners with no edges between them.
    const Case cases[] = {
        {1, 1, 1, 5, 0},  {1, 1, 81, 5, 0}, {0, 1, 10, 5, 0}, {81, 1, 10, 5, 0},
        {1, 0, 10, 5, 0}, {1, 26, 10, 5, 0},
        // A refused height leaves the two top corners.
        {1, 1, 10, 1, 2}, {1, 1, 10, 26, 2},
        {1, 1, 2, 2, 4},
    };
    for (const Case& c : cases) {
        consoleClear();
        drawFrame('d', 'd', c.col, c.row, c.width, c.height, kAttrPanel);
        int drawn = 0;
        // Counts by attribute, which a cleared cell does not share, so blanks drawn inside a frame
        // would count too.
        for (const Cell& cell : snapshot()) drawn += cell.attr == kAttrPanel;
        EXPECT_EQ(drawn, c.drawn) << c.col << "," << c.row << " " << c.width << "x" << c.height;
    }
}

TEST_F(VideoTest, LinesRunInLinearOrderAndAreValidatedAtTheStart) {
    drawLine('-', 'h', 2, 25, 78, kAttrPanel);
    EXPECT_EQ(screenText(1, 25, 80), " " + std::string(78, '-') + " ");
    consoleClear();
    // Four cells from column 79: two end row 1, and the other two go on at columns 1 and 2 of row
    // 2.
    drawLine('=', 'h', 79, 1, 4, 0x07);
    EXPECT_EQ(screenText(79, 1, 2), "==");
    EXPECT_EQ(screenText(1, 2, 3), "== ");
    consoleClear();
    drawLine('|', 'v', 5, 24, 3, 0x07);
    EXPECT_EQ(charAt(5, 24), '|');
    EXPECT_EQ(charAt(5, 25), '|');
    EXPECT_EQ(cellsWith('|'), 2); // the third cell lies outside the screen
    consoleClear();
    // A start outside the screen or a length of 0 draws nothing at all.
    drawLine('x', 'h', 81, 1, 5, 0x07);
    drawLine('x', 'h', 1, 0, 5, 0x07);
    drawLine('x', 'h', 1, 1, 0, 0x07);
    EXPECT_EQ(cellsWith('x'), 0);
}

TEST_F(VideoTest, DividerJoinsTheLinesItCrosses) {
    drawFrame('d', 'd', 1, 1, 80, 25, kAttrPanel);
    // The ends meet the double sides of the frame, so they become joints of a single line with a
    // double one.
    drawDivider('s', 1, 3, 80);
    EXPECT_EQ(screenRow(3), "\xC7" + std::string(78, '\xC4') + "\xB6");
    EXPECT_EQ(attrAt(40, 3), kAttrPanel);

    consoleClear();
    // Cells are preset at offsets 0, 2, 3 and 5, with double and single verticals, so that each
    // end and each crossing gets its own joint. The 0x30 of the first cell must spread over the
    // whole divider; the last cell had 0x07 before.
    putCell(0, 0xBA, 0x30);
    putCell(2, 0xBA, 0x07);
    putCell(3, 0xB3, 0x07);
    putCell(5, 0xB3, 0x07);
    drawDivider('d', 1, 1, 6);
    EXPECT_EQ(screenText(1, 1, 6), "\xCC\xCD\xCE\xD8\xCD\xB5");
    EXPECT_EQ(attrAt(6, 1), 0x30);
    consoleClear();
    putCell(3, 0xBA, 0x07);
    drawDivider('s', 1, 1, 4);
    // The left end is blank here and still gets a joint, as for a single vertical. A blank right
    // end does not: the divider of width 2 below ends in a plain line.
    EXPECT_EQ(screenText(1, 1, 4), "\xC3\xC4\xC4\xB6");
    consoleClear();
    drawDivider('s', 1, 1, 1);
    // A width of 1 is refused, so not even the left joint appears.
    EXPECT_EQ(cellsWith(0xC3), 0);
    drawDivider('s', 1, 1, 2);
    EXPECT_EQ(screenText(1, 1, 3), "\xC3\xC4 ");
}

TEST_F(VideoTest, FillsAndRectanglesStayInsideTheCellMemory) {
    // Five cells from column 79 of row 24 run on to columns 1 to 3 of row 25. Most of the lower
    // rows would lie past the last cell.
    fillRect('#', 79, 24, 5, 3, kAttrFault);
    EXPECT_EQ(screenText(79, 24, 2), "##");
    EXPECT_EQ(screenText(1, 25, 3), "###"); // runs on in linear order
    fillRect('z', 1, 1, 0, 5, 0x07);
    fillRect('z', 1, 1, 5, 0, 0x07);
    EXPECT_EQ(cellsWith('z'), 0);

    consoleClear();
    writeAt("saved", 3, 3, kAttrValue);
    std::vector<Cell> before = snapshot();
    // Ten columns by three rows, with two bytes for each cell: the character and its attribute.
    std::uint8_t buffer[10 * 3 * 2];
    saveRect(buffer, 2, 2, 10, 3);
    fillRect('!', 2, 2, 10, 3, kAttrFault);
    restoreRect(buffer, 2, 2, 10, 3);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(VideoTest, ScrollMovesTheRectangleAndBlanksWhatComesFree) {
    for (int r = 1; r <= 5; ++r) writeAt(std::string(1, char('0' + r)) + "abc", 1, r, 0x07);
    // Moves columns 1 and 2 of rows 2 to 4 up by one. The digit shows which row came where, and
    // the bc outside the rectangle must stay, as in row 4, where the freed cells are blank before
    // it.
    scrollRect('u', 1, 2, 2, 3, 1, kAttrPanel);
    EXPECT_EQ(screenText(1, 1, 4), "1abc");
    EXPECT_EQ(screenText(1, 2, 4), "3abc");
    EXPECT_EQ(screenText(1, 3, 4), "4abc");
    EXPECT_EQ(screenText(1, 4, 4), "  bc");
    EXPECT_EQ(attrAt(1, 4), kAttrPanel);
    EXPECT_EQ(screenText(1, 5, 4), "5abc");
    scrollRect('d', 1, 2, 4, 3, 1, 0x07);
    EXPECT_EQ(screenText(1, 2, 4), "    ");
    EXPECT_EQ(screenText(1, 3, 4), "3abc");
    // A count of 0 blanks the whole rectangle.
    scrollRect('u', 1, 1, 4, 5, 0, 0x07);
    EXPECT_EQ(cellsWith('a'), 0);
}

TEST_F(VideoTest, StringsCentredPaddedAndTheCursorAfterThem) {
    writeCentred("abcde", 1, 1, 10, 0x10, 0x20);
    // Five characters in ten columns leave five blanks; the odd one goes to the right, so 2 before
    // and 3 after. The blanks take the first attribute, the text the second.
    EXPECT_EQ(screenText(1, 1, 11), "  abcde    ");
    EXPECT_EQ(attrAt(2, 1), 0x10);
    EXPECT_EQ(attrAt(3, 1), 0x20);
    EXPECT_EQ(attrAt(10, 1), 0x10);
    EXPECT_EQ(attrAt(11, 1), 0x07);
    writeCentred("abcdefghijkl", 1, 2, 10, 0x10, 0x20);
    // Text longer than the field is not cut: it starts at the field's first column and runs past
    // its end.
    EXPECT_EQ(screenText(1, 2, 13), "abcdefghijkl ");

    writePadded("abcde", 2, 3, 78, kAttrPanel);
    EXPECT_EQ(screenText(1, 3, 80), " abcde" + std::string(73, ' ') + " ");
    EXPECT_EQ(attrAt(79, 3), kAttrPanel);
    EXPECT_EQ(attrAt(80, 3), 0x07);

    writeAt("", 10, 5, 0x07);
    // An empty string still moves the cursor to its start: column 10, row 5 counted from 1 is 9, 4
    // here.
    EXPECT_EQ(consoleCursorCol(), 9);
    EXPECT_EQ(consoleCursorRow(), 4);
    writeAt("end", 78, 5, 0x07);
    // The text ends in column 80, so the cursor goes on to the first column of the next row.
    EXPECT_EQ(consoleCursorCol(), 0);
    EXPECT_EQ(consoleCursorRow(), 5);
}

TEST_F(VideoTest, HideCursorSavesTheShapeItReplaces) {
    EXPECT_TRUE(cursorVisible(consoleCursorShape()));
    hideCursor();
    EXPECT_EQ(consoleCursorShape(), (CursorShape{0x14, 0}));
    EXPECT_FALSE(cursorVisible(consoleCursorShape()));
    restoreCursor();
    // The shape saved is the one resetRun set before the test.
    EXPECT_EQ(consoleCursorShape(), kNormalCursor);
}

} // namespace
