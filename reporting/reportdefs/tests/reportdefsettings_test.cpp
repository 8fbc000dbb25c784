// Derived settings of a report definition: named settings, aggregation controls, the
// column texts for the report-control library, configuration and scope ownership.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "deftest.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubclient/xmlresponse.h"
#include "reportdefs/aggregationcontrol.h"
#include "reportdefs/busyhourdeterminerdef.h"
#include "reportdefs/dtscopereader.h"
#include "reportdefs/reportdef.h"
#include "reportdefs/reportdefdata.h"
#include "testing/logsink.h"
#include "tracelog/trace.h"

using deftest::Def;
using deftest::twoDayScope;

namespace {

class Names : public ReportDefData {
  public:
    RWEString entityName(const RWEString& id) override {
        return names.at(std::string(id.data())).c_str();
    }
    std::map<std::string, std::string> names{{"12", "Cell"}, {"3", "Network"}};
};

}  // namespace

TEST(ReportDefSettings, NamedSettings) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> settings;
        int startOfWeek;
        bool reparenting;
        const char* macros;
    };
    const std::vector<Case> cases = {
        {{}, -1, false, "N"},
        {{{"StartOfWeek", ""}, {"DisableSysMacros", ""}}, -1, false, "N"},
        {{{"StartOfWeek", "0"}, {"DisableSysMacros", "Y"}}, 0, false, "Y"},
        {{{"StartOfWeek", "x"}, {"StartOfWeek", "3"}}, 0, false, "N"},
        {{{"StartOfWeek", "3"}, {"UseReparenting", "no"}, {"AllowReparenting", "Yes"}},
         3,
         true,
         "N"},
        {{{"UseReparenting", ""}}, -1, false, "N"},
        {{{"UseReparenting", "true"}}, -1, true, "N"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        tvtest::SinkCapture log;
        Def def(log, "1");
        for (const auto& [name, value] : cases[i].settings) def._attributes.add(name, value);
        EXPECT_EQ(def.startOfWeek(), cases[i].startOfWeek) << i;
        EXPECT_EQ(def.useReparenting(), cases[i].reparenting) << i;
        EXPECT_EQ(def.disableSysMacros(), cases[i].macros) << i;
        const ReportControlData& control = def;
        EXPECT_EQ(control.disableSysMacros(), cases[i].macros) << i;
    }

    tvtest::SinkCapture log;
    Def def(log, "1");
    def._attributes.add("DACheck", "T");
    def._attributes.add("NormalizedFactor", "2.5x");
    def._attributes.add("PercentileValue", "95");
    EXPECT_TRUE(def.useDACheck());
    EXPECT_DOUBLE_EQ(def.normalizedFactor(), 2.5);
    EXPECT_EQ(def.percentileValue(), 95);
    EXPECT_EQ(def.dontPurgeNullRows(), 0);
    def.setDontPurgeNullRows("1");
    def.setDontPurgeNullRows("2");
    EXPECT_EQ(def.dontPurgeNullRows(), 2);
    EXPECT_EQ(def.attributes().entries(), 4);
}

TEST(ReportDefSettings, AggregationControls) {
    tvtest::SinkCapture log;
    {
        Def def(log, "1");
        def._busyHourId = "17";
        def._lowRank = 0;
        def._highRank = 2;
        EXPECT_EQ(def.summarySource().type(), TimeAggDay);
        EXPECT_EQ(def.summarySourceId(), "17");
        const AggregationController control = def.aggregationController();
        EXPECT_EQ(control.isStored(), 1);
        EXPECT_EQ(control.isBusyHour(), 1);
        EXPECT_EQ(control.lowRank(), 0);
        EXPECT_EQ(control.highRank(), 2);
        const BusyHourDeterminerDef bh = def.busyHourDef();
        EXPECT_EQ(bh.Id, "17");
        EXPECT_EQ(bh.startFromNth, 0);
        EXPECT_EQ(bh.numberOfHours, 3);
    }
    {
        Def def(log, "1");
        def._bhClusterEntityId = "3";
        def._timeAggregation = TimeAggDay;
        const AggregationController control = def.aggregationController();
        EXPECT_EQ(control.isStored(), 0);
        EXPECT_EQ(control.drivingFrequency().type(), TimeAggHour);
        EXPECT_EQ(def.isAggregated(), 0);
        EXPECT_EQ(static_cast<const ReportContent&>(def).ReportContent::isAggregated(), 1);
    }
    {
        Def def(log, "1");
        def._busyHourId = "17";
        def._lowRank = -1;
        def._doStored = 1;
        EXPECT_EQ(def.usingBusyHour(), 0);
        const AggregationController control = def.aggregationController();
        EXPECT_EQ(control.isSummary(), 1);
        EXPECT_EQ(control.summaryId(), "17");
    }
    {
        Def def(log, "1");
        const AggregationController control = def.aggregationController();
        EXPECT_EQ(control.isStored(), 0);
        EXPECT_EQ(control.isSummary(), 0);
        EXPECT_EQ(control.drivingFrequency().type(), TimeAggNone);
        EXPECT_EQ(def.isAggregated(), 0);
    }
    ReportContent raw(log, "2", "3", "12", "0", TimeAggDay, TimeAggNone, 7, 86400, 0);
    EXPECT_EQ(raw.aggregationController().isStored(), 0);
    EXPECT_EQ(raw.aggregationName(), "cvc_daily");
    ReportContent stored(log, "2", "3", "12", "5", TimeAggDay, TimeAggDay, 7, 86400, 0);
    EXPECT_EQ(stored.aggregationController().isBusyHour(), 1);
    EXPECT_EQ(stored.aggregationController().highRank(), 1);
    EXPECT_EQ(stored.isAggregated(), 0);
}

TEST(ReportDefSettings, ColumnTexts) {
    tvtest::SinkCapture log;
    Def def(log, "1");
    EXPECT_EQ(def.nHighField(), "");
    EXPECT_EQ(def.indSortInfo(), "1\t1");
    def._kind = 'N';  // two key columns before the fields
    def.field(1, "a", 2, true);
    def.field(2, "b", 1, false);
    def.field(3, "c", 1, true);
    ASSERT_EQ(def.getSortColumn(), 2);
    EXPECT_EQ(def.hideFields(), "4");
    EXPECT_EQ(def.indSortInfo(), "3\t2\t5\t1");
    EXPECT_EQ(def.sumSortInfo(), "3\t2\t5\t1");
    EXPECT_EQ(def.rawSortInfo(), "3\t2\t5\t1");
    def._indSortType = "B";
    EXPECT_EQ(def.indSortInfo(), "2\t1");
    EXPECT_EQ(def.nHighField(), "a");
    def._kind = 'D';
    EXPECT_EQ(def.hideFields(), "None");

    Def unsorted(log, "1");
    unsorted.field(1, "a", 0, true);
    unsorted._indSortType = "Q";
    EXPECT_EQ(unsorted.indSortInfo(), "1\t1");
    EXPECT_EQ(unsorted.hideFields(), "None");
    EXPECT_EQ(unsorted.rawGraphType(), "N");
    EXPECT_EQ(unsorted.lowRankString(), "1");
}

TEST(ReportDefSettings, ForecastReportTypeAndTimeHeader) {
    tvtest::SinkCapture log;
    Def def(log, "1");
    def._forecastType = 1;
    def._dimensionType = 1;
    def._n1Days = 7;
    def._n2Days = 14;
    def._n3Days = 28;
    def._currentThreshold = 0.5;
    def._finalThreshold = 0.75;
    def._correlationThreshold = 0.9;
    EXPECT_EQ(def.forecastInfo(),
              "Forecast Prms: Type=DABH N1=7 N2=14 N3=28 CUR=0.5 FNL=0.75 CCT=0.9");
    EXPECT_EQ(def.trimDTScope(), 1);
    EXPECT_EQ(def.forecastDays(3), 28);
    EXPECT_EQ(def.forecastDays(4), 0);
    def._forecastType = 2;
    EXPECT_EQ(def.forecastInfo(), "");

    EXPECT_EQ(def.reportType(), "0");
    def._kind = 'O';
    EXPECT_EQ(def.reportType(), "3");
    def._attributes.add("SuppressHeadersAndTotals", "1");
    EXPECT_EQ(def.reportType(), "5");

    EXPECT_EQ(def.timeHeader(), "Date/Time");
    def._timeAggregation = static_cast<TimeAggregationType>('Z');
    EXPECT_EQ(def.timeHeader(), "Date/Time");
    def._timeAggregation = TimeAggWeek;
    EXPECT_EQ(def.timeHeader(), "Week Beginning");
}

TEST(ReportDefSettings, ConfigureTemplateAndCachedNames) {
    tvtest::SinkCapture log;
    Def def(log, "1");
    std::unique_ptr<CvXMLElement> tmpl(CvXMLio::elementFromString(
        "<Template><DATASET><DATA>"
        "<OBJECT "
        "Class=\"ReportFieldDef\"><![CDATA[7:1|1|calls|45|calls|12|D|1|Calls||||]]></OBJECT>"
        "<OBJECT "
        "Class=\"ReportFieldDef\"><![CDATA[7:2|2|drops|46|drops|12|A|1|Drops||||]]></OBJECT>"
        "<OBJECT Class=\"ReportFilterDef\"><![CDATA[7|7:2|1|> 5]]></OBJECT>"
        "<OBJECT Class=\"Foo\"><![CDATA[x]]></OBJECT>"
        "<OBJECT Class=\"ReportFieldDef\"/>"
        "</DATA></DATASET></Template>"));
    ASSERT_NE(tmpl, nullptr);
    EXPECT_EQ(def.configureTemplate(tmpl.get()), 1);
    ASSERT_EQ(def.entries(), 2);
    EXPECT_NE(def.fieldDef(1)->criteria(), nullptr);
    EXPECT_EQ(
        log.count(
            "Unrecognised XML class. Expecting ReportFieldDef or ReportFilterDef. Got: Foo\n"),
        1u);
    EXPECT_EQ(log.count("FILTER: 7|7:2|1|> 5\n"), 1u);

    Names names;
    def.configureCachedData(nullptr);
    def.configureCachedData(&names);
    EXPECT_EQ(def.bhFieldDescription(), "UNKNOWN");
    EXPECT_EQ(def.bhClusterEntityName(), "UNKNOWN");
    def._bhEntityId = "12";
    def._bhField = "calls";
    def._bhClusterEntityId = "3";
    def.configureCachedData(&names);
    EXPECT_EQ(def.bhFieldDescription(), "Cell/calls");
    EXPECT_EQ(def.bhClusterEntityName(), "Network");
}

TEST(ReportDefSettings, TheDefinitionOwnsItsScope) {
    tvtest::SinkCapture log;
    auto def = std::make_unique<Def>(log, "1");
    DateTimeScope* first = twoDayScope();
    ASSERT_NE(first, nullptr);
    def->setDateTimeScope(first);
    EXPECT_EQ(def->dateTimeScope(), first);
    const RWEString description = def->dateTimeScopeDescription();
    EXPECT_FALSE(description.isNull());
    def->setDateTimeScope(first);  // the same scope again stays
    EXPECT_EQ(def->dateTimeScope(), first);
    def->setDateTimeScope(twoDayScope());  // frees the first
    EXPECT_EQ(def->dateTimeScopeDescription(), description);
    def->setDateTimeScope(nullptr);  // frees the second
    EXPECT_EQ(def->dateTimeScope(), nullptr);
    def->setDateTimeScope(twoDayScope());
    def.reset();  // frees the third; the sanitizer reports any double or missed free
}

TEST(ReportDefSettings, TheDevelopmentSwitchLogsTheScopeTimes) {
    tvtest::SinkCapture log;
    Def def(log, "1");
    __envCVDevelopment.putEnv("0");
    def.setDateTimeScope(twoDayScope());
    EXPECT_TRUE(log.messages.empty());
    __envCVDevelopment.putEnv("1");
    def.setDateTimeScope(twoDayScope());
    __envCVDevelopment.getEnv();
    ASSERT_EQ(log.messages.size(), 1u);
    const std::string line = log.messages[0];
    EXPECT_EQ(line.rfind("Start: ", 0), 0u) << line;
    EXPECT_NE(line.find("  End: "), std::string::npos) << line;
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(log.levels[0], 2);
}
