// N-highest hours: the collation of the objects at their instance's ranked hours, and the
// section that prints the ranked rows, the averages and the totals.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kitext/exception.h"
#include "predict/bhdata.h"
#include "reportcore/basicevaluationcontext.h"
#include "reportcore/nhighdeterminer.h"
#include "reportctl/reportcontrol.h"
#include "reportfn/reportfunctionaccess.h"
#include "testing/thrown.h"
#include "testsupport/bhgatewayfixture.h"
#include "reportgateway.h"
#include "tablefixture.h"
#include "trafficstore/bhinstance.h"
#include "trafficstore/bhinstancemanager.h"
#include "trafficstore/bhinterval.h"

namespace {

BusyHourDeterminerDef def(int first, int hours) {
    return BusyHourDeterminerDef("BH1", "6", "6", "f1", "value", first, hours, 0);
}

RWTime at(int day, int hour) { return RWTime(RWDate(static_cast<unsigned>(day), 3, 2024), static_cast<unsigned>(hour)); }

using tvtest::messageOf;

struct NHighData : tablefixture::Data {
    NHighData() : tablefixture::Data("|") {}
    RWEString nHighField() const override { return "Attempts"; }
};

struct NHighTest : ::testing::Test {
    // The ranked hours of instance 7 on 1 March: 10:00 (12.5) and 11:00 (9.0); 12:00 (3) is
    // beyond the two kept.
    NHighTest() {
        for (auto [hour, value] : {std::pair{10, 12.5}, std::pair{11, 9.0}, std::pair{12, 3.0}})
            ranked.accumulate(BHData("7", "", at(1, 0), at(1, hour), value, 0.0));
        ranked.accumulate(BHData("8", "", at(1, 0), at(1, 9), 4.0, 0.0));
        access.names = {{7, "Cell 7"}, {8, "Cell 8"}};
    }
    std::vector<std::string> rowsOf(ReportDetail& d) {
        std::vector<std::string> out;
        for (int i = 0; i < d.rows(); ++i) out.push_back(d.row(i).str());
        return out;
    }
    // The section on a matrix of the page (which owns it), so that it takes the separator.
    ReportDetailNHigh* section(BHInstanceManager* m, int n, int first, double total, int showTime) {
        auto* d = new ReportDetailNHigh(m, n, first, total, CvTimeAggregation(TimeAggDay), showTime, 0.5);
        new ReportMatrix(&page, d, "N-High", 16, data, "");
        return d;
    }
    // Collates the day's objects into a new manager.
    BHInstanceManager* collate(bhgw::Gateway& net) {
        auto result = std::make_unique<BHInstanceManager>(bhgw::dictionary(), def(0, 2),
                                                          CvTimeAggregation(TimeAggDay), "");
        BHInstanceBuilder builder(result.get());
        NHighDeterminer determiner(&net.gateway, def(0, 2), &builder, "valid", 0, 1);
        BasicEvaluationContext context(access, &net.gateway, "cellhour");
        EXPECT_EQ(determiner.collate(&ranked, &net.p("cellhour"), "value", &finder, &context), 1);
        return result.release();
    }

    CvExpReportFunctionTable table;
    reportgw::RecordingAccess access;
    bhgw::SelfFinder finder;
    BHInstanceManager ranked{bhgw::dictionary(), def(0, 2), CvTimeAggregation(TimeAggDay), ""};
    NHighData data;
    ReportPage page{"N-High", "", "", 1};
};

TEST_F(NHighTest, CollatesExactlyTheRankedHours) {
    // Objects of 7 at 9:00 to 12:00 and on 2 March at 10:00; 9 has no ranked hours.
    bhgw::Gateway net({{"7", "2024-03-01 09:00:00", "1", "20"},
                       {"7", "2024-03-01 10:00:00", "1", "12.5"},
                       {"7", "2024-03-01 11:00:00", "1", "9"},
                       {"7", "2024-03-01 12:00:00", "1", "3"},
                       {"7", "2024-03-02 10:00:00", "1", "40"},
                       {"9", "2024-03-01 10:00:00", "1", "12.5"}});
    std::unique_ptr<BHInstanceManager> result(collate(net));
    ASSERT_EQ(result->instances(), 1);
    BHInstance* seven = result->busyHourInstance("7");
    ASSERT_NE(seven, nullptr);
    EXPECT_EQ(std::string(seven->fullKey().data()), "Cell 7");
    ASSERT_EQ(seven->intervals(), 1);
    BHInterval* interval = seven->interval(0);
    EXPECT_EQ(interval->start(), at(1, 0));
    ASSERT_EQ(interval->values(), 2);
    EXPECT_EQ(interval->getNthBusiestHour(0), at(1, 10));
    EXPECT_DOUBLE_EQ(interval->getNthBusiestValue(0), 12.5);
    EXPECT_DOUBLE_EQ(interval->value(0), 12.5);
    EXPECT_EQ(interval->getNthBusiestHour(1), at(1, 11));
    EXPECT_DOUBLE_EQ(interval->value(1), 9.0);
}

TEST_F(NHighTest, ANullValueIsTheNullDoubleAndBadInputIsRefused) {
    bhgw::Gateway net({{"7", "2024-03-01 10:00:00", "1", ""}});
    std::unique_ptr<BHInstanceManager> result(collate(net));
    BHInterval* interval = result->busyHourInstance("7")->interval(0);
    ASSERT_EQ(interval->values(), 1);
    EXPECT_EQ(interval->samples()[0].nhValue, 8.988465674311579e+307);
    BHInstanceBuilder builder(result.get());
    NHighDeterminer determiner(&net.gateway, def(0, 2), &builder, "valid", 0, 1);
    BasicEvaluationContext context(access, &net.gateway, "cellhour");
    EXPECT_EQ(messageOf([&] { determiner.collate(&ranked, nullptr, "value", &finder, &context); }),
              "NHighDeterminer::collate(): no ranked busy hours, collection or context");
    // The label needs the report functions of the focal entity: ElementAndTime has no instance id.
    EXPECT_EQ(messageOf([&] { determiner.createKeyExpressions(&net.p("ElementAndTime")); }),
              "BHEvaluationDriver::createKeyExpressions failed: instance_id");
}

TEST_F(NHighTest, SectionRowsAveragesAndTotals) {
    bhgw::Gateway net({{"7", "2024-03-01 10:00:00", "1", "12.5"}, {"7", "2024-03-01 11:00:00", "1", "9"},
                       {"8", "2024-03-01 09:00:00", "1", "4"}});
    ReportDetailNHigh* d = section(collate(net), 2, 0, 50, 1);
    EXPECT_EQ(d->columnCount(), 5);
    EXPECT_EQ(d->columnHeadings(0).str(), "NE|Order|Date|Value|%Av");
    EXPECT_EQ(d->columnHeadings(1).str(), "NE|Order|Date|Value|%Av");
    EXPECT_EQ(d->columnHeadings(2).str(), "");
    EXPECT_EQ(rowsOf(*d), (std::vector<std::string>{"Cell 7|1|2024-03-01 10:00|12.5", "Cell 7|2|2024-03-01 11:00|9",
                                                    "AVERAGE|-|-|10.75|21.5", "Cell 8|1|2024-03-01 09:00|4",
                                                    "Cell 8|2|-|-", "AVERAGE|-|-|4|8"}));
    EXPECT_EQ(d->totalRow().str(), "TOTALS|-|-|50|100");
    EXPECT_EQ(d->highlightByLine().str(), "Item Reported: Attempts");
    EXPECT_EQ(d->nameAndLabel().str(), "");
    EXPECT_EQ(d->lineOffset(0).word(6), 0);
    std::ostringstream out, vell;
    EXPECT_EQ(d->writeData(out), 1);
    EXPECT_EQ(out.str(),
              "Cell 7|1|2024-03-01 10:00|12.5\nCell 7|2|2024-03-01 11:00|9\nAVERAGE|-|-|10.75|21.5\n"
              "Cell 8|1|2024-03-01 09:00|4\nCell 8|2|-|-\nAVERAGE|-|-|4|8\nTOTALS|-|-|50|100\n");
    EXPECT_EQ(d->writeVellData(vell), 1);
    EXPECT_EQ(vell.str().substr(0, 32), "|Cell 7|1|2024-03-01 10:00|12.5\n");
    EXPECT_NE(vell.str().find("\n|TOTALS|-|-|50|100\n"), std::string::npos);
}

TEST_F(NHighTest, OrderOffsetDatesOnlyAndAZeroTotal) {
    bhgw::Gateway net({{"7", "2024-03-01 10:00:00", "1", "12.5"}, {"7", "2024-03-01 11:00:00", "1", "9"}});
    ReportDetailNHigh* d = section(collate(net), 2, 3, 0, 0);
    EXPECT_EQ(rowsOf(*d), (std::vector<std::string>{"Cell 7|4|2024-03-01|12.5", "Cell 7|5|2024-03-01|9",
                                                    "AVERAGE|-|-|10.75|-"}));
    EXPECT_EQ(d->totalRow().str(), "TOTALS|-|-|0|100");
    EXPECT_EQ(d->row(3).str(), "");
    // An empty manager: no rows, the totals row only.
    ReportDetailNHigh* empty =
        section(new BHInstanceManager(bhgw::dictionary(), def(0, 2), CvTimeAggregation(TimeAggDay), ""), 2, 0, 0, 1);
    EXPECT_EQ(empty->rows(), 0);
    std::ostringstream out;
    empty->writeData(out);
    EXPECT_EQ(out.str(), "TOTALS|-|-|0|100\n");
}

}  // namespace
