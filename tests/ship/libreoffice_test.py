#!/usr/bin/env python3
"""LibreOffice, importing a report with the README's filter string, shows every
byte of it: the umlauts of the heading, every leading and trailing zero of
every column (the MSN field 08, the LEDs 00101001, the numbers, codes and
costs), 17 columns, and the charge units and their total as numbers.

The example's reports hold the umlauts and an ordinary day of calls; the
fixture LEADING_ZEROS is a log whose calls have a leading zero in every column
that can have one.

Usage: libreoffice_test.py TOOL EXAMPLE_LOG LEADING_ZEROS README MAN_PAGE.
Without soffice it exits 77 (skipped), unless ZUDUVORA_REQUIRE_LIBREOFFICE is
set."""

import csv
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

tool, example_log, leading_zeros, readme, man_page = sys.argv[1:6]

# The recipe as the README gives it; the man page must give the same.
with open(readme, encoding="utf-8") as f:
    found = re.findall(r"--infilter='([^']*)'", f.read())
assert len(found) == 1, f"README gives {len(found)} filter strings"
infilter = found[0]
with open(man_page, encoding="ascii") as f:
    man_text = f.read().replace("\\-", "-")
assert infilter in man_text, f"the man page lacks {infilter}"

soffice = shutil.which("soffice")
if soffice is None:
    print("soffice not found (libreoffice-calc-nogui)")
    sys.exit(1 if os.environ.get("ZUDUVORA_REQUIRE_LIBREOFFICE") else 77)

NS = {
    "table": "urn:oasis:names:tc:opendocument:xmlns:table:1.0",
    "office": "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
    "text": "urn:oasis:names:tc:opendocument:xmlns:text:1.0",
}


def q(name):
    prefix, local = name.split(":")
    return f"{{{NS[prefix]}}}{local}"


def cell_text(cell):
    """The cell as shown: its paragraphs, with text:s and text:tab expanded."""
    def walk(node):
        out = node.text or ""
        for child in node:
            if child.tag == q("text:s"):
                out += " " * int(child.get(q("text:c"), "1"))
            elif child.tag == q("text:tab"):
                out += "\t"
            else:
                out += walk(child)
            out += child.tail or ""
        return out
    return "\n".join(walk(p) for p in cell.findall("text:p", NS))


def read_sheet(path):
    """Returns (column count, rows of (shown text, value type, value))."""
    table = ET.parse(path).getroot().find(".//table:table", NS)
    columns = sum(int(c.get(q("table:number-columns-repeated"), "1"))
                  for c in table.iter(q("table:table-column")))
    rows = []
    for row in table.iter(q("table:table-row")):
        cells = []
        for cell in row.findall("table:table-cell", NS):
            repeat = int(cell.get(q("table:number-columns-repeated"), "1"))
            value = (cell_text(cell), cell.get(q("office:value-type")),
                     cell.get(q("office:value")))
            cells.extend([value] * repeat)
        while cells and cells[-1] == ("", None, None):
            cells.pop()
        rows.extend([cells] * int(row.get(q("table:number-rows-repeated"), "1")))
    while rows and not rows[-1]:
        rows.pop()
    return columns, rows


# Column 2 of a call is always OUT and of the totals row the total; column 7
# is the charge units.  Every other column of a call is text.
NUMBER_COLUMNS = (1, 6)


def check_sheet(report, sheet, name, lost, not_text):
    """Adds to `lost` every cell of `sheet` that does not show the bytes of
    `report`, and to `not_text` every column of a call that is not text but
    for the charge units and column 2."""
    with open(report, encoding="cp850", newline="") as f:
        expected = list(csv.reader(f))
    columns, rows = read_sheet(sheet)
    assert columns == 17, f"{name}: {columns} columns"
    assert len(rows) == len(expected), f"{name}: {len(rows)} rows, not {len(expected)}"
    for r, (row, fields) in enumerate(zip(rows, expected)):
        row = row + [("", None, None)] * (17 - len(row))
        for c, ((shown, _, _), field) in enumerate(zip(row, fields)):
            if shown != field:
                lost.append(f"{name} row {r + 1} column {c + 1}: "
                            f"{field!r} shown as {shown!r}")

    heading, calls, total = rows[0], rows[1:-2], rows[-1]
    assert heading[6][0] == "Gebührenimpulse", heading[6]
    assert heading[11][0] == "Gesprächsdauer (s)", heading[11]
    assert calls, f"{name}: no calls"
    for call in calls:
        not_text.update(c + 1 for c, (shown, kind, _) in enumerate(call)
                        if c not in NUMBER_COLUMNS and shown and kind != "string")
        assert call[6][1] == "float", call[6]
    assert total[1][1] == "float", total[1]
    assert float(total[1][2]) == sum(float(call[6][2]) for call in calls), total
    assert total[0][0] == "Gesamtkosten betragen:", total[0]

with tempfile.TemporaryDirectory() as work:
    runs = [("example", example_log, 3), ("leading-zeros", leading_zeros, 1)]
    inputs = os.path.join(work, "in")
    os.mkdir(inputs)
    names = []
    for run, log, count in runs:
        out = os.path.join(work, run)
        os.mkdir(out)
        status = subprocess.run([tool, log, out, str(count)],
                                stdout=subprocess.DEVNULL).returncode
        assert status == 1, f"{run}: the tool ended with {status}"
        for n in range(count):
            # soffice names its result after its input without the last
            # extension, so each report is imported under a name of its own.
            name = f"{run}-logfile-{n}"
            shutil.copyfile(os.path.join(out, f"logfile.{n}"),
                            os.path.join(inputs, name + ".txt"))
            names.append(name)
    # Every cell that differs from the report's bytes, of every report, and
    # every column that is not text in a call although it may begin with 0.
    lost = []
    not_text = set()
    # The users' German locale, and an English one, where the point is a
    # decimal point and a standard column would show a cost 0.60 as 0.6.
    for locale in ("de_DE.UTF-8", "en_US.UTF-8"):
        # A private profile: soffice must not touch the user's.
        env = dict(os.environ, HOME=work, LANG=locale, LC_ALL=locale)
        sheets = os.path.join(work, "sheets-" + locale)
        subprocess.run(
            [soffice, f"-env:UserInstallation=file://{work}/profile-{locale}",
             "--headless", f"--infilter={infilter}", "--convert-to", "fods",
             "--outdir", sheets]
            + [os.path.join(inputs, name + ".txt") for name in names],
            env=env, check=True, timeout=300, stdout=subprocess.DEVNULL)
        for name in names:
            check_sheet(os.path.join(inputs, name + ".txt"),
                        os.path.join(sheets, name + ".fods"),
                        f"{locale} {name}", lost, not_text)
    if not_text:
        lost.append(f"columns imported as numbers: {sorted(not_text)}")
    assert not lost, "\n".join(["LibreOffice lost bytes:"] + lost)
print(f"LibreOffice shows the {len(names)} reports byte for byte, in German and English")
