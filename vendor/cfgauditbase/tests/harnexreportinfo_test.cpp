// Report task records built from row elements: the 37 columns into their members, the
// column-count rule, stripping, the separator the data server writes as DEL, the flag and
// default rules, the report kind by template id and the line printed per 37-column row.
#include "cfgauditbase/harnexreportinfo.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "domtree/xmlelement.h"
#include "testing/capture.h"

namespace {

const char* const kPrinted = "Processed report definition.\n";

// Task 42 as the task query answers it: template 150 without entity, no page set-up, no
// domain scenario.
std::vector<std::string> fixtureColumns() {
    return {"42", "5", "6", "cell.xls", "Cells", "CFG", "150", "Cell Table", "Config", "T",
            "", "", "55", "12", "", "", "", "", "", "0", "0", "1", "/spool", "Scenarios",
            "North", "Reports", "2", "alice", "2024-03-01 10:15:00", "283", "", "", "1.5", "Y",
            "N", "7", ""};
}

std::string join(const std::vector<std::string>& columns) {
    std::string text;
    for (size_t i = 0; i < columns.size(); ++i) text += (i ? "|" : "") + columns[i];
    return text;
}

// A row element holding the text as its character data.
std::unique_ptr<CvXMLElement> row(const std::string& text) {
    auto e = std::make_unique<CvXMLElement>(nullptr, "OBJECT");
    e->appendText(RWEString(text.data(), text.size()));
    return e;
}

struct Built {
    std::unique_ptr<HarnexReportInfo> info;
    std::string printed;
};

Built build(const std::string& text) {
    auto element = row(text);
    tvtest::CaptureStdout out;
    Built b;
    b.info = std::make_unique<HarnexReportInfo>(element.get());
    b.printed = out.text();
    return b;
}

Built buildWith(int column, const std::string& value) {
    std::vector<std::string> c = fixtureColumns();
    c[column] = value;
    return build(join(c));
}

// The local time through mktime, as a kit time.
unsigned long localKitTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return static_cast<unsigned long>(std::mktime(&tm)) + RWTime::posixOffset;
}

TEST(ReportInfo, TheFixtureRowFillsEveryMember) {
    EXPECT_EQ(join(fixtureColumns()),
              "42|5|6|cell.xls|Cells|CFG|150|Cell Table|Config|T|||55|12||||||0|0|1|/spool|"
              "Scenarios|North|Reports|2|alice|2024-03-01 10:15:00|283|||1.5|Y|N|7|");
    const Built b = build(join(fixtureColumns()));
    const HarnexReportInfo& r = *b.info;
    EXPECT_EQ(b.printed, kPrinted);
    EXPECT_EQ(r.isValid(), 1);
    EXPECT_EQ(r.taskId(), 42);
    EXPECT_EQ(r.value(), 42);  // the collectable integer
    EXPECT_EQ(r.reportTypeId, 5);
    EXPECT_EQ(r.chanSetPlanId, 6);
    EXPECT_EQ(r.fileName, "cell.xls");
    EXPECT_EQ(r.reportName, "Cells");
    EXPECT_EQ(r.reportTypeText, "CFG");
    EXPECT_EQ(r.templateId, 150);
    EXPECT_EQ(r.templateName, "Cell Table");
    EXPECT_EQ(r.templateCategory, "Config");
    EXPECT_EQ(r.templateType, "T");
    EXPECT_EQ(r.getReportType(), ENTITY_REPORT);
    EXPECT_EQ(r.entityId, -1);
    EXPECT_EQ(r.entityName, "");
    EXPECT_EQ(r.scenarioId, "55");
    EXPECT_EQ(r.scenarioQueryId, 12);
    EXPECT_EQ(r.orientation, "");
    EXPECT_EQ(r.reductionRatio, 0.0);
    EXPECT_EQ(r.pagesWide, 0);
    EXPECT_EQ(r.toDisplay, 0);
    EXPECT_EQ(r.toPrinter, 0);
    EXPECT_EQ(r.toFile, 1);
    EXPECT_EQ(r.directory, "/spool");
    EXPECT_EQ(r.scenarioFolder, "Scenarios");
    EXPECT_EQ(r.scenarioName, "North");
    EXPECT_EQ(r.reportFolder, "Reports");
    EXPECT_EQ(r.fileFormat, 2);
    EXPECT_EQ(r.userName, "alice");
    EXPECT_EQ(r.jobTime.seconds(), localKitTime(2024, 3, 1, 10, 15, 0));
    EXPECT_EQ(r.channelNumber, 283);
    EXPECT_EQ(r.domainScenarioId, "-1");
    EXPECT_EQ(r.domainScenarioQueryId, -1);
    EXPECT_EQ(r.mapRadiusScale, 1.5);
    EXPECT_EQ(r.testChannels, 1);
    EXPECT_EQ(r.equippedOnly, 0);
    EXPECT_EQ(r.userId, 7);
    EXPECT_EQ(r.userMacro, "None");
    EXPECT_EQ(r.activeInstanceId(), -1);
    EXPECT_EQ(r.activeSeries, -1);
}

TEST(ReportInfo, RowsThatAreNot37ColumnsStayAtTheDefaults) {
    std::vector<std::string> shorter = fixtureColumns();
    shorter.pop_back();
    std::vector<std::string> longer = fixtureColumns();
    longer.push_back("x");
    for (const std::string& text : {join(shorter), join(longer), std::string()}) {
        SCOPED_TRACE(text);
        const Built b = build(text);
        EXPECT_EQ(b.info->isValid(), 0);
        EXPECT_EQ(b.info->taskId(), -1);
        EXPECT_EQ(b.info->reportName, "");
        EXPECT_EQ(b.info->domainScenarioId, "-1");
        EXPECT_FALSE(b.info->jobTime.isValid());
        EXPECT_EQ(b.printed, "");
    }
    // A row element without character data, and none at all.
    CvXMLElement bare(nullptr, "OBJECT");
    tvtest::CaptureStdout out;
    EXPECT_EQ(HarnexReportInfo(&bare).isValid(), 0);
    EXPECT_EQ(HarnexReportInfo(nullptr).taskId(), -1);
    EXPECT_EQ(out.text(), "");
}

TEST(ReportInfo, ATaskIdOfMinusOnePrintsTheLineAndStaysInvalid) {
    const Built b = buildWith(0, "-1");
    EXPECT_EQ(b.info->isValid(), 0);
    EXPECT_EQ(b.info->reportName, "Cells");  // filled all the same
    EXPECT_EQ(b.printed, kPrinted);
}

TEST(ReportInfo, ItemsLoseTrailingBlanksOnlyAndGetTheirSeparatorBack) {
    std::vector<std::string> c = fixtureColumns();
    c[3] = "  cell.xls \t\r\n";  // fixed-width padding and a line end
    c[4] = "a\177b";             // the data server writes "|" inside a value as DEL
    c[22] = "/sp\177ol\177";
    c[25] = "R\177  ";
    const Built b = build(join(c));
    ASSERT_EQ(b.info->isValid(), 1);
    EXPECT_EQ(b.info->fileName, "  cell.xls");
    EXPECT_EQ(b.info->reportName, "a|b");
    EXPECT_EQ(b.info->directory, "/sp|ol|");
    EXPECT_EQ(b.info->reportFolder, "R|");
}

TEST(ReportInfo, ColumnsReadOnlyWhenNotEmpty) {
    const Built entity = buildWith(10, "4");
    EXPECT_EQ(entity.info->entityId, 4);
    const Built zeroQuery = buildWith(31, "0");
    EXPECT_EQ(zeroQuery.info->domainScenarioQueryId, 0);
    EXPECT_EQ(zeroQuery.info->domainScenarioId, "-1");
    const Built domain = buildWith(30, "77");
    EXPECT_EQ(domain.info->domainScenarioId, "77");
    const Built macro = buildWith(36, "None");
    EXPECT_EQ(macro.info->userMacro, "None");
    const Built setMacro = buildWith(36, "Fmt");
    EXPECT_EQ(setMacro.info->userMacro, "Fmt");
    // Numbers read as atoi and atof read them; no number is 0.
    const Built numbers = buildWith(13, "12abc");
    EXPECT_EQ(numbers.info->scenarioQueryId, 12);
    EXPECT_EQ(buildWith(32, "x").info->mapRadiusScale, 0.0);
    EXPECT_EQ(buildWith(16, "0.25").info->reductionRatio, 0.25);
    EXPECT_EQ(buildWith(0, "abc").info->taskId(), 0);
    EXPECT_FALSE(buildWith(28, "01/03/2024").info->jobTime.isValid());
}

TEST(ReportInfo, FlagTexts) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"N", 0}, {"Y", 1}, {"", 0}, {"no", 1}, {"n", 0}, {"y", 1}, {"yes", 1}, {" ", 0}};
    for (const auto& [text, flag] : cases) {
        SCOPED_TRACE("'" + text + "'");
        EXPECT_EQ(buildWith(33, text).info->testChannels, flag);
        EXPECT_EQ(buildWith(34, text).info->equippedOnly, flag);
    }
}

TEST(ReportInfo, ReportKindByTemplateId) {
    const std::vector<std::pair<std::string, ReportType>> cases = {
        {"100", SCENARIO_REPORT}, {"101", ENTITY_REPORT}, {"199", ENTITY_REPORT},
        {"200", MAP_REPORT},      {"-5", SCENARIO_REPORT}};
    for (const auto& [id, kind] : cases) {
        SCOPED_TRACE(id);
        const Built b = buildWith(6, id);
        EXPECT_EQ(b.info->getReportType(), kind);
    }
    // The report type id plays no part.
    EXPECT_EQ(buildWith(1, "300").info->getReportType(), ENTITY_REPORT);
}

TEST(ReportInfo, ActiveInstanceAndSeries) {
    const Built b = build(join(fixtureColumns()));
    b.info->setActiveInstance(17, -1);
    EXPECT_EQ(b.info->activeInstanceId(), 17);
    EXPECT_EQ(b.info->activeSeries, -1);
    b.info->setActiveInstance(3, 2);
    EXPECT_EQ(b.info->activeInstanceId(), 3);
    EXPECT_EQ(b.info->activeSeries, 2);
}

}  // namespace
