// The PDF writer and its fonts against what must hold whatever is drawn:
// lines of any characters (in fonts, in fallbacks, in none), wide, combining,
// on any column and in any order, on pages of any number; the document that
// comes out opens, read by the PDF documents' module (qpdf), with exactly
// the pages that were ended.

#include "platform/pdfdocs.h"
#include "platform/pdfpages.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

const PdfModule* const pages = versaloPdfModule();
const PdfDocsModule* const docs = versaloPdfDocsModule();

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

bool keep(void* context, const unsigned char* data, std::size_t size) {
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), size);
    return true;
}

// A character from three bytes: mostly the first planes, where the fonts
// have most, sometimes any plane.
char32_t character(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    if (c & 0x80) return static_cast<char32_t>(((c & 0x0F) << 16 | a << 8 | b) % 0x110000);
    if (c & 0x40) return static_cast<char32_t>(a << 8 | b);
    return static_cast<char32_t>(0x20 + a % 0x5F + (b % 4) * 0x100);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The fonts are kept from one input to the next, as from one document
    // of a run to the next, and let go at the end.
    static const bool released = std::atexit([] { pages->releaseFonts(); }) == 0;
    (void)released;
    if (size < 2) return 0;
    double fontSize = 0.5 + data[0] % 40;
    std::string pdf;
    PdfDocument* doc = pages->open(595.28, 841.89, fontSize, keep, &pdf);
    if (doc == nullptr) fail("no document");
    std::int64_t ended = 0;
    std::vector<PageGlyph> line;
    for (std::size_t i = 1; i < size;) {
        std::uint8_t op = data[i++];
        if (op % 16 == 0) {
            pages->endPage(doc);
            ++ended;
        } else if (op % 16 == 1 && i < size) {
            double baseline = 18 + data[i++] * 3.3;
            pages->drawLine(doc, 18 + (op >> 4), baseline, line);
            line.clear();
        } else if (i + 3 <= size) {
            std::int32_t column = data[i] % 128;
            char32_t ch = character(data[i + 1], data[i + 2], op);
            std::int32_t cells = (op >> 4) % 3;
            line.push_back({column, ch, cells});
            i += 3;
        } else {
            break;
        }
    }
    if (!line.empty()) pages->drawLine(doc, 18, 100, line);
    pages->endPage(doc);
    ++ended;
    if (!pages->close(doc)) fail("the document failed");

    int fd = ::memfd_create("pages", MFD_CLOEXEC);
    if (fd < 0 || ::write(fd, pdf.data(), pdf.size()) != static_cast<ssize_t>(pdf.size())) fail("memfd");
    PdfSourceOpened opened = docs->openSource(fd);
    ::close(fd);
    if (opened.source == nullptr) {
        std::fprintf(stderr, "%s\n", opened.reason.c_str());
        fail("the document does not open");
    }
    if (opened.pages != ended) fail("pages lost or gained");
    docs->closeSource(opened.source);
    return 0;
}
