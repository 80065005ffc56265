#include "platform/pdfdocs.h"

// qpdf's old PointerHolder is not used here; this says so before its headers.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/FileInputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <set>
#include <stdexcept>
#include <unistd.h>
#include <vector>

struct PdfSource {
    std::unique_ptr<QPDF> pdf;
    std::vector<QPDFObjectHandle> pages;
};

struct PdfOutput {
    QPDF pdf;
    double width = 0, height = 0;
    std::int64_t pages = 0;
    // The copied content streams already made into a form: a stream that two
    // pages share is made a form once, and the second page gets one of its own.
    std::set<QPDFObjGen> forms;
    // The documents whose pages it copied: their streams are read only as
    // the output is written, and a stream that cannot be read then (the
    // file cut short under the run) would be written as an empty page.
    std::set<PdfSource*> sources;
};

namespace {

// What a page shows and how it is turned, read once for the check at
// opening and again when it is copied.
struct PageGeometry {
    std::array<double, 4> box{};
    int rotate = 0;
    double unit = 1;
};

bool readBox(QPDFObjectHandle box, std::array<double, 4>& out) {
    if (!box.isArray() || box.getArrayNItems() != 4) return false;
    for (int i = 0; i < 4; ++i) {
        QPDFObjectHandle n = box.getArrayItem(i);
        if (!n.isNumber()) return false;
        out[static_cast<std::size_t>(i)] = n.getNumericValue();
        if (!std::isfinite(out[static_cast<std::size_t>(i)])) return false;
    }
    // A box may give its corners in any order.
    if (out[0] > out[2]) std::swap(out[0], out[2]);
    if (out[1] > out[3]) std::swap(out[1], out[3]);
    return out[2] - out[0] > 0 && out[3] - out[1] > 0;
}

// The part of the page a viewer shows: the crop box within the media box.
bool readGeometry(QPDFObjectHandle page, PageGeometry& g) {
    QPDFPageObjectHelper helper(page);
    if (!readBox(helper.getMediaBox(), g.box)) return false;
    std::array<double, 4> crop{};
    QPDFObjectHandle cropBox = helper.getAttribute("/CropBox", false);
    if (readBox(cropBox, crop)) {
        std::array<double, 4> cut{std::max(crop[0], g.box[0]), std::max(crop[1], g.box[1]),
                                  std::min(crop[2], g.box[2]), std::min(crop[3], g.box[3])};
        // A crop box outside the media box shows nothing; viewers take the media box then.
        if (cut[2] > cut[0] && cut[3] > cut[1]) g.box = cut;
    }
    QPDFObjectHandle rotate = helper.getAttribute("/Rotate", false);
    if (rotate.isInteger()) {
        long long r = rotate.getIntValue() % 360;
        if (r < 0) r += 360;
        g.rotate = r % 90 == 0 ? static_cast<int>(r) : 0;
    }
    QPDFObjectHandle unit = page.getKey("/UserUnit");
    if (unit.isNumber()) {
        double u = unit.getNumericValue();
        if (std::isfinite(u) && u > 0) g.unit = u;
    }
    return true;
}

bool contentsCopyable(QPDFObjectHandle contents) {
    if (contents.isNull() || contents.isStream()) return true;
    if (!contents.isArray()) return false;
    for (int i = 0; i < contents.getArrayNItems(); ++i) {
        QPDFObjectHandle part = contents.getArrayItem(i);
        if (!part.isStream() && !part.isNull()) return false;
    }
    return true;
}

// Reads every object that the pages reach, so that an object that is not
// where the cross-reference table says (which qpdf finds only as it reads
// it, with a warning) makes the document damaged now, as it is opened,
// rather than the pass it was to fill when its pages are written. Only
// the objects are read: their streams' data is read once, as it is copied.
void readEveryPageObject(const std::vector<QPDFObjectHandle>& pages) {
    std::set<QPDFObjGen> seen;
    std::vector<QPDFObjectHandle> todo(pages.begin(), pages.end());
    while (!todo.empty()) {
        QPDFObjectHandle object = todo.back();
        todo.pop_back();
        if (object.isIndirect() && !seen.insert(object.getObjGen()).second) continue;
        if (object.isStream()) {
            todo.push_back(object.getDict());
        } else if (object.isArray()) {
            for (int i = 0; i < object.getArrayNItems(); ++i) todo.push_back(object.getArrayItem(i));
        } else if (object.isDictionary()) {
            for (const std::string& key : object.getKeys()) todo.push_back(object.getKey(key));
        }
    }
}

bool pageCopyable(QPDFObjectHandle page) {
    PageGeometry g;
    if (!page.isDictionary() || !readGeometry(page, g)) return false;
    QPDFObjectHandle resources = QPDFPageObjectHelper(page).getAttribute("/Resources", false);
    if (!resources.isNull() && !resources.isDictionary()) return false;
    return contentsCopyable(page.getKey("/Contents"));
}

// Whether anything in the file's start reads as a PDF object: a file that
// only starts as a PDF is no damaged document but none at all.
bool holdsPdfObjects(int fd) {
    char head[64 * 1024];
    ssize_t n = ::pread(fd, head, sizeof head, 0);
    if (n <= 0) return false;
    std::string_view text(head, static_cast<std::size_t>(n));
    return text.find(" obj") != std::string_view::npos || text.find("\nobj") != std::string_view::npos ||
           text.find("\robj") != std::string_view::npos;
}

PdfSourceOpened refused(PdfSourceFault fault, std::string reason) {
    PdfSourceOpened result;
    result.fault = fault;
    result.reason = std::move(reason);
    return result;
}

// qpdf's messages open with the file's description and an offset; the reason
// is what follows them.
std::string qpdfReason(const QPDFExc& e) {
    std::string message = e.getMessageDetail();
    return message.empty() ? std::string(e.what()) : message;
}

class SinkPipeline final : public Pipeline {
public:
    SinkPipeline(PdfDocSink sink, void* context) : Pipeline("versalo output", nullptr), sink_(sink), context_(context) {}
    void write(unsigned char const* data, size_t len) override {
        // Writing stops at the first part that was not kept: what follows is lost anyway.
        if (len > 0 && !sink_(context_, data, len)) throw std::runtime_error("the document could not be kept");
    }
    void finish() override {}

private:
    PdfDocSink sink_;
    void* context_;
};

// Numbers in a content stream, never in the locale's form.
void appendNumber(std::string& out, double value) {
    if (std::fabs(value) < 5e-7) value = 0;
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    if (ec != std::errc()) {
        out += '0';
        return;
    }
    // Trailing zeros say nothing.
    char* last = end;
    while (last > buffer && last[-1] == '0') --last;
    if (last > buffer && last[-1] == '.') --last;
    out.append(buffer, last);
}

QPDFObjectHandle boxArray(double x0, double y0, double x1, double y1) {
    QPDFObjectHandle box = QPDFObjectHandle::newArray();
    for (double v : {x0, y0, x1, y1}) box.appendItem(QPDFObjectHandle::newReal(v, 6, true));
    return box;
}

// An object of the source, copied: a direct one is made indirect in the
// source first, as only those can be copied.
QPDFObjectHandle copyFrom(QPDF& out, QPDF& source, QPDFObjectHandle object) {
    if (!object.isIndirect()) object = source.makeIndirectObject(object);
    return out.copyForeignObject(object);
}

// The contents of a page of several streams, joined as one: each stream
// decoded, in order, read from the source when the output is written.
class JoinedContents final : public QPDFObjectHandle::StreamDataProvider {
public:
    explicit JoinedContents(std::vector<QPDFObjectHandle> parts) : StreamDataProvider(true), parts_(std::move(parts)) {}
    bool provideStreamData(QPDFObjGen const&, Pipeline* pipeline, bool suppressWarnings, bool willRetry) override {
        // Each part ends what it is piped into; the joined stream goes on.
        class Part final : public Pipeline {
        public:
            explicit Part(Pipeline* to) : Pipeline("content part", to) {}
            void write(unsigned char const* data, size_t len) override { getNext()->write(data, len); }
            void finish() override {}
        } part(pipeline);
        for (QPDFObjectHandle& stream : parts_) {
            if (!stream.pipeStreamData(&part, nullptr, 0, qpdf_dl_all, suppressWarnings, willRetry)) return false;
            // Streams split between tokens only, and the next may start at once.
            pipeline->write(reinterpret_cast<const unsigned char*>("\n"), 1);
        }
        pipeline->finish();
        return true;
    }

private:
    std::vector<QPDFObjectHandle> parts_;
};

// The page as a form XObject of the output. A page of one content stream has
// that stream copied as it is stored, so it is neither decoded nor packed
// again; one of several streams is joined into one by qpdf.
QPDFObjectHandle pageForm(PdfOutput& out, PdfSource& source, QPDFObjectHandle page, const PageGeometry& g) {
    QPDFPageObjectHelper helper(page);
    QPDFObjectHandle contents = page.getKey("/Contents");
    QPDFObjectHandle form;
    if (contents.isStream() && contents.isIndirect()) {
        form = out.pdf.copyForeignObject(contents);
        // The stream may also be a form of the document's own, drawn by
        // another page with its own box and matrix: the page's form is a
        // stream of its own over the same data, whose dictionary this changes.
        if (!out.forms.insert(form.getObjGen()).second || !form.getDict().getKey("/Subtype").isNull())
            form = form.copyStream();
    }
    if (!form.isInitialized()) {
        std::vector<QPDFObjectHandle> parts;
        if (contents.isStream()) parts.push_back(contents);
        for (int i = 0; contents.isArray() && i < contents.getArrayNItems(); ++i)
            if (contents.getArrayItem(i).isStream()) parts.push_back(contents.getArrayItem(i));
        form = QPDFObjectHandle::newStream(&out.pdf);
        form.replaceStreamData(std::make_shared<JoinedContents>(std::move(parts)), QPDFObjectHandle::newNull(),
                               QPDFObjectHandle::newNull());
        out.forms.insert(form.getObjGen());
    }
    QPDFObjectHandle dict = form.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    dict.replaceKey("/FormType", QPDFObjectHandle::newInteger(1));
    dict.replaceKey("/BBox", boxArray(g.box[0], g.box[1], g.box[2], g.box[3]));
    dict.removeKey("/Matrix");
    QPDFObjectHandle resources = helper.getAttribute("/Resources", false);
    dict.replaceKey("/Resources", resources.isDictionary() ? copyFrom(out.pdf, *source.pdf, resources)
                                                           : QPDFObjectHandle::newDictionary());
    // A page drawn as a transparency group stays one.
    QPDFObjectHandle group = page.getKey("/Group");
    if (group.isDictionary()) dict.replaceKey("/Group", copyFrom(out.pdf, *source.pdf, group));
    else dict.removeKey("/Group");
    return form;
}

QPDFObjectHandle newSheet(PdfOutput& out) {
    QPDFObjectHandle sheet = QPDFObjectHandle::newDictionary();
    sheet.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    sheet.replaceKey("/MediaBox", boxArray(0, 0, out.width, out.height));
    sheet.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
    return sheet;
}

void appendSheet(PdfOutput& out, QPDFObjectHandle sheet) {
    QPDFPageDocumentHelper(out.pdf).addPage(QPDFPageObjectHelper(out.pdf.makeIndirectObject(sheet)), false);
    ++out.pages;
}

// Affine maps in PDF's order: x' = a x + c y + e, y' = b x + d y + f.
PdfMatrix then(const PdfMatrix& first, const PdfMatrix& second) {
    return {
        first.a * second.a + first.b * second.c,
        first.a * second.b + first.b * second.d,
        first.c * second.a + first.d * second.c,
        first.c * second.b + first.d * second.d,
        first.e * second.a + first.f * second.c + second.e,
        first.e * second.b + first.f * second.d + second.f,
    };
}

} // namespace

PdfMatrix fitPdfPage(const double box[4], int rotate, double unit, double sheetWidth, double sheetHeight,
                     const PdfPlacement& placement) {
    double w = box[2] - box[0], h = box[3] - box[1];
    // The page's own corner to the origin.
    PdfMatrix m{1, 0, 0, 1, -box[0], -box[1]};
    // /Rotate turns the page clockwise as it is shown.
    switch (((rotate % 360) + 360) % 360) {
    case 90: m = then(m, {0, -1, 1, 0, 0, w}); std::swap(w, h); break;
    case 180: m = then(m, {-1, 0, 0, -1, w, h}); break;
    case 270: m = then(m, {0, 1, -1, 0, h, 0}); std::swap(w, h); break;
    default: break;
    }
    m = then(m, {unit, 0, 0, unit, 0, 0});
    w *= unit;
    h *= unit;
    // The shift keeps its room at the left; a sheet narrower than the shift
    // still gets its page, small, at the right edge.
    double shift = std::clamp(placement.shift, 0.0, sheetWidth * 0.9);
    double room = sheetWidth - shift;
    constexpr double kSlack = 1e-6;
    double upright = std::min({1.0, room / w, sheetHeight / h});
    double turned = std::min({1.0, room / h, sheetHeight / w});
    // A page turned a quarter, counter-clockwise, only when that cuts less
    // of it: a landscape page on a portrait sheet.
    if (upright < 1.0 - kSlack && turned > upright * (1.0 + kSlack)) {
        m = then(m, {0, 1, -1, 0, h, 0});
        std::swap(w, h);
        upright = turned;
    }
    double s = upright;
    double pw = w * s, ph = h * s;
    double x = std::min((sheetWidth - pw) / 2 + shift, sheetWidth - pw);
    double y = (sheetHeight - ph) / 2;
    m = then(m, {s, 0, 0, s, x, y});
    if (placement.turn) m = then(m, {-1, 0, 0, -1, sheetWidth, sheetHeight});
    return m;
}

PdfSourceOpened openPdfSource(int fd) {
    int own = ::dup(fd);
    if (own < 0) return refused(PDF_SOURCE_SYSTEM, std::strerror(errno));
    char head[8] = {};
    ssize_t n = ::pread(own, head, kPdfMagic.size(), 0);
    if (n < 0) {
        int err = errno;
        ::close(own);
        return refused(PDF_SOURCE_SYSTEM, std::strerror(err));
    }
    if (!startsAsPdf(std::string_view(head, static_cast<std::size_t>(n)))) {
        ::close(own);
        return refused(PDF_SOURCE_NOT_PDF, "it is not a PDF document");
    }
    bool objects = holdsPdfObjects(own);
    FILE* file = ::fdopen(own, "rb");
    if (file == nullptr) {
        int err = errno;
        ::close(own);
        return refused(PDF_SOURCE_SYSTEM, std::strerror(err));
    }
    auto source = std::make_unique<PdfSource>();
    try {
        source->pdf = std::make_unique<QPDF>();
        QPDF& pdf = *source->pdf;
        pdf.setSuppressWarnings(true);
        // A cross-reference table that has to be rebuilt from the objects
        // themselves may give back fewer pages than the document had: such a
        // document is refused, not printed in part.
        pdf.setAttemptRecovery(false);
        auto input = std::make_shared<FileInputSource>("document", file, true);
        file = nullptr;
        pdf.processInputSource(input, "");
        if (pdf.isEncrypted() && !pdf.allowPrintLowRes())
            return refused(PDF_SOURCE_NO_PRINT, "its owner does not allow printing it");
        source->pages = pdf.getAllPages();
        for (std::size_t i = 0; i < source->pages.size(); ++i) {
            if (!pageCopyable(source->pages[i]))
                return refused(PDF_SOURCE_BAD_PAGE, "page " + std::to_string(i + 1) + " cannot be copied");
        }
        readEveryPageObject(source->pages);
        if (pdf.anyWarnings()) {
            std::vector<QPDFExc> warnings = pdf.getWarnings();
            return refused(PDF_SOURCE_DAMAGED, "it is damaged (" + qpdfReason(warnings.front()) + ")");
        }
        // What a filled form shows is in its fields' appearances, not in the
        // pages' contents: the annotations marked for printing become part
        // of their pages, as a viewer prints them, before a page is copied.
        bool annotated = std::any_of(source->pages.begin(), source->pages.end(),
                                     [](QPDFObjectHandle page) { return page.getKey("/Annots").isArray(); });
        if (annotated) {
            QPDFAcroFormDocumentHelper(pdf).generateAppearancesIfNeeded();
            QPDFPageDocumentHelper(pdf).flattenAnnotations(an_print);
            // Annotations that could not be drawn are left off, as a viewer leaves them.
            pdf.getWarnings();
        }
    } catch (const QPDFExc& e) {
        if (file) std::fclose(file);
        if (e.getErrorCode() == qpdf_e_password) return refused(PDF_SOURCE_PASSWORD, "it needs a password");
        if (!objects) return refused(PDF_SOURCE_NOT_PDF, "it is not a PDF document");
        return refused(PDF_SOURCE_DAMAGED, "it is damaged (" + qpdfReason(e) + ")");
    } catch (const std::bad_alloc&) {
        // No exception crosses into the program, whose C++ runtime is not this one.
        if (file) std::fclose(file);
        return refused(PDF_SOURCE_SYSTEM, "there is not enough memory to read it");
    } catch (const std::exception& e) {
        if (file) std::fclose(file);
        if (!objects) return refused(PDF_SOURCE_NOT_PDF, "it is not a PDF document");
        return refused(PDF_SOURCE_DAMAGED, std::string("it is damaged (") + e.what() + ")");
    }
    PdfSourceOpened opened;
    opened.pages = static_cast<std::int64_t>(source->pages.size());
    opened.source = source.release();
    return opened;
}

void closePdfSource(PdfSource* source) { delete source; }

PdfOutput* startPdfOutput(double width, double height) {
    auto out = std::make_unique<PdfOutput>();
    out->pdf.emptyPDF();
    out->pdf.setSuppressWarnings(true);
    out->width = width;
    out->height = height;
    return out.release();
}

bool addPdfPage(PdfOutput* out, PdfSource* source, std::int64_t page, const PdfPlacement& placement,
                std::string& reason) {
    if (page < 0 || page >= static_cast<std::int64_t>(source->pages.size())) {
        reason = "no page " + std::to_string(page + 1);
        return false;
    }
    try {
        QPDFObjectHandle original = source->pages[static_cast<std::size_t>(page)];
        PageGeometry g;
        if (!readGeometry(original, g)) {
            reason = "page " + std::to_string(page + 1) + " cannot be copied";
            return false;
        }
        QPDFObjectHandle form = pageForm(*out, *source, original, g);
        PdfMatrix m = fitPdfPage(g.box.data(), g.rotate, g.unit, out->width, out->height, placement);
        std::string content = "q ";
        for (double v : {m.a, m.b, m.c, m.d, m.e, m.f}) {
            appendNumber(content, v);
            content += ' ';
        }
        content += "cm /Pg Do Q\n";
        QPDFObjectHandle sheet = newSheet(*out);
        QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
        xobjects.replaceKey("/Pg", form);
        sheet.getKey("/Resources").replaceKey("/XObject", xobjects);
        sheet.replaceKey("/Contents", QPDFObjectHandle::newStream(&out->pdf, content));
        appendSheet(*out, sheet);
        out->sources.insert(source);
        return true;
    } catch (const std::bad_alloc&) {
        reason = "page " + std::to_string(page + 1) + " cannot be copied: there is not enough memory";
        return false;
    } catch (const std::exception& e) {
        reason = "page " + std::to_string(page + 1) + " cannot be copied (" + e.what() + ")";
        return false;
    }
}

void addBlankPdfPage(PdfOutput* out) { appendSheet(*out, newSheet(*out)); }

std::int64_t pdfOutputPages(const PdfOutput* out) { return out->pages; }

bool finishPdfOutput(PdfOutput* out, PdfDocSink sink, void* context, std::string& error) {
    std::unique_ptr<PdfOutput> owned(out);
    try {
        SinkPipeline pipeline(sink, context);
        QPDFWriter writer(owned->pdf);
        writer.setOutputPipeline(&pipeline);
        writer.write();
        // A document whose streams could not all be read gave pages without
        // what they show: no output rather than one with blank pages.
        std::vector<QPDFExc> warnings = owned->pdf.getWarnings();
        for (PdfSource* source : owned->sources)
            for (QPDFExc& w : source->pdf->getWarnings()) warnings.push_back(w);
        if (!warnings.empty()) {
            error = "a document could not be read whole (" + qpdfReason(warnings.front()) + ")";
            return false;
        }
        return true;
    } catch (const std::bad_alloc&) {
        error = "there is not enough memory to write it";
        return false;
    } catch (const QPDFExc& e) {
        error = qpdfReason(e);
    } catch (const std::exception& e) {
        error = e.what();
    }
    return false;
}

void abandonPdfOutput(PdfOutput* out) { delete out; }
