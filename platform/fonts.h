#pragma once
// The fonts that pages are drawn in: the monospace font, and for a
// character it lacks the first font of the system's sorted list for
// monospace that has it. All measures are in thousandths of an em, the
// units of a PDF font's glyph space.
//
// Fonts are found once a process and kept until fontsRelease; the PDF
// writer asks which font and code draw each character, and at the end of a
// document for each font's program cut down to the codes it used.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// How a character is drawn: font 0 is the monospace font. A character that
// no font has is the monospace font's box (its missing glyph), with a code
// of its own, so that a reader still gives the character back.
struct FontGlyph {
    std::int32_t font = 0;
    std::uint32_t code = 0; // what the page writes: two bytes, Identity-H
    std::uint32_t glyph = 0; // the glyph in the font's own file
    std::int32_t advance = 0;
    std::int32_t xMin = 0, xMax = 0; // where the outline lies, from the origin
    bool missing = false;
};

// False, with the reason, when there is no font to draw in.
bool fontsStart(std::string& error);
// The monospace font's cell, rounded to a whole number of units so that a
// page puts every character exactly on its cell; and its ascent.
std::int32_t fontsCell();
double fontsAscent();

// After fontsStart. The reference stays good until the next call for a
// character past the alphabets (U+3000 on), fontsPagesDone or fontsRelease.
const FontGlyph& fontsGlyph(char32_t ch);

// What a font's PDF objects say of it.
struct FontFacts {
    std::string name;        // PostScript name, letters and digits only
    bool cff = false;        // CFF outlines (an OpenType font), else TrueType
    // CID-keyed CFF: its program is the bare CFF, whose charset readers use
    // to find each CID's glyph (poppler does not for the OpenType font).
    bool cidKeyed = false;
    std::int32_t ascent = 0, descent = 0, capHeight = 0, italicAngle = 0;
    std::int32_t bbox[4] = {0, 0, 0, 0};
    bool fixedPitch = false;
};
const FontFacts& fontsFacts(std::int32_t font);

// A code that a document used, and the glyph that draws it.
struct FontCode {
    std::uint32_t code;
    std::uint32_t glyph;
};
// The font's program with only these glyphs (and the missing glyph), handed
// to `take` while it is held, and for each code the glyph it draws in that
// program, in the order given. False when the program could not be cut.
bool fontsSubset(std::int32_t font, const std::vector<FontCode>& codes, std::vector<std::uint32_t>& glyphs,
                 const std::function<void(std::string_view)>& take);

// Once the pages of the one document being drawn are done: lets go of what
// finding and measuring characters keeps (the faces of all fonts but the
// monospace one and the blocks they read, the glyphs found, the box codes),
// so that cutting the fonts down has that memory. The fonts stay, each as
// its descriptor and facts; the next document's characters take up the rest
// again, with the box codes given anew.
void fontsPagesDone();

// Lets go of the fonts and what the libraries keep for them.
void fontsRelease();
