#include "platform/pckeys.h"

#include "platform/keyboard.h"

#include <array>
#include <charconv>
#include <string>
#include <utility>

namespace {

// The columns of the tables below, in the order in which the PC's keyboard
// handler looked at the shift keys: Alt before Ctrl before Shift.
enum Modifier { MOD_NONE, MOD_SHIFT, MOD_CTRL, MOD_ALT };

// An xterm modifier parameter: 1 plus Shift 1, Alt 2, Ctrl 4.
Modifier fromXtermModifier(int value) {
    int bits = value - 1;
    if (bits <= 0) return MOD_NONE;
    if (bits & 2) return MOD_ALT;
    if (bits & 4) return MOD_CTRL;
    return MOD_SHIFT;
}

enum NavKey { NAV_HOME, NAV_UP, NAV_PGUP, NAV_LEFT, NAV_RIGHT, NAV_END, NAV_DOWN, NAV_PGDN, NAV_INS, NAV_DEL, NAV_NONE };

// Shifted cursor keys gave the plain codes on the PC.
constexpr int kNavScan[10][4] = {
    {0x47, 0x47, 0x77, 0x97}, {0x48, 0x48, 0x8D, 0x98}, {0x49, 0x49, 0x84, 0x99}, {0x4B, 0x4B, 0x73, 0x9B},
    {0x4D, 0x4D, 0x74, 0x9D}, {0x4F, 0x4F, 0x75, 0x9F}, {0x50, 0x50, 0x91, 0xA0}, {0x51, 0x51, 0x76, 0xA1},
    {0x52, 0x52, 0x92, 0xA2}, {0x53, 0x53, 0x93, 0xA3},
};

int navScan(NavKey key, Modifier mod) { return key == NAV_NONE ? 0 : kNavScan[key][mod]; }

static_assert(static_cast<int>(CursorKey::Delete) == NAV_DEL && static_cast<int>(KeyShift::Alt) == MOD_ALT,
              "the public names follow the table's rows and columns");

// F1 to F12 with each modifier.
int fScan(int f, Modifier mod) {
    if (f < 1 || f > 12) return 0;
    if (f <= 10) {
        constexpr int kBase[4] = {0x3B, 0x54, 0x5E, 0x68};
        return kBase[mod] + f - 1;
    }
    constexpr int kHigh[4] = {0x85, 0x87, 0x89, 0x8B};
    return kHigh[mod] + f - 11;
}

NavKey navForFinal(char final) {
    switch (final) {
    case 'A': return NAV_UP;
    case 'B': return NAV_DOWN;
    case 'C': return NAV_RIGHT;
    case 'D': return NAV_LEFT;
    case 'H': return NAV_HOME;
    case 'F': return NAV_END;
    default: return NAV_NONE;
    }
}

// The number of a "CSI n ~" key: the VT220 editing keys and function keys.
int tildeKeyScan(int n, Modifier mod) {
    switch (n) {
    case 1: case 7: return navScan(NAV_HOME, mod);
    case 2: return navScan(NAV_INS, mod);
    case 3: return navScan(NAV_DEL, mod);
    case 4: case 8: return navScan(NAV_END, mod);
    case 5: return navScan(NAV_PGUP, mod);
    case 6: return navScan(NAV_PGDN, mod);
    default: break;
    }
    if (n >= 11 && n <= 15) return fScan(n - 10, mod);
    if (n >= 17 && n <= 21) return fScan(n - 11, mod);
    if (n == 23 || n == 24) return fScan(n - 12, mod);
    return 0;
}

} // namespace

int functionKeyScan(int n) {
    if (n < 1 || n > 60) return 0;
    constexpr Modifier kByGroup[5] = {MOD_NONE, MOD_SHIFT, MOD_CTRL, MOD_CTRL, MOD_ALT};
    return fScan((n - 1) % 12 + 1, kByGroup[(n - 1) / 12]);
}

int cursorKeyScan(CursorKey key, KeyShift shift) {
    return navScan(static_cast<NavKey>(key), static_cast<Modifier>(shift));
}

int altKeyScan(int ch) {
    // The scan codes of the letter keys in the order of the PC keyboard's rows.
    static constexpr std::array<unsigned char, 26> kLetters = {
        0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
        0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
    };
    if (ch >= 'a' && ch <= 'z') return kLetters[static_cast<std::size_t>(ch - 'a')];
    if (ch >= 'A' && ch <= 'Z') return kLetters[static_cast<std::size_t>(ch - 'A')];
    if (ch >= '1' && ch <= '9') return 0x78 + ch - '1';
    switch (ch) {
    case '0': return 0x81;
    case '-': return 0x82;
    case '=': return 0x83;
    case '[': return 0x1A;
    case ']': return 0x1B;
    case ';': return 0x27;
    case '\'': return 0x28;
    case '`': return 0x29;
    case '\\': return 0x2B;
    case ',': return 0x33;
    case '.': return 0x34;
    case '/': return 0x35;
    case 27: return 0x01;
    case 8: case 127: return 0x0E;
    case '\t': return 0xA5;
    case '\r': case '\n': return 0x1C;
    default: return 0;
    }
}

int namedKeyScan(std::string_view name) {
    // "k" + key + the xterm modifier as one digit.
    static constexpr std::pair<std::string_view, NavKey> kKeys[] = {
        {"kUP", NAV_UP}, {"kDN", NAV_DOWN}, {"kLFT", NAV_LEFT}, {"kRIT", NAV_RIGHT}, {"kHOM", NAV_HOME},
        {"kEND", NAV_END}, {"kPRV", NAV_PGUP}, {"kNXT", NAV_PGDN}, {"kIC", NAV_INS}, {"kDC", NAV_DEL},
    };
    if (name.size() < 2) return 0;
    char digit = name.back();
    if (digit < '2' || digit > '8') return 0;
    std::string_view key = name.substr(0, name.size() - 1);
    for (const auto& [prefix, nav] : kKeys)
        if (key == prefix) return navScan(nav, fromXtermModifier(digit - '0'));
    return 0;
}

int escapeSequenceScan(std::string_view s) {
    if (s.size() < 2 || (s[0] != '[' && s[0] != 'O')) return 0;
    // The Linux console's F1 to F5.
    if (s.size() == 3 && s[0] == '[' && s[1] == '[') return s[2] >= 'A' && s[2] <= 'E' ? fScan(s[2] - 'A' + 1, MOD_NONE) : 0;
    char final = s.back();
    std::string_view params = s.substr(1, s.size() - 2);
    int numbers[2] = {0, 1};
    for (int i = 0; i < 2 && !params.empty(); ++i) {
        std::size_t semi = params.find(';');
        std::string_view field = params.substr(0, semi);
        auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), numbers[i]);
        if (error != std::errc{} || end != field.data() + field.size()) return 0;
        params = semi == std::string_view::npos ? std::string_view{} : params.substr(semi + 1);
    }
    if (!params.empty()) return 0;
    // "ESC O 5 P" carries the modifier alone, as early xterms sent it.
    Modifier mod = fromXtermModifier(s[0] == 'O' && s.size() == 3 ? numbers[0] : numbers[1]);
    if (final == '~') return s[0] == '[' ? tildeKeyScan(numbers[0], mod) : 0;
    if (final >= 'P' && final <= 'S') return fScan(final - 'P' + 1, mod);
    if (final == 'Z') return kBackTabScan;
    return navScan(navForFinal(final), mod);
}

bool escapeSequenceEnds(std::string_view s) {
    if (s.empty()) return false;
    if (s[0] != '[' && s[0] != 'O') return true;
    if (s.size() < 2) return false;
    // "[[" is the Linux console's function-key prefix; a final byte ends the rest.
    if (s == "[[") return false;
    char last = s.back();
    return last >= 0x40 && last <= 0x7E;
}

int keyAfterEscape(int first, const std::function<int()>& nextAtOnce) {
    if (first < 0 || first == kKeyEsc) return kKeyEsc;
    if (first != '[' && first != 'O') return scanKey(altKeyScan(first));
    std::string seq(1, static_cast<char>(first));
    // A sequence is short; a longer run of bytes is no key we know.
    while (!escapeSequenceEnds(seq) && seq.size() < 16) {
        int c = nextAtOnce();
        if (c < 0 || c >= 0x80) break;
        seq += static_cast<char>(c);
    }
    // ESC [ or ESC O with nothing after them is Alt with that key.
    if (seq.size() == 1) return scanKey(altKeyScan(first));
    return scanKey(escapeSequenceScan(seq));
}
