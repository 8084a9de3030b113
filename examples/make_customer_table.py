#!/usr/bin/env python3
"""Writes customer.dbf, the example table: a dBASE III header, six fields
(C, N, D, L), six records of which the fourth is deleted, and the end
marker. Run it from this directory to make the table afresh; the date bytes
are fixed so that the file comes out the same every time."""
import struct

FIELDS = [  # name, type, width, decimals
    ("NAME", "C", 18, 0),
    ("CITY", "C", 12, 0),
    ("FAX", "C", 12, 0),
    ("BALANCE", "N", 9, 2),
    ("SINCE", "D", 8, 0),
    ("ACTIVE", "L", 1, 0),
]

RECORDS = [  # deleted, values
    (False, ["Ada Lovelace", "London", "020 7946 01", "1250.50", "19950312", "T"]),
    (False, ["Blaise Pascal", "Paris", "", "-75.25", "20010101", "F"]),
    (False, ["Carl Gauss", "Braunschweig", "0531 39 100", "0.00", "19891130", "T"]),
    (True, ["Dora Deleted", "Nowhere", "", "12.00", "19990909", "F"]),
    (False, ["Emmy Noether", "Erlangen", "09131 85 0", "98765.43", "", "?"]),
    (False, ["Fibonacci", "Pisa", "050 221 000", "", "20200229", "T"]),
]


def main():
    record_len = 1 + sum(width for _, _, width, _ in FIELDS)
    header_len = 32 * len(FIELDS) + 33
    out = bytearray()
    out += struct.pack("<BBBBIHH", 0x03, 2026 - 1900, 1, 15, len(RECORDS), header_len, record_len)
    out += bytes(20)
    offset = 1
    for name, ftype, width, decimals in FIELDS:
        out += name.encode("ascii").ljust(11, b"\0") + ftype.encode("ascii")
        out += struct.pack("<IBB", offset, width, decimals) + bytes(14)
        offset += width
    out += b"\r"
    for deleted, values in RECORDS:
        out += b"*" if deleted else b" "
        for (_, ftype, width, _), value in zip(FIELDS, values):
            text = value.encode("ascii")
            # Numbers stand right-aligned in their field, everything else left.
            out += text.rjust(width) if ftype == "N" else text.ljust(width)
    out += b"\x1a"
    with open("customer.dbf", "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
