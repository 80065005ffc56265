#include "pages/docpages.h"

#include "pages/splitter.h"
#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/docfiles.h"
#include "platform/modules.h"
#include "platform/printtarget.h"
#include "platform/textfile.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The pages one document put on one side: `count` pages from `firstSidePage`
// of the side file, its pages `firstPage`, `firstPage + 2`, ...
struct DocSpan {
    std::int64_t firstSidePage;
    std::int64_t count;
    PdfSource* source;
    std::int64_t firstPage;
};

struct DocIndex {
    std::vector<PdfSource*> sources;
    std::vector<DocSpan> fronts, backs;
};
DocIndex gDocs;

std::vector<DocSpan>& spansOf(Side side) { return side == SIDE_FRONTS ? gDocs.fronts : gDocs.backs; }

void addPlaceholder(Side side, PageReport& report) {
    textPutc((side == SIDE_FRONTS ? gFrontSide : gBackSide).file, '\f');
    recordPageStart(side);
    report.pageCounted(++gTotalPages);
}

} // namespace

void splitDocument(const char* fileName, const PrintSettings& settings, PageReport& report) {
    std::string_view name(fileName);
    gFilePages = 0;
    // A status line about the file, which the closing text repeats.
    auto skip = [&](const std::string& why) {
        std::string line = std::string(name) + ": " + why;
        report.problem(utf8ToCp437(line), line);
    };
    // A port takes the printer's own language, and nothing of it can carry
    // a PDF page.
    if (printerTarget(settings.portIndex).kind == TARGET_PORT) {
        skip("PDF documents print only on a cups: or pdf: target.");
        return;
    }
    std::string error;
    const PdfDocsModule* docs = pdfDocsModule(error);
    if (docs == nullptr) {
        skip("skipped, " + error);
        return;
    }
    int fd = openDocumentFile(fileName, error);
    if (fd < 0) {
        skip("skipped, " + error + ".");
        return;
    }
    PdfSourceOpened opened = docs->openSource(fd);
    closeFile(fd);
    if (opened.source == nullptr) {
        skip("skipped, " + opened.reason + ".");
        return;
    }
    if (opened.pages == 0) {
        docs->closeSource(opened.source);
        skip("skipped, it has no pages.");
        return;
    }
    gDocs.sources.push_back(opened.source);
    const std::int64_t pages = opened.pages;
    // The side files' pages so far are where this document's begin.
    gDocs.fronts.push_back({gPageIndex.frontCount - 1, (pages + 1) / 2, opened.source, 0});
    if (pages > 1) gDocs.backs.push_back({gPageIndex.backCount - 1, pages / 2, opened.source, 1});
    {
        // The progress, as for text, comes inside the split's scope.
        SplitScope scope(report);
        for (std::int64_t page = 1; page <= pages; ++page) {
            addPlaceholder(page % 2 == 1 ? SIDE_FRONTS : SIDE_BACKS, report);
            report.progress(name, page, 0);
            if ((page & 0xFFF) == 0) consoleIdle();
        }
        // A front gets a blank back, keeping the two side files in step.
        if (pages % 2 == 1) addPlaceholder(SIDE_BACKS, report);
    }
    gFilePages = pages;
    // Below the file's progress, which each page rewrote.
    if (settings.textPageOptions)
        report.notice(utf8ToCp437(std::string(name) + ": -l, -h, -f and -c do not apply to a PDF document."));
}

bool sideHoldsDocPages(Side side) { return !spansOf(side).empty(); }

DocPage docPageAt(Side side, std::int64_t sidePage) {
    const std::vector<DocSpan>& spans = spansOf(side);
    // The last span that starts at or before the page.
    auto after = std::upper_bound(spans.begin(), spans.end(), sidePage,
                                  [](std::int64_t page, const DocSpan& span) { return page < span.firstSidePage; });
    if (after == spans.begin()) return {};
    const DocSpan& span = *(after - 1);
    std::int64_t k = sidePage - span.firstSidePage;
    if (k >= span.count) return {};
    return {span.source, span.firstPage + 2 * k};
}

void releaseDocPages() {
    if (!gDocs.sources.empty()) {
        std::string ignored;
        if (const PdfDocsModule* docs = pdfDocsModule(ignored))
            for (PdfSource* source : gDocs.sources) docs->closeSource(source);
    }
    gDocs = DocIndex{};
}
