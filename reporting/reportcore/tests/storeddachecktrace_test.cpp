// The data-availability check with its trace at level 2 (CV_TRACE_DACHECK=2 in this
// program's environment): the query and the answer are written to the log first.
#include <gtest/gtest.h>

#include <string>

#include "dbext/dbmanager.h"
#include "reportcore/reportenginedatabasedetails.h"
#include "reportcore/storeddacheck.h"
#include "reportdefs/absolutedatetimescope.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/logsink.h"

namespace {

class StoredDATrace : public tvtest::PgTest {
  protected:
    void TearDown() override { RWEDBManager::tidy(); }
};

TEST_F(StoredDATrace, TheQueryAndTheAnswerAreLogged) {
    tvtest::useTestServer();
    ReportEngineDatabaseDetails details;
    details.setDatabase(tvtest::TestDatabase::instance().name().data(),
                        tvtest::envText("DBUSER").data(), "");
    AbsoluteDateTimeScope scope("da", 24);
    scope.addToHoursInDay(RWDate(1, 3, 2024), 0, 86400);
    tvtest::SinkCapture log;
    EXPECT_EQ(StoredDACheck(log, "17", &scope).check(details.xmlQueryInterface()), 1);
    ASSERT_EQ(log.messages.size(), 2u) << log.all();
    const std::string& query = log.messages[0];
    // The range's last bound is one second before the scope's end.
    for (const char* part : {"<TRANSACTION Action=\"begin\"/>", "rgda.check_summary",
                             "Value=\"2024-03-01 00:00:00\"", "Value=\"2024-03-01 23:59:59\"",
                             "Value=\"17\"", "<TRANSACTION Action=\"commit\"/>"})
        EXPECT_NE(query.find(part), std::string::npos) << part << " in " << query;
    EXPECT_EQ(query.back(), '\n');
    EXPECT_EQ(log.messages[1].rfind("<RESPONSE", 0), 0u) << log.messages[1];
    EXPECT_EQ(log.levels, (std::vector<int>{2, 2}));
}

}  // namespace
