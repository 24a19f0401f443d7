"""Writes a table with python3-dbf from a JSON description, for the interop tests.

usage: dbf_write.py SPEC.json

SPEC: {"path": ..., "type": "db3" | "fp" | "vfp", "codepage": "cp866", "fields": [[name, spec]],
       "rows": [[value, ...]], "deleted": [row index, ...]}
A field spec is python3-dbf's ("C(20)", "N(10,2)", "C(10) NULL"). Values are JSON: text, numbers,
true/false; dates and date-times as ISO text; null is a null for NULL fields and an empty value
otherwise. Prints the table's version and language bytes as JSON."""
import datetime
import decimal
import json
import sys

import dbf


def convert(spec, value):
    letter = spec[0].upper()
    if value is None:
        return dbf.Null if "NULL" in spec.upper() else None
    if letter == "D":
        return datetime.date.fromisoformat(value)
    if letter == "T":
        return datetime.datetime.fromisoformat(value)
    if letter == "Y":
        return decimal.Decimal(str(value))
    return value


def main(spec_path):
    with open(spec_path, encoding="utf-8") as f:
        spec = json.load(f)
    fields = spec["fields"]
    table = dbf.Table(spec["path"], "; ".join("%s %s" % (n, s) for n, s in fields),
                      dbf_type=spec["type"], codepage=spec["codepage"])
    table.open(dbf.READ_WRITE)
    for row in spec["rows"]:
        table.append(tuple(convert(s, v) for (_, s), v in zip(fields, row)))
    for index in spec.get("deleted", []):
        dbf.delete(table[index])
    table.close()
    with open(spec["path"], "rb") as f:
        header = f.read(32)
    print(json.dumps({"version": header[0], "language": header[29]}))


if __name__ == "__main__":
    main(sys.argv[1])
