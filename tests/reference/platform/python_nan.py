# The first 80 rows of the NCCTG lung data (time, status, age) as Python's
# csv module writes them, two ages being float('nan'), which it writes as
# nan (tests/platform/r_csv_files_test.cpp). Run from the repository root,
# before r_python_files.R, which fits it:
#   python3 tests/reference/platform/python_nan.py
# Reads tests/data/platform/lung.csv (R's write.csv of lung) and writes
# tests/data/platform/lung_nan.csv.
import csv

with open("tests/data/platform/lung.csv", newline="") as f:
    rows = list(csv.DictReader(f))[:80]
with open("tests/data/platform/lung_nan.csv", "w", newline="") as f:
    out = csv.writer(f, lineterminator="\n")
    out.writerow(["time", "status", "age"])
    for k, row in enumerate(rows, start=1):
        age = float("nan") if k in (4, 18) else float(row["age"])
        out.writerow([int(row["time"]), int(row["status"]), age])
