#!/usr/bin/env python3
"""The sheet checker against sheets written here by hand: whole ones pass, each fault is
found."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sheetcheck  # noqa: E402

HEADER = ["Telvora Config Report                   Runtime: Fri Mar 05 14:07:09 2004",
          "Report Folder:    F                        Report Name: R",
          "Scenario Folder: S                        Scenario: N",
          "ECP:Date/Time of Data:  "]


def section(values, extra=()):
    keys = sheetcheck.KEYS + list(extra)
    return ["_VELL_Control_Information_"] + ["%s\t%d" % kv for kv in zip(keys, values)] + \
        ["_VELL_Control_Information_"]


def single(rows, cols=3, num_rows=None):
    head = HEADER + ["Template", "", "", "\t".join(["A"] * cols), "\t".join(["B"] * cols)]
    data = ["\t".join(["v"] * cols) for _ in range(rows)]
    return head + data + section([cols, rows if num_rows is None else num_rows, 2, 1, 5, 8, 9, 10, 1])


def multi(findings):
    head = HEADER + ["ECP:Pairs:  2:3         Total: 3", "T - Sheet", "",
                     "ECP:Findings:  2:%d         Total: %d" % (findings, findings), ""]
    if findings:
        body = ["H1\tH2", "N\tN", "2\t%d" % findings, "", "", "D1\tD2", "N\tN"] + ["x\ty"] * findings
        na = [10, 15, 15]
        cols = 2
    else:
        body = ["", "none"]
        na = [11, 11, 11]
        cols = 1
    return head + body + section([cols, len(body), 1, 1, 6, 8, 9, 10, 1] + na, sheetcheck.NA_KEYS)


def older(rows, cols=3, span=False, num_rows=None):
    """A sheet closed by the older block; heading cells each end with a tab."""
    head = HEADER + ["Template", "Legend", "", "A\t" * cols, "B\t" * cols]
    data = ["\t".join(["v"] * cols) for _ in range(rows)]
    block = ["", "_Vell_Control_Information_", "NumIndCols\t%d" % cols,
             "NumIndRows\t%d" % (rows if num_rows is None else num_rows), "PageOrient\t2"]
    if span:
        block += ["SpanRow\t2", "SpanColBegin\t1\t2", "SpanColEnd\t3\t4"]
    block += ["%s\t%d" % kv for kv in zip(sheetcheck.CR_KEYS, [1, 6, 8, 9, 10, 1])]
    return head + data + block + ["_Vell_Control_Information_"]


def channel(widths, keyed=False, cols=None):
    """A LAF channel sheet: title, head, two heading rows, one block per width (its records)
    and the section with the report-type line."""
    head = [" " * 40 + "CHANNEL ASSIGNMENT REPORT", "ECP:", "DCS:", "System ID:", "Date:", "",
            "SPECTRUM:\tChannels", "CHANNEL SET\t    "]
    data = []
    for n in widths:
        if keyed:
            data += ["System ID:1", "ECP:2", "Cell:30", "Ant:2", "SG:1"]
        data += ["\t".join(["A:1"] + ["7"] * n)]
        data += ["\t".join([t] + ["x"] * n) for t in sheetcheck.BLOCK_LINES] + [""]
    widest = max([n + 1 for n in widths if n] or [0])
    values = [widest if cols is None else cols, len(data), 2, 1, 5, 7, 8, 9, 1]
    return head + data + section(values)[:-1] + ["CR_ReportType\tEntity",
                                                 "_VELL_Control_Information_"]


def faults(lines, multi_sheet=False, **options):
    with tempfile.NamedTemporaryFile("w", delete=False, suffix=".txt", encoding="latin-1") as f:
        f.write("\n".join(lines) + "\n")
        path = f.name
    try:
        return sheetcheck.check(path, multi_sheet, **options)
    finally:
        os.unlink(path)


def main():
    failures = []

    def expect(name, got, want_faults):
        if bool(got) != want_faults:
            failures.append("%s: %r" % (name, got))

    expect("single sheet", faults(single(2)), False)
    expect("single sheet without rows", faults(single(0)), False)
    expect("row count", faults(single(2, num_rows=3)), True)
    short_row = single(2)
    short_row[10] = "v\tv"
    expect("short data row", faults(short_row), True)
    no_close = single(2)[:-1]
    expect("unclosed section", faults(no_close), True)
    expect("audit sheet", faults(multi(3), True), False)
    expect("audit sheet without findings", faults(multi(0), True), False)
    bad_na = multi(0)
    bad_na[-2] = "NA_ColHeader3Start\t10"
    expect("no-finding NA starts", faults(bad_na, True), True)
    bad_rows = multi(3)
    bad_rows[bad_rows.index("_VELL_Control_Information_") + 2] = "NumIndRows\t4"
    expect("audit row count", faults(bad_rows, True), True)
    wide_row = multi(3)
    wide_row[wide_row.index("x\ty")] = "x\ty\tz"
    expect("audit row wider than its block", faults(wide_row, True), True)
    split_row = multi(3)
    split_row[split_row.index("2\t3")] = "2"
    expect("audit summary row narrower than its block", faults(split_row, True), True)
    expect("older block", faults(older(2), older=True), False)
    expect("older block with spans", faults(older(0, span=True), older=True), False)
    expect("older block row count", faults(older(2, num_rows=1), older=True), True)
    expect("older block read as the section", faults(older(2)), True)
    titled = older(2)
    titled[0] = " " * 45 + "A LAF REPORT TITLE"
    expect("own title refused by default", faults(titled, older=True), True)
    expect("own title with --titled", faults(titled, older=True, titled=True), False)
    ragged = single(3)
    ragged[10] = "v\tv"
    expect("ragged lines allowed", faults(ragged, ragged=True), False)
    too_wide = single(3)
    too_wide[10] = "v\tv\tv\tv"
    expect("ragged line too wide", faults(too_wide, ragged=True), True)
    totals = single(2)
    at = totals.index("_VELL_Control_Information_")
    totals[at:at] = ["", "\t\tTOTALS:"]
    expect("trailer lines", faults(totals, trailer=2), False)
    expect("trailer lines counted as data", faults(totals), True)
    expect("channel blocks", faults(channel([3, 7, 0]), titled=True), False)
    expect("channel blocks with key lines", faults(channel([2, 2, 1], keyed=True), titled=True),
           False)
    expect("channel blocks without records", faults(channel([0, 0]), titled=True), False)
    expect("channel columns", faults(channel([3, 7], cols=7), titled=True), True)
    ragged_block = channel([2])
    ragged_block[10] = "Transmit Ant\tx"
    expect("channel block of uneven lines", faults(ragged_block, titled=True), True)
    bad_key = channel([2], keyed=True)
    bad_key[8] = "System ID: 1"
    expect("key line with a blank", faults(bad_key, titled=True), True)
    other_type = channel([2])
    other_type[-2] = "CR_ReportType\tTable"
    expect("other report type", faults(other_type, titled=True), True)
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
