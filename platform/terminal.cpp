#include "platform/terminal.h"

#include "platform/codepage.h"
#include "platform/signals.h"

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <langinfo.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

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

int scanCodeFor(int key) {
    if (key >= KEY_F(1) && key <= KEY_F(10)) return 0x3B + (key - KEY_F(1));
    switch (key) {
    case KEY_F(11): return 0x85;
    case KEY_F(12): return 0x86;
    case KEY_HOME: return 0x47;
    case KEY_UP: return 0x48;
    case KEY_PPAGE: return 0x49;
    case KEY_LEFT: return 0x4B;
    case KEY_RIGHT: return 0x4D;
    case KEY_END: return 0x4F;
    case KEY_DOWN: return 0x50;
    case KEY_NPAGE: return 0x51;
    case KEY_IC: return 0x52;
    case KEY_DC: return 0x53;
    case KEY_BTAB: return 0x0F;
    default: return -1;
    }
}

class Terminal final : public Display, public KeySource {
public:
    Terminal(SCREEN* screen, FILE* out, FILE* in, bool ownFiles, bool unicode)
        : screen_(screen), out_(out), in_(in), ownFiles_(ownFiles), unicode_(unicode) {
        if (has_colors() && start_color() == OK) {
            use_default_colors();
            if (COLORS >= 16 && COLOR_PAIRS > 256) depth_ = ColourDepth::Sixteen;
            else if (COLORS >= 8 && COLOR_PAIRS > 64) depth_ = ColourDepth::Eight;
        }
        forgetShown();
    }

    void present(const Cell* cells, int col, int row, bool showCursor) override {
        if (cells != frame_) std::copy(cells, cells + kScreenCells, frame_);
        frameCol_ = col;
        frameRow_ = row;
        frameCursor_ = showCursor;
        haveFrame_ = true;
        if (takeResizeFlag()) {
            winsize ws{};
            if (::ioctl(fileno(out_), TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
                resizeterm(ws.ws_row, ws.ws_col);
            clearok(curscr, TRUE);
            forgetShown();
        }
        if (LINES < kScreenRows || COLS < kScreenCols) {
            if (!tooSmall_) {
                tooSmall_ = true;
                wattr_set(stdscr, A_NORMAL, 0, nullptr);
                erase();
                mvaddnstr(0, 0, "VERSALO needs a terminal of at least 80x25.", COLS);
                curs_set(0);
                refresh();
            }
            return;
        }
        if (tooSmall_) {
            tooSmall_ = false;
            erase();
            forgetShown();
        }
        for (int i = 0; i < kScreenCells; ++i) {
            if (shown_[i] == cells[i] && shownValid_) continue;
            drawCell(i % kScreenCols, i / kScreenCols, cells[i]);
            shown_[i] = cells[i];
        }
        shownValid_ = true;
        curs_set(showCursor ? 1 : 0);
        wmove(stdscr, row, col);
        wnoutrefresh(stdscr);
        doupdate();
    }

    void close() override {
        if (screen_ == nullptr) return;
        wattr_set(stdscr, A_NORMAL, 0, nullptr);
        curs_set(1);
        endwin();
        delscreen(screen_);
        screen_ = nullptr;
        clearEmergencyTerminal();
        if (ownFiles_) {
            std::fclose(out_);
            if (in_ != out_) std::fclose(in_);
        }
    }

    ~Terminal() override { close(); }

    int nextKey() override {
        if (stashed_ >= 0) return takeStash();
        for (;;) {
            int key = readOne(100);
            if (key >= 0) return key;
            checkStop();
            // Waiting is when a resize gets drawn. Nothing changes the cells
            // while the program waits, so the last frame is the screen.
            if (haveFrame_) present(frame_, frameCol_, frameRow_, frameCursor_);
        }
    }

    bool keyWaiting() override {
        checkStop();
        if (stashed_ < 0) stashed_ = readOne(0);
        return stashed_ >= 0;
    }

private:
    int takeStash() {
        int k = stashed_;
        stashed_ = -1;
        return k;
    }

    // One decoded key as a key event, or -1 when none came within the time.
    int readOne(int timeoutMs) {
        wtimeout(stdscr, timeoutMs);
        wint_t wc = 0;
        int r = wget_wch(stdscr, &wc);
        if (r == ERR) return -1;
        int code = static_cast<int>(wc);
        if (r == KEY_CODE_YES) {
            if (code == KEY_BACKSPACE) return kKeyBackspace;
            if (code == KEY_ENTER) return kKeyEnter;
            int scan = scanCodeFor(code);
            return scan < 0 ? -1 : scanKey(scan);
        }
        if (code == '\n' || code == '\r') return kKeyEnter;
        if (code == 127) return kKeyBackspace;
        if (code < 0x80) return code;
        int cp = unicodeToCp437(static_cast<char32_t>(code));
        return cp < 0 ? '?' : cp;
    }

    void forgetShown() { shownValid_ = false; }

    void drawCell(int col, int row, Cell cell) {
        attr_t attrs = A_NORMAL;
        short pair = 0;
        int fg = cell.attr & 0x0F;
        int bg = cell.attr >> 4;
        if (cell.attr != kDefaultAttr) {
            switch (depth_) {
            case ColourDepth::Sixteen:
                pair = static_cast<short>(cell.attr + 1);
                ensurePair(pair, toAnsi(fg), toAnsi(bg));
                break;
            case ColourDepth::Eight:
                pair = static_cast<short>(1 + toAnsi(bg & 7) * 8 + toAnsi(fg & 7));
                ensurePair(pair, toAnsi(fg & 7), toAnsi(bg & 7));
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

    void ensurePair(short pair, int fg, int bg) {
        if (pairReady_[pair]) return;
        init_pair(pair, static_cast<short>(fg), static_cast<short>(bg));
        pairReady_[pair] = true;
    }

    SCREEN* screen_;
    FILE* out_;
    FILE* in_;
    bool ownFiles_;
    bool unicode_;
    ColourDepth depth_ = ColourDepth::None;
    Cell shown_[kScreenCells];
    bool shownValid_ = false;
    // The frame last given, shown or not (the terminal may be too small).
    Cell frame_[kScreenCells];
    int frameCol_ = 0;
    int frameRow_ = 0;
    bool frameCursor_ = false;
    bool haveFrame_ = false;
    bool tooSmall_ = false;
    bool pairReady_[258] = {};
    int stashed_ = -1;
};

std::string capability(const char* name) {
    char* s = tigetstr(name);
    if (s == nullptr || s == reinterpret_cast<char*>(-1)) return {};
    return s;
}

} // namespace

OpenedTerminal openTerminal(int stdoutTtyFd) {
    OpenedTerminal result;
    std::setlocale(LC_ALL, "");
    bool onStdout = stdoutTtyFd >= 0;
    FILE* out = nullptr;
    bool ownFiles = false;
    if (onStdout) {
        out = stdout;
    } else {
        int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return result;
        out = ::fdopen(fd, "w+");
        if (out == nullptr) {
            ::close(fd);
            return result;
        }
        ownFiles = true;
    }
    bool stdinIsTerminal = ::isatty(STDIN_FILENO) != 0;
    FILE* in = stdinIsTerminal ? stdin : out;

    termios shellModes{};
    bool haveModes = ::tcgetattr(fileno(out), &shellModes) == 0;

    SCREEN* screen = newterm(nullptr, out, in);
    if (screen == nullptr) {
        if (ownFiles) std::fclose(out);
        return result;
    }
    set_term(screen);
    if (capability("cup").empty()) {
        // A terminal that cannot place the cursor cannot show the panel.
        endwin();
        delscreen(screen);
        if (ownFiles) std::fclose(out);
        return result;
    }
    cbreak();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    set_escdelay(25);
    // Keys are read when the program asks for them; a key typed meanwhile
    // must not cut a screen update short.
    typeahead(-1);
    leaveok(stdscr, FALSE);

    std::string restore = capability("sgr0") + capability("cnorm") + capability("rmcup");
    setEmergencyTerminal(fileno(out), haveModes ? &shellModes : nullptr, restore.c_str());

    const char* codeset = nl_langinfo(CODESET);
    bool unicode = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
    auto terminal = std::make_unique<Terminal>(screen, out, in, ownFiles, unicode);
    // One object serves both roles; the console owns it through the display.
    if (stdinIsTerminal) result.keys = terminal.get();
    result.display = std::move(terminal);
    result.onStdout = onStdout;
    return result;
}

ConsoleDevices openConsoleDevices() {
    // A standard descriptor that came closed is taken by /dev/null before
    // anything else is opened: otherwise the first file of the run would
    // take its number, and keys would be read from a side file.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) continue;
        int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) ::close(null);
    }
    // Keys from a pipe or file are read for as long as the process runs.
    static PipeKeys stdinKeys(STDIN_FILENO);
    OpenedTerminal opened = openTerminal(::isatty(STDOUT_FILENO) ? STDOUT_FILENO : -1);
    ConsoleDevices devices;
    devices.stdoutOnScreen = opened.display != nullptr && opened.onStdout;
    devices.keys = opened.keys ? opened.keys : &stdinKeys;
    devices.display = std::move(opened.display);
    return devices;
}
