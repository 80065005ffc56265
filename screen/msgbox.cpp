#include "screen/msgbox.h"

#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "screen/layout.h"
#include "screen/video.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

StatusLog gStatusLog;

namespace {

std::vector<std::string> gProblems;

// Text that would run past the right edge of the screen is cut there rather
// than wrapping onto the next row.
std::string_view clipToRow(std::string_view text, int col) {
    std::size_t room = static_cast<std::size_t>(std::max(kScreenCols - col + 1, 0));
    return text.substr(0, std::min(text.size(), room));
}

} // namespace

BoxGeometry messageBoxGeometry(int longest, int count) {
    BoxGeometry g{};
    g.height = std::min(count + 4, kScreenRows);
    g.width = std::min(longest + 10, kScreenCols);
    g.row = std::max((kScreenRows - g.height) / 2, 1);
    g.col = std::max((kScreenCols - g.width) / 2, 1);
    g.textCol = g.col + (g.width - longest) / 2;
    return g;
}

int longestLine(const char* const lines[], int count) {
    int longest = 0;
    for (int i = 0; i < count; ++i) longest = std::max(longest, static_cast<int>(std::strlen(lines[i])));
    return longest;
}

namespace {

const char* const kUnansweredText = "No key came before the end of input: the box was closed as with ESC.";

// The lines of a box as the closing text repeats them. Empty lines and the
// request for a key are left out: nobody can answer there.
void repeatWithClosingText(const char* const lines[], int count) {
    for (int i = 0; i < count; ++i) {
        std::string_view line = lines[i];
        std::size_t start = line.find_first_not_of(' ');
        if (start == std::string_view::npos || line.substr(start).starts_with("Press ")) continue;
        noteProblem(cp437ToUtf8(line));
    }
}

// The key that answers a box, or kBoxWithdrawn once `due` says the box is
// needless. A key waiting, or none that can come any more (which readKey
// answers at once), answers it first.
int keyOrWithdrawn(const std::function<bool()>& due) {
    if (!due) return readKey();
    consoleFlush();
    for (;;) {
        if (keyWaiting() || keyWakeDescriptor() == kNoKeyDuringWork) return readKey();
        if (!due()) return kBoxWithdrawn;
        consoleIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int runMessageBox(const char* const lines[], int count, std::uint8_t attr, bool repeat,
                  const std::function<bool()>& due = {}) {
    BoxGeometry g = messageBoxGeometry(longestLine(lines, count), count);
    std::vector<std::uint8_t> saved(static_cast<std::size_t>(g.width * g.height * 2));
    saveRect(saved.data(), g.col, g.row, g.width, g.height);
    fillRect(' ', g.col, g.row, g.width, g.height, attr);
    drawFrame('d', 'd', g.col, g.row, g.width, g.height, attr);
    int textCol = std::max(g.textCol, 1);
    for (int i = 0; i < count && i < kScreenRows; ++i) {
        int row = g.row + 2 + i;
        if (row > kScreenRows) break;
        writeAt(clipToRow(lines[i], textCol), textCol, row, attr);
    }
    consoleShowLines(lines, count);
    int key = keyOrWithdrawn(due);
    bool unanswered = key != kBoxWithdrawn && consoleLastKeyWasEndOfInput();
    // Keys typed ahead at a terminal are dropped, so that a key held down
    // answers one box; keys written ahead into a pipe answer the boxes
    // that follow, one a box, as a script of answers means them to.
    while (keyTypedDuringWork()) readKey();
    restoreRect(saved.data(), g.col, g.row, g.width, g.height);
    if (repeat || unanswered) repeatWithClosingText(lines, count);
    if (unanswered && !repeat) noteProblem(kUnansweredText);
    return key;
}

} // namespace

int showMessageBox(const char* const lines[], int count, std::uint8_t attr) {
    return runMessageBox(lines, count, attr, false);
}

int showMessageBoxWhile(const std::vector<std::string>& lines, std::uint8_t attr, const std::function<bool()>& due) {
    std::vector<const char*> rows;
    for (const std::string& line : lines) rows.push_back(line.c_str());
    return runMessageBox(rows.data(), static_cast<int>(rows.size()), attr, false, due);
}

std::vector<std::string> wrapBoxText(std::string_view text, int width, int maxRows) {
    std::vector<std::string> rows;
    const std::size_t w = static_cast<std::size_t>(std::max(width, 4));
    while (!text.empty() && rows.size() < static_cast<std::size_t>(std::max(maxRows, 1))) {
        std::size_t start = text.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        text.remove_prefix(start);
        if (text.size() <= w) {
            rows.emplace_back(text);
            text = {};
            break;
        }
        // A word longer than the row is cut where the row ends.
        std::size_t cut = text.rfind(' ', w);
        if (cut == std::string_view::npos || cut == 0) cut = w;
        std::string_view row = text.substr(0, cut);
        rows.emplace_back(row.substr(0, row.find_last_not_of(' ') + 1));
        text.remove_prefix(cut);
    }
    if (text.find_first_not_of(' ') != std::string_view::npos && !rows.empty()) {
        std::string& last = rows.back();
        last = last.substr(0, std::min(last.size(), w - 3)) + "...";
    }
    return rows;
}

int showRefusalBox(const char* const lines[], int count) { return runMessageBox(lines, count, kAttrPrompt, true); }

void showBanner(std::string_view text, std::uint8_t attr) {
    int length = static_cast<std::uint8_t>(text.size());
    int col = std::max((kPanelWidth - length) / 2, 1);
    text = clipToRow(text, col);
    writeCentred(text, col, kBannerRow, static_cast<int>(text.size()), attr, attr);
}

void clearBanner() { drawLine(0xCD, 'h', kPanelLeft, kBannerRow, kPanelWidth, kAttrPanel); }

void statusLogAdd(std::string_view text) {
    if (gStatusLog.linesUsed <= kStatusLines - 1) {
        gStatusLog.currentLine = gStatusLog.linesUsed;
        ++gStatusLog.linesUsed;
    } else {
        scrollRect('u', kPanelLeft, kStatusTop, kPanelWidth, kStatusLines, 1, kAttrPanel);
        gStatusLog.currentLine = kStatusLines - 1;
    }
    writePadded(text, kPanelLeft, kStatusTop + gStatusLog.currentLine, kPanelWidth, kAttrPanel);
    consoleShowStatusLine(text);
}

void statusLogUpdate(std::string_view text) {
    writePadded(text, kPanelLeft, kStatusTop + gStatusLog.currentLine, kPanelWidth, kAttrPanel);
    consoleUpdateStatusLine(text);
}

std::string fitStatusLine(std::string_view text) {
    constexpr std::size_t kWidth = kPanelWidth;
    if (text.size() <= kWidth) return std::string(text);
    constexpr std::size_t kHead = 25;
    constexpr std::size_t kTail = kWidth - kHead - 3;
    return std::string(text.substr(0, kHead)) + "..." + std::string(text.substr(text.size() - kTail));
}

void statusLogProblem(std::string_view text, std::string repeatedLine) {
    statusLogAdd(fitStatusLine(text));
    noteProblem(std::move(repeatedLine));
}

void statusLogProblem(std::string_view text) { statusLogProblem(text, std::string(text)); }

void noteProblem(std::string repeatedLine) { gProblems.push_back(printableUtf8(repeatedLine)); }

const std::vector<std::string>& runProblems() { return gProblems; }

void clearRunProblems() { gProblems.clear(); }
