// The busy-hour database calculator through the data-server stand-in on the test
// program's database: the real procedure, a test procedure in its place, error answers,
// a server that is gone. And the data-availability check over a server that only errs.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <regex>
#include <string>

#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "hubclient/dsconnection.h"
#include "reportcore/busyhourdbcalculator.h"
#include "reportcore/storeddacheck.h"
#include "reportdefs/absolutedatetimescope.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/logsink.h"
#include "testing/socket.h"
#include "testsupport/dataserverstandin.h"
#include "trending/reportoptions.h"

namespace {

class Options : public ReportOptions {
  public:
    RWEString reportId() const override { return "5"; }
    int store() const override { return 0; }
    int fixExpressions() const override { return 0; }
    int telvoraFormat() const override { return 0; }
    int resultSocketFD() const override { return -1; }
    int trackTimes() const override { return 0; }
    int waitForDataLoadTime() const override { return 0; }
    int showBusyHourData() const override { return 0; }
    int dsTimeout() const override { return timeout; }
    RWEString bhDataService() const override { return address; }
    RWEString fxDataService() const override { return address; }
    RWEString processManagerService() const override { return ""; }
    RWEString bhStoreProc() const override { return ""; }
    RWEString nullFiller() const override { return ""; }
    RWEString entityNameForDepend() const override { return ""; }
    RWEString spoolFile() const override { return ""; }
    int timeAlignment() const override { return 0; }
    void checkStatus() override {}

    RWEString address;
    int timeout = 600;
};

const std::string caught = "Exception caught updating WBH/MBH using DBH: \"";
const std::string fallback =
    "Busy hour will be calculated using the traditional report generator processing. \n";
const std::regex done(
    "DONE BUSY HOUR DATABASE DETERMINATION \n"
    "<TIME> BH Update and calculation combined \\(in DB\\) took := [0-9.e+-]+s\n");
const std::regex notInDb(
    "<TIME> It took [0-9.e+-]+ to determine that the BH calculation could not be done in the "
    "DB\\.\n");

class Calculator : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        def.sid(tvtest::TestDatabase::instance().name());
        def.username(tvtest::envText("DBUSER"));
        admin = open().connection();
        ASSERT_TRUE(admin.isValid());
        // The engine's schema again: a test may have put a procedure of its own in place.
        std::ifstream schema(std::string(tvtest::envText("TELVORA_SOURCE_DIR").data()) +
                             "/db/schema/310_report_engine.sql");
        ASSERT_TRUE(schema) << "TELVORA_SOURCE_DIR";
        std::stringstream text;
        text << schema.rdbuf();
        execute(text.str());
        execute("DELETE FROM rg_stored_dbh");
        execute("DELETE FROM rg_stored_wmbh");
        execute("DELETE FROM PM_BusyHour");
        server = std::make_unique<tvtest::DataServerStandIn>(def);
        options.address = server->address().c_str();
        scope.addToHoursInDay(RWDate(1, 3, 2024), 0, 86400);
    }
    void TearDown() override {
        server.reset();
        RWEDBManager::tidy();
    }
    void execute(const std::string& sql) {
        RWDBResult r = admin.executeSql(sql.c_str());
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }
    std::vector<std::string> rows(const char* sql) {
        std::vector<std::string> out;
        RWDBResult r = admin.executeSql(sql);
        EXPECT_TRUE(r.isValid()) << sql;
        RWDBReader reader = r.table().reader();
        while (reader()) {
            RWCString a, b, c;
            reader >> a >> b >> c;
            out.push_back(std::string(a.data()) + " " + b.data() + " " + c.data());
        }
        return out;
    }
    int calculate(const char* id) {
        log.messages.clear();
        return BusyHourDBCalculator(options, log, id, &scope).calculate();
    }
    // The messages after the slice line, run together.
    std::string entries() const {
        std::string s;
        for (size_t i = 1; i < log.messages.size(); ++i) s += log.messages[i];
        return s;
    }

    DbConnectionDef def;
    RWDBConnection admin;
    std::unique_ptr<tvtest::DataServerStandIn> server;
    Options options;
    AbsoluteDateTimeScope scope{"slice", 24};
    tvtest::SinkCapture log;
};

// The real procedure: weekly busy hours of definition 17 from its daily ones; a definition
// without daily busy hours or of another span cannot be done in the database.
TEST_F(Calculator, TheDatabaseComputesWeeklyBusyHoursFromDailyOnes) {
    execute("INSERT INTO PM_BusyHour (Id, name, Span) VALUES (17, 'w', 'W'), (18, 'd', 'D'),"
            " (19, 'm', 'M')");
    execute("INSERT INTO rg_stored_dbh VALUES (17, 1, '2024-03-04 10:00:00', 5),"
            " (17, 1, '2024-03-05 11:00:00', 9), (17, 1, '2024-03-11 09:00:00', 2),"
            " (17, 2, '2024-03-06 08:00:00', 4), (18, 1, '2024-03-04 10:00:00', 5)");
    EXPECT_EQ(calculate("17"), 0);
    ASSERT_FALSE(log.messages.empty());
    EXPECT_EQ(log.messages[0],
              "Computing WBH/MBH using DBH for slice: " + std::string(scope.description().data()) +
                  "\n");
    EXPECT_TRUE(std::regex_match(entries(), done)) << entries();
    EXPECT_EQ(rows("SELECT instance_id, period_start, tstamp FROM rg_stored_wmbh "
                   "WHERE summary_id = 17 ORDER BY instance_id, period_start"),
              (std::vector<std::string>{"1 2024-03-04 00:00:00 2024-03-05 11:00:00",
                                        "1 2024-03-11 00:00:00 2024-03-11 09:00:00",
                                        "2 2024-03-04 00:00:00 2024-03-06 08:00:00"}));
    for (const char* id : {"18", "19", "20"}) {
        EXPECT_EQ(calculate(id), 1) << id;
        EXPECT_TRUE(std::regex_match(entries(), notInDb)) << entries();
    }
    // The id travels as attribute text: one with quotes is no integer to the database.
    EXPECT_EQ(calculate("17' or '1"), 1);
    EXPECT_EQ(log.messages.back().rfind(caught + "Failed executing XML/SQL query: ", 0), 0u)
        << entries();
}

TEST_F(Calculator, ATestProcedureAnswersThreeOrRaises) {
    execute("CREATE OR REPLACE FUNCTION bh_update.GetBHUsingDBH(p_id integer) RETURNS integer "
            "LANGUAGE plpgsql AS $$ BEGIN IF p_id = 99 THEN RAISE EXCEPTION 'no busy hours'; "
            "END IF; RETURN p_id; END $$");
    EXPECT_EQ(calculate("0"), 0);
    EXPECT_TRUE(std::regex_match(entries(), done)) << entries();
    EXPECT_EQ(calculate("3"), 3);
    EXPECT_TRUE(std::regex_match(entries(), notInDb)) << entries();
    EXPECT_EQ(calculate("99"), 1);
    const std::string e = log.messages.back();
    EXPECT_EQ(e.rfind(caught, 0), 0u) << e;
    EXPECT_NE(e.find("no busy hours"), std::string::npos) << e;
    EXPECT_EQ(e.substr(e.size() - fallback.size()), fallback);
}

// The time-out setting is seconds: a procedure that takes half a second is waited for.
TEST_F(Calculator, TheTimeOutIsSeconds) {
    execute("CREATE OR REPLACE FUNCTION bh_update.GetBHUsingDBH(p_id integer) RETURNS integer "
            "LANGUAGE plpgsql AS $$ BEGIN PERFORM pg_sleep(0.5); RETURN 0; END $$");
    options.timeout = 10;
    EXPECT_EQ(calculate("17"), 0) << log.all();
    EXPECT_TRUE(std::regex_match(entries(), done)) << entries();
}

TEST_F(Calculator, ErrorAnswersAndAMissingServerFallBack) {
    server->answerError("database closed");
    EXPECT_EQ(calculate("17"), 1);
    ASSERT_EQ(log.messages.size(), 3u);
    EXPECT_EQ(log.messages[1], "Failed executing XML/SQL query: database closed\n");
    EXPECT_EQ(log.messages[2].rfind(caught + "Failed executing XML/SQL query: database closed\". (", 0),
              0u)
        << log.messages[2];
    EXPECT_EQ(log.messages[2].substr(log.messages[2].size() - fallback.size()), fallback);

    // The data-availability check over a server that only errs counts as passed.
    {
        DSConnection ds(options.address, 20000, log, 1);
        log.messages.clear();
        EXPECT_EQ(StoredDACheck(log, "17", &scope).check(&ds), 1);
        ASSERT_EQ(log.messages.size(), 2u);
        EXPECT_EQ(log.messages[0].rfind("Error running Data Availability check: ", 0), 0u);
        EXPECT_EQ(log.messages[1].rfind("data availability not checked: ", 0), 0u) << log.messages[1];
    }

    // Stopped between two runs: the second falls back and nothing hangs.
    server->answerError("");
    EXPECT_EQ(calculate("17"), 1);
    EXPECT_TRUE(std::regex_match(entries(), notInDb)) << entries();
    server.reset();
    EXPECT_EQ(calculate("17"), 1);
    EXPECT_EQ(entries().rfind(caught, 0), 0u) << entries();

    tvtest::DeadPort dead;
    options.address = (dead.text() + "@127.0.0.1").c_str();
    EXPECT_EQ(calculate("17"), 1);
    EXPECT_EQ(entries().rfind(caught, 0), 0u) << entries();
    EXPECT_EQ(entries().substr(entries().size() - fallback.size()), fallback);
}

}  // namespace
