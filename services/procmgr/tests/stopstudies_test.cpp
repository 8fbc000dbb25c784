// scripts/stopstudies (the stop's end of the running study tasks) over the real task-manager
// and study tables of the test database, with the sample's stop function: the terminate
// requests it queues are acted on, or not, by a stand-in for the study program (a shell loop
// of its own), and every task whose rows stay in qsx_stopcommands is named with them, the
// task it gave up on, a task whose turn did not come, an ended one and one that does not
// run (it named the task it gave up on, and left its loop before the others).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testing/database.h"
#include "testing/program.h"

namespace {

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

TEST_F(StopStudies, EveryTaskWhoseStopCommandsAreLeftIsNamedWithThem) {
    const struct Case {
        const char* what;
        // The study program's stand-in: the tasks whose terminate request it acts on (ending
        // the task with status 5), and whether their rows go with them.
        const char* acts;
        bool deletes;
        std::vector<std::string> lines;
        // qsx's bound on a stop under a terminate request (CV_QSX_TERMINATE_STOP_WAIT): a
        // request goes only while it and the stop's margin of 10 s are left.
        const char* qsxStopWait = "1";
    } cases[] = {
        {"no request acted on", "", false,
         {"== the study task 17 did not end within 12 s of the stop; the task manager's stop ends it (1 stop command "
          "(omp1) kept in qsx_stopcommands)",
          "== the study task 12 has ended: 1 stop command (omp2) kept in qsx_stopcommands for the administrative study",
          "== the study task 18 was not stopped within 12 s of the stop; the task manager's stop ends it (2 stop "
          "commands (omp1, omp2) kept in qsx_stopcommands)",
          "== the study task 30 does not run: 1 stop command (omp1) kept in qsx_stopcommands for the administrative "
          "study"}},
        {"the first stop failed on its host, the second hangs", "17", false,
         {"== the study task 17 ended, but its study's stop did not end on the operations host: 1 stop command (omp1) "
          "kept in qsx_stopcommands for the administrative study",
          "== the study task 18 did not end within 12 s of the stop; the task manager's stop ends it (2 stop commands "
          "(omp1, omp2) kept in qsx_stopcommands)",
          "== the study task 12 has ended: 1 stop command (omp2) kept in qsx_stopcommands for the administrative study",
          "== the study task 30 does not run: 1 stop command (omp1) kept in qsx_stopcommands for the administrative "
          "study"}},
        {"both stopped", "17 18", true,
         {"== the running study tasks 17 18 were stopped through the task manager (qsx stopped their studies on the "
          "operations host)",
          "== the study task 12 has ended: 1 stop command (omp2) kept in qsx_stopcommands for the administrative study",
          "== the study task 30 does not run: 1 stop command (omp1) kept in qsx_stopcommands for the administrative "
          "study"}},
        {"qsx's bound and the margin are more than the stop's time: no request", "17 18", true,
         {"== the study task 12 has ended: 1 stop command (omp2) kept in qsx_stopcommands for the administrative study",
          "== the study task 17 was not stopped within 12 s of the stop; the task manager's stop ends it (1 stop "
          "command (omp1) kept in qsx_stopcommands)",
          "== the study task 18 was not stopped within 12 s of the stop; the task manager's stop ends it (2 stop "
          "commands (omp1, omp2) kept in qsx_stopcommands)",
          "== the study task 30 does not run: 1 stop command (omp1) kept in qsx_stopcommands for the administrative "
          "study"},
         "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sql(kRows);
        const std::string database = tvtest::TestDatabase::instance().name().data();
        // Ends with the test: it runs until it is killed.
        tvtest::Child program({"/bin/bash", "-c",
                               "while :; do\n"
                               "  for t in $1; do\n"
                               "    got=$(psql -X -q -At -d \"$0\" -c \"DELETE FROM active_queue WHERE message_code = 3"
                               " AND task_id = $t RETURNING task_id\")\n"
                               "    [ -n \"$got\" ] || continue\n"
                               "    psql -X -q -d \"$0\" -c \"INSERT INTO task_status (job_id, task_id, status_code,"
                               " message, ended) VALUES (42, $t, 5, 'terminated', LOCALTIMESTAMP(0))\"\n"
                               "    [ -z \"$2\" ] || psql -X -q -d \"$0\" -c \"DELETE FROM qsx_stopcommands"
                               " WHERE task_id = $t\"\n"
                               "  done\n"
                               "  sleep 0.1\n"
                               "done",
                               database, c.acts, c.deletes ? "delete" : ""});
        const tvtest::ProgramRun stop =
            tvtest::runProgram({"/usr/bin/env", std::string("CV_QSX_TERMINATE_STOP_WAIT=") + c.qsxStopWait, "/bin/bash",
                                SCRIPTS_DIR "/stopstudies", database, "12"});
        program.stop();
        EXPECT_EQ(stop.status, 0) << stop.err;
        std::vector<std::string> lines;
        std::istringstream out(stop.out);
        for (std::string line; std::getline(out, line);) lines.push_back(line);
        EXPECT_EQ(lines, c.lines) << stop.out;
        // The reference: the table's own rows per task, each task with rows named once with
        // its count, none named that has none.
        std::map<std::string, std::string> left, named;
        std::istringstream rows(sql("SELECT task_id || ' ' || count(*) FROM qsx_stopcommands GROUP BY task_id").out);
        for (std::string task, count; rows >> task >> count;) left[task] = count;
        const std::regex naming("^== the study task (\\d+) .*[ (](\\d+) stop commands? \\(");
        for (const std::string& line : lines) {
            std::smatch m;
            if (std::regex_search(line, m, naming)) {
                EXPECT_EQ(named.count(m[1]), 0u) << line;
                named[m[1]] = m[2];
            }
        }
        EXPECT_EQ(named, left) << stop.out;
        if (std::string(c.qsxStopWait) == "3") {
            EXPECT_EQ(sql("SELECT count(*) FROM active_queue WHERE message_code = 3").out, "0\n");
        }
    }
}

// The bound the sample's jobs give qsx (scripts/qsxsample asks for it): 40 s, or the
// environment's CV_QSX_TERMINATE_STOP_WAIT, which the stop then counts with too.
TEST(StopStudiesBound, TheSampleQsxKeepsTheBoundTheStopCountsWith) {
    for (const auto& [env, printed] : std::vector<std::pair<std::string, std::string>>{
             {"CV_QSX_TERMINATE_STOP_WAIT", "40\n"}, {"CV_QSX_TERMINATE_STOP_WAIT=7", "7\n"},
             {"CV_QSX_TERMINATE_STOP_WAIT=x", "40\n"}}) {
        SCOPED_TRACE(env);
        std::vector<std::string> args = {"/usr/bin/env"};
        if (env.find('=') == std::string::npos) args.push_back("-u");
        args.push_back(env);
        for (const char* a : {"/bin/bash", SCRIPTS_DIR "/stopstudies", "--qsx-stop-wait"}) args.push_back(a);
        const tvtest::ProgramRun run = tvtest::runProgram(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, printed);
    }
}

}  // namespace
