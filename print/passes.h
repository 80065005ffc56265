#pragma once
// The working stage of a run: the pages dealt to the side files, then the
// backs printed, the stack turned by the operator, and the fronts printed.

#include "run/settings.h"

#include <string_view>

extern const char* const secondSideBoxText[5];
extern const char* const sideFilesBusyText[3];

void processAndPrint();
RunStatus printSideFile(const char* name, std::string_view banner);
RunStatus printBacks();
RunStatus printFronts();
RunStatus promptSecondSide();
