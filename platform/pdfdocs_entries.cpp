// The object through which the program reaches the module of pdfdocs.cpp.
// It is a file of its own because qpdf's headers of this release compile with
// clang only as C++17, while platform/modules.h needs C++20.

#include "platform/modules.h"
#include "platform/pdfdocs.h"

// Defined in pdfdocs.cpp, and reached from outside the module only through Calls.
PdfSourceOpened openPdfSource(int fd);
void closePdfSource(PdfSource* source);
PdfOutput* startPdfOutput(double width, double height, PdfDocSink sink, void* context);
bool addPdfPage(PdfOutput* out, PdfSource* source, std::int64_t page, const PdfPlacement& placement,
                std::string& reason);
void addBlankPdfPage(PdfOutput* out);
std::int64_t pdfOutputPages(const PdfOutput* out);
bool finishPdfOutput(PdfOutput* out, std::string& error);
void abandonPdfOutput(PdfOutput* out);

namespace {

class Calls final : public PdfDocsModule {
public:
    constexpr Calls() : PdfDocsModule({sizeof(PdfDocsModule), kModuleBuild}) {}
    PdfSourceOpened openSource(int fd) const override { return openPdfSource(fd); }
    void closeSource(PdfSource* source) const override { closePdfSource(source); }
    PdfOutput* startOutput(double width, double height, PdfDocSink sink, void* context) const override {
        return startPdfOutput(width, height, sink, context);
    }
    bool addPage(PdfOutput* out, PdfSource* source, std::int64_t page, const PdfPlacement& placement,
                 std::string& reason) const override {
        return addPdfPage(out, source, page, placement, reason);
    }
    void addBlankPage(PdfOutput* out) const override { addBlankPdfPage(out); }
    std::int64_t outputPages(const PdfOutput* out) const override { return pdfOutputPages(out); }
    bool finishOutput(PdfOutput* out, std::string& error) const override { return finishPdfOutput(out, error); }
    void abandonOutput(PdfOutput* out) const override { abandonPdfOutput(out); }
};

constinit const Calls gCalls;

} // namespace

const PdfDocsModule* versaloPdfDocsModule() { return &gCalls; }
