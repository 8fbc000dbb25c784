// The package definitions' SQL against the test database: every statement is run as the
// database repository makes it ("select " + the aliases + " " + the condition) over a small
// report: task 12, cells 101 and 102 (entity 7) under 1 (entity 3), hourly rows 00:00 to
// 05:00 on 2024-03-01 in cvn_cell_traffic, the report's scope 00:00 to 03:00.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbext/dbmanager.h"
#include "formula/value.h"
#include "testsupport/gatewaydeffixture.h"
#include "kit/db.h"
#include "sysutil/passwordcollector.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/thrown.h"

namespace {

using gwdef::Report;
using gwdef::ReportSetup;
using tvtest::messageOf;

class PackageSql : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        conn = open().connection();
        ASSERT_TRUE(conn.isValid()) << conn.status().message();
        // The report's time range is read through a pool connection that logs in itself.
        tvtest::useTestServer();
        for (const char* sql : {
                 "DROP TABLE IF EXISTS cvn_cell_traffic",
                 "CREATE TABLE cvn_cell_traffic (instance_id int, tstamp timestamp(0), summary_id int, attempts int,"
                 " drops int)",
                 "INSERT INTO cvn_cell_traffic SELECT i, timestamp '2024-03-01 00:00' + h * interval '1 hour', 0,"
                 " 10 * h + i % 100, h FROM unnest(ARRAY[1, 101, 102]) i, generate_series(0, 5) h",
                 "DELETE FROM rg_dtscope WHERE task_id = 12",
                 "INSERT INTO rg_dtscope SELECT 12, t, extract(epoch FROM t)::int FROM generate_series("
                 "timestamp '2024-03-01 00:00', timestamp '2024-03-01 03:00', interval '1 hour') t",
                 "DELETE FROM rg_trunc WHERE task_id = 12",
                 "INSERT INTO rg_trunc SELECT task_id, tstamp, tstamp_id FROM rg_dtscope WHERE task_id = 12",
                 "DELETE FROM rg_scenario WHERE task_id = 12",
                 "INSERT INTO rg_scenario (task_id, instance_id, entity_id, parentinstance_id, localkey) VALUES"
                 " (12, 101, 7, 1, 'c1'), (12, 102, 7, 1, 'c2'), (12, 1, 3, NULL, 'b1')",
                 "DELETE FROM rg_tstamp_range WHERE task_id = 12",
                 "INSERT INTO rg_tstamp_range VALUES (12, '2024-03-01 00:00', '2024-03-01 03:00')",
                 "DELETE FROM rg_busyhour_mv WHERE task_id = 12",
                 "INSERT INTO rg_busyhour_mv (task_id, instance_id, tstamp, tstamp_id, value) VALUES"
                 " (12, 101, '2024-03-01 02:00', 1709258400, 5)",
                 "DELETE FROM rg_instance_tree_mv WHERE task_id = 12",
                 "INSERT INTO rg_instance_tree_mv (task_id, instance_id, entity_id, parentinstance_id, bhinstance_id,"
                 " localkey) VALUES (12, 101, 7, 1, 101, 'c1'), (12, 1, 3, NULL, 101, 'b1')",
                 "DELETE FROM rg_scenario_remap WHERE task_id = 12",
             })
            exec(sql);
    }
    void TearDown() override { RWEDBManager::tidy(); }

    void exec(const std::string& sql) {
        RWDBResult r = conn.executeSql(RWCString(sql.c_str()));
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }
    std::string value(const std::string& sql) {
        RWDBResult r = conn.executeSql(RWCString(sql.c_str()));
        if (!r.isValid()) return "error: " + std::string(r.status().message().data()) + "\n" + sql;
        RWDBReader rd = r.table().reader();
        RWCString v;
        if (rd()) rd >> v;
        return v.data();
    }
    // The statement's rows as text, sorted, joined by ";".
    std::string rows(const std::string& statement) {
        return value("SELECT string_agg(q::text, ';' ORDER BY q::text) FROM (" + statement + ") q");
    }
    std::string count(const std::string& statement) {
        return value("SELECT count(*) FROM (" + statement + ") q");
    }
    static ReportSetup setup(int busyHours = 0) {
        ReportSetup s;
        s.busyHours = busyHours;
        const RWCString database = tvtest::TestDatabase::instance().name();
        const RWCString user = tvtest::envText("DBUSER");
        s.login = gwdef::connection(database.data(), user.data());
        const RWCString own = tvtest::envText("DBPASSWD");
        if (!own.isNull()) {  // a cluster with a password: log in with it
            PasswordCollector::_cachedPassword_ = RWEString(own);
            s.login = DbConnectionDef(database.data(), user.data(), "");
        }
        return s;
    }

    RWDBConnection conn;
};

struct TrafficCase {
    const char* what;
    int busyHours;
    bool ancestor;
    bool remap;
    tristate range;
    bool aggregated;
    const char* expected;  // a row count, or the rows
};

// Each case's traffic package statement against its expected rows.
#define RUN_TRAFFIC_CASES(cases)                                                                                  \
    for (const TrafficCase& c : cases) {                                                                         \
        SCOPED_TRACE(c.what);                                                                                    \
        if (c.remap)                                                                                             \
            exec("INSERT INTO rg_scenario_remap VALUES (12, 7, 102, '2024-03-01 01:00', '2024-03-01 02:00', 900)"); \
        Report r(setup(c.busyHours));                                                                            \
        ReportPackageDef* entity = r.def.packageDef(c.ancestor ? "bsc" : "cell", c.ancestor ? "3" : "7", 1);     \
        if (c.ancestor) entity->setAncestorOfCluster();                                                          \
        ReportPackageDef* t = entity->createPackageDef("cvn_cell", true, "cvn_cell_traffic", 5, "0", c.aggregated, \
                                                       c.remap, CvRepository::DATABASE, c.range);                \
        if (c.aggregated) t->addAttribute(INT, "drops", "", "drops", "sum", "", "0", 0);                         \
        gwdef::RecordingBuilder b;                                                                               \
        b.severalTimeRanges = true;                                                                              \
        t->build(b);                                                                                             \
        const std::string statement = b.statement("cvn_cell");                                                   \
        const std::string expected(c.expected);                                                                  \
        EXPECT_EQ(expected[0] == '(' ? rows(statement) : count(statement), expected) << statement;               \
        exec("DELETE FROM rg_scenario_remap WHERE task_id = 12");                                                \
    }

// The forms with the range table take the scope's bounds from rg_tstamp_range.
TEST_F(PackageSql, TrafficPackageWithTheRangeTable) {
    const TrafficCase cases[] = {
        {"range table", 0, false, false, 1, false, "8"},
        {"range table and remap", 0, false, true, 1, false, "6"},
        {"aggregated", 0, false, false, 1, true, "8"},
        {"busy hours, aggregated", 1, false, false, 1, true, "(101,1709258400,2)"},
        {"busy hours, ancestor", 1, true, false, 1, false, "(1,1709258400)"},
        {"busy hours, ancestor, aggregated", 1, true, false, 1, true, "(1,1709258400,2)"},
    };
    RUN_TRAFFIC_CASES(cases)
}

// The forms without the range table read the report's time range (the task's rg_dtscope,
// 00:00 to 03:00) through TrafficDBConnection.
TEST_F(PackageSql, TrafficPackageWithTheReportTimeRange) {
    const TrafficCase cases[] = {
        {"plain", 0, false, false, 0, false, "8"},
        {"remap", 0, false, true, 0, false, "6"},
        {"busy hours", 1, false, false, 0, false, "(101,1709258400)"},
        {"busy hours, ancestor", 1, true, false, 0, false, "(1,1709258400)"},
    };
    RUN_TRAFFIC_CASES(cases)
}

TEST_F(PackageSql, SummaryIdRestrictsTheRows) {
    exec("UPDATE cvn_cell_traffic SET summary_id = 3 WHERE instance_id = 101");
    for (const auto& [summary, expected] : {std::pair<const char*, const char*>{"0", "8"}, {"3", "4"}, {"00", "4"}}) {
        Report r(setup());
        ReportPackageDef* cell = r.def.packageDef("cell", "7", 1);
        ReportPackageDef* t =
            cell->createPackageDef("cvn_cell", true, "cvn_cell_traffic", 5, summary, false, false, CvRepository::DATABASE, 1);
        gwdef::RecordingBuilder b;
        b.severalTimeRanges = true;
        t->build(b);
        EXPECT_EQ(count(b.statement("cvn_cell")), expected) << summary;
    }
}

TEST_F(PackageSql, SummaryPackages) {
    {
        Report r(setup());
        r.def.summaryPackageDef(1, "7x");
        gwdef::RecordingBuilder b;
        r.def.package(0)->build(b);
        EXPECT_EQ(rows(b.statement("ElementAndTime")), "(101,1);(102,1)");
    }
    {
        Report r(setup(1));
        ReportPackageDef* s = r.def.summaryPackageDef(2, "7");
        s->disableBusyHourTruncation();
        gwdef::RecordingBuilder b;
        s->build(b);
        EXPECT_EQ(rows(b.statement("TimeAndElement")), "(1709258400,\"2024-03-01 02:00:00\",1)");
    }
    {
        Report r(setup(1));
        gwdef::RecordingBuilder b;
        r.def.summaryPackageDef(0, "7")->build(b);
        EXPECT_EQ(count(b.statement("TimeAndElement")), "4");  // rg_trunc
    }
    {
        Report r(setup());
        gwdef::RecordingBuilder b;
        r.def.summaryPackageDef(2, "7")->build(b);
        EXPECT_EQ(count(b.statement("TimeAndElement")), "4");  // rg_dtscope in the scope
    }
    ReportSetup noDates = setup();
    noDates.scopeDays = 0;
    Report r(noDates);
    gwdef::RecordingBuilder b;
    EXPECT_EQ(messageOf([&] { r.def.summaryPackageDef(2, "7")->build(b); }), "Error! Invalid date in date-time scope.");
}

TEST_F(PackageSql, EntityClasses) {
    {
        Report r(setup());
        gwdef::RecordingBuilder b;
        r.def.packageDef("cell", "7", 1)->build(b);
        EXPECT_EQ(count(b.statement("cell")), "8");
    }
    {
        Report r(setup(1));  // focal: the busy-hour value, count and time stamp
        gwdef::RecordingBuilder b;
        r.def.packageDef("cell", "7", 1)->build(b);
        EXPECT_EQ(rows(b.statement("cell")), "(101,1709258400,c1,1,5,1.0,\"2024-03-01 02:00:00\")");
    }
    {
        gwdef::ContextTree tree;
        ReportSetup s = setup(1);
        s.focal = "7";
        Report r(s);
        ReportPackageDef* bsc = r.def.packageDef("bsc", "3", 1);
        bsc->setAncestorOfCluster();
        bsc->setBHClusterFlag();
        gwdef::RecordingBuilder b;
        bsc->build(b);
        EXPECT_EQ(rows(b.statement("bsc")), "(1,1709258400,b1,)");
    }
}

TEST_F(PackageSql, WholeGatewayStatementsRun) {
    gwdef::ContextTree tree;
    Report r(setup());
    r.data.timeSeriesTables = {"cvn_cell_traffic"};
    r.def.relate(tree.cell, tree.trunk);
    r.def.summaryPackageDef(1, "7");
    r.def.summaryPackageDef(2, "7");
    ReportPackageDef* cell = r.def.lookupPackageDef("cell");
    cell->createPackageDef("cvn_cell", true, "cvn_cell_traffic", 5, "0", false, false, CvRepository::DATABASE, 1)
        ->addAttribute(INT, "attempts", "", "attempts", "sum", "", "0", 0);
    cell->addAttribute(FLOAT, "DropRate", "-", "-", "avg", "drops/attempts", "0", 1);
    gwdef::RecordingBuilder b;
    b.severalTimeRanges = true;
    r.def.build(b);
    std::vector<std::string> classes;
    for (const auto& [name, parts] : b.statements) {
        if (name == "All") continue;
        classes.push_back(name);
        EXPECT_EQ(count(b.statement(name)).find("error"), std::string::npos) << count(b.statement(name));
    }
    EXPECT_EQ(classes, (std::vector<std::string>{"ElementAndTime", "TimeAndElement", "bts", "cvn_cell", "cell",
                                                 "switch", "trunk"}));
    EXPECT_EQ(count(b.statement("cvn_cell")), "8");
    EXPECT_EQ(b.calls.back(), "repositoryData(Id, {})");
}

}  // namespace
