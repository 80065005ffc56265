/*
 * Starts a program on a pseudo-terminal and feeds what it writes to a libvterm emulator, whose
 * screen the tests then query. The constructor forks, and for job or own-session runs the child
 * forks again and stays between the test and the program, passing on its exit status. Nothing is
 * read in the background: output reaches the emulator, and an exit is noticed, only while pump
 * runs, which waitFor and wait call in a loop. The row, screen and attribute readers therefore
 * show the state as of the last pump.
 */
#include "tests/e2e/pty.h"

#include "platform/codepage.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vterm.h>

struct PtyCallbacks {
    static int settermprop(VTermProp prop, VTermValue* val, void* user) {
        auto* run = static_cast<PtyRun*>(user);
        if (prop == VTERM_PROP_ALTSCREEN) run->altScreen_ = val->boolean;
        if (prop == VTERM_PROP_CURSORVISIBLE) run->cursorVisible_ = val->boolean;
        if (prop == VTERM_PROP_TITLE) run->title_ = val->string ? val->string : "";
        return 1;
    }
};

namespace {

// Shared by all runs; the user pointer given at registration tells the callback which PtyRun to
// update.
VTermScreenCallbacks gCallbacks = {
    nullptr, nullptr, nullptr, PtyCallbacks::settermprop, nullptr, nullptr, nullptr, nullptr,
};


volatile std::sig_atomic_t gBringToForeground = 0;
volatile std::sig_atomic_t gTakeTerminalBack = 0;

// ANSI colour index to the PC's: bits 0 and 2 swap, brightness stays.
int toPc(int ansi) { return (ansi & 0x0A) | ((ansi & 1) << 2) | ((ansi & 4) >> 2); }

} // namespace

PtyRun::PtyRun(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& dir,
               int rows, int cols, bool asJob)
    : PtyRun(args, env, dir, PtyStart{rows, cols, asJob, false, false, {}}) {}

PtyRun::PtyRun(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& dir,
               const PtyStart& how) {
    const int rows = how.rows;
    const int cols = how.cols;
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    VTermScreen* screen = vterm_obtain_screen(vt_);
    vterm_screen_enable_altscreen(screen, 1);
    // The emulator keeps this object's address. Registering before the reset lets the properties
    // that the reset reports reach the run too.
    vterm_screen_set_callbacks(screen, &gCallbacks, this);
    vterm_screen_reset(screen, 1);

    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        // The suite runs on more than one kind of terminal.
        const char* term = std::getenv("VERSALO_TEST_TERM");
        ::setenv("TERM", term != nullptr && *term != '\0' ? term : "xterm-256color", 1);
        ::setenv("LC_ALL", "C.UTF-8", 1);
        // Applied after TERM and LC_ALL, so the caller's entries override them. putenv keeps the
        // pointer instead of copying, which is fine here because the strings live until exec
        // replaces the process.
        for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // Takes precedence over the job flags. The second fork is needed because forkpty already
        // made this child a session leader, and setsid fails for a process group leader.
        if (how.ownSession) {
            pid_t inner = ::fork();
            if (inner == 0) {
                ::setsid();
                // Not left running when the test gives up on it.
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (how.redirect) how.redirect();
                ::execv(argv[0], argv.data());
                ::_exit(127);
            }
            int status = 0;
            while (::waitpid(inner, &status, 0) < 0 && errno == EINTR) {
            }
            ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
        if (how.asJob || how.background) {
            // This process now plays the shell. Parent and child both call setpgid, so the job has
            // its own group whichever of them runs first.
            pid_t job = ::fork();
            if (job == 0) {
                ::setpgid(0, 0);
                // A process outside the foreground group that calls tcsetpgrp is stopped by
                // SIGTTOU unless it ignores it. The default is restored afterwards because an
                // ignored signal stays ignored across exec.
                if (!how.background) {
                    ::signal(SIGTTOU, SIG_IGN);
                    ::tcsetpgrp(STDIN_FILENO, ::getpid());
                    ::signal(SIGTTOU, SIG_DFL);
                }
                if (how.redirect) how.redirect();
                ::execv(argv[0], argv.data());
                ::_exit(127);
            }
            ::setpgid(job, job);
            // The test's "fg" (see bringToForeground).
            struct sigaction fg {};
            // Installed without SA_RESTART, so the signal interrupts waitpid with EINTR and the
            // loop below gets to look at the flag.
            fg.sa_handler = [](int) { gBringToForeground = 1; };
            ::sigaction(SIGUSR1, &fg, nullptr);
            struct sigaction back {};
            back.sa_handler = [](int) { gTakeTerminalBack = 1; };
            ::sigaction(SIGUSR2, &back, nullptr);
            int status = 0;
            // Stopped and continued are not the end: wait for the exit.
            for (;;) {
                pid_t got = ::waitpid(job, &status, 0);
                if (got == job && (WIFEXITED(status) || WIFSIGNALED(status))) break;
                if (got < 0 && errno != EINTR) break;
                if (gBringToForeground) {
                    gBringToForeground = 0;
                    ::signal(SIGTTOU, SIG_IGN);
                    ::tcsetpgrp(STDIN_FILENO, job);
                }
                if (gTakeTerminalBack) {
                    gTakeTerminalBack = 0;
                    ::signal(SIGTTOU, SIG_IGN);
                    ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
                }
            }
            ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
        if (how.redirect) how.redirect();
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
}

PtyRun::~PtyRun() {
    // Once pump has reaped the child its pid may belong to another process, so it must not be
    // signalled again.
    if (!exited_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    vterm_free(vt_);
}

bool PtyRun::pump(int timeoutMs) {
    // Hung up: nothing more comes from the terminal, and what is waited for
    // is elsewhere.
    if (master_ < 0) {
        ::poll(nullptr, 0, timeoutMs);
        return false;
    }
    pollfd p{master_, POLLIN, 0};
    int r = ::poll(&p, 1, timeoutMs);
    bool got = false;
    if (r > 0) {
        char buf[8192];
        for (;;) {
            ssize_t n = ::read(master_, buf, sizeof buf);
            // Ends the loop when the terminal is drained (EAGAIN) as well as when the other side
            // has closed.
            if (n <= 0) break;
            std::string_view chunk(buf, static_cast<std::size_t>(n));
            output_.append(chunk);
            // Just before the terminal leaves the alternate screen, keep what it showed.
            std::size_t leave = chunk.find("\x1b[?1049l");
            // For a chunk "abc", the leave sequence, "$ ", leave is 3: "abc" is drawn, the screen
            // is saved, and the rest is fed below.
            if (leave != std::string_view::npos && altScreen_) {
                vterm_input_write(vt_, chunk.data(), leave);
                lastFullScreen_ = screen();
                chunk.remove_prefix(leave);
            }
            vterm_input_write(vt_, chunk.data(), chunk.size());
            got = true;
        }
    }
    // Checked after reading, so output written just before the exit may still be unread when
    // exited_ turns true; waitFor and wait pump again for it.
    if (!exited_) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            // Death by SIGSEGV (11) gives 139. An in-between process exits with that same number,
            // so the result is alike with or without one.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }
    return got;
}

void PtyRun::send(const std::string& keys) {
    std::size_t done = 0;
    while (done < keys.size()) {
        // The descriptor is non-blocking: a write may take only part of the keys, and a full
        // buffer is tried again at once. Other errors drop the rest silently.
        ssize_t n = ::write(master_, keys.data() + done, keys.size() - done);
        if (n > 0) done += static_cast<std::size_t>(n);
        else if (errno != EAGAIN && errno != EINTR) return;
    }
}

bool PtyRun::waitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit, bool settle) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (ready()) {
            // A frame can arrive in pieces: let the rest of it come before
            // the caller looks further.
            while (settle && pump(30)) {
            }
            // Asked again because the output that arrived while settling may have changed the
            // screen.
            return ready();
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        bool got = pump(20);
        if (exited_ && !got) {
            // Whatever was still in the pipe has been read.
            pump(50);
            return ready();
        }
    }
}

bool PtyRun::waitForText(const std::string& text, std::chrono::milliseconds limit) {
    // Rows are joined by newlines here, so text that wraps onto the next row is not found;
    // flatScreen suits that.
    return waitFor([&] { return screen().find(text) != std::string::npos; }, limit);
}

int PtyRun::wait(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!exited_ && std::chrono::steady_clock::now() < deadline) pump(20);
    while (pump(20)) {
    }
    return exited_ ? status_ : -1;
}

std::string PtyRun::row(int row) const {
    VTermScreen* screen = vterm_obtain_screen(vt_);
    int rows = 0, cols = 0;
    vterm_get_size(vt_, &rows, &cols);
    std::string out;
    for (int c = 0; c < cols; ++c) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen, VTermPos{row - 1, c}, &cell);
        // An empty cell becomes a blank, which keeps later text in its column.
        if (cell.chars[0] == 0) out += ' ';
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) appendUtf8(out, cell.chars[i]);
    }
    return out;
}

std::string PtyRun::screen() const {
    int rows = 0, cols = 0;
    vterm_get_size(vt_, &rows, &cols);
    std::string out;
    for (int r = 1; r <= rows; ++r) out += row(r) + "\n";
    return out;
}

std::string PtyRun::flatScreen() const {
    int rows = 0, cols = 0;
    vterm_get_size(vt_, &rows, &cols);
    std::string out;
    for (int r = 1; r <= rows; ++r) out += row(r);
    return out;
}

int PtyRun::attr(int col, int row) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(vterm_obtain_screen(vt_), VTermPos{row - 1, col - 1}, &cell);
    // Defaults count as light grey on black, and an RGB colour gives -1. Bold ANSI 3 on ANSI 4:
    // toPc(3) is 6, bold makes it 14, toPc(4) is 1, so the result is 0x1E.
    int fg = VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) ? 7 : VTERM_COLOR_IS_INDEXED(&cell.fg) ? toPc(cell.fg.indexed.idx) : -1;
    // An 8-colour terminal shows a bright foreground as bold.
    if (fg >= 0 && fg < 8 && cell.attrs.bold) fg |= 8;
    int bg = VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) ? 0 : VTERM_COLOR_IS_INDEXED(&cell.bg) ? toPc(cell.bg.indexed.idx) : -1;
    if (fg < 0 || bg < 0) return -1;
    return (bg << 4) | fg;
}

bool PtyRun::cursorVisible() const { return cursorVisible_; }

void PtyRun::resize(int rows, int cols) {
    // Emulator and terminal must agree on the size; the ioctl also makes the kernel send SIGWINCH
    // to the foreground group when the size changes.
    vterm_set_size(vt_, rows, cols);
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ::ioctl(master_, TIOCSWINSZ, &ws);
}

void PtyRun::signal(int sig) { ::kill(pid_, sig); }

// Needs a run started as a job: only its in-between process handles SIGUSR1 and SIGUSR2. Otherwise
// the signal goes to the program itself.
void PtyRun::bringToForeground() { ::kill(pid_, SIGUSR1); }

void PtyRun::takeTerminalBack() { ::kill(pid_, SIGUSR2); }

void PtyRun::hangUp() {
    ::close(master_);
    // Tells pump to merely sleep and check for the exit, and keeps the destructor from closing the
    // descriptor twice.
    master_ = -1;
}

void PtyRun::signalForeground(int sig) {
    pid_t group = ::tcgetpgrp(master_);
    // A negative pid addresses the whole group. Without the check, 0 would signal the test's own
    // group and -1 would turn into process 1.
    if (group > 0) ::kill(-group, sig);
}
