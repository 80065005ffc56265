#pragma once
// Turns one input file into pages and deals them to the side files: odd
// pages to the fronts, even pages to the backs.

#include "run/settings.h"

#include <cstdint>
#include <string>
#include <string_view>

struct SideFile;

// The page and line of a file are counted as far as a file can go, as Total
// Pages is; a 16-bit count would turn negative on a large file.
struct SplitState {
    std::int64_t page = 1;
    std::int64_t line = 0;
    bool atLineStart = true;
    SideFile* output = nullptr;
    RunStatus mode = RS_NO;
    std::int16_t lineLimit = 0;
};

// Pages written to both side files so far, blank backs included.
extern std::int64_t gTotalPages;

void splitFile(const char* name);
RunStatus probeFormFeeds(const char* name);
void switchPage(SplitState& state);
void showProgress(std::string_view name, std::int64_t page, std::int64_t line);
void showPageCount(std::int64_t page);

// The progress line for a file, its name shortened from the left when the
// line would not fit the width of the status area.
std::string progressText(std::string_view name, std::int64_t page, std::int64_t line);
// Total Pages as its field shows it: the number up to 999,999, which fills
// the six cells from its column to the frame; beyond that in thousands ("1234k")
// or millions, so that it never reaches the frame.
std::string pageCountText(std::int64_t count);
