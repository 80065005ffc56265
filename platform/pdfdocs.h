#pragma once
// PDF documents given as input files: read through a descriptor that the run
// holds, their pages counted and checked, and chosen pages copied, not
// redrawn, onto the sheets of a pass's own PDF, each as a form XObject under
// a transformation that fits it to the sheet. Blank sheets go in between
// where a pass needs them. The document is written through a sink of the
// caller's as it is made, each page's objects as the page is added, so that
// what stays in memory does not grow with the pages; the caller keeps the
// rules of its output (a temporary name renamed into place, a job that is
// cancelled when the document is not finished).
// The calls are those of one object, PdfDocsModule, that the module of
// platform/pdfdocs.cpp makes and platform/modules.h hands out.

#include "platform/modulemark.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The first bytes of a file that is a PDF document; a file that starts
// otherwise is text, whatever it holds further on.
constexpr std::string_view kPdfMagic = "%PDF-";
inline bool startsAsPdf(std::string_view head) { return head.substr(0, kPdfMagic.size()) == kPdfMagic; }

struct PdfSource;

// Takes the next part of a written document; false when it could not be kept.
using PdfDocSink = bool (*)(void* context, const unsigned char* data, std::size_t size);

// Why a document cannot be printed, as the status line words it after the
// file's name.
enum PdfSourceFault {
    PDF_SOURCE_OK,
    PDF_SOURCE_NOT_PDF,    // starts as one but nothing in it reads as PDF
    PDF_SOURCE_DAMAGED,    // its structure cannot be read whole
    PDF_SOURCE_PASSWORD,   // encrypted, and opened only with a password
    PDF_SOURCE_NO_PRINT,   // its owner does not allow printing
    PDF_SOURCE_BAD_PAGE,   // a page that cannot be copied
    PDF_SOURCE_SYSTEM,     // the file could not be read
};

struct PdfSourceOpened {
    PdfSource* source = nullptr; // nullptr with a fault
    PdfSourceFault fault = PDF_SOURCE_OK;
    std::int64_t pages = 0;
    std::string reason; // the fault in words: "it is damaged (...)"
};

// Where a page lands on its sheet beyond fitting it: `shift` moves it right,
// in points, and `turn` turns the whole sheet by 180 degrees.
struct PdfPlacement {
    double shift = 0;
    bool turn = false;
};

// The fitted transformation of one page onto a sheet: the form XObject's
// space to the sheet's, as a PDF matrix [a b c d e f].
struct PdfMatrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};
// `box` is the page's visible box (x0, y0, x1, y1) in its own space, `rotate`
// its /Rotate (any multiple of 90) and `unit` its /UserUnit. The page keeps
// its size unless it does not fit the sheet, is never enlarged, is centred,
// and is turned a quarter when that lets it be printed larger.
PdfMatrix fitPdfPage(const double box[4], int rotate, double unit, double sheetWidth, double sheetHeight,
                     const PdfPlacement& placement);

struct PdfOutput;

class PdfDocsModule {
public:
    ModuleMark mark;

    // Reads the document through its own duplicate of `fd` (a regular file
    // the caller opened and may close at once): the file is never opened
    // again by name, so what is printed is what was checked. Every page's
    // box and contents are checked here, so that a document that opens
    // copies whole.
    virtual PdfSourceOpened openSource(int fd) const = 0;
    // Lets go of the document.
    virtual void closeSource(PdfSource* source) const = 0;

    // A new document of sheets `width` by `height` points, written through
    // `sink` as it is made.
    virtual PdfOutput* startOutput(double width, double height, PdfDocSink sink, void* context) const = 0;
    // Copies page `page` (from 0) of `source` onto a sheet of its own, its
    // objects written at once; false with the reason when it cannot be
    // copied or written (the output is then no good, and what the sink took
    // of it is to be thrown away).
    virtual bool addPage(PdfOutput* out, PdfSource* source, std::int64_t page, const PdfPlacement& placement,
                         std::string& reason) const = 0;
    virtual void addBlankPage(PdfOutput* out) const = 0;
    virtual std::int64_t outputPages(const PdfOutput* out) const = 0;
    // Writes the rest of the document and lets go; false with the reason
    // when it could not be written whole, and the caller then keeps none of it.
    virtual bool finishOutput(PdfOutput* out, std::string& error) const = 0;
    // Lets go without finishing: what the sink took is no document.
    virtual void abandonOutput(PdfOutput* out) const = 0;

protected:
    constexpr explicit PdfDocsModule(ModuleMark m) : mark(m) {}
    ~PdfDocsModule() = default;
};

// The one name the module exports.
extern "C" [[gnu::visibility("default")]] const PdfDocsModule* versaloPdfDocsModule();
