#pragma once
// The input files of a run, in command-line order. With run/settings.h, one
// of the two records of run/ that the lower layers (pages/, print/, screen/,
// platform/) may read.

#include "run/settings.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The room the list starts with; it grows past it rather than drop files the
// user asked for.
constexpr std::size_t FILE_LIST_CAPACITY = 100;

struct FileList {
    std::vector<std::string> names;
    std::size_t count() const { return names.size(); }
};
extern FileList gFileList;

// Whether the pattern matches at least one file; the list is left alone.
bool probeFilePattern(std::string_view pattern);
// Adds every file the pattern matches to the list, with the pattern's directory.
void expandFilePattern(std::string_view pattern);
// Gives the names and their room back (at cleanup, or when a run is refused).
void releaseFileList();
