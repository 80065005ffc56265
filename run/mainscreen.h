#pragma once
// The framed settings panel of a run, and the two help screens.

#include "run/settings.h"

#include <cstdint>

extern const char* const introHelpText[];
extern const int introHelpCount;
extern const char* const optionsHelpText[];
extern const int optionsHelpCount;

void drawMainScreen();
void showSettings();
void showNumberAt(std::int16_t value, int col, int row);
void showYesNoAt(RunStatus value, int col, int row);
void showSideBanner();
void showIntroHelp();
void showOptionsHelp();
