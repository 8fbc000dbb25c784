// The configuration report base over a real data manager (a scratch spool folder, a query
// set parsed from XML text) and the stand-in scenario manager: the run protocol, local ids
// of nearest entities, field values by type, entity placeholders, scenario and name-map
// fields, and the control-information section written to a real report file.
#include "cfgauditbase/harnexconfigreport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "cfgauditbase/harnexreportinfo.h"
#include "cfgauditbase/reportdatamanager.h"
#include "domtree/xmlelement.h"
#include "kitext/exception.h"
#include "testing/logsink.h"
#include "testing/scratch.h"
#include "testing/thrown.h"
#include "tracelog/trace.h"
#include "vendortestsupport/querysetbuilder.h"
#include "vendortestsupport/recordingquery.h"
#include "vendortestsupport/scenariostandin.h"

namespace {

using tvtest::messageOf;

const char* const kQuerySet =
    "<QUERYSET>"
    "<QUERY Name=\"Cells\"><FORMATTING><FORMAT PageOrient=\"Landscape\" pageorient=\"x\"/>"
    "</FORMATTING></QUERY>"
    "<QUERY Name=\"Spans\"><FORMATTING><FORMAT PageOrient=\"Portrait\" SpanRow=\"1\""
    " SpanColBegin=\"aTABb\" SpanColEnd=\"TABTAB\" CR_RptHeaderStart=\"A1\""
    " CR_RptHeaderEnd=\"A2\" CR_ColHeaderStart=\"A3\" CR_ColHeaderEnd=\"A4\""
    " CR_DataRowStart=\"A5\" CR_DataColStart=\"tab TAb TABTAB\"/></FORMATTING></QUERY>"
    "<QUERY Name=\"NoSpanRow\"><FORMATTING><FORMAT SpanColBegin=\"aTABb\""
    " SpanColEnd=\"c\"/></FORMATTING></QUERY>"
    "<QUERY Name=\"Bare\"/>"
    "<QUERY Name=\"Cells\"><FORMATTING><FORMAT PageOrient=\"second\"/></FORMATTING></QUERY>"
    "</QUERYSET>";

// A report that records its build steps and answers a fixed instance.
class TestReport : public HarnexConfigReport {
  public:
    using HarnexConfigReport::HarnexConfigReport;

    void preBuild() override {
        steps.push_back("preBuild");
        if (failPreBuild) throw CvException("preBuild refused");
    }
    void buildReport() override { steps.push_back("buildReport"); }
    void postBuild() override { steps.push_back("postBuild"); }
    void populateSteeringData(HarnexSteeringData&) override {}
    int instanceId() override { return instance; }

    std::vector<std::string> steps;
    bool failPreBuild = false;
    int instance = -1;
};

// Keeps the base's instanceId and build steps.
class PlainReport : public HarnexConfigReport {
  public:
    using HarnexConfigReport::HarnexConfigReport;
    void buildReport() override {}
    void populateSteeringData(HarnexSteeringData&) override {}
};

class ConfigReport : public ::testing::Test {
  protected:
    void SetUp() override { dm.setQuerySet(querySet.get()); }

    std::unique_ptr<TestReport> make(const std::string& name) {
        return std::make_unique<TestReport>(name.c_str(), requests, dm, log);
    }
    // The text of the report file behind a handle.
    std::string file(int handle) { return tvtest::readText(dm.streamFilename(handle).str()); }

    tvtest::ScratchDir spool;
    tvtest::ScenarioStandIn scenario;
    tvtest::RecordingQueryInterface requests{nullptr};
    tvtest::SinkCapture log;
    std::unique_ptr<CvXMLElement> querySet = tvtest::querySetFromText(kQuerySet);
    ReportDataManager dm{77, spool.str().c_str(), scenario, &requests};
};

TEST_F(ConfigReport, ConstructionFindsTheFirstDefinitionOfItsName) {
    auto report = make("Cells");
    EXPECT_EQ(report->reportTitle(), "Cells");
    EXPECT_EQ(report->queryDefinition(), dm.query("Cells"));
    EXPECT_EQ(report->queryDefinition()->getNamedElement("FORMATTING.FORMAT")->getAttribute("PageOrient"),
              "Landscape");
    EXPECT_EQ(report->scenarioId(), "");
    EXPECT_EQ(report->currentStream(), nullptr);
    EXPECT_EQ(&report->dataManager(), &dm);
    EXPECT_EQ(&report->connection(), static_cast<XMLQueryInterface*>(&requests));
    EXPECT_EQ(HarnexConfigReport::DATA_PATH, "DATASET.DATA.OBJECT");

    EXPECT_EQ(messageOf([&] { make("Missing"); }), "Query not defined in XML query set: Missing");

    // The definition belongs to the query set: the report leaves it there.
    CvXMLElement* definition = report->queryDefinition();
    report.reset();
    EXPECT_EQ(dm.query("Cells"), definition);
    EXPECT_EQ(definition->getNodeName(), "QUERY");
}

TEST_F(ConfigReport, TheBaseStepsDoNothing) {
    PlainReport report("Cells", requests, dm, log);
    HarnexReportInfo task(nullptr);
    report.configure(task);
    report.generate();
    report.augmentScenarioTable("Cell");
    EXPECT_EQ(report.entityName(), "");
    EXPECT_EQ(report.instanceId(), -1);
    EXPECT_EQ(report.scenarioId(), "");
    EXPECT_TRUE(scenario.calls().empty());
    EXPECT_TRUE(requests.requests().empty());
    EXPECT_EQ(dm.entries(), 0);
}

TEST_F(ConfigReport, GenerateRunsTheStepsInOrderAndStopsAtAFailure) {
    auto report = make("Cells");
    report->generate();
    EXPECT_EQ(report->steps, (std::vector<std::string>{"preBuild", "buildReport", "postBuild"}));

    auto failing = make("Cells");
    failing->failPreBuild = true;
    EXPECT_EQ(messageOf([&] { failing->generate(); }), "preBuild refused");
    EXPECT_EQ(failing->steps, std::vector<std::string>{"preBuild"});
}

TEST_F(ConfigReport, LocalIdsOfTheNearestEntity) {
    auto report = make("Cells");
    report->instance = 42;
    scenario.entityInstance(42, "Cell", "420", "3");
    scenario.entityInstance(7, "Cell", "70", "3");
    scenario.answers["instanceLocalId(420)"] = "C-42";
    scenario.answers["instanceLocalId(70)"] = "C-7";
    EXPECT_EQ(report->getLocalId("Cell", -1), "C-42");
    EXPECT_EQ(report->getLocalId("Cell", 7), "C-7");
    EXPECT_EQ(scenario.calls(),
              (std::vector<std::string>{"getEntityInstance(42,Cell)", "instanceLocalId(420)",
                                        "getEntityInstance(7,Cell)", "instanceLocalId(70)"}));
    // No such entity: the data manager's failure comes through.
    EXPECT_EQ(messageOf([&] { report->getLocalId("ECP", 9); }),
              "Unable to find local id for instance = 9");
}

TEST(ConfigReportSwitch, TimeTraceIsOffWhenUnset) {
    // This program runs without TIME_TRACE in its environment.
    EXPECT_FALSE(HarnexConfigReport::timeTrace());
}

// The degrees, minutes and seconds that a double-precision reading gives, for the cases
// where single precision gives another second.
std::string doublePrecision(double angle, bool longitude) {
    double a = std::fabs(angle);
    int d = static_cast<int>(a);
    double m = (a - d) * 60;
    int mi = static_cast<int>(m);
    int s = static_cast<int>((m - mi) * 60 + 0.5);
    if (s >= 60) ++mi, s = 0;
    if (mi >= 60) ++d, mi = 0;
    char letter = angle < 0 ? (longitude ? 'W' : 'S') : (longitude ? 'E' : 'N');
    char out[32];
    std::snprintf(out, sizeof out, longitude ? "%3d %2d %2d %c" : "%2d %2d %2d %c", d, mi, s,
                  letter);
    return out;
}

TEST_F(ConfigReport, ValuesTranslatedByType) {
    auto report = make("Cells");
    struct Case {
        const char* value;
        const char* type;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"45.5", "Lat", "45 30  0 N"},       {"40.7128", "Lat", "40 42 46 N"},
        {"-33.8688", "Lat", "33 52  8 S"},   {"-0.5", "Lat", " 0 30  0 S"},
        {"10.9999", "Lat", "11  0  0 N"},    {"59.99999", "Lat", "60  0  0 N"},
        {"-122.25", "Lon", "122 15  0 W"},   {"-73.9857", "Lon", " 73 59  9 W"},
        {"151.2093", "Lon", "151 12 33 E"},  {"", "Lat", " 0  0  0 N"},
        {"-0.0", "Lat", " 0  0  0 N"},       {"-0.0", "Lon", "  0  0  0 E"},
        {"abc", "Lon", "  0  0  0 E"},       {"12.5xyz", "Lat", "12 30  0 N"},
        // Angles without degrees that fit an int are written as 0.
        {"1e30", "Lat", " 0  0  0 N"},       {"nan", "Lon", "  0  0  0 E"},
        {"-inf", "Lat", " 0  0  0 S"},       {"-2147483520", "Lon", "2147483520  0  0 W"},
        {"-179.2418", "Lon", "179 14 31 W"}, {"166.3982", "Lon", "166 23 53 E"},
        {"172.7118", "Lon", "172 42 43 E"},  {"007", "Int", "7"},
        {"12.7", "Int", "12"},               {"abc", "Int", "0"},
        {"-3x", "Int", "-3"},                {"", "Int", ""},
        {"45.5", "lat", "45.5"},             {"45.5", "", "45.5"},
        {"007", "int", "007"},               {"x\ty", "Text", "x\ty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " as " + c.type);
        EXPECT_EQ(report->translateValue("Title", c.value, c.type), c.expected);
    }
    // The three longitudes are where reading in double precision would give other seconds.
    EXPECT_EQ(doublePrecision(-179.2418, true), "179 14 30 W");
    EXPECT_EQ(doublePrecision(166.3982, true), "166 23 54 E");
    EXPECT_EQ(doublePrecision(172.7118, true), "172 42 42 E");

    int d = -1, m = -1, s = -1;
    char letter = '?';
    deg2dmso(-0.0f, &d, &m, &s, &letter, 0);
    EXPECT_EQ(letter, 'N');
    deg2dmso(-1.0f, &d, &m, &s, &letter, 1);
    EXPECT_EQ(std::string({letter}) + std::to_string(d) + std::to_string(m) + std::to_string(s),
              "W100");
}

TEST_F(ConfigReport, FieldLinesAndOutput) {
    auto report = make("Cells");
    std::ostringstream os;
    report->outputField(os, "Cell", "12", "");
    report->outputField(os, "Where", "45.5", "Lat");
    EXPECT_EQ(os.str(), "Cell\t12\nWhere\t45 30  0 N\n");

    // Without a current stream output refuses rather than writing anywhere.
    EXPECT_EQ(messageOf([&] { report->output("x"); }), "No current output stream for report: Cells");
    const int handle = dm.openDataStream("Cells");
    report->setCurrentStream(&report->stream(handle));
    report->output("a\tb");
    report->output("");
    report->output(nullptr);
    report->output("\n");
    EXPECT_EQ(file(handle), "a\tb\n");  // flushed, nothing added
}

TEST_F(ConfigReport, FormatCutsAt1023Characters) {
    auto report = make("Cells");
    const std::string big(1500, 'x');
    const RWEString cut = report->format("%s-%d", big.c_str(), 5);
    EXPECT_EQ(cut.str(), big.substr(0, 1023));
    EXPECT_EQ(report->format("%s|%5.2f|%d", "a", 1.5, -4), "a| 1.50|-4");
    EXPECT_EQ(report->format("%s", std::string(1023, 'y').c_str()).length(), 1023u);
}

TEST_F(ConfigReport, ScenarioAndNameMapFields) {
    auto report = make("Cells");
    scenario.answers["instanceName(3)"] = "Cell 3";
    scenario.answers["instanceLabel(3)"] = "C3";
    scenario.answers["instanceMapName(3)"] = "Map 3";
    scenario.answers["instanceMapLabel(3)"] = "M3";
    EXPECT_EQ(report->getScenarioField(3, "Name"), "Cell 3");
    EXPECT_EQ(report->getScenarioField(3, "Label"), "C3");
    EXPECT_EQ(report->getNameMapField(3, "Name"), "Map 3");
    EXPECT_EQ(report->getNameMapField(3, "Label"), "M3");
    EXPECT_EQ(scenario.calls(),
              (std::vector<std::string>{"instanceName(3)", "instanceLabel(3)", "instanceMapName(3)",
                                        "instanceMapLabel(3)"}));
    EXPECT_EQ(messageOf([&] { report->getScenarioField(0, "label"); }),
              "Invalid field name requested from Source=\"Scenario\": label");
    EXPECT_EQ(messageOf([&] { report->getNameMapField(0, "Id"); }),
              "Invalid field name requested from Source=\"NameMap\": Id");
    EXPECT_EQ(scenario.calls().size(), 4u);
    EXPECT_EQ(report->finalFormat(nullptr, " v "), " v ");
}

class Placeholders : public ConfigReport {
  protected:
    void SetUp() override {
        ConfigReport::SetUp();
        const std::vector<std::pair<std::string, std::string>> entities = {
            {"System", "sys1"}, {"ECP", "e.2"},       {"DCS", "d-3"},       {"Cell", "c_4"},
            {"Antenna", "a5"},  {"VoiceLAF", "v6"},   {"SetupLAF", "s7"}};
        int found = 100;
        for (const auto& [entity, id] : entities) {
            scenario.entityInstance(12, entity, std::to_string(found), "1");
            scenario.answers["instanceLocalId(" + std::to_string(found) + ")"] = id;
            ++found;
        }
    }
    // The entity types asked for since the last call, in order.
    std::vector<std::string> asked() {
        std::vector<std::string> out;
        const std::vector<std::string>& calls = scenario.calls();
        for (size_t i = _seen; i < calls.size(); ++i)
            if (calls[i].rfind("getEntityInstance(12,", 0) == 0)
                out.push_back(calls[i].substr(21, calls[i].size() - 22));
        _seen = calls.size();
        return out;
    }

  private:
    size_t _seen = 0;
};

TEST_F(Placeholders, OnlyTheFirstOfEachIsReplacedInTableOrder) {
    auto report = make("Cells");
    const RWEString text = "x=%cell and y=%cell";
    EXPECT_EQ(report->replaceEntities(text, 12), "x=c_4 and y=%cell");
    EXPECT_EQ(text, "x=%cell and y=%cell");  // the caller's copy
    EXPECT_EQ(asked(), std::vector<std::string>{"Cell"});

    EXPECT_EQ(report->replaceEntities("dcs=%dcs, ecp=%ecp", 12), "dcs=d-3, ecp=e.2");
    EXPECT_EQ(asked(), (std::vector<std::string>{"ECP", "DCS"}));

    EXPECT_EQ(report->replaceEntities(
                  "%slaf %vlaf %antenna %cell %dcs %ecp %system %SYSTEM %cellx", 12),
              "s7 v6 a5 c_4 d-3 e.2 sys1 %SYSTEM %cellx");
    EXPECT_EQ(asked(), (std::vector<std::string>{"System", "ECP", "DCS", "Cell", "Antenna",
                                                 "VoiceLAF", "SetupLAF"}));

    const size_t before = scenario.calls().size();
    EXPECT_EQ(report->replaceEntities("select 1 from dual where a = '%'", 12),
              "select 1 from dual where a = '%'");
    EXPECT_EQ(scenario.calls().size(), before);
}

TEST_F(Placeholders, TheReportInstanceStandsForMinusOne) {
    auto report = make("Cells");
    report->instance = 12;
    EXPECT_EQ(report->replaceEntities("where id = %cell", -1), "where id = c_4");
}

TEST_F(Placeholders, UnsafeLocalIdsBuildNoStatement) {
    auto report = make("Cells");
    for (const std::string& id : {std::string("7'; drop"), std::string(""), std::string("a b"),
                                  std::string("x%ecp"), std::string("1\n2")}) {
        SCOPED_TRACE(id);
        scenario.answers["instanceLocalId(103)"] = id;  // the Cell
        const std::string expected =
            id.empty() ? "Unable to find local id for instance = 12"  // the data manager's
                       : "Unsafe local id for Cell: " + id;
        EXPECT_EQ(messageOf([&] { report->replaceEntities("a=%ecp and b=%cell", 12); }), expected);
    }
}

TEST_F(ConfigReport, ControlSectionWithOnlyPageOrient) {
    auto report = make("Cells");
    const int handle = dm.openDataStream("Cells");
    report->setCurrentStream(&report->stream(handle));
    report->output("last\trow");  // a data line still open
    report->printControlInfo(5, 12);
    EXPECT_EQ(file(handle),
              "last\trow\n_Vell_Control_Information_\nNumIndCols\t5\nNumIndRows\t12\n"
              "PageOrient\tLandscape\nCR_RptHeaderStart\t\nCR_RptHeaderEnd\t\n"
              "CR_ColHeaderStart\t\nCR_ColHeaderEnd\t\nCR_DataRowStart\t\nCR_DataColStart\t\n"
              "_Vell_Control_Information_\n");
}

TEST_F(ConfigReport, ControlSectionWithSpans) {
    auto report = make("Spans");
    std::ostringstream os;
    report->setCurrentStream(&os);
    report->printControlInfo(0, -3);
    EXPECT_EQ(os.str(),
              "\n_Vell_Control_Information_\nNumIndCols\t0\nNumIndRows\t-3\nPageOrient\tPortrait\n"
              "SpanRow\t1\nSpanColBegin\ta\tb\nSpanColEnd\t\t\t\nCR_RptHeaderStart\tA1\n"
              "CR_RptHeaderEnd\tA2\nCR_ColHeaderStart\tA3\nCR_ColHeaderEnd\tA4\n"
              "CR_DataRowStart\tA5\nCR_DataColStart\ttab TAb TABTAB\n"
              "_Vell_Control_Information_\n");

    // Without SpanRow the three span lines stay out, whatever the other two hold.
    auto noSpan = make("NoSpanRow");
    std::ostringstream os2;
    noSpan->setCurrentStream(&os2);
    noSpan->printControlInfo(1, 1);
    EXPECT_EQ(os2.str().find("Span"), std::string::npos) << os2.str();
    EXPECT_NE(os2.str().find("\nPageOrient\t\nCR_RptHeaderStart\t\n"), std::string::npos);
}

TEST_F(ConfigReport, ControlSectionRefusesBeforeWriting) {
    auto bare = make("Bare");
    std::ostringstream os;
    bare->setCurrentStream(&os);
    EXPECT_EQ(messageOf([&] { bare->printControlInfo(5, 12); }),
              "No FORMATTING.FORMAT element in query definition: Bare");
    EXPECT_EQ(os.str(), "");

    auto report = make("Cells");
    EXPECT_EQ(messageOf([&] { report->printControlInfo(5, 12); }),
              "No current output stream for report: Cells");
}

}  // namespace
