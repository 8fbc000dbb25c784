// The administrative study on the stand-in operations host with the processor set up
// in-process: the feature survey (fastat answering from a test file) written back to
// qsx_faf, the purge time, the reading of the survey blocks from the log, and the expired
// stop commands: which run, which are refused, which stay for an unreachable host, and the
// order in which their tasks are marked (recorded by a trigger on task_status).
#include "qsxstudy/admindef.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "qsxstudy/ecp.h"
#include "qsxstudy/homdef.h"
#include "qsxstudy/stopcommand.h"
#include "studyfixture.h"

using namespace studytest;

namespace {

const int kOrder[7] = {368, 121, 545, 430, 559, 161, 465};

std::string flagsOf(const ECP& e) {
    const int f[7] = {e.f368(), e.f121(), e.f545(), e.f430(), e.f559(), e.f161(), e.f465()};
    std::string out;
    for (int v : f) out += v ? 'Y' : 'N';
    return out;
}

// Sets or unsets an environment variable for one scope.
class Setting {
  public:
    Setting(const char* name, const char* value) : _name(name) {
        if (const char* old = std::getenv(name)) _old = old, _had = true;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~Setting() {
        if (_had)
            ::setenv(_name, _old.c_str(), 1);
        else
            ::unsetenv(_name);
    }

  private:
    const char* _name;
    std::string _old;
    bool _had = false;
};

}  // namespace

TEST(AdminStops, OnlyTheStoredFormsAreKnown) {
    using namespace std::string_literals;
    const struct {
        std::string text;
        bool known;
    } cases[] = {
        {"N/A", true},
        // A NUL byte does not end the value that is checked.
        {"/omp/bin/PFhodisp -f -D /omp-data/logs/hom -o 0p\0|x"s, false},
        {"/omp/bin/FTrfstop -d 5\0;x"s, false},
        {"/omp/bin/PFhodisp -f -D /omp-data/logs/hom -o hm17.dat", true},
        {"/omp/bin/PFhodisp -f -D /omp-data/logs/hom -o ../x", false},
        {"/omp/bin/PFhodisp -f -D /omp-data/logs/hom -o a;b", false},
        {"/omp/bin/FTrfstop", true},
        {"/omp/bin/FTrfstop -d 555", true},
        {"/omp/bin/FTrfstop -d 5a", false},
        {"/omp/bin/FTrfstop -d ", false},
        {"rm -rf x; /omp/bin/FTrfstop", false},
        {"/omp/bin/FTrfstop; rm -rf x", false},
        {"/omp/bin/FTplmstop -w scoping4 -m 1 -c 12 -s 900 -P -D /omp-data/logs/plm -o plm17.dat", true},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(AdminDef::isKnownStopCommand(c.text), c.known) << c.text;
}

TEST(AdminStops, TheGracePeriodSetting) {
    const struct {
        const char* value;
        int minutes;
    } cases[] = {{"12abc", 12}, {"x", 0}, {nullptr, 5}, {"0", 0}, {"30", 30}};
    for (const auto& c : cases) {
        Setting s("CV_QSX_GRACEPERIOD", c.value);
        EXPECT_EQ(AdminDef::gracePeriod(), c.minutes) << (c.value ? c.value : "unset");
    }
}

class AdminStudy : public StudyFixture {
  protected:
    void SetUp() override {
        StudyFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        execute("INSERT INTO qsx_faf (instanceid, omphostname, ompconnection) VALUES (107, 'omp1', 'ssh')");
        // fastat <n>: ACTIVE when n is a line of $ROOT/active; exits with $ROOT/fastat.status.
        host->addProgram("fastat",
                         "if grep -qx \"$1\" \"$ROOT/active\" 2>/dev/null; then echo \"Feature $1 is ACTIVE\";"
                         " else echo \"Feature $1 is INACTIVE\"; fi; exit $(cat \"$ROOT/fastat.status\" 2>/dev/null"
                         " || echo 0)");
        task = std::make_unique<QSXTask>(12, "ADMIN", 912, dir.file("logs").c_str(), dir.file("spool").c_str(), 0, 0);
        study = std::make_unique<AdminDef>("12", log);
    }
    void TearDown() override {
        study.reset();
        task.reset();
        StudyFixture::TearDown();
    }
    void active(const std::set<int>& features) {
        std::ofstream f(host->root() + "/active");
        for (int n : features) f << n << "\n";
    }
    // The whole run with standard output caught; what it wrote there.
    std::string runCaught() {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(study->configure(query.get(), 12, log), 0);
        try {
            EXPECT_EQ(study->run(task.get(), proc.get()), 0);
        } catch (...) {
            ::testing::internal::GetCapturedStdout();
            throw;
        }
        return ::testing::internal::GetCapturedStdout();
    }
    std::string fafRow() {
        const auto r = rows("SELECT f368 || f121 || f545 || f430 || f559 || f161 || f465 FROM qsx_faf WHERE instanceid = 107");
        return r.empty() ? std::string() : r[0];
    }
    std::string purgeMoved() {
        return rows("SELECT cleanup_time BETWEEN localtimestamp(0) + interval '119 minutes' AND"
                    " localtimestamp(0) + interval '121 minutes' FROM active_job WHERE job_id = 42")[0];
    }
    std::unique_ptr<QSXTask> task;
    std::unique_ptr<AdminDef> study;
};

TEST_F(AdminStudy, TheSurveyWritesTheFlagsTheHostReports) {
    const std::set<int> on{368, 430};
    active(on);
    const std::string printed = runCaught();
    std::string expected;
    for (int n : kOrder) expected += on.count(n) ? 'Y' : 'N';
    EXPECT_EQ(fafRow(), expected);
    EXPECT_EQ(host->programCalls("fastat"), (std::vector<std::string>{"368", "121", "545", "430", "559", "161", "465"}));
    EXPECT_TRUE(holds(log.kept, "Updated FAF for 1-7.\n")) << log.kept;
    EXPECT_TRUE(holds(log.kept, "Executing RG_SetJobPurgeTime for job id 42\nDone RG_SetJobPurgeTime.\n")) << log.kept;
    EXPECT_EQ(purgeMoved(), "t");
    EXPECT_TRUE(holds(printed, "NOTE: If any needed FAF is INACTIVE, see FAF advice and table at end of file.\n"));
    EXPECT_TRUE(holds(printed, "\nFAF numbers used by the OMP are one less than those used on\n")) << printed;
    // The table: eleven lines from its head.
    const size_t head = printed.find("Telvora and\tFAF Description\t\t\t\t\t\tFAF Number Used\n");
    ASSERT_NE(head, std::string::npos) << printed;
    std::istringstream lines(printed.substr(head));
    std::vector<std::string> table;
    for (std::string line; table.size() < 11 && std::getline(lines, line);) table.push_back(line);
    ASSERT_EQ(table.size(), 11u);
    EXPECT_EQ(table[3], "");
    EXPECT_EQ(table[7], "430\t\tCDMA Handoff Matrix\t\t\t\t\t\t431");
    EXPECT_EQ(table[10], "559\t\tHandoff Matrix Enhancement for All Current Technologies (HEAT)\t560");
    EXPECT_TRUE(holds(log.kept, "There are no expired commands in the qsx_stopcommands table. \n")) << log.kept;

    // The next run reads afresh: a feature no longer reported goes back to 'N'.
    active({161});
    study = std::make_unique<AdminDef>("12", log);
    ASSERT_EQ(::truncate(logFile.c_str(), 0), 0);
    runCaught();
    EXPECT_EQ(fafRow(), "NNNNNYN");
}

TEST_F(AdminStudy, TheScriptsExitCodes) {
    active({121});
    const struct {
        int status;
        bool written;
    } cases[] = {{1, true}, {2, false}, {0, true}};
    for (const auto& c : cases) {
        execute("UPDATE qsx_faf SET f465 = 'Y', f121 = 'N' WHERE instanceid = 107");
        std::ofstream(host->root() + "/fastat.status") << c.status;
        study = std::make_unique<AdminDef>("12", log);
        log.kept.clear();
        runCaught();
        EXPECT_EQ(fafRow(), c.written ? "NYNNNNN" : "NNNNNNY") << c.status;
        EXPECT_EQ(holds(log.kept, "Execution of fastat script failed (" + std::to_string(c.status) + "). \n"),
                  !c.written)
            << log.kept;
    }
}

TEST_F(AdminStudy, WithoutAnECPThePurgeAndTheStopCommandsStillRun) {
    for (const char* setup : {"DELETE FROM qsx_faf", "UPDATE qsx_faf SET omphostname = 'ompdown'"}) {
        execute("DELETE FROM qsx_faf");
        execute("INSERT INTO qsx_faf (instanceid, omphostname, ompconnection, f430) VALUES (107, 'omp1', 'ssh', 'Y')");
        execute(setup);
        execute("UPDATE active_job SET cleanup_time = NULL");
        study = std::make_unique<AdminDef>("12", log);
        log.kept.clear();
        const std::string printed = runCaught();
        EXPECT_TRUE(holds(log.kept, "There are no ECP's configured in the qsx_faf table.\n")) << setup << log.kept;
        EXPECT_FALSE(holds(printed, "FAF numbers used by the OMP")) << setup;
        EXPECT_EQ(purgeMoved(), "t") << setup;
        EXPECT_TRUE(holds(printed, "\nChecking stop commands with grace period: 5 minutes\n\n")) << setup;
        EXPECT_TRUE(holds(log.kept, "There are no expired commands in the qsx_stopcommands table. \n")) << setup;
        EXPECT_TRUE(host->programCalls("fastat").empty()) << setup;
    }
    // The unreachable host's row is untouched.
    EXPECT_EQ(fafRow(), "NNNYNNN");
    EXPECT_TRUE(holds(log.kept, "OMP fastat script")) << log.kept;
}

TEST_F(AdminStudy, TheBlocksInTheLog) {
    auto block = [](const std::string& marker, const std::string& states) {
        std::string text = marker + "\n";
        for (int i = 0; i < 7; ++i)
            text += "Feature " + std::to_string(kOrder[i]) + (states[i] == 'Y' ? " is ACTIVE\n" : " is INACTIVE\n");
        return text;
    };
    const struct {
        std::string log;
        std::string flags;
    } cases[] = {
        {block("FAF for ECP 1-7", "YNNYNNY"), "YNNYNNY"},
        {block("FAF for ECP 1-7 ", "YYYYYYY"), "NNNNNNN"},
        {block("  \tFAF for ECP 1-7", "NYNNNNN"), "NYNNNNN"},
        // Empty lines do not count; the k-th line belongs to the k-th feature, whatever it names.
        {"FAF for ECP 1-7\n\n\nFeature 368 is ACTIVE\n\n\nFeature 121 is ACTIVE\n", "YYNNNNN"},
        {"FAF for ECP 1-7\nFeature 368 is INACTIVE\nFeature 545 is ACTIVE\n", "NYNNNNN"},
        {block("FAF for ECP 1-7", "YNNNNNN") + "other\n" + block("FAF for ECP 1-7", "NNNNNNY"), "YNNNNNY"},
        {block("FAF for ECP 1-8", "YYYYYYY"), "NNNNNNN"},
        {"FAF for ECP 1-7\nFeature 368 is \nFeature 121 is ACTIVE\n", "NYNNNNN"},
        {"FAF for ECP 1-7\n   Feature 368 is ACTIVE\n", "YNNNNNN"},
        {"", "NNNNNNN"},
    };
    for (const auto& c : cases) {
        std::ofstream(logFile, std::ios::trunc) << c.log;
        ECP ecp("1-7");
        study->setFAF(proc.get(), &ecp);
        EXPECT_EQ(flagsOf(ecp), c.flags) << c.log;
    }
}

TEST_F(AdminStudy, TheStatementSetsEachColumnAndBindsTheInstance) {
    CvStringTokenizer row("1-7|107|7|omp1|ssh|E|S|0|0|0|1|0|0|0|0", '|', 0, '\x7f');
    ECP read(row);
    execute("UPDATE qsx_faf SET f368 = 'Y', f161 = 'Y' WHERE instanceid = 107");
    study->updateFAF(&read, proc.get());
    EXPECT_EQ(fafRow(), "NNNYNNN");
    // An instance id that is no number fails and is reported; nothing else changes.
    CvStringTokenizer bad("1-7|107 or 1=1|7|omp1|ssh|E|S|1|1|1|1|1|1|1|0", '|', 0, '\x7f');
    ECP wrong(bad);
    EXPECT_THROW(study->updateFAF(&wrong, proc.get()), CvException);
    EXPECT_TRUE(holds(log.kept, "Updating of FAF failed for 1-7\n")) << log.kept;
    EXPECT_EQ(fafRow(), "NNNYNNN");
}

TEST_F(AdminStudy, ExpiredStopCommands) {
    execute("INSERT INTO qsx_faf (instanceid, omphostname, ompconnection) VALUES (108, 'ompdown', 'ssh')");
    execute("CREATE TABLE status_audit (seq serial, task_id integer, message text, status_code integer,"
            " complete_flag integer, ended_set boolean)");
    execute("CREATE FUNCTION status_audit_row() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
            " INSERT INTO status_audit (task_id, message, status_code, complete_flag, ended_set)"
            " VALUES (NEW.task_id, NEW.message, NEW.status_code, NEW.complete_flag, NEW.ended IS NOT NULL);"
            " RETURN NEW; END $$");
    execute("CREATE TRIGGER status_audit AFTER UPDATE ON task_status FOR EACH ROW EXECUTE FUNCTION status_audit_row()");
    execute("INSERT INTO task_status (job_id, task_id, status_code, message) VALUES (40, 7, 1, 'r'), (40, 9, 1, 'r'),"
            " (40, 11, 1, 'r'), (40, 13, 1, 'r'), (40, 15, 1, 'r')");
    execute("INSERT INTO qsx_stopcommands (task_id, instance_id, expires, omp_hostname, command, study_type) VALUES"
            " (7, 107, localtimestamp - interval '1 minute', 'omp1', '/omp/bin/FTrfstop -d 555', 'rfct'),"
            " (9, 107, localtimestamp - interval '1 minute', 'omp1',"
            " '/omp/bin/PFhodisp -f -D /omp-data/logs/hom -o hm9.dat', 'hom'),"
            " (7, 107, localtimestamp - interval '1 minute', 'omp1', 'N/A', 'vcsa'),"
            " (11, 107, localtimestamp - interval '1 minute', 'omp1', 'rm -rf x; /omp/bin/FTrfstop', 'rfct'),"
            " (15, 107, localtimestamp - interval '1 minute', 'omp1', '/omp/bin/FTrfstop -d 556', 'rfct'),"
            " (13, 108, localtimestamp - interval '1 minute', 'ompdown', '/omp/bin/FTrfstop', 'rfct'),"
            " (17, 107, localtimestamp + interval '1 hour', 'omp1', '/omp/bin/FTrfstop -d 1', 'rfct')");
    host->addProgram("FTrfstop", "[ \"$2\" = 556 ] && exit 1; exit 0");
    host->addProgram("PFhodisp", "exit 0");

    ::testing::internal::CaptureStdout();
    const int marked = study->checkExpiredCommands(query.get(), 0);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(marked, 6);
    study->loadStopCommands(proc.get());
    // The reference order: each task at its first appearance in the loaded list, reversed,
    // without the unreachable host's task.
    std::vector<std::string> order;
    for (RWCollectable* item : study->stopCommands) {
        const auto* c = static_cast<const StopCommand*>(item);
        const std::string id = str(c->taskId);
        if (id != "13" && std::find(order.begin(), order.end(), id) == order.end()) order.push_back(id);
    }
    ASSERT_EQ(order.size(), 4u);
    std::reverse(order.begin(), order.end());
    study->executeStopCommands(proc.get());

    EXPECT_EQ(host->programCalls("FTrfstop"), (std::vector<std::string>{"-d 555", "-d 556"}));
    EXPECT_EQ(host->programCalls("PFhodisp"),
              (std::vector<std::string>{"-f -D " + host->root() + "/omp-data/logs/hom -o hm9.dat"}));
    for (const std::string& c : host->remoteCommands()) EXPECT_FALSE(holds(c, "rm -rf")) << c;
    EXPECT_TRUE(holds(log.kept, "Executed stop command:\n ssh omp1 /omp/bin/FTrfstop -d 555\n on OMP omp1 left over by "
                                "task 7\n"))
        << log.kept;
    EXPECT_TRUE(holds(log.kept, "Failed to execute stop command:\n ssh omp1 /omp/bin/FTrfstop -d 556\n on OMP "
                                "omp1left over by task 15\n"))
        << log.kept;
    EXPECT_TRUE(holds(log.kept, "Refused stop command:\n ssh omp1 rm -rf x; /omp/bin/FTrfstop\n on OMP omp1 left over "
                                "by task 11\n"))
        << log.kept;
    EXPECT_TRUE(holds(log.kept, "Removing from qsx_stopcommands command:\n ssh omp1 N/A\n for OMP omp1 left over by "
                                "task 7\n"))
        << log.kept;
    EXPECT_TRUE(holds(log.kept, "Unable to execute stop command:\n/omp/bin/FTrfstop\n on unreachable RIV-UV "
                                "\"ompdown\" left over by task 13\n"))
        << log.kept;
    // Left: the unreachable host's row and the one not yet expired.
    EXPECT_EQ(rows("SELECT task_id FROM qsx_stopcommands ORDER BY task_id"), (std::vector<std::string>{"13", "17"}));
    std::vector<std::string> audit;
    for (const std::string& id : order) audit.push_back(id + "|Terminated by QSX Admin Job|5|1|t");
    EXPECT_EQ(rows("SELECT concat_ws('|', task_id, message, status_code, complete_flag, ended_set) FROM status_audit"
                   " ORDER BY seq"),
              audit);
    EXPECT_EQ(rows("SELECT status_code FROM task_status WHERE task_id = 13"), (std::vector<std::string>{"1"}));

    // A later check still counts the kept row, so it is offered again.
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(study->checkExpiredCommands(query.get(), 0), 1);
    ::testing::internal::GetCapturedStdout();
}

// The grace period reaches the database's function: a command expired within it waits, one
// expired before it runs and goes.
TEST_F(AdminStudy, TheGracePeriodKeepsARecentlyExpiredCommand) {
    execute("INSERT INTO task_status (job_id, task_id, status_code, message) VALUES (40, 21, 1, 'r'), (40, 23, 1, 'r')");
    execute("INSERT INTO qsx_stopcommands (task_id, instance_id, expires, omp_hostname, command, study_type) VALUES"
            " (21, 107, localtimestamp - interval '10 minutes', 'omp1', '/omp/bin/FTrfstop -d 21', 'rfct'),"
            " (23, 107, localtimestamp - interval '45 minutes', 'omp1', '/omp/bin/FTrfstop -d 23', 'rfct')");
    host->addProgram("FTrfstop", "exit 0");
    Setting grace("CV_QSX_GRACEPERIOD", "30");
    const std::string printed = runCaught();
    EXPECT_TRUE(holds(printed, "\nChecking stop commands with grace period: 30 minutes\n\n")) << printed;
    EXPECT_EQ(host->programCalls("FTrfstop"), (std::vector<std::string>{"-d 23"}));
    EXPECT_EQ(rows("SELECT task_id || '|' || coalesce(isexpired, 'N') FROM qsx_stopcommands"),
              (std::vector<std::string>{"21|N"}));
    EXPECT_EQ(rows("SELECT task_id || '|' || status_code FROM task_status ORDER BY task_id"),
              (std::vector<std::string>{"21|1", "23|5"}));
}

// A HOM study whose program died after its start leaves its stop command; once it expired
// the administrative run stops the study on the host, deletes the row and marks the task;
// the next run finds nothing to do.
TEST_F(AdminStudy, TheStopOfAStudyThatDidNotStopItself) {
    for (const char* sql :
         {"INSERT INTO active_task (task_id, job_id, sched_task_fk) VALUES (17, 40, 917)",
          "INSERT INTO qsx_study (id) VALUES (917)",
          "INSERT INTO qsx_tasklist (id, studytype, studyname, scenarioid, duration) VALUES (17, 'HOM Study', 'H', 5, 0)",
          "INSERT INTO qsx_homstudy (id, datafile, hommode, toamps) VALUES (917, 'hm$ID.dat', 0, 'Y')",
          "INSERT INTO task_status (job_id, task_id, status_code, message) VALUES (40, 17, 1000, 'started')"}) {
        execute(sql);
    }
    host->addProgram("PFhostaton", "exit 0");
    host->addProgram("PFhodisp", "exit 0");
    {
        KeptLog homLog;
        QSXTask homTask(17, "HOM Study", 917, dir.file("logs").c_str(), dir.file("spool").c_str(), 0, 0);
        HOMDef hom("17", homLog);
        ASSERT_EQ(hom.configure(query.get(), 17, homLog), 0);
        ASSERT_EQ(hom.run(&homTask, proc.get()), 0) << homLog.kept;
        // The definition goes without its stop, as when its program is killed.
    }
    ASSERT_EQ(rows("SELECT count(*) FROM qsx_stopcommands WHERE task_id = 17"), (std::vector<std::string>{"1"}));
    // Expired once its minute of duration 0 and grace 0 has passed.
    Setting grace("CV_QSX_GRACEPERIOD", "0");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (rows("SELECT count(*) FROM qsx_stopcommands WHERE expires < localtimestamp")[0] != "1" &&
           std::chrono::steady_clock::now() < end)
        ::poll(nullptr, 0, 100);
    runCaught();
    EXPECT_EQ(host->programCalls("PFhodisp"),
              (std::vector<std::string>{"-f -D " + host->root() + "/omp-data/logs/hom -o hm17.dat"}));
    EXPECT_EQ(rows("SELECT count(*) FROM qsx_stopcommands"), (std::vector<std::string>{"0"}));
    EXPECT_EQ(rows("SELECT concat_ws('|', status_code, complete_flag, message) FROM task_status WHERE task_id = 17"),
              (std::vector<std::string>{"5|1|Terminated by QSX Admin Job"}));
    study = std::make_unique<AdminDef>("12", log);
    log.kept.clear();
    runCaught();
    EXPECT_TRUE(holds(log.kept, "There are no expired commands in the qsx_stopcommands table. \n")) << log.kept;
}

TEST_F(AdminStudy, AnECPWhoseKeyWouldLeaveTheScriptIsSkipped) {
    execute("INSERT INTO cvn_instance (instance_id, entity_id, instance_name, placehldr) VALUES (108, 2, 'E8', 'n')");
    execute("INSERT INTO qsx_faf (instanceid, omphostname, ompconnection, f430) VALUES (108, 'omp1', 'ssh', 'Y')");
    active({430});
    for (const std::string key :
         {"1-8'; touch p; '", "1-8$(touch p)", "1-8`touch p`", "1-8;touch p", "1-8\ntouch p", "1-8 x"}) {
        SCOPED_TRACE(key);
        execute("DELETE FROM cvn_instance_context WHERE instance_id = 108");
        std::string literal = "'";
        for (char c : key) literal += c == '\'' ? std::string("''") : std::string(1, c);
        execute("INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, parentinstance_id, fullkey,"
                " localkey) VALUES (108, 1, 2, 100, " + literal + "', '8')");
        host->clearRecords();
        study = std::make_unique<AdminDef>("12", log);
        runCaught();
        EXPECT_EQ(manager->frames(1),
                  (std::vector<std::string>{"12|1002|Task 12, ECP " + key + ": Invalid value for fullkey: " + key}));
        EXPECT_EQ(host->programCalls("fastat").size(), 7u);
        for (const std::string& c : host->remoteCommands()) EXPECT_FALSE(holds(c, "touch")) << c;
        EXPECT_EQ(fafRow(), "NNNYNNN");
        EXPECT_EQ(rows("SELECT f430 FROM qsx_faf WHERE instanceid = 108"), (std::vector<std::string>{"Y"}));
        struct stat st {};
        EXPECT_NE(::stat((host->root() + "/p").c_str(), &st), 0);
    }
}
