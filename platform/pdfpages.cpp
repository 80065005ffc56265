#include "platform/pdfpages.h"

#include "platform/fonts.h"
#include "platform/modules.h"

#include <malloc.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A page is a grid of cells in one font size: every glyph is placed on its
// cell by the page itself, so each font's width of every code is the cell
// (/DW) and no font needs a table of widths. The document is written as it
// is made: each page's content stream as it is drawn, the small objects
// (pages, lengths, fonts' dictionaries) packed into compressed object
// streams, the fonts cut down to what was drawn once all pages are done, and
// a compressed cross-reference stream last. All object numbers and the
// cross-reference table are kept by Xref and ObjectWriter below, the one
// place that hands out numbers and writes the table.

namespace {

// Entries of the cross-reference table, one for each object number: where a
// stream object starts, or which object stream holds an object and where in
// it. A table of millions of objects (a pass of blank pages) is kept in
// blocks, the older ones in an unnamed temporary file, so that memory stays
// the same however many pages there are.
class Xref {
public:
    static constexpr std::uint64_t kInFile = 1ull << 62;
    static constexpr std::uint64_t kInStream = 2ull << 62;

    ~Xref() {
        if (spill_) std::fclose(spill_);
    }
    std::uint64_t next() const { return count_; }
    std::uint64_t allocate() {
        std::uint64_t n = count_++;
        std::size_t block = n / kBlock;
        if (block >= blocks_.size()) {
            blocks_.push_back(std::make_unique<std::uint64_t[]>(kBlock));
            resident_.push_back(block);
            if (resident_.size() > kResident) spillOldest();
        }
        return n;
    }
    void set(std::uint64_t n, std::uint64_t entry) {
        std::size_t block = n / kBlock;
        if (blocks_[block]) {
            blocks_[block][n % kBlock] = entry;
            return;
        }
        failed_ = failed_ || std::fseek(spill_, static_cast<long>(n * 8), SEEK_SET) != 0 ||
                  std::fwrite(&entry, 8, 1, spill_) != 1;
    }
    // Calls f(entry) for every object number in turn; false when the
    // table could not be kept.
    template <class F>
    bool each(F f) {
        std::vector<std::uint64_t> scratch;
        for (std::size_t b = 0; b < blocks_.size() && !failed_; ++b) {
            const std::uint64_t* entries = blocks_[b].get();
            if (entries == nullptr) {
                scratch.resize(kBlock);
                failed_ = std::fseek(spill_, static_cast<long>(b * kBlock * 8), SEEK_SET) != 0 ||
                          std::fread(scratch.data(), 8, kBlock, spill_) != kBlock;
                entries = scratch.data();
            }
            std::uint64_t end = std::min<std::uint64_t>(kBlock, count_ - b * kBlock);
            for (std::uint64_t i = 0; i < end; ++i) f(entries[i]);
        }
        return !failed_;
    }
    bool failed() const { return failed_; }

private:
    static constexpr std::size_t kBlock = 16 * 1024;
    static constexpr std::size_t kResident = 4;

    void spillOldest() {
        std::size_t block = resident_.front();
        resident_.pop_front();
        if (spill_ == nullptr && (spill_ = std::tmpfile()) == nullptr) failed_ = true;
        if (!failed_)
            failed_ = std::fseek(spill_, static_cast<long>(block * kBlock * 8), SEEK_SET) != 0 ||
                      std::fwrite(blocks_[block].get(), 8, kBlock, spill_) != kBlock;
        blocks_[block].reset();
    }

    std::uint64_t count_ = 1; // object 0 heads the list of free ones
    std::vector<std::unique_ptr<std::uint64_t[]>> blocks_;
    std::deque<std::size_t> resident_;
    std::FILE* spill_ = nullptr;
    bool failed_ = false;
};

// Bytes kept in memory up to a block and past that in an unnamed temporary
// file: the cross-reference stream of millions of objects, which must be
// whole before its length can be written ahead of it.
class SpillBuffer {
public:
    ~SpillBuffer() {
        if (file_) std::fclose(file_);
    }
    void append(std::string_view s) {
        held_.append(s);
        if (held_.size() < kHeld) return;
        if (file_ == nullptr && (file_ = std::tmpfile()) == nullptr) failed_ = true;
        if (!failed_ && std::fwrite(held_.data(), 1, held_.size(), file_) != held_.size()) failed_ = true;
        spilled_ += held_.size();
        held_.clear();
    }
    std::uint64_t size() const { return spilled_ + held_.size(); }
    // Calls f with every part in turn; false when a part could not be kept.
    template <class F>
    bool each(F f) {
        if (file_ && !failed_) {
            failed_ = std::fseek(file_, 0, SEEK_SET) != 0;
            std::string part(kHeld, '\0');
            for (std::uint64_t left = spilled_; left > 0 && !failed_;) {
                std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, part.size()));
                failed_ = std::fread(part.data(), 1, n, file_) != n;
                if (!failed_) f(std::string_view(part.data(), n));
                left -= n;
            }
        }
        f(std::string_view(held_));
        return !failed_;
    }

private:
    static constexpr std::size_t kHeld = 256 * 1024;
    std::string held_;
    std::uint64_t spilled_ = 0;
    std::FILE* file_ = nullptr;
    bool failed_ = false;
};

void appendInt(std::string& out, long long v) {
    char buf[24];
    auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    out.append(buf, static_cast<std::size_t>(end - buf));
}

// A number given in thousandths, written with no more digits than it needs.
void appendMilli(std::string& out, long long milli) {
    if (milli < 0) {
        out += '-';
        milli = -milli;
    }
    appendInt(out, milli / 1000);
    long long frac = milli % 1000;
    if (frac == 0) return;
    char digits[4] = {static_cast<char>('0' + frac / 100), static_cast<char>('0' + frac / 10 % 10),
                      static_cast<char>('0' + frac % 10), 0};
    int len = 3;
    while (digits[len - 1] == '0') --len;
    out += '.';
    out.append(digits, static_cast<std::size_t>(len));
}

long long milli(double v) { return std::llround(v * 1000.0); }

// Deflates `data` onto `out`; at Z_FINISH the stream is ended and made ready for the next.
bool deflateOnto(z_stream& z, std::string& out, std::string_view data, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    unsigned char chunk[16 * 1024];
    for (;;) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        int rc = ::deflate(&z, flush);
        if (rc == Z_STREAM_ERROR) return false;
        out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - z.avail_out);
        if (flush == Z_FINISH ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) break;
    }
    if (flush == Z_FINISH) ::deflateReset(&z);
    return true;
}

constexpr int kFanOut = 64;             // kids of a node of the page tree
constexpr std::size_t kPacked = 200;    // objects in one object stream
constexpr std::size_t kPackedBytes = 32 * 1024;
constexpr std::size_t kOutputBlock = 64 * 1024;
constexpr std::size_t kContentBlock = 32 * 1024;
// Blanks between two glyphs of the monospace font are written as its space
// (two bytes that compress well) up to this many, as a move beyond.
constexpr std::int32_t kSpaceRun = 8;
constexpr char32_t kQuick = 0x3000;

// What a document drew of one font, and the width it gave each code: the
// cell, two for a wide character, none for a mark that goes on the cell of
// the character before it (kNotUsed for a code not drawn).
enum CodeWidth : std::uint8_t { kNotUsed, kOneCell, kTwoCells, kNoCell };
// A font's codes are drawn through PDF fonts (groups) of at most
// kGroupCodes codes each, in the order they are first drawn, so that cutting
// down a font of tens of thousands of glyphs (a CJK font that a file of
// every character drew from) never holds more than a few thousand of them,
// nor its library the tables for more, while a document of fewer codes has
// the font once.
constexpr std::uint32_t kGroupCodes = 4096;
constexpr std::int32_t kGroups = 0x10000 / kGroupCodes;
struct FontUse {
    // Eight bytes, as a file of every character draws some 100,000: codes
    // and glyphs are two bytes in a font, and a character 21 bits.
    struct Code {
        std::uint16_t code, glyph;
        std::uint32_t chAndWidth; // the character, and its CodeWidth above bit 24
        char32_t ch() const { return chAndWidth & 0xFFFFFF; }
        CodeWidth width() const { return static_cast<CodeWidth>(chAndWidth >> 24); }
    };
    std::vector<Code> codes;
};
// For each code of a font that a document drew: its group + 1 (bits 0-4),
// and the width its first use gave it (bits 5-6); 0 for a code not drawn.
// Kept in pages of codes made as they are first drawn into, as most fonts
// that stand in for the monospace one draw a few characters.
struct FontCodes {
    static constexpr std::uint32_t kPage = 4096;
    std::array<std::unique_ptr<std::uint8_t[]>, 0x10000 / kPage> pages;
    std::vector<std::uint32_t> groupSizes;
};

struct TreeLevel {
    std::uint64_t number = 0; // 0 while the node has no kids
    std::vector<std::uint64_t> kids;
    std::uint64_t count = 0;
};

} // namespace

struct PdfDocument {
    PdfSink sink = nullptr;
    void* context = nullptr;
    bool failed = false;
    std::string out;           // written, not yet handed to the sink
    std::uint64_t handed = 0;  // bytes handed to the sink
    Xref xref;
    z_stream z{};
    bool zReady = false;

    // The object stream being filled.
    std::string packedHeader, packedBody;
    std::vector<std::uint64_t> packed;

    double width = 0, height = 0;
    long long fontMilli = 0;
    std::int32_t cell = 600;
    std::uint64_t resources = 0;
    std::string mediaBox;
    bool turned = false;
    std::vector<TreeLevel> tree;
    std::vector<FontUse> fonts; // by PDF font: font * kGroups + group
    std::vector<FontCodes> codes; // by font

    // The page being drawn.
    bool inContent = false;
    std::uint64_t contentNumber = 0, lengthNumber = 0, contentStart = 0;
    std::string content;
    std::int32_t font = -1;
    long long lineX = 0, lineY = 0;
    std::int64_t cursor = 0; // from the line's start, in the font's units
    bool inString = false;
    // The bytes that draw a character of the alphabets and box drawing in
    // the monospace font on its cell, once it has been drawn (size 0 before).
    struct Quick {
        std::uint8_t size = 0;
        char bytes[4];
    };
    std::vector<Quick> quick = std::vector<Quick>(kQuick);
    std::string space; // the bytes of the space, once known ("-": none)

    std::uint64_t offset() const { return handed + out.size(); }
};

namespace {

void handOver(PdfDocument& d) {
    if (!d.out.empty() && !d.failed && !d.sink(d.context, reinterpret_cast<const unsigned char*>(d.out.data()),
                                                 d.out.size()))
        d.failed = true;
    d.handed += d.out.size();
    d.out.clear();
}

void put(PdfDocument& d, std::string_view s) {
    d.out.append(s);
    if (d.out.size() >= kOutputBlock) handOver(d);
}

// ---- Objects and the cross-reference table: the one place of both. ----

void flushPacked(PdfDocument& d);

// A dictionary or number object, packed into the current object stream.
void packObject(PdfDocument& d, std::uint64_t number, std::string_view text) {
    appendInt(d.packedHeader, static_cast<long long>(number));
    d.packedHeader += ' ';
    appendInt(d.packedHeader, static_cast<long long>(d.packedBody.size()));
    d.packedHeader += ' ';
    d.packedBody.append(text);
    d.packedBody += '\n';
    d.packed.push_back(number);
    if (d.packed.size() >= kPacked || d.packedBody.size() >= kPackedBytes) flushPacked(d);
}

// A stream object whose data is deflated here, written at once.
void writeStream(PdfDocument& d, std::uint64_t number, std::string_view dict, std::string_view data) {
    std::string deflated;
    if (!d.zReady || !deflateOnto(d.z, deflated, data, Z_FINISH)) d.failed = true;
    d.xref.set(number, Xref::kInFile | d.offset());
    std::string head;
    appendInt(head, static_cast<long long>(number));
    head += " 0 obj\n<<";
    head += dict;
    head += "/Filter/FlateDecode/Length ";
    appendInt(head, static_cast<long long>(deflated.size()));
    head += ">>stream\n";
    put(d, head);
    put(d, deflated);
    put(d, "\nendstream\nendobj\n");
}

// A stream object too large to hold twice (a font's program), deflated a
// block at a time straight into the output, its length an object of its own.
void writeLargeStream(PdfDocument& d, std::uint64_t number, std::string_view dict, std::string_view data) {
    std::uint64_t length = d.xref.allocate();
    d.xref.set(number, Xref::kInFile | d.offset());
    std::string head;
    appendInt(head, static_cast<long long>(number));
    head += " 0 obj\n<<";
    head += dict;
    head += "/Filter/FlateDecode/Length ";
    appendInt(head, static_cast<long long>(length));
    head += " 0 R>>stream\n";
    put(d, head);
    std::uint64_t start = d.offset();
    if (!d.zReady) d.failed = true;
    for (std::size_t at = 0; d.zReady && at < data.size(); at += kContentBlock) {
        if (!deflateOnto(d.z, d.out, data.substr(at, kContentBlock), Z_NO_FLUSH)) d.failed = true;
        if (d.out.size() >= kOutputBlock) handOver(d);
    }
    if (!d.zReady || !deflateOnto(d.z, d.out, {}, Z_FINISH)) d.failed = true;
    std::string size;
    appendInt(size, static_cast<long long>(d.offset() - start));
    put(d, "\nendstream\nendobj\n");
    packObject(d, length, size);
}

void flushPacked(PdfDocument& d) {
    if (d.packed.empty()) return;
    std::uint64_t number = d.xref.allocate();
    std::string dict = "/Type/ObjStm/N ";
    appendInt(dict, static_cast<long long>(d.packed.size()));
    dict += "/First ";
    appendInt(dict, static_cast<long long>(d.packedHeader.size()));
    writeStream(d, number, dict, d.packedHeader + d.packedBody);
    for (std::size_t i = 0; i < d.packed.size(); ++i) d.xref.set(d.packed[i], Xref::kInStream | number << 16 | i);
    d.packed.clear();
    d.packedHeader.clear();
    d.packedBody.clear();
}

// The cross-reference stream and the end of the file.
void writeXref(PdfDocument& d, std::uint64_t root, std::uint64_t info) {
    std::uint64_t number = d.xref.allocate();
    std::uint64_t start = d.offset();
    d.xref.set(number, Xref::kInFile | start);
    // Rows of 1 + 5 + 2 bytes, each as its difference from the row above
    // (PNG's Up predictor), which turns runs of like entries into zeros.
    std::string rows, deflated;
    SpillBuffer table;
    unsigned char above[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    bool first = true;
    bool ok = d.xref.each([&](std::uint64_t entry) {
        unsigned char row[8] = {};
        if (first) { // the head of the free list
            row[6] = row[7] = 0xFF;
        } else if ((entry >> 62) == 1) {
            std::uint64_t at = entry & ((1ull << 62) - 1);
            row[0] = 1;
            for (int i = 0; i < 5; ++i) row[1 + i] = static_cast<unsigned char>(at >> (8 * (4 - i)));
        } else if ((entry >> 62) == 2) {
            std::uint64_t stream = (entry & ((1ull << 62) - 1)) >> 16;
            row[0] = 2;
            for (int i = 0; i < 5; ++i) row[1 + i] = static_cast<unsigned char>(stream >> (8 * (4 - i)));
            row[6] = static_cast<unsigned char>(entry >> 8);
            row[7] = static_cast<unsigned char>(entry);
        }
        first = false;
        rows += '\x02';
        for (int i = 0; i < 8; ++i) rows += static_cast<char>(row[i] - above[i]);
        std::memcpy(above, row, 8);
        if (rows.size() >= kContentBlock) {
            if (!deflateOnto(d.z, deflated, rows, Z_NO_FLUSH)) d.failed = true;
            rows.clear();
            table.append(deflated);
            deflated.clear();
        }
    });
    if (!ok || !deflateOnto(d.z, deflated, rows, Z_FINISH)) d.failed = true;
    table.append(deflated);
    std::string head;
    appendInt(head, static_cast<long long>(number));
    head += " 0 obj\n<</Type/XRef/Size ";
    appendInt(head, static_cast<long long>(d.xref.next()));
    head += "/W[1 5 2]/Root ";
    appendInt(head, static_cast<long long>(root));
    head += " 0 R/Info ";
    appendInt(head, static_cast<long long>(info));
    head += " 0 R/Filter/FlateDecode/DecodeParms<</Columns 8/Predictor 12>>/Length ";
    appendInt(head, static_cast<long long>(table.size()));
    head += ">>stream\n";
    put(d, head);
    if (!table.each([&](std::string_view part) { put(d, part); })) d.failed = true;
    std::string tail = "\nendstream\nendobj\nstartxref\n";
    appendInt(tail, static_cast<long long>(start));
    tail += "\n%%EOF\n";
    put(d, tail);
}

std::string ref(std::uint64_t number) {
    std::string s;
    appendInt(s, static_cast<long long>(number));
    s += " 0 R";
    return s;
}

// ---- The page tree, built as pages come, with no more than a node a level kept. ----

std::uint64_t treeNode(PdfDocument& d, std::size_t level) {
    if (d.tree.size() <= level) d.tree.resize(level + 1);
    if (d.tree[level].number == 0) d.tree[level].number = d.xref.allocate();
    return d.tree[level].number;
}

void addKid(PdfDocument& d, std::size_t level, std::uint64_t kid, std::uint64_t count);

// Writes the node of `level`; the root has no parent.
void closeNode(PdfDocument& d, std::size_t level, bool root) {
    TreeLevel node = std::move(d.tree[level]);
    d.tree[level] = TreeLevel{};
    std::string text = "<</Type/Pages";
    if (!root) text += "/Parent " + ref(treeNode(d, level + 1));
    text += "/Kids[";
    for (std::size_t i = 0; i < node.kids.size(); ++i) {
        if (i) text += ' ';
        text += ref(node.kids[i]);
    }
    text += "]/Count ";
    appendInt(text, static_cast<long long>(node.count));
    // The pages inherit their size and resources from the node above them.
    if (level == 0) text += d.mediaBox + "/Resources " + ref(d.resources);
    text += ">>";
    packObject(d, node.number, text);
    if (!root) addKid(d, level + 1, node.number, node.count);
}

void addKid(PdfDocument& d, std::size_t level, std::uint64_t kid, std::uint64_t count) {
    treeNode(d, level);
    d.tree[level].kids.push_back(kid);
    d.tree[level].count += count;
    if (d.tree[level].kids.size() >= kFanOut) closeNode(d, level, false);
}

// Ends the tree; the root's number.
std::uint64_t finishTree(PdfDocument& d) {
    if (d.tree.empty()) treeNode(d, 0);
    for (std::size_t level = 0;; ++level) {
        bool above = false;
        for (std::size_t l = level + 1; l < d.tree.size(); ++l) above = above || d.tree[l].number != 0;
        if (!above) {
            std::uint64_t root = treeNode(d, level);
            closeNode(d, level, true);
            return root;
        }
        if (d.tree[level].number != 0) closeNode(d, level, false);
    }
}

// ---- Fonts ----

// Documents open at once: what finding characters keeps is let go at a
// close only when no other document may still draw with it.
int gOpen = 0;

std::uint8_t& codeState(PdfDocument& d, const FontGlyph& g) {
    auto font = static_cast<std::size_t>(g.font);
    if (font >= d.codes.size()) d.codes.resize(font + 1);
    FontCodes& codes = d.codes[font];
    auto& page = codes.pages[(g.code & 0xFFFF) / FontCodes::kPage];
    if (!page) page = std::make_unique<std::uint8_t[]>(FontCodes::kPage);
    std::uint8_t& state = page[g.code % FontCodes::kPage];
    if (state == 0) {
        if (codes.groupSizes.empty() || codes.groupSizes.back() >= kGroupCodes) codes.groupSizes.push_back(0);
        ++codes.groupSizes.back();
        state = static_cast<std::uint8_t>(codes.groupSizes.size());
    }
    return state;
}

// The PDF font that draws a glyph of `font` whose code has `state`: the
// monospace font's first codes are 0.
std::int32_t pdfFontOf(std::int32_t font, std::uint8_t state) { return font * kGroups + (state & 0x1F) - 1; }

// The code's advance: what its first use gave it. `state` is the glyph's
// codeState.
std::int32_t useCode(PdfDocument& d, std::uint8_t& state, const FontGlyph& g, char32_t ch, std::int32_t cells) {
    auto width = static_cast<CodeWidth>(state >> 5);
    if (width == kNotUsed) {
        width = cells == 2 ? kTwoCells : cells == 0 ? kNoCell : kOneCell;
        state = static_cast<std::uint8_t>(state | width << 5);
        auto pdfFont = static_cast<std::size_t>(pdfFontOf(g.font, state));
        if (pdfFont >= d.fonts.size()) d.fonts.resize(pdfFont + 1);
        d.fonts[pdfFont].codes.push_back({static_cast<std::uint16_t>(g.code), static_cast<std::uint16_t>(g.glyph),
                                          static_cast<std::uint32_t>(ch) | static_cast<std::uint32_t>(width) << 24});
    }
    return width == kTwoCells ? 2 * d.cell : width == kNoCell ? 0 : d.cell;
}

// The widths of the codes that are not one cell wide.
std::string widthArray(const PdfDocument& d, const FontUse& use) {
    std::string w;
    for (const FontUse::Code& c : use.codes) {
        CodeWidth width = c.width();
        if (width == kOneCell) continue;
        appendInt(w, c.code);
        w += '[';
        appendInt(w, width == kTwoCells ? 2 * d.cell : 0);
        w += ']';
    }
    return w.empty() ? w : "/W[" + w + "]";
}

void appendHex4(std::string& out, std::uint32_t v) {
    static const char kHex[] = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

std::string toUnicodeCMap(const std::vector<FontUse::Code>& codes) {
    std::string cmap = "/CIDInit/ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                       "/CIDSystemInfo<</Registry(Adobe)/Ordering(UCS)/Supplement 0>>def\n"
                       "/CMapName/Adobe-Identity-UCS def\n/CMapType 2 def\n"
                       "1 begincodespacerange\n<0000><FFFF>\nendcodespacerange\n";
    for (std::size_t at = 0; at < codes.size(); at += 100) {
        std::size_t n = std::min<std::size_t>(100, codes.size() - at);
        appendInt(cmap, static_cast<long long>(n));
        cmap += " beginbfchar\n";
        for (std::size_t i = at; i < at + n; ++i) {
            cmap += '<';
            appendHex4(cmap, codes[i].code);
            cmap += "><";
            char32_t ch = codes[i].ch();
            if (ch >= 0x10000) {
                appendHex4(cmap, 0xD800 + ((ch - 0x10000) >> 10));
                appendHex4(cmap, 0xDC00 + ((ch - 0x10000) & 0x3FF));
            } else {
                appendHex4(cmap, ch);
            }
            cmap += ">\n";
        }
        cmap += "endbfchar\n";
    }
    cmap += "endcmap\nCMapName currentdict/CMap defineresource pop\nend\nend\n";
    return cmap;
}

// A subset's name begins with six capitals of its own.
std::string subsetTag(const std::vector<FontUse::Code>& codes, std::int32_t font) {
    std::uint64_t hash = 14695981039346656037ull ^ static_cast<std::uint64_t>(font);
    for (const FontUse::Code& c : codes) hash = (hash ^ c.code) * 1099511628211ull;
    std::string tag;
    for (int i = 0; i < 6; ++i, hash /= 26) tag += static_cast<char>('A' + hash % 26);
    return tag + "+";
}

// Writes the objects of PDF font `pdfFont`; the number of its Type 0 font.
std::uint64_t writeFont(PdfDocument& d, std::int32_t pdfFont) {
    FontUse& use = d.fonts[static_cast<std::size_t>(pdfFont)];
    const std::int32_t index = pdfFont / kGroups;
    std::sort(use.codes.begin(), use.codes.end(),
              [](const FontUse::Code& a, const FontUse::Code& b) { return a.code < b.code; });
    const FontFacts& facts = fontsFacts(index);
    std::vector<FontCode> codes;
    for (const FontUse::Code& c : use.codes) codes.push_back({c.code, c.glyph});
    std::vector<std::uint32_t> glyphs;
    std::string name = "/" + subsetTag(use.codes, pdfFont) + facts.name;

    std::uint64_t file = d.xref.allocate();
    bool written = false;
    auto take = [&](std::string_view program) {
        std::string fileDict;
        if (facts.cidKeyed) {
            fileDict = "/Subtype/CIDFontType0C";
        } else if (facts.cff) {
            fileDict = "/Subtype/OpenType";
        } else {
            fileDict = "/Length1 ";
            appendInt(fileDict, static_cast<long long>(program.size()));
        }
        writeLargeStream(d, file, fileDict, program);
        written = true;
    };
    if (!fontsSubset(index, codes, glyphs, take)) d.failed = true;
    // The file's number is taken: a program that could not be cut leaves an
    // empty stream there, and the document says it failed.
    if (!written) writeStream(d, file, "", "");
    std::uint64_t map = 0;
    if (!facts.cff) {
        // Codes are the glyphs of the whole font (and boxes past them); the
        // subset numbers its glyphs anew.
        std::string bytes(2 * (use.codes.empty() ? 1 : use.codes.back().code + 1), '\0');
        for (std::size_t i = 0; i < use.codes.size() && i < glyphs.size(); ++i) {
            bytes[2 * use.codes[i].code] = static_cast<char>(glyphs[i] >> 8);
            bytes[2 * use.codes[i].code + 1] = static_cast<char>(glyphs[i]);
        }
        map = d.xref.allocate();
        writeStream(d, map, "", bytes);
    }
    std::uint64_t unicode = d.xref.allocate();
    writeStream(d, unicode, "", toUnicodeCMap(use.codes));

    std::uint64_t descriptor = d.xref.allocate();
    std::string text = "<</Type/FontDescriptor/FontName" + name + "/Flags ";
    appendInt(text, 4 | (facts.fixedPitch ? 1 : 0));
    text += "/FontBBox[";
    for (int i = 0; i < 4; ++i) {
        if (i) text += ' ';
        appendInt(text, facts.bbox[i]);
    }
    text += "]/ItalicAngle ";
    appendInt(text, facts.italicAngle);
    text += "/Ascent ";
    appendInt(text, facts.ascent);
    text += "/Descent ";
    appendInt(text, facts.descent);
    text += "/CapHeight ";
    appendInt(text, facts.capHeight);
    text += "/StemV 80";
    text += facts.cff ? "/FontFile3 " : "/FontFile2 ";
    text += ref(file) + ">>";
    packObject(d, descriptor, text);

    std::uint64_t cid = d.xref.allocate();
    text = facts.cff ? "<</Type/Font/Subtype/CIDFontType0/BaseFont" : "<</Type/Font/Subtype/CIDFontType2/BaseFont";
    text += name + "/CIDSystemInfo<</Registry(Adobe)/Ordering(Identity)/Supplement 0>>/FontDescriptor " +
            ref(descriptor) + "/DW ";
    appendInt(text, d.cell);
    text += widthArray(d, use);
    if (map) text += "/CIDToGIDMap " + ref(map);
    text += ">>";
    packObject(d, cid, text);

    std::uint64_t type0 = d.xref.allocate();
    packObject(d, type0,
               "<</Type/Font/Subtype/Type0/BaseFont" + name + "/Encoding/Identity-H/DescendantFonts[" + ref(cid) +
                   "]/ToUnicode " + ref(unicode) + ">>");
    return type0;
}

// ---- Pages ----

void contentBytes(PdfDocument& d) {
    if (d.content.size() < kContentBlock) return;
    if (!deflateOnto(d.z, d.out, d.content, Z_NO_FLUSH)) d.failed = true;
    d.content.clear();
    if (d.out.size() >= kOutputBlock) handOver(d);
}

void beginContent(PdfDocument& d) {
    d.contentNumber = d.xref.allocate();
    d.lengthNumber = d.xref.allocate();
    d.xref.set(d.contentNumber, Xref::kInFile | d.offset());
    std::string head;
    appendInt(head, static_cast<long long>(d.contentNumber));
    head += " 0 obj\n<</Filter/FlateDecode/Length " + ref(d.lengthNumber) + ">>stream\n";
    put(d, head);
    d.contentStart = d.offset();
    d.inContent = true;
    d.font = -1;
    d.lineX = d.lineY = 0;
    d.cursor = 0;
    d.content = "BT\n";
}

void endString(PdfDocument& d) {
    if (d.inString) d.content += ')';
    d.inString = false;
}

void appendCode(std::string& out, std::uint32_t code) {
    for (int shift : {8, 0}) {
        char b = static_cast<char>((code >> shift) & 0xFF);
        if (b == '(' || b == ')' || b == '\\') out += '\\';
        if (b == '\r') out += "\\r";
        else out += b;
    }
}

// Moves the pen to `target` on the line: over blanks of the monospace font
// as its spaces, else by a number in the TJ array.
void moveTo(PdfDocument& d, std::int64_t target) {
    std::string& c = d.content;
    std::int64_t gap = target - d.cursor;
    if (d.font == 0 && gap > 0 && gap % d.cell == 0 && gap / d.cell <= kSpaceRun) {
        if (d.space.empty()) {
            const FontGlyph& space = fontsGlyph(' ');
            std::uint8_t& state = codeState(d, space);
            if (pdfFontOf(space.font, state) == 0 && !space.missing) {
                useCode(d, state, space, ' ', 1);
                appendCode(d.space, space.code);
            } else {
                d.space = "-"; // none to draw: blanks are moves
            }
        }
        if (d.space != "-") {
            if (!d.inString) c += '(';
            d.inString = true;
            for (std::int64_t i = 0; i < gap / d.cell; ++i) c += d.space;
            d.cursor = target;
            return;
        }
    }
    endString(d);
    appendInt(c, -gap);
    d.cursor = target;
}

// Where a glyph starts in its cells: the monospace font's fill them; a
// wider or narrower glyph of another font is centred in them, and a mark
// that takes no cell is centred on the cell of the character it goes with.
std::int32_t placeIn(const PdfDocument& d, const FontGlyph& g, std::int32_t cells) {
    if (cells <= 0) {
        // A monospace font draws its marks inside a cell of their own; a
        // font's marks that lie elsewhere are moved onto the cell.
        if (g.xMin >= 0 && g.xMax <= d.cell) return 0;
        return d.cell / 2 - (g.xMin + g.xMax) / 2;
    }
    std::int32_t width = cells * d.cell;
    std::int32_t advance = g.font == 0 ? d.cell : g.advance;
    return (width - advance) / 2;
}

PdfFontMetrics pdfFontMetrics() {
    std::string error;
    if (!fontsStart(error)) return {0.6, 0.8};
    return {fontsCell() / 1000.0, fontsAscent()};
}

PdfDocument* pdfOpen(double width, double height, double fontSize, PdfSink sink, void* context) {
    std::string error;
    if (!fontsStart(error)) return nullptr;
    auto* d = new PdfDocument;
    ++gOpen;
    d->sink = sink;
    d->context = context;
    d->width = width;
    d->height = height;
    d->fontMilli = milli(fontSize);
    d->cell = fontsCell();
    if (::deflateInit(&d->z, 1) != Z_OK) {
        delete d;
        --gOpen;
        return nullptr;
    }
    d->zReady = true;
    d->mediaBox = "/MediaBox[0 0 ";
    appendMilli(d->mediaBox, milli(width));
    d->mediaBox += ' ';
    appendMilli(d->mediaBox, milli(height));
    d->mediaBox += ']';
    put(*d, "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n");
    d->resources = d->xref.allocate();
    return d;
}

void pdfDrawLine(PdfDocument* doc, double x, double baseline, std::span<const PageGlyph> glyphs) {
    PdfDocument& d = *doc;
    if (glyphs.empty()) return;
    if (!d.inContent) beginContent(d);
    long long lx = milli(x), ly = milli(d.height - baseline);
    std::string& c = d.content;
    if (lx != d.lineX || ly != d.lineY) {
        appendMilli(c, lx - d.lineX);
        c += ' ';
        appendMilli(c, ly - d.lineY);
        c += " Td";
        d.lineX = lx;
        d.lineY = ly;
        d.cursor = 0;
    }
    bool inArray = false;
    // The bytes of a run of glyphs drawn the quick way, added to the
    // content in one go.
    char run[256];
    std::size_t runLength = 0;
    auto flushRun = [&] {
        c.append(run, runLength);
        runLength = 0;
    };
    for (const PageGlyph& pg : glyphs) {
        // Most glyphs are in the monospace font, on their cell: their bytes
        // are kept ready once they have been drawn.
        if (pg.ch < kQuick && pg.cells == 1 && d.font == 0 && d.quick[pg.ch].size) {
            std::int64_t target = static_cast<std::int64_t>(pg.column) * d.cell;
            if (!inArray) {
                flushRun();
                c += '[';
                inArray = true;
            }
            if (runLength + 4 * (kSpaceRun + 2) > sizeof run) flushRun();
            if (target != d.cursor) {
                std::int64_t gap = target - d.cursor;
                // Blanks of the monospace font go in the run as its spaces.
                if (d.space.size() == 2 && gap > 0 && gap % d.cell == 0 && gap / d.cell <= kSpaceRun) {
                    if (!d.inString) run[runLength++] = '(';
                    d.inString = true;
                    for (std::int64_t i = gap / d.cell; i > 0; --i) {
                        run[runLength++] = d.space[0];
                        run[runLength++] = d.space[1];
                    }
                    d.cursor = target;
                } else {
                    flushRun();
                    moveTo(d, target);
                }
            }
            if (!d.inString) run[runLength++] = '(';
            d.inString = true;
            const PdfDocument::Quick& q = d.quick[pg.ch];
            std::memcpy(run + runLength, q.bytes, sizeof q.bytes);
            runLength += q.size;
            d.cursor = target + d.cell;
            continue;
        }
        flushRun();
        const FontGlyph& g = fontsGlyph(pg.ch);
        std::uint8_t& state = codeState(d, g);
        const std::int32_t pdfFont = pdfFontOf(g.font, state);
        if (pdfFont != d.font) {
            endString(d);
            if (inArray) c += "]TJ";
            inArray = false;
            c += "/F";
            appendInt(c, pdfFont);
            c += ' ';
            appendMilli(c, d.fontMilli);
            c += " Tf";
            d.font = pdfFont;
        }
        if (!inArray) c += '[';
        inArray = true;
        std::int32_t advance = useCode(d, state, g, pg.ch, pg.cells);
        std::int32_t width = pg.cells * d.cell;
        if (g.font != 0 && pg.cells > 0 && g.advance > width) {
            // A glyph of another font that is wider than its cells is
            // narrowed to fit them (the horizontal scaling, in hundredths of
            // a per cent, narrows the pen's advance by as much).
            std::int64_t target = static_cast<std::int64_t>(pg.column) * d.cell;
            if (target != d.cursor) moveTo(d, target);
            long long scale = static_cast<long long>(width) * 100000 / g.advance;
            endString(d);
            c += "]TJ ";
            appendMilli(c, scale);
            c += " Tz[(";
            appendCode(c, g.code);
            c += ")]TJ 100 Tz[";
            d.cursor = target + advance * scale / 100000;
            continue;
        }
        std::int64_t target = static_cast<std::int64_t>(pg.column) * d.cell + placeIn(d, g, pg.cells);
        if (target != d.cursor) moveTo(d, target);
        if (!d.inString) c += '(';
        d.inString = true;
        std::size_t at = c.size();
        appendCode(c, g.code);
        if (pg.ch < kQuick && pg.cells == 1 && pdfFont == 0 && !g.missing && advance == d.cell &&
            c.size() - at <= sizeof d.quick[0].bytes) {
            d.quick[pg.ch].size = static_cast<std::uint8_t>(c.size() - at);
            std::memcpy(d.quick[pg.ch].bytes, c.data() + at, c.size() - at);
        }
        d.cursor = target + advance;
    }
    flushRun();
    endString(d);
    c += "]TJ\n";
    contentBytes(d);
}

void pdfEndPage(PdfDocument* doc) {
    PdfDocument& d = *doc;
    std::uint64_t page = d.xref.allocate();
    std::string text = "<</Type/Page/Parent " + ref(treeNode(d, 0));
    if (d.inContent) {
        d.content += "ET\n";
        if (!deflateOnto(d.z, d.out, d.content, Z_FINISH)) d.failed = true;
        d.content.clear();
        std::uint64_t length = d.offset() - d.contentStart;
        put(d, "\nendstream\nendobj\n");
        std::string number;
        appendInt(number, static_cast<long long>(length));
        packObject(d, d.lengthNumber, number);
        text += "/Contents " + ref(d.contentNumber);
        d.inContent = false;
    }
    if (d.turned) text += "/Rotate 180";
    // A blank page is a page with nothing of its own: its size and
    // resources are its parent's.
    text += ">>";
    packObject(d, page, text);
    addKid(d, 0, page, 1);
}

// Hands the pages of the heap that are free back to the system: cutting a
// font down takes some megabytes for a moment and frees them in pieces
// between what stays, which the allocator would otherwise keep. Only a
// megabyte or more is worth it, as the next cut touches pages given back anew.
void giveBackFreed() {
    if (::mallinfo2().fordblks >= 1024 * 1024) ::malloc_trim(0);
}

bool pdfClose(PdfDocument* doc) {
    PdfDocument& d = *doc;
    if (d.inContent) pdfEndPage(doc);
    // What drawing kept goes before the fonts are cut, which is when a
    // document of many characters takes the most.
    d.codes = std::vector<FontCodes>{};
    d.quick = std::vector<PdfDocument::Quick>{};
    if (gOpen == 1) fontsPagesDone();
    giveBackFreed();
    std::string fonts = "<</Font<<";
    for (std::size_t i = 0; i < d.fonts.size(); ++i) {
        if (d.fonts[i].codes.empty()) continue;
        std::uint64_t font = writeFont(d, static_cast<std::int32_t>(i));
        d.fonts[i].codes = std::vector<FontUse::Code>{};
        giveBackFreed();
        fonts += "/F";
        appendInt(fonts, static_cast<long long>(i));
        fonts += ' ' + ref(font);
    }
    fonts += ">>>>";
    packObject(d, d.resources, fonts);
    std::uint64_t root = finishTree(d);
    std::uint64_t catalog = d.xref.allocate();
    packObject(d, catalog, "<</Type/Catalog/Pages " + ref(root) + ">>");
    std::uint64_t info = d.xref.allocate();
    packObject(d, info, "<</Creator(VERSALO)/Producer(VERSALO)>>");
    flushPacked(d);
    writeXref(d, catalog, info);
    handOver(d);
    bool ok = !d.failed && !d.xref.failed();
    if (d.zReady) ::deflateEnd(&d.z);
    delete doc;
    --gOpen;
    return ok;
}

void pdfReleaseFonts() { fontsRelease(); }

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
    void turnPages(PdfDocument* doc) const override { doc->turned = true; }
    bool close(PdfDocument* doc) const override { return pdfClose(doc); }
    void releaseFonts() const override { pdfReleaseFonts(); }
};

constinit const Calls gCalls;

} // namespace

const PdfModule* versaloPdfModule() { return &gCalls; }
