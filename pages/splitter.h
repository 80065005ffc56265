#pragma once
// Turns one input file into pages and deals them to the side files: odd
// pages to the fronts, even pages to the backs.

#include "pages/pagereport.h"
#include "run/settings.h"

#include <cstdint>
#include <string>
#include <string_view>

struct SideFile;

// How the pages of a file end.
enum class Pagination : std::int8_t {
    UNDECIDED,      // the probe has not seen enough of the file yet
    LINE_COUNT,     // the line count ends them, with the header and footer lines
    OWN_FORM_FEEDS, // the file's own form feeds end them, and nothing is added
};

// Where the split of one file stands. The page and line are counted as far
// as a file can go, as Total Pages is; a 16-bit count would turn negative on
// a large file.
struct SplitState {
    std::int64_t page = 1;       // the file's own page number: odd pages are fronts
    std::int64_t line = 0;       // line feeds seen so far in the file
    bool atLineStart = true;     // the next character opens a line, so the blanks go first
    SideFile* output = nullptr;  // the side file the current page goes to
    Pagination mode = Pagination::LINE_COUNT;
    std::int16_t lineLimit = 0;  // LINE_COUNT only: the lines of a page, less the header and footer lines
    const PrintSettings* settings = nullptr;
    PageReport* report = nullptr;
};

// Pages written to both side files so far, blank backs included.
extern std::int64_t gTotalPages;
// The pages of the file split last, a blank back not counted; 0 when it
// was not read.
extern std::int64_t gFilePages;

// Deals the pages of one file to the side files, telling `report` how it goes.
void splitFile(const char* name, const PrintSettings& settings, PageReport& report);
// OWN_FORM_FEEDS when the file has a form feed within its first page of
// `pageLength` lines, else LINE_COUNT.
Pagination probeFormFeeds(const char* name, std::int16_t pageLength);
// Opens the next page on the other side and records where it starts.
void switchPage(SplitState& state);
