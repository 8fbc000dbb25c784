#!/usr/bin/env python3
"""scripts/start.d/fillconfig: each placeholder filled as its file's reader takes it, read back
here by a reader of the form files' words and strings (and a shell's for a SYSTEM query's
command), so that a path with a blank, a quote or a parenthesis stays one path.

    fillconfig_test.py        (unittest; CTest runs it)
"""
import os
import re
import shlex
import subprocess
import tempfile
import unittest
from xml.dom import minidom

HERE = os.path.dirname(os.path.abspath(__file__))
FILL = os.path.join(os.path.dirname(HERE), "start.d", "fillconfig")


def fill(name, text, *values):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write(text)
        done = subprocess.run([FILL, path, path] + list(values), capture_output=True, text=True, timeout=60)
        assert done.returncode == 0, done.stderr
        with open(path) as f:
            return f.read()


def form_items(text):
    """The words and strings of a form file as its reader sees them (no comments, no
    parentheses): a quoted string unescaped, marked by a leading '"'."""
    out = []
    for m in re.finditer(r'"((?:\\.|[^"\\])*)"|#[^\n]*|[()]|([^\s()"#]+)', text):
        if m.group(1) is not None:
            out.append('"' + re.sub(r"\\(.)", r"\1", m.group(1)))
        elif m.group(2) is not None:
            out.append(m.group(2))
    return out


ODD = ["/plain/path", "/a path/with blanks", "/q\"uote/and (parens)", "/it's/a\\back", "/#hash/x"]


class FillConfig(unittest.TestCase):
    def test_a_word_stays_one_word(self):
        for value in ODD:
            with self.subTest(value):
                out = fill("fx.cfg", "(X (GATEWAY @D@/fx.gw) (LOG @D@))\n", "D=" + value)
                # A quoted word is the same word to the reader.
                words = [w[1:] if w.startswith('"') else w for w in form_items(out)]
                self.assertEqual(words, ["X", "GATEWAY", value + "/fx.gw", "LOG", value])

    def test_a_system_querys_command_is_one_shell_word_and_other_strings_only_escaped(self):
        for value in ODD:
            with self.subTest(value):
                out = fill("fx.cfg", '(SYSTEM download (STRING "@ROOT@/scripts/rgdownload ") (PARAMETER File))\n'
                                     '(VALUES (STRING Title "run of @ROOT@"))\n', "ROOT=" + value)
                items = form_items(out)
                command = items[3][1:]
                self.assertEqual(shlex.split(command + "FILE"), [value + "/scripts/rgdownload", "FILE"])
                self.assertEqual(items[-1], '"run of ' + value)

    def test_an_xml_attribute_is_escaped(self):
        for value in ODD + ["a&b<c>'d\""]:
            with self.subTest(value):
                out = fill("fx.gw", '<G><CLASS SID="@RUN_DB@" User=\'@U@\'/></G>\n', "RUN_DB=" + value, "U=" + value)
                node = minidom.parseString(out).getElementsByTagName("CLASS")[0]
                self.assertEqual((node.getAttribute("SID"), node.getAttribute("User")), (value, value))

    def test_what_is_not_given_stays(self):
        text = "# a remark @D@ (kept)\n(A @OTHER@ \"@OTHER@\" @D@)\n"
        self.assertEqual(fill("x.cfg", text, "D=/d"), "# a remark @D@ (kept)\n(A @OTHER@ \"@OTHER@\" /d)\n")
        self.assertEqual(fill("x.xml", "<a b=\"@X@\"/>"), "<a b=\"@X@\"/>")

    def test_usage_and_a_missing_file(self):
        for args, status in (([], 2), (["only"], 2), (["a.cfg", "b.cfg", "NOVALUE"], 2),
                             (["/nonexistent/a.cfg", "/tmp/b.cfg"], 1)):
            with self.subTest(args):
                done = subprocess.run([FILL] + args, capture_output=True, text=True, timeout=60)
                self.assertEqual(done.returncode, status)
                self.assertIn("usage: fillconfig " if status == 2 else "fillconfig: ", done.stderr)


if __name__ == "__main__":
    unittest.main()
