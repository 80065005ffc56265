#pragma once
// The words for a learned paper path: how the operator puts the printed
// stack back for the fronts, in a form that cannot be misread.

#include "run/settings.h"

// The operator prompt for a learned turn, 5 lines as the prompt of old;
// nullptr for TURN_UNLEARNED, which keeps that prompt.
const char* const* turnPromptText(StackTurn turn);
// The same instruction as one sentence, for the sheet map.
const char* turnSentence(StackTurn turn);
