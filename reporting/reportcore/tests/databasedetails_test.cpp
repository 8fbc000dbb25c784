// The engine's database details and XML queries through its one in-process query
// connection, on the test program's database of the private cluster.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dbext/dbmanager.h"
#include "dbext/localxmlquery.h"
#include "domtree/xmlelement.h"
#include "kit/tcollections.h"
#include "qiface/xmlquery.h"
#include "qiface/xmlqueryinterface.h"
#include "reportcore/reportenginedatabasedetails.h"
#include "testing/database.h"
#include "testing/dblogin.h"

namespace {

std::string str(const RWEString& text) { return std::string(text.data(), text.length()); }

class EngineDatabase : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        details.setDatabase(tvtest::TestDatabase::instance().name().data(),
                            tvtest::envText("DBUSER").data(), "");
    }
    void TearDown() override { RWEDBManager::tidy(); }

    // The rows of class `name` of an answer.
    static std::vector<std::string> rows(const std::unique_ptr<CvXMLElement>& reply,
                                         const RWEString& name) {
        std::vector<std::string> out;
        const RWOrdered objects = reply->getNamedElements("DATASET.DATA.OBJECT");
        for (size_t i = 0; i < objects.entries(); ++i) {
            const auto* o = static_cast<const CvXMLElement*>(objects.at(i));
            if (o->getAttribute("Class") != name) continue;
            out.push_back(o->getCharacterData() ? str(o->getCharacterData()->getData()) : "");
        }
        return out;
    }
    std::unique_ptr<CvXMLElement> run(CvXMLQuery& q) {
        return std::unique_ptr<CvXMLElement>(details.xmlQueryInterface()->executeQuery(q));
    }
    std::vector<std::string> select(const char* sql) {
        CvXMLQuery q('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        q.addSql(sql, CvXMLQuery::_EMPTY);
        return rows(run(q), "Table1");
    }

    ReportEngineDatabaseDetails details;
};

TEST_F(EngineDatabase, OneQueryConnectionMadeOnceFromTheFirstSettings) {
    XMLQueryInterface* first = details.xmlQueryInterface();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(details.xmlQueryInterface(), first);
    const std::string a = tvtest::TestDatabase::instance().name().data();
    EXPECT_EQ(select("SELECT current_database()"), std::vector<std::string>{a});
    details.setDatabase("telvora_template", tvtest::envText("DBUSER").data(), "");
    EXPECT_EQ(str(details.sid()), "telvora_template");
    EXPECT_EQ(details.xmlQueryInterface(), first);
    EXPECT_EQ(select("SELECT current_database()"), std::vector<std::string>{a});
}

// Before any query the connection and database are opened on demand; a query afterwards
// runs on that same session.
TEST_F(EngineDatabase, ConnectionBeforeTheFirstQueryIsTheOpenOne) {
    RWDBConnection& connection = details.getConnection();
    ASSERT_TRUE(connection.isValid());
    RWDBResult r = connection.executeSql("SELECT pg_backend_pid()");
    ASSERT_TRUE(r.isValid());
    RWDBReader reader = r.table().reader();
    ASSERT_TRUE(reader());
    RWCString pid;
    reader >> pid;
    EXPECT_EQ(select("SELECT pg_backend_pid()"), std::vector<std::string>{pid.data()});
    EXPECT_EQ(&details.getDatabase(), &details.getDatabase());

    ReportEngineDatabaseDetails other;
    other.setDatabase(details);
    EXPECT_EQ(str(other.sid()), str(details.sid()));
    EXPECT_TRUE(other.getDatabase().isValid());
}

// A procedure's insert into an on-commit-emptied temporary table is read in the same
// transaction and gone after the commit.
TEST_F(EngineDatabase, TransactionRunsItsRequestsInOrder) {
    RWDBResult made = details.getConnection().executeSql(
        "CREATE OR REPLACE FUNCTION note_row(p_value integer) RETURNS void "
        "LANGUAGE plpgsql AS $$ BEGIN "
        "CREATE TEMP TABLE IF NOT EXISTS noted (v integer) ON COMMIT DELETE ROWS; "
        "INSERT INTO noted VALUES (p_value); END $$");
    ASSERT_TRUE(made.isValid());
    CvXMLQuery q('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    q.startTransaction();
    q.startProcedure("note_row");
    q.addProcedureArg(CvXMLQuery::_INT, "42", CvXMLQuery::_EMPTY, true);
    q.endNode();
    q.addSql("SELECT v FROM noted", "Log");
    q.endTransaction();
    EXPECT_EQ(rows(run(q), "Log"), std::vector<std::string>{"42"});
    EXPECT_EQ(select("SELECT count(*) FROM noted"), std::vector<std::string>{"0"});
}

TEST_F(EngineDatabase, DateTimeBindsAndSeparatorValuesTravelUnchanged) {
    select("CREATE TEMP TABLE samples (t timestamp(0), v varchar(20))");
    select("INSERT INTO samples VALUES ('2024-02-29 23:59:59', 'before'),"
           " ('2024-03-01 00:00:00', 'a|b'), ('2024-03-01 23:59:59', 'last'),"
           " ('2024-03-02 00:00:00', 'after')");
    CvXMLQuery q('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    q.startOSQL("SELECT v FROM samples WHERE t BETWEEN :1 AND :2 ORDER BY t", CvXMLQuery::_EMPTY);
    q.addBindVariable("DATETIME", "2024-03-01 00:00:00", CvXMLQuery::_EMPTY);
    q.addBindVariable("DATETIME", "2024-03-01 23:59:59", CvXMLQuery::_EMPTY);
    q.endNode();
    const SmartPtr<CvXMLElement> reply(details.xmlQueryInterface()->executeQuery(q));
    const DSQueryResult result(reply, nullptr, XMLQueryResult::_TABLE1, '|',
                               RWEStringCollection::noStrip);
    ASSERT_EQ(result.entries(), 2);
    EXPECT_EQ(str(result.row(0)(0)), "a|b");
    EXPECT_EQ(str(result.row(1)(0)), "last");
}

}  // namespace
