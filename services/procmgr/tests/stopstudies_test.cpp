// scripts/stopstudies (the stop's end of the running study tasks) over the real task-manager
// and study tables of the test database, with the sample's stop function and the real qsx's
// reading of its bound: the terminate requests it queues are acted on, or not, by a stand-in
// for the study program (a shell loop of its own). Every running task is asked at once (a
// task was asked only while qsx's bound and a margin were left of the stop's time, so those
// whose turn came later were left unasked, said "not stopped within 60 s of the stop"), each
// line says what happened to it, and --kept names every task whose rows stay in
// qsx_stopcommands with them and keeps them for the next administrative study.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testing/database.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace fs = std::filesystem;

namespace {

// The script as it lies in a checkout whose start has built qsx: scripts/stopstudies (and the
// run database's psql, scripts/start.d/rundb.sh) beside build/start/bin/qsx, the qsx built here.
class Checkout {
  public:
    Checkout() {
        fs::create_directories(_dir.path() / "scripts/start.d");
        fs::create_directories(_dir.path() / "build/start/bin");
        fs::copy_file(SCRIPTS_DIR "/stopstudies", _dir.path() / "scripts/stopstudies");
        fs::copy_file(SCRIPTS_DIR "/start.d/rundb.sh", _dir.path() / "scripts/start.d/rundb.sh");
        fs::create_symlink(QSX_PROGRAM, _dir.path() / "build/start/bin/qsx");
    }
    // stopstudies with `args`, CV_QSX_TERMINATE_STOP_WAIT `wait` (unset when empty).
    tvtest::ProgramRun run(const std::string& wait, const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {"/usr/bin/env"};
        if (wait.empty()) argv.insert(argv.end(), {"-u", "CV_QSX_TERMINATE_STOP_WAIT"});
        else argv.push_back("CV_QSX_TERMINATE_STOP_WAIT=" + wait);
        argv.insert(argv.end(), {"/bin/bash", _dir.file("scripts/stopstudies")});
        argv.insert(argv.end(), args.begin(), args.end());
        return tvtest::runProgram(argv);
    }

  private:
    tvtest::ScratchDir _dir;
};

// qsx's own reading of CV_QSX_TERMINATE_STOP_WAIT `wait` (unset when empty).
tvtest::ProgramRun qsxReading(const std::string& wait) {
    std::vector<std::string> argv = {"/usr/bin/env"};
    if (wait.empty()) argv.insert(argv.end(), {"-u", "CV_QSX_TERMINATE_STOP_WAIT"});
    else argv.push_back("CV_QSX_TERMINATE_STOP_WAIT=" + wait);
    argv.insert(argv.end(), {QSX_PROGRAM, "-terminateStopWait"});
    return tvtest::runProgram(argv);
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class StopStudies : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::ifstream in(SAMPLE_DIR "/studies.sql");
        std::stringstream studies;
        studies << in.rdbuf();
        ASSERT_EQ(sql(studies.str()).status, 0);
    }
    // psql on the test database as the script reaches it; its run.
    static tvtest::ProgramRun sql(const std::string& text) {
        const tvtest::ProgramRun run =
            tvtest::runProgram({"/usr/bin/env", "PGOPTIONS=-c client_min_messages=warning", "psql", "-X", "-q", "-At",
                                "-v", "ON_ERROR_STOP=1", "-d", tvtest::TestDatabase::instance().name().data(), "-c",
                                text});
        EXPECT_EQ(run.status, 0) << text << "\n" << run.err;
        return run;
    }
    static std::string database() { return tvtest::TestDatabase::instance().name().data(); }
    // The study program's stand-in, until it is ended: once the terminate requests of every task
    // of `acts` are queued (so only when they were asked together), it ends each (status 5),
    // deleting its rows with `deletes` (its stop on the host done) or leaving them.
    static std::unique_ptr<tvtest::Child> program(const std::string& acts, bool deletes) {
        return std::make_unique<tvtest::Child>(std::vector<std::string>{
            "/bin/bash", "-c",
            "set -- \"$0\" $1 -- $2\n"
            "db=$1; shift; acts=(); while [ \"$1\" != -- ]; do acts+=(\"$1\"); shift; done; deletes=$2\n"
            "[ ${#acts[@]} -gt 0 ] || exec sleep 1000\n"
            "list=$(IFS=,; echo \"${acts[*]}\")\n"
            "while :; do\n"
            "  n=$(psql -X -q -At -d \"$db\" -c \"SELECT count(DISTINCT task_id) FROM active_queue"
            " WHERE message_code = 3 AND task_id IN ($list)\")\n"
            "  if [ \"$n\" = ${#acts[@]} ]; then\n"
            "    for t in \"${acts[@]}\"; do\n"
            "      psql -X -q -d \"$db\" -c \"DELETE FROM active_queue WHERE message_code = 3 AND task_id = $t\"\n"
            "      [ -z \"$deletes\" ] || psql -X -q -d \"$db\" -c \"DELETE FROM qsx_stopcommands WHERE task_id = $t\"\n"
            "      psql -X -q -d \"$db\" -c \"INSERT INTO task_status (job_id, task_id, status_code,"
            " message, ended) VALUES (42, $t, 5, 'terminated', LOCALTIMESTAMP(0))\"\n"
            "    done\n"
            "    exec sleep 1000\n"
            "  fi\n"
            "  sleep 0.1\n"
            "done",
            database(), acts, deletes ? "delete" : ""});
    }
    Checkout checkout;
};

// Job 42 runs its HOM task 17 and PLM task 18; task 12 of job 41 has ended; task 30 of job
// 43 never ran. Each has rows left in qsx_stopcommands.
const char* const kRows = R"(
DELETE FROM qsx_stopcommands; DELETE FROM active_queue; DELETE FROM task_status;
DELETE FROM active_task; DELETE FROM active_job;
INSERT INTO active_job (job_id, job_time, job_type) VALUES (41, LOCALTIMESTAMP(0), 40), (42, LOCALTIMESTAMP(0), 40),
                                                            (43, LOCALTIMESTAMP(0), 40);
INSERT INTO active_task (task_id, job_id, sched_task_fk) VALUES (12, 41, 12), (17, 42, 17), (18, 42, 18), (30, 43, 30);
INSERT INTO task_status (job_id, task_id, status_code, message, started, ended, pid)
VALUES (41, NULL, 4, 'done', LOCALTIMESTAMP(0), LOCALTIMESTAMP(0), 4100),
       (41, 12, 4, 'Study done TASK 12', LOCALTIMESTAMP(0), LOCALTIMESTAMP(0), 4100),
       (42, NULL, 1000, 'running', LOCALTIMESTAMP(0), NULL, 4200);
INSERT INTO qsx_stopcommands (task_id, instance_id, omp_hostname, command, study_type)
VALUES (12, 407, 'omp2', 'stop', 'hom'), (17, 407, 'omp1', 'stop', 'hom'),
       (18, 471225, 'omp2', 'stop', 'plm'), (18, 471226, 'omp1', 'stop', 'plm'), (30, 407, 'omp1', 'stop', 'hom');
)";

const std::string kKept12 = "== the study task 12 has ended, left 1 stop command (omp2) in qsx_stopcommands, its study "
                            "perhaps still running on the operations host: the next study job's administrative study "
                            "runs them first";
const std::string kKept30 = "== the study task 30 left 1 stop command (omp1) in qsx_stopcommands, its study perhaps still "
                            "running on the operations host: the next study job's administrative study runs them first";

TEST_F(StopStudies, EveryRunningTaskIsAskedAtOnceAndEachLineSaysWhatHappened) {
    const std::string notEnded = " did not end within N s of its terminate request; the task manager's stop ends it";
    const struct Case {
        const char* what;
        const char* acts;  // the tasks the study program ends once both are asked
        bool deletes;      // their stops on the host done
        const char* seconds;
        const char* qsxStopWait;
        int status;
        std::vector<std::string> lines;  // "N" stands for the seconds waited
        std::vector<std::string> kept;
    } cases[] = {
        {"no request acted on", "", false, "3", "1", 1,
         {"== qsx lets a study's stop on a host that does not answer run 1 s after its terminate request: with 10 s for "
          "the request's way and the task's end, more than the 3 s this stop waits; a task still stopping then is "
          "ended by the task manager's stop",
          "== the study task 17" + notEnded, "== the study task 18" + notEnded},
         {kKept12,
          "== the study task 17 left 1 stop command (omp1) in qsx_stopcommands, its study perhaps still running on the "
          "operations host: the next study job's administrative study runs them first",
          "== the study task 18 left 2 stop commands (omp1, omp2) in qsx_stopcommands, its study perhaps still running "
          "on the operations host: the next study job's administrative study runs them first",
          kKept30}},
        {"the stops failed on their host", "17 18", false, "12", "1", 1,
         {"== the study task 17 ended, but its study's stop did not end on the operations host",
          "== the study task 18 ended, but its study's stop did not end on the operations host"},
         {kKept12,
          "== the study task 17 has ended, left 1 stop command (omp1) in qsx_stopcommands, its study perhaps still "
          "running on the operations host: the next study job's administrative study runs them first",
          "== the study task 18 has ended, left 2 stop commands (omp1, omp2) in qsx_stopcommands, its study perhaps "
          "still running on the operations host: the next study job's administrative study runs them first",
          kKept30}},
        {"both stopped", "17 18", true, "12", "1", 0,
         {"== the running study tasks 17 18 were stopped through the task manager (qsx stopped their studies on the "
          "operations host)"},
         {kKept12, kKept30}},
        {"qsx's bound and the margin are more than the stop's time: asked all the same", "17 18", true, "12", "3", 0,
         {"== qsx lets a study's stop on a host that does not answer run 3 s after its terminate request: with 10 s for "
          "the request's way and the task's end, more than the 12 s this stop waits; a task still stopping then is "
          "ended by the task manager's stop",
          "== the running study tasks 17 18 were stopped through the task manager (qsx stopped their studies on the "
          "operations host)"},
         {kKept12, kKept30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sql(kRows);
        auto stand = program(c.acts, c.deletes);
        const long long began = tvtest::steadyMillis();
        const tvtest::ProgramRun stop = checkout.run(c.qsxStopWait, {database(), c.seconds});
        const long long tookSeconds = (tvtest::steadyMillis() - began + 999) / 1000;
        stand.reset();
        EXPECT_EQ(stop.status, c.status) << stop.out << stop.err;
        // The seconds waited, as said: no fewer than the stop's, no more than the run took.
        std::vector<std::string> lines;
        const std::regex waited(" within (\\d+) s of its terminate request");
        for (std::string line : linesOf(stop.out)) {
            std::smatch m;
            if (std::regex_search(line, m, waited)) {
                EXPECT_GE(std::stoll(m[1]), std::stoll(c.seconds)) << line;
                EXPECT_LE(std::stoll(m[1]), tookSeconds) << line;
                line = m.prefix().str() + " within N s of its terminate request" + m.suffix().str();
            }
            lines.push_back(line);
        }
        EXPECT_EQ(lines, c.lines) << stop.out;
        // Each running task was asked, also when the other's request was not acted on.
        if (std::string(c.acts).empty()) {
            EXPECT_EQ(sql("SELECT string_agg(task_id::text, ' ' ORDER BY task_id) FROM active_queue"
                          " WHERE message_code = 3").out,
                      "17 18\n");
        }

        // Once the task manager has ended: every task with rows left named with them, and kept
        // for the next study job's administrative study.
        const std::string before = sql("SELECT task_id || ' ' || count(*) FROM qsx_stopcommands GROUP BY task_id").out;
        const tvtest::ProgramRun kept = checkout.run(c.qsxStopWait, {"--kept", database()});
        EXPECT_EQ(kept.status, before.empty() ? 0 : 1) << kept.out << kept.err;
        EXPECT_EQ(linesOf(kept.out), c.kept) << kept.out;
        // The reference: the table's own rows per task, each task with rows named once with its
        // count, none named that has none.
        std::map<std::string, std::string> left, named;
        std::istringstream rows(before);
        for (std::string task, count; rows >> task >> count;) left[task] = count;
        const std::regex naming("^== the study task (\\d+) .*[ (](\\d+) stop commands? \\(");
        for (const std::string& line : linesOf(kept.out)) {
            std::smatch m;
            if (std::regex_search(line, m, naming)) {
                EXPECT_EQ(named.count(m[1]), 0u) << line;
                named[m[1]] = m[2];
            }
        }
        EXPECT_EQ(named, left) << kept.out;
        EXPECT_EQ(sql("SELECT count(*) FROM qsx_stopcommands WHERE coalesce(isexpired, 'N') <> 'Y'").out, "0\n");
    }
}

// The bound as the stop reads it is qsx's own reading of the setting (the sample's 40 s unless
// set), a value qsx refuses said, and whatever the value every running task is asked (a
// leading zero failed the stop's own arithmetic, a zero made it wait 0 s, a large value left
// every task unasked; each ended 0).
TEST_F(StopStudies, TheStopReadsTheBoundAsQsxDoesAndAsksWhateverItIs) {
    for (const std::string wait : {"", "7", "08", "0", "700000", "x"}) {
        SCOPED_TRACE("CV_QSX_TERMINATE_STOP_WAIT=" + wait);
        const tvtest::ProgramRun qsx = qsxReading(wait.empty() ? "40" : wait);
        ASSERT_EQ(qsx.status, 0) << qsx.err;
        const tvtest::ProgramRun printed = checkout.run(wait, {"--qsx-stop-wait"});
        EXPECT_EQ(printed.status, 0) << printed.err;
        EXPECT_EQ(printed.out, qsx.out);
        EXPECT_EQ(printed.err, qsx.err);

        sql(kRows);
        const tvtest::ProgramRun stop = checkout.run(wait, {database(), "2"});
        EXPECT_EQ(stop.status, 1) << stop.out << stop.err;
        for (const std::string& refusal : linesOf(qsx.err))
            EXPECT_NE(stop.out.find("== " + refusal + "\n"), std::string::npos) << stop.out;
        EXPECT_EQ(sql("SELECT string_agg(task_id::text, ' ' ORDER BY task_id) FROM active_queue"
                      " WHERE message_code = 3").out,
                  "17 18\n");
    }
}

}  // namespace
