#pragma once
// The page engine's report on the main screen: each file's progress line in
// the status area, Total Pages in its field, the problems on status lines
// and with the closing text, and the box that turns a second run away.

#include "pages/pagereport.h"

#include <cstdint>
#include <string>
#include <string_view>

PageReport& screenPageReport();

// The progress line for a file, its name shortened from the left when the
// line would not fit the width of the status area.
std::string progressText(std::string_view name, std::int64_t page, std::int64_t line);
// Total Pages as its field shows it: the number up to 999,999, which fills
// the six cells from its column to the frame; beyond that in thousands ("1234k")
// or millions, so that it never reaches the frame.
std::string pageCountText(std::int64_t count);
