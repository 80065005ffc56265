/*
 * Paints the settings panel of a run and prints the two help texts. drawMainScreen lays down frame
 * and labels first; showSettings then reads gSettings and writes the values beside them. The two
 * agree only through fixed columns and rows, so a label and its value must be moved together. Help
 * goes another way: both screens pass a table of strings to showHelp, which prints it and may wait
 * for a key.
 */
#include "run/mainscreen.h"

#include "platform/console.h"
#include "screen/layout.h"
#include "screen/video.h"

#include <iterator>
#include <string>

// Entries are printed back to back with nothing added, so each must carry its own line breaks.
const char* const introHelpText[] = {
    "\t\t\t\tVERSALO.EXE\n",
    "\n",
    "VERSALO allows HP DeskJet printers to print text files on both sides of the\n",
    "page, using a two-pass method.  You specify the list of files to print, and\n",
    "wait for the printer to stop printing the first side.  Spin the paper, put\n",
    "it back in the input tray, and the other side will print.  It even reorders\n",
    "the pages so that the first page comes out on top!\n\n",
    "VERSALO allows you to specify margins and page shifts - great for those text\n",
    "files that come with shareware, but don't allow enough space for punching\n",
    "holes.  Type  VERSALO ?   to get a description of the options.\n\n",
};
// The header declares the array without a bound, so its size can be taken only here, where the
// initializer is seen. The header's extern also gives this const external linkage.
const int introHelpCount = static_cast<int>(std::size(introHelpText));

const char* const optionsHelpText[] = {
    "\t\t\t\tVERSALO.EXE\n",
    "\n",
    "\t\t\t\tVERSALO OPTIONS\n\n",
    "These options allow you to configure VERSALO to most printing needs.  Note that\n",
    "the options take effect for your entire session, so only print those files that\n",
    "require a given set of options.  You may enter the options in any order on the\n",
    "command line.\n\n",
    "-bnn\tnumber of blanks to put at the start of odd numbered pages (fronts)\n",
    "\tto increase the left margin for punching\n",
    "-c\tsuppresses addition of carriage return at the end of the line\n",
    "-fnn\tnumber of footer lines to allow (default is 3)\n",
    "-hnn\tnumber of header lines to allow (default is 3)\n",
    "-lnn\tpage length in lines (default is 66)\n",
    "-mnn\tnumber of blanks to add to left margin on ALL pages\n",
    "-n\tDO NOT reverse the pages\n",
    "-pn\tLPT port to use (1, 2 or 3) (default is 1)\n",
    "-txx\ttype of printer (dj = DeskJet, dm = dot matrix, lj = LaserJet)\n",
    "\n",
};
const int optionsHelpCount = static_cast<int>(std::size(optionsHelpText));

namespace {

// The strings go through "%s" rather than serving as the format, so a percent sign in a help line
// would print as itself.
void showHelp(const char* const texts[], int count, const char* trailer) {
    consoleClear();
    for (int i = 0; i < count; ++i) consolePrintf("%s", texts[i]);
    // Help sent to a file or a pipe is for reading there, and so is help
    // whose keys come from one: nobody is told of a key to press (and under
    // a pager, two programs would read one terminal).
    if (consoleStdoutUnread()) return;
    consolePrintf("%s", trailer);
    readKey();
}

} // namespace

void drawMainScreen() {
    consoleClear();
    hideCursor();
    drawFrame('d', 'd', 1, 1, kScreenCols, kScreenRows, kAttrPanel);
    // Nothing but the frame's edge is ever drawn on the top row.
    consoleSetTopRowSpare(true);
    // The blank fill must come before the title, dividers and labels, which it would otherwise
    // wipe out.
    fillRect(' ', kPanelLeft, 2, kPanelWidth, kScreenRows - 2, kAttrPanel);
    writeCentred("VERSALO v1.0", kPanelLeft, 2, kPanelWidth, kAttrPanel, kAttrPanel);
    drawDivider('s', 1, kTitleDividerRow, kScreenCols);
    drawDivider('s', 1, kTotalPagesRow, kScreenCols);
    // Written over the divider just drawn on this row, so it has to follow it. The trailing blanks
    // leave room for the count that run/pagereport.cpp writes there.
    writeAt(" Total Pages:     ", kTotalPagesLabelCol, kTotalPagesRow, kAttrPanel);
    writeAt(" Page Length :", 3, 5, kAttrPanel);
    writeAt("Header Lines :", 3, 6, kAttrPanel);
    writeAt("Footer Lines :", 3, 7, kAttrPanel);
    writeAt("       Leading Blanks :", 24, 5, kAttrPanel);
    writeAt("      Left Margin Pad :", 24, 6, kAttrPanel);
    writeAt("Carriage Return Added :", 24, 7, kAttrPanel);
    writeAt(" Printer Type :", 53, 5, kAttrPanel);
    writeAt(" Printer Port :", 53, 6, kAttrPanel);
    writeAt("Reverse Pages :", 53, 7, kAttrPanel);
}

// Three columns is a minimum: 7 is padded to two blanks and a 7, while 1000 takes four cells and
// runs on to the right.
void showNumberAt(std::int16_t value, int col, int row) {
    writeAt(formatText("%3d", value), col, row, kAttrValue);
}

void showYesNoAt(bool value, int col, int row) {
    writeAt(value ? "Yes" : "No", col, row, kAttrValue);
}

// Any selection other than BACKS_ONLY gets the fronts text, so callers must rule out BOTH_SIDES
// first.
void showSideBanner() {
    std::string_view text =
        gSettings.sideSelection == BACKS_ONLY ? "Printing Backs Only!" : "Printing Fronts Only!";
    // The division rounds down: with an even panel width, the 21-character fronts text starts one
    // column left of the 20-character backs text.
    writeAt(text, (kPanelWidth - static_cast<int>(text.size())) / 2, kSideNoticeRow, kAttrValue);
}

// Columns follow from the label widths: "Header Lines :" fills columns 3 to 16, so its value
// starts at 18 after one blank.
void showSettings() {
    showNumberAt(gSettings.leadingBlanks, 48, 5);
    showYesNoAt(gSettings.addCarriageReturn, 48, 7);
    showNumberAt(gSettings.footerLines, 18, 7);
    showNumberAt(gSettings.headerLines, 18, 6);
    showNumberAt(gSettings.pageLength, 18, 5);
    showNumberAt(gSettings.marginPad, 48, 6);
    showYesNoAt(gSettings.reversePages, 70, 7);
    // A refused -p value is shown as typed, so the user sees what was
    // refused; the number is worked out in 16 bits like the value it came
    // from, so that -p-32768 reads LPT-32768 again.
    writeAt(formatText("LPT%d", wrap16(gSettings.portIndex + 1)), 70, 6, kAttrValue);
    writeAt("DeskJet", 70, 5, kAttrValue);
    if (gSettings.sideSelection != BOTH_SIDES) showSideBanner();
}

void showIntroHelp() { showHelp(introHelpText, introHelpCount, "\n\nPress a key to continue....\n\n"); }

void showOptionsHelp() { showHelp(optionsHelpText, optionsHelpCount, "\nPress a key to continue....\n\n"); }
