#pragma once
// The console: an emulated 80x25 colour text screen (the cell memory, the
// truth that every screen operation writes and every test reads), its cursor,
// the keyboard, and standard output with the teletype behaviour of the PC
// console. Where and whether the cells are drawn is up to the Display.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class KeySource;

constexpr int kScreenCols = 80;
constexpr int kScreenRows = 25;
constexpr int kScreenCells = kScreenCols * kScreenRows;
constexpr std::uint8_t kDefaultAttr = 0x07;

struct Cell {
    std::uint8_t ch = ' ';
    std::uint8_t attr = kDefaultAttr;
    bool operator==(const Cell&) const = default;
};

struct CursorShape {
    std::uint8_t start;
    std::uint8_t end;
    bool operator==(const CursorShape&) const = default;
};
constexpr CursorShape kNormalCursor{6, 7};
// A shape whose start line lies below its end line shows no cursor.
constexpr bool cursorVisible(CursorShape s) { return s.start <= s.end && s.start < 0x20; }

class Display {
public:
    virtual ~Display() = default;
    // Shows the cells; col and row of the cursor are 0-based. When the top
    // row is spare, a terminal one row short may leave it out.
    virtual void present(const Cell* cells, int col, int row, bool showCursor, bool topRowSpare) = 0;
    // Gives the terminal back.
    virtual void close() = 0;
    // A display that cannot draw the cells is given the lines of each
    // message box (CP437) instead, to write as plain lines, so that the
    // operator still reads what a key is asked for.
    virtual void showLines(const char* const lines[], int count) {
        (void)lines;
        (void)count;
    }
    // The same display is given each line added to the status area (CP437),
    // so that a fault is explained where the operator is asked about it.
    virtual void showStatusLine(std::string_view text) { (void)text; }
    // Ctrl-Z: the terminal goes back to the shell as the shell had it. When
    // the program goes on it is taken again, unless the program then runs
    // in the background (bg): until it is in the foreground again, nothing
    // is drawn and no key is read, and the run goes on without them.
    virtual void suspend() {}
    virtual void resume() {}
};

// The cell memory, row-major, 0-based.
Cell* consoleCells();
int consoleCursorCol();
int consoleCursorRow();
void consoleSetCursor(int col, int row);
CursorShape consoleCursorShape();
void consoleSetCursorShape(CursorShape shape);

// Every cell a blank in the current text attribute, the cursor home.
void consoleClear();
// Whether the screen's top row holds nothing but the edge of its frame, so
// that a terminal one row short may leave it out: the screen that draws the
// frame says so. A cleared screen has text from its first row.
void consoleSetTopRowSpare(bool spare);

// Standard output. While the screen is drawn on the terminal that standard
// output is, the text goes through the teletype into the cell memory.
void consoleWrite(std::string_view text);
void consolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A count with its noun: "1 sheet", "3 sheets".
std::string plural(std::int64_t n, const char* one, const char* many);
// What standard output received since the last clear of the screen.
const std::string& consoleOutputSinceClear();

// A blocking key read without echo: a character code, or 0 followed by the
// scan code at the next read for a key without one.
int readKey();
bool keyWaiting();
// As keyWaiting, for work that ESC interrupts and that drops other keys (a
// print pass): keys from a pipe or a file are left for what the program
// asks next, unless ESC comes first among them.
bool keyWaitingDuringWork();
// What such work may wait on to see a key come (KeySource::wakeDescriptor):
// a descriptor, kNoKeyDuringWork (platform/keyboard.h) or -1.
int keyWakeDescriptor();
// At the end of such work: whether a key typed at a terminal is waiting,
// which the work drops as it would have during it, however short the work
// was. Keys written ahead into a pipe or a file wait for what the program
// asks next.
bool keyTypedDuringWork();
// Whether the last key read was the ESC that stands for the end of input:
// no operator answered.
bool consoleLastKeyWasEndOfInput();
// How many ESCs the key reads have given so far, not counting the end of
// input's.
std::uint64_t consoleEscapesRead();
// How many times readKey gave ESC for the end of input, counted apart.
std::uint64_t consoleEndsOfInputRead();
// The lines of a message box, for a display that shows them as plain lines.
void consoleShowLines(const char* const lines[], int count);
// A line added to the status area, for the same display. A line is often
// rewritten in place as work goes on (a file's progress), which such a
// display cannot show: it is given each line once the line holds still,
// with the figures it has then, and before anything else is written.
void consoleShowStatusLine(std::string_view text);
// The line added last, rewritten in place.
void consoleUpdateStatusLine(std::string_view text);

void consoleFlush();
// Called before the cells are shown, for cells that are kept up to date
// only when someone looks (nullptr: none).
void consoleBeforePresent(void (*hook)());
// For long work: draws at most about 60 times a second and notices a stop signal.
void consoleIdle();
// For work that goes on between key checks, such as a print pass: true
// every few milliseconds, often enough that ESC is seen at once, seldom
// enough that asking costs nothing per byte.
bool keyCheckDue();

// What the console is attached to. The product takes the terminal's (see
// platform/terminal.h); tests and tools bring their own keys and no display.
struct ConsoleDevices {
    std::unique_ptr<Display> display; // where the cells are drawn; none: nowhere
    KeySource* keys = nullptr;        // must outlive the attachment; none: every read is ESC
    bool stdoutOnScreen = false;      // standard output goes through the teletype into the cells
    // Nobody reads standard output and then answers with a key: it is a file
    // or a pipe, or the keys come from one, or the terminal is another job's.
    bool stdoutUnread = false;
    // Not empty: a run at this terminal cannot show its screen, and why;
    // the operator would never see the prompt to turn the stack.
    std::string unusable{};
};
// Replaces the devices attached before; a display given up is closed.
void consoleAttach(ConsoleDevices devices);
// Standard output reaches no operator who could answer what it asks.
bool consoleStdoutUnread();
// Gives the terminal back; the text standard output received since the last
// clear is then written to the normal screen, where it stays in scrollback.
void consoleEnd();
