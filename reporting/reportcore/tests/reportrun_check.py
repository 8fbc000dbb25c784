#!/usr/bin/env python3
"""Checks a daily busy-hour report's DATASET against the traffic rows, read on its own.

    reportrun_check.py RESULT_FILE TABLE

RESULT_FILE holds what reportrun printed (a DATASET, or a RESPONSE around one). The rows
of TABLE (instance_id, tstamp, calls, drops) are read with psql from the database that
PGHOST, PGPORT, PGUSER and DBSID name. For each cell and day the busiest hour by calls
is worked out here; the individual table's rows (cell, hour, calls, drops) must be exactly
those. Prints "ok", or "FAIL: ..." with exit status 1.
"""
import os
import subprocess
import sys
import xml.etree.ElementTree as ET


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


def fixture_rows(table):
    out = subprocess.run(
        ["psql", "-X", "-A", "-t", "-F", "|", "-d", os.environ["DBSID"], "-c",
         "SELECT instance_id, to_char(tstamp, 'YYYY-MM-DD HH24:MI:SS'), calls, drops FROM " + table],
        check=True, capture_output=True, text=True).stdout
    rows = []
    for line in out.splitlines():
        if line.strip():
            cell, stamp, calls, drops = line.split("|")
            rows.append((int(cell), stamp, int(calls), int(drops)))
    return rows


def busiest(rows):
    best = {}
    for cell, stamp, calls, drops in rows:
        key = (cell, stamp[:10])
        if key not in best or calls > best[key][2]:
            best[key] = (cell, stamp, calls, drops)
    return sorted(best.values())


def reported(path):
    root = ET.parse(path).getroot()
    dataset = root if root.tag == "DATASET" else root.find("DATASET")
    if dataset is None:
        fail("no DATASET in " + root.tag)
    separator = dataset.get("Separator", "|")
    rows = []
    for obj in dataset.iter("OBJECT"):
        if obj.get("Class") != "individual":
            continue
        cells = (obj.text or "").strip().split(separator)
        # InstanceId, TSTAMP, the cell's name, the busy hour, calls, drops
        stamp = cells[1].replace("/", "-")
        rows.append((int(cells[0]), stamp, int(cells[4]), int(cells[5])))
    return sorted(rows)


def main():
    want = busiest(fixture_rows(sys.argv[2]))
    got = reported(sys.argv[1])
    if not want:
        fail("no fixture rows")
    if got != want:
        fail("reported %r, the rows give %r" % (got, want))
    print("ok")


if __name__ == "__main__":
    main()
