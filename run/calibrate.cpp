#include "run/calibrate.h"

#include "pages/sidefiles.h"
#include "pages/splitter.h"
#include "platform/keyboard.h"
#include "platform/printtarget.h"
#include "platform/textfile.h"
#include "print/driver.h"
#include "print/paperpath.h"
#include "print/passes.h"
#include "print/passwindow.h"
#include "run/pagereport.h"
#include "run/profiles.h"
#include "run/runstage.h"
#include "screen/layout.h"
#include "screen/msgbox.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace {

// Letters of 5 by 7 dots, each dot two cells wide, so that on paper, where a
// line is about twice as high as a cell is wide, the dots come out square.
struct Glyph {
    char c;
    std::array<const char*, 7> rows;
};
constexpr Glyph kGlyphs[] = {
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {'N', {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
};

constexpr int kPageWidth = 76;

std::vector<std::string> bigText(std::string_view text) {
    std::vector<std::string> rows(7);
    for (char c : text) {
        // Two cells between letters, two more for a space.
        for (std::string& row : rows)
            if (!row.empty()) row += c == ' ' ? "    " : "  ";
        if (c == ' ') continue;
        for (const Glyph& g : kGlyphs) {
            if (g.c != c) continue;
            for (int r = 0; r < 7; ++r)
                for (const char* dot = g.rows[static_cast<std::size_t>(r)]; *dot != '\0'; ++dot)
                    rows[static_cast<std::size_t>(r)] += *dot == '#' ? "##" : "  ";
        }
    }
    return rows;
}

std::string centred(const std::string& text) {
    int pad = std::max(0, (kPageWidth - static_cast<int>(text.size())) / 2);
    std::string line(static_cast<std::size_t>(pad), ' ');
    line += text;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

// Writes one test page to a side file and counts it, as the splitter does.
void writeTestPage(SideFile& side, Side which, const std::vector<std::string>& lines, PageReport& report) {
    for (const std::string& line : lines) textWriteLine(side.file, 0, line.data(), line.size(), '\n');
    textPutc(side.file, '\f');
    report.pageCounted(++gTotalPages);
    recordPageStart(which);
}

// A question answered with Y or N; ESC gives up. Other keys ask again.
enum class Answer { YES, NO, QUIT };
Answer ask(const char* question, const char* more) {
    const char* const lines[6] = {
        "Look at the two sheets the test printed.",
        "",
        question,
        more,
        "",
        "Press Y for yes, N for no, or ESC to stop without learning anything.",
    };
    for (;;) {
        int key = showMessageBox(lines, static_cast<int>(std::size(lines)), kAttrPrompt);
        if (key == kKeyEsc) return Answer::QUIT;
        if (key == 'y' || key == 'Y') return Answer::YES;
        if (key == 'n' || key == 'N') return Answer::NO;
    }
}

} // namespace

std::vector<std::string> testPageLines(bool front, int sheet) {
    std::vector<std::string> lines;
    // The arrow, towards the top edge.
    for (const char* row : {"##", "######", "##########", "##############", "####", "####", "####"})
        lines.push_back(centred(row));
    lines.push_back(centred("TOP EDGE: the arrow points to the top of this page"));
    lines.emplace_back();
    for (const std::string& row : bigText(front ? "FRONT" : "BACK")) lines.push_back(centred(row));
    lines.emplace_back();
    for (const std::string& row : bigText(sheet == 1 ? "SHEET 1" : "SHEET 2")) lines.push_back(centred(row));
    lines.emplace_back();
    lines.push_back(centred(std::string(front ? "FRONT" : "BACK") + " of sheet " + std::to_string(sheet) +
                            " of the VERSALO paper-path test"));
    lines.push_back(centred("When both passes are done, answer the questions on the screen."));
    return lines;
}

PaperPath learnedPath(const CalibrationAnswers& answers, bool pages) {
    PaperPath path;
    // The test put the stack back blank sides up, top edge towards the
    // printer, and printed the fronts last first. The other face is the
    // stack turned over, which also puts its other end first.
    path.blankSidesUp = answers.frontsOnBlankSides;
    path.frontsReversed = answers.frontOneWithBackOne == answers.frontsOnBlankSides;
    // Turning the stack over its long edge keeps an edge where it was, so
    // whether the two sides agree does not hang on the face. When they do
    // not, the stack goes in with its other end first. The turn's words
    // name the printed pages' top edge, so a back drawn turned moves that
    // edge with it and cannot spare the operator the other end: where the
    // backs can be drawn turned, they are, so that the operator's hands do
    // what they did for the test, and only the words change.
    path.backsTurned = !answers.arrowsAgree && pages;
    path.topEdgeIn = answers.arrowsAgree;
    return path;
}

void runCalibration(const PrintSettings& asked) {
    // The test is printed as a printer never calibrated is: the prompt of
    // the test's own turn, fronts last first, backs upright.
    PrintSettings settings = asked;
    settings.stackTurn = TURN_BLANK_UP_TOP_IN;
    settings.reversePages = true;
    settings.backsTurned = false;
    settings.sideSelection = BOTH_SIDES;
    settings.pageLength = 66;
    // What the test would learn must be kept, or its paper is wasted: that
    // is known before a sheet is printed, from a write tried where it is
    // kept and from the file. A queue's name is known only from its server,
    // whose own fault the pass tells better.
    const PrinterTarget& printer = printerTarget(settings.portIndex);
    if (printer.kind != TARGET_CUPS && profileKey(printer).empty()) {
        statusLogProblem("Nothing printed: this printer has no name to keep its paper path under.");
        return;
    }
    if (std::string error; !profilesWritable(error)) {
        std::string dir = profilesPath();
        dir.resize(dir.rfind('/'));
        if (error.ends_with('.')) error.pop_back();
        statusLogProblem("Nothing printed: a paper path learned now could not be kept (" + error + ").");
        statusLogProblem("Let versalo make and write " + dir + ", as a directory that only you may write to, or set "
                         "XDG_CONFIG_HOME to another place, then run versalo --calibrate again.");
        return;
    }
    if (!profilesKeepable()) {
        statusLogProblem("Nothing printed: " + profilesPath() +
                         " could not be read whole, so a paper path learned now could not be kept there.");
        statusLogProblem("Mend the file or delete it (chmod go-w it, if others may change it), then run versalo "
                         "--calibrate again.");
        return;
    }
    PageReport& report = screenPageReport();
    if (!createSideFiles(settings, report)) return;
    for (int sheet = 1; sheet <= 2; ++sheet) {
        writeTestPage(gFrontSide, SIDE_FRONTS, testPageLines(true, sheet), report);
        writeTestPage(gBackSide, SIDE_BACKS, testPageLines(false, sheet), report);
    }
    if (!finishSideFiles(report) || !buildReversedFronts(report)) return;
    const char* kNotLearned = "Calibration stopped: nothing was learned, and the paper path stays as it was.";
    gPassWindow = PassWindow{};
    if (printBacks(settings) == PassResult::ABORT) {
        if (printerRefused()) statusLogProblem(refusedPrinterNote(settings));
        else noteProblem(kNotLearned);
        return;
    }
    if (promptSecondSide(settings, 2) == PassResult::ABORT || printFronts(settings) == PassResult::ABORT) {
        noteProblem(kNotLearned);
        return;
    }
    CalibrationAnswers answers{};
    Answer a = ask("Is each FRONT page on the other side of the paper from a BACK page?",
                   "(No: the fronts were printed over the backs.)");
    if (a != Answer::QUIT) {
        answers.frontsOnBlankSides = a == Answer::YES;
        a = ask("Are FRONT 1 and BACK 1 on the same sheet of paper?", "");
    }
    if (a != Answer::QUIT) {
        answers.frontOneWithBackOne = a == Answer::YES;
        a = ask("Do the arrows of a sheet's FRONT and BACK point to the same edge of the",
                "paper? (Yes: turned over its long edge, as a book's page, both are upright.)");
    }
    if (a == Answer::QUIT) {
        noteProblem(kNotLearned);
        return;
    }
    answers.arrowsAgree = a == Answer::YES;
    const PrinterTarget& target = printerTarget(settings.portIndex);
    PaperPath path = learnedPath(answers, target.kind != TARGET_PORT);
    std::string error;
    if (!saveProfile(path, error)) {
        noteProblem("The paper path was not kept: " + error);
        return;
    }
    // Told with the closing text, where it stays to be read.
    noteProblem("The paper path of " + profileKey(target) + " is learned, and kept in " + profilesPath() + ":");
    noteProblem(std::string("  Turn: ") + turnSentence(stackTurnOf(path)));
    noteProblem(std::string("  Fronts: ") + (path.frontsReversed ? "last to first." : "in reading order."));
    if (path.backsTurned) noteProblem("  Backs: drawn turned by 180 degrees.");
    noteProblem("Every run to it follows it; run versalo --calibrate again to learn it anew.");
}
