// Missing-data reporting: the table of missing hours, the row limit and the section that
// prints one row per instance and day.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kit/collections.h"
#include "kit/time.h"
#include "reportcore/missingdata.h"
#include "reportctl/reportcontrol.h"
#include "tablefixture.h"
#include "tracelog/trace.h"

namespace {

const char* const kExceeded =
    "** ERROR: There are additional missing hours, however the report limit has been exceeded. **";
const char* const kTerminated = "** MISSING DATA REPORT TERMINATED **";

RWTime at(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute = 0) {
    return RWTime(RWDate(day, month, year), hour, minute);
}

// Sets CvMissingDataMax for a scope (null: unset) and restores it afterwards.
class Limit {
  public:
    explicit Limit(const char* text) : _saved(_env.text()), _wasSet(_env.isSet()) { _env.putEnv(text); }
    ~Limit() { _env.putEnv(_wasSet ? _saved.data() : nullptr); }

  private:
    CvEnvironment _env{"CvMissingDataMax"};
    RWCString _saved;
    bool _wasSet;
};

struct MissingTest : ::testing::Test {
    Limit unset{nullptr};
    tablefixture::Data data{"|"};
    ReportPage page{"Missing Data", "", "", 1};

    // The section shown on a matrix of the page (which owns it), so that it takes the
    // report's separator.
    ReportDetailMissing* section(MissingDataTable& table, CvTimeAggregation aggregation = TimeAggHour) {
        auto* d = new ReportDetailMissing(table, "Cell", aggregation, 0);
        new ReportMatrix(&page, d, "Missing Data", 16, data, "");
        return d;
    }
    static std::vector<std::string> rowsOf(ReportDetail& d) {
        std::vector<std::string> out;
        for (int i = 0; i < d.rows(); ++i) out.push_back(d.row(i).str());
        return out;
    }
};

TEST_F(MissingTest, RowsPerInstanceAndDaySortedByNameThenDate) {
    MissingDataTable table;
    table.add("7", "Cell 7", at(2024, 3, 1, 10));
    table.add("7", "Cell 7", at(2024, 3, 1, 9));
    table.add("7", "Cell 7", at(2024, 3, 1, 10));
    table.add("8", "A", at(2024, 3, 2, 1));
    table.add("8", "A", at(2024, 3, 1, 23));
    ReportDetailMissing* d = section(table);
    EXPECT_EQ(rowsOf(*d), (std::vector<std::string>{"A|2024-03-01|23:00", "A|2024-03-02|01:00",
                                                    "Cell 7|2024-03-01|09:00, 10:00, 10:00"}));
    EXPECT_EQ(d->columnCount(), 3);
    EXPECT_EQ(d->hasTotalRow(), 0);
    EXPECT_EQ(d->totalRow(), "");
    EXPECT_EQ(d->controlData(0), "");
    EXPECT_EQ(d->row(3), "");
    EXPECT_EQ(d->row(-1), "");
    EXPECT_EQ(table.instances(), 2);
    EXPECT_EQ(table.dayCount(), 3);
}

TEST_F(MissingTest, HeadingsFollowTheTimeAggregation) {
    MissingDataTable table;
    table.add("1", "x", at(2024, 3, 1, 1));
    struct Case {
        TimeAggregationType type;
        const char* headings;
    };
    for (const Case& c : {Case{TimeAggMonth, "Cell|Month|"}, Case{TimeAggWeek, "Cell|Week|"},
                          Case{TimeAggYear, "Cell|Year|"}, Case{TimeAggDay, "Cell|Day|Hours"},
                          Case{TimeAggHour, "Cell|Day|Hours"}, Case{TimeAggNone, "Cell|Day|Hours"}}) {
        ReportDetailMissing* d = section(table, c.type);
        SCOPED_TRACE(c.headings);
        EXPECT_EQ(d->columnHeadings(0), c.headings);
        EXPECT_EQ(d->columnHeadings(1), c.headings);
        EXPECT_EQ(d->columnHeadings(2), "");
        // The rows read the same whatever the aggregation.
        EXPECT_EQ(d->row(0), "x|2024-03-01|01:00");
    }
}

TEST_F(MissingTest, RowLimitFromTheEnvironment) {
    struct Case {
        const char* text;
        int limit;
    };
    for (const Case& c : {Case{nullptr, 300}, Case{"0", 300}, Case{"-5", 300}, Case{"299", 300},
                          Case{"abc", 300}, Case{"300", 300}, Case{"301", 301}, Case{"5000", 5000},
                          Case{"10000", 10000}, Case{"10001", 10000}, Case{"300000", 10000},
                          Case{"99999999999999999999", 10000}, Case{"-99999999999", 300}}) {
        Limit limit(c.text);
        EXPECT_EQ(getMaxMissingRows(), c.limit) << (c.text ? c.text : "(unset)");
    }
}

// Days enough for `count` rows: instance "I<i>" (names in the order given) with `days`
// days from 2024-01-01.
void fill(MissingDataTable& table, const std::vector<int>& instances, int days) {
    for (int i : instances)
        for (int d = 0; d < days; ++d) {
            const std::string id = std::to_string(i);
            char name[8];
            std::snprintf(name, sizeof name, "I%02d", i);
            table.add(id.c_str(), name, RWTime(RWDate(1, 1, 2024) + d, 5));
        }
}

TEST_F(MissingTest, AtTheLimitTheTrailerRowsFollowEvenWhenNothingWasCut) {
    MissingDataTable table;
    std::vector<int> ids;
    for (int i = 0; i < 10; ++i) ids.push_back(i);
    fill(table, ids, 30);  // exactly 300 days
    ReportDetailMissing* d = section(table);
    EXPECT_EQ(d->limit(), 300);
    ASSERT_EQ(d->rows(), 302);
    EXPECT_EQ(d->row(299), "I09|2024-01-30|05:00");
    EXPECT_EQ(d->row(300), kExceeded);
    EXPECT_EQ(d->row(301), kTerminated);
    EXPECT_EQ(d->row(302), "");

    MissingDataTable fewer;
    fill(fewer, {1, 2}, 3);
    EXPECT_EQ(section(fewer)->rows(), 6);
}

// Regression: at the limit the kept days are the first of the sorted order, not those of
// the instances the table happened to store first.
TEST_F(MissingTest, RowsKeptAtTheLimitAreTheFirstInSortedOrder) {
    std::vector<int> ids;
    for (int i = 39; i >= 0; --i) ids.push_back(i);
    for (bool reversed : {true, false}) {
        if (!reversed) std::reverse(ids.begin(), ids.end());
        MissingDataTable table;
        fill(table, ids, 10);  // 400 days over 40 instances
        ReportDetailMissing* d = section(table);
        ASSERT_EQ(d->rows(), 302);
        std::vector<std::string> expected;
        for (int i = 0; i < 30; ++i)
            for (int day = 1; day <= 10; ++day) {
                char text[64];
                std::snprintf(text, sizeof text, "I%02d|2024-01-%02d|05:00", i, day);
                expected.push_back(text);
            }
        std::vector<std::string> shown = rowsOf(*d);
        shown.resize(300);
        EXPECT_EQ(shown, expected);
    }
}

TEST_F(MissingTest, ShorterNameFirstAndTheFirstNameKept) {
    MissingDataTable table;
    table.add("2", "AB", at(2024, 3, 1, 1));
    table.add("1", "A", at(2024, 3, 5, 1));
    table.add("1", "renamed", at(2024, 3, 6, 2));
    EXPECT_EQ(table.instance("1")->instanceName(), "A");
    EXPECT_EQ(table.instance("9"), nullptr);
    EXPECT_EQ(rowsOf(*section(table)),
              (std::vector<std::string>{"A|2024-03-05|01:00", "A|2024-03-06|02:00", "AB|2024-03-01|01:00"}));
}

TEST_F(MissingTest, DaysAreLocalDays) {
    RWZoneSimple plusOne(-3600, "P1");
    const RWZone* old = RWZone::local(&plusOne);
    {
        MissingDataTable table;
        // 23:30 UTC is 00:30 of the next day an hour east of UTC.
        table.add("1", "x", RWTime(RWDate(1, 3, 2024), 23, 30, 0, RWZone::utc()));
        EXPECT_EQ(rowsOf(*section(table)), std::vector<std::string>{"x|2024-03-02|00:30"});
    }
    RWZone::local(old);
}

TEST_F(MissingTest, InstancesDaysAndRows) {
    MissingDataTable table;
    table.add("5", "e", at(2024, 3, 3, 4));
    table.add("5", "e", at(2024, 3, 1, 4));
    table.add("5", "e", at(2024, 3, 2, 4));
    MissingInstance* inst = table.instance("5");
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(inst->Id(), "5");
    ASSERT_EQ(inst->missingDays(), 3);
    EXPECT_EQ(inst->missingDay(0)->asString("%d"), "01");
    EXPECT_EQ(inst->missingDay(2)->asString("%d"), "03");
    EXPECT_EQ(inst->missingDay(3), nullptr);
    const MissingDay copy(*inst->missingDay(1));
    EXPECT_EQ(copy.missingInstance(), inst);
    EXPECT_EQ(copy.missingHours(), 0);
    EXPECT_TRUE(copy.isEqual(inst->missingDay(1)));

    RWOrdered rows;
    table.collectDays(rows);
    ASSERT_EQ(rows.entries(), 3u);
    const auto* first = static_cast<MissingRow*>(rows.at(0));
    EXPECT_EQ(first->description("\t"), "e\t2024-03-01\t04:00");
    const MissingRow same(inst->missingDay(0));
    EXPECT_TRUE(first->isEqual(&same));
    EXPECT_EQ(first->hash(), same.hash());
    EXPECT_LT(first->compareTo(rows.at(1)), 0);
    rows.clearAndDestroy();

    table.clean();
    EXPECT_EQ(table.instances(), 0);
    EXPECT_EQ(section(table)->rows(), 0);
}

}  // namespace
