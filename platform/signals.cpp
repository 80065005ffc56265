#include "platform/signals.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <initializer_list>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t gStopSignal = 0;
volatile std::sig_atomic_t gResized = 0;
volatile std::sig_atomic_t gContinued = 0;
// Set by the same signal, taken where the program waits (checkStop).
volatile std::sig_atomic_t gContinuedForBack = 0;
volatile std::sig_atomic_t gSuspendAsked = 0;
void (*gLeaveTerminal)() = nullptr;
void (*gBackToTerminal)() = nullptr;
void (*volatile gStopHook)() = nullptr;

volatile std::sig_atomic_t gTermFd = -1;
termios gTermModes{};
bool gHaveModes = false;
char gTermBytes[256] = {};
std::size_t gTermByteCount = 0;

struct Unlink {
    const char* volatile path;
    dev_t dev;
    ino_t ino;
};
constexpr int kMaxUnlinks = 8;
Unlink gUnlinks[kMaxUnlinks] = {};

void emergencyRestore() {
    // What a published descriptor or path leads to is read after it.
    int fd = gTermFd;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (fd >= 0) {
        if (gTermByteCount > 0) (void)!::write(fd, gTermBytes, gTermByteCount);
        if (gHaveModes) ::tcsetattr(fd, TCSANOW, &gTermModes);
    }
    for (const Unlink& u : gUnlinks) {
        const char* path = u.path;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (path != nullptr) unlinkIfStill(path, u.dev, u.ino);
    }
}

// Every signal whose default ends the process and that no fault of the
// program's own raises; the real-time ones are added where they are known.
constexpr int kStopSignals[] = {SIGINT,  SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,  SIGVTALRM,
                                SIGPROF, SIGXCPU, SIGPWR, SIGIO,   SIGSYS,  SIGTRAP, SIGSTKFLT};

void onStop(int sig) {
    // The same signal again is the same request (GNU timeout sends it to
    // the child and then to its process group); another one, while the
    // first is still being handled, insists.
    if (gStopSignal == sig) return;
    if (gStopSignal != 0) {
        emergencyRestore();
        ::_exit(128 + sig);
    }
    gStopSignal = sig;
    if (auto hook = gStopHook) hook();
}

void onCrash(int sig) {
    emergencyRestore();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void onResize(int) { gResized = 1; }

void onContinue(int) {
    gContinued = 1;
    gContinuedForBack = 1;
}

void onSuspend(int) { gSuspendAsked = 1; }

void install(int sig, void (*handler)(int), int flags) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    ::sigaction(sig, &sa, nullptr);
}

} // namespace

void installSignalHandlers() {
    // No SA_RESTART: a blocking call returns EINTR, and its loop looks at the
    // stop flag before it tries again.
    // Every signal whose default would end the program without its cleanup
    // ends the run as SIGTERM does.
    // Except that a hang-up, an interrupt or a quit that came ignored stays
    // ignored: nohup, and a shell starting a job in the background without
    // job control, ask that the job outlive them.
    for (int sig : kStopSignals) {
        struct sigaction inherited {};
        bool mayBeIgnored = sig == SIGHUP || sig == SIGINT || sig == SIGQUIT;
        if (mayBeIgnored && ::sigaction(sig, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
        install(sig, onStop, 0);
    }
    // The C library keeps the lowest real-time signals for its threads, so
    // SIGRTMIN is known only while the program runs.
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) install(sig, onStop, 0);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) install(sig, onCrash, SA_RESETHAND);
    install(SIGWINCH, onResize, SA_RESTART);
    install(SIGCONT, onContinue, SA_RESTART);
    // Ctrl-Z waits for a place where the terminal can be given back whole
    // (curses' own handler would take it again at SIGCONT, which stops a
    // job sent on with bg at once). A stop that came ignored stays so.
    struct sigaction inheritedStop {};
    if (::sigaction(SIGTSTP, nullptr, &inheritedStop) != 0 || inheritedStop.sa_handler != SIG_IGN)
        install(SIGTSTP, onSuspend, SA_RESTART);
    // A printer FIFO whose reader went away, or a file that may grow no
    // further, is a fault to report, not a reason to die.
    install(SIGPIPE, SIG_IGN, 0);
    install(SIGXFSZ, SIG_IGN, 0);
}

void letStoppedCallsRestart() {
    auto restart = [](int sig) {
        struct sigaction now {};
        if (::sigaction(sig, nullptr, &now) == 0 && now.sa_handler == onStop) install(sig, onStop, SA_RESTART);
    };
    for (int sig : kStopSignals) restart(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) restart(sig);
}

bool stopRequested() { return gStopSignal != 0; }

void setStopHook(void (*hook)()) { gStopHook = hook; }

std::string signalName(int sig) {
    struct Named {
        int sig;
        const char* name;
    };
    static const Named kNames[] = {{SIGINT, "SIGINT"},   {SIGTERM, "SIGTERM"},     {SIGHUP, "SIGHUP"},
                                   {SIGQUIT, "SIGQUIT"}, {SIGUSR1, "SIGUSR1"},     {SIGUSR2, "SIGUSR2"},
                                   {SIGALRM, "SIGALRM"}, {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"},
                                   {SIGXCPU, "SIGXCPU"}, {SIGPWR, "SIGPWR"},       {SIGIO, "SIGIO"},
                                   {SIGSYS, "SIGSYS"},   {SIGTRAP, "SIGTRAP"},     {SIGSTKFLT, "SIGSTKFLT"}};
    for (const Named& n : kNames)
        if (n.sig == sig) return n.name;
    if (sig == SIGRTMIN) return "SIGRTMIN";
    if (sig > SIGRTMIN && sig <= SIGRTMAX) return "SIGRTMIN+" + std::to_string(sig - SIGRTMIN);
    return "signal " + std::to_string(sig);
}

namespace {

void suspendHere() {
    gSuspendAsked = 0;
    if (gLeaveTerminal) gLeaveTerminal();
    // Stopped as the shell expects a job to stop, by SIGTSTP itself.
    struct sigaction ours {}, stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    ::sigaction(SIGTSTP, &stop, &ours);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
    std::raise(SIGTSTP);
    ::sigaction(SIGTSTP, &ours, nullptr);
    gContinuedForBack = 0;
    if (gBackToTerminal) gBackToTerminal();
}

} // namespace

void setSuspendHandlers(void (*leave)(), void (*back)()) {
    gLeaveTerminal = leave;
    gBackToTerminal = back;
}

void checkStop() {
    if (gSuspendAsked != 0) suspendHere();
    // Gone on again after a stop, in the foreground at last (fg after bg):
    // what waits here for keys from a pipe would not notice, and the
    // screen would stay the shell's.
    if (gContinuedForBack != 0) {
        gContinuedForBack = 0;
        if (gBackToTerminal) gBackToTerminal();
    }
    if (gStopSignal != 0) throw StopRequested{gStopSignal};
}

void setEmergencyTerminal(int fd, const void* savedTermios, const char* bytes) {
    gTermFd = -1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    gHaveModes = savedTermios != nullptr;
    if (gHaveModes) std::memcpy(&gTermModes, savedTermios, sizeof gTermModes);
    gTermByteCount = 0;
    if (bytes != nullptr) {
        gTermByteCount = std::min(std::strlen(bytes), sizeof gTermBytes);
        std::memcpy(gTermBytes, bytes, gTermByteCount);
    }
    // A handler that sees the descriptor sees the modes and bytes complete.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    gTermFd = fd;
}

void clearEmergencyTerminal() { gTermFd = -1; }

void registerEmergencyUnlink(const char* path, int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    unregisterEmergencyUnlink(path);
    for (Unlink& u : gUnlinks) {
        if (u.path != nullptr) continue;
        // The identity first: a handler that sees the path sees it complete.
        u.dev = st.st_dev;
        u.ino = st.st_ino;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        u.path = path;
        return;
    }
}

void unregisterEmergencyUnlink(const char* path) {
    for (Unlink& u : gUnlinks)
        if (u.path != nullptr && std::strcmp(u.path, path) == 0) u.path = nullptr;
}

void unlinkIfStill(const char* path, std::uint64_t dev, std::uint64_t ino) {
    struct stat st {};
    if (::lstat(path, &st) == 0 && st.st_dev == dev && st.st_ino == ino) ::unlink(path);
}

bool takeResizeFlag() {
    if (gResized == 0) return false;
    gResized = 0;
    return true;
}

bool takeContinueFlag() {
    if (gContinued == 0) return false;
    gContinued = 0;
    return true;
}
