// thresholdwatch end to end as a child over the private cluster: one alarm definition on
// the cell entity (DROPS > 10, auto clear), SOFTALARM jobs from a Python client, the current
// values from a stand-in report data server (testing/fake_reportmaker.py), the alarms
// delivered as traps to a real snmptrapd (SNMPv2c and SNMPv1), to traplisten, or into the
// database queue; then the engine under load and its orderly stop. The sample's alarm also
// runs over the sample's own fx and report data servers (reportmaker's sampleservers.h).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "enginesupport.h"
#include "sampleservers.h"
#include "kit/db.h"
#include "kitext/getdate.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/peer.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/trapreceiver.h"

namespace {

using enginetest::awaitListening;
using enginetest::exec;
using tvtest::freeTcpPort;

// The enterprise root of the engine's traps (the trap sender's default).
const std::string R = ".1.3.6.1.4.1.32473";
const char* const kJobTime = "2004/03/05 10:00:00";
// The definition's task (sa_softalarm_snap.task_id) and its severity.
constexpr int kTask = 31;
constexpr int kSeverity = 2;

long count(const std::string& sql) {
    RWDBConnection conn = tvtest::TestDatabase::instance().open().connection();
    RWDBResult r = conn.executeSql(sql.c_str());
    RWDBTable t = r.table();
    if (!r.isValid() || !t.isValid()) return -1;
    RWDBReader reader = t.reader(conn, 0);
    long n = -1;
    if (reader()) reader >> n;
    return n;
}

// The job time as the trap carries it: the kit's seconds of the local time.
std::string kitSeconds(const char* time) {
    return std::to_string(GetDate(time, "%Y/%m/%d %H:%M:%S").time().seconds());
}

// One client's request: job `id` at `time` with the given tasks.
std::string client(int id, const std::string& time, const std::vector<int>& tasks) {
    std::string text = "<SOFTALARM><JOB Id=\\\"" + std::to_string(id) + "\\\" Time=\\\"" + time + "\\\">";
    for (int t : tasks) text += "<TASK Id=\\\"" + std::to_string(t) + "\\\"/>";
    text += "</JOB></SOFTALARM>";
    return "{\"text\":\"" + text + "\",\"mode\":\"whole\",\"delay\":0}";
}

// "C<i>" + what: the prefix of client i's lines (appended, not concatenated from a
// literal, which GCC's -O3 restrict check misreads).
std::string clientLine(int i, const char* what) {
    std::string s("C");
    s += std::to_string(i);
    s += what;
    return s;
}

// The frames client `i` received, one line each.
std::string framesOf(const std::string& output, int i) {
    const std::string prefix = clientLine(i, " FRAME ");
    std::string frames;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(prefix, 0) == 0) frames.append(line).append("\n");
    return frames;
}

// The value of binding `oid` of a trap, "" when it has none.
std::string valueOf(const traptest::Trap& trap, const std::string& oid, std::string* type = nullptr) {
    for (const traptest::Binding& b : trap.bindings)
        if (b.oid == oid) {
            if (type) *type = b.type;
            return b.value;
        }
    return "";
}

// The answer of the stand-in report server: cell 101 and 102 with these DROPS.
std::string cells(int drops101, int drops102) {
    return "cells:Cell:field_102:101=" + std::to_string(drops101) + ",102=" + std::to_string(drops102);
}

class EngineTraps : public tvtest::PgTest {
  protected:
    void SetUp() override {
        tvtest::PgTest::SetUp();
        if (HasFailure() || IsSkipped()) return;
        for (const char* sql : {
                 "delete from pm_sa_snmp_managers", "delete from sa_state", "delete from sa_archive",
                 "delete from sa_alarm_queue",
                 "delete from sa_softalarm_snap", "delete from sa_threshold_snap",
                 "delete from sa_logical_operator_snap", "delete from sa_template_snap", "delete from sa_severity",
                 "delete from cvn_context where context_use = 'R'",
                 "delete from cv_system_value where variable_id in "
                 "(select id from cv_system_variable where name = 'saQueueName')",
                 "insert into cvn_context (context_id, context_use) values (77, 'R')",
                 "insert into cvn_entity (entity_id, entity_name) values (10, 'Cell') on conflict do nothing",
                 "insert into cv_frequency (frequency_id, tag, seconds) values (3, '15', 900) on conflict do nothing",
                 "insert into cvd_table_group (table_id, table_base_name, frequency_id) values (100, 'cvd_cell', 3)"
                 " on conflict do nothing",
                 "insert into cvd_field_def (field_id, entity_id) values (102, 10) on conflict do nothing",
                 "insert into cvd_dict_name (field_id, namespace_id, name) values (102, 0, 'DROPS')"
                 " on conflict do nothing",
                 "insert into cvd_col_def (field_id, table_id, col_name) values (102, 100, 'drops')"
                 " on conflict do nothing",
                 "insert into pm_user (id, name) values (7, 'alice') on conflict do nothing",
                 "insert into PM_Scenario (Id, Name, Query_Id) values (11, 'Drop scenario', '42') on conflict do nothing",
                 "insert into PM_PRODUCT_INFO (property, value) select 'TimeSlices', '96' where not exists"
                 " (select 1 from PM_PRODUCT_INFO where property = 'TimeSlices')",
                 "insert into sa_severity (id, description) values (2, 'major')",
                 "insert into sa_softalarm_snap (task_id, id, name, userid, auto_clear, alarm_id, time_range_id,"
                 " time_range_value, exclude_weekends, exclude_holidays, active, scenarioid, entity_id) values"
                 " (31, 310, 'cell drops', 7, 'Y', 1, 1, 24, 'N', 'N', 'Y', 11, 10)",
                 "insert into sa_threshold_snap (id, task_id, field_id, operator, aggregator_id, threshold_value,"
                 " severity_id, hyst_count, hyst_range, sa_logopr_id) values (1, 31, 102, '>', 1, 10, 2, 1, 1, 0)",
                 "insert into sa_template_snap (task_id, sa_template_id, name, causeid, alarm_type_id, summary,"
                 " message) values (31, 1, 'Drops', 3, 2, 'Cell drops', 'drops on $FDN')",
                 "select part_prepare.makesure_highend('softalarm', '2004-03-05')",
             })
            exec(sql);
        if (HasFailure()) return;
        dbsid = std::make_unique<tvtest::EnvVar>("DBSID", tvtest::TestDatabase::instance().name().data());
        oracle = std::make_unique<tvtest::EnvVar>("CV_ORACLEVERSION", "Oracle10g");
        logDir = std::make_unique<tvtest::EnvVar>("CV_SA_LOG_DIR", dir.file("salog"));
    }

    void manager(int port, const char* version) {
        exec("insert into pm_sa_snmp_managers (host, port, version) values ('127.0.0.1', " + std::to_string(port) +
             ", '" + version + "')");
    }

    // The stand-in report server playing `behaviours` again and again, then the engine.
    // Without `repeat` the server plays each behaviour once, then prints the requests.
    void start(const std::vector<std::string>& behaviours, std::vector<std::string> extra = {},
               const std::string& fxds = "1", bool repeat = true) {
        std::vector<std::string> args;
        if (repeat) args.push_back("--repeat");
        args.insert(args.end(), behaviours.begin(), behaviours.end());
        reports = std::make_unique<tvtest::PythonPeer>(FAKE_REPORTMAKER, args, dir.file("reports.err"));
        const std::string rs = reports->awaitPort();
        ASSERT_FALSE(rs.empty()) << reports->rest();
        startEngine(fxds, rs + "@127.0.0.1", extra);
    }

    // The engine on a free port with these scenario and report data servers.
    void startEngine(const std::string& fxds, const std::string& rgds, const std::vector<std::string>& extra = {}) {
        port = freeTcpPort();
        std::vector<std::string> cmd = {THRESHOLDWATCH, "-fxds", fxds, "-rgds", rgds, "-service",
                                        std::to_string(port)};
        cmd.insert(cmd.end(), extra.begin(), extra.end());
        engine = std::make_unique<tvtest::Child>(cmd);
        ASSERT_TRUE(awaitListening(port, 60)) << engine->rest();
    }

    // Sends the clients at once; their output once all have ended.
    std::string send(const std::vector<std::string>& clients, int seconds = 90) {
        std::string list = "[";
        for (size_t i = 0; i < clients.size(); ++i) list += (i ? "," : "") + clients[i];
        list += "]";
        tvtest::PythonPeer peer(SOFTALARM_CLIENT, {std::to_string(port), list});
        std::string output;
        EXPECT_EQ(peer.finish(seconds, &output), 0) << output;
        return output;
    }

    // One job of the definition's task; its client must hear the job through to its end.
    void job(int id, const std::string& time = kJobTime, int task = kTask) {
        const std::string output = send({client(id, time, {task})});
        const std::string frames = framesOf(output, 0);
        for (const char* text : {"Job Starting", "Task Starting", "Task Finished", "Job Finished"})
            EXPECT_NE(frames.find(text), std::string::npos) << text << "\n" << output << logs();
    }

    // The job and task logs the engine wrote, for a failure's message.
    std::string logs() {
        std::string text;
        std::error_code ec;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.file("salog"), ec))
            if (entry.is_regular_file())
                text += "== " + entry.path().string() + "\n" + tvtest::readText(entry.path().string());
        return text + engine->rest();
    }

    // SIGTERM; the engine's status.
    int stop() {
        ::kill(engine->pid(), SIGTERM);
        std::string log;
        const int status = engine->finish(30, &log);
        EXPECT_EQ(status, 0) << log;
        return status;
    }

    tvtest::ScriptLogin login;
    tvtest::ScratchDir dir;
    tvtest::EnvVar home{"PM_HOME", dir.str()};
    tvtest::EnvVar noPm{"PM_PORT", std::nullopt};
    std::unique_ptr<tvtest::EnvVar> dbsid, oracle, logDir;
    std::unique_ptr<tvtest::PythonPeer> reports;
    std::unique_ptr<tvtest::Child> engine;
    int port = -1;
};

// A raised alarm for cell 101 (12 drops) and none for cell 102 (0 drops); the next job,
// with 0 drops on cell 101, clears it.
TEST_F(EngineTraps, SnmpV2cTrapRaisesThenClears) {
    traptest::TrapReceiver receiver;
    ASSERT_TRUE(receiver.running());
    manager(receiver.port(), "2");
    start({cells(12, 0), cells(0, 0)});
    if (HasFatalFailure()) return;
    job(500);
    std::vector<traptest::Trap> traps = receiver.traps(1, 30);
    ASSERT_EQ(traps.size(), 1u) << engine->rest();
    const std::string b = R + ".2.1.1.7.5.1.";
    EXPECT_EQ(traps[0].header, "V2");
    EXPECT_EQ(valueOf(traps[0], ".1.3.6.1.6.3.1.1.4.1.0"), R + ".2.1.1.7.5.2");
    std::string type;
    EXPECT_EQ(valueOf(traps[0], b + "3", &type), std::to_string(kSeverity));
    EXPECT_EQ(type, "INTEGER");
    EXPECT_EQ(valueOf(traps[0], b + "6", &type), "\"Net=1,Cell=101\"");
    EXPECT_EQ(type, "STRING");
    EXPECT_EQ(valueOf(traps[0], b + "2", &type), kitSeconds(kJobTime));
    EXPECT_EQ(type, "Gauge32");
    EXPECT_EQ(count("select count(*) from sa_state where instance_id = 101"), 1);
    EXPECT_EQ(count("select count(*) from sa_archive where instance_id = 101 and perceived_severity = 2 and "
                    "alarm_time = '2004-03-05 10:00'"),
              1);

    job(501);
    traps = receiver.traps(2, 30);
    ASSERT_EQ(traps.size(), 2u) << engine->rest();
    EXPECT_EQ(valueOf(traps[1], b + "3", &type), "0");
    EXPECT_EQ(type, "INTEGER");
    EXPECT_EQ(valueOf(traps[1], b + "6"), "\"Net=1,Cell=101\"");
    EXPECT_EQ(count("select count(*) from sa_state"), 0);
    // Nothing more: cell 102 never crossed the threshold.
    EXPECT_EQ(receiver.traps(3, 2).size(), 2u);
    stop();
}

TEST_F(EngineTraps, SnmpV1TrapHasTheEnterpriseAndSpecificTwo) {
    traptest::TrapReceiver receiver;
    ASSERT_TRUE(receiver.running());
    manager(receiver.port(), "1");
    start({cells(12, 0)});
    if (HasFatalFailure()) return;
    job(510);
    const std::vector<traptest::Trap> traps = receiver.traps(1, 30);
    ASSERT_EQ(traps.size(), 1u) << engine->rest();
    EXPECT_EQ(traps[0].header, "V1 " + R + " 6 .2");
    EXPECT_EQ(valueOf(traps[0], R + ".2.1.1.7.5.1.6"), "\"Net=1,Cell=101\"");
    stop();
}

// traplisten as the receiver: the alarm as one TRAP line with its nine bindings.
TEST_F(EngineTraps, TraplistenPrintsTheAlarmTrap) {
    int udp = -1;
    const std::unique_ptr<tvtest::Child> listener = traptest::startTraplisten(TRAPLISTEN, udp);
    ASSERT_TRUE(listener);
    manager(udp, "2");
    start({cells(12, 0)});
    if (HasFatalFailure()) return;
    job(520);
    std::string line;
    for (int i = 0; i < 30 && line.find("<TRAP ") == std::string::npos; ++i) line = listener->readLine(1);
    ASSERT_NE(line.find("<TRAP "), std::string::npos) << listener->rest();
    EXPECT_NE(line.find("TrapOid=\"" + R.substr(1) + ".2.1.1.7.5.2\""), std::string::npos) << line;
    EXPECT_NE(line.find("PDUType=\"167\""), std::string::npos) << line;
    size_t objects = 0;
    for (size_t at = line.find("<OBJECT "); at != std::string::npos; at = line.find("<OBJECT ", at + 1)) ++objects;
    EXPECT_EQ(objects, 9u) << line;
    EXPECT_NE(line.find("Oid=\"" + R.substr(1) + ".2.1.1.7.5.1.6\" Value=\"Net=1,Cell=101\""), std::string::npos)
        << line;
    stop();
    ::kill(listener->pid(), SIGTERM);
    std::string rest;
    EXPECT_EQ(listener->finish(10, &rest), 0) << rest;
}

// The job sender of scripts/ (agsend -request SOFTALARM, as scripts/start sends a job for
// each loaded file): it prints the status lines in order and exits 0 for a finished job (the
// trap raised), 1 for a failed one (the report server answers an error).
TEST_F(EngineTraps, TheJobSenderSendsSoftalarmJobs) {
    traptest::TrapReceiver receiver;
    ASSERT_TRUE(receiver.running());
    manager(receiver.port(), "2");
    start({cells(12, 0), "error"});
    if (HasFatalFailure()) return;
    const auto sender = [this](const char* id, std::string& out) {
        tvtest::Child child({"/usr/bin/python3", AGSEND, "-request", "SOFTALARM", "-port", std::to_string(port),
                             "-time", kJobTime, "-job", id, "-task", std::to_string(kTask)});
        return child.finish(120, &out);
    };
    std::string out;
    EXPECT_EQ(sender("550", out), 0) << out << logs();
    const std::string task = "job 550 task " + std::to_string(kTask) + ": ";
    size_t at = 0;
    for (const std::string& line : {std::string("directory of the task logs: "), std::string("job 550: Job Starting"),
                                    task + "Task Starting", task + "Task Finished",
                                    std::string("job 550: Job Finished\n")}) {
        const size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << out;
        at = found;
    }
    const std::vector<traptest::Trap> traps = receiver.traps(1, 30);
    ASSERT_EQ(traps.size(), 1u) << engine->rest();
    EXPECT_EQ(valueOf(traps[0], R + ".2.1.1.7.5.1.3"), std::to_string(kSeverity));
    EXPECT_EQ(valueOf(traps[0], R + ".2.1.1.7.5.1.2"), kitSeconds(kJobTime));

    EXPECT_EQ(sender("551", out), 1) << out;
    EXPECT_NE(out.find("job 551: Job Failed\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Job Finished"), std::string::npos) << out;
    stop();
}

// scripts/sajobs, as scripts/start runs it: one SOFTALARM job per "file loaded" event after
// the given one, at the file's data time, with the active definitions' tasks; a failed load
// and a load without a data time send nothing. The 10:00 file raises cell 101's alarm, the
// 11:00 file clears it. Each job's id is the next of the task manager's job ids: a
// task-manager job whose id is the event's (the two count apart) gets no row of the engine's.
TEST_F(EngineTraps, SajobsSendsOneJobPerLoadedFile) {
    traptest::TrapReceiver receiver;
    ASSERT_TRUE(receiver.running());
    manager(receiver.port(), "2");
    start({cells(12, 0), cells(0, 1)});
    if (HasFatalFailure()) return;
    exec("insert into sa_softalarm_snap select task_id + 1, id + 1, name, userid, auto_clear, alarm_id,"
         " time_range_id, time_range_value, exclude_weekends, exclude_holidays, 'N', scenarioid, entity_id"
         " from sa_softalarm_snap where task_id = 31");
    const auto event = [](int type, const char* file, const char* data) {
        exec(std::string("insert into en_event_file_load (event_time, event_type_id, file_name, data_tstamp)"
                         " values (now(), ") +
             std::to_string(type) + ", '" + file + "', " + data + ")");
        return count("select max(event_id) from en_event_file_load");
    };
    // A job of the task manager, ended, whose id is the event's.
    const auto managersJob = [](long id) {
        const std::string j = std::to_string(id);
        exec("select setval('active_job_seq', " + j + ", false)");
        EXPECT_EQ(count("select nextval('active_job_seq')"), id);
        exec("insert into active_job (job_id, job_type) values (" + j + ", 2)");
        exec("select status.update_status(" + j + ", null, 1000, 'Started runproc')");
        exec("select status.update_status(" + j + ", null, 4, 'runproc completed OK.')");
    };
    const auto sajobs = [this](long after, std::string& out) {
        tvtest::Child child({"/bin/bash", SAJOBS, "-port", std::to_string(port), "-after", std::to_string(after),
                             "-once"});
        return child.finish(180, &out);
    };
    // The id of the job sent for the file, "" when none was.
    const auto jobOf = [](const std::string& out, const std::string& file) {
        std::smatch m;
        const std::regex head("== alarm job (\\d+) for " + file + " \\(data time ");
        return std::regex_search(out, m, head) ? m[1].str() : std::string();
    };
    const auto engineRowsUnderManagersJobs = [] {
        return count("select count(*) from task_status s join active_job j on j.job_id = s.job_id"
                     " where s.task_id is not null");
    };
    const long before = count("select coalesce(max(event_id), 0) from en_event_file_load");
    event(3, "/x/fail/MSC1.20040305094500.k9strip", "'2004-03-05 09:45'");
    const long loaded = event(2, "/x/ok/MSC1.20040305101500.k9strip", "'2004-03-05 10:00'");
    const long undated = event(2, "/x/ok/notes.k9strip", "null");
    managersJob(loaded);
    std::string out;
    EXPECT_EQ(sajobs(before, out), 0) << out;
    const std::string id = jobOf(out, "MSC1.20040305101500.k9strip");
    ASSERT_FALSE(id.empty()) << out;
    EXPECT_NE(id, std::to_string(loaded)) << out;
    EXPECT_NE(out.find("== alarm job " + id + " for MSC1.20040305101500.k9strip (data time 2004/03/05 10:00:00)\n"),
              std::string::npos)
        << out;
    const std::string job = "job " + id;
    EXPECT_NE(out.find("   " + job + " task " + std::to_string(kTask) + ": Task Starting\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("   " + job + ": Job Finished\n"), std::string::npos) << out << logs();
    EXPECT_EQ(out.find("task " + std::to_string(kTask + 1)), std::string::npos) << out;  // not active
    EXPECT_EQ(out.find("== alarm job", out.find("== alarm job") + 1), std::string::npos) << out;  // one job
    std::vector<traptest::Trap> traps = receiver.traps(1, 30);
    ASSERT_EQ(traps.size(), 1u) << engine->rest();
    const std::string b = R + ".2.1.1.7.5.1.";
    EXPECT_EQ(valueOf(traps[0], b + "3"), std::to_string(kSeverity));
    EXPECT_EQ(valueOf(traps[0], b + "6"), "\"Net=1,Cell=101\"");
    EXPECT_EQ(valueOf(traps[0], b + "2"), kitSeconds(kJobTime));
    const std::string recorded = "select count(*) from task_status where task_id = " + std::to_string(kTask) +
                                 " and job_id = ";
    EXPECT_TRUE(tvtest::eventually([&] { return count(recorded + id) == 1; })) << logs();
    EXPECT_EQ(engineRowsUnderManagersJobs(), 0);

    const long later = event(2, "/x/ok/MSC1.20040305110000.k9strip", "'2004-03-05 11:00'");
    managersJob(later);
    EXPECT_EQ(sajobs(undated, out), 0) << out;
    const std::string laterId = jobOf(out, "MSC1.20040305110000.k9strip");
    ASSERT_FALSE(laterId.empty()) << out;
    EXPECT_NE(laterId, std::to_string(later)) << out;
    EXPECT_NE(laterId, id) << out;
    EXPECT_NE(out.find("== alarm job " + laterId +
                       " for MSC1.20040305110000.k9strip (data time 2004/03/05 11:00:00)\n"),
              std::string::npos)
        << out;
    traps = receiver.traps(2, 30);
    ASSERT_EQ(traps.size(), 2u) << engine->rest();
    EXPECT_EQ(valueOf(traps[1], b + "3"), "0");
    EXPECT_EQ(valueOf(traps[1], b + "6"), "\"Net=1,Cell=101\"");
    EXPECT_EQ(valueOf(traps[1], b + "2"), kitSeconds("2004/03/05 11:00:00"));
    EXPECT_EQ(receiver.traps(3, 2).size(), 2u);  // cell 102's one drop is below the threshold
    EXPECT_TRUE(tvtest::eventually([&] { return count(recorded + laterId) == 1; })) << logs();
    EXPECT_EQ(engineRowsUnderManagersJobs(), 0);
    stop();
}

// A usage error of sajobs exits 2 with the usage line.
TEST(Sajobs, UsageErrorsExitTwo) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"-port", "x"}, {"-port", "70000"}, {"-port", "1", "-after", "-1"},
          {"-port", "1", "-poll", "soon"}, {"-port", "1", "-bogus"}, {"-port"}}) {
        std::vector<std::string> argv = {"/bin/bash", SAJOBS};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        EXPECT_EQ(tvtest::Child(argv).finish(30, &out), 2) << out;
        EXPECT_NE(out.find("usage: sajobs -port PORT"), std::string::npos) << out;
    }
}

// The options reach the report request: -rgTimeout 10 is the executor's 10000 ms, sent to
// the report programs in seconds; the bare -fxds service gets "@localhost".
TEST_F(EngineTraps, OptionsReachTheReportRequest) {
    start({cells(12, 0)}, {"-rgTimeout", "10", "-loaderWaitTime", "5"}, "9001", false);
    if (HasFatalFailure()) return;
    job(515);
    std::string requests;
    EXPECT_EQ(reports->finish(60, &requests), 0) << requests;
    EXPECT_NE(requests.find("\"dsTimeout\": \"10\""), std::string::npos) << requests;
    EXPECT_NE(requests.find("\"scenarioDS\": \"9001@localhost\""), std::string::npos) << requests;
    EXPECT_NE(requests.find("\"waitForDataLoadTime\": \"5\""), std::string::npos) << requests;
    EXPECT_NE(requests.find("\"entityNameForDepend\": \"ECP\""), std::string::npos) << requests;
    stop();
}

// With a queue name the alarm goes to the database queue and no trap is sent.
TEST_F(EngineTraps, QueueNameSendsNoTrapAndQueuesTheAlarm) {
    traptest::TrapReceiver receiver;
    ASSERT_TRUE(receiver.running());
    manager(receiver.port(), "2");
    exec("insert into cv_system_variable (name) values ('saQueueName')");
    exec("insert into cv_system_value (variable_id, value) "
         "select max(id), 'sa_queue_test' from cv_system_variable where name = 'saQueueName'");
    start({cells(12, 0)});
    if (HasFatalFailure()) return;
    job(530);
    EXPECT_TRUE(receiver.traps(1, 3).empty());
    EXPECT_EQ(count("select count(*) from sa_alarm_queue where queue_name = 'sa_queue_test'"), 1) << engine->rest();
    stop();
    exec("delete from cv_system_value where variable_id in "
         "(select id from cv_system_variable where name = 'saQueueName')");
}

// Twenty jobs of five tasks each at once, every third report failing: every client hears
// its job's final status, and the engine still stops in order afterwards.
TEST_F(EngineTraps, TwentyJobsWithFailingReportsAllEnd) {
    for (int t = 32; t <= 35; ++t) {
        exec("insert into sa_softalarm_snap select " + std::to_string(t) +
             ", id + " + std::to_string(t) + ", name, userid, auto_clear, alarm_id, time_range_id, time_range_value,"
             " exclude_weekends, exclude_holidays, active, scenarioid, entity_id from sa_softalarm_snap"
             " where task_id = 31");
        exec("insert into sa_threshold_snap select id + " + std::to_string(t) + ", " + std::to_string(t) +
             ", field_id, operator, aggregator_id, threshold_value, severity_id, hyst_count, hyst_range,"
             " sa_logopr_id from sa_threshold_snap where task_id = 31");
        exec("insert into sa_template_snap select " + std::to_string(t) +
             ", sa_template_id, name, causeid, alarm_type_id, summary, message from sa_template_snap"
             " where task_id = 31");
    }
    traptest::TrapReceiver receiver;
    ASSERT_TRUE(receiver.running());
    manager(receiver.port(), "2");
    start({cells(12, 0), cells(0, 0), "error"});
    if (HasFatalFailure()) return;
    std::vector<std::string> clients;
    for (int i = 0; i < 20; ++i) clients.push_back(client(600 + i, kJobTime, {31, 32, 33, 34, 35}));
    const std::string output = send(clients, 240);
    int finished = 0, failed = 0;
    for (int i = 0; i < 20; ++i) {
        const std::string frames = framesOf(output, i);
        const bool ok = frames.find("Job Finished") != std::string::npos;
        const bool bad = frames.find("Job Failed") != std::string::npos;
        EXPECT_TRUE(ok || bad) << "C" << i << "\n" << frames;
        finished += ok;
        failed += bad;
        EXPECT_NE(output.find(clientLine(i, " EOF")), std::string::npos) << output;
    }
    // Some reports failed, and so did their jobs.
    EXPECT_GT(failed, 0);
    EXPECT_EQ(finished + failed, 20);
    // The stages still take jobs: one more reaches its final status.
    const std::string more = framesOf(send({client(700, kJobTime, {31})}), 0);
    EXPECT_TRUE(more.find("Job Finished") != std::string::npos || more.find("Job Failed") != std::string::npos)
        << more << logs();
    stop();
}

// SIGTERM with no report running: the engine stops in order within 3 s, status 0.
TEST_F(EngineTraps, SigtermWhileIdleStopsWithinThreeSeconds) {
    start({cells(12, 0)});
    if (HasFatalFailure()) return;
    job(540);
    const auto begin = std::chrono::steady_clock::now();
    ::kill(engine->pid(), SIGTERM);
    std::string log;
    EXPECT_EQ(engine->finish(10, &log), 0) << log;
    EXPECT_LE(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3)) << log;
}

// The start script of the sa service: SARun replaces itself with thresholdwatch (along
// PATH), its options from the environment, each one word and never evaluated.
class SARunScript : public EngineTraps {
  protected:
    std::string binDir() {
        const std::string program = THRESHOLDWATCH;
        return program.substr(0, program.rfind('/'));
    }
    tvtest::EnvVar path{"PATH", binDir() + ":" + std::getenv("PATH")};
    tvtest::EnvVar fx{"FX_DS_PORT", std::nullopt}, rs{"RS_DS_PORT", std::nullopt};
    tvtest::EnvVar service{"CV_SA_SERVICE", std::nullopt}, timeout{"CV_SA_DS_TIMEOUT", std::nullopt};
};

TEST_F(SARunScript, OptionsFromTheEnvironmentReachTheEngine) {
    const std::string marker = dir.file("evaluated");
    struct Row {
        std::vector<std::pair<std::string, std::string>> env;
        std::string message;
    };
    const std::vector<Row> rows = {
        {{}, "Missing argument -fxds"},
        {{{"FX_DS_PORT", "9001"}}, "Missing argument -rgds"},
        {{{"CV_SA_FXDS", "9001"}, {"RS_DS_PORT", "9002"}}, "Missing argument -service"},
        {{{"CV_SA_FXDS", "1"}, {"CV_SA_DS_TIMEOUT", "9"}}, "-dsTimeout must be >= 10 seconds"},
        {{{"CV_SA_FXDS", "1"}, {"CV_SA_RG_POOL_SIZE", "0"}}, "-rgPoolSize must be > 0"},
        {{{"CV_SA_FXDS", "1"}, {"CV_SA_RG_TIMEOUT", "$(touch " + marker + ")"}}, "-rgTimeout must be >= 10 seconds"},
    };
    for (const Row& row : rows) {
        std::vector<std::unique_ptr<tvtest::EnvVar>> vars;
        for (const auto& [name, value] : row.env) vars.push_back(std::make_unique<tvtest::EnvVar>(name.c_str(), value));
        const tvtest::ProgramRun run = tvtest::runProgram({SARUN, "sa"});
        EXPECT_EQ(run.status, 1) << row.message << "\n" << run.err;
        EXPECT_NE(run.err.find("Exception Raised: " + row.message), std::string::npos) << run.err;
    }
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(SARunScript, TheScriptBecomesTheEngineAndSigtermStopsIt) {
    traptest::TrapReceiver receiver;
    ASSERT_TRUE(receiver.running());
    manager(receiver.port(), "2");
    reports = std::make_unique<tvtest::PythonPeer>(FAKE_REPORTMAKER, std::vector<std::string>{"--repeat", cells(12, 0)},
                                                   dir.file("reports.err"));
    const std::string rsPort = reports->awaitPort();
    ASSERT_FALSE(rsPort.empty());
    port = freeTcpPort();
    tvtest::EnvVar fxds("CV_SA_FXDS", "1"), rgds("RS_DS_PORT", rsPort + "@127.0.0.1"),
        sa("CV_SA_SERVICE", std::to_string(port)), pool("CV_SA_RG_POOL_SIZE", "2");
    engine = std::make_unique<tvtest::Child>(std::vector<std::string>{SARUN, "sa"});
    ASSERT_TRUE(awaitListening(port, 60)) << engine->rest();
    // The process started as the script is the engine now.
    const std::filesystem::path exe =
        std::filesystem::read_symlink("/proc/" + std::to_string(engine->pid()) + "/exe");
    EXPECT_EQ(exe, std::filesystem::canonical(THRESHOLDWATCH));
    job(550);
    const std::vector<traptest::Trap> traps = receiver.traps(1, 30);
    ASSERT_EQ(traps.size(), 1u) << logs();
    EXPECT_EQ(valueOf(traps[0], R + ".2.1.1.7.5.1.6"), "\"Net=1,Cell=101\"");
    stop();
}

// The sample's alarm rows (sample/alarms.sql after site.sql and dictionary.sql, each run
// twice as scripts/start may): its definition raises the alarm of cell 101 for the 10:00
// job and clears it for the 11:00 one; cell 102 never crosses the threshold.
class SampleAlarm : public EngineTraps {
  protected:
    tvtest::ProgramRun psql(const std::vector<std::string>& more) {
        const RWCString bin = tvtest::envText("TELVORA_PG_BINDIR");
        const std::string psql = (bin.isNull() ? std::string("/usr/lib/postgresql/15/bin") : std::string(bin.data())) + "/psql";
        std::vector<std::string> args = {psql, "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d",
                                         tvtest::TestDatabase::instance().name().data()};
        args.insert(args.end(), more.begin(), more.end());
        return tvtest::runProgram(args);
    }
};

TEST_F(SampleAlarm, TheSampleDefinitionRaisesAndClearsCell101) {
    traptest::TrapReceiver receiver;
    ASSERT_TRUE(receiver.running());
    const std::string sample = std::string(TELVORA_SOURCE) + "/sample/";
    // A receiver a user added on loopback is not the sample's to replace.
    exec("insert into pm_sa_snmp_managers (host, port, version) values ('127.0.0.1', 9, '2')");
    for (int round = 0; round < 2; ++round)
        for (const char* file : {"site.sql", "dictionary.sql", "alarms.sql"}) {
            const tvtest::ProgramRun run = psql({"-v", "trap_port=" + std::to_string(receiver.port()), "-v",
                                                 "listen_port=" + std::to_string(traptest::freeUdpPort()), "-f",
                                                 sample + file});
            ASSERT_EQ(run.status, 0) << file << "\n" << run.out << run.err;
            EXPECT_EQ(run.out, "") << file;
        }
    EXPECT_EQ(count("select count(*) from pm_sa_snmp_managers where host = '127.0.0.1'"), 3);
    EXPECT_EQ(count("select count(*) from pm_sa_snmp_managers where port = 9"), 1);
    exec("delete from pm_sa_snmp_managers where port = 9");
    EXPECT_EQ(count("select sa_snap.archive_partition_count('2004-03-05')"), 1);
    // The values of the two sample files.
    start({cells(12, 0), cells(3, 1)});
    if (HasFatalFailure()) return;
    job(560, "2004/03/05 10:00:00", 10);
    std::vector<traptest::Trap> traps = receiver.traps(1, 30);
    ASSERT_EQ(traps.size(), 1u) << logs();
    const std::string b = R + ".2.1.1.7.5.1.";
    EXPECT_EQ(valueOf(traps[0], b + "3"), "2");
    EXPECT_EQ(valueOf(traps[0], b + "6"), "\"Net=1,Cell=101\"");
    EXPECT_EQ(valueOf(traps[0], b + "2"), kitSeconds("2004/03/05 10:00:00"));
    EXPECT_EQ(valueOf(traps[0], b + "8"), "\"Cell drops\"");
    job(561, "2004/03/05 11:00:00", 10);
    traps = receiver.traps(2, 30);
    ASSERT_EQ(traps.size(), 2u) << logs();
    EXPECT_EQ(valueOf(traps[1], b + "3"), "0");
    EXPECT_EQ(valueOf(traps[1], b + "6"), "\"Net=1,Cell=101\"");
    EXPECT_EQ(valueOf(traps[1], b + "2"), kitSeconds("2004/03/05 11:00:00"));
    EXPECT_EQ(receiver.traps(3, 2).size(), 2u);
    stop();
}

// Under a zone with daylight saving (Chicago, where 2004-04-04 02:00 does not exist on the
// clock) the sample's alarm job of data time 2004/04/04 02:00:00 takes its values from the
// sample's report data server over the rows of cvd_cell_15 (01:00 to 03:45): it evaluates the
// 02:00 quarter, not the 03:00 one, whose values differ. The cells SQL finds above the
// definition's threshold in that quarter are raised, each with its trap, its state row and
// its archive row at 02:00.
TEST_F(SampleAlarm, TheDaylightSavingGapsJobEvaluatesItsOwnQuarter) {
    traptest::TrapReceiver receiver;
    ASSERT_TRUE(receiver.running());
    // The sample's dictionary in place of the other tests' rows for DROPS and their context.
    for (const char* sql : {"delete from cvn_context where context_id = 77", "delete from cvd_col_def where field_id = 102",
                            "delete from cvd_dict_name where field_id = 102",
                            "delete from cvd_field_def where field_id = 102"})
        exec(sql);
    sampletest::SampleServers servers;
    servers.prepareSample();
    if (HasFatalFailure()) return;
    ASSERT_EQ(servers.psql({"-v", "trap_port=" + std::to_string(receiver.port()), "-v",
                            "listen_port=" + std::to_string(traptest::freeUdpPort()), "-f",
                            std::string(TELVORA_SOURCE) + "/sample/alarms.sql"}),
              "");
    // Random quarters; at 02:00 and at 03:00 each cell is above the threshold in one of them.
    ASSERT_EQ(servers.psql({"-c",
                            "TRUNCATE cvd_cell_15; SELECT setseed(0.75);"
                            " INSERT INTO cvd_cell_15 (cell_id, tstamp, calls, drops)"
                            " SELECT c, timestamp '2004-04-04 01:00' + q * interval '15 minutes',"
                            " 200 + (random() * 300)::int, (random() * 20)::int"
                            " FROM unnest(array['101', '102']) c, generate_series(0, 11) q;"
                            " UPDATE cvd_cell_15 SET drops = CASE cell_id WHEN '101' THEN 14 ELSE 3 END"
                            " WHERE tstamp = '2004-04-04 02:00';"
                            " UPDATE cvd_cell_15 SET drops = CASE cell_id WHEN '101' THEN 2 ELSE 25 END"
                            " WHERE tstamp = '2004-04-04 03:00'"}),
              "");
    tvtest::EnvVar zone("TZ", "America/Chicago");
    tvtest::EnvVar rules("CV_ENABLE_DST_RULES", std::nullopt);
    servers.startServers();
    if (HasFatalFailure()) return;
    // As scripts/start runs it: the report logs in RG_LOGS, the sample's dependency entity.
    startEngine(servers.fx->address(), servers.rs->address(),
                {"-rgLogFileDir", servers.dir.file("rg/log"), "-entityNameForDepend", "Cell"});
    if (HasFatalFailure()) return;
    job(570, "2004/04/04 02:00:00", 10);

    // The instances over the threshold of task 10 in the job's quarter, as the rows say.
    const std::string raised = servers.value(
        "SELECT string_agg(c.instance_id::text, ',' ORDER BY c.instance_id) FROM cvd_cell_15 c, sa_threshold_snap t"
        " WHERE t.task_id = 10 AND c.tstamp >= '2004-04-04 02:00' AND c.tstamp < '2004-04-04 02:15'"
        " AND c.drops > t.threshold_value");
    ASSERT_FALSE(raised.empty());
    std::vector<std::string> want;
    std::stringstream ids(raised);
    for (std::string id; std::getline(ids, id, ',');) want.push_back("\"Cell=" + id + "\"");
    std::sort(want.begin(), want.end());
    // One trap per raised cell, with the cell's FDN.
    std::vector<std::string> fdns;
    for (const traptest::Trap& t : receiver.traps(static_cast<int>(want.size()), 30))
        fdns.push_back(valueOf(t, R + ".2.1.1.7.5.1.6"));
    std::sort(fdns.begin(), fdns.end());
    EXPECT_EQ(fdns, want) << logs() << servers.logs();
    EXPECT_EQ(servers.value("SELECT string_agg(instance_id::text, ',' ORDER BY instance_id) FROM sa_state"), raised);
    EXPECT_EQ(servers.value("SELECT string_agg(instance_id::text, ',' ORDER BY instance_id) FROM sa_archive"
                            " WHERE alarm_time = '2004-04-04 02:00' AND perceived_severity = 2"),
              raised);
    EXPECT_EQ(receiver.traps(static_cast<int>(want.size()) + 1, 2).size(), want.size());
    stop();
}

}  // namespace
