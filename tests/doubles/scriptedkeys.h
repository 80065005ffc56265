#pragma once
// Keys given in advance, for tests, fuzz targets and benchmarks that run
// the program's stages in-process.

#include "platform/keyboard.h"

#include <deque>
#include <initializer_list>

// Once the keys are used up it behaves like the end of a pipe. `quietPolls`
// lets a test say that a key only arrives after the program has asked so
// many times whether one is waiting.
class ScriptedKeys final : public KeySource {
public:
    ScriptedKeys() = default;
    ScriptedKeys(std::initializer_list<int> keys) : keys_(keys) {}
    void push(int key) { keys_.push_back(key); }
    int nextKey() override;
    bool keyWaiting() override;
    bool lastKeyWasEndOfInput() const override { return endRead_; }
    int readsLeft() const { return static_cast<int>(keys_.size()); }
    bool typedLive() const override { return live; }
    // As keys typed at a terminal, not written ahead into a pipe.
    bool live = false;
    // Key-waiting tests that answer "no" before the queued keys show up.
    int quietPolls = 0;
    int polls = 0;

private:
    std::deque<int> keys_;
    bool endRead_ = false;
};
