// The report's database work on the private cluster through the in-process query server:
// the hierarchy joins over a configuration-context tree, queries and single rows, stored
// procedures with their arguments and failure reports, and the scenario's one System.
//
// The tree (context 'C'): system 10, ECP 11, cells 12 and 14, antenna 15 under 12, voice
// LAFs 16 and 18 under 15, channel 17 under 16; instance 20 under 11 belongs to another
// context. cell_tab holds one row per instance.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cfgauditbase/harnexconfigreport.h"
#include "cfgauditbase/reportdatamanager.h"
#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "dbext/localxmlquery.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/exception.h"
#include "kitext/smartptr.h"
#include "kitext/stringcollection.h"
#include "qiface/xmlquery.h"
#include "testing/database.h"
#include "testing/dblogin.h"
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
    RWEString scenarioId() override { return "S1"; }
    int instance = 12;
};

// Answers every request with a copy of one fixed reply.
class CannedReply : public XMLQueryInterface {
  public:
    explicit CannedReply(const std::string& xml) : _reply(tvtest::querySetFromText(xml)) {}
    CvXMLElement* executeQuery(CvXMLElement&) override { return new CvXMLElement(*_reply); }

  private:
    std::unique_ptr<CvXMLElement> _reply;
};

const char* const kQuerySet =
    "<QUERYSET><QUERY Name=\"R\"/>"
    "<QUERY Name=\"Below\" Table=\"cell_tab\" Entity=\"Cell\" Additional=\"order by 2\"><FIELDS>"
    "<FIELD Name=\"instance_id\"/><FIELD Name=\"name\" Sql=\"upper(tbl.name)\"/>"
    "<FIELD Name=\"Label\" Source=\"Scenario\"/></FIELDS></QUERY>"
    "<QUERY Name=\"Plain\" Select=\"select name from cell_tab where instance_id = 14\"/>"
    "</QUERYSET>";

class ReportDatabase : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        admin = open().connection();
        ASSERT_TRUE(admin.isValid()) << admin.status().message();
        execute("DELETE FROM cvn_instance_context");
        execute("DELETE FROM cvn_context");
        execute("INSERT INTO cvn_context (context_id, context_use) VALUES (1, 'C'), (2, 'R')");
        execute(
            "INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, "
            "parentinstance_id) VALUES (10, 1, 1, NULL), (11, 1, 2, 10), (12, 1, 3, 11), "
            "(14, 1, 3, 11), (15, 1, 4, 12), (16, 1, 5, 15), (18, 1, 5, 15), (17, 1, 6, 16), "
            "(20, 2, 3, 11)");
        execute("DROP TABLE IF EXISTS cell_tab");
        execute("CREATE TABLE cell_tab (instance_id integer, name text)");
        execute(
            "INSERT INTO cell_tab SELECT instance_id, 'n' || instance_id FROM "
            "cvn_instance_context");
        execute("CREATE SCHEMA IF NOT EXISTS pkg");
        execute("CREATE TABLE IF NOT EXISTS pkg.calls (i1 integer, i2 integer, t1 text, t2 text)");
        execute("CREATE TABLE IF NOT EXISTS pkg.refuse (flag integer)");
        execute("DELETE FROM pkg.calls");
        execute("DELETE FROM pkg.refuse");
        execute(
            "CREATE OR REPLACE FUNCTION pkg.p(integer, integer, text, text) RETURNS void "
            "LANGUAGE plpgsql AS $$ BEGIN "
            "IF EXISTS (SELECT 1 FROM pkg.refuse) THEN RAISE EXCEPTION 'p refuses'; END IF; "
            "INSERT INTO pkg.calls VALUES ($1, $2, $3, $4); END $$");
        execute(
            "CREATE OR REPLACE FUNCTION pkg.inst(integer) RETURNS integer LANGUAGE sql AS "
            "$$ SELECT $1 * 10 $$");

        DbConnectionDef def;
        def.sid(tvtest::TestDatabase::instance().name());
        def.username(tvtest::envText("DBUSER"));
        server = std::make_unique<LocalXMLQueryConnection>(def, "");
        recording = std::make_unique<tvtest::RecordingQueryInterface>(server.get());
        querySet = tvtest::querySetFromText(kQuerySet);
        dm = std::make_unique<ReportDataManager>(77, spool.str().c_str(), scenario, recording.get());
        dm->setQuerySet(querySet.get());
        scenario.answers["contextUseTag()"] = "C";
        report = std::make_unique<CellReport>("R", *recording, *dm, log);
    }
    void TearDown() override {
        report.reset();
        dm.reset();
        recording.reset();
        server.reset();
        RWEDBManager::tidy();
    }
    void execute(const std::string& sql) {
        RWDBResult r = admin.executeSql(sql.c_str());
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }
    // The rows' first column of a statement run through the report's connection.
    std::vector<std::string> ids(const RWEString& statement) {
        const SmartPtr<CvXMLElement> reply = report->xmlResult(statement);
        DSQueryResult result(reply, nullptr, XMLQueryResult::_TABLE1, '|',
                             RWEStringCollection::noStrip);
        std::vector<std::string> out;
        for (int i = 0; i < result.entries(); ++i) out.push_back(result.row(i)(0).str());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::string> joined(int separation, int instance) {
        return ids("select tbl.instance_id" + report->join("cell_tab", separation, instance));
    }
    // The same walk by a recursive query of the test's own.
    std::vector<std::string> walked(int separation, int instance) {
        const std::string step =
            separation < 0 ? "c.instance_id = w.parentinstance_id" : "c.parentinstance_id = w.instance_id";
        const int n = separation < 0 ? -separation : separation;
        std::vector<std::string> out = tvtest::firstColumn(
            admin, "WITH RECURSIVE w(instance_id, parentinstance_id, depth) AS ("
                   "SELECT instance_id, parentinstance_id, 0 FROM cvn_instance_context "
                   "WHERE instance_id = " + std::to_string(instance) +
                       " UNION ALL SELECT c.instance_id, c.parentinstance_id, w.depth + 1 "
                       "FROM cvn_instance_context c JOIN cvn_context x ON x.context_id = "
                       "c.context_id AND x.context_use = 'C' JOIN w ON " + step +
                       ") SELECT t.instance_id::text FROM w JOIN cell_tab t ON t.instance_id = "
                       "w.instance_id WHERE depth = " + std::to_string(n));
        std::sort(out.begin(), out.end());
        return out;
    }

    RWDBConnection admin;
    tvtest::ScratchDir spool;
    tvtest::ScenarioStandIn scenario;
    tvtest::SinkCapture log;
    std::unique_ptr<LocalXMLQueryConnection> server;
    std::unique_ptr<tvtest::RecordingQueryInterface> recording;
    std::unique_ptr<CvXMLElement> querySet;
    std::unique_ptr<ReportDataManager> dm;
    std::unique_ptr<CellReport> report;
};

using Strings = std::vector<std::string>;

TEST_F(ReportDatabase, JoinsAnswerTheInstancesOfTheWalk) {
    struct Case {
        int separation, instance;
        Strings expected;
    };
    const Case cases[] = {{-2, 12, {"10"}},       {2, 10, {"12", "14"}}, {-4, 17, {"11"}},
                          {5, 10, {"17"}},        {0, 12, {"12"}},       {1, 11, {"12", "14"}},
                          {-1, 18, {"15"}},       {3, 11, {"16", "18"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.separation) + " from " + std::to_string(c.instance));
        EXPECT_EQ(joined(c.separation, c.instance), c.expected);
        if (c.separation != 0) {
            EXPECT_EQ(walked(c.separation, c.instance), c.expected);
        }
    }
}

TEST_F(ReportDatabase, TheFullStatementRunsOverTheTree) {
    scenario.answers["separation(Cell,Cell)"] = "1";
    report->instance = 11;
    RWEStringCollection row;
    report->singleSelectByName(row, "Below");
    ASSERT_EQ(row.entries(), 3);  // the instance id, then the two selected fields
    EXPECT_EQ(row(0), "12");
    EXPECT_EQ(row(1), "12");
    EXPECT_EQ(row(2), "N12");
    EXPECT_EQ(ids(report->selectStatementFromXML(dm->query("Below"))), (Strings{"12", "14"}));
}

TEST_F(ReportDatabase, SingleRows) {
    RWEStringCollection out;
    out.insert("stale");
    report->doSingleSelect(out, "select name from cell_tab where instance_id = 99");
    EXPECT_EQ(out.entries(), 0);
    report->doSingleSelect(out, "select instance_id, name from cell_tab where instance_id in "
                                "(12, 14, 15) order by instance_id");
    ASSERT_EQ(out.entries(), 2);
    EXPECT_EQ(out(0), "12");
    EXPECT_EQ(out(1), "n12");

    const std::string statement = "select nothing from no_such_table";
    std::string context;
    const std::string message = messageOf([&] {
        try {
            report->doSingleSelect(out, statement.c_str());
        } catch (const CvException& e) {
            context = e.context().str();
            throw;
        }
    });
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(out.entries(), 0);
    EXPECT_NE(context.find("Failed database query:\n" + statement), std::string::npos) << context;
    ASSERT_FALSE(log.messages.empty());
    EXPECT_NE(log.messages.back().find("Failed database query:\n" + statement), std::string::npos);
    EXPECT_EQ(log.messages.back().back(), '\n');
}

TEST_F(ReportDatabase, SimpleQueriesSendTheirStatement) {
    std::unique_ptr<CvXMLElement> reply(report->runXmlQueryByName("Plain"));
    ASSERT_NE(reply, nullptr);
    ASSERT_EQ(recording->requests().size(), 1u);
    EXPECT_NE(recording->requests()[0].find(
                  "Query=\"select name from cell_tab where instance_id = 14\""),
              std::string::npos)
        << recording->requests()[0];
    EXPECT_EQ(reply->getNamedElement(HarnexConfigReport::DATA_PATH)->getCharacterDataString(),
              "n14");

    CvXMLElement* bad = querySet->getNamedElement("QUERY");  // "R": select  from
    EXPECT_FALSE(messageOf([&] { report->runXmlQuery(bad); }).empty());
    EXPECT_EQ(log.messages.back(), "Failed database query:\nselect  from \n");

    EXPECT_EQ(messageOf([&] { report->runXmlQueryByName("Missing"); }),
              "Query not defined in XML query set: Missing");
    EXPECT_EQ(messageOf([&] { report->xmlResult("select from"); }).empty(), false);
    EXPECT_NE(log.messages.back().find("Failed database query:\nselect from"), std::string::npos);
}

TEST_F(ReportDatabase, StoredProceduresGetTheirArgumentsInOrder) {
    std::vector<int> ints{1, 2};
    std::vector<RWEString> texts{"a", "it's b"};
    testing::internal::CaptureStdout();
    report->executeStoredProc("P", "PKG", &ints, &texts);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("TIME_TRACE"), std::string::npos);
    EXPECT_EQ(tvtest::firstColumn(admin, "SELECT i1 || ',' || i2 || ',' || t1 || ',' || t2 FROM "
                                         "pkg.calls"),
              (Strings{"1,2,a,it's b"}));

    // Without vectors no argument goes; an empty package calls the name alone.
    tvtest::RecordingQueryInterface silent(nullptr);
    CellReport offline("R", silent, *dm, log);
    EXPECT_EQ(offline.executeStoredProc("P", "PKG", nullptr, nullptr).get(), nullptr);
    offline.executeStoredProc("P", "", nullptr, nullptr);
    ASSERT_EQ(silent.requests().size(), 2u);
    EXPECT_NE(silent.requests()[0].find("<PROCEDURE Name=\"PKG.P\"/>"), std::string::npos)
        << silent.requests()[0];
    EXPECT_NE(silent.requests()[1].find("<PROCEDURE Name=\"P\"/>"), std::string::npos)
        << silent.requests()[1];

    execute("INSERT INTO pkg.refuse VALUES (1)");
    texts[1] = "b";
    std::string context;
    const std::string message = messageOf([&] {
        try {
            report->executeStoredProc("P", "PKG", &ints, &texts);
        } catch (const CvException& e) {
            context = e.context().str();
            throw;
        }
    });
    EXPECT_NE(message.find("p refuses"), std::string::npos) << message;
    const std::string line = "Calling stored procedure PKG.P(1 2 a b) for report \"R\"";
    EXPECT_NE(context.find(line), std::string::npos) << context;
    EXPECT_EQ(log.messages.back(), line);
}

TEST_F(ReportDatabase, InstanceProceduresAppendTheirValues) {
    RWEStringCollection out;
    out.insert("held");
    report->doInstanceSP(out, "pkg.inst", 5);
    ASSERT_EQ(out.entries(), 3);
    EXPECT_EQ(out(0), "held");
    EXPECT_EQ(out(1), "5");
    EXPECT_EQ(out(2), "50");

    CannedReply canned(
        "<RESPONSE><DATASET><ARG Value=\"x\"/><ARG Name=\"n\"/><ARG Value=\"z\"/></DATASET>"
        "</RESPONSE>");
    CellReport cannedReport("R", canned, *dm, log);
    cannedReport.doInstanceSP(out, "whatever", 1);
    ASSERT_EQ(out.entries(), 6);
    EXPECT_EQ(out(3), "x");
    EXPECT_EQ(out(4), "");
    EXPECT_EQ(out(5), "z");

    const size_t logged = log.messages.size();
    std::string context;
    messageOf([&] {
        try {
            report->doInstanceSP(out, "pkg.no_such_procedure", 1);
        } catch (const CvException& e) {
            context = e.context().str();
            throw;
        }
    });
    EXPECT_NE(context.find("Calling stored procedure pkg.no_such_procedure for report \"R\""),
              std::string::npos)
        << context;
    EXPECT_EQ(log.messages.size(), logged);
    EXPECT_EQ(out.entries(), 6);
}

TEST_F(ReportDatabase, TheScenarioHasOneActiveSystem) {
    const Strings protocol{"populateScenarioInstanceTable(S1,System)",
                           "getInScenarioInstances(System)", "instanceLocalId(12)",
                           "truncateScenarioInstanceTable()"};
    scenario.scenarioInstances["System"] = {{"12", "1", "sys", "sys"}};
    scenario.answers["instanceLocalId(12)"] = "SYS-12";
    EXPECT_EQ(report->getActiveSystem(), "SYS-12");
    EXPECT_EQ(scenario.calls(), protocol);
    EXPECT_EQ(report->getActiveSystemInstance(), "12");

    scenario.scenarioInstances["System"].push_back({"13", "1", "sys2", "sys2"});
    const size_t before = scenario.calls().size();
    EXPECT_EQ(messageOf([&] { report->getActiveSystem(); }),
              "Scenario should have exactly one active System");
    EXPECT_EQ(messageOf([&] { report->getActiveSystemInstance(); }),
              "Scenario should have exactly one active System");
    EXPECT_EQ(std::count(scenario.calls().begin() + before, scenario.calls().end(),
                         "truncateScenarioInstanceTable()"),
              2);
    EXPECT_EQ(scenario.calls().back(), "truncateScenarioInstanceTable()");

    scenario.scenarioInstances.erase("System");
    EXPECT_EQ(report->getActiveSystem(), "");
    EXPECT_EQ(scenario.calls().back(), "truncateScenarioInstanceTable()");
}

}  // namespace
