#pragma once
// The command line: options set the settings, every other argument is a file
// name or a wildcard pattern.

#include "run/settings.h"

#include <cstdint>
#include <string_view>

extern const char* const printerTypeNames[3];
extern const char* const portErrorText[5];
extern const char* const typeErrorText[7];

RunStatus parseOptions(int argc, const char* const argv[]);
RunStatus lookupPrinterType(std::string_view text);
std::int16_t parseNumber(std::string_view text);
