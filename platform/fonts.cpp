#include "platform/fonts.h"

#include "platform/fontsanswer.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CID_H
#include FT_FONT_FORMATS_H
#include FT_TRUETYPE_TABLES_H
#include <harfbuzz/hb-subset.h>
#include <harfbuzz/hb.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <unordered_map>

namespace {

constexpr const char* kFamily = "monospace";
// The code space of a font: two bytes.
constexpr std::uint32_t kCodes = 0x10000;
// The cache of the glyphs past the alphabets is dropped when it grows past
// this, so that a file of every character there is (some 190,000 that fonts
// could have) keeps a bounded few, at the cost of looking the others up again.
constexpr std::size_t kCachedGlyphs = 8 * 1024;
constexpr char32_t kIndexed = 0x3000;
// The fallback fonts whose faces are open at once. A face keeps some of its
// font's tables (a CJK font's some 300 KB) and the blocks it read, and a
// system with a font for every script has some hundred fonts that a file of
// many characters draws from; a face let go costs a fraction of a
// millisecond to open again, and only when a character not yet found needs it.
constexpr std::size_t kOpenFaces = 8;

// The box's code of each character that has no font: up to one for each
// code left free past a font's glyphs, so tens of thousands, kept as
// (character + 1) << 16 | code in an open table at most half full, 8 bytes
// an entry where a map took some 50.
class BoxCodes {
public:
    // The character's code; 0 when it has none yet.
    std::uint32_t find(char32_t ch) const {
        if (slots_.empty()) return 0;
        for (std::size_t i = slot(ch);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i] == 0) return 0;
            if (slots_[i] >> 16 == static_cast<std::uint64_t>(ch) + 1) return slots_[i] & 0xFFFF;
        }
    }
    void add(char32_t ch, std::uint32_t code) {
        if (2 * (used_ + 1) > slots_.size()) {
            std::vector<std::uint64_t> old = std::move(slots_);
            slots_.assign(old.empty() ? 1024 : 2 * old.size(), 0);
            for (std::uint64_t entry : old)
                if (entry) place(entry);
        }
        place((static_cast<std::uint64_t>(ch) + 1) << 16 | code);
        ++used_;
    }

private:
    std::size_t slot(char32_t ch) const { return (ch * 0x9E3779B1u >> 7) & (slots_.size() - 1); }
    void place(std::uint64_t entry) {
        std::size_t i = slot(static_cast<char32_t>((entry >> 16) - 1));
        while (slots_[i] != 0) i = (i + 1) & (slots_.size() - 1);
        slots_[i] = entry;
    }
    std::vector<std::uint64_t> slots_;
    std::size_t used_ = 0;
};

struct Font {
    std::string file;
    int index = 0;
    // The file is read through this one descriptor, by FreeType and by the
    // subsetter alike, so that both see the same font however its name
    // changes; FreeType reads it a part at a time rather than mapping it,
    // so a large font that many glyphs were drawn from is not kept resident.
    int fd = -1;
    unsigned long size = 0;
    FT_StreamRec stream{};
    // FreeType reads a glyph a few bytes at a time: the blocks last read
    // answer most of its reads.
    struct Block {
        unsigned long at = ~0ul;
        unsigned long size = 0;
        unsigned long used = 0; // when it last answered, for the least recently used to go
        unsigned char bytes[4096];
    };
    std::unique_ptr<Block[]> blocks;
    unsigned long reads = 0;
    // Let go once a document's pages are drawn, or when more fonts are
    // open than kOpenFaces, for any font but the monospace one, and opened
    // again when a page needs it.
    FT_Face face = nullptr;
    unsigned long lastUse = 0;
    FontFacts facts;
    std::uint32_t glyphCount = 0;
    std::uint32_t nextBoxCode = 0; // past the glyphs: the codes of boxes
    bool cidKeyed = false;
    int unitsPerEm = 1000;
};

struct Fonts {
    bool started = false;
    unsigned long uses = 0; // of faces, for the least recently used to go
    FT_Library ft = nullptr;
    FcConfig* config = nullptr;
    std::vector<std::unique_ptr<Font>> fonts;
    std::int32_t cell = 600;
    double ascent = 0.8;
    // The system's fonts for monospace, best first, read the first time the
    // monospace font lacks a character; what each of them is in `fonts`
    // once opened (-1 not yet, -2 of no use).
    FcFontSet* sorted = nullptr;
    bool sortedRead = false;
    // The monospace font is the one kept from an earlier run, not yet
    // checked against the configuration.
    bool answerKept = false;
    std::vector<std::int32_t> sortedFont;
    std::array<FontGlyph, 128> ascii{};
    std::array<bool, 128> asciiKnown{};
    // The alphabets, box drawing and symbols below kIndexed are found
    // through a table; the rest through a map.
    std::vector<std::uint16_t> indexed = std::vector<std::uint16_t>(kIndexed);
    std::deque<FontGlyph> indexedGlyphs;
    std::unordered_map<char32_t, FontGlyph> others;
    // A box's code for each character that has none, kept apart from the
    // glyph cache so that a character keeps its code for the whole run.
    BoxCodes boxCodes;
    // The font and glyph of the box, looked for the first time a character
    // has no font.
    bool boxSought = false;
    std::int32_t boxFont = 0;
    std::uint32_t boxGlyph = 0;
};

Fonts g;

std::int32_t toUnits(const Font& f, long value) {
    return static_cast<std::int32_t>(std::lround(static_cast<double>(value) * 1000.0 / f.unitsPerEm));
}

// Only outline fonts that the subsetter can cut: TrueType and CFF.
bool usable(FcPattern* pattern, std::string& file, int& index) {
    FcChar8* path = nullptr;
    FcChar8* format = nullptr;
    FcBool outline = FcTrue;
    FcBool variable = FcFalse;
    if (FcPatternGetString(pattern, FC_FILE, 0, &path) != FcResultMatch) return false;
    if (FcPatternGetString(pattern, FC_FONTFORMAT, 0, &format) != FcResultMatch) return false;
    FcPatternGetBool(pattern, FC_OUTLINE, 0, &outline);
    FcPatternGetBool(pattern, FC_VARIABLE, 0, &variable);
    std::string fmt = reinterpret_cast<const char*>(format);
    if (!outline || variable || (fmt != "TrueType" && fmt != "CFF")) return false;
    file = reinterpret_cast<const char*>(path);
    if (FcPatternGetInteger(pattern, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    return true;
}

constexpr unsigned kBlocks = 16;

unsigned long readAt(int fd, unsigned long offset, unsigned char* buffer, unsigned long count) {
    unsigned long done = 0;
    while (done < count) {
        ssize_t n = ::pread(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<unsigned long>(n);
    }
    return done;
}

unsigned long readFont(FT_Stream stream, unsigned long offset, unsigned char* buffer, unsigned long count) {
    // A count of 0 is a seek, which answers 0 when it lands inside the file.
    if (count == 0) return offset > stream->size ? 1 : 0;
    auto& font = *static_cast<Font*>(stream->descriptor.pointer);
    constexpr unsigned long kSize = sizeof(Font::Block::bytes);
    unsigned long at = offset / kSize * kSize;
    // Reads of a block or more, and those across two blocks, go to the file.
    if (count > kSize || offset + count > at + kSize) return readAt(font.fd, offset, buffer, count);
    if (!font.blocks) font.blocks = std::make_unique<Font::Block[]>(kBlocks);
    Font::Block* block = nullptr;
    Font::Block* oldest = &font.blocks[0];
    for (unsigned i = 0; i < kBlocks && !block; ++i) {
        if (font.blocks[i].at == at) block = &font.blocks[i];
        if (font.blocks[i].used < oldest->used) oldest = &font.blocks[i];
    }
    if (!block) {
        block = oldest;
        block->at = at;
        block->size = readAt(font.fd, at, block->bytes, kSize);
    }
    block->used = ++font.reads;
    unsigned long from = offset - at;
    unsigned long n = block->size > from ? std::min(count, block->size - from) : 0;
    std::memcpy(buffer, block->bytes + from, n);
    return n;
}

// The face and the blocks it read go; the descriptor stays, for the cut
// and for opening the face again.
void closeFace(Font& font) {
    if (font.face) FT_Done_Face(font.face);
    font.face = nullptr;
    font.blocks.reset();
}

void closeFont(Font& font) {
    closeFace(font);
    if (font.fd >= 0) ::close(font.fd);
    font.fd = -1;
}

bool openFace(Font& font) {
    if (font.face) return true;
    font.stream = FT_StreamRec{};
    font.stream.size = font.size;
    font.stream.descriptor.pointer = &font;
    font.stream.read = readFont;
    FT_Open_Args args{};
    args.flags = FT_OPEN_STREAM;
    args.stream = &font.stream;
    if (FT_Open_Face(g.ft, &args, font.index, &font.face) == 0) return true;
    font.face = nullptr;
    return false;
}

// The font's face, opened again if it was let go (the least recently used
// other fallback face going when too many are open); nullptr when it cannot be.
FT_Face faceOf(Font& font) {
    font.lastUse = ++g.uses;
    if (font.face) return font.face;
    Font* oldest = nullptr;
    std::size_t open = 0;
    for (std::size_t i = 1; i < g.fonts.size(); ++i) {
        Font& other = *g.fonts[i];
        if (!other.face || &other == &font) continue;
        ++open;
        if (!oldest || other.lastUse < oldest->lastUse) oldest = &other;
    }
    if (open >= kOpenFaces && oldest) closeFace(*oldest);
    return openFace(font) ? font.face : nullptr;
}

// The font's place in `fonts`, opened if it is new; -1 when FreeType cannot read it.
std::int32_t openFont(const std::string& file, int index) {
    for (std::size_t i = 0; i < g.fonts.size(); ++i)
        if (g.fonts[i]->file == file && g.fonts[i]->index == index) return static_cast<std::int32_t>(i);
    auto font = std::make_unique<Font>();
    font->fd = ::open(file.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (font->fd < 0 || ::fstat(font->fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        closeFont(*font);
        return -1;
    }
    font->size = static_cast<unsigned long>(st.st_size);
    font->index = index;
    if (!faceOf(*font)) {
        closeFont(*font);
        return -1;
    }
    FT_Face face = font->face;
    const char* format = FT_Get_Font_Format(face);
    if (!FT_IS_SCALABLE(face) || format == nullptr ||
        (std::strcmp(format, "TrueType") != 0 && std::strcmp(format, "CFF") != 0) || face->units_per_EM == 0) {
        closeFont(*font);
        return -1;
    }
    font->file = file;
    font->unitsPerEm = face->units_per_EM;
    font->glyphCount = static_cast<std::uint32_t>(face->num_glyphs);
    font->nextBoxCode = font->glyphCount;
    FontFacts& facts = font->facts;
    facts.cff = std::strcmp(format, "CFF") == 0;
    FT_Bool cidKeyed = 0;
    if (facts.cff && FT_Get_CID_Is_Internally_CID_Keyed(face, &cidKeyed) == 0) font->cidKeyed = cidKeyed != 0;
    facts.cidKeyed = font->cidKeyed;
    if (const char* ps = FT_Get_Postscript_Name(face)) {
        for (const char* c = ps; *c; ++c)
            if ((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '-')
                facts.name += *c;
    }
    if (facts.name.empty()) facts.name = "Font" + std::to_string(g.fonts.size());
    facts.ascent = toUnits(*font, face->ascender);
    facts.descent = toUnits(*font, face->descender);
    facts.bbox[0] = toUnits(*font, face->bbox.xMin);
    facts.bbox[1] = toUnits(*font, face->bbox.yMin);
    facts.bbox[2] = toUnits(*font, face->bbox.xMax);
    facts.bbox[3] = toUnits(*font, face->bbox.yMax);
    facts.capHeight = facts.ascent * 7 / 10;
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2)))
        if (os2->version >= 2 && os2->version != 0xFFFF && os2->sCapHeight > 0)
            facts.capHeight = toUnits(*font, os2->sCapHeight);
    if (auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST)))
        facts.italicAngle = static_cast<std::int32_t>(post->italicAngle / 65536);
    facts.fixedPitch = FT_IS_FIXED_WIDTH(face);
    g.fonts.push_back(std::move(font));
    return static_cast<std::int32_t>(g.fonts.size() - 1);
}

// The glyph's measures; false when its outline cannot be read.
bool measure(Font& font, std::uint32_t glyph, FontGlyph& out) {
    FT_Face face = faceOf(font);
    if (face == nullptr ||
        FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_IGNORE_TRANSFORM) != 0)
        return false;
    const FT_Glyph_Metrics& m = face->glyph->metrics;
    out.glyph = glyph;
    out.advance = toUnits(font, m.horiAdvance);
    out.xMin = toUnits(font, m.horiBearingX);
    out.xMax = toUnits(font, m.horiBearingX + m.width);
    return true;
}

std::uint32_t codeOf(Font& font, std::uint32_t glyph) {
    if (font.cidKeyed) {
        FT_UInt cid = 0;
        FT_Face face = faceOf(font);
        if (face && FT_Get_CID_From_Glyph_Index(face, glyph, &cid) == 0) return cid;
    }
    return glyph;
}

// fontconfig's configuration, read the first time it is needed: at once
// when the answer kept from an earlier run no longer holds, else the first
// time a character is not in the monospace font.
bool loadConfig() {
    if (g.config) return true;
    if (!FcInit()) return false;
    g.config = FcConfigGetCurrent();
    return g.config != nullptr;
}

FcPattern* monospacePattern() {
    if (!loadConfig()) return nullptr;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(kFamily));
    if (pattern == nullptr) return nullptr;
    FcConfigSubstitute(g.config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    return pattern;
}

void readSorted() {
    g.sortedRead = true;
    FcPattern* pattern = monospacePattern();
    if (pattern == nullptr) return;
    FcResult result = FcResultNoMatch;
    g.sorted = FcFontSort(g.config, pattern, FcTrue, nullptr, &result);
    FcPatternDestroy(pattern);
    if (g.sorted) g.sortedFont.assign(static_cast<std::size_t>(g.sorted->nfont), -1);
}

bool inFont(std::int32_t index, char32_t ch, FontGlyph& out) {
    Font& font = *g.fonts[static_cast<std::size_t>(index)];
    FT_Face face = faceOf(font);
    FT_UInt glyph = face ? FT_Get_Char_Index(face, ch) : 0;
    if (glyph == 0 || !measure(font, glyph, out)) return false;
    out.font = index;
    out.code = codeOf(font, glyph);
    out.missing = false;
    return out.code < kCodes;
}

// Font i of the sorted list, opened the first time; -1 when it is of no use.
std::int32_t sortedFont(int i) {
    std::int32_t& opened = g.sortedFont[static_cast<std::size_t>(i)];
    if (opened == -1) {
        std::string file;
        int index = 0;
        opened = usable(g.sorted->fonts[i], file, index) ? openFont(file, index) : -1;
        if (opened < 0) opened = -2;
    }
    return opened < 0 ? -1 : opened;
}

bool visibleGlyph(Font& font, FT_UInt glyph) {
    FT_Face face = faceOf(font);
    if (face == nullptr || FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0) return false;
    return face->glyph->format == FT_GLYPH_FORMAT_OUTLINE && face->glyph->outline.n_contours > 0;
}

// The box is a TrueType font's, as the codes past its glyphs are free to
// give each character without a font a code of its own: the font's missing
// glyph where that shows, else its white square.
bool boxIn(std::int32_t index) {
    Font& font = *g.fonts[static_cast<std::size_t>(index)];
    if (font.facts.cff) return false;
    FT_UInt glyph = 0;
    if (!visibleGlyph(font, glyph)) glyph = FT_Get_Char_Index(faceOf(font), 0x25A1);
    if (glyph == 0 && !visibleGlyph(font, 0)) return false;
    if (glyph != 0 && !visibleGlyph(font, glyph)) return false;
    g.boxFont = index;
    g.boxGlyph = glyph;
    return true;
}

void checkKeptAnswer();

// The monospace font's box, else that of the first font of the list that
// has one, else the monospace font's missing glyph, whatever it shows.
void seekBox() {
    g.boxSought = true;
    if (boxIn(0)) return;
    if (!g.sortedRead) readSorted();
    checkKeptAnswer();
    for (int i = 0; g.sorted && i < g.sorted->nfont; ++i) {
        std::int32_t font = sortedFont(i);
        if (font >= 0 && boxIn(font)) return;
    }
    g.boxFont = 0;
    g.boxGlyph = 0;
}

// What fontconfig's answer for the monospace font rests on besides its
// files: the library and the environment it reads.
std::string answerKey() {
    std::string key = "fontconfig " + std::to_string(FcGetVersion()) + "\n";
    for (const char* name : {"FONTCONFIG_FILE", "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT", "FC_LANG", "LC_ALL",
                             "LC_CTYPE", "LANG", "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const char* value = std::getenv(name);
        key += name;
        if (value) {
            key += '=';
            key += value;
        } else {
            key += " unset";
        }
        key += '\n';
    }
    const char* ctype = std::setlocale(LC_CTYPE, nullptr);
    key += "ctype " + std::string(ctype ? ctype : "") + "\nprogram " + program_invocation_short_name + "\n";
    return key;
}

// Every file and directory the answer was drawn from, or could have been:
// the configuration's files and the directories they are in, its font
// directories, the places of a user's own configuration and fonts where
// there are none yet, and the font.
std::vector<std::string> answerPaths(const std::string& font) {
    std::vector<std::string> paths;
    auto take = [&](FcStrList* list, bool withDirectory) {
        if (list == nullptr) return;
        while (FcChar8* item = FcStrListNext(list)) {
            std::string path = reinterpret_cast<const char*>(item);
            paths.push_back(path);
            if (withDirectory && path.rfind('/') != std::string::npos)
                paths.push_back(path.substr(0, std::max<std::size_t>(1, path.rfind('/'))));
        }
        FcStrListDone(list);
    };
    take(FcConfigGetConfigFiles(g.config), true);
    take(FcConfigGetConfigDirs(g.config), false);
    take(FcConfigGetFontDirs(g.config), false);
    const char* home = std::getenv("HOME");
    const char* xdgConfig = std::getenv("XDG_CONFIG_HOME");
    const char* xdgData = std::getenv("XDG_DATA_HOME");
    std::string h = home ? home : "";
    std::string config = xdgConfig && xdgConfig[0] ? xdgConfig : h + "/.config";
    std::string data = xdgData && xdgData[0] ? xdgData : h + "/.local/share";
    for (const std::string& path : {config, config + "/fontconfig", config + "/fontconfig/fonts.conf",
                                    config + "/fontconfig/conf.d", data, data + "/fonts", h + "/.fonts.conf",
                                    h + "/.fonts.conf.d", h + "/.fonts"})
        paths.push_back(path);
    paths.push_back(font);
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
}

// fontconfig's monospace font: the best match, else the first of the
// sorted list that can be embedded. Its place in `fonts`, or -1.
std::int32_t askFontconfig() {
    FcPattern* pattern = monospacePattern();
    FcResult result = FcResultNoMatch;
    FcPattern* match = pattern ? FcFontMatch(g.config, pattern, &result) : nullptr;
    std::string file;
    int index = 0;
    std::int32_t font = -1;
    if (match && usable(match, file, index)) font = openFont(file, index);
    if (match) FcPatternDestroy(match);
    if (pattern) FcPatternDestroy(pattern);
    if (font < 0) {
        if (!g.sortedRead) readSorted();
        for (int i = 0; g.sorted && i < g.sorted->nfont && font < 0; ++i)
            if (usable(g.sorted->fonts[i], file, index)) font = openFont(file, index);
    }
    return font;
}

// Once the configuration is read in a run that began with the kept answer:
// an answer that fontconfig no longer gives is not kept for the next run.
void checkKeptAnswer() {
    if (!g.answerKept || !g.config) return;
    g.answerKept = false;
    if (askFontconfig() != 0) fontAnswerForget(answerKey());
}

FontGlyph find(char32_t ch) {
    FontGlyph out;
    if (inFont(0, ch, out)) return out;
    if (!g.sortedRead) readSorted();
    checkKeptAnswer();
    for (int i = 0; g.sorted && i < g.sorted->nfont; ++i) {
        if (g.sortedFont[static_cast<std::size_t>(i)] == -2) continue;
        FcCharSet* chars = nullptr;
        if (FcPatternGetCharSet(g.sorted->fonts[i], FC_CHARSET, 0, &chars) != FcResultMatch ||
            !FcCharSetHasChar(chars, ch))
            continue;
        std::int32_t font = sortedFont(i);
        if (font >= 0 && inFont(font, ch, out)) return out;
    }
    // No font has it: the box, in a code of its own where the code space
    // leaves room, so that a reader gives the character back.
    if (!g.boxSought) seekBox();
    Font& box = *g.fonts[static_cast<std::size_t>(g.boxFont)];
    out = {};
    measure(box, g.boxGlyph, out);
    out.font = g.boxFont;
    out.missing = true;
    out.code = codeOf(box, g.boxGlyph);
    if (!box.facts.cff) {
        // Once the codes are all given, the rest share the box's own.
        if (std::uint32_t code = g.boxCodes.find(ch)) {
            out.code = code;
        } else if (box.nextBoxCode < kCodes) {
            out.code = box.nextBoxCode++;
            g.boxCodes.add(ch, out.code);
        }
    }
    return out;
}

} // namespace

bool fontsStart(std::string& error) {
    if (g.started) return true;
    if (FT_Init_FreeType(&g.ft) != 0) {
        error = "FreeType could not start";
        return false;
    }
    // Reading the configuration is most of a one-page run: the answer of
    // an earlier run is taken while nothing it was drawn from has changed.
    std::string key = answerKey();
    FontAnswer kept;
    if (fontAnswerRead(key, kept) && openFont(kept.file, kept.index) == 0) {
        g.answerKept = true;
    } else {
        if (!loadConfig()) {
            error = "fontconfig could not start";
            FT_Done_FreeType(g.ft);
            g.ft = nullptr;
            return false;
        }
        if (askFontconfig() == 0)
            fontAnswerWrite(key, {g.fonts[0]->file, g.fonts[0]->index}, answerPaths(g.fonts[0]->file));
    }
    if (g.fonts.empty()) {
        error = "no TrueType or OpenType font for monospace";
        FT_Done_FreeType(g.ft);
        g.ft = nullptr;
        return false;
    }
    Font& mono = *g.fonts[0];
    FontGlyph m;
    FT_UInt glyph = FT_Get_Char_Index(mono.face, 'M');
    if (glyph != 0 && measure(mono, glyph, m) && m.advance > 0) g.cell = m.advance;
    else g.cell = std::max(1, toUnits(mono, mono.face->max_advance_width));
    g.ascent = mono.face->ascender / static_cast<double>(mono.unitsPerEm);
    g.started = true;
    return true;
}

std::int32_t fontsCell() { return g.cell; }
double fontsAscent() { return g.ascent; }

const FontGlyph& fontsGlyph(char32_t ch) {
    if (ch < 128) {
        if (!g.asciiKnown[ch]) {
            g.ascii[ch] = find(ch);
            g.asciiKnown[ch] = true;
        }
        return g.ascii[ch];
    }
    if (ch < kIndexed) {
        std::uint16_t& at = g.indexed[ch];
        if (at == 0) {
            g.indexedGlyphs.push_back(find(ch));
            at = static_cast<std::uint16_t>(g.indexedGlyphs.size());
        }
        return g.indexedGlyphs[at - 1u];
    }
    auto it = g.others.find(ch);
    if (it != g.others.end()) return it->second;
    if (g.others.size() >= kCachedGlyphs) g.others.clear();
    return g.others.emplace(ch, find(ch)).first->second;
}

const FontFacts& fontsFacts(std::int32_t font) { return g.fonts[static_cast<std::size_t>(font)]->facts; }

namespace {

std::uint32_t be16(const unsigned char* p) { return static_cast<std::uint32_t>(p[0] << 8 | p[1]); }
std::uint32_t be32(const unsigned char* p) { return be16(p) << 16 | be16(p + 2); }

struct Table {
    std::uint32_t tag, checksum, offset, length;
};

// `length` bytes of the font from `offset`; empty when the file has fewer.
std::string readBytes(const Font& font, std::uint64_t offset, std::uint64_t length) {
    if (offset > font.size || length > font.size - offset) return {};
    std::string bytes(static_cast<std::size_t>(length), '\0');
    if (readAt(font.fd, static_cast<unsigned long>(offset), reinterpret_cast<unsigned char*>(bytes.data()),
               static_cast<unsigned long>(length)) != length)
        return {};
    return bytes;
}

// The tables of the font's face `index` (of a collection, or its only one),
// and its sfnt version; false when the directory cannot be read.
bool readDirectory(const Font& font, std::vector<Table>& tables, std::uint32_t& version) {
    std::string head = readBytes(font, 0, 12);
    if (head.size() < 12) return false;
    std::uint64_t at = 0;
    auto* h = reinterpret_cast<const unsigned char*>(head.data());
    if (be32(h) == HB_TAG('t', 't', 'c', 'f')) {
        if (font.index < 0 || static_cast<std::uint32_t>(font.index) >= be32(h + 8)) return false;
        std::string entry = readBytes(font, 12 + 4 * static_cast<std::uint64_t>(font.index), 4);
        if (entry.size() < 4) return false;
        at = be32(reinterpret_cast<const unsigned char*>(entry.data()));
        head = readBytes(font, at, 12);
        if (head.size() < 12) return false;
        h = reinterpret_cast<const unsigned char*>(head.data());
    }
    version = be32(h);
    std::uint32_t count = be16(h + 4);
    std::string records = readBytes(font, at + 12, 16ull * count);
    if (records.size() < 16ull * count) return false;
    tables.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        auto* r = reinterpret_cast<const unsigned char*>(records.data()) + 16 * i;
        Table t{be32(r), be32(r + 4), be32(r + 8), be32(r + 12)};
        if (t.offset > font.size || t.length > font.size - t.offset) return false;
        tables.push_back(t);
    }
    return true;
}

// Calls f(glyph, bytes) for each glyph of `sorted` (ascending, each with a
// place [offsets[g], offsets[g + 1]) in the glyph table at `base`), reading
// the glyphs that lie close together in one read of at most some 64 KB.
template <class F>
bool eachGlyph(const Font& font, std::uint64_t base, const std::vector<std::uint32_t>& offsets,
               const std::vector<std::uint32_t>& sorted, F f) {
    constexpr std::uint32_t kRead = 64 * 1024, kGap = 2 * 1024;
    std::string bytes;
    for (std::size_t i = 0; i < sorted.size();) {
        std::uint32_t from = offsets[sorted[i]], to = offsets[sorted[i] + 1];
        std::size_t j = i + 1;
        while (j < sorted.size() && offsets[sorted[j]] <= to + kGap && offsets[sorted[j] + 1] - from <= kRead)
            to = offsets[sorted[j++] + 1];
        bytes.resize(to - from);
        if (readAt(font.fd, static_cast<unsigned long>(base + from), reinterpret_cast<unsigned char*>(bytes.data()),
                   to - from) != to - from)
            return false;
        for (; i < j; ++i) {
            std::uint32_t glyph = sorted[i];
            f(glyph, std::string_view(bytes).substr(offsets[glyph] - from, offsets[glyph + 1] - offsets[glyph]));
        }
    }
    return true;
}

// The glyphs that a composite glyph is made of.
void addParts(std::string_view glyph, std::vector<std::uint32_t>& parts) {
    auto* p = reinterpret_cast<const unsigned char*>(glyph.data());
    if (glyph.size() < 10 || static_cast<std::int16_t>(be16(p)) >= 0) return;
    constexpr std::uint32_t kWords = 0x0001, kScale = 0x0008, kMore = 0x0020, kXyScale = 0x0040, kTwoByTwo = 0x0080;
    for (std::size_t at = 10; at + 4 <= glyph.size();) {
        std::uint32_t flags = be16(p + at);
        parts.push_back(be16(p + at + 2));
        at += 4 + ((flags & kWords) ? 4 : 2);
        at += (flags & kScale) ? 2 : (flags & kXyScale) ? 4 : (flags & kTwoByTwo) ? 8 : 0;
        if (!(flags & kMore)) break;
    }
}

// A TrueType font as the subsetter needs it to cut `keep` out: its tables
// read into memory, those that the cut drops left out, and its glyph table
// holding only the glyphs kept and their parts, every other glyph empty and
// numbered as before. The subsetter then reads no more than it cuts: a
// mapping of the font counted every part of the file it touched, up to
// 64 KB a glyph, so some 3 MB of a CJK font for 4,096 glyphs spread over it.
// The glyph table keeps the length it had, the part past the glyphs kept
// never written: the subsetter sizes the space for its output by the
// table's length, and took twice as long to cut a table only as long as
// the glyphs kept. The copy is memory of its own, whose pages never
// written take none.
// Empty when the font is not such a font or cannot be read.
struct Built {
    void* at = nullptr;
    std::size_t size = 0;
};
Built keptGlyphsFont(const Font& font, const hb_set_t* keep, const hb_set_t* drop) {
    std::vector<Table> tables;
    std::uint32_t version = 0;
    if (!readDirectory(font, tables, version)) return {};
    auto find = [&](std::uint32_t tag) -> const Table* {
        for (const Table& t : tables)
            if (t.tag == tag) return &t;
        return nullptr;
    };
    const Table* glyf = find(HB_TAG('g', 'l', 'y', 'f'));
    const Table* loca = find(HB_TAG('l', 'o', 'c', 'a'));
    const Table* headTable = find(HB_TAG('h', 'e', 'a', 'd'));
    const Table* maxp = find(HB_TAG('m', 'a', 'x', 'p'));
    if (!glyf || !loca || !headTable || !maxp || headTable->length < 54 || maxp->length < 6) return {};
    std::string head = readBytes(font, headTable->offset, 54);
    std::string counts = readBytes(font, maxp->offset, 6);
    if (head.size() < 54 || counts.size() < 6) return {};
    const bool shortOffsets = be16(reinterpret_cast<const unsigned char*>(head.data()) + 50) == 0;
    const std::uint32_t glyphCount = be16(reinterpret_cast<const unsigned char*>(counts.data()) + 4);
    const std::uint32_t entry = shortOffsets ? 2 : 4;
    if (loca->length < (glyphCount + 1ull) * entry) return {};
    std::string locaBytes = readBytes(font, loca->offset, (glyphCount + 1ull) * entry);
    if (locaBytes.empty()) return {};
    std::vector<std::uint32_t> offsets(glyphCount + 1);
    for (std::uint32_t i = 0; i <= glyphCount; ++i) {
        auto* p = reinterpret_cast<const unsigned char*>(locaBytes.data()) + entry * i;
        offsets[i] = shortOffsets ? 2 * be16(p) : be32(p);
        if (offsets[i] > glyf->length || (i > 0 && offsets[i] < offsets[i - 1])) return {};
    }
    locaBytes = {};

    // The glyphs kept, and the parts of the composite ones, to the end.
    std::vector<bool> kept(glyphCount, false);
    std::vector<std::uint32_t> wanted, all;
    for (hb_codepoint_t glyph = HB_SET_VALUE_INVALID; hb_set_next(keep, &glyph);)
        if (glyph < glyphCount && !kept[glyph]) kept[glyph] = true, wanted.push_back(glyph);
    while (!wanted.empty()) {
        std::sort(wanted.begin(), wanted.end());
        all.insert(all.end(), wanted.begin(), wanted.end());
        std::vector<std::uint32_t> parts;
        if (!eachGlyph(font, glyf->offset, offsets, wanted,
                       [&](std::uint32_t, std::string_view bytes) { addParts(bytes, parts); }))
            return {};
        wanted.clear();
        for (std::uint32_t part : parts)
            if (part < glyphCount && !kept[part]) kept[part] = true, wanted.push_back(part);
    }
    std::sort(all.begin(), all.end());

    // The tables, in the order of their tags as a font's directory has
    // them, written in place into the one string that holds the font.
    struct Placed {
        Table from;
        std::uint64_t at, size;
    };
    std::vector<Placed> placed;
    for (const Table& t : tables)
        if (!hb_set_has(drop, t.tag)) placed.push_back({t, 0, t.length});
    std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.from.tag < b.from.tag; });
    const std::uint32_t count = static_cast<std::uint32_t>(placed.size());
    std::uint64_t at = 12 + 16ull * count, locaAt = 0;
    for (Placed& p : placed) {
        if (p.from.tag == glyf->tag) {
            // As long as it was (the glyphs kept take the first part of it).
        } else if (p.from.tag == loca->tag) {
            p.size = (glyphCount + 1ull) * entry;
        } else if (p.from.tag == HB_TAG('p', 'o', 's', 't') && p.size >= 32) {
            // Glyph names are not cut: the header (as of version 3) is all the cut reads.
            p.size = 32;
        }
        p.at = at;
        if (p.from.tag == loca->tag) locaAt = at;
        at += (p.size + 3) / 4 * 4;
    }
    if (at > 0xFFFFFFFFull) return {};
    Built out{::mmap(nullptr, static_cast<std::size_t>(at), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0),
              static_cast<std::size_t>(at)};
    if (out.at == MAP_FAILED) return {};
    auto fail = [&] {
        ::munmap(out.at, out.size);
        return Built{};
    };
    auto* bytes = static_cast<unsigned char*>(out.at);
    auto put16 = [&](std::uint64_t where, std::uint32_t v) {
        bytes[where] = static_cast<unsigned char>(v >> 8);
        bytes[where + 1] = static_cast<unsigned char>(v);
    };
    auto put32 = [&](std::uint64_t where, std::uint32_t v) {
        put16(where, v >> 16);
        put16(where + 2, v & 0xFFFF);
    };
    std::uint32_t power = 1, log = 0;
    while (power * 2 <= count) power *= 2, ++log;
    put32(0, version);
    put16(4, count);
    put16(6, power * 16);
    put16(8, log);
    put16(10, count * 16 - power * 16);
    for (std::uint32_t i = 0; i < count; ++i) {
        const Placed& p = placed[i];
        put32(12 + 16 * i, p.from.tag);
        put32(16 + 16 * i, p.from.checksum);
        put32(20 + 16 * i, static_cast<std::uint32_t>(p.at));
        put32(24 + 16 * i, static_cast<std::uint32_t>(p.size));
        if (p.from.tag == glyf->tag) {
            std::uint64_t end = p.at;
            std::uint32_t next = 0;
            auto locate = [&](std::uint32_t upTo) {
                for (; next <= upTo && next <= glyphCount; ++next) {
                    auto offset = static_cast<std::uint32_t>(end - p.at);
                    std::uint64_t where = locaAt + std::uint64_t{entry} * next;
                    if (shortOffsets) put16(where, offset / 2);
                    else put32(where, offset);
                }
            };
            if (!eachGlyph(font, glyf->offset, offsets, all, [&](std::uint32_t glyph, std::string_view data) {
                    locate(glyph);
                    std::memcpy(bytes + end, data.data(), data.size());
                    end += data.size();
                }))
                return fail();
            locate(glyphCount);
        } else if (p.from.tag != loca->tag &&
                   readAt(font.fd, p.from.offset, bytes + p.at, static_cast<unsigned long>(p.size)) != p.size) {
            return fail();
        }
        if (p.from.tag == HB_TAG('p', 'o', 's', 't') && p.size == 32) put32(p.at, 0x00030000);
    }
    return out;
}

// The face to cut: the kept glyphs' font for a TrueType font, else the
// whole file, mapped only while it is cut so that its pages count no longer.
hb_face_t* faceToCut(const Font& font, const hb_set_t* keep, const hb_set_t* drop) {
    if (!font.facts.cff) {
        Built built = keptGlyphsFont(font, keep, drop);
        if (built.at) {
            hb_blob_t* blob = hb_blob_create_or_fail(static_cast<const char*>(built.at),
                                                     static_cast<unsigned>(built.size), HB_MEMORY_MODE_READONLY,
                                                     new Built(built), [](void* b) {
                                                         auto* mapped = static_cast<Built*>(b);
                                                         ::munmap(mapped->at, mapped->size);
                                                         delete mapped;
                                                     });
            // A blob that cannot be made has let go of the memory already.
            if (blob == nullptr) return nullptr;
            hb_face_t* face = hb_face_create(blob, 0);
            hb_blob_destroy(blob);
            return face;
        }
    }
    std::size_t size = font.size;
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, font.fd, 0);
    if (mapped == MAP_FAILED) return nullptr;
    struct Mapping {
        void* at;
        std::size_t size;
    };
    hb_blob_t* blob = hb_blob_create_or_fail(
        static_cast<const char*>(mapped), static_cast<unsigned>(size), HB_MEMORY_MODE_READONLY,
        new Mapping{mapped, size}, [](void* m) {
            auto* mapping = static_cast<Mapping*>(m);
            ::munmap(mapping->at, mapping->size);
            delete mapping;
        });
    if (blob == nullptr) return nullptr;
    hb_face_t* face = hb_face_create(blob, static_cast<unsigned>(font.index));
    hb_blob_destroy(blob);
    return face;
}

} // namespace

bool fontsSubset(std::int32_t index, const std::vector<FontCode>& codes, std::vector<std::uint32_t>& glyphs,
                 const std::function<void(std::string_view)>& take) {
    const Font& font = *g.fonts[static_cast<std::size_t>(index)];
    hb_subset_input_t* input = hb_subset_input_create_or_fail();
    if (input == nullptr) return false;
    hb_set_t* keep = hb_subset_input_glyph_set(input);
    hb_set_add(keep, 0);
    for (const FontCode& c : codes) hb_set_add(keep, c.glyph);
    // Pages are drawn one glyph at a time: the layout tables and the
    // hinting would only make the file larger.
    hb_set_t* drop = hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG);
    for (const char* tag : {"GSUB", "GPOS", "GDEF", "BASE", "JSTF", "MATH", "kern", "hdmx", "VDMX", "LTSH", "gasp",
                            "DSIG", "vhea", "vmtx", "FFTM", "morx", "kerx", "fpgm", "prep", "cvt ", "cvar"})
        hb_set_add(drop, hb_tag_from_string(tag, 4));
    // A name-keyed CFF font's codes are its own glyphs, which the cut
    // keeps in place; a CID-keyed one's are CIDs, which its charset
    // keeps whatever the glyphs become, so its cut holds only the
    // glyphs drawn (a CJK font's 65,535 kept in place made every cut
    // some 120 KB, and 20 MB at its peak).
    unsigned flags = HB_SUBSET_FLAGS_NO_HINTING | HB_SUBSET_FLAGS_NOTDEF_OUTLINE;
    if (font.facts.cff && !font.cidKeyed) flags |= HB_SUBSET_FLAGS_RETAIN_GIDS;
    hb_subset_input_set_flags(input, flags);
    hb_face_t* face = faceToCut(font, keep, drop);
    bool ok = false;
    if (hb_subset_plan_t* plan = face ? hb_subset_plan_create_or_fail(face, input) : nullptr) {
        const hb_map_t* map = hb_subset_plan_old_to_new_glyph_mapping(plan);
        glyphs.clear();
        for (const FontCode& c : codes) {
            hb_codepoint_t to = hb_map_get(map, c.glyph);
            glyphs.push_back(to == HB_MAP_VALUE_INVALID ? 0 : to);
        }
        if (hb_face_t* cut = hb_subset_plan_execute_or_fail(plan)) {
            hb_blob_t* out = font.cidKeyed ? hb_face_reference_table(cut, HB_TAG('C', 'F', 'F', ' '))
                                           : hb_face_reference_blob(cut);
            unsigned length = 0;
            const char* data = hb_blob_get_data(out, &length);
            if (data && length > 0) {
                take(std::string_view(data, length));
                ok = true;
            }
            hb_blob_destroy(out);
            hb_face_destroy(cut);
        }
        hb_subset_plan_destroy(plan);
    }
    hb_subset_input_destroy(input);
    if (face) hb_face_destroy(face);
    return ok;
}

void fontsPagesDone() {
    if (!g.started) return;
    for (std::size_t i = 1; i < g.fonts.size(); ++i) closeFace(*g.fonts[i]);
    // The box codes begin again with the next document, so the glyphs
    // found, which carry them, go too.
    for (auto& font : g.fonts) font->nextBoxCode = font->glyphCount;
    g.boxCodes = BoxCodes{};
    g.asciiKnown.fill(false);
    std::fill(g.indexed.begin(), g.indexed.end(), std::uint16_t{0});
    g.indexedGlyphs = std::deque<FontGlyph>{};
    g.others = std::unordered_map<char32_t, FontGlyph>{};
}

void fontsRelease() {
    for (auto& font : g.fonts) closeFont(*font);
    g.fonts.clear();
    if (g.ft) FT_Done_FreeType(g.ft);
    if (g.sorted) FcFontSetDestroy(g.sorted);
    bool started = g.config != nullptr;
    g = Fonts{};
    if (started) FcFini();
}
