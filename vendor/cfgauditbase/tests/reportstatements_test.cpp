// Query definitions turned into statement texts, and result rows written field by field:
// the simple and the full builder, the instance hierarchy joins, the field list of a
// select, and the title, value and column count of each field of a row.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cfgauditbase/harnexconfigreport.h"
#include "cfgauditbase/reportdatamanager.h"
#include "domtree/xmlelement.h"
#include "kitext/exception.h"
#include "kitext/stringcollection.h"
#include "testing/logsink.h"
#include "testing/scratch.h"
#include "testing/thrown.h"
#include "vendortestsupport/querysetbuilder.h"
#include "vendortestsupport/recordingquery.h"
#include "vendortestsupport/scenariostandin.h"

namespace {

using tvtest::messageOf;

class CellReport : public HarnexConfigReport {
  public:
    using HarnexConfigReport::HarnexConfigReport;
    void buildReport() override {}
    void populateSteeringData(HarnexSteeringData&) override {}
    RWEString entityName() override { return "Cell"; }
    int instanceId() override { return instance; }
    int instance = 12;
};

// The text without any blank: the builders' spacing carries no meaning.
std::string squeezed(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != ' ') out += c;
    return out;
}

class Statements : public ::testing::Test {
  protected:
    void SetUp() override {
        querySet = tvtest::querySetFromText("<QUERYSET><QUERY Name=\"Cells\"/></QUERYSET>");
        dm.setQuerySet(querySet.get());
        scenario.answers["contextUseTag()"] = "C";
        report = std::make_unique<CellReport>("Cells", requests, dm, log);
    }
    // A QUERY element parsed from its text, kept for the test's life.
    CvXMLElement* definition(const std::string& xml) {
        definitions.push_back(tvtest::querySetFromText(xml));
        return definitions.back().get();
    }
    bool asked(const std::string& call) const {
        for (const auto& c : scenario.calls())
            if (c.rfind(call, 0) == 0) return true;
        return false;
    }

    tvtest::ScratchDir spool;
    tvtest::ScenarioStandIn scenario;
    tvtest::RecordingQueryInterface requests{nullptr};
    tvtest::SinkCapture log;
    std::unique_ptr<CvXMLElement> querySet;
    ReportDataManager dm{77, spool.str().c_str(), scenario, &requests};
    std::unique_ptr<CellReport> report;
    std::vector<std::unique_ptr<CvXMLElement>> definitions;
};

TEST_F(Statements, JoinsWalkTheHierarchyUpAndDown) {
    EXPECT_EQ(squeezed(report->join("cell_tab", -2, 12).str()),
              squeezed(" from cvn_context, cvn_instance_context ic1, cvn_instance_context ic2, "
                       "cell_tab tbl where tbl.instance_id= ic2.parentinstance_id and "
                       "ic2.instance_id=ic1.parentinstance_id and ic1.instance_id=12 and "
                       "ic1.context_id = cvn_context.context_id and ic2.context_id = "
                       "cvn_context.context_id and cvn_context.context_use = 'C'"));
    EXPECT_EQ(squeezed(report->join("cell_tab", 2, 12).str()),
              squeezed(" from cvn_context, cvn_instance_context ic1, cvn_instance_context ic2, "
                       "cell_tab tbl where tbl.instance_id=ic1.instance_id and "
                       "ic1.parentinstance_id = ic2.instance_id and ic2.parentinstance_id = 12 "
                       "and ic1.context_id = cvn_context.context_id and ic2.context_id = "
                       "cvn_context.context_id and cvn_context.context_use = 'C'"));
    EXPECT_EQ(report->join("cell_tab", 0, 12), " from cell_tab tbl where tbl.instance_id = 12");
    // The deepest walks join every level.
    const std::string up4 = report->join("T", -4, 17).str();
    EXPECT_NE(up4.find("tbl.instance_id = ic4.parentinstance_id"), std::string::npos) << up4;
    EXPECT_NE(up4.find("ic4.context_id = cvn_context.context_id"), std::string::npos) << up4;
    const std::string down5 = report->join("T", 5, 10).str();
    EXPECT_NE(down5.find("ic4.parentinstance_id = ic5.instance_id and ic5.parentinstance_id = 10"),
              std::string::npos)
        << down5;
    EXPECT_EQ(down5.find("ic6"), std::string::npos);

    scenario.answers["contextUseTag()"] = "C'x";
    EXPECT_NE(report->join("T", 1, 12).str().find("cvn_context.context_use = 'C''x'"), std::string::npos);
}

TEST_F(Statements, SeparationsBeyondTheWalksAreRefusedBeforeAnyRequest) {
    EXPECT_EQ(messageOf([&] { report->join("T", 6, 12); }), "Entity separation not supported: 6");
    EXPECT_EQ(messageOf([&] { report->join("T", -5, 12); }),
              "Entity separation not supported: -5");
    scenario.answers["separation(Cell,System)"] = "-5";
    CvXMLElement* far = definition("<QUERY Table=\"T\" Entity=\"System\"/>");
    EXPECT_EQ(messageOf([&] { report->xmlResult(far); }), "Entity separation not supported: -5");
    EXPECT_TRUE(requests.requests().empty());
}

TEST_F(Statements, TheFullBuilder) {
    scenario.answers["separation(Cell,Cell)"] = "1";
    struct Case {
        const char* name;
        const char* xml;
        const char* statement;
    };
    const Case cases[] = {
        {"the complete example",
         "<QUERY Table=\"cell_tab\" Entity=\"Cell\" Additional=\"order by 2\"><FIELDS>"
         "<FIELD Name=\"a\"/><FIELD Name=\"b\" Sql=\"upper(b)\"/>"
         "<FIELD Name=\"Label\" Source=\"Scenario\"/></FIELDS></QUERY>",
         "select tbl.instance_id, tbl.a, upper(b) from cvn_context, cvn_instance_context ic1, "
         "cell_tab tbl where tbl.instance_id=ic1.instance_id and ic1.parentinstance_id = 12 and "
         "ic1.context_id = cvn_context.context_id and cvn_context.context_use = 'C' order by 2"},
        {"Join wins over Entity; Where after a blank",
         "<QUERY Table=\"cell_tab\" Entity=\"Cell\" Join=\"tbl.x = 1\" Where=\"and y = 2\">"
         "<FIELDS><FIELD Name=\"a\"/></FIELDS></QUERY>",
         "select tbl.instance_id, tbl.a from cell_tab tbl where tbl.x = 1 and y = 2"},
        {"Select with Entity glues the id on",
         "<QUERY Select=\"select name from cell_tab where instance_id=\" Entity=\"Cell\""
         " Table=\"ignored\" Where=\"ignored\" Additional=\"ignored\">"
         "<FIELDS><FIELD Name=\"a\"/></FIELDS></QUERY>",
         "select name from cell_tab where instance_id=12"},
        {"Select with Join",
         "<QUERY Select=\"select 1 from t\" Join=\"where t.x = 2\" Entity=\"Cell\"/>",
         "select 1 from t where t.x = 2"},
        {"only scenario fields", "<QUERY Table=\"T\"><FIELDS><FIELD Name=\"Name\" Source=\"Scenario\"/>"
         "</FIELDS></QUERY>", "select "},
        {"only scenario fields with Where and Additional",
         "<QUERY Table=\"T\" Where=\"from T\" Additional=\"order by 1\"><FIELDS>"
         "<FIELD Name=\"Name\" Source=\"Scenario\"/></FIELDS></QUERY>",
         "select  from T order by 1"},
        {"AddInstanceId False drops the id",
         "<QUERY Table=\"T\" Entity=\"Cell\" AddInstanceId=\"False\" Join=\"1=1\">"
         "<FIELDS><FIELD Name=\"a\"/><FIELD Name=\"b\" Source=\"scenario\"/></FIELDS></QUERY>",
         "select tbl.a, tbl.b from T tbl where 1=1"},
        {"AddInstanceId false keeps it",
         "<QUERY Table=\"T\" Entity=\"Cell\" AddInstanceId=\"false\" Join=\"1=1\">"
         "<FIELDS><FIELD Name=\"a\"/></FIELDS></QUERY>",
         "select tbl.instance_id, tbl.a from T tbl where 1=1"},
        {"no Entity, no id column",
         "<QUERY Table=\"T\" AddInstanceId=\"true\" Join=\"1=1\"><FIELDS><FIELD Name=\"a\"/>"
         "</FIELDS></QUERY>",
         "select tbl.a from T tbl where 1=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CvXMLElement* d = definition(c.xml);
        EXPECT_EQ(squeezed(report->selectStatementFromXML(d).str()), squeezed(c.statement));
    }
    // Only the generated join asks for the separation.
    EXPECT_TRUE(asked("separation(Cell,Cell)"));
    const size_t separations = std::count_if(scenario.calls().begin(), scenario.calls().end(),
                                             [](const std::string& c) {
                                                 return c.rfind("separation(", 0) == 0;
                                             });
    EXPECT_EQ(separations, 1u);
}

TEST_F(Statements, PlaceholdersAreReplacedOnBothPaths) {
    scenario.entityInstance(12, "Cell", "120", "3");
    scenario.answers["instanceLocalId(120)"] = "c_12";
    CvXMLElement* explicitForm =
        definition("<QUERY Select=\"select * from t where cell = '%cell' and id=\" Entity=\"Cell\"/>");
    EXPECT_EQ(report->selectStatementFromXML(explicitForm),
              "select * from t where cell = 'c_12' and id=12");
    CvXMLElement* fieldForm =
        definition("<QUERY Table=\"t\" Join=\"tbl.cell = '%cell'\"><FIELDS><FIELD Name=\"a\"/>"
                   "</FIELDS></QUERY>");
    EXPECT_EQ(report->selectStatementFromXML(fieldForm),
              "select tbl.a from t tbl where tbl.cell = 'c_12'");
}

TEST_F(Statements, TheSimpleBuilderAndTheFieldList) {
    CvXMLElement* full = definition(
        "<QUERY Table=\"T\" Where=\"x = 1\" Additional=\"order by a\" Entity=\"Cell\"><FIELDS>"
        "<FIELD Name=\"a\" Sql=\"upper(a)\"/><FIELD Name=\"b\" Source=\"Scenario\"/></FIELDS>"
        "</QUERY>");
    EXPECT_EQ(report->queryFromXml(full), "select a, b from T where x = 1 order by a");
    EXPECT_EQ(report->queryFromXml(definition("<QUERY Table=\"T\"/>")), "select  from T");
    EXPECT_EQ(report->queryFromXml(definition("<QUERY Select=\"select %cell\" Table=\"T\"/>")),
              "select %cell");

    char x[] = "x", a[] = "a", b[] = "b", empty[] = "";
    char* names[] = {x, a, b, empty};
    EXPECT_EQ(report->fieldsForSelect(names, "T"), "T.a,T.b");
    char* one[] = {x, a, empty};
    EXPECT_EQ(report->fieldsForSelect(one, nullptr), ".a");
    char* nullEnded[] = {x, a, b, nullptr};
    EXPECT_EQ(report->fieldsForSelect(nullEnded, "T"), "T.a,T.b");
    char* nullSecond[] = {x, nullptr};
    EXPECT_EQ(report->fieldsForSelect(nullSecond, "T"), "T.");
}

// Each list is allocated to its exact length, so a read past the terminator is caught by
// the address checker.
TEST_F(Statements, TheFieldListStopsAtItsTerminator) {
    struct Case {
        std::vector<const char*> entries;
        const char* expected;
    };
    const Case cases[] = {
        {{"x", ""}, "T."},                 // an empty list
        {{"x", nullptr}, "T."},            // an empty list ended by a null pointer
        {{"x", "a", ""}, "T.a"},           // a list of one
        {{"x", "", "b", ""}, "T."},        // the terminator first: b is not part of it
        {{"x", "a", "", "b", ""}, "T.a"},  // the terminator in the middle
        {{"x", "a", "b", "c", ""}, "T.a,T.b,T.c"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> texts;
        for (const char* e : c.entries) texts.emplace_back(e ? e : "");
        auto array = std::make_unique<char*[]>(c.entries.size());
        for (size_t i = 0; i < c.entries.size(); ++i)
            array[i] = c.entries[i] ? texts[i].data() : nullptr;
        EXPECT_EQ(report->fieldsForSelect(array.get(), "T"), c.expected)
            << "list of " << c.entries.size() << " entries";
    }
    EXPECT_EQ(report->fieldsForSelect(nullptr, "T"), "T.");

    EXPECT_EQ(report->fromContext(), "cvn_instance_context, cvn_context");
    EXPECT_EQ(report->whereContext(),
              "cvn_instance_context.context_id = cvn_context.context_id and "
              "cvn_context.context_use = 'C'");
}

class Rows : public Statements {
  protected:
    CvXMLElement* field(const std::string& attributes) {
        return definition("<FIELD " + attributes + "/>");
    }
    // What outputXML writes and answers.
    std::pair<std::string, int> written(CvXMLElement* f, RWEStringCollection& row, int column,
                                        const char* suffix = "", const char* prefix = "") {
        std::ostringstream os;
        const int used = report->outputXML(os, f, row, column, 3, suffix, prefix);
        return {os.str(), used};
    }
};

TEST_F(Rows, FieldsAreWrittenWithTheirTitles) {
    RWEStringCollection row;
    row.insert("40.7128");
    row.insert("");
    EXPECT_EQ(written(field("Name=\"lat\" Label=\"L\" Type=\"Lat\""), row, 0),
              std::make_pair(std::string("L\t40 42 46 N\n"), 1));
    EXPECT_EQ(written(field("Name=\"N\""), row, 0, "S", "P").first, "PNS\t40.7128\n");
    EXPECT_EQ(written(field("Name=\"N\" Label=\"L\""), row, 0, "S", "P").first, "LS\t40.7128\n");
    EXPECT_EQ(written(field("Name=\"e\" NullValue=\"-\" Quote=\"'\""), row, 1).first, "e\t'-\n");
    EXPECT_EQ(written(field("Name=\"e\" Quote=\"'\""), row, 1).first, "e\t\n");
    // A quote before a number leaves nothing for the number types to read.
    EXPECT_EQ(written(field("Name=\"q\" Quote=\"x\" Type=\"Int\""), row, 0).first, "q\t0\n");
    EXPECT_EQ(written(field("Name=\"q\" Quote=\"x\" Type=\"Lat\""), row, 0).first,
              "q\t 0  0  0 N\n");

    scenario.answers["instanceLabel(3)"] = "Cell three";
    EXPECT_EQ(written(field("Name=\"Label\" Source=\"Scenario\""), row, 7),
              std::make_pair(std::string("Label\tCell three\n"), 0));
    EXPECT_EQ(row.entries(), 2);  // a scenario field reads no column
    EXPECT_EQ(written(field("Name=\"x\" Source=\"scenario\""), row, 0),
              std::make_pair(std::string("x\t40.7128\n"), 1));

    EXPECT_EQ(written(field("Name=\"o\" Output=\"false\""), row, 0).first, "o\t40.7128\n");
    EXPECT_EQ(written(field("Name=\"o\" Output=\"False\""), row, 0),
              std::make_pair(std::string(), 1));
    // A suppressed scenario field is not even asked for: its Name would throw.
    EXPECT_EQ(written(field("Name=\"Other\" Source=\"Scenario\" Output=\"False\""), row, 0),
              std::make_pair(std::string(), 0));
    EXPECT_FALSE(messageOf([&] { written(field("Name=\"Other\" Source=\"Scenario\""), row, 0); })
                     .empty());

    // The row's end reads empty and the row grows to hold it.
    EXPECT_EQ(written(field("Name=\"end\" NullValue=\"none\""), row, 2).first, "end\tnone\n");
    EXPECT_EQ(row.entries(), 3);
}

TEST_F(Rows, ValuesAreGivenUntranslated) {
    RWEStringCollection row;
    row.insert("40.7128");
    RWEString value, prefix("P");
    EXPECT_EQ(report->getXMLValue(value, field("Name=\"lat\" Type=\"Lat\" Output=\"False\""), row,
                                  0, 3, prefix),
              1);
    EXPECT_EQ(value, "40.7128");
    EXPECT_EQ(report->getXMLValue(value, field("Name=\"n\" NullValue=\"-\" Quote=\"#\""), row, 1,
                                  3, prefix),
              1);
    EXPECT_EQ(value, "#-");
    scenario.answers["instanceName(3)"] = "Cell 3";
    EXPECT_EQ(report->getXMLValue(value, field("Name=\"Name\" Source=\"Scenario\""), row, 0, 3,
                                  prefix),
              0);
    EXPECT_EQ(value, "Cell 3");

    CvXMLElement* d = definition(
        "<QUERY><FIELDS><FIELD Name=\"a\"/><FIELD Name=\"b\"/><FIELD Name=\"a\"/></FIELDS></QUERY>");
    EXPECT_EQ(report->indexOf(d, "a"), 0);
    EXPECT_EQ(report->indexOf(d, "b"), 1);
    EXPECT_EQ(report->indexOf(d, "A"), -1);
    EXPECT_EQ(report->indexOf(definition("<QUERY/>"), "a"), -1);
}

}  // namespace
