// The page engine on the input as a file, with settings taken from its first
// bytes: both side files hold the same number of pages, every page ends with
// a form feed, the index counts them and ends at the end of each file, and
// the reversal holds the fronts' pages exactly, last first.

#include "fuzz/fuzz_support.h"
#include "pages/sidefiles.h"
#include "pages/splitter.h"
#include "platform/pdfdocs.h"
#include "run/pagereport.h"
#include "run/settings.h"

#include <string>
#include <vector>

namespace {

std::vector<std::string> pagesOf(const std::string& stored) {
    std::vector<std::string> pages;
    std::size_t start = 0;
    for (std::size_t ff = stored.find('\f'); ff != std::string::npos; ff = stored.find('\f', start)) {
        pages.push_back(stored.substr(start, ff + 1 - start));
        start = ff + 1;
    }
    if (start != stored.size()) fuzzFail("text after the last form feed");
    return pages;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzSetUp();
    if (size < 5) return 0;
    gSettings = PrintSettings{};
    gSettings.pageLength = static_cast<std::int8_t>(data[0]);
    gSettings.headerLines = static_cast<std::int16_t>(data[1] % 12 - 3);
    gSettings.footerLines = static_cast<std::int16_t>(data[2] % 12 - 3);
    gSettings.leadingBlanks = static_cast<std::int16_t>(data[3] % 8 - 2);
    gSettings.marginPad = static_cast<std::int16_t>(data[4] % 8 - 2);
    writeWhole("input.txt", data + 5, size - 5);
    // A file that starts as a PDF document is not read as text: where it is
    // refused, no page comes of it.
    const bool document = startsAsPdf(std::string_view(reinterpret_cast<const char*>(data + 5), size - 5));

    PageReport& report = screenPageReport();
    if (!createSideFiles(gSettings, report)) fuzzFail("side files");
    splitFile("input.txt", gSettings, report);
    if (!finishSideFiles(report)) fuzzFail("finishing the side files");
    if (!buildReversedFronts(report)) fuzzFail("reversal");

    std::string fronts = readWhole(kFrontsName);
    std::string backs = readWhole(kBacksName);
    std::string reversed = readWhole(kReversedName);
    std::vector<std::string> frontPages = pagesOf(fronts);
    std::vector<std::string> backPages = pagesOf(backs);
    if (frontPages.size() != backPages.size()) fuzzFail("fronts and backs out of step");
    if (frontPages.empty() && !document) fuzzFail("no page");
    if (gPageIndex.frontCount != static_cast<std::int64_t>(frontPages.size() + 1)) fuzzFail("front index count");
    if (gPageIndex.backCount != static_cast<std::int64_t>(backPages.size() + 1)) fuzzFail("back index count");
    if (gPageIndex.frontEnd != static_cast<std::int64_t>(fronts.size())) fuzzFail("front index end");
    if (gPageIndex.backEnd != static_cast<std::int64_t>(backs.size())) fuzzFail("back index end");
    std::string expected;
    for (auto it = frontPages.rbegin(); it != frontPages.rend(); ++it) expected += *it;
    if (reversed != expected) fuzzFail("reversal not exact");
    for (char c : fronts + backs)
        if (c == '\x1A') fuzzFail("Ctrl-Z in a side file");
    for (std::size_t i = 0; i < fronts.size(); ++i)
        if (fronts[i] == '\r' && (i + 1 == fronts.size() || fronts[i + 1] != '\n')) fuzzFail("lone CR");
    deleteSideFiles();
    return 0;
}
