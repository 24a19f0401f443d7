#!/usr/bin/env python3
"""Prints the header facts and page structure of NDX files (for the README beside the fixtures).

Usage: ndx_facts.py FILE.ndx..."""
import struct
import sys


def facts(path):
    b = open(path, "rb").read()
    root, nxt = struct.unpack_from("<II", b, 0)
    keylen, perpage, skeytype, reclen = struct.unpack_from("<HHHH", b, 12)
    expr = b[24:24 + 220].split(b"\0")[0].decode()
    pages = len(b) // 512 - 1
    levels, inner, full_inner, trail_last4 = 0, 0, 0, 0
    frontier = [root]
    while frontier:
        levels += 1
        below = []
        for p in frontier:
            pg = b[p * 512:(p + 1) * 512]
            n = struct.unpack_from("<I", pg, 0)[0]
            if struct.unpack_from("<I", pg, 4)[0] == 0:
                continue
            inner += 1
            below += [struct.unpack_from("<I", pg, 4 + i * reclen)[0] for i in range(n)]
            if 4 + (n + 1) * reclen <= 512:
                below.append(struct.unpack_from("<I", pg, 4 + n * reclen)[0])
            else:
                full_inner += 1
                below.append(struct.unpack_from("<I", pg, 508)[0])
                trail_last4 += 1
        frontier = below
    print("%s: expr %s, byte8 0x%02x, byte9 0x%02x, sKeyType %d, key length %d, entry length %d,"
          " keys/page %d, root %d, next free %d, pages %d, levels %d, inner pages %d"
          " (full: %d, trailing pointer in the last four bytes: %d)"
          % (path.split("/")[-1], expr, b[8], b[9], skeytype, keylen, reclen, perpage, root, nxt,
             pages, levels, inner, full_inner, trail_last4))


for f in sys.argv[1:]:
    facts(f)
