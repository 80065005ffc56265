// A PDF document's bytes against what must hold whatever they are: the
// document opens with its pages or is refused with a reason, never a crash;
// the pages dealt to the two sides, with a blank back for an odd count, give
// as many sheets a side, each placed inside its sheet; and the sides are
// written whole or refused with a reason.

#include "platform/pdfdocs.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The module's own object, its code linked in.
const PdfDocsModule* const docs = versaloPdfDocsModule();

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

bool discard(void* context, const unsigned char*, std::size_t size) {
    *static_cast<std::size_t*>(context) += size;
    return true;
}

// The page's box placed by its matrix lies on the sheet.
void checkPlacement(const double box[4], int rotate, const PdfPlacement& placement) {
    PdfMatrix m = fitPdfPage(box, rotate, 1, 595, 842, placement);
    for (double x : {box[0], box[2]})
        for (double y : {box[1], box[3]}) {
            double px = m.a * x + m.c * y + m.e, py = m.b * x + m.d * y + m.f;
            if (!(px > -0.01 && px < 595.01 && py > -0.01 && py < 842.01)) fail("a page placed off its sheet");
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int fd = ::memfd_create("document", MFD_CLOEXEC);
    if (fd < 0) fail("memfd_create");
    if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) fail("write");
    PdfSourceOpened opened = docs->openSource(fd);
    ::close(fd);
    if ((opened.source == nullptr) != (opened.fault != PDF_SOURCE_OK)) fail("a source without its fault");
    if (opened.source == nullptr) {
        if (opened.reason.empty()) fail("a refusal without a reason");
        if (opened.pages != 0) fail("pages of a refused document");
    } else {
        // Only a file that starts as a PDF opens as one.
        if (size < kPdfMagic.size() || std::string_view(reinterpret_cast<const char*>(data), 5) != kPdfMagic)
            fail("a document that does not start as one");
        std::int64_t pages = std::min<std::int64_t>(opened.pages, 64);
        std::size_t written[2] = {0, 0};
        PdfOutput* fronts = docs->startOutput(595, 842, discard, &written[0]);
        PdfOutput* backs = docs->startOutput(595, 842, discard, &written[1]);
        std::string reason;
        bool copied = true;
        for (std::int64_t p = 0; p < pages && copied; ++p) {
            PdfOutput* side = p % 2 == 0 ? fronts : backs;
            copied = docs->addPage(side, opened.source, p, {p % 2 == 0 ? 36.0 : 0.0, p % 2 == 1}, reason);
            if (!copied && reason.empty()) fail("a page not copied without a reason");
        }
        if (copied) {
            if (pages % 2 == 1) docs->addBlankPage(backs);
            if (docs->outputPages(fronts) != docs->outputPages(backs)) fail("sides of unequal sheets");
            if (docs->outputPages(fronts) != (pages + 1) / 2) fail("sheets that are not the pages");
            for (int side = 0; side < 2; ++side) {
                std::string error;
                bool whole = docs->finishOutput(side == 0 ? fronts : backs, error);
                if (!whole && error.empty()) fail("a side not written without a reason");
                if (whole && written[side] == 0) fail("a side written empty");
            }
        } else {
            docs->abandonOutput(fronts);
            docs->abandonOutput(backs);
        }
        docs->closeSource(opened.source);
    }
    // The fitting, on boxes made of the input's first bytes.
    if (size >= 10) {
        double box[4];
        for (int i = 0; i < 4; ++i) box[i] = (static_cast<double>(data[i * 2]) * 256 + data[i * 2 + 1]) / 8.0 - 100;
        if (box[0] > box[2]) std::swap(box[0], box[2]);
        if (box[1] > box[3]) std::swap(box[1], box[3]);
        if (box[2] - box[0] > 0.5 && box[3] - box[1] > 0.5)
            checkPlacement(box, data[8] % 4 * 90, {static_cast<double>(data[9]), data[9] % 2 == 1});
    }
    return 0;
}
