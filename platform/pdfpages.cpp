#include "platform/pdfpages.h"

#include "platform/codepage.h"
#include "platform/modules.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <string>
#include <unordered_map>
#include <vector>

struct PdfDocument {
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    cairo_scaled_font_t* font = nullptr; // owned by cr
    double advance = 0;
    PdfSink sink = nullptr;
    void* context = nullptr;
    bool sinkFailed = false;
    // Glyph indices of the characters seen so far: the font is asked once
    // for each, not once for every time it is drawn.
    std::vector<unsigned long> ascii = std::vector<unsigned long>(128, kUnknown);
    std::unordered_map<char32_t, unsigned long> others;
    std::vector<cairo_glyph_t> run;
    static constexpr unsigned long kUnknown = ~0UL;
    static constexpr std::size_t kRunGlyphs = 16 * 1024;
};

namespace {

// Called before its definition below.
bool pdfClose(PdfDocument* doc);

constexpr const char* kFontFamily = "monospace";

PdfFontMetrics gMetrics{};

void selectFont(cairo_t* cr, double size) {
    cairo_select_font_face(cr, kFontFamily, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

cairo_status_t writeToSink(void* closure, const unsigned char* data, unsigned int length) {
    auto* doc = static_cast<PdfDocument*>(closure);
    if (!doc->sinkFailed && !doc->sink(doc->context, data, length)) doc->sinkFailed = true;
    // Cairo stops at the first failed write and fails the surface, which
    // would also stop the pages after it; the failure is kept here instead.
    return CAIRO_STATUS_SUCCESS;
}

unsigned long glyphIndex(PdfDocument* doc, char32_t ch) {
    unsigned long* slot = nullptr;
    if (ch < 128) {
        slot = &doc->ascii[ch];
    } else {
        auto [it, added] = doc->others.try_emplace(ch, PdfDocument::kUnknown);
        slot = &it->second;
    }
    if (*slot != PdfDocument::kUnknown) return *slot;
    std::string utf8;
    appendUtf8(utf8, ch);
    cairo_glyph_t* glyphs = nullptr;
    int count = 0;
    *slot = 0; // the font's "missing" glyph, should it have none
    if (cairo_scaled_font_text_to_glyphs(doc->font, 0, 0, utf8.data(), static_cast<int>(utf8.size()), &glyphs,
                                         &count, nullptr, nullptr, nullptr) == CAIRO_STATUS_SUCCESS &&
        count == 1)
        *slot = glyphs[0].index;
    cairo_glyph_free(glyphs);
    return *slot;
}


PdfFontMetrics pdfFontMetrics() {
    // The font is looked up once a run, not for every document.
    if (gMetrics.advance > 0) return gMetrics;
    // Measured at a large size, where hinting rounds least.
    constexpr double kSize = 1000;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* cr = cairo_create(surface);
    selectFont(cr, kSize);
    cairo_font_extents_t fe{};
    cairo_font_extents(cr, &fe);
    cairo_text_extents_t te{};
    cairo_text_extents(cr, "M", &te);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    double advance = te.x_advance > 0 ? te.x_advance : fe.max_x_advance;
    gMetrics = {advance / kSize, fe.ascent / kSize};
    return gMetrics;
}

PdfDocument* pdfOpen(double width, double height, double fontSize, PdfSink sink, void* context) {
    auto* doc = new PdfDocument;
    doc->sink = sink;
    doc->context = context;
    doc->surface = cairo_pdf_surface_create_for_stream(writeToSink, doc, width, height);
    doc->cr = cairo_create(doc->surface);
    if (cairo_status(doc->cr) != CAIRO_STATUS_SUCCESS) {
        pdfClose(doc);
        return nullptr;
    }
    cairo_pdf_surface_set_metadata(doc->surface, CAIRO_PDF_METADATA_CREATOR, "VERSALO");
    selectFont(doc->cr, fontSize);
    cairo_set_source_rgb(doc->cr, 0, 0, 0);
    doc->font = cairo_get_scaled_font(doc->cr);
    doc->advance = pdfFontMetrics().advance * fontSize;
    return doc;
}

namespace {

void showRun(PdfDocument* doc) {
    if (!doc->run.empty()) cairo_show_glyphs(doc->cr, doc->run.data(), static_cast<int>(doc->run.size()));
    doc->run.clear();
}

} // namespace

// Cairo spends most of a page on each drawing call it replays when the page
// ends, not on each glyph: a page's glyphs go to it in as few calls as their
// number allows.
void pdfDrawLine(PdfDocument* doc, double x, double baseline, std::span<const PageGlyph> glyphs) {
    // Where a glyph does not follow the one before, cairo writes the gap as a
    // number, which costs it more than a glyph: the single blank between two
    // words is drawn as the font's space instead (which draws nothing, also
    // where it falls on a character that a backspace drew over).
    unsigned long space = glyphIndex(doc, ' ');
    std::int32_t next = glyphs.empty() ? 0 : glyphs.front().column;
    for (const PageGlyph& g : glyphs) {
        if (space != 0 && g.column == next + 1) doc->run.push_back({space, x + next * doc->advance, baseline});
        unsigned long index = g.ch < 128 ? doc->ascii[g.ch] : PdfDocument::kUnknown;
        if (index == PdfDocument::kUnknown) index = glyphIndex(doc, g.ch);
        doc->run.push_back({index, x + g.column * doc->advance, baseline});
        next = g.column + 1;
    }
    if (doc->run.size() >= PdfDocument::kRunGlyphs) showRun(doc);
}

void pdfEndPage(PdfDocument* doc) {
    showRun(doc);
    cairo_show_page(doc->cr);
}

bool pdfClose(PdfDocument* doc) {
    bool ok = true;
    if (doc->cr) {
        showRun(doc);
        ok = cairo_status(doc->cr) == CAIRO_STATUS_SUCCESS;
        cairo_destroy(doc->cr);
    }
    if (doc->surface) {
        cairo_surface_finish(doc->surface);
        ok = ok && cairo_surface_status(doc->surface) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(doc->surface);
    }
    ok = ok && !doc->sinkFailed;
    delete doc;
    return ok;
}

void pdfReleaseFonts() {
    gMetrics = {};
    cairo_debug_reset_static_data();
    FcFini();
}

class Calls final : public PdfModule {
public:
    constexpr Calls() : PdfModule({sizeof(PdfModule), kModuleBuild}) {}
    PdfFontMetrics fontMetrics() const override { return pdfFontMetrics(); }
    PdfDocument* open(double width, double height, double fontSize, PdfSink sink, void* context) const override {
        return pdfOpen(width, height, fontSize, sink, context);
    }
    void drawLine(PdfDocument* doc, double x, double baseline, std::span<const PageGlyph> glyphs) const override {
        pdfDrawLine(doc, x, baseline, glyphs);
    }
    void endPage(PdfDocument* doc) const override { pdfEndPage(doc); }
    bool close(PdfDocument* doc) const override { return pdfClose(doc); }
    void releaseFonts() const override { pdfReleaseFonts(); }
};

constinit const Calls gCalls;

} // namespace

const PdfModule* versaloPdfModule() { return &gCalls; }
