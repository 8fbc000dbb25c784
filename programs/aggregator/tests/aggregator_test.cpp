// The aggregator as a child process on the test database: a definition file under
// CV_AG_DEF_DIR, the AGGREGATOR command sent by an independent Python client over the
// command port, the status frames it reads and the result file checked against the
// database's own GROUP BY of the same rows.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kit/db.h"
#include "testing/database.h"
#include "testing/dblogin.h"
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
    void SetUp() override {
        tvtest::PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        fs::create_directories(scratch.str() + "/defs");
        fs::create_directories(scratch.str() + "/logs");
        fs::create_directories(scratch.str() + "/results");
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
        env.push_back(std::make_unique<tvtest::EnvVar>("DBSID", std::string(tvtest::TestDatabase::instance().name().data())));
        env.push_back(std::make_unique<tvtest::EnvVar>("CV_AG_DEF_DIR", scratch.str() + "/defs"));
        env.push_back(std::make_unique<tvtest::EnvVar>("CV_AG_LOG_DIR", scratch.str() + "/logs"));
        env.push_back(std::make_unique<tvtest::EnvVar>("CV_AG_RESULTGATEWAY_DIR", scratch.str() + "/results"));
        env.push_back(std::make_unique<tvtest::EnvVar>("PM_HOME", scratch.str()));
        env.push_back(std::make_unique<tvtest::EnvVar>("CV_ORACLEVERSION", std::string("Oracle10g")));
        {
            tvtest::DeadPort free;
            port = free.text();
        }
        child = std::make_unique<tvtest::Child>(
            std::vector<std::string>{AGGREGATOR_PROGRAM, "-service", port, "-poolSize", "3"});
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
    RWDBResult r = admin.executeSql(
        "SELECT cell_id, sum(calls), sum(drops), count(*), max(calls) FROM ag_prog_fact"
        " WHERE tstamp >= '2004-03-05' AND tstamp < '2004-03-06' GROUP BY cell_id ORDER BY 1");
    ASSERT_TRUE(r.isValid());
    std::map<std::string, std::vector<std::string>> expected;
    RWDBReader reader = r.table().reader();
    while (reader()) {
        long cell = 0, calls = 0, drops = 0, samples = 0, peak = 0;
        reader >> cell >> calls >> drops >> samples >> peak;
        expected[std::to_string(cell)] = {std::to_string(calls), std::to_string(drops),
                                          std::to_string(samples), std::to_string(peak)};
    }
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

}  // namespace

namespace {

// No worker or no load at all would leave every job waiting for good: refused at start-up.
TEST(ProgramSettings, SettingsThatCouldNeverRunAJobAreRefused) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-poolSize", "0"}, {"-poolSize", "-3"}, {"-maxLoad", "0"},
          {"-maxLoad", "-1.5"}, {"-maxLoaders", "0"}, {"-poolSize", "x"}, {"-poolSize"},
          {"-unknown", "1"}}) {
        std::vector<std::string> argv = {AGGREGATOR_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        tvtest::Child child(argv);
        std::string out;
        EXPECT_EQ(child.finish(30, &out), 2) << args[0];
        EXPECT_NE(out.find("Usage: "), std::string::npos) << out;
        EXPECT_NE(out.find("-poolSize"), std::string::npos) << out;
    }
}

}  // namespace
