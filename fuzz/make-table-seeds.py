#!/usr/bin/python3
"""Writes the seed inputs of table_fuzz and dataset_fuzz into fuzz/corpus/table.

usage: /usr/bin/python3 fuzz/make-table-seeds.py [OUT_DIR]

Each seed is one options byte, a table image and, after the memo marker, its memo image (the
layout of fuzz/table_input.h). The seeds are tables of the shapes the tests build (every level,
every field letter, null flags, level 7 properties, the three memo layouts, sizes that lie) and
tables other programs wrote: python3-dbf (dBase III, FoxPro, Visual FoxPro with memos and code
pages) and XBase.pm (dBase IV memos). A peer that is not installed is skipped. Memo files use
small blocks where the format allows, to keep the seeds small."""
import datetime
import os
import shutil
import struct
import subprocess
import sys
import tempfile

MEMO_MARKER = b"\x1a<memo>\x1a"
OPT_DATETIME, OPT_SHOW_DELETED, OPT_BACKWARDS = 1, 2, 4


def seed(options, table, memo=None):
    out = bytes([options]) + table
    if memo is not None:
        out += MEMO_MARKER + memo
    return out


class Table:
    """A table image laid out like tests/support's TTableBuilder."""

    def __init__(self, version=0x03, lang=0):
        self.version, self.lang = version, lang
        self.fields, self.records, self.extra = [], [], b""
        self.header_size = self.record_size = self.count = None
        self.eof = True

    def level7(self):
        return self.version & 7 == 4

    def foxpro(self):
        return self.version in (0x30, 0x31, 0x32, 0xF5, 0x02)

    def field(self, name, letter, length, decimals=0, flags=0, autoinc=0):
        self.fields.append((name, letter, length, decimals, flags, autoinc))
        return self

    def row(self, *values, deleted=False):
        rec = b"*" if deleted else b" "
        for (_, _, length, *_), v in zip(self.fields, values):
            v = v if isinstance(v, bytes) else v.encode("latin-1")
            rec += v[:length].ljust(length, b" ")
        self.records.append(rec)
        return self

    def build(self):
        h, d = (68, 48) if self.level7() else (32, 32)
        rs = 1 + sum(f[2] for f in self.fields)
        hs = h + d * len(self.fields) + 1 + len(self.extra)
        out = bytearray(h)
        out[0] = self.version
        out[1:4] = bytes([124, 1, 2])
        count = len(self.records) if self.count is None else self.count
        struct.pack_into("<iHH", out, 4, count, hs if self.header_size is None else self.header_size,
                         rs if self.record_size is None else self.record_size)
        out[29] = self.lang
        offset = 1
        for name, letter, length, decimals, flags, autoinc in self.fields:
            desc = bytearray(d)
            desc[: len(name)] = name.encode()
            stored = length
            if self.level7():
                desc[32:35] = bytes([ord(letter), length & 255, decimals])
                struct.pack_into("<I", desc, 42, autoinc)
            else:
                if self.foxpro() and letter == "C" and length > 255:
                    length, decimals = length % 256, length // 256
                desc[11] = ord(letter)
                if self.foxpro():
                    struct.pack_into("<I", desc, 12, offset)
                desc[16:19] = bytes([length & 255, decimals, flags])
            out += desc
            offset += stored
        out += b"\x0d" + self.extra
        for r in self.records:
            out += r
        if self.eof:
            out += b"\x1a"
        return bytes(out)


def dbase3_memo(texts, terminated=True):
    """A level 3 .dbt: 512-byte blocks, each text ends with 1A 1A. Returns (image, block numbers)."""
    image, blocks = bytearray(512), []
    for t in texts:
        blocks.append(len(image) // 512)
        body = t + (b"\x1a\x1a" if terminated else b"")
        image += body + b" " * (-len(body) % 512)
    struct.pack_into("<I", image, 0, len(image) // 512)
    image[16] = 3
    return bytes(image), blocks


def dbase4_memo(texts, block=64, lengths=None):
    """A level 4/7 .dbt with block headers FF FF 08 00 and the total length."""
    image, blocks = bytearray(max(512, block)), []
    for i, t in enumerate(texts):
        blocks.append(len(image) // block)
        total = (lengths[i] if lengths else len(t) + 8)
        body = b"\xff\xff\x08\x00" + struct.pack("<I", total) + t
        image += body + b" " * (-len(body) % block)
    struct.pack_into("<I", image, 0, len(image) // block)
    struct.pack_into("<H", image, 20, block)
    return bytes(image), blocks


def foxpro_memo(texts, block=64, lengths=None):
    """A .fpt: big-endian next free block and block length, blocks with type 1 and length."""
    image, blocks = bytearray(512), []
    for i, t in enumerate(texts):
        blocks.append(len(image) // block)
        body = struct.pack(">II", 1, lengths[i] if lengths else len(t)) + t
        image += body + b" " * (-len(body) % block)
    struct.pack_into(">I", image, 0, len(image) // block)
    struct.pack_into(">H", image, 6, block)
    return bytes(image), blocks


def num10(n):
    return str(n).rjust(10, "0")


def built_seeds():
    seeds = {}
    # dBase III with a level 3 memo, a deleted record and odd values.
    memo, b = dbase3_memo([b"first note", b"x" * 600, b"ends\x1a but not here\x1a\x1a"])
    t = (Table(0x83).field("NAME", "C", 12).field("AGE", "N", 4).field("PAY", "N", 9, 2)
         .field("BORN", "D", 8).field("OK", "L", 1).field("NOTES", "M", 10))
    t.row("Smith", "  42", "  1234.50", "20240115", "T", num10(b[0]))
    t.row("Jones", "12.5", "*********", "20240230", "?", num10(b[1]), deleted=True)
    t.row("", "", "", "", "", num10(b[2]))
    t.row("   lead", "-999", " -99.99", "00000000", "f", "")
    seeds["built-dbase3-memo"] = seed(0, t.build(), memo)
    seeds["built-dbase3-memo-unterminated"] = seed(
        OPT_SHOW_DELETED, t.build(), dbase3_memo([b"a", b"b", b"no end"], terminated=False)[0])
    # dBase IV in code page 866 with block headers of 64-byte blocks.
    cyr = "Иванов Пётр".encode("cp866")
    memo, b = dbase4_memo([b"short", "Заметка".encode("cp866") * 20, b""])
    t = (Table(0x8B, lang=0x26).field("NAME", "C", 20).field("TEL", "C", 10)
         .field("SUM", "F", 12, 3).field("NOTE", "M", 10).field("PIC", "G", 10))
    t.row(cyr, "+7 495", "   -1.500", num10(b[0]), "")
    t.row(b"Petrov", b"", b"1e3", num10(b[1]), num10(b[2]))
    seeds["built-dbase4-cp866-memo"] = seed(OPT_BACKWARDS, t.build(), memo)
    # A stored length far past the file, and one below the block header.
    memo, b = dbase4_memo([b"claims more", b"claims less"], lengths=[0x7FFFFFF0, 3])
    t = Table(0x8B, lang=0x57).field("NOTE", "M", 10).row(num10(b[0])).row(num10(b[1]))
    t.row(num10(999999)).row("-000000001")
    seeds["built-dbase4-memo-lengths"] = seed(0, t.build(), memo)
    # dBase VII: raw numbers of every kind and the auto-increment counter.
    i5, neg1 = struct.pack(">I", 5 ^ 0x80000000), struct.pack(">I", 0x7FFFFFFF)
    one = bytes.fromhex("BFF0000000000000")
    minus_one = bytes.fromhex("400FFFFFFFFFFFFF")
    stamp = struct.pack(">d", 63842256000000.0)
    t = (Table(0x04).field("ID", "+", 4, autoinc=3).field("QTY", "I", 4).field("RATE", "O", 8)
         .field("WHEN", "@", 8).field("NAME", "C", 10).field("DONE", "L", 1))
    t.row(struct.pack(">I", 1 ^ 0x80000000), i5, one, stamp, "alpha", "T")
    t.row(struct.pack(">I", 2 ^ 0x80000000), neg1, minus_one, bytes(8), "", "F")
    t.row(bytes(4), bytes(4), bytes(8), b"\x42" + bytes(7), "nulls", " ")
    seeds["built-dbase7-raw"] = seed(0, t.build())
    seeds["built-dbase7-raw-datetime"] = seed(OPT_DATETIME | OPT_BACKWARDS, t.build())
    # Level 7 with a field-properties block: a default value for NAME.
    props = bytearray(4 + 15) + b"dflt"
    struct.pack_into("<HH", props, 0, 1, 4)
    struct.pack_into("<HB", props, 4 + 2, 2, 4)
    struct.pack_into("<HH", props, 4 + 11, 4 + 15, 4)
    t = Table(0x04).field("ID", "I", 4).field("NAME", "C", 8)
    t.extra = bytes(props)
    t.row(i5, "given")
    seeds["built-dbase7-properties"] = seed(0, t.build())
    # Visual FoxPro: null flags, T, Y, B, I, a 4-byte memo, a wide C field.
    memo, b = foxpro_memo([b"fox memo", b"y" * 130, b"\x00\x01binary"])
    t = (Table(0x30, lang=0xC9).field("NAME", "C", 300).field("N", "N", 6, 2, flags=0x02)
         .field("T", "T", 8).field("Y", "Y", 8, 4).field("B", "B", 8).field("I", "I", 4)
         .field("M", "M", 4).field("BLOB", "G", 4).field("_NULLFLAGS", "0", 1))
    t.extra = bytes(263)
    t.row("Сидоров".encode("cp1251"), "  1.25", struct.pack("<ii", 2451545, 43200000),
          struct.pack("<q", -15000), struct.pack("<d", 2.5), struct.pack("<i", -7),
          struct.pack("<I", b[0]), struct.pack("<I", b[2]), b"\x00")
    t.row("", "      ", bytes(8), bytes(8), bytes(8), bytes(4), struct.pack("<I", b[1]),
          bytes(4), b"\x01")
    t.row("far", "99.99", struct.pack("<ii", -1, -1), struct.pack("<q", -2**63),
          b"\xff" * 8, b"\xff" * 4, struct.pack("<I", 0xFFFFFFFF), struct.pack("<I", 9999), b"\xff")
    seeds["built-vfp-nulls-memo"] = seed(0, t.build(), memo)
    seeds["built-vfp-nulls-memo-lengths"] = seed(
        OPT_BACKWARDS, t.build(),
        foxpro_memo([b"a", b"b", b"c"], lengths=[0xFFFFFFF0, 0x80000000, 64])[0])
    # FoxPro 2 with a 10-byte memo field and an .fpt whose block length is 0.
    memo, b = foxpro_memo([b"zero block"], block=64)
    memo = memo[:6] + b"\x00\x00" + memo[8:]
    t = Table(0xF5).field("NAME", "C", 8).field("NOTE", "M", 10).row("x", num10(1))
    seeds["built-foxpro2-memo-blocklen0"] = seed(0, t.build(), memo)
    # Sizes that lie: header size into the records, a record size of 1, a count past the file,
    # no terminator and no end-of-file byte, a record cut short.
    base = Table(0x03).field("A", "C", 5).field("B", "N", 3).row("abc", "  1").row("de", "-12")
    for name, change in [("header-size", lambda t: setattr(t, "header_size", 40)),
                         ("record-size", lambda t: setattr(t, "record_size", 1)),
                         ("count", lambda t: setattr(t, "count", 0x7FFFFFFF)),
                         ("no-eof", lambda t: setattr(t, "eof", False))]:
        t = Table(0x03).field("A", "C", 5).field("B", "N", 3).row("abc", "  1").row("de", "-12")
        change(t)
        seeds["built-lying-" + name] = seed(0, t.build())
    seeds["built-cut-record"] = seed(0, base.build()[:-4])
    # Size words of 0: a header its owner must close again at once.
    t = Table(0x83).field("A", "C", 5).row("abc")
    t.header_size = t.record_size = 0
    seeds["built-size-words-zero"] = seed(0, t.build())
    return seeds


def run(args, **kw):
    return subprocess.run(args, check=True, capture_output=True, **kw)


def peer_seeds(work):
    seeds = {}
    try:
        import dbf  # noqa: F401  (python3-dbf, only seen by /usr/bin/python3)
    except ImportError:
        print("python3-dbf missing: no seeds from it", file=sys.stderr)
        dbf = None
    if dbf:
        tables = [
            ("db3", "cp1252", "NAME C(12); AGE N(3,0); PAY N(8,2); BORN D; OK L; NOTES M",
             [("Smith", 42, 1234.5, datetime.date(2024, 1, 15), True, "a note"),
              ("Jones", None, None, None, None, "x" * 700)], ".dbt"),
            ("fp", "cp866", "NAME C(20); BORN D; NOTES M; PAY F(10,2)",
             [("Иванов", datetime.date(1999, 12, 31), "Заметка", 3.25),
              ("", None, "", None)], ".fpt"),
            ("vfp", "cp1251", "NAME C(10) NULL; AT T; COST Y; QTY I; RATE B; NOTES M NULL",
             [("Петров", datetime.datetime(2000, 1, 1, 12), 1.5, -7, 2.25, "vfp memo"),
              (dbf.Null, None, None, None, None, dbf.Null)], ".fpt"),
        ]
        for kind, codepage, spec, rows, ext in tables:
            path = os.path.join(work, "peer_%s.dbf" % kind)
            t = dbf.Table(path, spec, dbf_type=kind, codepage=codepage)
            t.open(dbf.READ_WRITE)
            for r in rows:
                t.append(r)
            dbf.delete(t[len(rows) - 1])
            t.close()
            with open(path, "rb") as f:
                table = f.read()
            memo_path = path[:-4] + ext
            memo = open(memo_path, "rb").read() if os.path.exists(memo_path) else None
            seeds["python-dbf-" + kind] = seed(0, table, memo)
    script = r"""
use XBase;
my $t = XBase->create(name => $ARGV[0], field_names => ['NAME', 'NOTE'], field_types => ['C', 'M'],
                      field_lengths => [10, 10], field_decimals => [0, 0], version => 0x8B)
    or die XBase->errstr;
$t->set_record(0, 'one', 'a dBase IV memo') or die $t->errstr;
$t->set_record(1, 'two', 'z' x 600) or die $t->errstr;
$t->close;
"""
    if subprocess.run(["/usr/bin/perl", "-MXBase", "-e", "1"], capture_output=True).returncode == 0:
        path = os.path.join(work, "xbase.dbf")
        run(["/usr/bin/perl", "-e", script, path])
        table = open(path, "rb").read()
        memo = open(path[:-4] + ".dbt", "rb").read()
        seeds["xbase-pm-dbase4-memo"] = seed(0, table, memo)
    else:
        print("XBase.pm missing: no seeds from it", file=sys.stderr)
    return seeds


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "corpus", "table")
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp()
    try:
        seeds = built_seeds()
        seeds.update(peer_seeds(work))
    finally:
        shutil.rmtree(work)
    for name, data in sorted(seeds.items()):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        print("%-40s %6d bytes" % (name, len(data)))


if __name__ == "__main__":
    main()
