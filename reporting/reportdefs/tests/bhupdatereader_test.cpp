// The report definition of a busy-hour update task, read from the busy-hour tables of the
// private cluster through a data-server stand-in; and the busy-hour report content.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "deftest.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubclient/dsconnection.h"
#include "reportdefs/absolutedatetimescope.h"
#include "reportdefs/bhreportcontent.h"
#include "reportdefs/bhupdatereader.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/logsink.h"
#include "testing/thrown.h"
#include "testsupport/dataserverstandin.h"
#include "testsupport/reportfixtures.h"

namespace {

using tvtest::messageOf;

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string str(const RWEString& text) {
    return std::string(text.data(), text.length());
}

class BHUpdateReading : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        admin = open().connection();
        ASSERT_TRUE(admin.isValid()) << admin.status().message();
        for (const char* sql : tvtest::bhUpdateFixture) execute(sql);
        def.sid(tvtest::TestDatabase::instance().name());
        def.username(tvtest::envText("DBUSER"));
        server = std::make_unique<tvtest::DataServerStandIn>(def);
        ds = std::make_unique<DSConnection>(server->address().c_str(), 20000, log, 1);
    }
    void TearDown() override {
        ds.reset();
        server.reset();
        RWEDBManager::tidy();
    }

    void execute(const std::string& sql) {
        RWDBResult r = admin.executeSql(sql.c_str());
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }

    // The rows of a statement run on the test's database, each value as text.
    std::vector<std::vector<std::string>> rows(const RWEString& sql) {
        std::vector<std::vector<std::string>> result;
        RWDBResult r = admin.executeSql(sql.data());
        EXPECT_TRUE(r.isValid()) << str(sql) << ": " << r.status().message();
        RWDBTable table = r.table();
        const size_t columns = table.numberOfColumns();
        RWDBReader reader = table.reader();
        while (reader()) {
            std::vector<std::string> row;
            for (size_t i = 0; i < columns; ++i) {
                RWCString value;
                reader >> value;
                row.emplace_back(value.data());
            }
            result.push_back(row);
        }
        return result;
    }

    RWDBConnection admin;
    DbConnectionDef def;
    tvtest::SinkCapture log;
    std::unique_ptr<tvtest::DataServerStandIn> server;
    std::unique_ptr<DSConnection> ds;
};

}  // namespace

TEST_F(BHUpdateReading, StatementsOfTheTask) {
    const BHUpdateReader reader(*ds, 42);
    EXPECT_TRUE(endsWith(str(reader.reportDefSQL()), "BH_ReportSpec.Id = 42"));
    EXPECT_EQ(str(reader.dtScopeSQL()).rfind("select 42,", 0), 0u) << str(reader.dtScopeSQL());
    EXPECT_TRUE(endsWith(str(reader.dtScopeHoursSQL()), "where cal.reportspecid = 42"));
    EXPECT_EQ(str(reader.outputOptionsSQL()),
              "SELECT NULL,NULL,0,0,0,NULL,NULL,0,0,0,NULL,NULL,0,0,NULL,NULL,'N' FROM DUAL");
    EXPECT_TRUE(reader.templateSQL().isNull());
    EXPECT_TRUE(reader.bhHourRangeSQL().isNull());
    EXPECT_TRUE(reader.filterSQL().isNull());
    EXPECT_EQ(str(reader.holidaySQL()), "select to_char(Holiday, 'YYYY-MM-DD') from PM_Holidays");
    EXPECT_EQ(str(reader.mainTableName()), "PM_DirectReport, ");
    EXPECT_EQ(str(reader.andMainId()), "AND PM_DirectReport.Id = 42");
    EXPECT_EQ(str(reader.contextUse()), "R");
    // The report row has 53 columns; the output-options row 17.
    EXPECT_EQ(rows(reader.reportDefSQL()).at(0).size(), 53u);
    EXPECT_EQ(rows(reader.outputOptionsSQL()).at(0).size(), 17u);
}

TEST_F(BHUpdateReading, ReadsTheTaskIntoADefinition) {
    deftest::Def definition(log, "42");
    BHUpdateReader(*ds, 42).read(definition, 0, 0);

    EXPECT_EQ(definition.jobId(), "7");
    EXPECT_EQ(definition.jobTime(), RWTime(RWDate(1, 3, 2024), 10, 30, 0));
    EXPECT_EQ(definition.tzRegion(), "US/Central");
    EXPECT_EQ(definition.reportFile(), "NULL");
    EXPECT_EQ(definition.contextId(), "1");
    EXPECT_EQ(definition.entityId(), "3");
    EXPECT_EQ(definition.frequencyId(), 2);
    EXPECT_EQ(definition.lowRank(), 0);
    EXPECT_EQ(definition.highRank(), 2);
    EXPECT_EQ(definition.scenarioId(), "2");
    EXPECT_EQ(definition.scenarioName(), "Busy cells");
    EXPECT_EQ(definition.scheduleUser(), "system");
    EXPECT_EQ(definition.busyHourId(), "17");
    EXPECT_EQ(definition.bhClusterEntityId(), "12");
    EXPECT_EQ(definition.bhEntityId(), "3");
    EXPECT_EQ(definition.bhFieldId(), "45");
    EXPECT_EQ(definition.bhField(), "Calls");
    EXPECT_EQ(definition.reportName(), "Busy Hour Update (cell calls)");
    EXPECT_EQ(definition.bhBrokenEntityName(), "ECP");
    EXPECT_EQ(definition.scheduleUserId(), -1);
    EXPECT_EQ(definition.entries(), 0);
    EXPECT_TRUE(definition.outputOptions().delimiter.isNull());

    // The snapshot attributes, with the entity and name of each first "...FieldID".
    const ReportDefAttributes& settings = definition.attributes();
    std::multiset<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < settings.entries(); ++i)
        pairs.emplace(str(settings.nameAt(i)), str(settings.valueAt(i)));
    EXPECT_EQ(pairs, (std::multiset<std::pair<std::string, std::string>>{
                         {"ServingFieldID", "45"},
                         {"ServingFieldID", "46"},
                         {"ServingFieldEntity", "3"},
                         {"ServingFieldName", "Calls"},
                         {"OtherFieldID", "999"},  // no such field: nothing derived
                         {"UseReparenting", "Y"}}));

    // An absolute scope over the calendar dates, with the slices as seconds of the day.
    auto* scope = dynamic_cast<AbsoluteDateTimeScope*>(definition.dateTimeScope());
    ASSERT_NE(scope, nullptr);
    EXPECT_EQ(scope->dtPeriod(), 24);
    ASSERT_EQ(scope->days().size(), 2u);
    EXPECT_EQ(scope->days()[0]->date(), RWDate(27, 2, 2024));
    EXPECT_EQ(scope->days()[0]->startOfRange(0), 28800);
    EXPECT_EQ(scope->days()[0]->endOfRange(0), 57600);
    EXPECT_EQ(scope->days()[1]->date(), RWDate(28, 2, 2024));
    EXPECT_EQ(scope->days()[1]->startOfRange(0), 0);
    EXPECT_EQ(scope->days()[1]->endOfRange(0), 82800);
    EXPECT_EQ(scope->holidays().size(), 1u);

    // Without skipping missing data the text is empty; without a scenario the row stays.
    execute("UPDATE BH_Parameter SET skip_missing = 'N'");
    execute("DELETE FROM PM_Scenario");
    deftest::Def again(log, "42");
    BHUpdateReader(*ds, 42).read(again, 0, 0);
    EXPECT_EQ(again.jobId(), "7");
    EXPECT_EQ(again.bhBrokenEntityName(), "");
    EXPECT_EQ(again.scenarioId(), "2");
    EXPECT_EQ(again.scenarioName(), "");
}

TEST_F(BHUpdateReading, SlicesBecomeSecondsOfTheDay) {
    struct Case {
        const char* slices;
        int first;
        int last;
        const char* from;
        const char* to;
    };
    for (const Case& c : {Case{"24", 9, 17, "28800", "57600"}, Case{"96", 33, 68, "28800", "60300"},
                          Case{"48", 1, 48, "0", "84600"}}) {
        execute(std::string("UPDATE PM_PRODUCT_INFO SET value = '") + c.slices +
                "' WHERE property = 'BusyHourTimeSlices'");
        execute("DELETE FROM BH_Calendar");
        execute("INSERT INTO BH_Calendar VALUES (42, '2024-02-27', " + std::to_string(c.first) +
                ", " + std::to_string(c.last) + ")");
        const auto found = rows(BHUpdateReader(*ds, 42).dtScopeHoursSQL());
        ASSERT_EQ(found.size(), 1u) << c.slices;
        EXPECT_EQ(found[0], (std::vector<std::string>{"1", "42", "2024-02-27", c.from, c.to}))
            << c.slices;
    }
}

TEST_F(BHUpdateReading, TitleFromTypeAndSpan) {
    struct Case {
        const char* type;
        const char* span;
        const char* title;
    };
    for (const Case& c : {Case{"PABH3", "D", "Network Element and Week"},
                          Case{"PABH3", "M", "Network Element and Week"},
                          Case{"DABH", "M", "Network Element and Month"},
                          Case{"DABH", "D", "Network Element and Day"},
                          Case{"DABH", "W", "Network Element and Week"},
                          Case{"DABH", "X", "Network Element and "}}) {
        execute(std::string("UPDATE BH_ReportSpec SET busyhourtype = '") + c.type + "'");
        execute(std::string("UPDATE PM_BusyHour SET span = '") + c.span + "'");
        const auto found = rows(BHUpdateReader(*ds, 42).reportDefSQL());
        ASSERT_EQ(found.size(), 1u) << c.type << c.span;
        EXPECT_EQ(found[0].at(2), c.title) << c.type << c.span;
        EXPECT_EQ(found[0].at(41), c.type);
    }
    // An unknown span still names a known grouping when read.
    deftest::Def definition(log, "42");
    EXPECT_EQ(messageOf([&] { BHUpdateReader(*ds, 42).read(definition, 0, 0); }),
              "(no exception)");
    EXPECT_EQ(definition.reportName(), "Busy Hour Update (cell calls)");
}

TEST_F(BHUpdateReading, ATaskWithoutRowsGivesNoReportRow) {
    for (const char* sql : {"DELETE FROM BH_ReportSpec", "DELETE FROM BH_Parameter",
                            "DELETE FROM active_task WHERE task_id = 42"}) {
        SCOPED_TRACE(sql);
        for (const char* setup : tvtest::bhUpdateFixture) execute(setup);
        execute(sql);
        EXPECT_TRUE(rows(BHUpdateReader(*ds, 42).reportDefSQL()).empty());
        deftest::Def definition(log, "42");
        EXPECT_EQ(messageOf([&] { BHUpdateReader(*ds, 42).read(definition, 0, 0); }),
                  "(no exception)");
        EXPECT_EQ(definition.jobId(), "");
        EXPECT_EQ(definition.reportName(), "");
    }
    // Another task's id reads nothing of task 42.
    deftest::Def other(log, "99");
    BHUpdateReader(*ds, 99).read(other, 0, 0);
    EXPECT_EQ(other.jobId(), "");
    EXPECT_EQ(other.attributes().entries(), 0);
}

TEST(BHReportContent, AnswersItsOwnBusyHourSettings) {
    tvtest::SinkCapture log;
    const BHReportContent busy(log, "43", "3", "12", "5", TimeAggHour, TimeAggDay, 7, 3600, 1, 1,
                               1, "17");
    const ReportContent& content = busy;
    EXPECT_EQ(content.usingBusyHour(), 1);
    EXPECT_EQ(content.usingStoredBusyHour(), 1);
    EXPECT_EQ(content.busyHourId(), "17");
    const ReportControlData& control = busy;
    EXPECT_EQ(control.usingBusyHour(), 1);
    EXPECT_EQ(control.usingStoredBusyHour(), 1);
    // The first ten arguments reach the report content unchanged.
    EXPECT_EQ(content.Id(), "43");
    EXPECT_EQ(content.contextId(), "3");
    EXPECT_EQ(content.entityId(), "12");
    EXPECT_EQ(content.summarySourceId(), "5");
    EXPECT_EQ(content.timeAggregation().type(), TimeAggHour);
    EXPECT_EQ(content.summarySource().type(), TimeAggDay);
    EXPECT_EQ(content.frequencyId(), 7);
    EXPECT_EQ(content.frequency(), 3600);
    EXPECT_EQ(content.store(), 1);

    const BHReportContent mixed(log, "44", "3", "12", "0", TimeAggDay, TimeAggNone, 2, 86400, 0,
                                0, 1, "");
    EXPECT_EQ(static_cast<const ReportContent&>(mixed).usingBusyHour(), 0);
    EXPECT_EQ(static_cast<const ReportContent&>(mixed).usingStoredBusyHour(), 1);
    EXPECT_EQ(static_cast<const ReportContent&>(mixed).busyHourId(), "");

    const ReportContent plain(log, "45", "3", "12", "0", TimeAggHour, TimeAggNone, 7, 3600, 0);
    EXPECT_EQ(plain.usingBusyHour(), 0);
    EXPECT_EQ(plain.usingStoredBusyHour(), 0);
    EXPECT_EQ(plain.busyHourId(), "0");
}
