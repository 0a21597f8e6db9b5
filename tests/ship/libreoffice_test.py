#!/usr/bin/env python3
"""LibreOffice, importing a report with the README's filter string, shows every
byte of it: the umlauts of the heading, the leading zeros of the remote
numbers and disconnect codes, the costs as written, 17 columns, and the charge
units and their total as numbers.

Usage: libreoffice_test.py TOOL LOG README MAN_PAGE.  Without soffice it
exits 77 (skipped), unless ZUDUVORA_REQUIRE_LIBREOFFICE is set."""

import csv
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

tool, log, readme, man_page = sys.argv[1:5]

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


with tempfile.TemporaryDirectory() as work:
    out = os.path.join(work, "reports")
    os.mkdir(out)
    status = subprocess.run([tool, log, out, "3"], stdout=subprocess.DEVNULL).returncode
    assert status == 1, f"the tool ended with {status}"
    reports = [os.path.join(out, f"logfile.{n}") for n in range(3)]
    # A private profile: soffice must not touch the user's, and a first start
    # can take a while.  In a German locale the date column is where an
    # import that detects special numbers changes the text.
    env = dict(os.environ, HOME=work, LANG="de_DE.UTF-8", LC_ALL="de_DE.UTF-8")
    for n, report in enumerate(reports):
        # soffice names its result after the report without the ".n", so each
        # report gets its own directory.
        sheets = os.path.join(work, f"sheets{n}")
        subprocess.run(
            [soffice, f"-env:UserInstallation=file://{work}/profile", "--headless",
             f"--infilter={infilter}", "--convert-to", "fods", "--outdir", sheets,
             report],
            env=env, check=True, timeout=300, stdout=subprocess.DEVNULL)
        with open(report, encoding="cp850", newline="") as f:
            expected = list(csv.reader(f))
        columns, rows = read_sheet(os.path.join(sheets, "logfile.fods"))
        name = f"logfile.{n}"
        assert columns == 17, f"{name}: {columns} columns"
        assert len(rows) == len(expected), f"{name}: {len(rows)} rows, not {len(expected)}"
        for r, (row, fields) in enumerate(zip(rows, expected)):
            shown = [text for text, _, _ in row]
            shown += [""] * (17 - len(shown))
            assert shown == fields, f"{name} row {r + 1}:\n  {shown}\n  {fields}"

        heading, calls, total = rows[0], rows[1:-2], rows[-1]
        assert heading[6][0] == "Gebührenimpulse", heading[6]
        assert heading[11][0] == "Gesprächsdauer (s)", heading[11]
        assert calls, f"{name}: no calls"
        for call in calls:
            remote, charge = call[2], call[6]
            assert remote[0].startswith("0") and remote[1] == "string", remote
            for code in (call[7], call[8]):
                assert code[1] == "string", code
            assert charge[1] == "float", charge
        assert total[1][1] == "float", total[1]
        assert float(total[1][2]) == sum(float(call[6][2]) for call in calls), total
        assert total[0][0] == "Gesamtkosten betragen:", total[0]
print("LibreOffice shows the 3 reports byte for byte")
