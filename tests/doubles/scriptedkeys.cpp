/*
 * Serves queued keys in order, then answers Esc and flags end of input.
 */
#include "tests/doubles/scriptedkeys.h"

int ScriptedKeys::nextKey() {
    endRead_ = keys_.empty();
    if (endRead_) return kKeyEsc;
    int k = keys_.front();
    keys_.pop_front();
    return k;
}

bool ScriptedKeys::keyWaiting() {
    ++polls;
    // With quietPolls at 2, the third poll is the first that can answer true.
    if (polls <= quietPolls) return false;
    return !keys_.empty();
}
