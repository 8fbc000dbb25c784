// The aggregator as a child process on the test database: a definition file under
// CV_AG_DEF_DIR, the AGGREGATOR command sent by an independent Python client over the
// command port, the status frames it reads and the result file checked against the
// database's own GROUP BY of the same rows.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kit/db.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/framecases.h"
#include "testing/peer.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/socket.h"

namespace fs = std::filesystem;

namespace {

const std::string kClient = std::string(AGGREGATOR_SOURCE_DIR) + "/aggregation/aggcore/tests/agcommandclient.py";
const std::string kReader = std::string(AGGREGATOR_SOURCE_DIR) + "/aggregation/aggengine/tests/agresultreader.py";

std::string definitionFile() {
    auto column = [](const char* kind, const char* name, const char* value) {
        return std::string("<COLUMN AggregationType=\"") + kind + "\" Name=\"" + name +
               "\"><ACTION><GROUPBY>cell_id</GROUPBY>" +
               (value ? std::string("<VALUE>") + value + "</VALUE>" : std::string()) +
               "</ACTION></COLUMN>";
    };
    return "<AGGR OutputEntity=\"CELLDAY\"><COLUMNS>" + column("SUM", "CALLS", "calls") +
           column("SUM", "DROPS", "drops") + column("COUNT", "SAMPLES", nullptr) +
           column("MAX", "PEAK_CALLS", "calls") +
           "</COLUMNS><ORDER><COLUMN Name=\"CALLS\"/><COLUMN Name=\"DROPS\"/>"
           "<COLUMN Name=\"SAMPLES\"/><COLUMN Name=\"PEAK_CALLS\"/></ORDER></AGGR>";
}

class Program : public tvtest::PgTest {
  protected:
    virtual std::vector<std::string> extraArgs() const { return {}; }
    virtual std::string definitionDir() const { return scratch.str() + "/defs"; }
    void SetUp() override {
        tvtest::PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        fs::create_directories(scratch.str() + "/logs");
        fs::create_directories(scratch.str() + "/results");
        setUpDatabase();
        if (HasFatalFailure()) return;
        startProgram();
    }
    // The dictionary rows, the aggregation rows, the fact table and the definition file.
    virtual void setUpDatabase() {
        fs::create_directories(scratch.str() + "/defs");
        tvtest::writeText(scratch.str() + "/defs/cellday.xml", definitionFile());
        for (const char* sql : {
                 "DELETE FROM cvd_col_def", "DELETE FROM cvd_dict_name",
                 "DELETE FROM cvd_field_def", "DELETE FROM cvd_dict_table",
                 "DELETE FROM cvn_entity_context", "DELETE FROM cvn_context",
                 "DELETE FROM ag_def_snap", "DELETE FROM ag_loader_control",
                 "DELETE FROM cvn_entity", "DROP TABLE IF EXISTS ag_prog_fact",
                 "CREATE TABLE ag_prog_fact (tstamp timestamp(0), cell_id int, calls int, drops int)",
                 // 96 quarter hours of three cells, values from the row's position.
                 "INSERT INTO ag_prog_fact SELECT timestamp '2004-03-05 00:00:00' + q * interval"
                 " '15 minutes', c, (q * 7 + c * 13) % 50, (q + c) % 4"
                 " FROM generate_series(0, 95) q, generate_series(101, 103) c",
                 // A row of the next day, outside the job's period.
                 "INSERT INTO ag_prog_fact VALUES ('2004-03-06 00:00:00', 101, 1000, 1000)",
                 "INSERT INTO cvn_entity VALUES (1, 'CELL')",
                 "INSERT INTO cvn_context VALUES (1, 'R')",
                 "INSERT INTO cvn_entity_context VALUES (1, 1, NULL)",
                 "INSERT INTO cvd_dict_table (table_id, entity_id, table_name, summary_id) VALUES"
                 " (10, 1, 'ag_prog_fact', 0)",
                 "INSERT INTO cvd_field_def (field_id, entity_id, datatype) VALUES"
                 " (1, 1, 1), (2, 1, 1), (3, 1, 1)",
                 "INSERT INTO cvd_dict_name (field_id, namespace_id, name) VALUES"
                 " (1, 0, 'cell_id'), (2, 0, 'calls'), (3, 0, 'drops')",
                 "INSERT INTO cvd_col_def VALUES (1, 10, 'cell_id'), (2, 10, 'calls'),"
                 " (3, 10, 'drops')",
                 "INSERT INTO ag_loader_control VALUES (1, '', 21600, '')",
                 "INSERT INTO ag_def_snap VALUES (5, 1, 'cellday', 'cellday.xml', 86400, 0, ''),"
                 " (6, 1, 'cellday', 'cellday.xml', 86400, 0, '')"}) {
            RWDBResult r = admin.executeSql(sql);
            ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
        }
    }
    void startProgram() {
        env.push_back(std::make_unique<tvtest::EnvVar>("DBSID", std::string(tvtest::TestDatabase::instance().name().data())));
        env.push_back(std::make_unique<tvtest::EnvVar>("CV_AG_DEF_DIR", definitionDir()));
        env.push_back(std::make_unique<tvtest::EnvVar>("CV_AG_LOG_DIR", scratch.str() + "/logs"));
        env.push_back(std::make_unique<tvtest::EnvVar>("CV_AG_RESULTGATEWAY_DIR", scratch.str() + "/results"));
        env.push_back(std::make_unique<tvtest::EnvVar>("PM_HOME", scratch.str()));
        env.push_back(std::make_unique<tvtest::EnvVar>("CV_ORACLEVERSION", std::string("Oracle10g")));
        port = std::to_string(tvtest::freeTcpPort());
        std::vector<std::string> argv{AGGREGATOR_PROGRAM, "-service", port, "-poolSize", "3"};
        for (const std::string& arg : extraArgs()) argv.push_back(arg);
        child = std::make_unique<tvtest::Child>(argv);
        ASSERT_TRUE(child->awaitText("aggregator: serving " + port, 60)) << child->rest();
    }
    void TearDown() override {
        if (child && child->running()) {
            ::kill(child->pid(), SIGTERM);
            std::string out;
            EXPECT_EQ(child->finish(60, &out), 0) << out;
            EXPECT_EQ(out.find("ERROR: AddressSanitizer"), std::string::npos) << out;
            if (HasFailure()) std::cerr << out << std::endl;
        }
    }
    std::string send(const std::string& command) {
        std::string out;
        tvtest::Child client({"/usr/bin/python3", kClient, port, "send:" + command});
        client.finish(120, &out);
        if (::testing::Test::HasFailure()) return out;
        return out;
    }
    // Key -> the row's remaining fields, from the result file.
    std::map<std::string, std::vector<std::string>> rows(const std::string& file) {
        std::string out;
        tvtest::Child reader({"/usr/bin/python3", kReader, file});
        reader.finish(60, &out);
        std::map<std::string, std::vector<std::string>> byKey;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("ROW ", 0) != 0) continue;
            const std::string fields = line.substr(line.find(' ', 4) + 1);
            std::vector<std::string> parts;
            std::stringstream split(fields);
            for (std::string part; std::getline(split, part, '|');) parts.push_back(part);
            if (!parts.empty()) byKey[parts[0]] = std::vector<std::string>(parts.begin() + 1, parts.end());
        }
        return byKey;
    }

    // The database's own sums of the rows of one day (a date text): per cell its calls,
    // drops, samples and largest calls.
    std::map<std::string, std::vector<std::string>> daySums(const std::string& day) {
        RWDBResult r = admin.executeSql(
            ("SELECT cell_id, sum(calls), sum(drops), count(*), max(calls) FROM ag_prog_fact"
             " WHERE tstamp >= date '" + day + "' AND tstamp < date '" + day + "' + 1 GROUP BY cell_id ORDER BY 1")
                .c_str());
        std::map<std::string, std::vector<std::string>> sums;
        EXPECT_TRUE(r.isValid());
        if (!r.isValid()) return sums;
        RWDBReader reader = r.table().reader();
        while (reader()) {
            long cell = 0, calls = 0, drops = 0, samples = 0, peak = 0;
            reader >> cell >> calls >> drops >> samples >> peak;
            sums[std::to_string(cell)] = {std::to_string(calls), std::to_string(drops), std::to_string(samples),
                                          std::to_string(peak)};
        }
        return sums;
    }

    tvtest::ScratchDir scratch{tvtest::ScratchDir::Enter};
    tvtest::ScriptLogin login;
    RWDBDatabase db_ = open();
    RWDBConnection admin = db_.connection();
    std::vector<std::unique_ptr<tvtest::EnvVar>> env;
    std::string port;
    std::unique_ptr<tvtest::Child> child;
};

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::string number(const std::string& text) {
    // Doubles print as integers or with a fraction; compare as numbers.
    return std::to_string(static_cast<long long>(std::stod(text)));
}

TEST_F(Program, AJobThroughTheCommandPortWritesTheDailySums) {
    const std::string out = send(
        "<AGGREGATOR><JOB Id=\"42\" Time=\"2004/03/05 00:00:00\"><TASK Id=\"5\"/>"
        "<TASK Id=\"6\"/></JOB></AGGREGATOR>");
    EXPECT_NE(out.find("AGGREGATORDIR"), std::string::npos) << out << child->rest();
    for (const char* status : {"Job Starting", "Job Finished"})
        EXPECT_EQ(count(out, std::string("Status=\"") + status + "\""), 1u) << status << "\n" << out;
    EXPECT_EQ(count(out, "Status=\"Task Starting\""), 2u) << out;
    EXPECT_EQ(count(out, "Status=\"Task Finished\""), 2u) << out;
    EXPECT_NE(out.find("EOF"), std::string::npos) << out;
    EXPECT_LT(out.find("Job Starting"), out.find("Task Starting"));
    EXPECT_LT(out.rfind("Task Finished"), out.find("Job Finished"));

    // The database's own sums of the same day.
    const std::map<std::string, std::vector<std::string>> expected = daySums("2004-03-05");
    ASSERT_EQ(expected.size(), 3u);
    for (const char* task : {"5", "6"}) {
        const std::string file = scratch.str() + "/results/" + task + ".20040305000000.aggr";
        ASSERT_TRUE(fs::exists(file)) << file;
        std::map<std::string, std::vector<std::string>> got = rows(file);
        ASSERT_EQ(got.size(), expected.size()) << file;
        for (const auto& [key, values] : expected) {
            ASSERT_EQ(got[key].size(), 5u) << key;  // TSTAMP and the four columns
            EXPECT_EQ(got[key][0], "2004/03/05 00:00:00");
            for (size_t i = 0; i < 4; ++i) EXPECT_EQ(number(got[key][i + 1]), values[i]) << key << " " << i;
        }
    }
}

TEST_F(Program, ATaskWithoutDefinitionFailsAndTheNextJobSucceeds) {
    const std::string failed = send(
        "<AGGREGATOR><JOB Id=\"43\" Time=\"2004/03/05 00:00:00\"><TASK Id=\"9\"/></JOB></AGGREGATOR>");
    EXPECT_GE(count(failed, "Status=\"Task Failed\""), 1u) << failed;
    EXPECT_GE(count(failed, "Status=\"Job Failed\""), 1u) << failed;
    EXPECT_EQ(count(failed, "Job Finished"), 0u) << failed;
    const std::string ok = send(
        "<AGGREGATOR><JOB Id=\"44\" Time=\"2004/03/05 00:00:00\"><TASK Id=\"5\"/></JOB></AGGREGATOR>");
    EXPECT_EQ(count(ok, "Status=\"Job Finished\""), 1u) << ok;
}

// A command of more than 1 MiB, of more than 100,000 XML nodes or with a document type
// declaration is refused and its connection closed; what the trace shows of a command it
// rejects is cut to a few KB. The next job runs.
TEST_F(Program, ACommandIsHeldToWhatAJobNeedsAndItsTraceToAFewKilobytes) {
    const std::string job = "<JOB Id=\"42\" Time=\"2004/03/05 00:00:00\">";
    const auto cases = tvtest::refusedCommands("AGGREGATOR", job, "<TASK Id='5'/><TASK Id='6'/>");
    std::vector<tvtest::FrameCase> sent;
    for (const auto& c : cases) sent.push_back(c.frames);
    sent.push_back({"job", {{4, "<AGGREGATOR>" + job + "<TASK Id=\"5\"/></JOB></AGGREGATOR>"}}});
    const auto got = tvtest::runFrameCases(std::stoi(port), sent);
    ASSERT_EQ(got.size(), sent.size());
    ::kill(child->pid(), SIGTERM);
    std::string out;
    EXPECT_EQ(child->finish(60, &out), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames.name);
        EXPECT_EQ(got[&c - cases.data()], std::vector<std::string>{"CLOSED"});
        EXPECT_EQ(count(out, c.traced), 1u) << out.substr(0, 8192);
    }
    EXPECT_LT(out.size(), 64u * 1024);
    const std::vector<std::string>& answers = got.back();
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.back(), "CLOSED");
    size_t finished = 0;
    for (const std::string& answer : answers) finished += count(answer, "Status=\"Job Finished\"");
    EXPECT_EQ(finished, 1u);
}

// Under a zone with daylight saving (Chicago) the days of the changes are the database's
// wall-clock days: the 23-hour spring day and the 25-hour autumn day each hold their own
// quarters, none of the next day's, as SQL sums them (quarters every 15 minutes of the
// wall clock from the day before to the day after each change).
class DaylightSavingDays : public Program {
  protected:
    void setUpDatabase() override {
        Program::setUpDatabase();
        if (HasFatalFailure()) return;
        for (const char* sql :
             {"TRUNCATE ag_prog_fact",
              "INSERT INTO ag_prog_fact SELECT d + q * interval '15 minutes', c, (q * 7 + c * 13) % 50, (q + c) % 4"
              " FROM unnest(array[timestamp '2004-04-03', timestamp '2004-10-30']) d,"
              " generate_series(0, 3 * 96 - 1) q, generate_series(101, 102) c"}) {
            RWDBResult r = admin.executeSql(sql);
            ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
        }
        env.push_back(std::make_unique<tvtest::EnvVar>("TZ", std::string("America/Chicago")));
        env.push_back(std::make_unique<tvtest::EnvVar>("CV_ENABLE_DST_RULES", std::nullopt));
    }
};

TEST_F(DaylightSavingDays, TheChangeDaysAreTheirWallClockDays) {
    for (const char* day : {"2004-04-04", "2004-10-31"}) {
        SCOPED_TRACE(day);
        std::string time = std::string(day) + " 00:00:00";
        for (char& c : time)
            if (c == '-') c = '/';
        const std::string out = send("<AGGREGATOR><JOB Id=\"45\" Time=\"" + time +
                                     "\"><TASK Id=\"5\"/></JOB></AGGREGATOR>");
        EXPECT_EQ(count(out, "Status=\"Job Finished\""), 1u) << out;
        const std::map<std::string, std::vector<std::string>> expected = daySums(day);
        ASSERT_EQ(expected.size(), 2u);
        std::string stamp = std::string(day).substr(0, 4) + std::string(day).substr(5, 2) +
                            std::string(day).substr(8, 2);
        const std::string file = scratch.str() + "/results/5." + stamp + "000000.aggr";
        ASSERT_TRUE(fs::exists(file)) << file;
        std::map<std::string, std::vector<std::string>> got = rows(file);
        ASSERT_EQ(got.size(), expected.size()) << file;
        for (const auto& [key, values] : expected) {
            ASSERT_EQ(got[key].size(), 5u) << key;
            EXPECT_EQ(got[key][0], time);
            for (size_t i = 0; i < 4; ++i) EXPECT_EQ(number(got[key][i + 1]), values[i]) << key << " " << i;
        }
    }
}

// ---- the job sender of scripts/

const std::string kSender = std::string(AGGREGATOR_SOURCE_DIR) + "/scripts/agsend";

// Runs the sender; its output, the exit status in `status`.
std::string runSender(const std::vector<std::string>& args, int& status) {
    std::vector<std::string> argv = {"/usr/bin/python3", kSender};
    argv.insert(argv.end(), args.begin(), args.end());
    tvtest::Child sender(argv);
    std::string out;
    status = sender.finish(120, &out);
    return out;
}

// The sender speaks the request and prints one line per status frame, in order; its exit
// status says whether the job finished.
TEST_F(Program, TheJobSenderPrintsTheStatusLines) {
    int status = -1;
    const std::string out = runSender(
        {"-port", port, "-time", "2004/03/05 00:00:00", "-job", "42", "-task", "5", "-task", "6"}, status);
    EXPECT_EQ(status, 0) << out;
    const std::vector<std::string> lines = {
        "directory of the task logs: " + scratch.str() + "/logs", "job 42: Job Starting",
        "job 42 task 5: Task Starting", "job 42 task 6: Task Starting", "job 42: Job Finished"};
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = out.find(line + "\n", at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << out;
        at = found;
    }
    EXPECT_EQ(count(out, ": Task Finished\n"), 2u) << out;
    EXPECT_TRUE(fs::exists(scratch.str() + "/results/5.20040305000000.aggr"));

    const std::string failed = runSender({"-port", port, "-time", "2004/03/05 00:00:00", "-job", "43", "-task", "9"}, status);
    EXPECT_EQ(status, 1) << failed;
    EXPECT_NE(failed.find("job 43 task 9: Task Failed\n"), std::string::npos) << failed;
    EXPECT_NE(failed.find("job 43: Job Failed\n"), std::string::npos) << failed;
}

// Jobs sent at once without an id each take one of the task manager's job ids: an id and a
// task log of each job's own, none of them one the task manager gives a job later.
TEST_F(Program, JobsSentAtOnceWithoutAnIdGetIdsAndTaskLogsOfTheirOwn) {
    const size_t jobs = 3;
    std::vector<std::unique_ptr<tvtest::Child>> senders;
    for (size_t i = 0; i < jobs; ++i)
        senders.push_back(std::make_unique<tvtest::Child>(
            std::vector<std::string>{"/usr/bin/python3", kSender, "-port", port, "-time", "2004/03/05 00:00:00", "-task",
                                     "5"}));
    std::set<std::string> ids;
    const std::regex finished("(^|\n)job (\\d+): Job Finished\n");
    for (auto& sender : senders) {
        std::string out;
        EXPECT_EQ(sender->finish(120, &out), 0) << out;
        std::smatch m;
        if (std::regex_search(out, m, finished)) ids.insert(m[2]);
    }
    EXPECT_EQ(ids.size(), jobs);
    // The task manager's next job comes after them.
    RWDBReader rd = admin.executeSql("SELECT nextval('active_job_seq')").table().reader();
    long next = 0;
    if (rd()) rd >> next;
    for (const std::string& id : ids) {
        EXPECT_TRUE(fs::exists(scratch.str() + "/logs/AG_" + id + "_5")) << id;
        EXPECT_LT(std::stol(id), next) << id;
    }
}

TEST(JobSender, UsageErrorsExitTwoAndAnUnreachablePortOne) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"-port", "1", "-time", "2004/03/05 00:00:00"},
          {"-port", "x", "-time", "2004/03/05 00:00:00", "-task", "1"},
          {"-port", "1", "-time", "2004-03-05", "-task", "1"},
          {"-port", "1", "-time", "2004/03/05 00:00:00", "-task", "1\"/><TASK Id=\"2"},
          {"-port", "1", "-time", "2004/03/05 00:00:00", "-task", "1", "-bogus", "1"},
          {"-port", "1", "-time", "2004/03/05 00:00:00", "-task", "1", "-request", "REPORT"}}) {
        int status = -1;
        const std::string out = runSender(args, status);
        EXPECT_EQ(status, 2) << out;
        EXPECT_NE(out.find("-port PORT -time"), std::string::npos) << out;  // the usage text
    }
    tvtest::DeadPort dead;
    int status = -1;
    const std::string out = runSender({"-port", dead.text(), "-time", "2004/03/05 00:00:00", "-task", "1"}, status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("cannot reach"), std::string::npos) << out;
}

// Without -job, a job id that cannot be taken from the database (none reached there, or no
// job sequence in it) is said as that, with its own status 3 and no usage text (it was a
// usage error, 2); the server reached meanwhile (an independent listener) gets no job.
TEST(JobSender, NoJobIdFromTheDatabaseIsSaidAsSuchAndSendsNoJob) {
    const tvtest::ScratchDir nowhere;
    const char* cluster = std::getenv("PGHOST");
    const struct Case {
        const char* what;
        std::string host, database, reason;
    } cases[] = {
        {"no database server", nowhere.str(), "telvora_run", "connection to server on socket"},
        // The cluster's own maintenance database holds no job sequence.
        {"no job sequence", cluster ? cluster : "", "postgres", "\"active_job_seq\" does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.host.empty()) continue;
        tvtest::PythonPeer server("-c",
                                  {"import socket\n"
                                   "s = socket.socket()\n"
                                   "s.bind(('127.0.0.1', 0))\n"
                                   "s.listen()\n"
                                   "print('PORT %d' % s.getsockname()[1], flush=True)\n"
                                   "c = s.accept()[0]\n"
                                   "got = b''\n"
                                   "while True:\n"
                                   "    d = c.recv(65536)\n"
                                   "    if not d:\n"
                                   "        break\n"
                                   "    got += d\n"
                                   "print('GOT %d' % len(got), flush=True)\n"});
        const std::string port = server.awaitPort();
        ASSERT_FALSE(port.empty());
        const tvtest::EnvVar host("PGHOST", c.host), database("DBSID", c.database);
        const tvtest::ProgramRun run =
            tvtest::runProgram({"/usr/bin/python3", kSender, "-port", port, "-time", "2004/03/05 00:00:00", "-task", "1"});
        EXPECT_EQ(run.status, 3) << run.out << run.err;
        EXPECT_EQ(run.err.rfind("agsend: cannot take a job id from " + c.database + ": ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("usage"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("-port PORT -time"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(server.readLine(30), "GOT 0");
    }
}

// ---- the sample's daily aggregation

// The sample's own rows (site.sql, dictionary.sql, aggregation.sql) and definition file
// (sample/cellday.xml); the two measurement files' rows put into cvd_cell_15 as the loader
// writes them (the second with the empty periods between), each followed by the day's job
// as scripts/start sends it. SAMPLES counts rows, also those without values.
class Sample : public Program {
  protected:
    std::string definitionDir() const override { return std::string(AGGREGATOR_SOURCE_DIR) + "/sample"; }
    void setUpDatabase() override {
        for (const char* file : {"site.sql", "dictionary.sql", "aggregation.sql"}) {
            std::ifstream in(std::string(AGGREGATOR_SOURCE_DIR) + "/sample/" + file);
            std::stringstream text;
            text << in.rdbuf();
            RWDBResult r = admin.executeSql(text.str());
            ASSERT_TRUE(r.isValid()) << file << ": " << r.status().message();
        }
    }
    void load(const char* rows) {
        RWDBResult r = admin.executeSql(std::string("INSERT INTO cvd_cell_15 (cell_id, tstamp, calls, drops) VALUES ") + rows);
        ASSERT_TRUE(r.isValid()) << r.status().message();
    }
    std::string dayJob(const char* id) {
        int status = -1;
        const std::string out = runSender({"-port", port, "-time", "2004/03/05 00:00:00", "-job", id, "-task", "1"}, status);
        EXPECT_EQ(status, 0) << out << child->rest();
        return out;
    }
};

TEST_F(Sample, EachLoadedFileGivesTheDaysSumsAsOneMoreDocument) {
    load("('101', '2004-03-05 10:00:00', 250, 12), ('102', '2004-03-05 10:00:00', 310, 0)");
    dayJob("1");
    const std::string file = scratch.str() + "/results/1.20040305000000.aggr";
    std::string out;
    tvtest::Child({"/usr/bin/python3", kReader, file}).finish(60, &out);
    // Key, TSTAMP, CALLS, DROPS, SAMPLES (doubles) and PEAK_CALLS (the counter's type).
    EXPECT_NE(out.find("ROW CELLDAY 101|2004/03/05 00:00:00|250.0|12.0|1.0|250\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ROW CELLDAY 102|2004/03/05 00:00:00|310.0|0.0|1.0|310\n"), std::string::npos) << out;
    EXPECT_NE(out.find("END 1"), std::string::npos) << out;

    // The loader marks the periods between the two files as rows without values.
    load("('101', '2004-03-05 11:00:00', 270, 3), ('102', '2004-03-05 11:00:00', 330, 1),"
         " ('101', '2004-03-05 10:15:00', NULL, NULL), ('101', '2004-03-05 10:30:00', NULL, NULL),"
         " ('101', '2004-03-05 10:45:00', NULL, NULL), ('102', '2004-03-05 10:15:00', NULL, NULL),"
         " ('102', '2004-03-05 10:30:00', NULL, NULL), ('102', '2004-03-05 10:45:00', NULL, NULL)");
    dayJob("2");
    tvtest::Child({"/usr/bin/python3", kReader, file}).finish(60, &out);
    const size_t second = out.find("DOC RESPONSE JOBID=2 ");
    ASSERT_NE(second, std::string::npos) << out;
    EXPECT_NE(out.find("ROW CELLDAY 101|2004/03/05 00:00:00|520.0|15.0|5.0|270\n", second), std::string::npos) << out;
    EXPECT_NE(out.find("ROW CELLDAY 102|2004/03/05 00:00:00|640.0|1.0|5.0|330\n", second), std::string::npos) << out;
    EXPECT_NE(out.find("END 2"), std::string::npos) << out;
}

// scripts/agjobs, as scripts/start runs it: each loaded file's days, from its file-load event
// (data time and periods), each aggregated: a file named by its period's end
// (MSC1.20040307000000.k9strip, the 23:45 quarter of 03/06) goes into 03/06, not 03/07; a
// period across midnight into both days; a failed load into none.
TEST_F(Sample, AgjobsAggregatesTheDaysOfEachLoadedFilesRows) {
    load("('101', '2004-03-06 23:30:00', 40, 1), ('101', '2004-03-06 23:45:00', 50, 2),"
         " ('102', '2004-03-06 23:45:00', 70, 0), ('101', '2004-03-07 00:00:00', 60, 3)");
    const auto event = [&](int type, const std::string& file, const char* stamp, int intervals) {
        const std::string sql = "INSERT INTO en_event_file_load (event_time, event_type_id, file_name, data_tstamp,"
                                " numofinterval) VALUES (now(), " + std::to_string(type) + ", '/x/" + file + "', '" +
                                stamp + "', " + std::to_string(intervals) + ")";
        RWDBResult r = admin.executeSql(sql);
        ASSERT_TRUE(r.isValid()) << r.status().message();
    };
    std::string before;
    {
        RWDBReader rd = admin.executeSql("SELECT coalesce(max(event_id), 0) FROM en_event_file_load").table().reader();
        RWCString v;
        if (rd()) rd >> v;
        before = v.str();
    }
    event(2, "MSC1.20040307000000.k9strip", "2004-03-06 23:45", 1);
    event(3, "MSC1.20040308000000.k9strip", "2004-03-07 23:45", 1);
    event(2, "MSC1.20040307001500.k9strip", "2004-03-06 23:45", 2);
    std::string out;
    EXPECT_EQ(tvtest::Child({"/bin/bash", std::string(AGGREGATOR_SOURCE_DIR) + "/scripts/agjobs", "-port", port, "-task",
                             "1", "-after", before, "-once"})
                  .finish(300, &out),
              0)
        << out;
    // The days of the loaded files' quarters (23:45, and 23:45 and 00:00), in order.
    const std::string expected = "== aggregating the day 2004/03/06 00:00:00 of MSC1.20040307000000.k9strip\n"
                                 "== aggregating the day 2004/03/06 00:00:00 of MSC1.20040307001500.k9strip\n"
                                 "== aggregating the day 2004/03/07 00:00:00 of MSC1.20040307001500.k9strip\n";
    std::string heads;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("== ", 0) == 0) heads += line + "\n";
    EXPECT_EQ(heads, expected) << out;
    EXPECT_EQ(out.find("Job Failed"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(scratch.str() + "/results/1.20040308000000.aggr"));
    // Each day's document holds the day's sums over all its quarters, the last one included.
    for (const char* day : {"2004-03-06", "2004-03-07"}) {
        std::string file = std::string(day);
        file.erase(std::remove(file.begin(), file.end(), '-'), file.end());
        const auto got = rows(scratch.str() + "/results/1." + file + "000000.aggr");
        RWDBReader rd = admin
                            .executeSql(std::string("SELECT cell_id, sum(calls), sum(drops) FROM cvd_cell_15 WHERE tstamp >= "
                                                    "date '") +
                                        day + "' AND tstamp < date '" + day + "' + 1 GROUP BY cell_id ORDER BY 1")
                            .table()
                            .reader();
        size_t cells = 0;
        while (rd()) {
            RWCString cell;
            long calls = 0, drops = 0;
            rd >> cell >> calls >> drops;
            ++cells;
            const auto it = got.find(cell.str());
            ASSERT_NE(it, got.end()) << day << " " << cell.str() << out;
            EXPECT_EQ(number(it->second[1]), std::to_string(calls)) << day << " " << cell.str();
            EXPECT_EQ(number(it->second[2]), std::to_string(drops)) << day << " " << cell.str();
        }
        EXPECT_EQ(got.size(), cells) << day;
    }
}

// ---- reliability

// The client's output split per client: "CLIENT i" starts the lines of client i.
std::vector<std::string> perClient(const std::string& out) {
    std::vector<std::string> clients;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("CLIENT ", 0) == 0) {
            clients.emplace_back();
        } else if (!clients.empty() && line != "END") {
            clients.back() += line + "\n";
        }
    }
    return clients;
}

std::string job(int id, const std::string& tasks = "<TASK Id=\"5\"/>") {
    return "<AGGREGATOR><JOB Id=\"" + std::to_string(id) + "\" Time=\"2004/03/05 00:00:00\">" +
           tasks + "</JOB></AGGREGATOR>";
}

class Reliability : public Program {
  protected:
    std::unique_ptr<tvtest::Child> sendAsync(const std::vector<std::string>& specs) {
        std::vector<std::string> argv = {"/usr/bin/python3", kClient, port};
        argv.insert(argv.end(), specs.begin(), specs.end());
        return std::make_unique<tvtest::Child>(argv);
    }
    std::map<std::string, std::vector<std::string>> expectedSums() {
        RWDBResult r = admin.executeSql(
            "SELECT cell_id, sum(calls), sum(drops), count(*), max(calls) FROM ag_prog_fact"
            " WHERE tstamp >= '2004-03-05' AND tstamp < '2004-03-06' GROUP BY cell_id");
        std::map<std::string, std::vector<std::string>> expected;
        RWDBReader reader = r.table().reader();
        while (reader()) {
            long cell = 0, calls = 0, drops = 0, samples = 0, peak = 0;
            reader >> cell >> calls >> drops >> samples >> peak;
            expected[std::to_string(cell)] = {std::to_string(calls), std::to_string(drops),
                                              std::to_string(samples), std::to_string(peak)};
        }
        return expected;
    }
    // The documents of a result file: job id -> its rows (Key -> the four columns).
    std::multimap<std::string, std::map<std::string, std::vector<std::string>>> documents(
        const std::string& file) {
        std::string out;
        tvtest::Child reader({"/usr/bin/python3", kReader, file});
        reader.finish(60, &out);
        std::multimap<std::string, std::map<std::string, std::vector<std::string>>> docs;
        std::map<std::string, std::vector<std::string>>* current = nullptr;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("DOC ", 0) == 0) {
                const size_t at = line.find("JOBID=");
                const std::string id = line.substr(at + 6, line.find(' ', at) - at - 6);
                current = &docs.emplace(id, std::map<std::string, std::vector<std::string>>())->second;
            } else if (line.rfind("ROW ", 0) == 0 && current) {
                std::vector<std::string> parts;
                std::stringstream split(line.substr(line.find(' ', 4) + 1));
                for (std::string part; std::getline(split, part, '|');) parts.push_back(part);
                if (parts.size() == 6)
                    (*current)[parts[0]] = {number(parts[2]), number(parts[3]), number(parts[4]),
                                            number(parts[5])};
            }
        }
        return docs;
    }
    // Sessions of the test database reading the fact table while they wait for a lock.
    std::vector<long> waitingLoads() {
        RWDBResult r = admin.executeSql(
            "SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND pid <>"
            " pg_backend_pid() AND wait_event_type = 'Lock' AND query ILIKE '%ag_prog_fact%'");
        std::vector<long> pids;
        if (!r.isValid()) return pids;
        RWDBReader reader = r.table().reader();
        while (reader()) {
            long pid = 0;
            reader >> pid;
            pids.push_back(pid);
        }
        return pids;
    }
    // A second session holding the fact table locked, so that loads wait mid-job.
    void lockFacts() {
        locker = db_.connection();
        ASSERT_TRUE(locker.beginTransaction().isValid());
        RWDBResult r = locker.executeSql("LOCK TABLE ag_prog_fact IN ACCESS EXCLUSIVE MODE");
        ASSERT_TRUE(r.isValid()) << r.status().message();
    }
    void unlockFacts() { locker.commitTransaction(); }
    RWDBConnection locker;
};

// Eight clients send three jobs each at once: every job is started, ends once and writes its
// one document with the day's sums; none is lost or written twice.
TEST_F(Reliability, EightClientsOfThreeJobsEach) {
    std::vector<std::unique_ptr<tvtest::Child>> clients;
    for (int c = 0; c < 8; ++c) {
        std::vector<std::string> specs;
        for (int j = 0; j < 3; ++j) specs.push_back("send:" + job(100 + c * 3 + j));
        clients.push_back(sendAsync(specs));
    }
    std::set<std::string> ids;
    for (int c = 0; c < 8; ++c) {
        std::string out;
        clients[c]->finish(180, &out);
        const std::vector<std::string> each = perClient(out);
        ASSERT_EQ(each.size(), 3u) << out;
        for (int j = 0; j < 3; ++j) {
            const std::string& lines = each[j];
            const std::string id = std::to_string(100 + c * 3 + j);
            EXPECT_EQ(count(lines, "Status=\"Job Starting\""), 1u) << id << "\n" << lines;
            EXPECT_EQ(count(lines, "Status=\"Task Starting\""), 1u) << id << "\n" << lines;
            EXPECT_EQ(count(lines, "Status=\"Task Finished\""), 1u) << id << "\n" << lines;
            EXPECT_EQ(count(lines, "Status=\"Job Finished\""), 1u) << id << "\n" << lines;
            EXPECT_EQ(count(lines, "Failed"), 0u) << id << "\n" << lines;
            EXPECT_EQ(count(lines, "Job=\"" + id + "\""), count(lines, "Job=\""));
            EXPECT_NE(lines.find("EOF"), std::string::npos) << lines;
            ids.insert(id);
        }
    }
    EXPECT_EQ(ids.size(), 24u);
    const auto expected = expectedSums();
    const auto docs = documents(scratch.str() + "/results/5.20040305000000.aggr");
    EXPECT_EQ(docs.size(), 24u);
    std::set<std::string> written;
    for (const auto& [id, rows] : docs) {
        EXPECT_TRUE(written.insert(id).second) << "job " << id << " written twice";
        EXPECT_EQ(rows, expected) << "job " << id;
    }
    EXPECT_EQ(written, ids);
}

// A client that closes its connection after the first frame: the job still completes and
// the next request is answered.
TEST_F(Reliability, AClientClosingMidJobLeavesTheJobAndTheServerWhole) {
    std::string out;
    sendAsync({"hangup:" + job(60, "<TASK Id=\"5\"/><TASK Id=\"6\"/>")})->finish(60, &out);
    EXPECT_NE(out.find("HUNGUP"), std::string::npos) << out;
    const std::string file = scratch.str() + "/results/6.20040305000000.aggr";
    EXPECT_TRUE(tvtest::eventually([&] { return documents(file).count("60") == 1; }, 60000))
        << child->rest();
    const std::string next = send(job(61));
    EXPECT_EQ(count(next, "Status=\"Job Finished\""), 1u) << next;
    EXPECT_EQ(documents(scratch.str() + "/results/5.20040305000000.aggr").count("61"), 1u);
}

// The loader's session ended by the server mid-load: that block's task fails, the job is
// reported failed, and the next job succeeds.
TEST_F(Reliability, ALoadSessionEndedMidLoadFailsItsJobOnly) {
    lockFacts();
    auto client = sendAsync({"send:" + job(70)});
    std::vector<long> pids;
    ASSERT_TRUE(tvtest::eventually([&] { return !(pids = waitingLoads()).empty(); }, 60000))
        << child->rest();
    RWDBResult r = admin.executeSql("SELECT pg_terminate_backend(" + std::to_string(pids[0]) + ")");
    ASSERT_TRUE(r.isValid());
    unlockFacts();
    std::string out;
    client->finish(120, &out);
    EXPECT_EQ(count(out, "Status=\"Task Failed\""), 1u) << out;
    EXPECT_EQ(count(out, "Status=\"Job Failed\""), 1u) << out;
    EXPECT_EQ(count(out, "Finished"), 0u) << out;
    const std::string next = send(job(71));
    EXPECT_EQ(count(next, "Status=\"Job Finished\""), 1u) << next << child->rest();
}

// SIGTERM while loads wait and more jobs are queued, the loads free again soon after: the
// program ends with status 0 and every job sends one final status, each of its tasks one.
TEST_F(Reliability, SigtermDuringAJobEndsEveryJobWithAFinalStatus) {
    lockFacts();
    std::vector<std::string> specs;
    for (int j = 0; j < 4; ++j) specs.push_back("send:" + job(80 + j, "<TASK Id=\"5\"/><TASK Id=\"6\"/>"));
    auto client = sendAsync(specs);
    ASSERT_TRUE(tvtest::eventually([&] { return !waitingLoads().empty(); }, 60000)) << child->rest();
    ::kill(child->pid(), SIGTERM);
    ::usleep(300 * 1000);
    unlockFacts();
    std::string out;
    EXPECT_EQ(child->finish(60, &out), 0) << out;
    EXPECT_EQ(out.find("ERROR: "), std::string::npos) << out;
    std::string answers;
    client->finish(60, &answers);
    const std::vector<std::string> each = perClient(answers);
    ASSERT_EQ(each.size(), 4u) << answers;
    for (const std::string& lines : each) {
        EXPECT_EQ(count(lines, "Status=\"Job Finished\"") + count(lines, "Status=\"Job Failed\""), 1u)
            << lines;
        EXPECT_EQ(count(lines, "Status=\"Task Finished\"") + count(lines, "Status=\"Task Failed\""), 2u)
            << lines;
        EXPECT_NE(lines.find("EOF"), std::string::npos) << lines;
    }
}

// The same stop with loads that stay blocked past the drain time: every job still under way
// is reported failed (each task too) and its connection closed; once the loads are free the
// program ends with status 0 and sends nothing more.
class StopPastTheDrainTime : public Reliability {
  protected:
    std::vector<std::string> extraArgs() const override { return {"-drainTimeout", "1000"}; }
};

TEST_F(StopPastTheDrainTime, JobsStillUnderWayEndFailed) {
    lockFacts();
    std::vector<std::string> specs;
    for (int j = 0; j < 4; ++j) specs.push_back("send:" + job(90 + j, "<TASK Id=\"5\"/><TASK Id=\"6\"/>"));
    auto client = sendAsync(specs);
    ASSERT_TRUE(tvtest::eventually([&] { return !waitingLoads().empty(); }, 60000)) << child->rest();
    ::kill(child->pid(), SIGTERM);
    std::string answers;
    client->finish(60, &answers);
    unlockFacts();
    std::string out;
    EXPECT_EQ(child->finish(60, &out), 0) << out;
    EXPECT_EQ(out.find("ERROR: "), std::string::npos) << out;
    EXPECT_NE(out.find("4 job(s) still under way reported failed"), std::string::npos) << out;
    const std::vector<std::string> each = perClient(answers);
    ASSERT_EQ(each.size(), 4u) << answers;
    for (const std::string& lines : each) {
        EXPECT_EQ(count(lines, "Status=\"Job Failed\""), 1u) << lines;
        EXPECT_EQ(count(lines, "Status=\"Task Failed\""), 2u) << lines;
        EXPECT_EQ(count(lines, "Finished"), 0u) << lines;
        EXPECT_NE(lines.find("EOF"), std::string::npos) << lines;
    }
}

}  // namespace

namespace {

// No worker or no load at all would leave every job waiting for good: refused at start-up.
TEST(ProgramSettings, SettingsThatCouldNeverRunAJobAreRefused) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-poolSize", "0"}, {"-poolSize", "-3"}, {"-maxLoad", "0"},
          {"-maxLoad", "-1.5"}, {"-maxLoaders", "0"}, {"-poolSize", "x"}, {"-poolSize"},
          {"-drainTimeout", "-1"}, {"-unknown", "1"}}) {
        std::vector<std::string> argv = {AGGREGATOR_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        tvtest::Child child(argv);
        std::string out;
        EXPECT_EQ(child.finish(30, &out), 2) << args[0];
        EXPECT_NE(out.find("Usage: "), std::string::npos) << out;
        EXPECT_NE(out.find("-poolSize"), std::string::npos) << out;
    }
}

// The pool and the loads fit the machine by default: a worker per core (at least 4) and
// loads on half of them (at least 2), as the usage says.
TEST(ProgramSettings, TheDefaultsFitTheMachine) {
    const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    tvtest::Child child({AGGREGATOR_PROGRAM, "-unknown", "1"});
    std::string out;
    EXPECT_EQ(child.finish(30, &out), 2);
    EXPECT_NE(out.find("at least 4: " + std::to_string(std::max(4, cores)) + ")"), std::string::npos) << out;
    EXPECT_NE(out.find("at least 2: " + std::to_string(std::max(2, cores / 2)) + ")"), std::string::npos) << out;
}

}  // namespace
