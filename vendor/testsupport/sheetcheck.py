#!/usr/bin/env python3
"""Checks a configuration report sheet file against its control section.

Usage: sheetcheck.py [--multi] [--older] [--ragged] [--titled] [--trailer N] FILE. Exit 0 when the
sheet agrees with its section; else prints each disagreement and exits 1.

A sheet is: header lines CR_RptHeaderStart..CR_RptHeaderEnd (the first "Telvora Config
Report"), heading rows CR_ColHeaderStart..CR_ColHeaderEnd, data rows from CR_DataRowStart
up to the section, then the section: the marker "_VELL_Control_Information_", the lines
NumIndCols, NumIndRows, PageOrient, CR_RptHeaderStart, CR_RptHeaderEnd, CR_ColHeaderStart,
CR_ColHeaderEnd, CR_DataRowStart, CR_DataColStart (name, tab, decimal), for a multi-sheet
audit the three NA_ColHeader<n>Start lines, and the marker again, ending the file.

--older: the section is the older control block instead: an empty line, the marker
"_Vell_Control_Information_", NumIndCols, NumIndRows, PageOrient, optionally SpanRow,
SpanColBegin and SpanColEnd, then the six CR_ lines and the marker again; its heading rows
end each cell with a tab. --ragged: data lines hold at least one and at most NumIndCols
columns (lines that end with a varying number of entries). --trailer N: N lines after the
data rows that are not data (a totals line). --titled: the header's first line is the
report's own title line (a LAF report) instead of "Telvora Config Report".

A section whose last line before the closing marker is "CR_ReportType\tEntity" belongs to
a sheet laid out per entity (the LAF channel reports): its data are channel blocks, each
of seven lines (the set's label, "SAT/DVCC Code", "Transmit Ant", "Radio Type", "Radio
Status", "DCA Active", "MPC") of one cell more than the block has records and an empty
line, either all blocks or none after five key lines ("System ID:", "ECP:", "Cell:",
"Ant:", "SG:", each directly followed by its number); NumIndCols is 1 plus the largest
block, 0 when no block has a record.
"""
import sys

MARKER = "_VELL_Control_Information_"
OLDER_MARKER = "_Vell_Control_Information_"
OLDER_KEYS = ["NumIndCols", "NumIndRows", "PageOrient"]
SPAN_KEYS = ["SpanRow", "SpanColBegin", "SpanColEnd"]
KEYS = ["NumIndCols", "NumIndRows", "PageOrient", "CR_RptHeaderStart", "CR_RptHeaderEnd",
        "CR_ColHeaderStart", "CR_ColHeaderEnd", "CR_DataRowStart", "CR_DataColStart"]
NA_KEYS = ["NA_ColHeader1Start", "NA_ColHeader2Start", "NA_ColHeader3Start"]
CR_KEYS = KEYS[3:]
REPORT_TYPE = "CR_ReportType"
BLOCK_LINES = ["SAT/DVCC Code", "Transmit Ant", "Radio Type", "Radio Status", "DCA Active", "MPC"]
KEY_LINES = ["System ID:", "ECP:", "Cell:", "Ant:", "SG:"]


def check_entity(data, cols):
    """The channel blocks of an entity sheet's data lines, or the faults found."""
    faults, widest, keyed = [], 0, set()
    at = 0
    while at < len(data):
        end = data.index("", at) if "" in data[at:] else len(data)
        block = data[at:end]
        where = "block at data line %d" % (at + 1)
        has_keys = len(block) == 12
        keyed.add(has_keys)
        if len(block) not in (7, 12):
            faults.append("%s has %d lines" % (where, len(block)))
            at = end + 1
            continue
        if has_keys:
            for line, key in zip(block[:5], KEY_LINES):
                if not line.startswith(key) or not line[len(key):].lstrip("-").isdigit():
                    faults.append("%s: key line %r, expected %s<number>" % (where, line, key))
            block = block[5:]
        widths = {len(line.split("\t")) for line in block}
        if len(widths) != 1:
            faults.append("%s: lines of %s cells" % (where, sorted(widths)))
        for line, text in zip(block[1:], BLOCK_LINES):
            if line.split("\t")[0] != text:
                faults.append("%s: line %r does not start with %r" % (where, line, text))
        width = max(widths)
        if width > 1:
            widest = max(widest, width)
        at = end + 1
    if len(keyed) > 1:
        faults.append("blocks with and without key lines")
    if widest != cols:
        faults.append("the widest block has %d columns, NumIndCols is %d" % (widest, cols))
    return faults


def older_section(lines):
    """The body before the older block and the block's values, or a list of faults."""
    if not lines or lines[-1] != OLDER_MARKER or OLDER_MARKER not in lines[:-1]:
        return None, ["the sheet does not end with a %s block" % OLDER_MARKER]
    start = len(lines) - 2 - lines[-2::-1].index(OLDER_MARKER)
    section = lines[start + 1:-1]
    body = lines[:start]
    if not body or body[-1] != "":
        return None, ["no empty line before the %s block" % OLDER_MARKER]
    keys = OLDER_KEYS + (SPAN_KEYS if len(section) > 9 else []) + CR_KEYS
    if len(section) != len(keys):
        return None, ["the %s block has %d lines" % (OLDER_MARKER, len(section))]
    values, faults = {}, []
    for key, line in zip(keys, section):
        name, _, value = line.partition("\t")
        if name != key or (key not in SPAN_KEYS[1:] and not value.lstrip("-").isdigit()):
            faults.append("block line %r, expected %s<TAB>number" % (line, key))
            continue
        if key not in SPAN_KEYS[1:]:
            values[key] = int(value)
    return (body[:-1], values), faults


def check(path, multi, older=False, ragged=False, trailer=0, titled=False):
    faults = []
    with open(path, "rb") as f:
        raw = f.read().decode("latin-1")
    if not raw.endswith("\n"):
        return ["the file does not end with a line end"]
    lines = raw[:-1].split("\n")
    entity = False
    if older:
        parsed, faults = older_section(lines)
        if faults:
            return faults
        body, values = parsed
    else:
        keys = KEYS + (NA_KEYS if multi else [])
        size = len(keys) + 2
        entity = len(lines) > size and lines[-2].startswith(REPORT_TYPE + "\t")
        if entity:
            if lines[-2] != REPORT_TYPE + "\tEntity":
                faults.append("report type line %r" % lines[-2])
            lines = lines[:-2] + lines[-1:]
        if len(lines) < size:
            return ["the file is shorter than a control section"]
        section = lines[-size:]
        body = lines[:-size]
        if section[0] != MARKER or section[-1] != MARKER:
            faults.append("the section is not framed by %s" % MARKER)
        values = {}
        for key, line in zip(keys, section[1:-1]):
            name, _, value = line.partition("\t")
            if name != key or not value.lstrip("-").isdigit():
                faults.append("section line %r, expected %s<TAB>number" % (line, key))
                continue
            values[key] = int(value)
        if faults:
            return faults
    if values["CR_RptHeaderStart"] != 1 or not body or not (
            titled or body[0].startswith("Telvora Config Report")):
        faults.append("the report header does not start on line 1")
    if not (values["CR_RptHeaderEnd"] < values["CR_ColHeaderStart"] <= values["CR_ColHeaderEnd"]
            < values["CR_DataRowStart"]):
        faults.append("header, heading and data lines out of order: %r" % values)
        return faults
    if values["PageOrient"] not in (1, 2):
        faults.append("PageOrient %d" % values["PageOrient"])
    cols = values["NumIndCols"]
    if multi:
        return faults + check_multi(body, values)
    if len(body) < values["CR_ColHeaderEnd"]:
        return faults + ["the heading rows are missing"]
    if entity:
        data = body[values["CR_DataRowStart"] - 1:]
        if len(data) != values["NumIndRows"]:
            faults.append("%d data lines, NumIndRows is %d" % (len(data), values["NumIndRows"]))
        return faults + check_entity(data, cols)
    heading = body[values["CR_ColHeaderEnd"] - 1]
    if older:
        if not heading.endswith("\t") and heading:
            faults.append("heading row %d does not end with a tab" % values["CR_ColHeaderEnd"])
        heading = heading[:-1]
    width = len(heading.split("\t")) if heading or not older else 0
    if width != cols and not (ragged and width <= cols):
        faults.append("heading row %d has %d columns, NumIndCols is %d"
                      % (values["CR_ColHeaderEnd"], width, cols))
    data = body[values["CR_DataRowStart"] - 1:]
    if trailer:
        data = data[:-trailer] if len(data) >= trailer else []
    if len(data) != values["NumIndRows"]:
        faults.append("%d data lines, NumIndRows is %d" % (len(data), values["NumIndRows"]))
    for n, row in enumerate(data, values["CR_DataRowStart"]):
        width = len(row.split("\t"))
        if width != cols and not (ragged and 1 <= width <= cols):
            faults.append("data line %d has %d columns, NumIndCols is %d" % (n, width, cols))
    return faults


def check_multi(body, values):
    """An audit sheet: the nine header lines (the four scenario lines, the population
    counts, template and sheet title, an empty line, the finding counts, an empty line),
    whose section always reads 6, 8, 9, 10; from line 10 on NumIndRows lines: the
    no-finding text (NumIndCols 1, all three NA_ColHeader starts 11) or the audit's
    blocks, each NA_ColHeader start naming a heading line among them, every line of a block
    (up to the next empty line) after its column line as wide as that line, and no block
    wider than NumIndCols."""
    faults = []
    fixed = {"CR_RptHeaderEnd": 6, "CR_ColHeaderStart": 8, "CR_ColHeaderEnd": 9, "CR_DataRowStart": 10}
    for key, want in fixed.items():
        if values[key] != want:
            faults.append("%s %d, an audit sheet has %d" % (key, values[key], want))
    if len(body) < 9:
        return faults + ["the audit header is shorter than nine lines"]
    if " - " not in body[5]:
        faults.append("line 6 is not the template and sheet title: %r" % body[5])
    if body[6] != "" or body[8] != "":
        faults.append("lines 7 and 9 are not empty")
    if "ECP:" not in body[7] or "Total: " not in body[7]:
        faults.append("line 8 is not the finding count line: %r" % body[7])
    rest = body[9:]
    if len(rest) != values["NumIndRows"]:
        faults.append("%d lines after the header, NumIndRows is %d" % (len(rest), values["NumIndRows"]))
    starts = [values[k] for k in NA_KEYS]
    if values["NumIndCols"] == 1:
        if any(v != 11 for v in starts):
            faults.append("a sheet without findings has NA_ColHeader starts other than 11")
        return faults
    named = []
    for key, line in zip(NA_KEYS, starts):
        if not 10 <= line < 10 + len(rest) or body[line - 1] == "":
            faults.append("%s %d does not name a heading line" % (key, line))
        else:
            named.append(line)
    # Each block runs from its first heading line to the next empty line; its second line
    # names the columns: every line after it as wide, the first no wider, none wider than
    # NumIndCols.
    cols = values["NumIndCols"]
    for start in sorted(set(named)):
        block = []
        while start + len(block) <= len(body) and body[start + len(block) - 1] != "":
            block.append(body[start + len(block) - 1])
        if len(block) < 2:
            faults.append("the block at line %d has no column heading line" % start)
            continue
        widths = [len(line.split("\t")) for line in block]
        width = widths[1]
        if widths[0] > width:
            faults.append("heading line %d has %d columns, its column line %d has %d"
                          % (start, widths[0], start + 1, width))
        for n, got in enumerate(widths[2:], start + 2):
            if got != width:
                faults.append("line %d has %d columns, its block's column line %d has %d"
                              % (n, got, start + 1, width))
        if width > cols:
            faults.append("the block at line %d has %d columns, NumIndCols is %d"
                          % (start, width, cols))
    return faults


def main(argv):
    multi = "--multi" in argv
    older = "--older" in argv
    ragged = "--ragged" in argv
    titled = "--titled" in argv
    trailer = 0
    files = []
    args = iter(argv)
    for a in args:
        if a == "--trailer":
            trailer = int(next(args, "0"))
        elif a not in ("--multi", "--older", "--ragged", "--titled"):
            files.append(a)
    if len(files) != 1:
        print(__doc__)
        return 2
    faults = check(files[0], multi, older, ragged, trailer, titled)
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
