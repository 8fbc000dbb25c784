"""Reads a result gateway file as an outside program does: the file is a sequence of XML
documents, each followed by a newline; every document is parsed with xml.etree.

Prints, per document:
  DOC <root tag> <first child tag>=<its text> <third element tag> Separator=<separator>
  SCHEMA <class name> <data member names, blank-separated>
  ROW <class name> <the object's line, stripped of the layout's blanks and line ends>
and at the end "END <number of documents>".

    agresultreader.py FILE [--last]

A re-run of a task and day appends a whole second document to its per-task file: with
--last only the file's last document, the latest run's result, is read.
"""
import sys
import xml.etree.ElementTree as ET


def documents(text):
    # A document starts at "<RESPONSE" at the start of the file or after a line end.
    starts = [0] if text.startswith("<RESPONSE") else []
    at = text.find("\n<RESPONSE")
    while at >= 0:
        starts.append(at + 1)
        at = text.find("\n<RESPONSE", at + 1)
    for i, start in enumerate(starts):
        end = starts[i + 1] if i + 1 < len(starts) else len(text)
        yield text[start:end]


def main():
    with open(sys.argv[1], encoding="iso-8859-1") as f:
        text = f.read()
    docs = list(documents(text))
    if "--last" in sys.argv[2:]:
        docs = docs[-1:]
    n = 0
    for doc in docs:
        if not doc.endswith("\n"):
            print("UNTERMINATED")
        root = ET.fromstring(doc)
        n += 1
        children = list(root)
        first = children[0] if children else None
        dataset = children[1] if len(children) > 1 else None
        print("DOC %s %s=%s %s Separator=%s" % (
            root.tag,
            first.tag if first is not None else "-",
            (first.text or "").strip() if first is not None else "",
            dataset.tag if dataset is not None else "-",
            dataset.get("Separator") if dataset is not None else "-"))
        if dataset is None:
            continue
        for cls in dataset.iter("CLASS"):
            names = [m.get("Name") for m in cls.findall("DATAMEMBER")]
            print("SCHEMA %s %s" % (cls.get("Name"), " ".join(names)))
        for obj in dataset.iter("OBJECT"):
            print("ROW %s %s" % (obj.get("Class"), "".join(obj.itertext()).strip()))
    print("END %d" % n)
    sys.stdout.flush()


if __name__ == "__main__":
    main()
