// The stored PABH reader over the engine's in-process query connection on the test
// database (TZ America/Chicago from the test's environment): the definition's rows within
// the scope, All Hours periods, bad times, skipped rows; and the round trip of read rows
// through the PABH collector, rg_pabh_tmp and bh_update.updatepabh.
#include "reportcore/storedpabhreader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "dbext/dbmanager.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kit/db.h"
#include "kitext/databuffer.h"
#include "kitext/exception.h"
#include "predict/pabh.h"
#include "qiface/xmlqueryinterface.h"
#include "reportcore/reportenginedatabasedetails.h"
#include "reportdefs/absolutedatetimescope.h"
#include "fixedreply.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/thrown.h"

using tvtest::messageOf;

namespace {

std::string reply(std::initializer_list<std::string> objects) {
    std::string text = "<RESPONSE><DATASET><DATA>";
    for (const std::string& o : objects) text += o;
    return text + "</DATA></DATASET></RESPONSE>";
}

std::string weekdays(const PABHDataset& d, int instance, const RWTime& t, int hour) {
    std::string out;
    for (const DoubleValue& v : d.weekdayValues(instance, t, hour)) {
        out += v.isNull() ? std::string("-") : std::to_string(v.value());
        out += ' ';
    }
    return out;
}

class StoredPABH : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        details.setDatabase(tvtest::TestDatabase::instance().name().data(), tvtest::envText("DBUSER").data(), "");
        admin = open().connection();
        ASSERT_TRUE(admin.isValid());
        exec("DELETE FROM RG_Stored_PABH");
        exec("DELETE FROM rg_pabh_tmp");
        exec("INSERT INTO RG_Stored_PABH VALUES"
             " (17, 101, '2024-03-04 00:00:00', 9, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5),"
             " (17, 101, '2024-03-04 00:00:00', 10, 11, NULL, 13, 14, 15, 16, 17),"
             " (17, 101, '2024-03-11 00:00:00', 9, 1, 1, 1, 1, 1, 1, 1),"
             " (18, 101, '2024-03-04 00:00:00', 9, 2, 2, 2, 2, 2, 2, 2)");
        for (int day = 4; day <= 10; ++day) scope.addToHoursInDay(RWDate(day, 3, 2024), 0, 86400);
    }
    void TearDown() override {
        if (admin.isValid()) {
            exec("DELETE FROM RG_Stored_PABH");
            exec("DELETE FROM rg_pabh_tmp");
        }
        RWEDBManager::tidy();
    }
    void exec(const std::string& sql) {
        RWDBResult r = admin.executeSql(sql.c_str());
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }
    std::string value(const std::string& sql) {
        RWDBResult r = admin.executeSql(sql.c_str());
        if (!r.isValid()) return std::string("error: ") + r.status().message().data();
        RWDBReader rd = r.table().reader();
        RWCString v;
        if (rd()) rd >> v;
        return v.data();
    }
    // The collected rows of the data set uploaded and merged for `id` in one transaction.
    void upload(const PABHDataset& d, int id, bool merge = true) {
        DataBuffer buffer(4096);
        PABHCollector collector(id, buffer);
        d.collect(collector);
        std::string text = "<QUERY Type=\"DB\">\n <TRANSACTION Action=\"begin\"/>\n <BULKINSERT>\n";
        text += collector.schema().data();
        text += "  <DATA>\n" + std::string(buffer.toString().data()) + "  </DATA>\n </BULKINSERT>\n";
        if (merge)
            text += " <PROCEDURE Name=\"bh_update.updatepabh\"><ARG Type=\"INT\" Value=\"" + std::to_string(id) +
                    "\"/></PROCEDURE>\n";
        text += " <TRANSACTION Action=\"commit\"/>\n</QUERY>\n";
        std::unique_ptr<CvXMLElement> query(CvXMLio::elementFromString(text.c_str()));
        ASSERT_TRUE(query);
        std::unique_ptr<CvXMLElement> answer(details.xmlQueryInterface()->executeQuery(*query));
        ASSERT_TRUE(answer);
    }

    ReportEngineDatabaseDetails details;
    RWDBConnection admin;
    AbsoluteDateTimeScope scope{"pabh", 24};
    const RWTime week1{RWDate(4, 3, 2024), 0};
    const RWTime week2{RWDate(11, 3, 2024), 0};
};

}  // namespace

TEST_F(StoredPABH, ReadsTheDefinitionsRowsWithinTheScope) {
    PABHDataset d{CvTimeAggregation(TimeAggWeek)};
    StoredPABHReader(*details.xmlQueryInterface(), &d).fetch(17, &scope);
    EXPECT_EQ(d.instances(), std::vector<int>{101});
    ASSERT_EQ(d.weeks(101).size(), 1u);  // the row at the scope's end is not read
    EXPECT_EQ(d.weeks(101)[0], d.weekStart(week1));  // the data set keys by week
    EXPECT_EQ(weekdays(d, 101, week1, 9), "1.500000 2.500000 3.500000 4.500000 5.500000 6.500000 7.500000 ");
    EXPECT_EQ(weekdays(d, 101, week1, 10), "11.000000 - 13.000000 14.000000 15.000000 16.000000 17.000000 ");
    EXPECT_EQ(weekdays(d, 101, week2, 9), "- - - - - - - ");
}

TEST_F(StoredPABH, AllHoursPeriodsAreAccepted) {
    PABHDataset d{CvTimeAggregation(TimeAggAllHours)};
    StoredPABHReader(*details.xmlQueryInterface(), &d).fetch(17, &scope);
    EXPECT_EQ(weekdays(d, 101, week1, 9), "1.500000 2.500000 3.500000 4.500000 5.500000 6.500000 7.500000 ");
    EXPECT_EQ(d.weeks(101).size(), 1u);
}

TEST_F(StoredPABH, RowsOfDaysTheScopeLeavesOutAreSkipped) {
    exec("INSERT INTO RG_Stored_PABH VALUES (17, 102, '2024-03-06 00:00:00', 3, 1, 1, 1, 1, 1, 1, 1)");
    AbsoluteDateTimeScope gap{"gap", 24};
    for (int day : {4, 5, 7, 8, 9, 10}) gap.addToHoursInDay(RWDate(day, 3, 2024), 0, 86400);
    PABHDataset d{CvTimeAggregation(TimeAggWeek)};
    StoredPABHReader(*details.xmlQueryInterface(), &d).fetch(17, &gap);
    EXPECT_EQ(d.instances(), std::vector<int>{101});
    PABHDataset all{CvTimeAggregation(TimeAggWeek)};
    StoredPABHReader(*details.xmlQueryInterface(), &all).fetch(17, &scope);
    EXPECT_EQ(all.instances(), (std::vector<int>{101, 102}));
}

TEST_F(StoredPABH, BadTimesThrowAndOtherRowsAreSkipped) {
    const std::string row = "2024-03-04 00:00:00|9|1|2|3|4|5|6|7";
    struct Case {
        TimeAggregationType aggregation;
        std::string object;
        std::string outcome;  // thrown text, or the weekdays of instance 5, hour 9
    };
    const Case cases[] = {
        {TimeAggWeek, "<OBJECT Class=\"Table1\">5|All Hours|" + row + "</OBJECT>",
         "Busy hour query returning invalid times: All Hours/2024-03-04 00:00:00"},
        {TimeAggAllHours, "<OBJECT Class=\"Table1\">5|All Hours|" + row + "</OBJECT>",
         "1.000000 2.000000 3.000000 4.000000 5.000000 6.000000 7.000000 "},
        {TimeAggAllHours, "<OBJECT Class=\"Table1\">5|All Hours|2024-03-04|9|1|2|3|4|5|6|7</OBJECT>",
         "Busy hour query returning invalid times: All Hours/2024-03-04"},
        {TimeAggWeek, "<OBJECT Class=\"Table2\">5|2024-03-04 00:00:00|" + row + "</OBJECT>", "- - - - - - - "},
        {TimeAggWeek, "<OBJECT>5|2024-03-04 00:00:00|" + row + "</OBJECT>", "- - - - - - - "},
        {TimeAggWeek, "<OBJECT Class=\"Table1\"/>", "- - - - - - - "},
    };
    for (const Case& c : cases) {
        FixedReply answer(reply({c.object}));
        PABHDataset d{CvTimeAggregation(c.aggregation)};
        const std::string thrown = messageOf([&] { StoredPABHReader(answer, &d).fetch(17, &scope); }, "");
        EXPECT_EQ(thrown.empty() ? weekdays(d, 5, week1, 9) : thrown, c.outcome) << c.object;
    }
}

TEST_F(StoredPABH, ReadRowsGoBackThroughTheTemporaryTableOnceAndReadTheSame) {
    // The collector stamps a row with its week start (the process's start of week, Sunday):
    // rows stored so read back as they were.
    exec("INSERT INTO RG_Stored_PABH VALUES"
         " (30, 101, '2024-03-03 00:00:00', 9, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5),"
         " (30, 101, '2024-03-03 00:00:00', 10, 11, NULL, 13, 14, 15, 16, 0.1234567891)");
    AbsoluteDateTimeScope week{"week", 24};
    for (int day = 3; day <= 9; ++day) week.addToHoursInDay(RWDate(day, 3, 2024), 0, 86400);
    const char* const same =
        "SELECT count(*) FROM (SELECT instance_id, tstamp, hour, mondayValue, tuesdayValue, wednesdayValue,"
        " thursdayValue, fridayValue, saturdayValue, sundayValue FROM RG_Stored_PABH WHERE summary_id = 30"
        " EXCEPT SELECT instance_id, tstamp, hour, mondayValue, tuesdayValue, wednesdayValue, thursdayValue,"
        " fridayValue, saturdayValue, sundayValue FROM RG_Stored_PABH WHERE summary_id = 20) x";
    PABHDataset d{CvTimeAggregation(TimeAggWeek)};
    StoredPABHReader(*details.xmlQueryInterface(), &d).fetch(30, &week);
    ASSERT_EQ(d.weeks(101).size(), 1u);
    upload(d, 20);
    EXPECT_EQ(value("SELECT count(*) FROM RG_Stored_PABH WHERE summary_id = 20"), "2");
    EXPECT_EQ(value("SELECT count(*) FROM rg_pabh_tmp"), "0");
    EXPECT_EQ(value(same), "0");

    // A second run updates the stored rows.
    PABHDataset::Weekdays changed;
    for (int i = 0; i < 7; ++i) changed[static_cast<size_t>(i)] = DoubleValue(100.0 + i);
    d.setHour(101, week1, 10, changed);
    upload(d, 20);
    EXPECT_EQ(value("SELECT count(*) FROM RG_Stored_PABH WHERE summary_id = 20"), "2");
    EXPECT_EQ(value("SELECT count(*) FROM rg_pabh_tmp"), "0");
    EXPECT_EQ(value(same), "1");

    PABHDataset back{CvTimeAggregation(TimeAggWeek)};
    StoredPABHReader(*details.xmlQueryInterface(), &back).fetch(20, &week);
    for (int hour : {9, 10}) EXPECT_EQ(weekdays(back, 101, week1, hour), weekdays(d, 101, week1, hour)) << hour;
    EXPECT_EQ(weekdays(back, 101, week1, 10),
              "100.000000 101.000000 102.000000 103.000000 104.000000 105.000000 106.000000 ");
}

TEST_F(StoredPABH, UploadedRowsNeverOutliveTheirTransaction) {
    PABHDataset d{CvTimeAggregation(TimeAggWeek)};
    StoredPABHReader(*details.xmlQueryInterface(), &d).fetch(17, &scope);
    upload(d, 21, false);  // committed without the merge
    EXPECT_EQ(value("SELECT count(*) FROM RG_Stored_PABH WHERE summary_id = 17"), "3");
    EXPECT_EQ(value("SELECT count(*) FROM rg_pabh_tmp"), "0");
    EXPECT_EQ(value("SELECT count(*) FROM RG_Stored_PABH WHERE summary_id = 21"), "0");
    upload(d, 21);  // a later merge takes only its own rows
    EXPECT_EQ(value("SELECT count(*) FROM RG_Stored_PABH WHERE summary_id = 21"), "2");
}

// Several thousand uploaded rows of two definitions in batches, as the data server writes
// them, with repeated keys (the last one counts) and a row without a key: the merge stores
// what a plain merge of the same rows stores, and the commit clears the work rows with a
// scan per definition, not one per row.
TEST_F(StoredPABH, AWeekOfThousandsOfRowsCommitsWithOneClearingPerDefinition) {
    const char* const generated =
        "SELECT %d, g %% 130, timestamp '2024-03-03' + (g / 3120) * interval '7 days', (g / 130) %% 24,"
        " g * 0.5, g * 0.25, g, NULL::float8, g + 2, g + 3, -g FROM generate_series(%d, %d) g";
    auto batch = [&](int id, int from, int to) {
        char sql[512];
        std::snprintf(sql, sizeof sql, generated, id, from, to);
        return std::string("INSERT INTO rg_pabh_tmp ") + sql;
    };
    exec("BEGIN");
    for (int from = 0; from < 6240; from += 1000) exec(batch(40, from, std::min(from + 999, 6239)));
    exec(batch(40, 100, 199));  // repeated keys with the same values, uploaded last
    exec(batch(41, 0, 2999));
    exec("INSERT INTO rg_pabh_tmp (summary_id, instance_id, hour) VALUES (40, 5, 1)");  // no week
    exec("SELECT bh_update.updatepabh(40)");
    exec("SELECT bh_update.updatepabh(41)");
    const std::string before = value(
        "SELECT pg_stat_get_xact_numscans('rg_pabh_tmp'::regclass) + pg_stat_get_xact_numscans('rg_pabh_tmp_summary'::regclass)");
    exec("SET CONSTRAINTS ALL IMMEDIATE");
    const std::string after = value(
        "SELECT pg_stat_get_xact_numscans('rg_pabh_tmp'::regclass) + pg_stat_get_xact_numscans('rg_pabh_tmp_summary'::regclass)");
    exec("COMMIT");
    EXPECT_LE(std::stol(after) - std::stol(before), 2) << before << " then " << after;
    EXPECT_EQ(value("SELECT count(*) FROM rg_pabh_tmp"), "0");
    EXPECT_EQ(value("SELECT count(*) FROM rg_pabh_tmp_pending"), "0");
    // The reference: the generated rows themselves, each key once.
    for (const auto& [id, last] : {std::pair{40, 6239}, std::pair{41, 2999}}) {
        char sql[512];
        std::snprintf(sql, sizeof sql, generated, id, 0, last);
        const std::string reference = std::string("SELECT * FROM (") + sql + ") r";
        const std::string stored = "SELECT summary_id, instance_id, tstamp, hour, mondayValue, tuesdayValue,"
                                   " wednesdayValue, thursdayValue, fridayValue, saturdayValue, sundayValue"
                                   " FROM RG_Stored_PABH WHERE summary_id = " + std::to_string(id);
        EXPECT_EQ(value("SELECT count(*) FROM (" + stored + ") s"), std::to_string(last + 1)) << id;
        EXPECT_EQ(value("SELECT count(*) FROM ((" + reference + " EXCEPT " + stored + ") UNION ALL (" + stored +
                        " EXCEPT " + reference + ")) d"),
                  "0")
            << id;
    }
}
