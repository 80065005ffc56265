// The line-printer reading of a pass against what must hold whatever the
// bytes: one page for each form feed (and one for what follows the last),
// every glyph inside its page and its limit, and a cut that leaves out only
// what would cross it.

#include "fuzz/fuzz_support.h"
#include "print/lineprinter.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct Drawn {
    int page, row;
    PageGlyph glyph;
};

class Recorder final : public PageSink {
public:
    std::vector<Drawn> drawn;
    int page = 0;
    void drawLine(int row, std::span<const PageGlyph> glyphs) override {
        for (const PageGlyph& g : glyphs) drawn.push_back({page, row, g});
    }
    void endPage() override { ++page; }
};

LinePrinter readAll(const std::uint8_t* data, std::size_t size, std::int32_t limit, Recorder& recorder) {
    LinePrinter lp;
    lp.sink = &recorder;
    lp.columnLimit = limit;
    for (std::size_t i = 0; i < size; ++i) linePrinterByte(lp, data[i]);
    linePrinterEnd(lp);
    return lp;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzSetUp();
    std::int64_t formFeeds = 0;
    bool afterLast = false;
    std::vector<int> lineFeeds{0};
    for (std::size_t i = 0; i < size; ++i) {
        afterLast = data[i] != '\f';
        if (data[i] == '\f') {
            ++formFeeds;
            lineFeeds.push_back(0);
        } else if (data[i] == '\n') {
            ++lineFeeds.back();
        }
    }

    Recorder whole, cut;
    LinePrinter all = readAll(data, size, 1 << 30, whole);
    LinePrinter some = readAll(data, size, 7, cut);
    if (all.pages != formFeeds + (afterLast ? 1 : 0)) fuzzFail("page count");
    if (whole.page != all.pages) fuzzFail("pages ended");
    if (all.widest != some.widest || all.deepest != some.deepest) fuzzFail("measures depend on the limit");
    std::vector<Drawn> kept;
    for (const Drawn& d : whole.drawn) {
        if (d.glyph.column < 0 || d.glyph.column >= all.widest) fuzzFail("column outside the widest line");
        if (d.row < 0 || d.row >= all.deepest || d.row > lineFeeds[static_cast<std::size_t>(d.page)])
            fuzzFail("row outside its page");
        if (d.glyph.ch < 0x20 || d.glyph.ch == 0x7F || (d.glyph.ch >= 0x80 && d.glyph.ch < 0xA0))
            fuzzFail("a control character drawn");
        // What the cut keeps is what ends inside it: a wide character
        // that would cross it is cut whole.
        if (d.glyph.column + std::max(d.glyph.cells, 1) <= 7) kept.push_back(d);
    }
    // The cut draws what the whole line draws inside it, in the same order;
    // it may draw more on a cell that a cut-off wide character would have
    // filled with its few marks.
    auto same = [](const Drawn& a, const Drawn& b) {
        return a.page == b.page && a.row == b.row && a.glyph.column == b.glyph.column && a.glyph.ch == b.glyph.ch &&
               a.glyph.cells == b.glyph.cells;
    };
    std::size_t at = 0;
    for (const Drawn& d : cut.drawn) {
        if (d.glyph.column + std::max(d.glyph.cells, 1) > 7) fuzzFail("the cut drew past itself");
        if (at < kept.size() && same(kept[at], d)) ++at;
    }
    if (at != kept.size()) fuzzFail("the cut left out a glyph inside it");
    if (some.cut != (kept.size() != whole.drawn.size())) fuzzFail("cut flag");
    return 0;
}
