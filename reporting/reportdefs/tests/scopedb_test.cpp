// The scopes' SQL texts and table rows on the private cluster.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kit/db.h"
#include "kitext/exception.h"
#include "reportdefs/absolutedatetimescope.h"
#include "reportdefs/datetimescopesql.h"
#include "reportdefs/relativedatetimescope.h"
#include "scopetest.h"
#include "testing/database.h"
#include "testing/program.h"

using namespace scopetest;

namespace {

// Runs each statement on one kit connection, as the traffic gateway does.
class ConnectionRunner : public SQLRunner {
  public:
    explicit ConnectionRunner(RWDBConnection& c) : _c(c) {}
    void executeSQL(RWEString sql) override {
        RWDBResult r = _c.executeSql(sql);
        if (!r.isValid()) throw CvException(sql + ": " + r.status().message());
    }

  private:
    RWDBConnection& _c;
};

// A report package over one scope; its commands are collected to be run one by one.
class Package : public DateTimeScopeSQL {
  public:
    Package(DateTimeScope* scope, CvTimeAggregation level) : _scope(scope), _level(level) {}
    int aggregated() const override { return 1; }
    CvTimeAggregation drivingFrequency() const override { return _level; }
    int isSummary() const override { return 0; }
    DateTimeScope* dateTimeScope() const override { return _scope; }
    RWEString sqlCommand(const RWEString& command, int noFail) const override {
        commands.push_back({std::string(command.data()), noFail});
        return command + ";\n";
    }
    mutable std::vector<std::pair<std::string, int>> commands;

  private:
    DateTimeScope* _scope;
    CvTimeAggregation _level;
};

class ScopeDb : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        db = open();
        ASSERT_TRUE(db.isValid()) << db.status().message();
        conn = db.connection();
        ASSERT_TRUE(conn.isValid()) << conn.status().message();
        exec("CREATE TEMP TABLE freq (tstamp timestamp(0))");
        exec("INSERT INTO freq SELECT g FROM generate_series(timestamp '2004-02-20', timestamp '2004-03-10', "
             "interval '1 hour') g");
    }
    void exec(const std::string& sql) {
        RWDBResult r = conn.executeSql(RWCString(sql.c_str()));
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }
    std::string value(const std::string& sql) {
        RWDBResult r = conn.executeSql(RWCString(sql.c_str()));
        EXPECT_TRUE(r.isValid()) << sql << ": " << r.status().message();
        RWDBReader rd = r.table().reader();
        RWCString v;
        if (rd()) rd >> v;
        return v.data();
    }

    RWDBDatabase db;
    RWDBConnection conn;
};

}  // namespace

TEST_F(ScopeDb, AbsoluteScopeStoresItsRows) {
    AbsoluteDateTimeScope scope("R1", 24);
    scope.setWeekendRestriction(DateTimeScope::Exclude);
    scope.addToHoursInDay(RWDate(1, 3, 2004), 0, 82800);
    scope.addToHoursInDay(RWDate(2, 3, 2004), 28800, 36000);
    scope.addToHoursInDay(RWDate(2, 3, 2004), 54000, 61200);
    ConnectionRunner runner(conn);
    scope.store(runner, 0);
    EXPECT_EQ(value("SELECT concat_ws(',', scopetype, timeunit, howmanyunits, includecurrent, samehourseachday, "
                    "includeweekends, dtperiod, extendrange, sundays, mondays, saturdays) FROM rg_dtscopedef_tmp"),
              "C,H,0,N,N,N,24,N,N,Y,N");
    EXPECT_EQ(value("SELECT count(*) FROM rg_dtscopedef_tmp"), "1");
    EXPECT_EQ(value("SELECT string_agg(concat_ws(' ', calendardate, firstseconds, lastseconds), ',' "
                    "ORDER BY calendardate, firstseconds) FROM rg_calendardef_tmp"),
              "2004-03-01 00:00:00 0 82800,2004-03-02 00:00:00 28800 36000,2004-03-02 00:00:00 54000 61200");

    // The tables belong to the session: another connection starts with empty ones.
    RWDBConnection other = db.connection();
    RWDBReader rd = other.executeSql("SELECT count(*) FROM rg_calendardef_tmp").table().reader();
    long n = -1;
    if (rd()) rd >> n;
    EXPECT_EQ(n, 0);
}

TEST_F(ScopeDb, FragmentsSelectTheScopesRows) {
    AbsoluteDateTimeScope scope("R1", 24);
    scope.addToHoursInDay(RWDate(1, 3, 2004), 0, 82800);
    scope.addToHoursInDay(RWDate(2, 3, 2004), 28800, 61200);
    Package hourly(&scope, TimeAggHour);
    EXPECT_EQ(value("SELECT count(*) || ' ' || min(tstamp) || ' ' || max(tstamp) FROM freq WHERE freq.tstamp " +
                    std::string(hourly.betweenTimes().data())),
              "48 2004-03-01 00:00:00 2004-03-02 23:00:00");
    EXPECT_EQ(value("SELECT count(*) FROM freq WHERE " + std::string(scope.sqlBetweenTimes("freq.tstamp").data())),
              "48");
    EXPECT_EQ(value("SELECT " + std::string(scope.firstTimeString().data()) + " || ' ' || " +
                    scope.lastTimeString().data() + " || ' ' || " + scope.firstTimeConstant().data()),
              "2004-03-01 00:00:00 2004-03-02 23:00:00 2004-03-01 00:00:00");

    const std::string oneRow = " FROM freq WHERE freq.tstamp = timestamp '2004-03-03 10:00'";
    for (int start : {1, 6, 7}) {
        StartOfWeek sow(start);
        Package weekly(&scope, TimeAggWeek);
        const char* expected = start == 1 ? "2004-03-01 00:00:00" : start == 6 ? "2004-02-28 00:00:00" : "2004-02-29 00:00:00";
        EXPECT_EQ(value("SELECT " + std::string(weekly.frequencyTimeStamp().data()) + oneRow), expected) << start;
        EXPECT_EQ(value("SELECT " + std::string(DateTimeScope::trunc(TimeAggWeek, "freq.tstamp").data()) + oneRow),
                  expected);
    }
    struct Level {
        TimeAggregationType level;
        const char* stamp;
        const char* label;
    } levels[] = {
        {TimeAggDay, "2004-03-03 00:00:00", "2004-03-03"},
        {TimeAggMonth, "2004-03-01 00:00:00", "2004-03"},
        {TimeAggYear, "2004-01-01 00:00:00", "2004"},
    };
    for (const Level& l : levels) {
        Package p(&scope, l.level);
        EXPECT_EQ(value("SELECT " + std::string(p.frequencyTimeStamp().data()) + oneRow), l.stamp);
        EXPECT_EQ(value("SELECT " + std::string(DateTimeScope::dateTruncation(l.level, "freq.tstamp").data()) + oneRow),
                  l.label);
    }
    EXPECT_EQ(value("SELECT " + std::string(DateTimeScope::trunc(TimeAggYear, "freq.tstamp").data()) + oneRow),
              "2003-12-29 00:00:00");  // the ISO year
    EXPECT_EQ(value("SELECT " + std::string(DateTimeScope::trunc(TimeAggHour, "freq.tstamp").data()) +
                    " FROM freq WHERE freq.tstamp = timestamp '2004-03-03 10:00'"),
              "2004-03-03 10:00:00");

    Package daily(&scope, TimeAggDay);
    scope.pruneDaysInReport();
    EXPECT_EQ(daily.hoursJoin("d"), " AND freq.tstamp = d.tstamp\n");
    EXPECT_EQ(value("SELECT count(*) FROM (SELECT instance_id, " + std::string(daily.frequencyTimeStamp().data()) +
                    " FROM (SELECT 1 AS instance_id, tstamp FROM freq) freq WHERE freq.tstamp " +
                    daily.betweenTimes().data() + " " + daily.frequencyGroupBy().data() + ") g"),
              "2");
    EXPECT_EQ(hourly.frequencyGroupBy(), "");
}

TEST_F(ScopeDb, SessionSettingsRunUnderTheProjectRole) {
    AbsoluteDateTimeScope scope("R1", 24);
    for (bool trace : {false, true}) {
        tvtest::EnvVar env("SET_SQL_TRACE", trace ? std::optional<std::string>("1") : std::nullopt);
        Package p(&scope, TimeAggDay);
        const RWEString text = p.prepareSession();
        ASSERT_EQ(p.commands.size(), trace ? 2u : 1u);
        for (const auto& [command, noFail] : p.commands) {
            RWDBResult r = conn.executeSql(RWCString(command.c_str()));
            if (!noFail) {
                EXPECT_TRUE(r.isValid()) << command << ": " << r.status().message();
            }
        }
        EXPECT_EQ(trace, text.index("log_min_duration_statement") != RW_NPOS);
        EXPECT_EQ(value("SHOW work_mem"), "30MB");
    }
}
