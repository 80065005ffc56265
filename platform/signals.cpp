#include "platform/signals.h"

#include <algorithm>
#include <csignal>
#include <initializer_list>
#include <cstring>
#include <termios.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t gStopSignal = 0;
volatile std::sig_atomic_t gResized = 0;

int gTermFd = -1;
termios gTermModes{};
bool gHaveModes = false;
char gTermBytes[256] = {};
std::size_t gTermByteCount = 0;

constexpr int kMaxUnlinks = 8;
const char* gUnlinks[kMaxUnlinks] = {};
volatile std::sig_atomic_t gUnlinkCount = 0;

void emergencyRestore() {
    if (gTermFd >= 0) {
        if (gTermByteCount > 0) (void)!::write(gTermFd, gTermBytes, gTermByteCount);
        if (gHaveModes) ::tcsetattr(gTermFd, TCSANOW, &gTermModes);
    }
    for (int i = 0; i < gUnlinkCount; ++i) ::unlink(gUnlinks[i]);
}

void onStop(int sig) {
    if (gStopSignal != 0) {
        // The first signal is still being handled and this one insists.
        emergencyRestore();
        ::_exit(128 + sig);
    }
    gStopSignal = sig;
}

void onCrash(int sig) {
    emergencyRestore();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void onResize(int) { gResized = 1; }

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
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) install(sig, onStop, 0);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) install(sig, onCrash, SA_RESETHAND);
    install(SIGWINCH, onResize, SA_RESTART);
    // A printer FIFO whose reader went away, or a file that may grow no
    // further, is a fault to report, not a reason to die.
    install(SIGPIPE, SIG_IGN, 0);
    install(SIGXFSZ, SIG_IGN, 0);
}

void checkStop() {
    if (gStopSignal != 0) throw StopRequested{gStopSignal};
}

void setEmergencyTerminal(int fd, const void* savedTermios, const char* bytes) {
    gTermFd = -1;
    gHaveModes = savedTermios != nullptr;
    if (gHaveModes) std::memcpy(&gTermModes, savedTermios, sizeof gTermModes);
    gTermByteCount = 0;
    if (bytes != nullptr) {
        gTermByteCount = std::min(std::strlen(bytes), sizeof gTermBytes);
        std::memcpy(gTermBytes, bytes, gTermByteCount);
    }
    gTermFd = fd;
}

void clearEmergencyTerminal() { gTermFd = -1; }

void registerEmergencyUnlink(const char* path) {
    for (int i = 0; i < gUnlinkCount; ++i)
        if (std::strcmp(gUnlinks[i], path) == 0) return;
    if (gUnlinkCount < kMaxUnlinks) {
        gUnlinks[gUnlinkCount] = path;
        gUnlinkCount = gUnlinkCount + 1;
    }
}

void unregisterEmergencyUnlink(const char* path) {
    for (int i = 0; i < gUnlinkCount; ++i) {
        if (gUnlinks[i] != path) continue;
        // A signal in between would at worst unlink the last one twice.
        gUnlinks[i] = gUnlinks[gUnlinkCount - 1];
        gUnlinkCount = gUnlinkCount - 1;
        return;
    }
}

void clearEmergencyUnlinks() { gUnlinkCount = 0; }

bool takeResizeFlag() {
    if (gResized == 0) return false;
    gResized = 0;
    return true;
}
