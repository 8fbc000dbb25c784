#!/usr/bin/env python3
"""scripts/start.d/clusterdir: each checkout its own cluster folder. Run as root, two clones
in a folder the postgres user cannot enter got the one fixed folder
${TMPDIR:-/tmp}/telvora-start-pgdata, and so one cluster and one run database.

    clusterdir_test.py        (unittest; CTest runs it)
"""
import os
import pwd
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CLUSTERDIR = os.path.join(os.path.dirname(HERE), "start.d", "clusterdir")


def folder(root, **env):
    given = dict(os.environ)
    given.pop("TELVORA_START_PGDATA", None)
    given.update(env)
    done = subprocess.run([CLUSTERDIR, root], env=given, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout.rstrip("\n")


def has_postgres():
    try:
        pwd.getpwnam("postgres")
        return True
    except KeyError:
        return False


class ClusterDir(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.tmp = os.path.join(self.scratch.name, "tmp")
        os.makedirs(self.tmp)
        # Two clones in a private folder (0700, as /root), one in an open one.
        self.private = os.path.join(self.scratch.name, "private")
        self.open = os.path.join(self.scratch.name, "open")
        for top, mode in ((self.private, 0o700), (self.open, 0o755)):
            for clone in ("a", "b"):
                os.makedirs(os.path.join(top, clone, "build", "start"))
            os.chmod(top, mode)
        os.chmod(self.scratch.name, 0o755)

    def tearDown(self):
        self.scratch.cleanup()

    @unittest.skipUnless(os.geteuid() == 0 and has_postgres(), "needs root and the postgres user")
    def test_each_private_checkout_gets_a_folder_of_its_own(self):
        a = folder(os.path.join(self.private, "a"), TMPDIR=self.tmp)
        b = folder(os.path.join(self.private, "b"), TMPDIR=self.tmp)
        self.assertNotEqual(a, b)
        for f in (a, b):
            self.assertEqual(os.path.dirname(f), self.tmp)
            self.assertTrue(os.path.basename(f).startswith("telvora-start-pgdata-"), f)
        # The same checkout, the same folder, start after start.
        self.assertEqual(folder(os.path.join(self.private, "a"), TMPDIR=self.tmp), a)

    def test_a_checkout_the_server_can_reach_keeps_its_cluster_in_its_build_tree(self):
        for clone in ("a", "b"):
            with self.subTest(clone):
                root = os.path.join(self.open, clone)
                self.assertEqual(folder(root, TMPDIR=self.tmp), os.path.join(root, "build", "start", "pgdata"))

    def test_a_given_folder_holds(self):
        self.assertEqual(folder(os.path.join(self.private, "a"), TELVORA_START_PGDATA="/some where/pg"),
                         "/some where/pg")

    def test_usage(self):
        for args in ([], [""], ["a", "b"]):
            with self.subTest(args):
                done = subprocess.run([CLUSTERDIR] + args, capture_output=True, text=True, timeout=60)
                self.assertEqual(done.returncode, 2)
                self.assertIn("usage: clusterdir ", done.stderr)


if __name__ == "__main__":
    unittest.main()
