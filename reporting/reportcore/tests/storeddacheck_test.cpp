// The stored data-availability check over the engine's in-process query connection, on
// the test program's database: findings of rgda.check_summary, the framed block and the
// exception, a check that cannot run.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dbext/dbmanager.h"
#include "hubclient/dsconnection.h"
#include "kitext/exception.h"
#include "qiface/xmlqueryinterface.h"
#include "reportcore/reportenginedatabasedetails.h"
#include "reportcore/storeddacheck.h"
#include "reportdefs/absolutedatetimescope.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/logsink.h"
#include "testing/thrown.h"
#include "trafficstore/trafficgatewaymanager.h"

namespace {

using tvtest::messageOf;

const std::string rule = std::string(70, '=') + "\n";
const char* const invalidId = "INTERNAL: Invalid summaryId for stored DA check.";

class StoredDA : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        details.setDatabase(tvtest::TestDatabase::instance().name().data(),
                            tvtest::envText("DBUSER").data(), "");
        admin = open().connection();
        ASSERT_TRUE(admin.isValid());
        execute("DELETE FROM rgda_summary_status");
        // 2024-03-01 is the scope's one day: 00:00 to 2024-03-02 00:00.
        scope.addToHoursInDay(RWDate(1, 3, 2024), 0, 86400);
    }
    void TearDown() override { RWEDBManager::tidy(); }

    void execute(const std::string& sql) {
        RWDBResult r = admin.executeSql(sql.c_str());
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }
    // Runs the check; "passed" or the message of what it raised.
    std::string check(XMLQueryInterface* query, const char* id = "17") {
        try {
            StoredDACheck da(log, id, &scope);
            return da.check(query) == 1 ? "passed" : "other";
        } catch (const CvDataAvailabilityException& e) {
            return std::string("DA: ") + e.why();
        }
    }

    ReportEngineDatabaseDetails details;
    RWDBConnection admin;
    AbsoluteDateTimeScope scope{"da", 24};
    tvtest::SinkCapture log;
};

TEST_F(StoredDA, FindingsAreFramedInTimeOrderThenRaised) {
    execute("INSERT INTO rgda_summary_status VALUES"
            " (17, '2024-03-01 03:00:00', '2024-03-01 04:00:00', 'cell', 'PARTIAL'),"
            " (17, '2024-03-01 01:00:00', '2024-03-01 02:00:00', 'cell', 'PM MISSING'),"
            " (17, '2024-03-01 05:00:00', '2024-03-01 06:00:00', 'cell', 'COMPLETE'),"
            // Outside the range (its end is the scope's end, exclusive), another summary.
            " (17, '2024-03-02 00:00:00', '2024-03-02 01:00:00', 'cell', 'MISSING'),"
            " (17, '2024-02-29 23:00:00', '2024-03-01 00:00:00', 'cell', 'MISSING'),"
            " (18, '2024-03-01 01:00:00', '2024-03-01 02:00:00', 'cell', 'MISSING')");
    EXPECT_EQ(check(details.xmlQueryInterface()), "DA: Data Availability Check failed.");
    EXPECT_EQ(log.all(), "Data Availability Check failed.\n" + rule +
                             "Row\tStart Time            End Time             Status\n" + rule +
                             "1\t2024-03-01 01:00:00 - 2024-03-01 02:00:00: cell PM MISSING\n"
                             "2\t2024-03-01 03:00:00 - 2024-03-01 04:00:00: cell PARTIAL\n" +
                             rule);
    for (int level : log.levels) EXPECT_EQ(level, 2);

    // A check without findings on the same session finds the log emptied again.
    execute("DELETE FROM rgda_summary_status");
    log.messages.clear();
    EXPECT_EQ(check(details.xmlQueryInterface()), "passed");
    EXPECT_EQ(log.all(), "");
}

TEST_F(StoredDA, AnotherSessionsFindingsAreNeverSeen) {
    execute("INSERT INTO rgda_summary_status VALUES"
            " (17, '2024-03-01 01:00:00', '2024-03-01 02:00:00', 'cell', 'PM MISSING')");
    ReportEngineDatabaseDetails other;
    other.setDatabase(details);
    EXPECT_EQ(check(other.xmlQueryInterface()), "DA: Data Availability Check failed.");
    execute("DELETE FROM rgda_summary_status");
    log.messages.clear();
    // This session's log table is its own (made afresh here), empty after the check.
    EXPECT_EQ(check(details.xmlQueryInterface()), "passed");
    EXPECT_EQ(log.all(), "");
}

TEST_F(StoredDA, IdsThatAreNotAboveZeroAreRefused) {
    for (const char* id : {"0", "-5", "", "x", " "})
        EXPECT_EQ(messageOf([&] { StoredDACheck(log, id, &scope); }), invalidId) << id;
    EXPECT_EQ(messageOf([&] { StoredDACheck(log, "17x", &scope); }), "(no exception)");
}

// A database session ended under the check: the error line, and the check counts as passed.
TEST_F(StoredDA, ACheckThatCannotRunIsLoggedAndPasses) {
    RWDBConnection& engine = details.getConnection();
    RWDBResult pid = engine.executeSql("SELECT pg_backend_pid()");
    ASSERT_TRUE(pid.isValid());
    RWDBReader reader = pid.table().reader();
    ASSERT_TRUE(reader());
    RWCString id;
    reader >> id;
    execute(std::string("SELECT pg_terminate_backend(") + id.data() + ")");
    // The report's log tells an unchecked report from a checked one, in one line.
    auto notChecked = [&](const std::string& reason) {
        ASSERT_EQ(log.messages.size(), 2u);
        EXPECT_EQ(log.messages[0].rfind("Error running Data Availability check: ", 0), 0u)
            << log.messages[0];
        EXPECT_EQ(log.levels[0], 1);
        EXPECT_EQ(log.messages[0].back(), '\n');
        const std::string head = "data availability not checked: ";
        EXPECT_EQ(log.messages[1].rfind(head, 0), 0u) << log.messages[1];
        EXPECT_EQ(log.levels[1], 2);
        EXPECT_EQ(log.messages[1].find('\n'), log.messages[1].size() - 1) << log.messages[1];
        EXPECT_GT(log.messages[1].size(), head.size() + 1) << log.messages[1];
        if (!reason.empty()) {
            EXPECT_EQ(log.messages[1], head + reason + "\n");
        }
        log.messages.clear();
        log.levels.clear();
    };
    EXPECT_EQ(check(details.xmlQueryInterface()), "passed");
    notChecked("");
    EXPECT_EQ(check(nullptr), "passed");
    notChecked("StoredDACheck::check(): no query interface");

    EXPECT_NE(messageOf([&] { StoredDACheck(log, "17", nullptr).check(nullptr); }),
              "(no exception)");
}

}  // namespace
