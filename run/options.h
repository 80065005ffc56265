#pragma once
// The command line: options set the settings, every other argument is a file
// name or a wildcard pattern.

#include "run/settings.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The values of -t, in the order of PrinterType.
extern const char* const printerTypeNames[3];
// The message boxes for a refused -p and a refused -t.
extern const char* const portErrorText[5];
extern const char* const typeErrorText[7];
// The message box for a refused --codepage=.
extern const char* const codePageErrorText[5];
// The boxes for a --sheets= and a --batch= whose value is not one.
extern const char* const sheetsErrorText[8];
extern const char* const batchErrorText[3];

// Reads every argument after the program's name; false when any was
// refused. An accepted command line takes on the paper path learned for
// its printer (run/profiles.h).
bool parseOptions(int argc, const char* const argv[]);
// The arguments parseOptions was given, for a command that does the rest
// of the run's work.
const std::vector<std::string>& commandArguments();
// Sets the printer type named by text (any case); false when none is.
bool lookupPrinterType(std::string_view text);
// The leading number of text as a 16-bit value; 0 when there is none.
std::int16_t parseNumber(std::string_view text);
