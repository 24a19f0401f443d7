"""Reads a table with python3-dbfread and compares it with `ledra dump` JSON of the same table.

usage: dbfread_compare.py TABLE DUMP.json

The dump may include deleted records (with "_deleted"); they are compared with dbfread's deleted
records. Memo and blob fields are left out (the dump shows them as null). dbfread does not read
FoxPro null flags, so a null character field in the dump matches an empty text there.
Prints one line per difference and exits 1 when there is any."""
import datetime
import decimal
import json
import sys

import dbfread

SKIPPED_TYPES = {"M", "G", "P", "0"}


def ours_matches(ours, theirs, ftype):
    if isinstance(theirs, str):
        if ours is None:
            return theirs.rstrip(" ") == "" and ftype == "C"
        return isinstance(ours, str) and ours == theirs.rstrip(" ")
    if theirs is None or ours is None:
        return theirs is None and ours is None
    if isinstance(theirs, bool):
        return ours is theirs
    if isinstance(theirs, datetime.datetime):
        text = theirs.strftime("%Y-%m-%dT%H:%M:%S")
        ms = round(theirs.microsecond / 1000)
        if ms:
            text += ".%03d" % ms
        return ours == text
    if isinstance(theirs, datetime.date):
        return ours == theirs.isoformat()
    if isinstance(theirs, (int, float, decimal.Decimal)):
        if not isinstance(ours, (int, decimal.Decimal)) or isinstance(ours, bool):
            return False
        expected = theirs if isinstance(theirs, decimal.Decimal) else decimal.Decimal(repr(theirs))
        return decimal.Decimal(ours) == expected
    return False


def main(table_path, dump_path):
    with open(dump_path, encoding="utf-8") as f:
        ours = json.load(f, parse_float=decimal.Decimal)
    table = dbfread.DBF(table_path, ignore_missing_memofile=True, char_decode_errors="strict",
                        load=True)
    with open(table_path, "rb") as f:
        visual_foxpro = f.read(1)[0] in (0x30, 0x31, 0x32)
    with_deleted = any("_deleted" in r for r in ours)
    groups = [("live", [r for r in ours if not r.get("_deleted")], table.records)]
    if with_deleted:
        groups.append(("deleted", [r for r in ours if r.get("_deleted")], table.deleted))
    compared = 0
    problems = []
    for kind, mine, theirs in groups:
        if len(mine) != len(theirs):
            problems.append("%s records: ours %d, dbfread %d" % (kind, len(mine), len(theirs)))
            continue
        for a, b in zip(mine, theirs):
            for field in table.fields:
                if field.type in SKIPPED_TYPES or (field.type == "B" and not visual_foxpro):
                    continue
                if field.name not in a:
                    problems.append("record %s: field %s missing" % (a["_recno"], field.name))
                elif not ours_matches(a[field.name], b[field.name], field.type):
                    problems.append("record %s field %s: ours %r, dbfread %r"
                                    % (a["_recno"], field.name, a[field.name], b[field.name]))
            compared += 1
    for p in problems:
        print(p)
    if not problems:
        print("ok %d records" % compared)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
