/*
 * Converts text between UTF-8, code page 437 bytes and Unicode code points, and cleans or flattens
 * it for terminals that can take less. UTF-8 input goes through decodeUtf8, whose length of 0
 * makes the converters put out a question mark and step one byte on. The CP437 conversions share
 * one glyph table, read by index in one direction and searched in the other. Single-byte text
 * takes a separate path: lookupCodePage turns a name into a page, setTextCodePage stores it, and
 * textByteToUnicode consults it for bytes from 0x80 up.
 */
#include "platform/codepage.h"

#include <array>
#include <cstring>
#include <utility>

namespace {

// The position in the table is the CP437 byte, so an entry added or dropped shifts the meaning of
// every byte after it. The printable ASCII range stands for itself, but 0x7F is a glyph here, not
// DEL.
constexpr std::array<char16_t, 256> kGlyphs = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
    0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Windows-1252 from 0x80 to 0x9F; from 0xA0 on it is ISO 8859-1. The five
// bytes it leaves undefined show as the replacement character, so that
// they are seen rather than lost.
constexpr std::array<char16_t, 32> k1252High = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

// Process-wide, and read for high bytes by textByteToUnicode; the cp437 functions ignore it.
TextCodePage gTextCodePage = CODEPAGE_437;

// ASCII is answered without a search; the rest is a linear scan of the table. U+00E9 is found at
// index 0x82 and U+263A at 1, so a result below 0x20 means a glyph, not a control code.
int cp437FromUnicode(char32_t cp) {
    if (cp >= 0x20 && cp < 0x7F) return static_cast<int>(cp);
    // Control codes are never taken as glyphs from outside text; the glyph
    // range starts at 0x01, and 0x00 shows as a blank.
    if (cp < 0x80) return -1;
    for (int i = 1; i < 256; ++i)
        if (i != 0x20 && (i < 0x20 || i >= 0x7F) && kGlyphs[static_cast<std::size_t>(i)] == cp) return i;
    return -1;
}

// The character that starts at text[i] and its length in bytes; a length of
// 0 for a malformed sequence (overlong forms, surrogates and values past
// U+10FFFF included), which the callers replace byte by byte.
} // namespace

// Looks at the lead byte's pattern only: 0xE2 gives 3, a continuation byte such as 0x82 gives 0.
// 0xC0 still gives 2 although no valid character starts with it; decodeUtf8 turns that down later.
std::size_t utf8Length(unsigned char lead) {
    return lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
}

// Needs i < text.size(), as the lead byte is read unchecked. Each continuation byte adds six bits:
// E2 82 AC goes 0x2, 0x82, 0x20AC.
std::pair<char32_t, std::size_t> decodeUtf8(std::string_view text, std::size_t i) {
    auto b = static_cast<unsigned char>(text[i]);
    std::size_t len = utf8Length(b);
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    // Must come before the loop, which would otherwise read past the end when the text stops in
    // the middle of a character.
    if (len == 0 || i + len > text.size()) return {0, 0};
    for (std::size_t k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80) return {0, 0};
        cp = (cp << 6) | (c & 0x3F);
    }
    // The smallest value that needs each length, indexed by that length. C0 AF decodes to 0x2F,
    // below the 0x80 that two bytes must reach, and is refused as overlong.
    static constexpr char32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
    return {cp, len};
}

bool isValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        // Plain ASCII, nearly all of most text, is passed over eight bytes at a time.
        std::uint64_t eight = 0;
        // The mask picks the high bit of each of the eight bytes, so byte order does not matter,
        // and memcpy allows any alignment.
        while (i + 8 <= text.size() && (std::memcpy(&eight, text.data() + i, 8), (eight & 0x8080808080808080ULL) == 0))
            i += 8;
        // The skip can land exactly on the end, where decodeUtf8 must not be called.
        if (i == text.size()) break;
        std::size_t len = decodeUtf8(text, i).second;
        if (len == 0) return false;
        i += len;
    }
    return true;
}

char32_t cp437ToUnicode(std::uint8_t ch) { return kGlyphs[ch]; }

int unicodeToCp437(char32_t cp) { return cp437FromUnicode(cp); }

std::string utf8ToCp437(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto [cp, len] = decodeUtf8(text, i);
        int mapped = len == 0 ? -1 : cp437FromUnicode(cp);
        out += mapped < 0 ? '?' : static_cast<char>(mapped);
        i += len == 0 ? 1 : len;
    }
    return out;
}

// Control bytes come out as their glyphs too: 0x0A becomes U+25D9, not a line break. A byte may
// grow to three, so the reserve is only a starting size.
std::string cp437ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) appendUtf8(out, cp437ToUnicode(static_cast<std::uint8_t>(c)));
    return out;
}

std::string printableUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto [cp, len] = decodeUtf8(text, i);
        // C1 codes are tested on the decoded value, since in UTF-8 they take two bytes: C2 9B
        // becomes a single question mark.
        bool control = cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
        if (len == 0 || control) {
            out += '?';
            i += len == 0 ? 1 : len;
            continue;
        }
        out.append(text.substr(i, len));
        i += len;
    }
    return out;
}

// The reverse of decodeUtf8, but without its checks: a surrogate or a value past U+10FFFF is
// encoded as it comes, so the caller must pass a valid character.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Shades and blocks keep their weight as "#", and 0xFF, the no-break space, becomes a blank;
// line-drawing characters fall through to "?".
char cp437ToAscii(std::uint8_t ch) {
    if (ch >= 0x20 && ch < 0x7F) return static_cast<char>(ch);
    if (ch == 0 || ch == 0xFF) return ' ';
    if (ch >= 0xB0 && ch <= 0xB2) return '#';
    if (ch >= 0xDB && ch <= 0xDF) return '#';
    return '?';
}

// Leaves `page` untouched when it returns false. Only ASCII letters are folded.
bool lookupCodePage(std::string_view name, TextCodePage& page) {
    std::string folded;
    for (char c : name) folded += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    std::string_view n = folded;
    for (std::string_view prefix : {"windows-", "cp", "ibm", "iso-"}) {
        if (n.substr(0, prefix.size()) == prefix) {
            n.remove_prefix(prefix.size());
            // At most one prefix is taken off: "CP1252" is looked up as "1252", while
            // "windows-cp437" leaves "cp437" and is not found.
            break;
        }
    }
    static const std::pair<std::string_view, TextCodePage> kNames[] = {
        {"437", CODEPAGE_437},        {"1252", CODEPAGE_1252},     {"8859-1", CODEPAGE_8859_1},
        {"8859-15", CODEPAGE_8859_15}, {"latin1", CODEPAGE_8859_1}, {"latin9", CODEPAGE_8859_15},
    };
    for (const auto& [known, value] : kNames) {
        if (n == known) {
            page = value;
            return true;
        }
    }
    return false;
}

void setTextCodePage(TextCodePage page) { gTextCodePage = page; }

TextCodePage textCodePage() { return gTextCodePage; }

// Unlike cp437ToUnicode, it keeps bytes below 0x80 as they are, control codes included. Above that
// the page decides: 0xA4 is U+00F1 in 437, U+20AC in 8859-15 and U+00A4 in the other two handled
// here.
char32_t textByteToUnicode(std::uint8_t byte) {
    if (byte < 0x80) return byte;
    switch (gTextCodePage) {
    case CODEPAGE_1252:
        if (byte < 0xA0) return k1252High[byte - 0x80u];
        return byte;
    case CODEPAGE_8859_15:
        // Where 8859-15 differs from 8859-1.
        switch (byte) {
        case 0xA4: return 0x20AC;
        case 0xA6: return 0x0160;
        case 0xA8: return 0x0161;
        case 0xB4: return 0x017D;
        case 0xB8: return 0x017E;
        case 0xBC: return 0x0152;
        case 0xBD: return 0x0153;
        case 0xBE: return 0x0178;
        default: return byte;
        }
    case CODEPAGE_8859_1: return byte;
    case CODEPAGE_437: break;
    }
    return kGlyphs[byte];
}
