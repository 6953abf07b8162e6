#!/usr/bin/env python3
"""Writes the benchmark's numeric CSV: ROWS rows of 12 columns of doubles."""
import random
import sys

rows = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
random.seed(20261213)
with open(sys.argv[1], "w") as out:
    out.write(",".join(f"x{i}" for i in range(1, 13)) + "\n")
    for r in range(rows):
        vals = [repr(round(random.gauss(0, 10), 6)) for _ in range(11)]
        out.write(str(r % 365) + "," + ",".join(vals) + "\n")
