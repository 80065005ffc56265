#!/usr/bin/env python3
# Writes print/cellwidths.inc, the cells a character takes on a page, from
# Python's Unicode tables (python3 tools/cellwidths.py > print/cellwidths.inc):
# characters that show nothing, marks that go on the cell before them, and
# the wide East Asian characters that take two, as a terminal shows them.
import unicodedata as u


def kind(c):
    ch = chr(c)
    cat = u.category(ch)
    if c == 0xAD:  # the soft hyphen shows as a hyphen
        return 1
    if (cat == 'Cf' or 0xFE00 <= c <= 0xFE0F or 0xE0100 <= c <= 0xE01EF or c in (0x34F, 0x115F, 0x3164, 0xFFA0)
            or 0x180B <= c <= 0x180F or c in (0x17B4, 0x17B5)):
        return 'none'
    if cat in ('Mn', 'Me') or 0x1160 <= c <= 0x11FF or 0xD7B0 <= c <= 0xD7FF:
        return 0
    if cat in ('Cs', 'Cn'):  # Python calls unassigned places fullwidth
        return 1
    if u.east_asian_width(ch) in ('W', 'F'):
        return 2
    # Unassigned places in the ideograph blocks are wide too.
    if (0x3400 <= c <= 0x4DBF or 0x4E00 <= c <= 0x9FFF or 0xF900 <= c <= 0xFAFF or 0x20000 <= c <= 0x2FFFD
            or 0x30000 <= c <= 0x3FFFD):
        return 2
    return 1


def ranges(want):
    out, start = [], None
    for c in range(0x300, 0x110000):
        hit = kind(c) == want
        if hit and start is None:
            start = c
        if not hit and start is not None:
            out.append((start, c - 1))
            start = None
    if start is not None:
        out.append((start, 0x10FFFF))
    return out


print("// Written by tools/cellwidths.py from Unicode %s; below U+0300 every" % u.unidata_version)
print("// character but the controls takes one cell.")
for name, want in (('kNoCell', 'none'), ('kMarks', 0), ('kWide', 2)):
    print("constexpr CodeRange %s[] = {" % name)
    line = "   "
    for a, b in ranges(want):
        item = " {0x%X, 0x%X}," % (a, b)
        if len(line) + len(item) > 116:
            print(line)
            line = "   "
        line += item
    print(line)
    print("};")
