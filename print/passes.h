#pragma once
// The two passes of a run: a side file sent to the printer under its
// banner, the backs in reading order, the fronts last page first.

#include "run/settings.h"

#include <cstdint>
#include <string_view>

struct SideFile;

// The pages of the last pass that are on paper: those its printer says it
// printed, or those whose form feeds a port took; counted while it goes.
extern std::int64_t gPassPagesSent;

// Sends one side file to the printer under its banner; PassResult::ABORT on ESC.
PassResult printSideFile(SideFile& side, std::string_view banner, const PrintSettings& settings);
// The backs pass, in reading order.
PassResult printBacks(const PrintSettings& settings);
// The fronts pass: last page first, unless -n keeps reading order.
PassResult printFronts(const PrintSettings& settings);
