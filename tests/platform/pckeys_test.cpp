/*
 * Checks the tables that turn terminal input into PC scan codes, from four kinds of key
 * description: escape sequences, terminfo function key numbers, Alt characters and extended key
 * names. Each function is called directly with table rows, and 0 stands for no such key.
 */
#include "platform/pckeys.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PcKeys, SequencesTerminalsSendReadAsThePcKeys) {
    struct Case { std::string afterEsc; int scan; };
    const Case cases[] = {
        {"[A", 0x48}, {"OA", 0x48}, {"[B", 0x50}, {"[C", 0x4D}, {"[D", 0x4B}, {"[H", 0x47}, {"OF", 0x4F},
        {"[1;5A", 0x8D}, {"[1;5D", 0x73}, {"[1;3C", 0x9D}, {"[1;2B", 0x50}, {"[1;7A", 0x98},
        {"OP", 0x3B}, {"OS", 0x3E}, {"[1;2P", 0x54}, {"O5P", 0x5E}, {"[[A", 0x3B}, {"[[E", 0x3F},
        {"[15~", 0x3F}, {"[17~", 0x40}, {"[21~", 0x44}, {"[23~", 0x85}, {"[24;5~", 0x8A}, {"[24;3~", 0x8C},
        {"[2~", 0x52}, {"[3;5~", 0x93}, {"[5~", 0x49}, {"[6;3~", 0xA1}, {"[1~", 0x47}, {"[4~", 0x4F},
        {"[Z", 0x0F},
        // Keys the PC did not have, and what is no key at all.
        {"[E", 0}, {"[25~", 0}, {"[99~", 0}, {"[1;x", 0}, {"[1;2;3A", 0}, {"x", 0}, {"[", 0},
    };
    // The sequence is passed without its leading ESC. A modifier number changes the code, so Up is
    // 0x48 and "[1;5A" is 0x8D. Shift leaves an arrow's code as it is, and with Alt and Ctrl
    // together, "[1;7A", Alt decides.
    for (const Case& c : cases) EXPECT_EQ(escapeSequenceScan(c.afterEsc), c.scan) << c.afterEsc;
}

TEST(PcKeys, FunctionKeysByTheirTerminfoNumber) {
    struct Case { int n, scan; };
    const Case cases[] = {{1, 0x3B}, {10, 0x44}, {11, 0x85}, {12, 0x86}, {13, 0x54}, {24, 0x88},
                          {25, 0x5E}, {36, 0x8A}, {37, 0x5E}, {49, 0x68}, {60, 0x8C}, {61, 0}, {0, 0}};
    // The numbers run in blocks of twelve: plain, Shift, Ctrl, Ctrl with Shift, Alt. So 13 is
    // Shift-F1, and 37 gives the same 0x5E as 25.
    for (const Case& c : cases) EXPECT_EQ(functionKeyScan(c.n), c.scan) << c.n;
}

TEST(PcKeys, AltKeysAndNamedKeys) {
    struct Case { int ch, scan; };
    const Case alt[] = {{'a', 0x1E}, {'Q', 0x10}, {'m', 0x32}, {'z', 0x2C}, {'1', 0x78}, {'0', 0x81},
                        {'=', 0x83}, {27, 0x01}, {'~', 0}, {0xE9, 0}};
    for (const Case& c : alt) EXPECT_EQ(altKeyScan(c.ch), c.scan) << c.ch;
    struct Named { std::string name; int scan; };
    const Named named[] = {{"kUP5", 0x8D}, {"kDN5", 0x91}, {"kLFT3", 0x9B}, {"kRIT5", 0x74}, {"kHOM5", 0x77},
                           {"kEND3", 0x9F}, {"kPRV5", 0x84}, {"kNXT5", 0x76}, {"kDC3", 0xA3}, {"kIC5", 0x92},
                           {"kUP2", 0x48}, {"kUP9", 0}, {"kFOO5", 0}, {"k", 0}};
    // The last digit is the modifier: 5 for Ctrl, 3 for Alt, and 2 for Shift, which keeps the
    // plain code.
    for (const Named& c : named) EXPECT_EQ(namedKeyScan(c.name), c.scan) << c.name;
}

} // namespace
