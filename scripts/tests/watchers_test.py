#!/usr/bin/env python3
"""The start's watchers beside scripts/sajobs and scripts/agjobs, over a database of the test's
own cloned from the cluster's template (the cluster scripts/test starts: PGHOST, PGPORT):
scripts/loadfates prints a failed load's line as its event records it with its log's first
error, and nothing for a loaded file; scripts/rgwatch says that the report group waits for its hour, switches its
schedule on once that hour is loaded, and ends with the process it watches.

    watchers_test.py        (unittest; CTest runs it)
"""
import os
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.dirname(HERE)
ROOT = os.path.dirname(SCRIPTS)
PSQL = os.path.join(os.environ.get("TELVORA_PG_BINDIR", "/usr/lib/postgresql/15/bin"), "psql")
DATABASE = "scripts_watchers_%d" % os.getpid()
# The sample's objects the report group needs, in the start's order.
SAMPLE = ["site", "dictionary", "aggregation", "scenarios", "reports", "jobs", "studies", "reportgroup"]


def psql(database, sql=None, path=None):
    args = [PSQL, "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-d", database]
    args += ["-c", sql] if sql is not None else ["-f", path]
    done = subprocess.run(args, capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, PGOPTIONS="-c client_min_messages=warning"))
    if done.returncode != 0:
        raise RuntimeError("%s: %s" % (sql or path, done.stderr))
    return done.stdout.strip()


def have_cluster():
    if not os.environ.get("PGHOST"):
        return False
    try:
        return psql("postgres", "SELECT 1") == "1"
    except (RuntimeError, OSError):
        return False


REQUIRED = os.environ.get("TELVORA_DB_REQUIRED") == "1"


class Watchers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not have_cluster():
            if REQUIRED:
                raise RuntimeError("no database server (PGHOST) while TELVORA_DB_REQUIRED=1")
            raise unittest.SkipTest("no database server (PGHOST)")
        psql("postgres", 'DROP DATABASE IF EXISTS "%s"' % DATABASE)
        psql("postgres", 'CREATE DATABASE "%s" TEMPLATE telvora_template' % DATABASE)
        for name in SAMPLE:
            psql(DATABASE, path=os.path.join(ROOT, "sample", name + ".sql"))
        psql(DATABASE, "UPDATE rg_schedule SET ScheduleActive = 'N' WHERE Id = 20")

    @classmethod
    def tearDownClass(cls):
        if have_cluster():
            psql("postgres", 'DROP DATABASE IF EXISTS "%s" WITH (FORCE)' % DATABASE)

    def env(self, **more):
        env = dict(os.environ, DBSID=DATABASE, TELVORA_BLOCK_LOCK="")
        env.update(more)
        return env

    def test_a_failed_load_is_printed_as_its_event_records_it(self):
        after = psql(DATABASE, "SELECT coalesce(max(event_id), 0) FROM en_event_file_load_v")
        # A file that does not parse: the loader's exit status has no text of its own, its log
        # says why (as the loader writes it).
        logs = tempfile.TemporaryDirectory()
        self.addCleanup(logs.cleanup)
        log = os.path.join(logs.name, "D.log")
        first = "UTN: Error(0001) (line     1): Unrecognised token <just some notes>."
        with open(log, "w") as f:
            f.write("\n/=====\\\n    startTime:: 2004/03/05 10:15:00\n          pid:: 25383.\n"
                    "loader: " + first + "\nloader: AOE: Parser stopped by ActionOnError.\n"
                    "loader: DPF: Data parse failed. Cannot continue.\n   exitStatus:: -1.\n")
        out_of_range = "Program Error! PerformErrorCode out of range."
        psql(DATABASE, "INSERT INTO en_event_file_load_v (event_time, event_type_id, error_message, file_name, log_file)"
                       " VALUES (now(), 2, NULL, '/run/ok/A.k9strip', '/run/log/A.log'),"
                       " (now(), 3, E'bad count\\nin row 2', '/run/fail/B c.k9strip', '/run/log/B.log'),"
                       " (now(), 3, '', '/run/fail/C.k9strip', NULL),"
                       " (now(), 3, '%s', '/run/fail/D.k9strip', '%s'),"
                       " (now(), 3, '%s', '/run/fail/E.k9strip', '%s')" % (out_of_range, log, first, log))
        # (what, the arguments, the lines)
        cases = [
            ("after the events before", ["-after", after, "-once"],
             ["== B c.k9strip failed to load: bad count in row 2 (moved to /run/fail/B c.k9strip, its log: /run/log/B.log)",
              "== C.k9strip failed to load: no reason recorded (moved to /run/fail/C.k9strip)",
              "== D.k9strip failed to load: %s; its log's first error: %s (moved to /run/fail/D.k9strip, its log: %s)"
              % (out_of_range, first, log),
              "== E.k9strip failed to load: %s (moved to /run/fail/E.k9strip, its log: %s)" % (first, log)]),
            ("from the last event at its start", ["-once"], []),
        ]
        for what, args, lines in cases:
            with self.subTest(what):
                done = subprocess.run([os.path.join(SCRIPTS, "loadfates")] + args, env=self.env(), capture_output=True,
                                      text=True, timeout=60)
                self.assertEqual((done.returncode, done.stderr), (0, ""))
                self.assertEqual(done.stdout.splitlines(), lines)

    def test_loadfates_ends_with_the_process_it_watches_and_refuses_bad_options(self):
        watched = subprocess.Popen(["sleep", "30"])
        run = subprocess.Popen([os.path.join(SCRIPTS, "loadfates"), "-while", str(watched.pid), "-poll", "0.2"],
                               env=self.env(), stdout=subprocess.PIPE, text=True)
        time.sleep(0.5)
        self.assertIsNone(run.poll())
        watched.kill()
        watched.wait()
        self.assertEqual(run.wait(30), 0)
        run.stdout.close()
        for args in (["-after", "x"], ["-while"], ["-poll", "soon"], ["-bogus"]):
            with self.subTest(args):
                done = subprocess.run([os.path.join(SCRIPTS, "loadfates")] + args, env=self.env(), capture_output=True,
                                      text=True, timeout=60)
                self.assertEqual(done.returncode, 2)
                self.assertIn("usage: loadfates ", done.stderr)

    def test_the_report_group_waits_for_its_hour_then_is_switched_on(self):
        watched = subprocess.Popen(["sleep", "300"])
        drop = "cp /sample/MSC1.20040305101500.k9strip /run/incoming/"
        spool = os.path.join(ROOT, "build", "watchers-test-spool-%d" % os.getpid())
        run = subprocess.Popen([os.path.join(SCRIPTS, "rgwatch"), "-while", str(watched.pid), "-drop", drop,
                                "-psql", "psql -d x"], env=self.env(RG_SPOOLDIR=spool, TASKLOG=spool + "/tm/log"),
                               stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(run.stdout.readline(), "== the sample's report group (report 20, the hour 2004-03-05 10:00)"
                                                    " is scheduled once that hour is loaded:\n")
            self.assertEqual(run.stdout.readline(), "     " + drop + "\n")
            self.assertEqual(psql(DATABASE, "SELECT ScheduleActive FROM rg_schedule WHERE Id = 20"), "N")
            # The hour loaded: the schedule goes on, its next run now.
            psql(DATABASE, "INSERT INTO cvd_cell_15 (tstamp, cell_id) VALUES ('2004-03-05 10:00', 101)")
            self.assertEqual(run.stdout.readline(), "== the sample's report group runs every 3 minutes from now"
                                                    " (schedule 4 of report-group schedule 20, rgz under cvtm)\n")
            self.assertEqual(psql(DATABASE, "SELECT ScheduleActive FROM rg_schedule WHERE Id = 20"), "Y")
            self.assertEqual(psql(DATABASE, "SELECT start_time <= LOCALTIMESTAMP(0) AND start_time > LOCALTIMESTAMP(0)"
                                            " - interval '5 minutes' FROM schedule WHERE schedule_id = 4"), "t")
        finally:
            watched.kill()
            watched.wait()
        self.assertEqual(run.wait(60), 0)
        run.stdout.close()
        done = subprocess.run([os.path.join(SCRIPTS, "rgwatch"), "-while", "1"], env=self.env(), capture_output=True,
                              text=True, timeout=60)
        self.assertEqual(done.returncode, 2)
        self.assertIn("usage: rgwatch ", done.stderr)


if __name__ == "__main__":
    unittest.main()
