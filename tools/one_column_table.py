#!/usr/bin/env python3
# Writes src/kit/one_column_table.inc: the ranges of characters from U+00A0 up that a
# terminal shows in exactly one column. Left out: controls, format characters, marks
# that combine with the character before them (spacing ones too), unassigned code
# points, surrogates, line and paragraph separators, the conjoining Hangul vowels and
# final consonants, and every wide or full-width character.
#   python3 tools/one_column_table.py > src/kit/one_column_table.inc
import unicodedata

LEFT_OUT = {"Cc", "Cf", "Mn", "Me", "Mc", "Cn", "Cs", "Zl", "Zp"}


def one_column(cp):
    if 0x1160 <= cp <= 0x11FF or 0xD7B0 <= cp <= 0xD7FF:
        return False
    c = chr(cp)
    return unicodedata.category(c) not in LEFT_OUT and unicodedata.east_asian_width(c) not in ("W", "F")


def ranges():
    start = None
    for cp in range(0xA0, 0x110000):
        if one_column(cp):
            if start is None:
                start = cp
        elif start is not None:
            yield start, cp - 1
            start = None
    if start is not None:
        yield start, 0x10FFFF


print("// Made by tools/one_column_table.py from Unicode %s; do not edit." % unicodedata.unidata_version)
for first, last in ranges():
    print("{0x%05X, 0x%05X}," % (first, last))
