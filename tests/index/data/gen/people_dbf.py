#!/usr/bin/env python3
"""Writes people.dbf (dBase III: NAME C(12), NUM N(8,2), BORN D) for the libxbase64 generator,
whose record appends fail on 64-bit hosts; it only opens the table and builds the indexes.

Usage: people_dbf.py OUT.dbf [NAME width, 12 by default]"""
import struct
import sys

# Names with shared prefixes, a duplicate, both cases and a blank; numbers with negatives,
# fractions and a duplicate value written two ways; dates over two centuries.
ROWS = [
    ("Petrov", "12.50", "19840312"), ("ivanov", "-3.25", "19991231"),
    ("Ivanov", "1000", "20000101"), ("Petrova", "0", "19700101"),
    ("Ab", "-1000.75", "18991231"), ("Sidorov", "12.5", "20240229"),
    ("Petrov", "7", "19840311"), ("", "99999.99", "20380119"),
    ("Zyx", "-0.01", "19000101"), ("a", "42", "19840312"),
    ("Orlov", "3.14", "19551105"), ("Belov", "-42", "20011111"),
    ("Kuznetsov", "250", "19630704"), ("Abc", "0.01", "19991230"),
    ("Popov", "-7", "20100615"), ("Volkov", "8", "19880808"),
]
WIDTH = int(sys.argv[2]) if len(sys.argv) > 2 else 12
FIELDS = [("NAME", b"C", WIDTH, 0), ("NUM", b"N", 8, 2), ("BORN", b"D", 8, 0)]


def main(path):
    reclen = 1 + sum(f[2] for f in FIELDS)
    hdrlen = 32 + 32 * len(FIELDS) + 1
    out = bytearray(struct.pack("<B3BIHH20x", 3, 126, 12, 17, len(ROWS), hdrlen, reclen))
    for name, typ, size, dec in FIELDS:
        out += struct.pack("<11sc4xBB14x", name.encode(), typ, size, dec)
    out += b"\r"
    for name, num, born in ROWS:
        num = "%.2f" % float(num)
        out += b" " + name.encode().ljust(WIDTH) + num.encode().rjust(8) + born.encode()
    out += b"\x1a"
    with open(path, "wb") as f:
        f.write(out)


main(sys.argv[1])
