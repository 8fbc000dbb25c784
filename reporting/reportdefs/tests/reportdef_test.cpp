// The report definition: defaults, kind and dimension codes, predicates, the main row and
// its decisions, filters, task data, derived accessors and a whole dataset answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubclient/xmlresponse.h"
#include "kitext/tokenizer.h"
#include "reportdefs/reportdef.h"
#include "testing/capture.h"
#include "testing/logsink.h"
#include "testing/thrown.h"

using tvtest::messageOf;

namespace {

// Job times are local: every test here runs in one fixed zone.
const bool zonePinned = [] {
    setenv("TZ", "America/Chicago", 1);
    tzset();
    return true;
}();

// A main row of 57 values; `values` replaces some by their 1-based position.
std::string mainRow(const std::map<int, std::string>& values) {
    std::map<int, std::string> row = {{1, "1"},     {2, "J9"},    {3, "Network Element and Hour"},
                                      {4, "r.txt"}, {5, "2024-03-01 10:30:00"},
                                      {9, "4"},     {10, "3600"}, {11, "Traffic"},
                                      {21, "0"},    {22, "0"}};
    for (const auto& [k, v] : values) row[k] = v;
    std::string text;
    for (int i = 1; i <= 57; ++i) {
        if (i > 1) text += '|';
        text += row[i];
    }
    return text;
}

void readMain(ReportDef& def, const std::string& row, const char* id = "42") {
    CvStringTokenizer values(row.c_str(), '|', 0, '\x7f');
    def.addReportDef(id, values);
}

template <class Read>
void readRow(Read read, const std::string& row) {
    CvStringTokenizer values(row.c_str(), '|', 0, '\x7f');
    read(values);
}

// Gives tests the time aggregation directly.
class Probe : public ReportDef {
  public:
    using ReportDef::ReportDef;
    void aggregate(char letter) { _timeAggregation = static_cast<TimeAggregationType>(letter); }
};

const char* const fieldRow = "7:1:42|1|calls|45|calls|12|Descending|1|Calls|Total|cattr|note";

}  // namespace

TEST(ReportDef, FreshDefinitionsAnswerTheirDefaults) {
    tvtest::SinkCapture log;
    ReportDef def(log, "42");
    EXPECT_EQ(def.Id(), "42");
    EXPECT_EQ(def.bhFieldDescription(), "UNKNOWN");
    EXPECT_EQ(def.bhClusterEntityName(), "UNKNOWN");
    EXPECT_EQ(def.gosLabelDefualt(), 1);
    EXPECT_EQ(def.pagesWide(), "1");
    EXPECT_EQ(def.pagesTall(), "1");
    EXPECT_EQ(def.manRedRatio(), "100");
    EXPECT_EQ(def.splitKeyCount(), 0);
    EXPECT_EQ(def.busyHourEntityId(), "");
    EXPECT_EQ(def.busyHourId(), "");
    EXPECT_EQ(def.numCRFields(), 0);
    EXPECT_EQ(def.dsTimeout(), 600);
    EXPECT_EQ(def.scheduleUserId(), -1);
    EXPECT_EQ(def.dtsFrequencyId(), -1);
    EXPECT_EQ(def.kind(), 0);
    EXPECT_EQ(def.dateTimeScope(), nullptr);
    EXPECT_EQ(&def.logUser(), &log);

    // Through the library's interface: the definition's own answers, except the
    // grade-of-service default flag, which keeps the library's 0.
    const ReportControlData& control = def;
    EXPECT_EQ(control.manRedRatio(), "100");
    EXPECT_EQ(control.bhClusterEntityName(), "UNKNOWN");
    EXPECT_EQ(control.gosLabelDefault(), 0);
    EXPECT_EQ(control.disableSysMacros(), "N");

    ReportContent content(log, "42");
    EXPECT_EQ(content.busyHourId(), "0");
    EXPECT_EQ(content.busyHourEntityId(), "0");
    EXPECT_EQ(content.dtsFrequencyId(), -1);
    EXPECT_EQ(content.isElementAndTime(), 0);
    EXPECT_EQ(content.jobTime().isValid(), false);
    const ReportControlData& plain = content;
    EXPECT_EQ(plain.pagesWide(), "");
    EXPECT_EQ(plain.usingBusyHour(), 0);

    ReportContent internal(log, "43", "3", "12", "0", TimeAggHour, TimeAggNone, 7, 3600, 1);
    EXPECT_EQ(internal.strategy(), 2);
    EXPECT_EQ(internal.dtsFrequencyId(), 7);
    EXPECT_EQ(internal.dtsFrequency(), 3600);
    EXPECT_EQ(internal.store(), 1);
    EXPECT_EQ(internal.entityId(), "12");
    EXPECT_EQ(internal.timeAggregation().type(), TimeAggHour);
}

TEST(ReportDef, KindAndDimensionCodes) {
    tvtest::SinkCapture log;
    ReportDef def(log, "42");
    const std::vector<std::pair<const char*, int>> kinds = {{"Traffic", 'B'}, {"TrafficX", 'T'}, {"Hourly", 'H'}, {"", 0}};
    for (const auto& [text, code] : kinds) {
        def.setReportKind(text);
        EXPECT_EQ(def.kind(), code) << text;
    }

    EXPECT_EQ(def.dimensionTypeString(), "");
    const std::vector<std::pair<const char*, int>> dims = {{"DABH", 1}, {"PABH3", 2}, {"PABH5", 3}, {"BDAV5", 4}};
    for (const auto& [text, code] : dims) {
        def.setDimensionType(text);
        EXPECT_EQ(def.dimensionType(), code) << text;
        EXPECT_EQ(def.dimensionTypeString(), text);
    }
    def.setDimensionType("PABH5");
    def.setDimensionType("pabh5");
    def.setDimensionType("");
    EXPECT_EQ(def.dimensionType(), 3);
    EXPECT_EQ(ReportDef::dimensionTypeText(5), "");
}

TEST(ReportDef, Predicates) {
    struct Case {
        std::map<int, std::string> values;
        int busyHour, storedBusyHour, nHigh, nHighHours, cpFail, confidence;
    };
    const std::vector<Case> cases = {
        {{{29, "17"}, {21, "0"}, {22, "2"}}, 1, 1, 0, 0, 0, 0},
        {{{30, "5"}, {21, "0"}, {22, "0"}}, 1, 0, 0, 0, 0, 0},
        {{{29, "17"}, {21, "-1"}, {22, "2"}}, 0, 0, 0, 0, 0, 0},
        {{{29, "17"}, {21, "3"}, {22, "2"}}, 0, 0, 0, 0, 0, 0},
        {{{11, "Hourly"}, {21, "0"}, {22, "4"}}, 0, 0, 1, 1, 0, 0},
        {{{11, "Daily"}, {21, "0"}, {22, "4"}}, 0, 0, 1, 0, 0, 0},
        {{{11, "Hourly"}, {21, "2"}, {22, "1"}}, 0, 0, 0, 1, 0, 0},
        {{{38, "3"}}, 0, 0, 0, 0, 1, 0},
        {{{52, "Confidence"}}, 0, 0, 0, 0, 0, 1},
    };
    tvtest::SinkCapture log;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        ReportDef def(log, "42");
        readMain(def, mainRow(c.values));
        EXPECT_EQ(def.usingBusyHour(), c.busyHour) << i;
        EXPECT_EQ(def.usingStoredBusyHour(), c.storedBusyHour) << i;
        EXPECT_EQ(def.doNHigh(), c.nHigh) << i;
        EXPECT_EQ(def.nHighHours(), c.nHighHours) << i;
        EXPECT_EQ(def.isCPFail(), c.cpFail) << i;
        EXPECT_EQ(def.isConfidenceReport(), c.confidence) << i;
    }

    ReportDef stored(log, "42");
    readMain(stored, mainRow({{29, "17"}, {22, "2"}, {34, "0"}}));
    EXPECT_EQ(stored.summarySourceId(), "17");
    EXPECT_EQ(stored.summarySource().type(), TimeAggDay);

    ReportDef xml(log, "42");
    EXPECT_EQ(xml.visualize(), 0);
    xml.setOutputToXML();
    EXPECT_EQ(xml.doRaw(), 1);
    EXPECT_EQ(xml.spoolFile(), "-");
}

TEST(ReportDef, MainRowDecisions) {
    struct Case {
        int seconds;
        const char* groupBy;
        const char* kind;
        const char* countType;
        char aggregation;
        int strategy;
        char matrix;
        int cpFailCountType;
        const char* failure;
    };
    const std::vector<Case> cases = {
        {3600, "Network Element and Hour", "Traffic", "0", 'H', 1, 'N', 0, nullptr},
        {86400, "Network Element and Day", "Traffic", "0", 'D', 1, 'N', 0, nullptr},
        {0, "Hour and Network Element", "Traffic", "0", 'H', 2, 'N', 0, nullptr},
        {3600, "Network Element", "Traffic", "0", 'H', 1, 'N', 0, nullptr},
        {900, "All Hours and Network Element", "Traffic", "0", 'Q', 1, 'N', 0, nullptr},
        {3600, "Forecast Week and Network Element", "Traffic", "0", 'H', 2, 'N', 0, nullptr},
        {3600, "Historical Network Element and Week", "Traffic", "0", 'H', 1, 'N', 0, nullptr},
        {3600, "File Type and Hour", "Traffic", "0", 'H', 1, 'N', 0, nullptr},
        {3600, "Hour and File Type", "Traffic", "0", 'H', 2, 'N', 0, nullptr},
        {900, "Matrix Month and Day", "Traffic", "0", 'H', 2, 'M', 0, nullptr},
        {900, "Matrix Week and Day", "Traffic", "0", 'H', 2, 'W', 0, nullptr},
        {3600, "Network Elem", "Summary", "0", 'H', 0, 'N', 0,
         "Unrecognized value for report definition group by: Network Elem"},
        {3600, "whatever", "Daily", "0", 'D', 3, 'N', 0, nullptr},
        {3600, "whatever", "Hourly", "0", 'H', 3, 'N', 0, nullptr},
        {3600, "whatever", "Traffic", "2", 'H', 1, 'N', 2, nullptr},
        {3600, "", "Traffic", "0", 'H', 0, 'N', 0, nullptr},
        {3600, "Network Element and Hour", "Other", "0", 'H', 1, 'N', 7, nullptr},
        // The handoff fix-up comes after the rules, which saw no call-failure count.
        {3600, "whatever", "Other", "0", 'H', 0, 'N', 0,
         "Unrecognized value for report definition group by: whatever"},
    };
    tvtest::SinkCapture log;
    for (const Case& c : cases) {
        ReportDef def(log, "42");
        const std::string row = mainRow({{3, c.groupBy}, {10, std::to_string(c.seconds)}, {11, c.kind}, {38, c.countType}});
        const std::string thrown = messageOf([&] { readMain(def, row); });
        EXPECT_EQ(thrown, c.failure ? c.failure : "(no exception)") << c.groupBy;
        EXPECT_EQ(def.jobId(), "J9") << c.groupBy;
        EXPECT_EQ(def.timeAggregation().type(), c.aggregation) << c.groupBy << " " << c.kind;
        EXPECT_EQ(def.strategy(), c.strategy) << c.groupBy << " " << c.kind;
        EXPECT_EQ(def.matrixAggregation().type(), c.matrix) << c.groupBy;
        EXPECT_EQ(def.getCPFailType(), c.cpFailCountType) << c.groupBy << " " << c.kind;
    }

    ReportDef forecast(log, "42");
    readMain(forecast, mainRow({{3, "Historical Week and Network Element"}}));
    EXPECT_EQ(forecast.forecastType(), 2);
    EXPECT_EQ(forecast.strategy(), 2);
}

TEST(ReportDef, MainRowFillsEveryMember) {
    std::map<int, std::string> values;
    for (int i = 1; i <= 57; ++i) (values[i] = "v") += std::to_string(i);
    const std::map<int, std::string> numbers = {
        {3, "Network Element and Hour"}, {5, "2024-03-01 10:30:00"}, {9, "7"}, {10, "3600"}, {11, "Traffic"},
        {12, "1"}, {13, "1"}, {14, "0"}, {15, "1"}, {20, "1"}, {21, "1"}, {22, "3"}, {37, "12"}, {38, "0"},
        {41, "88"}, {42, "BDAV5"}, {43, "1.5"}, {44, "2.5x"}, {45, "-3"}, {46, "0.25"}, {47, "5"}, {48, "6"},
        {49, "7"}, {50, "1"}, {51, "1"}, {52, "Standard"}, {53, "1"}};
    for (const auto& [k, v] : numbers) values[k] = v;
    tvtest::SinkCapture log;
    ReportDef def(log, "42");
    readMain(def, mainRow(values));

    EXPECT_EQ(def.jobId(), "v2");
    EXPECT_EQ(def.reportFile(), "v4");
    EXPECT_EQ(def.jobTime().asString("%Y-%m-%d %H:%M:%S"), "2024-03-01 10:30:00");
    EXPECT_EQ(def.tzRegion(), "v6");
    EXPECT_EQ(def.contextId(), "v7");
    EXPECT_EQ(def.entityId(), "v8");
    EXPECT_EQ(def.frequencyId(), 7);
    EXPECT_EQ(def.frequency(), 3600);
    EXPECT_EQ(def.kind(), 'B');
    EXPECT_EQ(def.doIndividual() * 100 + def.doSummary() * 10 + def.doRaw(), 110);
    EXPECT_EQ(def.doMissingData(), 1);
    EXPECT_EQ(def.indSortType() + def.sumSortType() + def.indGraphType() + def.sumGraphType(), "v16v17v18v19");
    EXPECT_EQ(def.doStored(), 1);
    EXPECT_EQ(def.lowRank(), 1);
    EXPECT_EQ(def.highRank(), 3);
    EXPECT_EQ(def.scenarioId() + def.scenarioName() + def.scenarioKey() + def.bhScenarioId(), "v23v24v25v26");
    EXPECT_EQ(def.folderName(), "v27");
    EXPECT_EQ(def.scheduleUser(), "v28");
    EXPECT_EQ(def.labelDefinition(), "");
    EXPECT_EQ(def.busyHourId() + def.bhClusterEntityId() + def.busyHourEntityId() + def.bhFieldId() + def.bhField(),
              "v29v30v31v32v33");
    EXPECT_EQ(def.ReportContent::summarySourceId(), "v34");
    EXPECT_EQ(def.summarySourceFrequency(), "v35");
    EXPECT_EQ(def.dn(), "v36");
    EXPECT_EQ(def.threshold(), 12);
    EXPECT_EQ(def.reportName(), "v39");
    EXPECT_EQ(def.bhBrokenEntityName(), "v40");
    EXPECT_EQ(def.scheduleUserId(), 88);
    EXPECT_EQ(def.dimensionType(), 4);
    EXPECT_DOUBLE_EQ(def.forecastThreshold(), 1.5);
    EXPECT_DOUBLE_EQ(def.forecastCurrentThreshold(), 2.5);
    EXPECT_DOUBLE_EQ(def.forecastFinalThreshold(), -3.0);
    EXPECT_DOUBLE_EQ(def.forecastCorrelationThreshold(), 0.25);
    EXPECT_EQ(def.n1Days() * 100 + def.n2Days() * 10 + def.n3Days(), 567);
    EXPECT_EQ(def.pabh(), 1);
    EXPECT_EQ(def.store(), 1);
    EXPECT_EQ(def.reportTypeText(), "Standard");
    EXPECT_EQ(def.transientReportDef(), 1);
    EXPECT_EQ(def.scenarioFolder() + def.templateName() + def.templateFolder(), "v54v55v56");

    // A foreign id leaves everything as it was.
    readMain(def, mainRow({{2, "other"}}), "41");
    EXPECT_EQ(def.jobId(), "v2");

    // A short row: the rest reads as empty texts and zeros; a bad job time is no time.
    ReportDef shortRow(log, "42");
    readMain(shortRow, "1|J1|Network Element|f|yesterday|tz|3|12|4|3600|Traffic|1|1|1|1|A|D|G|H|1");
    EXPECT_EQ(shortRow.doStored(), 1);
    EXPECT_FALSE(shortRow.jobTime().isValid());
    EXPECT_EQ(shortRow.scenarioId(), "");
    EXPECT_EQ(shortRow.templateFolder(), "");
    EXPECT_EQ(shortRow.scheduleUserId(), 0);
    EXPECT_EQ(shortRow.dimensionType(), 0);
    EXPECT_EQ(shortRow.reportTypeText(), "");
    EXPECT_EQ(shortRow.highRank(), 0);
}

// Ranks whose rank + 1 or count (high - low + 1) an int cannot hold are refused, naming
// the field; the largest rank it can hold is read and answered.
TEST(ReportDef, RanksBeyondTheArithmeticAreRefused) {
    const struct {
        const char *low, *high, *message;  // "": read
    } cases[] = {
        {"0", "2147483647", "ReportDef: highRank 2147483647 is out of range"},
        {"2147483647", "2147483647", "ReportDef: lowRank 2147483647 is out of range"},
        {"-2147483648", "2147483646",
         "ReportDef: highRank 2147483646 and lowRank -2147483648 span more ranks than the definition holds"},
        {"0", "2147483646", ""},
    };
    tvtest::SinkCapture log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.high);
        ReportDef def(log, "42");
        const std::string thrown =
            messageOf([&] { readMain(def, mainRow({{21, c.low}, {22, c.high}, {29, "17"}})); }, "");
        EXPECT_EQ(thrown, c.message);
        if (*c.message) continue;
        EXPECT_EQ(def.highRankString(), "2147483647");
        EXPECT_EQ(def.busyHourDef().numberOfHours, 2147483647);
    }
}

TEST(ReportDef, FiltersOnFields) {
    tvtest::SinkCapture log;
    ReportDef def(log, "42");
    readRow([&](CvTokenizer& v) { def.addReportFieldDef(v); }, fieldRow);
    tvtest::CaptureStderr err;
    readRow([&](CvTokenizer& v) { def.addReportFilterDef(v); }, "7|7:1:42|1|> 5");
    readRow([&](CvTokenizer& v) { def.addReportFilterDef(v); }, "7|7:1:42|3|< 9");
    EXPECT_EQ(def.criteriaDepth(), 3);
    ASSERT_NE(def.fieldFromId("7:1:42")->criteria(), nullptr);
    const std::string trace = err.take();
    EXPECT_NE(trace.find("ReportDef::addReportFilterDef"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Adding Filter: 0: calls > 5"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Adding Filter: 2: calls < 9"), std::string::npos) << trace;

    for (const char* row : {"7|7:1:42|0|> 5", "7|7:1:42|-2147483648|> 5"})
        EXPECT_EQ(messageOf([&] { readRow([&](CvTokenizer& v) { def.addReportFilterDef(v); }, row); }),
                  "ReportDef::addReportFilterDef - Negative report ordinal.")
            << row;
    EXPECT_EQ(messageOf([&] { readRow([&](CvTokenizer& v) { def.addReportFilterDef(v); }, "7|7:9:42|1|> 5"); }),
              "Program Error. No field found for fieldFilter. ReportFieldId := 7:9:42");
    // The trace line comes even for a filter whose field is missing.
    EXPECT_NE(err.take().find("Adding Filter: 0: > 5"), std::string::npos);
    EXPECT_EQ(def.criteriaDepth(), 3);

    // A user-defined report's fields join their heading lines with nothing.
    ReportDef udr(log, "42");
    readMain(udr, mainRow({{52, "UDR"}}));
    readRow([&](CvTokenizer& v) { udr.addReportFieldDef(v); }, fieldRow);
    readRow([&](CvTokenizer& v) { udr.addReportFieldDef(v); }, "7:2:42|2|drops|46|drops|12||1|Drops|All||");
    ASSERT_EQ(udr.ReportFieldList::entries(), 2);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(udr.fieldDef(i)->headerInternalSeparator(), "") << i;
    EXPECT_EQ(def.fieldDef(0)->headerInternalSeparator(), " ");
}

TEST(ReportDef, TaskDataAndSettings) {
    tvtest::SinkCapture log;
    ReportDef def(log, "42");
    readRow([&](CvTokenizer& v) { def.addTaskInfo(v); }, "1|run.log|out.spl|dict|scen|bh|30|120|2048|pm|15|Cell");
    EXPECT_EQ(def.logFile() + def.spoolFile() + def.dictionaryDS() + def.scenarioDS() + def.busyHourDS(),
              "run.logout.spldictscenbh");
    EXPECT_EQ(def.timeAlignment(), 30);
    EXPECT_EQ(def.dsTimeout(), 120);
    EXPECT_EQ(def.maxProcessSize(), 2048);
    EXPECT_EQ(def.cvpmService(), "pm");
    EXPECT_EQ(def.waitForDataLoadTime(), 15);
    EXPECT_EQ(def.entityNameForDepend(), "Cell");

    def.setTaskData("a.log", "a.spl", "pm2", "fx", 1, 60, 9, 2, "Sector");
    EXPECT_EQ(def.logFile() + def.spoolFile() + def.cvpmService() + def.scenarioDS(), "a.loga.splpm2fx");
    EXPECT_EQ(def.dictionaryDS() + def.busyHourDS(), "dictbh");
    EXPECT_EQ(def.timeAlignment() * 1000 + def.dsTimeout() * 10 + def.maxProcessSize(), 1609);
    EXPECT_EQ(def.waitForDataLoadTime(), 2);
    EXPECT_EQ(def.entityNameForDepend(), "Sector");

    readRow([&](CvTokenizer& v) { def.addAttributeData("42", v); }, "StartOfWeek|2|1");
    readRow([&](CvTokenizer& v) { def.addAttributeData("41", v); }, "Foreign|x|2");
    readRow([&](CvTokenizer& v) { def.addAttributeData("42", v); }, "StartOfWeek|3|3");
    ASSERT_EQ(def.attributes().entries(), 2);
    EXPECT_EQ(def.attributes().value("StartOfWeek"), "2");
    EXPECT_EQ(def.attributes().valueAt(1), "3");
}

TEST(ReportDef, SortColumnAndAggregationNames) {
    struct Case {
        std::map<int, std::string> values;
        int column;
    };
    const std::vector<Case> cases = {
        {{{11, "N-High"}}, 2},
        {{{52, "PCMD Message"}}, 0},
        {{{52, "UDR"}}, 0},
        {{}, 1},
        {{{11, "Other"}}, 0},
        {{{29, "17"}, {3, "Week and Network Element"}, {10, "0"}}, 2},
        {{{29, "17"}, {3, "Network Element and Week"}, {10, "0"}}, 2},
        {{{29, "17"}, {3, "Network Element and Day"}, {10, "0"}}, 1},
    };
    tvtest::SinkCapture log;
    for (size_t i = 0; i < cases.size(); ++i) {
        ReportDef def(log, "42");
        readMain(def, mainRow(cases[i].values));
        EXPECT_EQ(def.getSortColumn(), cases[i].column) << i;
    }

    const std::vector<std::pair<char, const char*>> names = {
        {'A', "All Hours"}, {'B', "Two"},   {'D', "Day"},       {'F', "Five"},       {'H', "Hour"},
        {'M', "Month"},     {'O', "One"},   {'P', "Half"},      {'Q', "Quarter"},    {'T', "Ten"},
        {'U', "Week-Hour"}, {'V', "Month-Hour"}, {'W', "Week"}, {'Y', "Year"},       {'X', "None"},
        {'N', "None"}};
    Probe probe(log, "42");
    for (const auto& [letter, name] : names) {
        probe.aggregate(letter);
        EXPECT_EQ(probe.aggregationString(), name) << letter;
    }
}

TEST(ReportDef, ContentAsXML) {
    tvtest::SinkCapture log;
    ReportDef def(log, "42");
    readMain(def, mainRow({{6, "US/Central"}, {7, "3"}, {8, "12"}}));
    std::unique_ptr<CvXMLElement> element(def.ReportContent::asXML());
    EXPECT_EQ(CvXMLio::writeToString(element.get(), CvXMLio::XMLCompact),
              "<ReportDefinition jobTime=\"2024-03-01 10:30:00\" tzRegion=\"US/Central\" contextId=\"3\" "
              "entityId=\"12\"/>");
}

TEST(ReportDef, WholeDatasetAnswer) {
    auto object = [](const char* cls, const std::string& data) {
        return "<OBJECT Class=\"" + std::string(cls) + "\"><![CDATA[" + data + "]]></OBJECT>";
    };
    const std::string answer =
        "<RESPONSE><DATASET Separator=\"|\"><DATA>" + object("TaskInfo", "1|run.log|out.spl|d|s|b|0|90|0|pm|0|") +
        object("ReportDef", mainRow({{11, "Hourly"}, {21, "0"}, {22, "4"}})) +
        object("ReportOutputOptions", "Landscape|Fit|80|2|3|ss|macro|1|0|1|,|/tmp/out|0|2|CSV Visualize|key|Y") +
        object("AttributeData", "StartOfWeek|2|1") + object("AttributeData", "StartOfWeek|5|2") +
        object("Template", fieldRow) + object("Filter", "7|7:1:42|2|> 5") +
        object("Table1", "7|7:9:42|1|> 5") + object("Table1", "junk") + "</DATA></DATASET></RESPONSE>";
    tvtest::SinkCapture log;
    ReportDef def(log, "42");
    tvtest::CaptureStderr err;
    XMLResponse parser(&def);
    parser.parse(RWEString(answer.c_str()), FlatXMLResponse::START);

    EXPECT_EQ(def.dsTimeout(), 90);
    EXPECT_EQ(def.nHighHours(), 1);
    EXPECT_EQ(def.strategy(), 3);
    EXPECT_EQ(def.orientation(), "Landscape");
    EXPECT_EQ(def.pagesWide(), "2");
    EXPECT_EQ(def.manRedRatio(), "80");
    EXPECT_EQ(def.separator(), ",");
    EXPECT_EQ(def.visualize(), 1);
    EXPECT_EQ(def.toDisplay() * 10 + def.toFile(), 11);
    ASSERT_EQ(def.attributes().entries(), 2);
    EXPECT_EQ(def.attributes().valueAt(1), "5");
    EXPECT_EQ(def.ReportFieldList::entries(), 1);
    EXPECT_EQ(def.criteriaDepth(), 2);
    EXPECT_EQ(def.currentClass(), "");
    EXPECT_NE(err.text().find("Adding Filter: 1: calls > 5"), std::string::npos);
}
