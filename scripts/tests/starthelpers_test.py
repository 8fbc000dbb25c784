#!/usr/bin/env python3
"""The start's small helpers of scripts/start.d: sigdefault (SIGINT always at its default,
every other signal as the mask gives it) and dsusers (the data server's user file, its hash
the password's, mode 0600, the password from the environment or its file only); and the
sentry's lines of scripts/start (its functions run alone), whose commands hold a checkout's
path with a blank whole.

    starthelpers_test.py        (unittest; CTest runs it)
"""
import os
import re
import shlex
import signal
import stat
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
START_D = os.path.join(os.path.dirname(HERE), "start.d")
START = os.path.join(os.path.dirname(HERE), "start")


def start_functions(*names):
    """The definitions of scripts/start's functions `names`, as the script has them."""
    with open(START) as f:
        text = f.read()
    return "".join(re.search(r"^%s\(\) \{\n.*?^\}\n" % name, text, re.M | re.S).group(0) for name in names)


def mask(*signals):
    return "%x" % sum(1 << (s - 1) for s in signals)


class SigDefault(unittest.TestCase):
    def test_sigint_at_its_default_and_the_rest_as_given(self):
        # (the mask given, the signals the program finds ignored: its own SigIgn)
        cases = [
            (mask(), mask()),
            (mask(signal.SIGINT), mask()),
            (mask(signal.SIGINT, signal.SIGTERM), mask(signal.SIGTERM)),
            (mask(signal.SIGPIPE, signal.SIGXFSZ, signal.SIGHUP), mask(signal.SIGPIPE, signal.SIGXFSZ, signal.SIGHUP)),
        ]
        for given, ignored in cases:
            with self.subTest(given):
                done = subprocess.run([os.path.join(START_D, "sigdefault"), given, "/bin/cat", "/proc/self/status"],
                                      capture_output=True, text=True, timeout=60)
                self.assertEqual((done.returncode, done.stderr), (0, ""))
                found = re.search(r"^SigIgn:\s*([0-9a-f]+)$", done.stdout, re.M).group(1)
                self.assertEqual(int(found, 16), int(ignored, 16))

    def test_usage_and_a_missing_program(self):
        for args, status in (([], 2), (["zz", "/bin/true"], 2), (["0"], 2), (["0", "/nonexistent"], 127)):
            with self.subTest(args):
                done = subprocess.run([os.path.join(START_D, "sigdefault")] + args, capture_output=True, text=True,
                                      timeout=60)
                self.assertEqual(done.returncode, status)
                self.assertIn("usage: sigdefault " if status == 2 else "sigdefault: ", done.stderr)


class DsUsers(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.file = os.path.join(self.folder.name, "fx.users")

    def tearDown(self):
        self.folder.cleanup()

    def run_dsusers(self, env, *args):
        given = {k: v for k, v in os.environ.items() if not k.startswith("CV_DS_PASSWORD")}
        given.update(env)
        return subprocess.run([os.path.join(START_D, "dsusers")] + list(args or [self.file]), env=given,
                              capture_output=True, text=True, timeout=60)

    def test_the_hash_is_the_passwords_from_the_environment_or_its_file(self):
        secret_file = os.path.join(self.folder.name, "ds_password")
        with open(secret_file, "w") as f:
            f.write("fi le'secret\nsecond line\n")
        for what, env, secret in (("given", {"CV_DS_PASSWORD": "s3cret \"x\""}, "s3cret \"x\""),
                                  ("its file", {"CV_DS_PASSWORD_FILE": secret_file}, "fi le'secret")):
            with self.subTest(what):
                done = self.run_dsusers(env)
                self.assertEqual((done.returncode, done.stderr), (0, ""))
                with open(self.file) as f:
                    text = f.read()
                m = re.fullmatch(r'\(CLIENTS\n  \(CLIENT system \(Password "(\$6\$([^$]+)\$[^"]+)"\) \(UserType admin\)\)\)\n',
                                 text)
                self.assertIsNotNone(m, text)
                again = subprocess.run(["openssl", "passwd", "-6", "-salt", m.group(2), "-stdin"], input=secret + "\n",
                                       capture_output=True, text=True, timeout=60).stdout.strip()
                self.assertEqual(again, m.group(1))
                self.assertEqual(stat.S_IMODE(os.stat(self.file).st_mode), 0o600)
                self.assertFalse(os.path.exists(self.file + ".new"))

    def test_without_a_password_or_with_a_bad_call_it_writes_nothing(self):
        for what, env, args, status in (("no password", {}, [], 2),
                                        ("no file", {"CV_DS_PASSWORD_FILE": "/nonexistent/pw"}, [], 2),
                                        ("usage", {"CV_DS_PASSWORD": "x"}, ["a", "b"], 2)):
            with self.subTest(what):
                done = self.run_dsusers(env, *args)
                self.assertEqual(done.returncode, status)
                self.assertTrue(done.stderr.startswith("dsusers: ") or "usage: dsusers " in done.stderr, done.stderr)
                self.assertFalse(os.path.exists(self.file))


class SentryLines(unittest.TestCase):
    def test_the_commands_the_sentrys_lines_give_hold_their_paths_whole(self):
        with tempfile.TemporaryDirectory() as folder:
            root = os.path.join(folder, "check out")
            script = start_functions("quote_printed_lines", "announce_sentry") + (
                'root=$1 build=$1/build/start work=$1/build/start/run sample=$1/sample drop=$1/build/start/run/incoming\n'
                'rundb=telvora_run DBUSER=telvora PGHOST=/tmp PGPORT=5432\n'
                'quote_printed_lines\nannounce_sentry\n')
            done = subprocess.run(["bash", "-c", script, "start", root], capture_output=True, text=True, timeout=60)
            self.assertEqual((done.returncode, done.stderr), (0, ""))
            # The command lines (indented five blanks) and the hint's command in parentheses.
            commands = [line[5:] for line in done.stdout.splitlines() if re.match(r"     \S", line)]
            commands += re.findall(r"made plain first with (.*) FILE\)", done.stdout)
            self.assertEqual(shlex.split(commands[-1]), [root + "/build/start/bin/fileunpack"])
            for command in commands:
                with self.subTest(command):
                    for word in shlex.split(command, comments=True):
                        for part in word.split("=", 1)[-1].split(":"):
                            if part.startswith(folder):
                                self.assertTrue(part.startswith(root + "/"), part)


if __name__ == "__main__":
    unittest.main()
