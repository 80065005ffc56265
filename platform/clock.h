#pragma once
// Seconds on a clock that nobody sets, for deadlines and intervals. Inline,
// so that the files of platform/ that are libraries of their own have it too.

#include <chrono>

inline double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
