#include "platform/pdfdocs.h"

// qpdf's old PointerHolder is not used here; this says so before its headers.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/InputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFFormFieldObjectHelper.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFAnnotationObjectHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// How many pages of a document one reading of it serves. qpdf keeps every
// object it has read until its reading of the file is let go, so a long
// document is read some pages at a time, each time anew from the file. Each
// reading reads the cross-reference table again, which takes longer the
// more objects the document has: a reading serves at least an eighth of
// the pages (of objects, three a page), so that a document is read at most
// some eight times over a pass, not once every thousand pages.
constexpr std::int64_t kPagesAReading = 1024;
std::int64_t pagesAReading(QPDF& pdf) {
    QPDFObjectHandle size = pdf.getTrailer().getKey("/Size");
    long long objects = size.isInteger() ? size.getIntValue() : 0;
    return std::max<std::int64_t>(kPagesAReading, objects / 24);
}

// A document's bytes read with pread through a block of its own: qpdf's
// file source seeks and reads the file again for each few bytes it looks
// at, a pair of system calls each, and the cross-reference table alone is
// read some twenty bytes at a time.
class PreadSource final : public InputSource {
public:
    explicit PreadSource(int fd) : fd_(fd) {}
    std::string const& getName() const override { return name_; }
    qpdf_offset_t tell() override { return pos_; }
    void rewind() override { pos_ = 0; }
    void seek(qpdf_offset_t offset, int whence) override {
        qpdf_offset_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? pos_ : fileSize();
        if (offset < 0 && base < -offset) throw std::runtime_error("a seek before the start of the document");
        pos_ = base + offset;
    }
    void unreadCh(char) override {
        if (pos_ > 0) --pos_;
    }
    size_t read(char* to, size_t length) override {
        last_offset = pos_;
        size_t done = 0;
        while (done < length) {
            if (pos_ >= blockStart_ && pos_ < blockStart_ + static_cast<qpdf_offset_t>(block_.size())) {
                size_t at = static_cast<size_t>(pos_ - blockStart_);
                size_t n = std::min(length - done, block_.size() - at);
                std::memcpy(to + done, block_.data() + at, n);
                done += n;
                pos_ += static_cast<qpdf_offset_t>(n);
                continue;
            }
            // A long read, a stream's data, goes past the block.
            if (length - done >= kBlock) {
                size_t n = readAt(to + done, length - done, pos_);
                done += n;
                pos_ += static_cast<qpdf_offset_t>(n);
                break;
            }
            block_.resize(kBlock);
            size_t n = readAt(block_.data(), kBlock, pos_);
            block_.resize(n);
            blockStart_ = pos_;
            if (n == 0) break;
        }
        return done;
    }
    qpdf_offset_t findAndSkipNextEOL() override {
        char ch;
        for (;;) {
            if (read(&ch, 1) == 0) return pos_;
            if (ch == '\r' || ch == '\n') break;
        }
        qpdf_offset_t eol = pos_ - 1;
        while (read(&ch, 1) == 1) {
            if (ch != '\r' && ch != '\n') {
                unreadCh(ch);
                break;
            }
        }
        return eol;
    }

private:
    static constexpr size_t kBlock = 64 * 1024;
    size_t readAt(char* to, size_t length, qpdf_offset_t at) {
        for (;;) {
            ssize_t n = ::pread(fd_, to, length, at);
            if (n >= 0) return static_cast<size_t>(n);
            if (errno != EINTR) throw std::system_error(errno, std::generic_category());
        }
    }
    qpdf_offset_t fileSize() {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) throw std::system_error(errno, std::generic_category());
        return st.st_size;
    }
    int fd_;
    std::string name_ = "document";
    qpdf_offset_t pos_ = 0;
    std::vector<char> block_;
    qpdf_offset_t blockStart_ = 0;
};

} // namespace

struct PdfSource {
    int fd = -1; // the run's own descriptor, which every reading reads through
    std::unique_ptr<QPDF> reading;
    std::int64_t readSince = 0; // pages copied through this reading
    std::int64_t perReading = 0; // pages a reading serves
    // The output whose pages the reading serves, and whether the objects
    // that output has written were let go in it: they read as null there
    // and are read again only in a new reading.
    std::uint64_t readFor = 0; // the output's serial number: another may come at the same address
    bool thinned = false;
    // The pages by their object numbers, found again in each reading; or,
    // for a document that is kept in memory whole, the pages themselves.
    std::vector<QPDFObjGen> ids;
    std::vector<QPDFObjectHandle> pages;
    bool whole = false;
    // Whether qpdf finds the length of a stream whose /Length is wrong (it
    // warns of each): only for a document that cannot be read otherwise.
    bool recover = false;
    bool lengthWrong = false; // the reading without mending found a stream's length wrong
    // The document's layers (optional content groups) that are off when it
    // is printed, by their object numbers.
    std::set<QPDFObjGen> hiddenLayers;

    std::int64_t count() const { return static_cast<std::int64_t>(whole ? pages.size() : ids.size()); }
    ~PdfSource() {
        pages.clear();
        reading.reset();
        if (fd >= 0) ::close(fd);
    }
};

// The pass's document, written as it is made: only the places of its
// objects, its sheets' numbers and, for each document copied from, which of
// its objects are written under which number stay behind.
struct PdfOutput {
    PdfDocSink sink = nullptr;
    void* context = nullptr;
    double width = 0, height = 0;
    std::string sheetBox; // the sheets' /MediaBox
    std::string pending;  // not yet handed to the sink
    std::uint64_t offset = 0;
    std::vector<std::uint64_t> offsets; // of object n at n - 1; object 1 is the page tree
    std::vector<std::uint32_t> sheets;
    std::unordered_map<PdfSource*, std::unordered_map<std::uint64_t, std::uint32_t>> copied;
    // The layers written, by their numbers here, and whether each is off.
    std::vector<std::pair<std::uint32_t, bool>> layers;
    // The first failure: the document is no good after it, and nothing more is written.
    std::string fault;
    std::uint64_t serial = 0;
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

// This file is built as C++17 where qpdf's headers ask it, which has no
// starts_with.
bool beginsWith(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The warnings of a stream's length found where /Length did not put it;
// without mending, the first of them comes alone, and the stream reads as
// null.
constexpr const char* kNoEndstream = "expected endstream";
bool lengthMended(const std::string& detail, bool mending) {
    return (mending && detail == kNoEndstream) || detail == "attempting to recover stream length" ||
           beginsWith(detail, "recovered stream length: ");
}

// qpdf's warnings of a reading, taken: the first that says the document is
// not as its cross-reference table has it, if any. Two lose nothing: a
// trailer whose /Size is not one more than its highest object number
// (common after an update appended to a file), as qpdf reads every object
// all the same; and a page that the page tree lists twice, which qpdf's
// list of pages holds as a copy of its own at the second place, so that
// each listing prints, as viewers show it. A stream's length mended, in a
// reading that mends, loses nothing either, nor a page or a node of the
// page tree without its /Type (or with another), which qpdf's list of
// pages takes by its place in the tree, as viewers do, and gives its type;
// nor a stream's data that starts after a carriage return alone, after
// blanks, or after no line end at all, where qpdf and viewers start it.
std::optional<QPDFExc> firstFault(QPDF& pdf, bool mending) {
    if (!pdf.anyWarnings()) return std::nullopt;
    for (QPDFExc& w : pdf.getWarnings()) {
        const std::string& detail = w.getMessageDetail();
        if (detail.find("reported number of objects") == std::string::npos &&
            detail.find("appears more than once in the pages tree") == std::string::npos &&
            !lengthMended(detail, mending) && !beginsWith(detail, "/Type key should be /Page") &&
            !beginsWith(detail, "stream keyword followed by carriage return only") &&
            !beginsWith(detail, "stream keyword followed by extraneous whitespace") &&
            !beginsWith(detail, "stream keyword not followed by proper line terminator"))
            return w;
    }
    return std::nullopt;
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

// Contents of several streams are decoded as they are joined into the
// page's one form, with the pass half written: each part is decoded here
// once, so that one whose data is damaged, or whose filter qpdf does not
// know (its bytes would be taken for the page's operators), refuses the
// document as it is opened rather than the pass of every file it was in.
bool partsDecode(QPDFObjectHandle contents) {
    if (!contents.isArray()) return true;
    class Discard final : public Pipeline {
    public:
        Discard() : Pipeline("decoded part", nullptr) {}
        void write(unsigned char const*, size_t) override {}
        void finish() override {}
    };
    for (int i = 0; i < contents.getArrayNItems(); ++i) {
        QPDFObjectHandle part = contents.getArrayItem(i);
        if (!part.isStream()) continue;
        QPDF* owner = part.getOwningQPDF();
        std::size_t warned = owner ? owner->numWarnings() : 0;
        Discard none;
        bool filtered = false;
        bool read = part.pipeStreamData(&none, &filtered, 0, qpdf_dl_all, true, false);
        if (!read || !filtered || (owner && owner->numWarnings() != warned)) return false;
    }
    return true;
}

bool pageCopyable(QPDFObjectHandle page) {
    PageGeometry g;
    if (!page.isDictionary() || !readGeometry(page, g)) return false;
    QPDFObjectHandle resources = QPDFPageObjectHelper(page).getAttribute("/Resources", false);
    if (!resources.isNull() && !resources.isDictionary()) return false;
    QPDFObjectHandle contents = page.getKey("/Contents");
    return contentsCopyable(contents) && partsDecode(contents);
}

// The layers of a document that are off when it is printed: those its
// default configuration turns off, and those whose use for printing says
// so where that configuration lets printing decide. The pass's document
// has its own configuration, made of these, so that what the document
// hides does not show on the sheet.
std::set<QPDFObjGen> hiddenLayersOf(QPDF& pdf) {
    std::set<QPDFObjGen> hidden;
    QPDFObjectHandle properties = pdf.getRoot().getKey("/OCProperties");
    if (!properties.isDictionary()) return hidden;
    QPDFObjectHandle groups = properties.getKey("/OCGs");
    QPDFObjectHandle config = properties.getKey("/D");
    if (!groups.isArray() || !config.isDictionary()) return hidden;
    auto listed = [](QPDFObjectHandle list) {
        std::set<QPDFObjGen> ids;
        for (int i = 0; list.isArray() && i < list.getArrayNItems(); ++i)
            if (list.getArrayItem(i).isIndirect()) ids.insert(list.getArrayItem(i).getObjGen());
        return ids;
    };
    QPDFObjectHandle base = config.getKey("/BaseState");
    bool offUnlessOn = base.isName() && base.getName() == "/OFF";
    std::set<QPDFObjGen> on = listed(config.getKey("/ON")), off = listed(config.getKey("/OFF")), byPrinting;
    QPDFObjectHandle automatic = config.getKey("/AS");
    for (int i = 0; automatic.isArray() && i < automatic.getArrayNItems(); ++i) {
        QPDFObjectHandle rule = automatic.getArrayItem(i);
        QPDFObjectHandle event = rule.isDictionary() ? rule.getKey("/Event") : QPDFObjectHandle::newNull();
        if (event.isName() && event.getName() == "/Print") byPrinting.merge(listed(rule.getKey("/OCGs")));
    }
    for (int i = 0; i < groups.getArrayNItems(); ++i) {
        QPDFObjectHandle group = groups.getArrayItem(i);
        if (!group.isIndirect() || !group.isDictionary()) continue;
        QPDFObjGen id = group.getObjGen();
        bool shown = offUnlessOn ? on.count(id) != 0 : off.count(id) == 0;
        if (byPrinting.count(id) != 0) {
            QPDFObjectHandle usage = group.getKey("/Usage");
            QPDFObjectHandle print = usage.isDictionary() ? usage.getKey("/Print") : QPDFObjectHandle::newNull();
            QPDFObjectHandle state = print.isDictionary() ? print.getKey("/PrintState") : QPDFObjectHandle::newNull();
            if (state.isName()) shown = state.getName() == "/ON";
        }
        if (!shown) hidden.insert(id);
    }
    return hidden;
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


// The sink did not keep a part: the document is lost.
struct KeepFault : std::runtime_error {
    KeepFault() : std::runtime_error("the document could not be kept") {}
};
// A document's object or stream that could not be read.
struct ReadFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr std::size_t kOutputBlock = 64 * 1024;

void flush(PdfOutput& out) {
    if (out.pending.empty()) return;
    bool kept = out.sink(out.context, reinterpret_cast<const unsigned char*>(out.pending.data()), out.pending.size());
    out.pending.clear();
    if (!kept) throw KeepFault();
}

void put(PdfOutput& out, std::string_view text) {
    out.pending.append(text);
    out.offset += text.size();
    if (out.pending.size() >= kOutputBlock) flush(out);
}

void putNumber(PdfOutput& out, std::uint64_t n) {
    char buffer[24];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, n).ptr;
    put(out, std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

void putRef(PdfOutput& out, std::uint32_t n) {
    putNumber(out, n);
    put(out, " 0 R");
}

std::uint32_t newObject(PdfOutput& out) {
    out.offsets.push_back(0);
    return static_cast<std::uint32_t>(out.offsets.size());
}

void beginObject(PdfOutput& out, std::uint32_t n) {
    out.offsets[n - 1] = out.offset;
    putNumber(out, n);
    put(out, " 0 obj\n");
}

// Takes a stream's bytes into the document and counts them for its /Length.
class ToOutput final : public Pipeline {
public:
    explicit ToOutput(PdfOutput& out) : Pipeline("versalo output", nullptr), out_(out) {}
    void write(unsigned char const* data, size_t len) override {
        put(out_, std::string_view(reinterpret_cast<const char*>(data), len));
        count += len;
    }
    void finish() override {}
    std::uint64_t count = 0;

private:
    PdfOutput& out_;
};

// A stream of the output: `dict` writes its entries but /Length, which
// follows the data as an object of its own, so that no stream is held to be
// measured first; `data` pipes its bytes.
template <class Dict, class Data>
void putStream(PdfOutput& out, std::uint32_t n, Dict dict, Data data) {
    beginObject(out, n);
    put(out, "<<");
    dict();
    std::uint32_t length = newObject(out);
    put(out, "/Length ");
    putRef(out, length);
    put(out, ">>\nstream\n");
    ToOutput body(out);
    data(body);
    put(out, "\nendstream\nendobj\n");
    beginObject(out, length);
    putNumber(out, body.count);
    put(out, "\nendobj\n");
}

// Copying a page's objects from one document: the objects met on the way
// get numbers of the output at once and are written after the page's form,
// each once per output.
struct Copy {
    PdfOutput& out;
    std::unordered_map<std::uint64_t, std::uint32_t>& numbers;
    const std::set<QPDFObjGen>& hiddenLayers;
    std::vector<std::pair<QPDFObjectHandle, std::uint32_t>> todo;
};

std::uint64_t keyOf(QPDFObjGen id) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(id.getObj())) << 32 |
           static_cast<std::uint32_t>(id.getGen());
}

bool typeIs(QPDFObjectHandle dict, const char* type) {
    QPDFObjectHandle t = dict.getKey("/Type");
    return t.isName() && t.getName() == type;
}

// The output's number for an object of the document; 0 for one that is no
// part of what a page shows: missing, or a page, the page tree or the
// catalog, which an annotation's or a structure's entries may point to.
std::uint32_t numberOf(Copy& c, QPDFObjectHandle object) {
    std::uint64_t key = keyOf(object.getObjGen());
    auto found = c.numbers.find(key);
    if (found != c.numbers.end()) return found->second;
    std::uint32_t n = 0;
    if (!object.isNull() &&
        !(object.isDictionary() && (typeIs(object, "/Page") || typeIs(object, "/Pages") || typeIs(object, "/Catalog")))) {
        n = newObject(c.out);
        c.todo.emplace_back(object, n);
        if (object.isDictionary() && typeIs(object, "/OCG"))
            c.out.layers.emplace_back(n, c.hiddenLayers.count(object.getObjGen()) != 0);
    }
    c.numbers.emplace(key, n);
    return n;
}

void putName(PdfOutput& out, const std::string& name) { put(out, QPDFObjectHandle::newName(name).unparse()); }

void putValue(Copy& c, QPDFObjectHandle value);

// An object's own value, a reference inside it under the output's number.
void putDirect(Copy& c, QPDFObjectHandle value) {
    if (value.isArray()) {
        put(c.out, "[");
        int n = value.getArrayNItems();
        for (int i = 0; i < n; ++i) {
            if (i > 0) put(c.out, " ");
            putValue(c, value.getArrayItem(i));
        }
        put(c.out, "]");
    } else if (value.isDictionary()) {
        put(c.out, "<<");
        // Every entry, also one whose object was written and let go in the
        // reading: it reads as null there, and getKeys() leaves such keys out.
        for (const auto& [key, item] : value.getDictAsMap()) {
            putName(c.out, key);
            put(c.out, " ");
            putValue(c, item);
        }
        put(c.out, ">>");
    } else if (value.isStream()) {
        throw ReadFault("a stream where a value belongs");
    } else {
        put(c.out, value.unparse());
    }
}

void putValue(Copy& c, QPDFObjectHandle value) {
    if (!value.isIndirect()) return putDirect(c, value);
    std::uint32_t n = numberOf(c, value);
    if (n == 0) put(c.out, "null");
    else putRef(c.out, n);
}

// A stream's entries but those that `skip` names.
void putStreamEntries(Copy& c, QPDFObjectHandle dict, std::initializer_list<const char*> skip) {
    for (const auto& entry : dict.getDictAsMap()) {
        const std::string& key = entry.first;
        if (key == "/Length" || std::any_of(skip.begin(), skip.end(), [&](const char* s) { return key == s; })) continue;
        putName(c.out, key);
        put(c.out, " ");
        putValue(c, entry.second);
    }
}

// A stream's data as it is stored, neither decoded nor packed again.
void pipeRaw(QPDFObjectHandle stream, Pipeline& to) {
    bool filtered = false;
    if (!stream.pipeStreamData(&to, &filtered, 0, qpdf_dl_none, true, false))
        throw ReadFault("a stream could not be read");
}

// The objects that the page's form reached, and those that they reach.
void writeReached(Copy& c, QPDF* thin) {
    for (std::size_t i = 0; i < c.todo.size(); ++i) {
        QPDFObjectHandle object = c.todo[i].first;
        std::uint32_t n = c.todo[i].second;
        if (object.isStream()) {
            putStream(
                c.out, n, [&] { putStreamEntries(c, object.getDict(), {}); }, [&](Pipeline& to) { pipeRaw(object, to); });
        } else {
            beginObject(c.out, n);
            putDirect(c, object);
            put(c.out, "\nendobj\n");
        }
        // What is written is not needed again: the output refers to it by
        // its number, and its value is let go in the reading.
        if (thin) thin->replaceObject(object.getObjGen(), QPDFObjectHandle::newNull());
        c.todo[i].first = QPDFObjectHandle();
    }
    c.todo.clear();
}

void putNumbers(PdfOutput& out, std::initializer_list<double> values) {
    std::string text;
    for (double v : values) {
        if (!text.empty()) text += ' ';
        appendNumber(text, v);
    }
    put(out, text);
}

// The page as a form XObject of the output. A page of one content stream has
// that stream's data copied as it is stored, so it is neither decoded nor
// packed again; one of several streams has them joined into one.
// A page's entry, its own or from the page tree above it. An entry whose
// object this output wrote and let go in the reading reads as null there,
// where qpdf's own lookup takes null for absent and looks further up, so
// that a second page sharing inherited resources got none: it is found
// here by its number.
QPDFObjectHandle pageEntry(const Copy& c, QPDFObjectHandle page, const char* key) {
    std::set<QPDFObjGen> seen;
    for (QPDFObjectHandle node = page; node.isDictionary();) {
        if (node.isIndirect() && !seen.insert(node.getObjGen()).second) break;
        std::map<std::string, QPDFObjectHandle> entries = node.getDictAsMap();
        if (auto it = entries.find(key); it != entries.end()) {
            QPDFObjectHandle v = it->second;
            if (!v.isNull() || (v.isIndirect() && c.numbers.count(keyOf(v.getObjGen())) != 0)) return v;
        }
        auto parent = entries.find("/Parent");
        if (parent == entries.end()) break;
        node = parent->second;
    }
    return QPDFObjectHandle::newNull();
}

void putPageForm(Copy& c, QPDFObjectHandle page, const PageGeometry& g, std::uint32_t n) {
    QPDFObjectHandle contents = page.getKey("/Contents");
    QPDFObjectHandle resources = pageEntry(c, page, "/Resources");
    QPDFObjectHandle group = page.getKey("/Group");
    // An object written already is let go in the reading, and known by its number only.
    auto written = [&](QPDFObjectHandle v) {
        return v.isIndirect() && c.numbers.count(keyOf(v.getObjGen())) != 0;
    };
    auto formEntries = [&] {
        put(c.out, "/Type/XObject/Subtype/Form/FormType 1/BBox[");
        putNumbers(c.out, {g.box[0], g.box[1], g.box[2], g.box[3]});
        put(c.out, "]/Resources ");
        if ((written(resources) && numberOf(c, resources) != 0) || (!written(resources) && resources.isDictionary()))
            putValue(c, resources);
        else
            put(c.out, "<<>>");
        // A page drawn as a transparency group stays one.
        if ((written(group) && numberOf(c, group) != 0) || (!written(group) && group.isDictionary())) {
            put(c.out, "/Group ");
            putValue(c, group);
        }
    };
    if (contents.isStream() && contents.isIndirect()) {
        putStream(
            c.out, n,
            [&] {
                putStreamEntries(c, contents.getDict(),
                                 {"/Type", "/Subtype", "/FormType", "/BBox", "/Matrix", "/Resources", "/Group"});
                formEntries();
            },
            [&](Pipeline& to) { pipeRaw(contents, to); });
        return;
    }
    std::vector<QPDFObjectHandle> parts;
    if (contents.isStream()) parts.push_back(contents);
    for (int i = 0; contents.isArray() && i < contents.getArrayNItems(); ++i)
        if (contents.getArrayItem(i).isStream()) parts.push_back(contents.getArrayItem(i));
    putStream(
        c.out, n,
        [&] {
            put(c.out, "/Filter/FlateDecode");
            formEntries();
        },
        [&](Pipeline& to) {
            Pl_Flate packed("joined contents", &to, Pl_Flate::a_deflate);
            // Each part ends what it is piped into; the joined stream goes on.
            class Part final : public Pipeline {
            public:
                explicit Part(Pipeline* to) : Pipeline("content part", to) {}
                void write(unsigned char const* data, size_t len) override { getNext()->write(data, len); }
                void finish() override {}
            } part(&packed);
            for (QPDFObjectHandle& stream : parts) {
                bool filtered = false;
                if (!stream.pipeStreamData(&part, &filtered, 0, qpdf_dl_all, true, false))
                    throw ReadFault("a content stream could not be read");
                // Streams split between tokens only, and the next may start at once.
                packed.write(reinterpret_cast<const unsigned char*>("\n"), 1);
            }
            packed.finish();
        });
}

// A sheet of the output; `form`, when not 0, drawn on it under `content`.
void putSheet(PdfOutput& out, std::uint32_t form, const std::string& content) {
    std::uint32_t contents = 0;
    if (form != 0) {
        contents = newObject(out);
        beginObject(out, contents);
        put(out, "<</Length ");
        putNumber(out, content.size());
        put(out, ">>\nstream\n");
        put(out, content);
        put(out, "\nendstream\nendobj\n");
    }
    std::uint32_t sheet = newObject(out);
    beginObject(out, sheet);
    put(out, "<</Type/Page/Parent 1 0 R/MediaBox");
    put(out, out.sheetBox);
    if (form != 0) {
        put(out, "/Resources<</XObject<</Pg ");
        putRef(out, form);
        put(out, ">>>>/Contents ");
        putRef(out, contents);
    } else {
        put(out, "/Resources<<>>");
    }
    put(out, ">>\nendobj\n");
    out.sheets.push_back(sheet);
}

// A reading of the document: qpdf reads its cross-reference table, and the
// objects only as they are asked for, through the run's own descriptor.
std::unique_ptr<QPDF> openReading(int fd, bool recover) {
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    // A cross-reference table that has to be rebuilt from the objects
    // themselves may give back fewer pages than the document had: such a
    // document is refused, not printed in part. qpdf's one switch for
    // mending also mends a stream's wrong length, the commonest fault that
    // viewers read past; a document that has one is read with mending on,
    // and every warning of a mend but of such lengths still refuses it.
    pdf->setAttemptRecovery(recover);
    pdf->processInputSource(std::make_shared<PreadSource>(fd), "");
    return pdf;
}

QPDF& readingOf(PdfSource& source) {
    if (!source.reading) {
        source.reading = openReading(source.fd, source.recover);
        source.readSince = 0;
        source.perReading = pagesAReading(*source.reading);
        source.thinned = false;
    }
    return *source.reading;
}

QPDFObjectHandle pageOf(PdfSource& source, std::int64_t page) {
    auto i = static_cast<std::size_t>(page);
    return source.whole ? source.pages[i] : readingOf(source).getObjectByObjGen(source.ids[i]);
}

// Which objects of a document have been read, by number: a bit each for
// the numbers its cross-reference table has room for.
class ReadSet {
public:
    explicit ReadSet(std::size_t size) : bits_(std::min<std::size_t>(size, std::size_t{1} << 26)) {}
    // True for an object not read before.
    bool insert(QPDFObjGen id) {
        auto n = static_cast<std::size_t>(id.getObj());
        if (n < bits_.size()) {
            if (bits_[n]) return false;
            bits_[n] = true;
            return true;
        }
        return others_.insert(id).second;
    }

private:
    std::vector<bool> bits_;
    std::set<QPDFObjGen> others_;
};

// Reads every object that a page or a node of the page tree reaches, as
// readEveryPageObject does for a document read whole, each once; the tree's
// pages and nodes are read as the tree is walked. What is read is let go in
// the reading at once, but for arrays (pages may share their boxes): the
// pages are read again, in new readings, as they are copied.
void readReached(QPDF& reading, QPDFObjectHandle start, ReadSet& read) {
    std::vector<QPDFObjectHandle> todo;
    for (const std::string& key : start.getKeys())
        if (key != "/Parent" && key != "/Kids") todo.push_back(start.getKey(key));
    while (!todo.empty()) {
        QPDFObjectHandle object = todo.back();
        todo.pop_back();
        if (object.isIndirect()) {
            if (object.isDictionary() && (typeIs(object, "/Page") || typeIs(object, "/Pages"))) continue;
            if (!read.insert(object.getObjGen())) continue;
        }
        if (object.isStream()) {
            todo.push_back(object.getDict());
        } else if (object.isArray()) {
            for (int i = 0; i < object.getArrayNItems(); ++i) todo.push_back(object.getArrayItem(i));
            continue;
        } else if (object.isDictionary()) {
            for (const std::string& key : object.getKeys()) todo.push_back(object.getKey(key));
        } else {
            continue;
        }
        if (object.isIndirect()) reading.replaceObject(object.getObjGen(), QPDFObjectHandle::newNull());
    }
}

enum class Walked { LISTED, WHOLE, BAD_PAGE };

// Whether one of a page's annotations is marked for printing: only those
// are drawn into their pages, so a page of links alone (a table of
// contents, every page of many a document) is copied as any other.
bool printsAnnotations(QPDFObjectHandle page) {
    QPDFObjectHandle annotations = page.getKey("/Annots");
    for (int i = 0; annotations.isArray() && i < annotations.getArrayNItems(); ++i) {
        QPDFObjectHandle annotation = annotations.getArrayItem(i);
        QPDFObjectHandle flags = annotation.isDictionary() ? annotation.getKey("/F") : QPDFObjectHandle::newNull();
        if (flags.isInteger() && (flags.getIntValue() & 4) != 0) return true;
    }
    return false;
}

// Lists the pages of a document by their object numbers, in order, each
// checked, a reading at a time. WHOLE for a page tree that qpdf's own
// reading of it would mend (a page listed twice, an entry that is not a page
// or a node of the tree, a loop, an object that cannot be read) and for
// pages with annotations to print, which are flattened into the pages in
// memory: such a document is read as it has always been, whole.
Walked listPages(PdfSource& source, std::int64_t& badPage) {
    struct Node {
        QPDFObjGen id;
        int next;
        QPDFObjectHandle kids;
    };
    std::vector<Node> path;
    QPDF* pdf = &readingOf(source);
    QPDFObjectHandle size = pdf->getTrailer().getKey("/Size");
    ReadSet objects(size.isInteger() && size.getIntValue() > 0 ? static_cast<std::size_t>(size.getIntValue()) : 0);
    auto enter = [&](QPDFObjectHandle node) {
        if (!node.isIndirect() || !node.isDictionary() || !typeIs(node, "/Pages")) return false;
        QPDFObjectHandle kids = node.getKey("/Kids");
        QPDFObjGen id = node.getObjGen();
        if (!kids.isArray() || path.size() >= 64) return false;
        if (std::any_of(path.begin(), path.end(), [&](const Node& n) { return n.id == id; })) return false;
        path.push_back({id, 0, kids});
        readReached(*pdf, node, objects);
        return true;
    };
    if (!enter(pdf->getRoot().getKey("/Pages"))) return Walked::WHOLE;
    std::int64_t inReading = 0;
    while (!path.empty()) {
        Node& top = path.back();
        if (top.next >= top.kids.getArrayNItems()) {
            path.pop_back();
            continue;
        }
        QPDFObjectHandle kid = top.kids.getArrayItem(top.next++);
        if (!kid.isIndirect() || !kid.isDictionary()) return Walked::WHOLE;
        if (typeIs(kid, "/Pages")) {
            if (!enter(kid)) return Walked::WHOLE;
            continue;
        }
        if (!typeIs(kid, "/Page") || printsAnnotations(kid)) return Walked::WHOLE;
        if (!pageCopyable(kid)) {
            badPage = static_cast<std::int64_t>(source.ids.size());
            return Walked::BAD_PAGE;
        }
        // An object that is not where the cross-reference table says is
        // found as it is read, with a warning, which makes the document
        // damaged now rather than the pass it was to fill.
        readReached(*pdf, kid, objects);
        source.ids.push_back(kid.getObjGen());
        pdf->replaceObject(kid.getObjGen(), QPDFObjectHandle::newNull());
        if (++inReading == source.perReading) {
            if (firstFault(*pdf, source.recover)) return Walked::WHOLE;
            // The next reading takes the tree up where this one left it.
            source.reading.reset();
            pdf = &readingOf(source);
            inReading = 0;
            for (Node& n : path) n.kids = pdf->getObjectByObjGen(n.id).getKey("/Kids");
        }
    }
    if (firstFault(*pdf, source.recover)) return Walked::WHOLE;
    std::vector<QPDFObjGen> sorted = source.ids;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return Walked::WHOLE;
    return Walked::LISTED;
}

// The document read whole, as qpdf lists its pages; false with the refusal.
bool readWhole(PdfSource& source, PdfSourceOpened& refusal) {
    source.ids.clear();
    source.reading.reset();
    source.whole = true;
    QPDF& pdf = readingOf(source);
    source.pages = pdf.getAllPages();
    for (std::size_t i = 0; i < source.pages.size(); ++i) {
        if (!pageCopyable(source.pages[i])) {
            refusal = refused(PDF_SOURCE_BAD_PAGE, "page " + std::to_string(i + 1) + " cannot be copied");
            return false;
        }
    }
    readEveryPageObject(source.pages);
    if (std::optional<QPDFExc> fault = firstFault(pdf, source.recover)) {
        refusal = refused(PDF_SOURCE_DAMAGED, "it is damaged (" + qpdfReason(*fault) + ")");
        source.lengthWrong = qpdfReason(*fault) == kNoEndstream;
        return false;
    }
    // What a filled form shows is in its fields' appearances, not in the
    // pages' contents: the annotations marked for printing become part
    // of their pages, as a viewer prints them, before a page is copied.
    bool annotated = std::any_of(source.pages.begin(), source.pages.end(),
                                 [](QPDFObjectHandle page) { return page.getKey("/Annots").isArray(); });
    if (annotated) {
        QPDFAcroFormDocumentHelper forms(pdf);
        bool drawn = forms.getNeedAppearances();
        forms.generateAppearancesIfNeeded();
        // qpdf draws a field's value into its appearance as a filter on the
        // stream's data, which runs only as the data is decoded; the pages'
        // streams are copied as they are stored, so that the field printed
        // empty. Such an appearance is decoded into data of its own here.
        // A text or choice field with no appearance at all is drawn so too
        // where the form does not ask for it, as viewers draw it.
        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            for (QPDFAnnotationObjectHelper& widget : forms.getWidgetAnnotationsForPage(page)) {
                QPDFObjectHandle look = widget.getAppearanceStream("/N");
                bool made = drawn;
                if (!drawn && !look.isStream() && widget.getObjectHandle().getKey("/AP").isNull()) {
                    QPDFFormFieldObjectHelper field = forms.getFieldForAnnotation(widget);
                    std::string type = field.getFieldType();
                    if (type == "/Tx" || type == "/Ch") {
                        try {
                            field.generateAppearance(widget);
                        } catch (const std::bad_alloc&) {
                            throw;
                        } catch (const std::exception&) {
                            // A field qpdf cannot draw is left without, as before.
                        }
                        look = widget.getAppearanceStream("/N");
                        made = true;
                    }
                }
                if (!made || !look.isStream()) continue;
                try {
                    look.replaceStreamData(look.getStreamData(qpdf_dl_generalized), QPDFObjectHandle::newNull(),
                                           QPDFObjectHandle::newNull());
                } catch (const std::bad_alloc&) {
                    throw;
                } catch (const std::exception&) {
                    // Data qpdf cannot decode is copied as it is stored, as before.
                }
            }
        }
        QPDFPageDocumentHelper(pdf).flattenAnnotations(an_print);
        // Annotations that could not be drawn are left off, as a viewer leaves them.
        pdf.getWarnings();
    }
    return true;
}

// Whether copying `page` would look into an object that this output wrote
// and let go in the reading: its contents, or its boxes and turn (as a
// document may share one array between pages and its resources). Its
// resources and group are known by their numbers then, without a look.
bool readsLetGo(QPDFObjectHandle page, const std::unordered_map<std::uint64_t, std::uint32_t>& numbers) {
    if (!page.isDictionary()) return true;
    auto letGo = [&](QPDFObjectHandle v) { return v.isIndirect() && numbers.count(keyOf(v.getObjGen())) != 0; };
    QPDFObjectHandle contents = page.getKey("/Contents");
    if (letGo(contents)) return true;
    for (int i = 0; contents.isArray() && i < contents.getArrayNItems(); ++i)
        if (letGo(contents.getArrayItem(i))) return true;
    QPDFPageObjectHelper helper(page);
    for (const char* key : {"/MediaBox", "/CropBox", "/Rotate"})
        if (letGo(helper.getAttribute(key, false))) return true;
    return letGo(page.getKey("/UserUnit"));
}

// What the reading of a document said went wrong, if anything.
std::string readingFault(PdfSource& source) {
    std::optional<QPDFExc> fault = source.reading ? firstFault(*source.reading, source.recover) : std::nullopt;
    if (!fault) return {};
    return "a document could not be read whole (" + qpdfReason(*fault) + ")";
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
    auto source = std::make_unique<PdfSource>();
    source->fd = own;
    char head[8] = {};
    ssize_t n = ::pread(own, head, kPdfMagic.size(), 0);
    if (n < 0) return refused(PDF_SOURCE_SYSTEM, std::strerror(errno));
    if (!startsAsPdf(std::string_view(head, static_cast<std::size_t>(n))))
        return refused(PDF_SOURCE_NOT_PDF, "it is not a PDF document");
    bool objects = holdsPdfObjects(own);
    for (;;) {
        try {
            QPDF& pdf = readingOf(*source);
            if (pdf.isEncrypted() && !pdf.allowPrintLowRes())
                return refused(PDF_SOURCE_NO_PRINT, "its owner does not allow printing it");
            source->hiddenLayers = hiddenLayersOf(pdf);
            std::int64_t badPage = 0;
            Walked walked = Walked::WHOLE;
            try {
                walked = listPages(*source, badPage);
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const std::exception&) {
                // qpdf's own reading of the tree says what is wrong with it.
                walked = Walked::WHOLE;
            }
            if (walked == Walked::BAD_PAGE)
                return refused(PDF_SOURCE_BAD_PAGE, "page " + std::to_string(badPage + 1) + " cannot be copied");
            if (walked == Walked::LISTED) {
                // The pages are read again as they are copied.
                source->reading.reset();
            } else {
                PdfSourceOpened refusal;
                if (!readWhole(*source, refusal)) {
                    if (source->recover || !source->lengthWrong) return refusal;
                    // Read again from the start, with qpdf finding the lengths.
                    source->recover = true;
                    source->pages.clear();
                    source->ids.clear();
                    source->reading.reset();
                    source->whole = false;
                    continue;
                }
            }
            break;
        } catch (const QPDFExc& e) {
            if (e.getErrorCode() == qpdf_e_password) return refused(PDF_SOURCE_PASSWORD, "it needs a password");
            if (!objects) return refused(PDF_SOURCE_NOT_PDF, "it is not a PDF document");
            return refused(PDF_SOURCE_DAMAGED, "it is damaged (" + qpdfReason(e) + ")");
        } catch (const std::bad_alloc&) {
            // No exception crosses into the program, whose C++ runtime is not this one.
            return refused(PDF_SOURCE_SYSTEM, "there is not enough memory to read it");
        } catch (const std::system_error& e) {
            return refused(PDF_SOURCE_SYSTEM, std::strerror(e.code().value()));
        } catch (const std::exception& e) {
            if (!objects) return refused(PDF_SOURCE_NOT_PDF, "it is not a PDF document");
            return refused(PDF_SOURCE_DAMAGED, std::string("it is damaged (") + e.what() + ")");
        }
    }
    PdfSourceOpened opened;
    opened.pages = source->count();
    opened.source = source.release();
    return opened;
}

void closePdfSource(PdfSource* source) { delete source; }

PdfOutput* startPdfOutput(double width, double height, PdfDocSink sink, void* context) {
    static std::uint64_t outputs = 0;
    auto out = std::make_unique<PdfOutput>();
    out->serial = ++outputs;
    out->sink = sink;
    out->context = context;
    out->width = width;
    out->height = height;
    appendNumber(out->sheetBox = "[0 0 ", width);
    out->sheetBox += ' ';
    appendNumber(out->sheetBox, height);
    out->sheetBox += ']';
    // Object 1 is the page tree, written last, when its pages are known.
    newObject(*out);
    try {
        put(*out, "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n");
    } catch (const std::exception& e) {
        out->fault = e.what();
    }
    return out.release();
}

bool addPdfPage(PdfOutput* out, PdfSource* source, std::int64_t page, const PdfPlacement& placement,
                std::string& reason) {
    if (!out->fault.empty()) {
        reason = out->fault;
        return false;
    }
    if (page < 0 || page >= source->count()) {
        reason = "no page " + std::to_string(page + 1);
        return false;
    }
    std::string cannot = "page " + std::to_string(page + 1) + " cannot be copied";
    try {
        auto& numbers = out->copied[source];
        // Another output's reading let go of what that output wrote.
        if (!source->whole && source->readFor != out->serial && source->thinned) source->reading.reset();
        source->readFor = out->serial;
        QPDFObjectHandle original = pageOf(*source, page);
        if (!source->whole && source->thinned && readsLetGo(original, numbers)) {
            source->reading.reset();
            original = pageOf(*source, page);
        }
        PageGeometry g;
        if (!readGeometry(original, g)) {
            // A page checked at opening that has no box now was read from a changed file.
            std::string fault = readingFault(*source);
            out->fault = fault.empty() ? cannot : fault;
            reason = out->fault;
            return false;
        }
        Copy copy{*out, numbers, source->hiddenLayers, {}};
        std::uint32_t form = newObject(*out);
        putPageForm(copy, original, g, form);
        QPDF* thin = source->whole ? nullptr : source->reading.get();
        if (thin) source->thinned = true;
        writeReached(copy, thin);
        // A stream that could not be read whole would leave a page without what it shows.
        std::string fault = readingFault(*source);
        if (!fault.empty()) {
            out->fault = fault;
            reason = fault;
            return false;
        }
        PdfMatrix m = fitPdfPage(g.box.data(), g.rotate, g.unit, out->width, out->height, placement);
        std::string content = "q ";
        for (double v : {m.a, m.b, m.c, m.d, m.e, m.f}) {
            appendNumber(content, v);
            content += ' ';
        }
        content += "cm /Pg Do Q\n";
        putSheet(*out, form, content);
        if (thin) thin->replaceObject(source->ids[static_cast<std::size_t>(page)], QPDFObjectHandle::newNull());
        if (!source->whole && ++source->readSince >= source->perReading) source->reading.reset();
        return true;
    } catch (const std::bad_alloc&) {
        out->fault = cannot + ": there is not enough memory";
    } catch (const QPDFExc& e) {
        out->fault = "a document could not be read whole (" + qpdfReason(e) + ")";
    } catch (const KeepFault& e) {
        out->fault = e.what();
    } catch (const ReadFault& e) {
        std::string fault = readingFault(*source);
        out->fault = !fault.empty() ? fault : "a document could not be read whole (" + std::string(e.what()) + ")";
    } catch (const std::exception& e) {
        std::string fault = readingFault(*source);
        out->fault = !fault.empty() ? fault : cannot + " (" + e.what() + ")";
    }
    reason = out->fault;
    return false;
}

void addBlankPdfPage(PdfOutput* out) {
    if (!out->fault.empty()) return;
    try {
        putSheet(*out, 0, {});
    } catch (const std::bad_alloc&) {
        out->fault = "there is not enough memory to write it";
    } catch (const std::exception& e) {
        out->fault = e.what();
    }
}

std::int64_t pdfOutputPages(const PdfOutput* out) { return static_cast<std::int64_t>(out->sheets.size()); }

bool finishPdfOutput(PdfOutput* out, std::string& error) {
    std::unique_ptr<PdfOutput> owned(out);
    if (!out->fault.empty()) {
        error = out->fault;
        return false;
    }
    try {
        beginObject(*out, 1);
        put(*out, "<</Type/Pages/Count ");
        putNumber(*out, out->sheets.size());
        put(*out, "/Kids[");
        for (std::size_t i = 0; i < out->sheets.size(); ++i) {
            if (i > 0) put(*out, " ");
            putRef(*out, out->sheets[i]);
        }
        put(*out, "]>>\nendobj\n");
        std::uint32_t catalog = newObject(*out);
        beginObject(*out, catalog);
        put(*out, "<</Type/Catalog/Pages 1 0 R");
        if (!out->layers.empty()) {
            // Every layer is listed; those off when their document prints are off here.
            put(*out, "/OCProperties<</OCGs[");
            for (std::size_t i = 0; i < out->layers.size(); ++i) {
                if (i > 0) put(*out, " ");
                putRef(*out, out->layers[i].first);
            }
            put(*out, "]/D<</OFF[");
            bool first = true;
            for (const auto& [n, off] : out->layers) {
                if (!off) continue;
                if (!first) put(*out, " ");
                putRef(*out, n);
                first = false;
            }
            put(*out, "]>>>>");
        }
        put(*out, ">>\nendobj\n");
        std::uint64_t xref = out->offset;
        put(*out, "xref\n0 ");
        putNumber(*out, out->offsets.size() + 1);
        put(*out, "\n0000000000 65535 f \n");
        for (std::uint64_t at : out->offsets) {
            // The table's ten digits hold offsets below 10 GB.
            if (at == 0 || at > 9999999999ULL) throw std::runtime_error("the document is too large");
            char entry[32];
            std::snprintf(entry, sizeof entry, "%010llu 00000 n \n", static_cast<unsigned long long>(at));
            put(*out, entry);
        }
        put(*out, "trailer\n<</Size ");
        putNumber(*out, out->offsets.size() + 1);
        put(*out, "/Root ");
        putRef(*out, catalog);
        put(*out, ">>\nstartxref\n");
        putNumber(*out, xref);
        put(*out, "\n%%EOF\n");
        flush(*out);
        return true;
    } catch (const std::bad_alloc&) {
        error = "there is not enough memory to write it";
    } catch (const std::exception& e) {
        error = e.what();
    }
    return false;
}

void abandonPdfOutput(PdfOutput* out) { delete out; }
