#pragma once
// Turns one input file into pages and deals them to the side files: odd
// pages to the fronts, even pages to the backs.

#include "run/settings.h"

#include <cstdint>
#include <string>
#include <string_view>

struct SideFile;

struct SplitState {
    std::int16_t page = 1;
    std::int16_t line = 0;
    bool atLineStart = true;
    SideFile* output = nullptr;
    RunStatus mode = RS_NO;
    std::int16_t lineLimit = 0;
};

// Pages written to both side files so far, blank backs included.
extern std::int32_t gTotalPages;

void splitFile(const char* name);
RunStatus probeFormFeeds(const char* name);
void switchPage(SplitState& state);
void showProgress(std::string_view name, std::int16_t page, std::int16_t line);
void showPageCount(std::int16_t page);

// The progress line for a file, its name shortened from the left when the
// line would not fit the width of the status area.
std::string progressText(std::string_view name, int page, int line);
