#!/usr/bin/env python3
"""A report reads as CSV in code page 850: 17 columns in every row, the
heading's umlauts intact, the calls and the total where a spreadsheet looks."""

import csv
import os
import subprocess
import sys
import tempfile

tool, log = sys.argv[1], sys.argv[2]
with tempfile.TemporaryDirectory() as out:
    status = subprocess.run([tool, log, out, "3"], stdout=subprocess.DEVNULL).returncode
    assert status == 1, f"the tool ended with {status}"
    for n in range(3):
        with open(os.path.join(out, f"logfile.{n}"), encoding="cp850", newline="") as f:
            rows = list(csv.reader(f))
        widths = {len(row) for row in rows}
        assert widths == {17}, f"logfile.{n}: rows of {sorted(widths)} columns"
        header = rows[0]
        assert header[6] == "Gebührenimpulse", header[6]
        assert header[11] == "Gesprächsdauer (s)", header[11]
        assert rows[-2] == [""] * 17, rows[-2]
        total = rows[-1]
        assert total[0] == "Gesamtkosten betragen:" and total[2] == "Gebührenimpulse", total
        assert int(total[1]) == sum(int(row[6]) for row in rows[1:-2]), total
        assert all(row[1] == "OUT" and row[3][0] == str(n) for row in rows[1:-2])
print("3 reports read as 17-column CSV")
