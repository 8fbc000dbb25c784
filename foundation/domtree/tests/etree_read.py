#!/usr/bin/env python3
"""An independent reader of the writer's output: Python's xml.etree.

    etree_read.py FILE

Prints one line per attribute of the root element ("@name HEX") and one per child
element ("tag HEX" of its text), the values hex-encoded in UTF-8 so that every
character survives the trip back.
"""
import sys
import xml.etree.ElementTree as ET

root = ET.parse(sys.argv[1]).getroot()
for name, value in root.attrib.items():
    print("@%s %s" % (name, value.encode("utf-8").hex()))
for child in root:
    print("%s %s" % (child.tag, (child.text or "").encode("utf-8").hex()))
