/*
 * Turns a learned stack turn into words for the operator, from fixed texts: two choices, blank
 * sides up or down and top edge towards or away from the printer, make four cases. One function
 * gives a case as prompt lines, the other as a single sentence. The two wordings are written out
 * separately, so a change to one case must be made in both.
 */
#include "print/paperpath.h"

namespace {

constexpr const char* kContinue = "Press ESC to quit, or any other key to continue printing other side.";

// The bound is part of the contract: with a string too few the array would still compile, its last
// entry a null pointer.
const char* const kBlankUpTopIn[5] = {
    "Once printing is finished, take the printed stack out and turn it so",
    "that the blank sides face up and the top edge of the printed pages",
    "points towards the printer. Put the stack back in the printer tray.",
    "",
    kContinue,
};
const char* const kBlankUpTopOut[5] = {
    "Once printing is finished, take the printed stack out and turn it so",
    "that the blank sides face up and the top edge of the printed pages",
    "points away from the printer. Put the stack back in the printer tray.",
    "",
    kContinue,
};
const char* const kBlankDownTopIn[5] = {
    "Once printing is finished, take the printed stack out and turn it so",
    "that the blank sides face down and the top edge of the printed pages",
    "points towards the printer. Put the stack back in the printer tray.",
    "",
    kContinue,
};
const char* const kBlankDownTopOut[5] = {
    "Once printing is finished, take the printed stack out and turn it so",
    "that the blank sides face down and the top edge of the printed pages",
    "points away from the printer. Put the stack back in the printer tray.",
    "",
    kContinue,
};

} // namespace

// The result points to static strings, so nobody frees it. No null entry ends the five lines; a
// caller has to count them.
const char* const* turnPromptText(StackTurn turn) {
    switch (turn) {
    case TURN_UNLEARNED: break;
    case TURN_BLANK_UP_TOP_IN: return kBlankUpTopIn;
    case TURN_BLANK_UP_TOP_OUT: return kBlankUpTopOut;
    case TURN_BLANK_DOWN_TOP_IN: return kBlankDownTopIn;
    case TURN_BLANK_DOWN_TOP_OUT: return kBlankDownTopOut;
    }
    // Reached by TURN_UNLEARNED and by a value outside the enumeration, so test the result before
    // indexing it.
    return nullptr;
}

const char* turnSentence(StackTurn turn) {
    switch (turn) {
    case TURN_UNLEARNED: break;
    case TURN_BLANK_UP_TOP_IN:
        return "Take the printed stack out, turn it so that the blank sides face up, top edge towards the "
               "printer, and put it back.";
    case TURN_BLANK_UP_TOP_OUT:
        return "Take the printed stack out, turn it so that the blank sides face up, top edge away from the "
               "printer, and put it back.";
    case TURN_BLANK_DOWN_TOP_IN:
        return "Take the printed stack out, turn it so that the blank sides face down, top edge towards the "
               "printer, and put it back.";
    case TURN_BLANK_DOWN_TOP_OUT:
        return "Take the printed stack out, turn it so that the blank sides face down, top edge away from the "
               "printer, and put it back.";
    }
    // Unlike the prompt, the sentence has a fallback, so the result is never null.
    return "Take the printed stack out, spin it 180 degrees and put it back in the printer tray.";
}
