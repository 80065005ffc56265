#include "run/calibrate.h"
#include "run/profiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Paper cannot be had here, so this is a model of it: a sheet with two
// faces and two ends, a printer that feeds it one end first and prints on
// one face with the page's top at one end, and an operator who follows the
// turn's words, which speak of the printed pages' top edge. Calibration is
// the test sheets printed on a modelled printer and the questions answered
// by looking at them; what it learns must then pair every sheet on that
// printer, whatever kind of paper path it has.

struct Printed {
    int page = 0; // 0: blank
    bool front = false;
    int topEnd = 0;
};

struct Sheet {
    Printed faces[2];
    Printed under[2]; // what a page printed over hides, which still shows through
    int upFace = 0;     // in the tray, or the output bin
    int leadingEnd = 0; // the end that goes into the printer first
};

struct PrinterModel {
    bool printsUpperFace; // prints on the face that is up in the tray
    bool feedsFromTop;    // takes the top sheet of the tray, else the bottom one
    bool topAtLeadingEnd; // puts the page's top at the end fed first
    bool printedFaceUp;   // the printed face lands up in the output bin
};

std::string describe(const PrinterModel& p) {
    return std::string(p.printsUpperFace ? "prints the upper face" : "prints the lower face") +
           (p.feedsFromTop ? ", feeds from the top" : ", feeds from the bottom") +
           (p.topAtLeadingEnd ? ", top at the leading end" : ", top at the trailing end") +
           (p.printedFaceUp ? ", comes out face up" : ", comes out face down");
}

// One pass: each page in the order sent goes on the next sheet fed. The
// output bin holds the sheets as they came out, the last one on top.
std::vector<Sheet> printPass(const PrinterModel& printer, std::vector<Sheet> tray, const std::vector<int>& pages,
                             bool front, bool drawnTurned, bool mayPrintOver = false) {
    std::vector<Sheet> out;
    for (int page : pages) {
        Sheet s;
        if (printer.feedsFromTop) {
            s = tray.front();
            tray.erase(tray.begin());
        } else {
            s = tray.back();
            tray.pop_back();
        }
        int face = printer.printsUpperFace ? s.upFace : 1 - s.upFace;
        int top = printer.topAtLeadingEnd ? s.leadingEnd : 1 - s.leadingEnd;
        if (drawnTurned) top = 1 - top;
        if (s.faces[face].page != 0) {
            if (!mayPrintOver) ADD_FAILURE() << "page printed over page " << s.faces[face].page;
            s.under[face] = s.faces[face];
        }
        s.faces[face] = {page, front, top};
        s.upFace = printer.printedFaceUp ? face : 1 - face;
        out.insert(out.begin(), s);
    }
    return out;
}

// The operator's turn, as the prompt words it: the stack turned over when
// its blank sides face the wrong way (which also puts it in the other
// order), then set down with the printed pages' top edge towards the
// printer or away from it.
std::vector<Sheet> turnStack(std::vector<Sheet> stack, bool blankSidesUp, bool topEdgeIn) {
    auto blankFace = [](const Sheet& s) { return s.faces[0].page == 0 ? 0 : 1; };
    if ((stack.front().upFace == blankFace(stack.front())) != blankSidesUp) {
        std::reverse(stack.begin(), stack.end());
        for (Sheet& s : stack) s.upFace = 1 - s.upFace;
    }
    for (Sheet& s : stack) {
        int top = s.faces[1 - blankFace(s)].topEnd;
        s.leadingEnd = topEdgeIn ? top : 1 - top;
    }
    return stack;
}

std::vector<Sheet> blankTray(int sheets) { return std::vector<Sheet>(static_cast<std::size_t>(sheets)); }

const Printed* pageOn(const std::vector<Sheet>& sheets, bool front, int page, const Sheet** on) {
    for (const Sheet& s : sheets)
        for (const Printed* faces : {s.faces, s.under})
            for (int f = 0; f < 2; ++f)
                if (faces[f].page == page && faces[f].front == front) {
                    *on = &s;
                    return &faces[f];
                }
    return nullptr;
}

// The two sheets of the test, printed as for a printer never calibrated,
// and the questions answered as the operator sees them.
CalibrationAnswers calibrate(const PrinterModel& printer) {
    std::vector<Sheet> backs = printPass(printer, blankTray(2), {1, 2}, false, false);
    std::vector<Sheet> done = printPass(printer, turnStack(backs, true, true), {2, 1}, true, false, true);
    CalibrationAnswers answers{};
    const Sheet* frontSheet = nullptr;
    const Sheet* backSheet = nullptr;
    const Printed* front1 = pageOn(done, true, 1, &frontSheet);
    const Printed* back1 = pageOn(done, false, 1, &backSheet);
    answers.frontsOnBlankSides = frontSheet->under[0].page == 0 && frontSheet->under[1].page == 0;
    answers.frontOneWithBackOne = frontSheet == backSheet;
    // The arrows of one sheet: front 1's, and the back that shares its sheet.
    const Printed* back = back1;
    if (!answers.frontOneWithBackOne) {
        for (const Printed* faces : {frontSheet->faces, frontSheet->under})
            for (int f = 0; f < 2; ++f)
                if (faces[f].page != 0 && !faces[f].front) back = &faces[f];
    }
    answers.arrowsAgree = back->topEnd == front1->topEnd;
    return answers;
}

TEST(CalibrationTest, WhatIsLearnedPairsEverySheetOnEveryPaperPath) {
    for (int bits = 0; bits < 16; ++bits) {
        PrinterModel printer{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0};
        for (bool pages : {false, true}) {
            SCOPED_TRACE(describe(printer) + (pages ? ", a queue" : ", a port"));
            PaperPath path = learnedPath(calibrate(printer), pages);
            if (!pages) { EXPECT_FALSE(path.backsTurned); }
            for (int sheets : {1, 2, 3, 5}) {
                SCOPED_TRACE(std::to_string(sheets) + " sheets");
                std::vector<int> backPages, frontPages;
                for (int i = 1; i <= sheets; ++i) backPages.push_back(i);
                for (int i = 1; i <= sheets; ++i) frontPages.push_back(path.frontsReversed ? sheets + 1 - i : i);
                std::vector<Sheet> backs = printPass(printer, blankTray(sheets), backPages, false, path.backsTurned);
                std::vector<Sheet> done = printPass(
                    printer, turnStack(backs, path.blankSidesUp, path.topEdgeIn), frontPages, true, false);
                for (int i = 1; i <= sheets; ++i) {
                    const Sheet* frontSheet = nullptr;
                    const Sheet* backSheet = nullptr;
                    const Printed* front = pageOn(done, true, i, &frontSheet);
                    const Printed* back = pageOn(done, false, i, &backSheet);
                    ASSERT_TRUE(front != nullptr && back != nullptr) << "sheet " << i;
                    EXPECT_EQ(frontSheet, backSheet) << "front " << i << " is not on the sheet of back " << i;
                    EXPECT_EQ(front->topEnd, back->topEnd) << "sheet " << i << " has one side upside down";
                }
            }
        }
    }
}

} // namespace
