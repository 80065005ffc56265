#pragma once
// The PC's scan codes for the keys that a terminal sends as sequences or
// with Alt, so that each key reads as it did on the PC: 0, then its scan
// code. A key the PC did not have reads as 0, then 0: a key, never ESC.

#include <functional>
#include <string_view>

// Function key n as terminfo numbers them: 1 to 12 plain, 13 to 24 with
// Shift, 25 to 36 with Ctrl, 37 to 48 with Ctrl and Shift, 49 to 60 with Alt.
int functionKeyScan(int n);

// Alt with an ordinary character (ESC, then the character).
int altKeyScan(int ch);

// The cursor and editing keys, alone or with a shift key held, for a
// terminal that has decoded them itself. On the PC Shift left their codes
// as they were.
enum class CursorKey { Home, Up, PageUp, Left, Right, End, Down, PageDown, Insert, Delete };
enum class KeyShift { None, Shift, Ctrl, Alt };
int cursorKeyScan(CursorKey key, KeyShift shift = KeyShift::None);

// Shift-Tab.
constexpr int kBackTabScan = 0x0F;

// An extended key by its terminfo name, as curses names keys beyond its own
// ("kUP5" is Ctrl-Up, "kDC3" Alt-Delete).
int namedKeyScan(std::string_view name);

// What follows ESC in a sequence the terminal description does not list
// ("[A", "[1;5C", "[15~", "OP", "[[A"), for terminals that send the other
// form of a key. 0 when the PC had no such key.
int escapeSequenceScan(std::string_view afterEsc);

// Whether the characters after ESC so far make a whole sequence.
bool escapeSequenceEnds(std::string_view afterEsc);

// The key event that a byte ESC begins: `first` is the character that came
// with it (-1 when none did: the Escape key itself), `nextAtOnce` gives the
// following ones already there (-1 when none is). ESC alone gives ESC;
// anything else gives a scan-code event, 0 for a key the PC did not have.
// ESC followed by ESC gives ESC too (a held Escape key, or two presses that
// came together): the second one begins the next key, which the caller
// reads from that ESC on.
int keyAfterEscape(int first, const std::function<int()>& nextAtOnce);
