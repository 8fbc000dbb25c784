// The time-series calendar: its SQL texts, and the calendar type and functions of the
// database on the private cluster.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/db.h"
#include "kitext/exception.h"
#include "perftable/calendar.h"
#include "testing/database.h"

namespace {

const RWTime kNone(0UL);  // no minimum or maximum

RWBitVec bits(const std::string& flags) {
    RWBitVec v(flags.size());
    for (size_t i = 0; i < flags.size(); ++i)
        if (flags[i] == '1') v.setBit(i);
    return v;
}

RWTime localTime(unsigned day, unsigned month, unsigned year, unsigned hour = 0,
                 unsigned minute = 0) {
    return RWTime(RWDate(day, month, year), hour, minute);
}

TSCalendar weekdays() {
    return TSCalendar("weekdays", TSCalendar::Day, localTime(5, 1, 2004), kNone, kNone,
                      bits("1111100"));
}

TEST(TSCalendarText, DayCalendarStatements) {
    const TSCalendar c = weekdays();
    EXPECT_EQ(std::string(c.createCalTableString("cal_day").data()),
              "CREATE TABLE cal_day OF cvts.calendar "
              "(name WITH OPTIONS CONSTRAINT calkey PRIMARY KEY)");
    EXPECT_EQ(std::string(c.creationString("cvts_site.cal_day").data()),
              "INSERT INTO cvts_site.cal_day VALUES (0, 'weekdays', 3, '{1, 1, 1, 1, 1, 0, 0}', "
              "to_date('2004-01-05', 'YYYY-MM-DD'), NULL, NULL, NULL, NULL)");
}

TEST(TSCalendarText, FormatsByFrequency) {
    struct Case {
        int code;
        const char* time;
        const char* database;
    };
    for (const Case& k :
         {Case{0, "%Y-%m-%d %H:%M:%S", "YYYY-MM-DD HH24:MI:SS"},
          Case{1, "%Y-%m-%d %H:%M", "YYYY-MM-DD HH24:MI:00"},
          Case{2, "%Y-%m-%d %H", "YYYY-MM-DD HH24"}, Case{9, "%Y-%m-%d", "YYYY-MM-DD"},
          Case{15, "%Y-%m-%d", "YYYY-MM-DD"}, Case{17, "%Y-%m-01", "YYYY-MM-01"},
          Case{7, "%Y-01-01", "YYYY-01-01"}, Case{8, "", ""}, Case{18, "", ""}, Case{-1, "", ""}}) {
        const TSCalendar c("c", static_cast<TSCalendar::Frequency>(k.code), localTime(1, 1, 2004),
                           kNone, kNone, bits("1"));
        EXPECT_EQ(std::string(c.timeFormat().data()), k.time) << k.code;
        EXPECT_EQ(std::string(c.oracleFormat().data()), k.database) << k.code;
    }
    const TSCalendar none("c", static_cast<TSCalendar::Frequency>(12), localTime(1, 1, 2004), kNone,
                          kNone, bits("1"));
    EXPECT_EQ(std::string(none.toDate(localTime(2, 3, 2004)).data()), "to_date('', '')");
}

TEST(TSCalendarText, PatternGrowsToTheBitSet) {
    TSCalendar c("c", TSCalendar::Hour, localTime(1, 1, 2004), kNone, kNone, RWBitVec());
    c.patternOn(9);
    ASSERT_EQ(c.pattern().length(), 10u);
    EXPECT_EQ(c.pattern().count(), 1u);
    EXPECT_TRUE(c.pattern().testBit(9));
    c.patternOff(12);
    EXPECT_EQ(c.pattern().length(), 13u);
    EXPECT_EQ(c.pattern().count(), 1u);
}

TEST(TSCalendarText, NameQuotesAreDoubledAndOnlyPlainTableNamesAreTaken) {
    const TSCalendar c("O'Brien", TSCalendar::Day, localTime(5, 1, 2004), kNone, kNone, bits("1"));
    EXPECT_NE(std::string(c.creationString("cal").data()).find("(0, 'O''Brien', 3,"),
              std::string::npos);
    for (const char* bad : {"x; drop", "", "a.b.c", ".a", "a.", "1abc", "cal\"", "a b"}) {
        EXPECT_THROW(c.createCalTableString(bad), CvException) << bad;
        EXPECT_THROW(c.creationString(bad), CvException) << bad;
    }
    EXPECT_NO_THROW(c.creationString("_cal$1"));
}

class CalendarDb : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        db = open();
        ASSERT_TRUE(db.isValid()) << db.status().message();
        conn = db.connection();
        ASSERT_TRUE(conn.isValid()) << conn.status().message();
    }
    void exec(const RWCString& sql) {
        RWDBResult r = conn.executeSql(sql);
        ASSERT_TRUE(r.isValid()) << sql.data() << ": " << r.status().message().data();
    }
    // Every row's first column as text.
    std::vector<std::string> column(const RWCString& sql) {
        RWDBResult r = conn.executeSql(sql);
        EXPECT_TRUE(r.isValid()) << sql.data() << ": " << r.status().message().data();
        std::vector<std::string> out;
        RWDBReader rd = r.table().reader();
        while (rd()) {
            RWCString v;
            rd >> v;
            out.emplace_back(v.data());
        }
        return out;
    }

    RWDBDatabase db;
    RWDBConnection conn;
};

TEST_F(CalendarDb, StampsAndCountsOfCalendarCases) {
    struct Case {
        const char* calendar;  // frequency, pattern, anchor, min, max, off, on
        const char* lo;
        const char* hi;
        std::vector<std::string> stamps;
    };
    const std::vector<Case> cases = {
        {"2, '{1}', '2004-01-01 00:00', NULL, NULL, NULL, NULL",
         "2004-03-04 10:00",
         "2004-03-04 13:00",
         {"03-04 10:00", "03-04 11:00", "03-04 12:00", "03-04 13:00"}},
        {"1, '{1,0,0,0,0,0,0,0,0,0,0,0,0,0,0}', '2004-01-01 00:00', NULL, NULL, NULL, NULL",
         "2004-03-04 10:00",
         "2004-03-04 11:00",
         {"03-04 10:00", "03-04 10:15", "03-04 10:30", "03-04 10:45", "03-04 11:00"}},
        {"1, '{1,0,0,0,0,0,0,0,0,0,0,0,0,0,0}', '2004-01-01 00:00', NULL, NULL, NULL, NULL",
         "2004-03-04 10:07",
         "2004-03-04 11:00",
         {"03-04 10:15", "03-04 10:30", "03-04 10:45", "03-04 11:00"}},
        // Monday 2004-01-05; Thursday 03-04 to Tuesday 03-09.
        {"3, '{1,1,1,1,1,0,0}', '2004-01-05', NULL, NULL, NULL, NULL",
         "2004-03-04",
         "2004-03-09",
         {"03-04 00:00", "03-05 00:00", "03-08 00:00", "03-09 00:00"}},
        {"2, '{1}', '2004-01-01', NULL, NULL, '{2004-03-04 12:00}', NULL",
         "2004-03-04 10:00",
         "2004-03-04 14:00",
         {"03-04 10:00", "03-04 11:00", "03-04 13:00", "03-04 14:00"}},
        {"5, '{1}', '2004-01-31', NULL, NULL, NULL, NULL",
         "2004-01-01",
         "2004-12-31 23:59",
         {"01-31 00:00", "02-29 00:00", "03-31 00:00", "04-30 00:00", "05-31 00:00", "06-30 00:00",
          "07-31 00:00", "08-31 00:00", "09-30 00:00", "10-31 00:00", "11-30 00:00",
          "12-31 00:00"}},
        // Steps before the anchor count too.
        {"2, '{1}', '2004-01-01', NULL, NULL, NULL, NULL",
         "2003-12-31 22:00",
         "2004-01-01 01:00",
         {"12-31 22:00", "12-31 23:00", "01-01 00:00", "01-01 01:00"}},
        // Limits, and an on-exception off the grid.
        {"2, '{1}', '2004-01-01', '2004-03-04 11:00', '2004-03-04 13:00', NULL, "
         "'{2004-03-04 13:30}'",
         "2004-03-04 10:00",
         "2004-03-04 14:00",
         {"03-04 11:00", "03-04 12:00", "03-04 13:00", "03-04 13:30"}},
        // Quarters and weeks; a range running backwards has none.
        {"6, '{1}', '2004-02-15', NULL, NULL, NULL, NULL",
         "2004-01-01",
         "2004-12-31",
         {"02-15 00:00", "05-15 00:00", "08-15 00:00", "11-15 00:00"}},
        {"4, '{1,0}', '2004-01-05', NULL, NULL, NULL, NULL",
         "2004-01-01",
         "2004-02-01",
         {"01-05 00:00", "01-19 00:00"}},
        {"2, '{1}', '2004-01-01', NULL, NULL, NULL, NULL",
         "2004-03-04 14:00",
         "2004-03-04 10:00",
         {}},
    };
    for (const Case& k : cases) {
        const RWCString cal = RWCString("ROW(0, 'c', ") + k.calendar + ")::cvts.calendar";
        const RWCString range = RWCString("'") + k.lo + "', '" + k.hi + "'";
        EXPECT_EQ(column("SELECT to_char(t, 'MM-DD HH24:MI') FROM cvts.timestamps_between(" + cal +
                         ", " + range + ") t"),
                  k.stamps)
            << k.calendar << " from " << k.lo;
        EXPECT_EQ(column("SELECT cvts.num_timestamps_between(" + cal + ", " + range + ")"),
                  std::vector<std::string>{std::to_string(k.stamps.size())})
            << k.calendar;
    }
}

TEST_F(CalendarDb, CodesWithoutStepAndEmptyPatternsAreRefused) {
    struct Case {
        const char* calendar;
        long error;
    };
    for (const Case& k : {Case{"9, '{1}'", 20250}, Case{"8, '{1}'", 20250}, Case{"2, '{}'", 20251},
                          Case{"2, NULL", 20251}}) {
        RWDBResult r = conn.executeSql(
            RWCString("SELECT cvts.num_timestamps_between(ROW(0, 'c', ") + k.calendar +
            ", '2004-01-01', NULL, NULL, NULL, NULL)::cvts.calendar, '2004-01-01', '2004-01-02')");
        EXPECT_FALSE(r.isValid()) << k.calendar;
        EXPECT_EQ(r.status().vendorError1(), k.error) << k.calendar;
    }
}

TEST_F(CalendarDb, StatementsRunAndTheRowReadsBackAsTheCalendar) {
    const TSCalendar day = weekdays();
    exec(day.createCalTableString("cal_day"));
    exec(day.creationString("cal_day"));
    EXPECT_EQ(column("SELECT concat_ws('|', caltype, name, frequency, pattern, "
                     "to_char(anchor, 'YYYY-MM-DD HH24:MI:SS'), min_time IS NULL, "
                     "max_time IS NULL, off_exceptions IS NULL, on_exceptions IS NULL) "
                     "FROM cal_day"),
              std::vector<std::string>{"0|weekdays|3|{1,1,1,1,1,0,0}|2004-01-05 00:00:00|t|t|t|t"});
    // The name is the key (constraint calkey).
    RWDBResult again = conn.executeSql(day.creationString("cal_day"));
    EXPECT_FALSE(again.isValid());
    EXPECT_EQ(again.status().vendorError1(), 1);
    EXPECT_EQ(column("SELECT conname FROM pg_constraint WHERE conrelid = 'cal_day'::regclass"),
              std::vector<std::string>{"calkey"});

    // An hourly calendar with a quoted name, limits and exceptions; the stored row is what
    // the loader's functions take.
    TSCalendar hourly("O'Hare hours", TSCalendar::Hour, localTime(1, 1, 2004),
                      localTime(4, 3, 2004, 11), localTime(4, 3, 2004, 14), bits("1"));
    hourly.exceptionOff(localTime(4, 3, 2004, 12));
    hourly.exceptionOn(localTime(4, 3, 2004, 9));
    exec("CREATE SCHEMA cal_site");
    exec(hourly.createCalTableString("cal_site.cal_hour"));
    exec(hourly.creationString("cal_site.cal_hour"));
    EXPECT_EQ(column("SELECT to_char(t, 'HH24') FROM cal_site.cal_hour c, "
                     "cvts.timestamps_between(c, '2004-03-04 00:00', '2004-03-04 23:00') t"),
              (std::vector<std::string>{"09", "11", "13", "14"}));
    EXPECT_EQ(column("SELECT name FROM cal_site.cal_hour"),
              std::vector<std::string>{"O'Hare hours"});
}

}  // namespace
