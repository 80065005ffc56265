#include "platform/terminal.h"

#include "platform/codepage.h"
#include "platform/pckeys.h"
#include "platform/plainterminal.h"
#include "platform/signals.h"

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <ncursesw/curses.h>
#include <ncursesw/term.h>

namespace {

enum class ColourDepth { None, Eight, Sixteen };

int toAnsi(int bios) { return (bios & 0x0A) | ((bios & 1) << 2) | ((bios & 4) >> 2); }

chtype acsFor(std::uint8_t ch) {
    switch (ch) {
    case 0xC4: case 0xCD: return ACS_HLINE;
    case 0xB3: case 0xBA: return ACS_VLINE;
    case 0xDA: case 0xC9: case 0xD5: case 0xD6: return ACS_ULCORNER;
    case 0xBF: case 0xBB: case 0xB8: case 0xB7: return ACS_URCORNER;
    case 0xC0: case 0xC8: case 0xD4: case 0xD3: return ACS_LLCORNER;
    case 0xD9: case 0xBC: case 0xBE: case 0xBD: return ACS_LRCORNER;
    case 0xC3: case 0xCC: case 0xC6: case 0xC7: return ACS_LTEE;
    case 0xB4: case 0xB9: case 0xB5: case 0xB6: return ACS_RTEE;
    case 0xC2: case 0xCB: case 0xD1: case 0xD2: return ACS_TTEE;
    case 0xC1: case 0xCA: case 0xCF: case 0xD0: return ACS_BTEE;
    case 0xC5: case 0xCE: case 0xD8: case 0xD7: return ACS_PLUS;
    case 0xB0: case 0xB1: case 0xB2: return ACS_CKBOARD;
    case 0xDB: return ACS_BLOCK;
    default: return static_cast<chtype>(static_cast<unsigned char>(cp437ToAscii(ch)));
    }
}

// The scan code of a key that curses decoded; -1 for what is no key press
// (a resize, the mouse), 0 for a key the PC did not have.
int scanCodeFor(int key) {
    if (key >= KEY_F(1) && key <= KEY_F(60)) return functionKeyScan(key - KEY_F0);
    switch (key) {
    case KEY_HOME: case KEY_A1: return cursorKeyScan(CursorKey::Home);
    case KEY_SHOME: return cursorKeyScan(CursorKey::Home, KeyShift::Shift);
    case KEY_UP: return cursorKeyScan(CursorKey::Up);
    case KEY_SR: return cursorKeyScan(CursorKey::Up, KeyShift::Shift);
    case KEY_PPAGE: case KEY_A3: return cursorKeyScan(CursorKey::PageUp);
    case KEY_SPREVIOUS: return cursorKeyScan(CursorKey::PageUp, KeyShift::Shift);
    case KEY_LEFT: return cursorKeyScan(CursorKey::Left);
    case KEY_SLEFT: return cursorKeyScan(CursorKey::Left, KeyShift::Shift);
    case KEY_RIGHT: return cursorKeyScan(CursorKey::Right);
    case KEY_SRIGHT: return cursorKeyScan(CursorKey::Right, KeyShift::Shift);
    case KEY_END: case KEY_C1: return cursorKeyScan(CursorKey::End);
    case KEY_SEND: return cursorKeyScan(CursorKey::End, KeyShift::Shift);
    case KEY_DOWN: return cursorKeyScan(CursorKey::Down);
    case KEY_SF: return cursorKeyScan(CursorKey::Down, KeyShift::Shift);
    case KEY_NPAGE: case KEY_C3: return cursorKeyScan(CursorKey::PageDown);
    case KEY_SNEXT: return cursorKeyScan(CursorKey::PageDown, KeyShift::Shift);
    case KEY_IC: return cursorKeyScan(CursorKey::Insert);
    case KEY_SIC: return cursorKeyScan(CursorKey::Insert, KeyShift::Shift);
    case KEY_DC: return cursorKeyScan(CursorKey::Delete);
    case KEY_SDC: return cursorKeyScan(CursorKey::Delete, KeyShift::Shift);
    case KEY_BTAB: return kBackTabScan;
    case KEY_RESIZE: case KEY_MOUSE: return -1;
    default: break;
    }
    // Keys beyond curses' own carry the terminfo name they were defined by.
    const char* name = keyname(key);
    return name == nullptr ? 0 : namedKeyScan(name);
}

constexpr int kLeastRows = kScreenRows - 1;

// A line cut into pieces of at most `width` cells, at blanks where it can be.
std::vector<std::string> wrapped(std::string_view line, int width) {
    std::vector<std::string> parts;
    std::size_t room = static_cast<std::size_t>(std::max(width, 1));
    while (line.size() > room) {
        std::size_t cut = line.rfind(' ', room);
        if (cut == std::string_view::npos || cut == 0) cut = room;
        parts.emplace_back(line.substr(0, cut));
        line.remove_prefix(cut);
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    }
    parts.emplace_back(line);
    return parts;
}

std::string asciiOf(std::string_view cp437) {
    std::string text;
    for (char c : cp437) text += cp437ToAscii(static_cast<std::uint8_t>(c));
    return text;
}

class Terminal final : public Display, public KeySource {
public:
    // `shellModes` (none: nullptr) and `restore` are what the last-resort
    // path puts back, while the terminal is the program's.
    Terminal(SCREEN* screen, FILE* out, FILE* in, bool ownFiles, bool unicode, const termios* shellModes,
             std::string restore)
        : screen_(screen), out_(out), in_(in), ownFiles_(ownFiles), unicode_(unicode),
          haveShellModes_(shellModes != nullptr), restore_(std::move(restore)) {
        if (shellModes != nullptr) shellModes_ = *shellModes;
        holdEmergency();
        if (has_colors() && start_color() == OK) {
            use_default_colors();
            // The Linux console, xterm and screen have 8 colours and 64
            // pairs; the pairs are taken as attributes come into use, and
            // the program uses only a handful.
            if (COLORS >= 16) depth_ = ColourDepth::Sixteen;
            else if (COLORS >= 8) depth_ = ColourDepth::Eight;
        }
        std::fill(std::begin(pairOf_), std::end(pairOf_), -1);
        forgetShown();
    }

    void present(const Cell* cells, int col, int row, bool showCursor, bool topRowSpare) override {
        if (cells != frame_) std::copy(cells, cells + kScreenCells, frame_);
        frameCol_ = col;
        frameRow_ = row;
        frameCursor_ = showCursor;
        frameTopRowSpare_ = topRowSpare;
        haveFrame_ = true;
        if (away_ && !comeBack()) return;
        if (takeResizeFlag()) {
            winsize ws{};
            if (::ioctl(fileno(out_), TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
                resizeterm(ws.ws_row, ws.ws_col);
            clearok(curscr, TRUE);
            forgetShown();
        }
        if (LINES < kLeastRows || COLS < kScreenCols) {
            showNotice();
            return;
        }
        // With one row short, a screen whose top row is spare (the main
        // screen's edge) leaves it out; any other (a help text) keeps its
        // top rows.
        int firstRow = LINES < kScreenRows && topRowSpare ? 1 : 0;
        int rows = std::min(LINES, kScreenRows);
        if (noticeShown_ || firstRow != firstRow_) {
            noticeShown_ = false;
            firstRow_ = firstRow;
            erase();
            forgetShown();
        }
        for (int i = firstRow * kScreenCols; i < (firstRow + rows) * kScreenCols; ++i) {
            if (shown_[i] == cells[i] && shownValid_) continue;
            drawCell(i % kScreenCols, i / kScreenCols - firstRow, cells[i]);
            shown_[i] = cells[i];
        }
        shownValid_ = true;
        curs_set(showCursor ? 1 : 0);
        wmove(stdscr, std::clamp(row - firstRow, 0, rows - 1), col);
        wnoutrefresh(stdscr);
        doupdate();
    }

    void close() override {
        if (screen_ == nullptr) return;
        // Given back at Ctrl-Z, the terminal is the shell's as it was; from
        // the background, setting its modes would stop the program.
        if (!away_) {
            wattr_set(stdscr, A_NORMAL, 0, nullptr);
            curs_set(1);
            endwin();
        }
        delscreen(screen_);
        screen_ = nullptr;
        clearEmergencyTerminal();
        if (ownFiles_) {
            std::fclose(out_);
            if (in_ != out_) std::fclose(in_);
        }
    }

    ~Terminal() override { close(); }

    // Kept for the notice of a terminal too small to show the box.
    void showLines(const char* const boxLines[], int count) override {
        box_.clear();
        for (int i = 0; i < count; ++i) {
            std::string_view line = boxLines[i];
            std::size_t start = line.find_first_not_of(' ');
            if (start != std::string_view::npos) box_.emplace_back(line.substr(start));
        }
    }

    void suspend() override {
        if (away_) return;
        away_ = true;
        clearEmergencyTerminal();
        if (!inForeground()) return;
        wattr_set(stdscr, A_NORMAL, 0, nullptr);
        curs_set(1);
        endwin();
    }

    void resume() override {
        if (away_ && comeBack() && haveFrame_) present(frame_, frameCol_, frameRow_, frameCursor_, frameTopRowSpare_);
    }

    int nextKey() override {
        if (stashed_ >= 0) return takeStash();
        // A terminal too small for the screen still says that it waits.
        waiting_ = true;
        struct Done {
            Terminal* t;
            ~Done() { t->waiting_ = false; }
        } done{this};
        for (;;) {
            if (haveFrame_) present(frame_, frameCol_, frameRow_, frameCursor_, frameTopRowSpare_);
            // In the background (bg) nobody can answer yet.
            int key = away_ ? -1 : readOne(100);
            if (key >= 0) {
                // The key closes the box.
                box_.clear();
                return key;
            }
            // Under nohup no signal tells of it.
            if (!away_ && terminalHungUp(fileno(in_))) {
                hungUp_ = true;
                return kKeyEsc;
            }
            if (away_) ::poll(nullptr, 0, 100);
            checkStop();
            // Waiting is when a resize gets drawn. Nothing changes the cells
            // while the program waits, so the last frame is the screen.
        }
    }

    bool typedLive() const override { return true; }

    bool lastKeyWasEndOfInput() const override { return hungUp_; }

    bool keyWaiting() override {
        checkStop();
        // A read from the background would stop the program.
        if (away_) comeBack();
        if (stashed_ < 0 && !away_) stashed_ = readOne(0);
        // The work goes on (nohup), but no longer wakes for a terminal
        // that answers every wait at once.
        if (stashed_ < 0 && !away_ && !hungUp_ && cursesEmpty_ && terminalHungUp(fileno(in_))) hungUp_ = true;
        return stashed_ >= 0;
    }

    // Curses reads ahead, so the terminal's descriptor tells of a key only
    // once curses holds none: after its last read found nothing, with no
    // key kept here and no escape half read. Otherwise the work looks
    // again in a moment; in the background it cannot read at all.
    int wakeDescriptor() const override {
        if (!cursesEmpty_ || stashed_ >= 0 || escapeBegun_ || away_ || hungUp_) return -1;
        return fileno(in_);
    }

private:
    bool inForeground() const { return ::tcgetpgrp(fileno(out_)) == ::getpgrp(); }

    void holdEmergency() { setEmergencyTerminal(fileno(out_), haveShellModes_ ? &shellModes_ : nullptr, restore_.c_str()); }

    // Takes the terminal again once the program is in its foreground; the
    // next update draws the whole screen, at the size the terminal has now,
    // and puts curses' modes back.
    bool comeBack() {
        if (!inForeground()) return false;
        away_ = false;
        holdEmergency();
        winsize ws{};
        if (::ioctl(fileno(out_), TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
            resizeterm(ws.ws_row, ws.ws_col);
        // The first update after endwin puts the screen back (the alternate
        // screen, the keypad's mode) before anything is drawn on it.
        clearok(curscr, TRUE);
        refresh();
        forgetShown();
        noticeShown_ = false;
        return true;
    }

    int takeStash() {
        int k = stashed_;
        stashed_ = -1;
        return k;
    }

    void showNotice() {
        if (noticeShown_ && noticeWaiting_ == waiting_) return;
        noticeShown_ = true;
        noticeWaiting_ = waiting_;
        wattr_set(stdscr, A_NORMAL, 0, nullptr);
        erase();
        mvaddnstr(0, 0, "VERSALO needs a terminal of at least 80x24.", COLS);
        // A box's key does what the box says, which the operator must read
        // before pressing it.
        if (waiting_ && box_.empty()) mvaddnstr(1, 0, "It is waiting for a key.", COLS);
        if (waiting_ && !box_.empty()) {
            mvaddnstr(1, 0, "It is waiting for a key, for this:", COLS);
            int row = 3;
            for (const std::string& line : box_) {
                for (const std::string& part : wrapped(line, COLS)) {
                    if (row >= LINES) break;
                    mvaddstr(row++, 0, unicode_ ? cp437ToUtf8(part).c_str() : asciiOf(part).c_str());
                }
            }
        }
        curs_set(0);
        refresh();
        forgetShown();
    }

    // A decoded character or key code as curses gives it, or ERR.
    int getOne(int timeoutMs, wint_t& wc) {
        wtimeout(stdscr, timeoutMs);
        int r = wget_wch(stdscr, &wc);
        cursesEmpty_ = r == ERR;
        return r;
    }

    // One decoded key as a key event, or -1 when none came within the time.
    int readOne(int timeoutMs) {
        if (escapeBegun_) {
            escapeBegun_ = false;
            return escapeEvent();
        }
        wint_t wc = 0;
        int r = getOne(timeoutMs, wc);
        if (r == ERR) return -1;
        int code = static_cast<int>(wc);
        if (r == KEY_CODE_YES) return keyCodeEvent(code);
        if (code == kKeyEsc) return escapeEvent();
        if (code == '\n' || code == '\r') return kKeyEnter;
        if (code == 127) return kKeyBackspace;
        if (code < 0x80) return code;
        int cp = unicodeToCp437(static_cast<char32_t>(code));
        return cp < 0 ? '?' : cp;
    }

    static int keyCodeEvent(int code) {
        if (code == KEY_BACKSPACE) return kKeyBackspace;
        if (code == KEY_ENTER) return kKeyEnter;
        int scan = scanCodeFor(code);
        return scan < 0 ? -1 : scanKey(scan);
    }

    // Curses gives a lone ESC once the escape delay has passed without a
    // sequence it knows: what came with it is already waiting.
    int escapeEvent() {
        wint_t wc = 0;
        int r = getOne(0, wc);
        if (r == ERR) return kKeyEsc;
        // ESC before a key curses knows: that key, with Alt.
        if (r == KEY_CODE_YES) return keyCodeEvent(static_cast<int>(wc));
        escapeBegun_ = wc == kKeyEsc;
        auto nextAtOnce = [this]() {
            wint_t next = 0;
            int got = getOne(0, next);
            if (got == ERR) return -1;
            if (got == KEY_CODE_YES) {
                stashed_ = keyCodeEvent(static_cast<int>(next));
                return -1;
            }
            return static_cast<int>(next);
        };
        return keyAfterEscape(static_cast<int>(wc), nextAtOnce);
    }

    void forgetShown() { shownValid_ = false; }

    // The colour pair of an attribute, made the first time it is asked for;
    // pair 0 (the terminal's own colours) once the terminal has no more.
    short pairFor(std::uint8_t attr) {
        if (pairOf_[attr] >= 0) return pairOf_[attr];
        short pair = 0;
        if (nextPair_ < COLOR_PAIRS && nextPair_ < 0x7FFF) {
            int mask = depth_ == ColourDepth::Eight ? 7 : 15;
            pair = static_cast<short>(nextPair_++);
            init_pair(pair, static_cast<short>(toAnsi(attr & mask)), static_cast<short>(toAnsi((attr >> 4) & mask)));
        }
        pairOf_[attr] = pair;
        return pair;
    }

    void drawCell(int col, int row, Cell cell) {
        attr_t attrs = A_NORMAL;
        short pair = 0;
        int fg = cell.attr & 0x0F;
        int bg = cell.attr >> 4;
        if (cell.attr != kDefaultAttr) {
            switch (depth_) {
            case ColourDepth::Sixteen:
                pair = pairFor(cell.attr);
                break;
            case ColourDepth::Eight:
                // A bright foreground is shown as bold, as on the PC's
                // 8-colour terminals; a bright background has no stand-in.
                pair = pairFor(cell.attr);
                if (fg & 8) attrs |= A_BOLD;
                break;
            case ColourDepth::None:
                if (bg != 0) attrs |= A_REVERSE;
                if (fg & 8) attrs |= A_BOLD;
                break;
            }
        }
        if (unicode_) {
            wchar_t text[2] = {static_cast<wchar_t>(cp437ToUnicode(cell.ch)), L'\0'};
            cchar_t cc{};
            setcchar(&cc, text, attrs, pair, nullptr);
            mvwadd_wch(stdscr, row, col, &cc);
        } else {
            wattr_set(stdscr, attrs, pair, nullptr);
            mvwaddch(stdscr, row, col, acsFor(cell.ch));
        }
    }

    SCREEN* screen_;
    FILE* out_;
    FILE* in_;
    bool ownFiles_;
    bool unicode_;
    // Whether curses' last read found nothing, so that it holds no key.
    bool cursesEmpty_ = false;
    ColourDepth depth_ = ColourDepth::None;
    short pairOf_[256];
    int nextPair_ = 1;
    Cell shown_[kScreenCells];
    bool shownValid_ = false;
    int firstRow_ = 0;
    // The frame last given, shown or not (the terminal may be too small).
    Cell frame_[kScreenCells];
    int frameCol_ = 0;
    int frameRow_ = 0;
    bool frameCursor_ = false;
    bool frameTopRowSpare_ = false;
    bool haveFrame_ = false;
    bool noticeShown_ = false;
    bool noticeWaiting_ = false;
    bool waiting_ = false;
    int stashed_ = -1;
    // The lines of the box that waits for its key (CP437), blank ones left out.
    std::vector<std::string> box_;
    // An ESC that came after an ESC has been read; it begins the next key.
    bool escapeBegun_ = false;
    // The terminal was hung up: no key will come.
    bool hungUp_ = false;
    termios shellModes_{};
    bool haveShellModes_;
    std::string restore_;
    // The terminal was given back at Ctrl-Z and not taken again yet.
    bool away_ = false;
};

std::string capability(const char* name) {
    char* s = tigetstr(name);
    if (s == nullptr || s == reinterpret_cast<char*>(-1)) return {};
    return s;
}

// The screen for the terminal's own description or, when that is missing
// (an unknown TERM over ssh, or none), for the descriptions that most
// terminals answer to.
SCREEN* newScreen(FILE* out, FILE* in) {
    const char* term = std::getenv("TERM");
    for (const char* name : {term, "xterm-256color", "xterm"}) {
        if (name == nullptr || *name == '\0') continue;
        // Asked first, since a screen made for a missing entry is not
        // given back whole.
        int error = 0;
        if (setupterm(name, fileno(out), &error) != OK) continue;
        del_curterm(cur_term);
        return newterm(name, out, in);
    }
    return nullptr;
}

} // namespace

OpenedTerminal openTerminal(int stdoutTtyFd) {
    OpenedTerminal result;
    std::setlocale(LC_ALL, "");
    const char* codeset = nl_langinfo(CODESET);
    bool unicode = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
    bool onStdout = stdoutTtyFd >= 0;
    int fd = stdoutTtyFd;
    int ownFd = -1;
    if (!onStdout) {
        fd = ownFd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return result;
    }
    // A program outside the terminal's foreground process group (started
    // with &, or under nohup) would be stopped for setting the terminal's
    // modes: it runs headless and leaves the terminal alone.
    if (::tcgetpgrp(fd) != ::getpgrp()) {
        if (ownFd >= 0) ::close(ownFd);
        result.background = true;
        // Its boxes still wait for a key from the terminal it was started
        // on, which it takes once it is brought to the foreground. Only a
        // controlling terminal has a foreground to wait for: not the
        // terminal of a run started with setsid, nor another terminal.
        if (::isatty(STDIN_FILENO) && ::tcgetsid(STDIN_FILENO) == ::getsid(0)) {
            OpenedTerminal job = openPlainTerminal(STDIN_FILENO, STDIN_FILENO, -1, unicode, PlainUse::Job);
            result.keys = job.keys;
            result.display = std::move(job.display);
        }
        return result;
    }
    bool stdinIsTerminal = ::isatty(STDIN_FILENO) != 0;
    FILE* out = onStdout ? stdout : ::fdopen(ownFd, "w+");
    if (out == nullptr) {
        ::close(ownFd);
        return result;
    }
    FILE* in = stdinIsTerminal ? stdin : out;

    termios shellModes{};
    bool haveModes = ::tcgetattr(fd, &shellModes) == 0;
    // LINES and COLUMNS exported by a shell of another size would win over
    // the terminal's own size, which is the truth whenever it has one.
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) use_tioctl(TRUE);

    SCREEN* screen = newScreen(out, in);
    if (screen != nullptr) {
        set_term(screen);
        if (capability("cup").empty()) {
            // A terminal that cannot place the cursor cannot show the panel.
            endwin();
            delscreen(screen);
            screen = nullptr;
        }
    }
    if (screen == nullptr) {
        // The plain lines go to a descriptor of the terminal's own.
        int keysFd = stdinIsTerminal ? STDIN_FILENO : -1;
        int plainFd = ownFd >= 0 ? ::fcntl(ownFd, F_DUPFD_CLOEXEC, 3) : fd;
        OpenedTerminal plain = openPlainTerminal(plainFd, keysFd, ownFd >= 0 ? plainFd : -1, unicode, PlainUse::Run);
        if (ownFd >= 0) std::fclose(out);
        return plain;
    }
    cbreak();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    // ESC stops a run, so it should act at once; a terminal writes a key's
    // whole sequence in one go, and 10 ms, as terminal multiplexers now
    // wait, still joins the pieces a busy link splits. A user's own
    // ESCDELAY (a slow serial line) is left as curses read it.
    const char* userDelay = std::getenv("ESCDELAY");
    if (userDelay == nullptr || *userDelay == '\0') set_escdelay(10);
    // Keys are read when the program asks for them; a key typed meanwhile
    // must not cut a screen update short.
    typeahead(-1);
    leaveok(stdscr, FALSE);

    // The keypad goes back to its normal mode too, or the shell's cursor
    // keys stop working after a crash.
    std::string restore = capability("sgr0") + capability("cnorm") + capability("rmkx") + capability("rmcup");
    auto terminal =
        std::make_unique<Terminal>(screen, out, in, ownFd >= 0, unicode, haveModes ? &shellModes : nullptr, restore);
    // One object serves both roles; the console owns it through the display.
    if (stdinIsTerminal) result.keys = terminal.get();
    result.display = std::move(terminal);
    result.onStdout = onStdout;
    return result;
}

ConsoleDevices openTerminalDevices() {
    // Keys from a pipe or file are read for as long as the process runs.
    static PipeKeys stdinKeys(STDIN_FILENO);
    bool stdoutIsTerminal = ::isatty(STDOUT_FILENO) != 0;
    bool stdinIsTerminal = ::isatty(STDIN_FILENO) != 0;
    ConsoleDevices devices;
    devices.stdoutUnread = !stdoutIsTerminal || !stdinIsTerminal;
    devices.keys = &stdinKeys;
    OpenedTerminal opened = openTerminal(stdoutIsTerminal ? STDOUT_FILENO : -1);
    devices.stdoutOnScreen = opened.display != nullptr && opened.onStdout;
    if (opened.background) devices.stdoutUnread = true;
    if (opened.keys) devices.keys = opened.keys;
    // Reading the terminal from the background would stop the program:
    // there is nobody to answer, as at the end of input.
    else if (opened.background && stdinIsTerminal) devices.keys = nullptr;
    devices.display = std::move(opened.display);
    return devices;
}
