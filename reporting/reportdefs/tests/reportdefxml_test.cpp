// The XML forms of a report definition and its rebuilding from the definition dataset.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "deftest.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubclient/xmlresponse.h"
#include "kit/collections.h"
#include "reportdefs/dtscopereader.h"
#include "reportdefs/reportdef.h"
#include "reportdefs/reportdefxmlreader.h"
#include "reportdefs/storedsummary.h"
#include "testing/logsink.h"
#include "testing/thrown.h"

using tvtest::messageOf;

using deftest::Def;
using deftest::twoDayScope;

namespace {

// The request document: RESPONSE / DATASET with SCHEMA and DATA, filled by the definition
// and then its scope.
std::string dataset(const ReportDef& def) {
    CvXMLElement root(nullptr, "RESPONSE");
    CvXMLElement* ds = root.appendElement("DATASET");
    ds->setAttribute("Separator", "|", 0);
    CvXMLElement* schema = ds->appendElement("SCHEMA");
    CvXMLElement* data = ds->appendElement("DATA");
    def.xmlSchema(schema);
    def.xmlData(data);
    if (def.dateTimeScope()) {
        def.dateTimeScope()->xmlSchema(schema);
        def.dateTimeScope()->xmlData(data);
    }
    return CvXMLio::writeToString(&root).data();
}

std::vector<const CvXMLElement*> children(const CvXMLElement& e, const char* name = nullptr) {
    std::vector<const CvXMLElement*> out;
    int i = 0;
    while (const CvXMLElement* c = e.getElement(i, name)) out.push_back(c);
    return out;
}

std::vector<std::string> classes(const CvXMLElement& parent, const char* element) {
    std::vector<std::string> out;
    for (const CvXMLElement* c : children(parent, element))
        out.push_back(c->getAttribute(element == std::string("CLASS") ? "Name" : "Class").data());
    return out;
}

std::string rowOf(const CvXMLElement& data, const char* cls) {
    for (const CvXMLElement* c : children(data, "OBJECT"))
        if (c->getAttribute("Class") == cls) return c->getCharacterDataString().data();
    return "(none)";
}

}  // namespace

TEST(ReportDefXML, DatasetRoundTrip) {
    tvtest::SinkCapture log;
    Def src(log, "42");
    src.setTaskData("run.log", "spool", "cvpm", "scen", 3600, 300, 512, 60, "Cell");
    src._dictionaryDS = "dict";
    src._busyHourDS = "bh";
    src._jobTime = RWTime(RWDate(3, 3, 2004), 10, 30);
    src._reportName = "A|B";
    src._folderName = "x]]>y";
    src._forecastThreshold = 0.25;
    src.setReportKind("Standard");
    src.field(1, "calls");
    ReportFieldDef* drops = src.field(2, "drops");
    drops->addCriteria("> 5", 0);
    drops->addCriteria("< 9", 1);
    src._attributes.add("a", "1");
    src._attributes.add("a", "2");
    src._attributes.add("b", "");
    src._attributes.add("a", "3");
    for (const char* id : {"5", "6", "7"})
        src._storedSummaries.insert(
            new StoredSummaryDef(id, "Day", "12", RWDate(1, 3, 2004), RWDate(9, 3, 2004), 0));
    src.setDateTimeScope(twoDayScope("42"));
    const std::string text = dataset(src);

    Def dst(log, "99");
    ReportDefXMLReader reader(dst);
    reader.read(text);
    EXPECT_EQ(dst.Id(), "99");
    EXPECT_EQ(dst.reportName(), "A|B");
    EXPECT_EQ(dst.folderName(), "x]]>y");
    EXPECT_EQ(dst.kind(), 'S');
    EXPECT_EQ(dst.jobTime(), src.jobTime());
    EXPECT_EQ(dst.forecastThreshold(), 0.25);
    EXPECT_EQ(dst.logFile(), "run.log");
    EXPECT_EQ(dst.spoolFile(), "spool");
    EXPECT_EQ(dst.dictionaryDS(), "dict");
    EXPECT_EQ(dst.scenarioDS(), "scen");
    EXPECT_EQ(dst.busyHourDS(), "bh");
    EXPECT_EQ(dst.timeAlignment(), 3600);
    EXPECT_EQ(dst.dsTimeout(), 300);
    EXPECT_EQ(dst.maxProcessSize(), 512);
    EXPECT_EQ(dst.cvpmService(), "cvpm");
    EXPECT_EQ(dst.waitForDataLoadTime(), 60);
    EXPECT_EQ(dst.entityNameForDepend(), "Cell");
    EXPECT_EQ(dst.scheduleUserId(), src.scheduleUserId());
    EXPECT_EQ(dst.outputOptions().pagesWide, src.outputOptions().pagesWide);
    ASSERT_EQ(dst.entries(), 2);
    EXPECT_EQ(dst.fieldDef(0)->name(), "calls");
    EXPECT_EQ(dst.fieldDef(0)->criteria(), nullptr);
    ASSERT_NE(dst.fieldDef(1)->criteria(), nullptr);
    EXPECT_EQ(dst.criteriaDepth(), 2);
    ASSERT_EQ(dst.attributes().entries(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(dst.attributes().nameAt(i), src.attributes().nameAt(i));
        EXPECT_EQ(dst.attributes().valueAt(i), src.attributes().valueAt(i));
    }
    ASSERT_NE(dst.dateTimeScope(), nullptr);
    EXPECT_EQ(dst.dateTimeScope()->firstTime(), src.dateTimeScope()->firstTime());
    EXPECT_EQ(dst.dateTimeScope()->lastTime(), src.dateTimeScope()->lastTime());
    EXPECT_EQ(dst.dateTimeScopeDescription(), src.dateTimeScopeDescription());

    // Written again, the copy gives the same document but for the id and the stored
    // summaries, which the definition's own reader passes over.
    std::string again = dataset(dst);
    for (size_t at; (at = again.find("99")) != std::string::npos;) again.replace(at, 2, "42");
    src._storedSummaries.clearAndDestroy();
    EXPECT_EQ(again, dataset(src));

    RWOrdered summaries;
    StoredSummaryReader summaryReader(summaries, 0);
    XMLResponse(&summaryReader).parse(RWEString(text.c_str()), FlatXMLResponse::START);
    EXPECT_EQ(summaries.entries(), 3u);
    summaries.clearAndDestroy();

    reader.read(text);
    EXPECT_EQ(dst.attributes().entries(), 8);
}

TEST(ReportDefXML, DatasetLayout) {
    tvtest::SinkCapture log;
    Def empty(log, "1");
    CvXMLElement schema(nullptr, "SCHEMA");
    CvXMLElement data(nullptr, "DATA");
    empty.xmlSchema(&schema);
    empty.xmlData(&data);
    EXPECT_EQ(classes(schema, "CLASS"),
              (std::vector<std::string>{"TaskInfo", "ReportDef", "ReportOutputOptions",
                                        "AttributeData", "Template", "Filter"}));
    EXPECT_EQ(children(*children(schema, "CLASS")[1]).size(), 56u);
    EXPECT_EQ(classes(data, "OBJECT"),
              (std::vector<std::string>{"TaskInfo", "ReportDef", "ReportOutputOptions"}));
    const std::string row = rowOf(data, "ReportDef");
    EXPECT_EQ(std::count(row.begin(), row.end(), '|'), 56) << row;
    EXPECT_EQ(rowOf(data, "TaskInfo"), "1||||||0|600|0||0|");

    Def full(log, "1");
    full.field(1, "calls");
    for (const char* id : {"5", "6", "7"})
        full._storedSummaries.insert(new StoredSummaryDef(id, "Day", "12", RWDate(), RWDate(), 1));
    CvXMLElement schema2(nullptr, "SCHEMA");
    CvXMLElement data2(nullptr, "DATA");
    full.xmlSchema(&schema2);
    full.xmlData(&data2);
    EXPECT_EQ(classes(schema2, "CLASS").back(), "StoredSummary");
    EXPECT_EQ(classes(schema2, "CLASS").size(), 7u);
    EXPECT_EQ(classes(data2, "OBJECT"),
              (std::vector<std::string>{"TaskInfo", "ReportDef", "ReportOutputOptions", "Template",
                                        "StoredSummary", "StoredSummary", "StoredSummary"}));

    // Group-by texts of the row: matrix first, then the strategy.
    full._strategy = 2;
    full._timeAggregation = TimeAggHour;
    CvXMLElement data3(nullptr, "DATA");
    full.xmlData(&data3);
    EXPECT_NE(rowOf(data3, "ReportDef").find("|Hour and Network Element|"), std::string::npos);
    full._matrixAggregation = TimeAggWeek;
    CvXMLElement data4(nullptr, "DATA");
    full.xmlData(&data4);
    EXPECT_NE(rowOf(data4, "ReportDef").find("|Matrix Week and Day|"), std::string::npos);

    full._matrixAggregation = static_cast<TimeAggregationType>('X');
    CvXMLElement data5(nullptr, "DATA");
    EXPECT_EQ(messageOf([&] { full.xmlData(&data5); }),
              "ReportDef - bad value for _matrixAggregation: 88");
    EXPECT_EQ(classes(data5, "OBJECT"), (std::vector<std::string>{"TaskInfo"}));
}

TEST(ReportDefXML, DescriptionElement) {
    tvtest::SinkCapture log;
    Def def(log, "1");
    def._strategy = 2;
    def._timeAggregation = TimeAggDay;
    def._attributes.add("a", "1");
    std::unique_ptr<CvXMLElement> e(def.asXML());
    const char* const names[] = {"jobTime",
                                 "tzRegion",
                                 "contextId",
                                 "entityId",
                                 "Kind",
                                 "reportKind",
                                 "groupBy",
                                 "jobId",
                                 "frequencyId",
                                 "frequency",
                                 "reportFile",
                                 "doIndividual",
                                 "doSummary",
                                 "doRaw",
                                 "doMissingData",
                                 "indSortType",
                                 "sumSortType",
                                 "indGraphType",
                                 "sumGraphType",
                                 "doStored",
                                 "lowRank",
                                 "highRank",
                                 "scenarioId",
                                 "scenarioName",
                                 "scenarioKey",
                                 "bhScenarioId",
                                 "folderName",
                                 "scheduleUser",
                                 "labelDefinition",
                                 "busyHourId",
                                 "bhClusterEntityId",
                                 "bhEntityId",
                                 "bhFieldId",
                                 "bhField",
                                 "summarySourceId",
                                 "summarySourceFrequency",
                                 "dn",
                                 "threshold",
                                 "cpFailCountType",
                                 "reportName",
                                 "bhBrokenEntityName",
                                 "scheduleUserId",
                                 "pabh",
                                 "store",
                                 "transientReportDef"};
    ASSERT_EQ(e->getAttributeCount(), 45);
    for (int i = 0; i < 45; ++i) EXPECT_EQ(e->getAttributeNode(i)->name(), names[i]) << i;
    EXPECT_EQ(e->getAttribute("Kind"), "Traffic");
    EXPECT_EQ(e->getAttribute("groupBy"), "Day and Element");
    EXPECT_EQ(e->getAttribute("scheduleUserId"), "-1");
    std::vector<std::string> kids;
    for (const CvXMLElement* c : children(*e)) kids.push_back(c->getNodeName().data());
    EXPECT_EQ(kids,
              (std::vector<std::string>{"OutputOptions", "ForecastOptions", "AttributeData"}));
    EXPECT_EQ(e->getNamedElement("ForecastOptions")->getAttribute("threshold"), "0.0");

    for (const auto& [kind, name] :
         std::vector<std::pair<int, const char*>>{{'D', "NHighDays"}, {'J', "Traffic"}}) {
        def._kind = kind;
        std::unique_ptr<CvXMLElement> k(def.asXML());
        EXPECT_EQ(k->getAttribute("Kind"), name);
    }

    def.setDateTimeScope(twoDayScope("1"));
    std::unique_ptr<CvXMLElement> scoped(def.asXML());
    EXPECT_EQ(children(*scoped).size(), 4u);
}

TEST(ReportDefXML, SettingsText) {
    tvtest::SinkCapture log;
    Def def(log, "1");
    EXPECT_EQ(def.vellXmlText().data(), std::string("<ReportSettings/>"));
    def._attributes.add("a", "1");
    def._attributes.add("a", "2");
    def._attributes.add("b", "");
    def._attributes.add("a", "3");
    std::unique_ptr<CvXMLElement> root(CvXMLio::elementFromString(def.vellXmlText()));
    ASSERT_NE(root, nullptr);
    const auto groups = children(*root->getNamedElement("AttributeCollection"), "ReportAttribute");
    ASSERT_EQ(groups.size(), 3u);
    std::vector<std::string> seen;
    for (const CvXMLElement* g : groups) {
        std::string line = g->getAttribute("name").data();
        for (const CvXMLElement* item : children(*g, "Item")) {
            line += ' ';
            line += item->getCharacterDataString().data();
        }
        seen.push_back(line);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"a 1 2", "b", "a 3"}));

    Def unnamed(log, "1");
    unnamed._attributes.add("", "v");
    unnamed._attributes.add("", "w");
    std::unique_ptr<CvXMLElement> other(CvXMLio::elementFromString(unnamed.vellXmlText()));
    ASSERT_NE(other, nullptr);
    const auto only = children(*other->getNamedElement("AttributeCollection"), "ReportAttribute");
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(only[0]->getAttribute("name"), "");
    EXPECT_EQ(children(*only[0], "Item").size(), 2u);
}

TEST(ReportDefXML, ReaderFailures) {
    tvtest::SinkCapture log;
    Def def(log, "1");
    ReportDefXMLReader reader(def);
    EXPECT_EQ(messageOf([&] { reader.read("<RESPONSE><ERROR Message=\"M\"/></RESPONSE>"); }), "M");
    EXPECT_EQ(def.entries(), 0);
    EXPECT_EQ(def.attributes().entries(), 0);
    const std::string bad = messageOf([&] { reader.read("<RESPONSE><DATASET"); });
    EXPECT_EQ(bad.rfind("Invalid XML (", 0), 0u) << bad;
    EXPECT_EQ(bad.back(), ')');

    Def source(log, "1");
    source._attributes.add("k", "v");
    reader.read(dataset(source).c_str());
    EXPECT_EQ(def.attributes().entries(), 1);
    EXPECT_EQ(def.dateTimeScope(), nullptr);
}
