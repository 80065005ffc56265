#include "platform/console.h"

#include "platform/keyboard.h"
#include "platform/signals.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <utility>

namespace {

Cell gCells[kScreenCells];
int gCol = 0;
int gRow = 0;
CursorShape gShape = kNormalCursor;
bool gTopRowSpare = false;

std::unique_ptr<Display> gDisplay;
KeySource* gKeys = nullptr;
bool gStdoutOnScreen = false;
bool gStdoutUnread = false;
int gPendingScan = -1;
bool gLastKeyFromEnd = false;
std::uint64_t gEscapesRead = 0;
std::uint64_t gEndsOfInputRead = 0;

std::string gSinceClear;
constexpr std::size_t kSinceClearLimit = 1 << 20;

std::int64_t gLastPresentNs = 0;
void (*gBeforePresent)() = nullptr;

// The status line that the display has not been given yet, as it reads now.
std::string gHeldLine;
bool gLineHeld = false;
std::int64_t gHeldSinceNs = 0;
// What the display was given last, so that a line rewritten unchanged is
// not given again.
std::string gGivenLine;
// A line that has not changed for this long is given as it is.
constexpr std::int64_t kLineStillNs = 1'000'000'000;

// The coarse clock costs a few nanoseconds, cheap enough to ask at every
// line of long work, and its resolution is far finer than a frame.
std::int64_t nowNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void scrollScreenUp() {
    for (int i = 0; i < kScreenCells - kScreenCols; ++i) gCells[i] = gCells[i + kScreenCols];
    for (int i = kScreenCells - kScreenCols; i < kScreenCells; ++i) gCells[i] = Cell{};
}

void teletype(char byte) {
    switch (byte) {
    case '\r': gCol = 0; return;
    case '\n': gCol = 0; ++gRow; break;
    case '\t': gCol = (gCol / 8 + 1) * 8; break;
    case '\b': if (gCol > 0) --gCol; return;
    case '\a': return;
    default:
        gCells[gRow * kScreenCols + gCol].ch = static_cast<std::uint8_t>(byte);
        ++gCol;
        break;
    }
    if (gCol >= kScreenCols) {
        gCol = 0;
        ++gRow;
    }
    if (gRow >= kScreenRows) {
        scrollScreenUp();
        gRow = kScreenRows - 1;
    }
}

void giveHeldLine() {
    if (!gLineHeld) return;
    gLineHeld = false;
    if (gDisplay == nullptr) return;
    // What standard output holds goes first, where it belongs in time.
    if (!gStdoutOnScreen) std::fflush(stdout);
    gGivenLine = gHeldLine;
    gDisplay->showStatusLine(gGivenLine);
}

void leaveTerminal() {
    if (gDisplay) gDisplay->suspend();
}

void backToTerminal() {
    if (gDisplay) gDisplay->resume();
}

std::string vformat(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    char small[256];
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
    std::string out(static_cast<std::size_t>(n), '\0');
    std::vsnprintf(out.data(), out.size() + 1, format, args);
    return out;
}

} // namespace

Cell* consoleCells() { return gCells; }
int consoleCursorCol() { return gCol; }
int consoleCursorRow() { return gRow; }

void consoleSetCursor(int col, int row) {
    gCol = std::clamp(col, 0, kScreenCols - 1);
    gRow = std::clamp(row, 0, kScreenRows - 1);
}

CursorShape consoleCursorShape() { return gShape; }
void consoleSetCursorShape(CursorShape shape) { gShape = shape; }

void consoleClear() {
    for (Cell& c : gCells) c = Cell{};
    gCol = gRow = 0;
    gTopRowSpare = false;
    gSinceClear.clear();
}

void consoleSetTopRowSpare(bool spare) { gTopRowSpare = spare; }


void consoleWrite(std::string_view text) {
    gSinceClear.append(text);
    // The closing line comes last and must always be seen: beyond the limit
    // the oldest text goes, whole lines at a time, and the cut is trimmed
    // only now and then so that a long run of writes stays cheap.
    if (gSinceClear.size() > 2 * kSinceClearLimit) {
        std::size_t cut = gSinceClear.find('\n', gSinceClear.size() - kSinceClearLimit);
        gSinceClear.erase(0, cut == std::string::npos ? gSinceClear.size() - kSinceClearLimit : cut + 1);
    }
    if (gStdoutOnScreen) {
        for (char c : text) teletype(c);
    } else {
        giveHeldLine();
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
}

void consolePrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    consoleWrite(text);
}

std::string formatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    return text;
}

std::string plural(std::int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

const std::string& consoleOutputSinceClear() { return gSinceClear; }

void consoleBeforePresent(void (*hook)()) { gBeforePresent = hook; }

void consoleFlush() {
    if (gBeforePresent) gBeforePresent();
    if (!gStdoutOnScreen) std::fflush(stdout);
    if (gDisplay) gDisplay->present(gCells, gCol, gRow, cursorVisible(gShape), gTopRowSpare);
    gLastPresentNs = nowNs();
    if (gLineHeld && gLastPresentNs - gHeldSinceNs >= kLineStillNs) giveHeldLine();
}

void consoleIdle() {
    checkStop();
    if (gDisplay && nowNs() - gLastPresentNs >= 16'000'000) consoleFlush();
}

bool keyCheckDue() {
    // Even the coarse clock costs more than a byte may: it is read at every
    // eighth call, which a printer that makes us wait slows down with it.
    static unsigned calls = 0;
    static std::int64_t last = 0;
    if (++calls % 8 != 0) return false;
    std::int64_t now = nowNs();
    if (now - last < 4'000'000) return false;
    last = now;
    return true;
}

int readKey() {
    if (gPendingScan >= 0) {
        int scan = gPendingScan;
        gPendingScan = -1;
        return scan;
    }
    consoleFlush();
    int event = gKeys ? gKeys->nextKey() : kKeyEsc;
    gLastKeyFromEnd = gKeys == nullptr || gKeys->lastKeyWasEndOfInput();
    // The ESC that stands for the end of input was pressed by nobody.
    if (event == kKeyEsc) ++(gLastKeyFromEnd ? gEndsOfInputRead : gEscapesRead);
    if (isScanKey(event)) {
        gPendingScan = event & 0xFF;
        return 0;
    }
    return event;
}

bool keyWaiting() {
    checkStop();
    if (gPendingScan >= 0) return true;
    return gKeys != nullptr && gKeys->keyWaiting();
}

int keyWakeDescriptor() {
    if (gPendingScan >= 0) return -1;
    return gKeys != nullptr ? gKeys->wakeDescriptor() : kNoKeyDuringWork;
}

bool keyWaitingDuringWork() {
    checkStop();
    if (gPendingScan >= 0) return true;
    return gKeys != nullptr && gKeys->keyWaitingDuringWork();
}

bool keyTypedDuringWork() {
    checkStop();
    if (gKeys == nullptr || !gKeys->typedLive()) return false;
    return gPendingScan >= 0 || gKeys->keyWaiting();
}

bool consoleLastKeyWasEndOfInput() { return gLastKeyFromEnd; }

std::uint64_t consoleEscapesRead() { return gEscapesRead; }

std::uint64_t consoleEndsOfInputRead() { return gEndsOfInputRead; }

void consoleShowLines(const char* const lines[], int count) {
    if (gDisplay == nullptr) return;
    giveHeldLine();
    // What standard output holds goes first, where it belongs in time.
    if (!gStdoutOnScreen) std::fflush(stdout);
    gDisplay->showLines(lines, count);
}

void consoleShowStatusLine(std::string_view text) {
    if (gDisplay == nullptr) return;
    giveHeldLine();
    gHeldLine = text;
    gLineHeld = true;
    gHeldSinceNs = nowNs();
}

void consoleUpdateStatusLine(std::string_view text) {
    if (gDisplay == nullptr || text == (gLineHeld ? gHeldLine : gGivenLine)) return;
    gHeldLine = text;
    gLineHeld = true;
    gHeldSinceNs = nowNs();
}

bool consoleStdoutUnread() { return gStdoutUnread; }

void consoleAttach(ConsoleDevices devices) {
    gDisplay = std::move(devices.display);
    gLineHeld = false;
    gGivenLine.clear();
    gKeys = devices.keys;
    gStdoutOnScreen = devices.stdoutOnScreen;
    gStdoutUnread = devices.stdoutUnread;
    gLastKeyFromEnd = false;
    // Half a key pair belongs to the keys it came from.
    gPendingScan = -1;
    setSuspendHandlers(leaveTerminal, backToTerminal);
}

void consoleEnd() {
    gBeforePresent = nullptr;
    giveHeldLine();
    std::fflush(stdout);
    // The last frame shown stays the last one drawn: what standard output
    // got since then goes to the normal screen below.
    if (gDisplay) {
        gDisplay->close();
        gDisplay.reset();
    }
    if (gStdoutOnScreen) {
        gStdoutOnScreen = false;
        std::fwrite(gSinceClear.data(), 1, gSinceClear.size(), stdout);
    }
    std::fflush(stdout);
    gKeys = nullptr;
}
