#pragma once
// The PC text-mode character set (code page 437) and its Unicode glyphs, and
// the single-byte code pages that text which is not UTF-8 may be read in.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

// The glyph a cell shows for a CP437 byte; control codes have glyphs too.
char32_t cp437ToUnicode(std::uint8_t ch);

// Outside text (arguments, file names) arrives as UTF-8. Characters that
// CP437 has become their CP437 byte, every other one (and every malformed
// byte or control code) becomes "?".
std::string utf8ToCp437(std::string_view text);

// CP437 text (the program's own lines as the screen holds them) as UTF-8.
std::string cp437ToUtf8(std::string_view text);

// Outside text for a terminal's normal screen: well-formed UTF-8 of
// printable characters is kept, and every control code (C0, DEL, C1) or
// malformed byte becomes "?", so that a name can never steer the terminal.
std::string printableUtf8(std::string_view text);

// The character that starts at text[i] and its length in bytes; length 0
// for a byte that starts no well-formed UTF-8 character (overlong forms and
// surrogates included).
std::pair<char32_t, std::size_t> decodeUtf8(std::string_view text, std::size_t i);
// The length in bytes of the UTF-8 character that `lead` starts, from its
// high bits alone; 0 for a byte that starts none.
std::size_t utf8Length(unsigned char lead);
bool isValidUtf8(std::string_view text);

// The CP437 byte of a Unicode character, or -1 when CP437 has none.
int unicodeToCp437(char32_t cp);

// Appends a character as UTF-8.
void appendUtf8(std::string& out, char32_t cp);

// A plain ASCII stand-in for a byte, for terminals without Unicode.
char cp437ToAscii(std::uint8_t ch);

// Code pages of text that is not UTF-8.
enum TextCodePage { CODEPAGE_437, CODEPAGE_850, CODEPAGE_1252, CODEPAGE_8859_1, CODEPAGE_8859_15 };
// The code page a name means: "437", "850", "1252", "8859-1", "8859-15", each also
// after "cp", "windows-", "ibm" or "iso-", and "latin1", "latin9"; any case.
bool lookupCodePage(std::string_view name, TextCodePage& page);
// The code page that lines which are not UTF-8 are read in; 437 until set.
void setTextCodePage(TextCodePage page);
// The character that a byte of such a line stands for; bytes below 0x80 are ASCII.
char32_t textByteToUnicode(std::uint8_t byte);
