#pragma once
// What PDF documents contribute to the side files. Each page of a document
// is a page of its side file like a page of text, an empty one there, so
// that the page counts, the reversal of the fronts and the pairing of the
// n-th back with the n-th front stay one mechanism for both kinds of file;
// this index says which pages of a side file are a document's, and which
// page of which document each one is. It holds a few numbers a file, not a
// page, and the documents stay open, through the descriptors checked when
// they were split, until the side files are deleted.

#include "pages/pagereport.h"
#include "pages/sidefiles.h"
#include "run/settings.h"

#include <cstdint>
#include <string_view>

struct PdfSource;

// Deals the pages of a PDF document to the side files, odd pages to the
// fronts and even ones to the backs, with a blank back for an odd count,
// and sets the file's page count, telling `report` how it goes. A document
// that cannot be read, or a target that takes no PDF, skips the file with a
// problem, which the closing text repeats.
void splitDocument(const char* name, const PrintSettings& settings, PageReport& report);

// A page of a side file: a document's page, or (source nullptr) a page of
// text or a blank.
struct DocPage {
    PdfSource* source = nullptr;
    std::int64_t page = 0; // from 0
};
bool sideHoldsDocPages(Side side);
// The page at `sidePage` (from 0, in the side file's reading order).
DocPage docPageAt(Side side, std::int64_t sidePage);

// Lets go of the documents and the index (with the side files).
void releaseDocPages();
