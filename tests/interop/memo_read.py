"""Reads every record of a table with a peer, for the memo interop tests.

usage: memo_read.py dbfread|dbf TABLE [ENCODING]

Prints one line per record, one word per field: "N" for a missing value, "T:<hex>" for text
(hex of its UTF-8 bytes, trailing blanks removed), "B:<hex>" for binary contents and "S" for a
field the peer cannot read. Hex keeps the output free of quoting concerns."""
import sys


def word(value):
    if value is None:
        return "N"
    if isinstance(value, (bytes, bytearray)):
        return "B:" + bytes(value).hex()
    if isinstance(value, str):
        return "T:" + value.rstrip(" ").encode("utf-8").hex()
    return "T:" + str(value).encode("utf-8").hex()


def main(peer, path, encoding=None):
    if peer == "dbfread":
        import dbfread
        table = dbfread.DBF(path, encoding=encoding, char_decode_errors="strict")
        for record in table:
            print(" ".join(word(v) for v in record.values()))
    elif peer == "dbf":
        import dbf
        table = dbf.Table(path, codepage=encoding) if encoding else dbf.Table(path)
        table.open(dbf.READ_ONLY)
        # python3-dbf decodes General fields of FoxPro tables as text (and fails on binary
        # contents): they are left out, shown as "S".
        general = {name for name in table.field_names
                   if int(table.field_info(name)[0]) in (ord("G"), ord("P"))}
        try:
            for record in table:
                print(" ".join("S" if name in general else word(record[name])
                               for name in table.field_names))
        finally:
            table.close()
    else:
        raise SystemExit("unknown peer " + peer)


if __name__ == "__main__":
    main(*sys.argv[1:])
