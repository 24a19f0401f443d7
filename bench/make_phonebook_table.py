#!/usr/bin/env python3
"""Writes a phone-book table (FoxPro, code page 866, NAME C(40), TEL C(20)) with N records, every
tenth one deleted, for measuring how the window copes with a big table.
Usage: make_phonebook_table.py PATH N"""
import struct
import sys

FIRST = ["Анна", "Борис", "Вера", "Глеб", "Дарья", "Егор", "Жанна", "Иван"]
LAST = ["Иванов", "Петров", "Сидоров", "Смирнов", "Кузнецов", "Попов", "Волков", "Зайцев"]


def main(path, n):
    fields = [("NAME", 40), ("TEL", 20)]
    record_size = 1 + sum(length for _, length in fields)
    header_size = 32 + 32 * len(fields) + 1 + 263
    with open(path, "wb") as f:
        f.write(struct.pack("<BBBBIHH", 0x30, 126, 12, 16, n, header_size, record_size))
        f.write(bytes(16) + bytes([0, 101, 0, 0]))
        offset = 1
        for name, length in fields:
            desc = bytearray(32)
            desc[0:len(name)] = name.encode("ascii")
            desc[11] = ord("C")
            struct.pack_into("<I", desc, 12, offset)
            desc[16] = length
            f.write(desc)
            offset += length
        f.write(b"\x0d" + bytes(263))
        chunk = []
        for i in range(n):
            name = f"{LAST[i % 8]} {FIRST[(i // 8) % 8]} {i:07d}".encode("cp866").ljust(40)
            tel = f"+7 ({i % 1000:03d}) {i % 9973:04d}".encode("ascii").ljust(20)
            chunk.append((b"*" if i % 10 == 9 else b" ") + name + tel)
            if len(chunk) == 10000:
                f.write(b"".join(chunk))
                chunk = []
        f.write(b"".join(chunk) + b"\x1a")


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]))
