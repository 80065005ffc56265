/*
 * Serves a descriptor's bytes as keys from one buffer, refilled only once it is empty. End of
 * input or a failed read is final: every later key is then ESC.
 */
#include "platform/keyboard.h"

#include "platform/signals.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

bool PipeKeys::fill(int timeoutMs) {
    if (pos_ < end_) return true;
    if (ended_) return false;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, timeoutMs);
    // An interrupted poll does not end the input, so nextKey loops and reaches checkStop.
    if (r < 0 && errno != EINTR) ended_ = true;
    if (r <= 0) return false;
    ssize_t n = ::read(fd_, buf_, sizeof buf_);
    if (n < 0 && errno == EINTR) return false;
    if (n <= 0) {
        ended_ = true;
        return false;
    }
    pos_ = 0;
    end_ = static_cast<int>(n);
    return true;
}

int PipeKeys::nextKey() {
    // Wakes up now and then so that a stop signal is noticed while we wait.
    endRead_ = false;
    while (!fill(100)) {
        checkStop();
        if (ended_) {
            endRead_ = true;
            return kKeyEsc;
        }
    }
    return buf_[pos_++];
}

bool PipeKeys::keyWaiting() {
    checkStop();
    return fill(0);
}

// Only peeks: the ESC stays buffered for nextKey.
bool PipeKeys::keyWaitingDuringWork() { return keyWaiting() && buf_[pos_] == kKeyEsc; }
