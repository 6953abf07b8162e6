#!/usr/bin/env python3
"""Writes tests/data/util/case_mappings.tsv: the simple case mappings of the
Basic Multilingual Plane from the Unicode character database (Debian package
unicode-data), one line per code point that has any: code, upper, lower,
title (hexadecimal; '-' when absent or outside the plane).

Usage: case_mappings.py [UnicodeData.txt] [output.tsv]
"""

import sys

source = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode/UnicodeData.txt"
output = sys.argv[2] if len(sys.argv) > 2 else "tests/data/util/case_mappings.tsv"
with open(source, encoding="ascii") as f, open(output, "w", encoding="ascii") as out:
    out.write("# code\tupper\tlower\ttitle (UnicodeData.txt simple mappings, BMP)\n")
    for line in f:
        fields = line.split(";")
        code = int(fields[0], 16)
        if code >= 0x10000:
            continue
        maps = []
        for index in (12, 13, 14):
            value = fields[index].strip()
            maps.append(value if value and int(value, 16) < 0x10000 else "-")
        if maps != ["-", "-", "-"]:
            out.write(f"{fields[0]}\t" + "\t".join(maps) + "\n")
