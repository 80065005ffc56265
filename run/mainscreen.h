#pragma once
// The framed settings panel of a run, and the two help screens.

#include "run/settings.h"

#include <cstdint>

// The lines of the help for a bare command line, and for "?".
extern const char* const introHelpText[];
extern const int introHelpCount;
extern const char* const optionsHelpText[];
extern const int optionsHelpCount;

// The frame, title, dividers and labels of a run, with the cursor hidden.
void drawMainScreen();
// Writes the values of the settings beside their labels.
void showSettings();
// A number in three columns, in the colour of a value.
void showNumberAt(std::int16_t value, int col, int row);
// "Yes" or "No", in the colour of a value.
void showYesNoAt(bool value, int col, int row);
// The notice that only one side of the pages will be printed.
void showSideBanner();
// Each help screen on standard output, ended by a key.
void showIntroHelp();
void showOptionsHelp();
