"""Peer side of the editing interop tests: reads a table with python3-dbfread and python3-dbf and
compares what they see with the expected records, or writes a small table with python3-dbf.

usage: ledra_edit_peer.py check TABLE EXPECTED.json [dbfread]
       ledra_edit_peer.py write TABLE db3|vfp

EXPECTED: {"fields": [name, ...], "records": [{"deleted": bool, "values": [...]}, ...]} in
physical order; values are text (trailing blanks dropped), numbers, "YYYY-MM-DD" dates,
"YYYY-MM-DDTHH:MM:SS" date-times, booleans.
check prints one line per difference and exits 1 when there is any; with "dbfread" only that peer
reads (python3-dbf does not open FoxBASE tables, version byte 0x02).
write makes NAME C(20), AGE N(3,0), BORN D, OK L with the three records WRITTEN_ROWS."""
import datetime
import decimal
import json
import sys

import dbf
import dbfread

WRITTEN_ROWS = [
    ("Ann", 42, datetime.date(1985, 3, 17), True),
    ("Boris", 7, datetime.date(1930, 1, 1), False),
    ("Clara", 0, datetime.date(2009, 12, 28), True),
]


def same(expected, actual):
    if isinstance(actual, str):
        return isinstance(expected, str) and actual.rstrip(" ") == expected
    if isinstance(actual, bool) or isinstance(expected, bool):
        return actual is expected
    if isinstance(actual, (datetime.date, datetime.datetime)):
        # "YYYY-MM-DD" compares the date, "YYYY-MM-DDTHH:MM:SS" the time too
        return isinstance(expected, str) and actual.isoformat()[:len(expected)] == expected
    if isinstance(actual, (int, float, decimal.Decimal)):
        if not isinstance(expected, (int, float)):
            return False
        return decimal.Decimal(str(actual)) == decimal.Decimal(str(expected))
    return actual is None and expected in (None, "")


def compare(reader, got, want, problems):
    if len(got) != len(want):
        problems.append("%s: %d records, expected %d" % (reader, len(got), len(want)))
        return
    for i, ((deleted, values), record) in enumerate(zip(got, want)):
        if deleted != record["deleted"]:
            problems.append("%s: record %d deleted=%s" % (reader, i + 1, deleted))
        for name, actual, expected in zip(want_fields, values, record["values"]):
            if not same(expected, actual):
                problems.append("%s: record %d %s=%r, expected %r" % (reader, i + 1, name, actual, expected))


def read_dbfread(path):
    # dbfread asks for a memo file whenever a table has a B field, also where B is a Visual
    # FoxPro double and no memo file exists; a memo that is really missing still reads as None.
    table = dbfread.DBF(path, load=True, char_decode_errors="strict", ignore_missing_memofile=True)
    # dbfread keeps live and deleted records apart: put them back in physical order through the
    # deletion flags of the file itself.
    with open(path, "rb") as f:
        data = f.read()
    header, size = int.from_bytes(data[8:10], "little"), int.from_bytes(data[10:12], "little")
    count = int.from_bytes(data[4:8], "little")
    flags = [data[header + i * size] == 0x2A for i in range(count)]
    live, dead = iter(table.records), iter(table.deleted)
    out = []
    for deleted in flags:
        record = next(dead) if deleted else next(live)
        out.append((deleted, [record[name] for name in want_fields]))
    return out


def read_dbf(path):
    table = dbf.Table(path)
    table.open(dbf.READ_ONLY)
    out = []
    try:
        for record in table:
            out.append((dbf.is_deleted(record), [record[name.lower()] for name in want_fields]))
    finally:
        table.close()
    return out


def main():
    global want_fields
    if sys.argv[1] == "write":
        table = dbf.Table(sys.argv[2], "NAME C(20); AGE N(3,0); BORN D; OK L", dbf_type=sys.argv[3])
        table.open(dbf.READ_WRITE)
        for row in WRITTEN_ROWS:
            table.append(row)
        table.close()
        return 0
    path = sys.argv[2]
    with open(sys.argv[3], encoding="utf-8") as f:
        expected = json.load(f)
    want_fields = expected["fields"]
    problems = []
    compare("dbfread", read_dbfread(path), expected["records"], problems)
    if sys.argv[4:] != ["dbfread"]:
        compare("dbf", read_dbf(path), expected["records"], problems)
    for p in problems:
        print(p)
    return 1 if problems else 0


want_fields = []
if __name__ == "__main__":
    sys.exit(main())
