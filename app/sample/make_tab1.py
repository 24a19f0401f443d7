#!/usr/bin/env python3
"""Writes the phone book's sample table tab1.dbf: FoxPro level, code page 866 (language id 101),
fields NAME C(40) and TEL C(20), a handful of records, the fourth one flagged deleted.

The build copies the result beside the phone book when no tab1.dbf is there yet."""
import struct
import sys

FIELDS = [("NAME", "C", 40), ("TEL", "C", 20)]
ROWS = [
    (" ", "Иванов Иван Иванович", "+7 495 123-45-67"),
    (" ", "Петрова Анна Сергеевна", "+7 812 765-43-21"),
    (" ", "Сидоров Пётр", "8 (383) 222-33-44"),
    ("*", "Удалённая Запись", "000"),
    (" ", "Кузнецова Ольга", "+7 343 555-01-02"),
    (" ", "Smith John", "+44 20 7946 0018"),
]
LANGID_FOX_RUSSIAN_866 = 101


def main(path):
    record_size = 1 + sum(f[2] for f in FIELDS)
    header_size = 32 + 32 * len(FIELDS) + 1 + 263
    out = bytearray()
    out += struct.pack("<BBBBIHH", 0x30, 126, 12, 16, len(ROWS), header_size, record_size)
    out += bytes(16)                      # reserved
    out += bytes([0, LANGID_FOX_RUSSIAN_866, 0, 0])
    offset = 1
    for name, letter, length in FIELDS:
        desc = bytearray(32)
        desc[0:len(name)] = name.encode("ascii")
        desc[11] = ord(letter)
        struct.pack_into("<I", desc, 12, offset)
        desc[16] = length
        out += desc
        offset += length
    out += b"\x0d" + bytes(263)
    assert len(out) == header_size
    for flag, name, tel in ROWS:
        rec = flag.encode("ascii")
        for (fname, _, length), value in zip(FIELDS, (name, tel)):
            rec += value.encode("cp866").ljust(length, b" ")[:length]
        assert len(rec) == record_size
        out += rec
    out += b"\x1a"
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "tab1.dbf")
