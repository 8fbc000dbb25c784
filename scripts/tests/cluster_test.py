#!/usr/bin/env python3
"""db/cluster stop over a real private cluster: it stops the server, or says why it cannot and
ends non-zero, leaving nothing reported as done that was not (run as root, with /usr/sbin
off PATH, the stop found no runuser, printed nothing and ended 0 while the server ran on).

    cluster_test.py        (unittest; CTest runs it)
"""
import os
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CLUSTER = os.path.join(ROOT, "db", "cluster")
BINDIR = "/usr/lib/postgresql/15/bin"


def cluster(args, env=None):
    return subprocess.run([CLUSTER] + args, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=300)


def runs(folder):
    """Whether the server of `folder` runs: its postmaster.pid names a live process."""
    try:
        with open(os.path.join(folder, "postmaster.pid")) as f:
            pid = int(f.readline())
    except (OSError, ValueError):
        return False
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    return True


@unittest.skipUnless(os.access(os.path.join(BINDIR, "initdb"), os.X_OK), "PostgreSQL 15 is not installed")
class ClusterStop(unittest.TestCase):
    def setUp(self):
        # A folder the cluster's user (postgres, under root) may enter.
        self.scratch = tempfile.mkdtemp(prefix="telvora-cluster-test.")
        os.chmod(self.scratch, 0o755)
        self.folder = os.path.join(self.scratch, "pg")
        env = dict(os.environ, TELVORA_PGPORT="5432")
        env.pop("TELVORA_EXTPROC_DIR", None)
        env.pop("DBPASSWD", None)
        started = cluster(["start", self.folder], env)
        self.assertEqual(started.returncode, 0, started.stderr)
        self.assertTrue(runs(self.folder))

    def tearDown(self):
        if runs(self.folder):
            cluster(["stop", self.folder])
        shutil.rmtree(self.scratch, ignore_errors=True)

    def test_a_stop_stops_or_says_why_not(self):
        narrow = "/usr/bin:/bin"
        cases = [
            # (what, environment, status, the message's part, runs after)
            ("no pg_ctl where it is looked for", {"PATH": narrow, "TELVORA_PG_BINDIR": self.scratch + "/none"},
             1, "no pg_ctl in " + self.scratch + "/none", True),
            ("/usr/sbin and /sbin off PATH", {"PATH": narrow}, 0, "", False),
        ]
        for what, given, status, message, after in cases:
            with self.subTest(what):
                env = {"HOME": "/", "LANG": "C"}
                env.update(given)
                done = cluster(["stop", self.folder], env)
                self.assertEqual(done.returncode, status, done.stdout + done.stderr)
                if message:
                    self.assertIn(message, done.stderr)
                else:
                    self.assertEqual(done.stdout + done.stderr, "")
                self.assertEqual(runs(self.folder), after)

    def test_a_stop_of_a_stopped_cluster_ends_zero(self):
        self.assertEqual(cluster(["stop", self.folder]).returncode, 0)
        again = cluster(["stop", self.folder], {"PATH": "/usr/bin:/bin", "HOME": "/"})
        self.assertEqual((again.returncode, again.stderr), (0, ""))
        self.assertFalse(runs(self.folder))


if __name__ == "__main__":
    unittest.main()
