#!/usr/bin/env python3
"""Writes DbfCodePageTables.cpp: the upper halves (bytes 0x80 to 0xFF) of the
code pages FoxPro tables name, from Python's codecs, which carry the Unicode
mapping tables of these code pages. A byte a code page leaves undefined keeps
its Latin-1 code point, so that no byte is ever lost.

    python3 partners/fred/dbf/codepages.py > partners/fred/dbf/DbfCodePageTables.cpp
"""

PAGES = [
    ("ibm437", "cp437"), ("ibm737", "cp737"), ("ibm850", "cp850"), ("ibm852", "cp852"),
    ("ibm857", "cp857"), ("ibm861", "cp861"), ("ibm865", "cp865"), ("ibm866", "cp866"),
    ("windows1250", "cp1250"), ("windows1251", "cp1251"), ("windows1252", "cp1252"),
    ("windows1253", "cp1253"), ("windows1254", "cp1254"),
]


def upper_half(codec):
    for byte in range(0x80, 0x100):
        try:
            yield ord(bytes([byte]).decode(codec))
        except UnicodeDecodeError:
            yield byte


def main():
    print("// Written by codepages.py; do not edit.")
    print('#include "partners/fred/dbf/DbfCodePageTables.h"')
    print()
    print("namespace dbf::codepages {")
    for name, codec in PAGES:
        values = list(upper_half(codec))
        print()
        print(f"const UpperHalf {name} = {{")
        for row in range(0, 128, 8):
            print("    " + " ".join(f"0x{v:04X}," for v in values[row:row + 8]))
        print("};")
    print()
    print("} // namespace dbf::codepages")


if __name__ == "__main__":
    main()
