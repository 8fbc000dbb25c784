// A report run end to end from a definition's DATASET text (rundefinitionfixture.h): the
// text through configureReportDef and determineReport over the loaded traffic rows, the
// rows of the XML result against what the database itself computes from the same rows; and
// NUMHOURS held as a counter of a measurement table, which the report's package lacks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dbext/dbmanager.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "rundefinitionfixture.h"
#include "testing/thrown.h"

using namespace rundef;

namespace {

// The rows of the individual table, one "cell|time|calls|drops" text each, sorted; the
// busy-hour report has its busy hour's column before the fields.
std::string individualRows(CvXMLElement* result, bool busy) {
    return rundef::classRows(CvXMLio::writeToString(result).data(), "individual",
                             busy ? std::vector<size_t>{0, 1, 4, 5} : std::vector<size_t>{0, 1, 3, 4});
}

}  // namespace

TEST_F(RunDefinition, AnHourlyReportRunsFromItsText) {
    const auto peer = std::make_unique<enginetest::Peer>("error", 0, 1);
    ASSERT_TRUE(peer->started());
    options.address = peer->address().c_str();
    options.spool = "-";
    auto def = definition(false);
    Engine& e = configured(*def);
    const std::unique_ptr<CvXMLElement> result(e.determineReport(nullptr));
    ASSERT_TRUE(result) << log.all();
    EXPECT_TRUE(peer->finish()) << peer->report;
    // Every hour of both cells as the table holds it.
    EXPECT_EQ(individualRows(result.get(), false),
              value("SELECT string_agg(instance_id || '|' || to_char(tstamp, 'YYYY/MM/DD HH24:MI:SS') || '|' || calls"
                    " || '|' || drops, ',' ORDER BY instance_id, tstamp) FROM cvn_cell"));
}

TEST_F(RunDefinition, ADailyBusyHourReportRunsFromItsText) {
    // One busy-hour walk and the run's own fetch.
    const auto peer = std::make_unique<enginetest::Peer>("error", 0, 2);
    ASSERT_TRUE(peer->started());
    options.address = peer->address().c_str();
    options.spool = "-";
    auto def = definition(true);
    Engine& e = configured(*def);
    const std::unique_ptr<CvXMLElement> result(e.determineReport(nullptr));
    ASSERT_TRUE(result) << log.all();
    EXPECT_TRUE(peer->finish()) << peer->report;
    EXPECT_NE(log.traces.str().find("USING BUSY HOUR"), std::string::npos);
    // Per cell and day the busiest hour by calls, with its calls and drops.
    EXPECT_EQ(individualRows(result.get(), true),
              value("SELECT string_agg(instance_id || '|' || to_char(tstamp, 'YYYY/MM/DD HH24:MI:SS') || '|' || calls"
                    " || '|' || drops, ',' ORDER BY instance_id, tstamp) FROM (SELECT DISTINCT ON (instance_id,"
                    " tstamp::date) * FROM cvn_cell ORDER BY instance_id, tstamp::date, calls DESC) busiest"));
}

// The run keeps its database sessions for the next run; a kept session that the server
// ended meanwhile (pg_terminate_backend) is replaced, and the next run gives the same rows.
TEST_F(RunDefinition, AReportRunsAgainAfterTheServerEndedItsKeptSessions) {
    const std::string busiest = value(
        "SELECT string_agg(instance_id || '|' || to_char(tstamp, 'YYYY/MM/DD HH24:MI:SS') || '|' || calls"
        " || '|' || drops, ',' ORDER BY instance_id, tstamp) FROM (SELECT DISTINCT ON (instance_id,"
        " tstamp::date) * FROM cvn_cell ORDER BY instance_id, tstamp::date, calls DESC) busiest");
    auto run = [&] {
        const auto peer = std::make_unique<enginetest::Peer>("error", 0, 2);
        EXPECT_TRUE(peer->started());
        options.address = peer->address().c_str();
        options.spool = "-";
        auto def = definition(true);
        Engine& e = configured(*def);
        const std::unique_ptr<CvXMLElement> result(e.determineReport(nullptr));
        EXPECT_TRUE(peer->finish()) << peer->report;
        return result ? individualRows(result.get(), true) : "no result: " + log.all();
    };
    EXPECT_EQ(run(), busiest);

    // The idle kept sessions the run left: taken while held, until the pool opens a new one.
    std::vector<SmartPtr<RWDBConnection>> held;
    std::vector<int> ended;
    for (;;) {
        SmartPtr<RWDBDatabase> db;
        SmartPtr<RWDBConnection> c;
        if (!RWEDBManager::databaseAndConnection(login(), db, c, RWEDBManager::keptSession)) break;
        ended.push_back(c->sessionId());
        held.push_back(c);
    }
    held.clear();
    ASSERT_FALSE(ended.empty());
    for (int pid : ended) ASSERT_TRUE(admin.terminateSession(pid)) << pid;

    writeScenario(12, {3, 4});
    EXPECT_EQ(run(), busiest);
}

// The dictionary of the failing runs: NUMHOURS a counter of cvn_cell. It is registered in
// the measurement package cvn_cell, the report's package cell has no hours of its own, and
// the collation says so.
struct HoursInTheTable : RunDefinition {
    bool numhoursInTable() const override { return true; }
};

TEST_F(HoursInTheTable, TheReportsPackageHasNoHours) {
    const auto peer = std::make_unique<enginetest::Peer>("error", 0, 1);
    ASSERT_TRUE(peer->started());
    options.address = peer->address().c_str();
    options.spool = "-";
    auto def = definition(false);
    Engine& e = configured(*def);
    const std::string message = tvtest::messageOf([&] { delete e.determineReport(nullptr); });
    EXPECT_NE(message.find("Error evaluating NUMHOURS for package cell"), std::string::npos) << message;
    peer->finish();
}
