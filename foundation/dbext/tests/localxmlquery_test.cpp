// The in-process XML query server against the test database.
#include "dbext/localxmlquery.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dbext/dbexception.h"
#include "pooltest.h"
#include "qiface/transactionquery.h"
#include "xmlanswer.h"

namespace {

class LocalServerTest : public PoolTest {
  protected:
    void SetUp() override {
        PoolTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        exec("CREATE TABLE IF NOT EXISTS lq_rows (id int, note text)");
        exec("TRUNCATE lq_rows");
        server = std::make_unique<LocalXMLQueryConnection>(def, "local test");
    }
    void TearDown() override {
        server.reset();
        PoolTest::TearDown();
    }
    void exec(const RWCString& sql) {
        RWDBResult r = admin.executeSql(sql);
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }
    // The ids in lq_rows as the administrator's connection sees them.
    std::string ids() {
        RWDBReader rd = admin
                            .executeSql(
                                "SELECT coalesce(string_agg(id::text, ',' ORDER BY id), '')"
                                " FROM lq_rows")
                            .table()
                            .reader();
        RWCString v;
        if (rd()) rd >> v;
        return v.str();
    }
    // Runs the children given as a QUERY Type="DB".
    Element query(const std::string& children, XMLQueryInterface* to = nullptr) {
        const Element request(
            CvXMLio::elementFromString("<QUERY Type=\"DB\">" + children + "</QUERY>"));
        EXPECT_TRUE(request) << children;
        return Element((to ? to : server.get())->executeQuery(*request));
    }
    static std::string insert(int id) {
        return "<SQL Query=\"INSERT INTO lq_rows VALUES (" + std::to_string(id) + ", 'n')\"/>";
    }
    static std::string compact(const Element& e) {
        return CvXMLio::writeToString(e.get(), CvXMLio::XMLCompact).str();
    }

    std::unique_ptr<LocalXMLQueryConnection> server;
};

TEST_F(LocalServerTest, SettingsApplyBeforeTheRequestsAndStayForLaterQueries) {
    TraceCapture log;
    const Element first = query(
        "<SQL Query=\"SELECT 1 AS n, DATE '2005-03-01' AS d, 'a;b|c' AS t\"/>"
        "<SET_VALUE Name=\"DB.DataSeparator\" Value=\";\"/>"
        "<SET_VALUE Name=\"DB.DateTimeFormat\" Value=\"%d.%m.%Y\"/>"
        "<SET_VALUE Name=\"DB.Unknown\" Value=\"x\"/>");
    EXPECT_EQ(first->getNodeName(), "RESPONSE");
    EXPECT_EQ(first->getAttributeCount(), 0);
    ASSERT_EQ(first->getChildCount(), 1);
    const DataSetAnswer a(*first->getNamedElement("DATASET"));
    EXPECT_EQ(a.separator, ";");
    ASSERT_EQ(a.classes.size(), 1u);
    EXPECT_EQ(a.classes[0].rows, std::vector<std::string>{"1;01.03.2005;a\x7f"
                                                          "b|c"});
    EXPECT_EQ(log.count("LocalXMLQueryConnection::new()"), 1u);

    // Kept for the next query; an empty Value changes nothing; a longer one gives its first
    // character.
    const DataSetAnswer kept(*query("<SET_VALUE Name=\"DB.DataSeparator\" Value=\"\"/>"
                                    "<SQL Query=\"SELECT 1 AS a, 2 AS b\"/>")
                                  ->getNamedElement("DATASET"));
    EXPECT_EQ(kept.classes[0].rows, std::vector<std::string>{"1;2"});
    const DataSetAnswer tab(*query("<SET_VALUE Name=\"DB.DataSeparator\" Value=\"&#9;;\"/>"
                                   "<SQL Query=\"SELECT 1 AS a, 2 AS b\"/>")
                                 ->getNamedElement("DATASET"));
    EXPECT_EQ(tab.classes[0].rows, std::vector<std::string>{"1\t2"});
    EXPECT_EQ(log.count("LocalXMLQueryConnection::new()"), 1u);  // one connection throughout

    // Only settings: the answer is empty.
    EXPECT_EQ(compact(query("<SET_VALUE Name=\"DB.DateTimeFormat\" Value=\"%Y\"/>")),
              "<RESPONSE/>");
}

TEST_F(LocalServerTest, TransactionsSpanQueriesAndCommitOrRollBack) {
    const Element begun = query("<TRANSACTION Action=\"begin\"/>" + insert(1));
    EXPECT_EQ(compact(begun).substr(0, 30), "<RESPONSE><DATASET/><DATASET S");
    EXPECT_EQ(ids(), "");  // not yet committed
    EXPECT_EQ(compact(query(insert(2) + "<TRANSACTION Action=\"COMMIT\"/>")).substr(0, 19),
              "<RESPONSE><DATASET ");
    EXPECT_EQ(ids(), "1,2");

    query("<TRANSACTION Action=\"Start\"/>" + insert(3));
    query("<TRANSACTION Action=\"rollback\"/>");
    EXPECT_EQ(ids(), "1,2");

    // The transaction helper of the query interface drives the same elements.
    {
        TransactionQuery transaction(*server, 0);
        query(insert(4));
        transaction.commit();
    }
    {
        TransactionQuery transaction(*server, 0);
        query(insert(5));
    }  // rolled back
    EXPECT_EQ(ids(), "1,2,4");
}

TEST_F(LocalServerTest, AFailingRequestInsideATransactionLeavesItUsable) {
    query("<TRANSACTION Action=\"begin\"/>" + insert(1));
    for (const char* failing :
         {"<SQL Query=\"SELECT 1 / 0\"/>",
          "<SQL Query=\"SELECT 1 / (2 - g) AS q FROM generate_series(1, 3) g\"/>",
          "<OSQL Query=\"INSERT INTO lq_rows VALUES (:1)\">"
          "<BIND Type=\"string\" Value=\"x\"/></OSQL>",
          "<PROCEDURE Name=\"lq_nowhere\"/>",
          "<BULKINSERT><SCHEMA><CLASS Name=\"lq_rows\"><DATAMEMBER Name=\"id\" Type=\"STRING\"/>"
          "</CLASS></SCHEMA><DATA><OBJECT>9</OBJECT><OBJECT>x</OBJECT></DATA></BULKINSERT>"}) {
        SCOPED_TRACE(failing);
        try {
            query(insert(7) + failing);
            ADD_FAILURE() << "no exception";
        } catch (const CvException& e) {
            EXPECT_TRUE(e.context().contains("While executing query: ")) << e.asString();
        }
    }
    query(insert(2) + "<TRANSACTION Action=\"commit\"/>");
    // Each failing request was undone, the requests before it in the same query were not.
    EXPECT_EQ(ids(), "1,2,7,7,7,7,7");
}

// A request's own text may end (or begin) the transaction: the server follows the session.
TEST_F(LocalServerTest, ARequestWhoseTextEndsTheTransactionSucceeds) {
    query("<TRANSACTION Action=\"begin\"/>" + insert(1));
    query("<SQL Query=\"INSERT INTO lq_rows VALUES (2, 'n'); COMMIT\"/>");
    EXPECT_EQ(ids(), "1,2");
    {
        TraceCapture log;
        query("<TRANSACTION Action=\"rollback\"/>");
        EXPECT_TRUE(log.has("Warning: Rollback not in transaction.")) << log.text();
    }
    query("<SQL Query=\"BEGIN; INSERT INTO lq_rows VALUES (3, 'n')\"/>");
    EXPECT_EQ(ids(), "1,2");
    {
        TraceCapture log;
        query("<TRANSACTION Action=\"commit\"/>");
        EXPECT_FALSE(log.has("Warning")) << log.text();
    }
    EXPECT_EQ(ids(), "1,2,3");
    // A failing request whose text rolled back before failing leaves no transaction open.
    query("<TRANSACTION Action=\"begin\"/>" + insert(4));
    EXPECT_ANY_THROW(query("<SQL Query=\"ROLLBACK; SELECT 1 / 0\"/>"));
    TraceCapture log;
    query("<TRANSACTION Action=\"commit\"/>");
    EXPECT_TRUE(log.has("Warning: Commit not in transaction.")) << log.text();
    EXPECT_EQ(ids(), "1,2,3");
}

TEST_F(LocalServerTest, AFailedCommitFailsTheQuery) {
    exec("CREATE TABLE IF NOT EXISTS lq_deferred (id int UNIQUE DEFERRABLE INITIALLY DEFERRED)");
    query(
        "<TRANSACTION Action=\"begin\"/>"
        "<SQL Query=\"INSERT INTO lq_deferred VALUES (1), (1)\"/>");
    EXPECT_THROW(query("<TRANSACTION Action=\"commit\"/>"), CvDBException);
    TraceCapture log;
    query("<TRANSACTION Action=\"commit\"/>");  // the transaction ended with the failure
    EXPECT_TRUE(log.has("Warning: Commit not in transaction."));
    EXPECT_TRUE(query("<SQL Query=\"SELECT count(*) AS n FROM lq_deferred\"/>"));
}

TEST_F(LocalServerTest, ActionsOutOfOrderWarnAndAreCarriedOut) {
    TraceCapture log;
    EXPECT_EQ(compact(query("<TRANSACTION Action=\"commit\"/><TRANSACTION Action=\"rollback\"/>")),
              "<RESPONSE><DATASET/><DATASET/></RESPONSE>");
    EXPECT_TRUE(log.has("Warning: Commit not in transaction."));
    EXPECT_TRUE(log.has("Warning: Rollback not in transaction."));
    query("<TRANSACTION Action=\"begin\"/>" + insert(1) + "<TRANSACTION Action=\"begin\"/>");
    EXPECT_TRUE(log.has("Warning: Transaction already started."));
    {
        const Switch on("CV_TRACE_XMLLOCAL", "1");
        EXPECT_EQ(compact(query("<TRANSACTION Action=\"flush\"/>")),
                  "<RESPONSE><DATASET/></RESPONSE>");
    }
    EXPECT_TRUE(log.has("Unrecognized action.  Ignoring."));
    query("<TRANSACTION Action=\"commit\"/>");
    EXPECT_EQ(ids(), "1");
}

TEST_F(LocalServerTest, AVirginConnectionReplacesTheOldOneAndRollsItsTransactionBack) {
    const std::string pid = "<SQL Query=\"SELECT pg_backend_pid() AS pid\"/>";
    auto session = [&](const std::string& children) {
        return DataSetAnswer(*query(children)->getNamedElement("DATASET")).classes[0].rows[0];
    };
    const std::string first = session(pid);
    EXPECT_EQ(session(pid), first);
    query("<TRANSACTION Action=\"begin\"/>" + insert(1));
    TraceCapture log;
    const std::string second =
        session("<SET_VALUE Name=\"DB.ConnectionPolicy\" Value=\"virgin\"/>" + pid);
    EXPECT_NE(second, first);
    EXPECT_TRUE(log.has("Transaction not closed. Rolling back."));
    EXPECT_EQ(session("<SET_VALUE Name=\"DB.ConnectionPolicy\" Value=\"used\"/>" + pid), second);
    EXPECT_EQ(ids(), "");
}

TEST_F(LocalServerTest, DestroyingTheServerRollsAnOpenTransactionBack) {
    query("<TRANSACTION Action=\"begin\"/>" + insert(1));
    TraceCapture log;
    server.reset();
    EXPECT_TRUE(log.has("Transaction not closed. Rolling back."));
    EXPECT_EQ(ids(), "");
}

TEST_F(LocalServerTest, OnlyDatabaseQueriesWithAProviderAreServed) {
    const Element lower(CvXMLio::elementFromString("<QUERY Type=\"db\"/>"));
    EXPECT_EQ(thrownMessage([&] { Element(server->executeQuery(*lower)); }),
              "LocalXMLQueryServer only executes <QUERY Type=\"DB\"> queries");
    const Element other(CvXMLio::elementFromString("<SQL Type=\"DB\"/>"));
    EXPECT_EQ(thrownMessage([&] { Element(server->executeQuery(*other)); }),
              "LocalXMLQueryServer only executes <QUERY Type=\"DB\"> queries");

    LocalXMLQueryServer orphan(nullptr, "orphan");
    EXPECT_EQ(thrownMessage([&] { query("", &orphan); }),
              "No Connection Provider for LocalXMLQueryServer.");
    EXPECT_EQ(orphan.dataSeparator(), '|');

    TraceCapture log;
    const std::string unknown = thrownMessage([&] { query("<sql Query=\"SELECT 1\"/>"); });
    EXPECT_EQ(unknown, "Oracle query, unrecognized Input Element: sql");
    EXPECT_TRUE(log.has("LocalXMLQueryServer::execute()"));
    EXPECT_TRUE(log.has("While executing query: "));
}

TEST_F(LocalServerTest, QueryAndAnswerTracesFollowTheDataServerSwitches) {
    TraceCapture log;
    {
        const Switch queries("DS_QUERYTRACE", "1");
        query("<SQL Query=\"SELECT 'q1' AS a\"/>");
    }
    EXPECT_TRUE(log.has("About to execute query..."));
    EXPECT_FALSE(log.has("Received query response..."));
    log.clear();
    {
        const Switch data("DS_DATATRACE", "1");
        query("<SQL Query=\"SELECT 'q2' AS a\"/>");
    }
    EXPECT_TRUE(log.has("About to execute query..."));
    EXPECT_TRUE(log.has("Received query response..."));
    EXPECT_TRUE(log.has("q2"));
}

}  // namespace
