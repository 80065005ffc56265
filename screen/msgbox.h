#pragma once
// Modal message boxes, the banner on the bottom frame row, and the scrolling
// status area of the main screen.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct BoxGeometry {
    int col, row, width, height, textCol;
};
BoxGeometry messageBoxGeometry(int longest, int count);

int longestLine(const char* const lines[], int count);
// Returns the key that closed the box; keys typed ahead are dropped.
int showMessageBox(const char* const lines[], int count, std::uint8_t attr);
// What showMessageBoxWhile answers when its box went by itself.
constexpr int kBoxWithdrawn = -1;
// As showMessageBox, for a box that a change elsewhere can make needless:
// while no key has come, `due` is asked every moment, and once it answers
// false the box goes with no key read. Where no key can come any more, the
// box is answered at once, as showMessageBox answers it.
int showMessageBoxWhile(const std::vector<std::string>& lines, std::uint8_t attr, const std::function<bool()>& due);
// `text` in rows of at most `width` characters, broken at spaces where it
// can be; past `maxRows` rows the last one ends in "...".
std::vector<std::string> wrapBoxText(std::string_view text, int width, int maxRows);
// A box that refuses what was asked (yellow on black, as the default box):
// its text is repeated with the closing text, since the screen that showed
// it is cleared before the run ends.
int showRefusalBox(const char* const lines[], int count);

void showBanner(std::string_view text, std::uint8_t attr);
void clearBanner();

struct StatusLog {
    std::int16_t linesUsed = 0;
    std::int16_t currentLine = 0;
};
extern StatusLog gStatusLog;

void statusLogAdd(std::string_view text);

// An own status line that would run past the status area gives way in the
// middle, where a long path or name stands, keeping how it starts and the
// reason it ends with.
std::string fitStatusLine(std::string_view text);

// A status line that tells why a run did less than asked. The screen is
// cleared when the run ends, so these are told again with the closing text,
// there as `repeatedLine` (UTF-8, as outside text came; control codes in it
// are shown as "?"). The status line is fitted to the status area.
void statusLogProblem(std::string_view text, std::string repeatedLine);
// The same for the program's own texts, which read alike in both places.
void statusLogProblem(std::string_view text);
// The same for a problem already told in a message box.
void noteProblem(std::string repeatedLine);
// The repeated lines of the problems told so far, in order.
const std::vector<std::string>& runProblems();
// Forgets them, for a fresh run in the same process.
void clearRunProblems();
void statusLogUpdate(std::string_view text);
