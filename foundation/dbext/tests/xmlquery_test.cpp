// The XML query requests and their result tables, answered by the in-process query server
// on the test database.
#include "qiface/xmlquery.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dbext/localxmlquery.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/exception.h"
#include "pooltest.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

Rows rowsOf(const XMLQueryResult& result) {
    Rows rows;
    for (int i = 0; i < result.entries(); ++i) {
        std::vector<std::string> row;
        for (int c = 0; c < result.row(i).entries(); ++c) row.push_back(result.row(i).getString(c).str());
        rows.push_back(row);
    }
    return rows;
}

class XMLQueryTest : public PoolTest {
  protected:
    void SetUp() override {
        PoolTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        server = std::make_unique<LocalXMLQueryConnection>(def, "");
    }
    void TearDown() override {
        server.reset();
        PoolTest::TearDown();
    }
    SmartPtr<CvXMLElement> run(CvXMLQuery& query) { return server->executeQuery(query); }
    static CvXMLQuery newQuery() { return CvXMLQuery('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB); }

    std::unique_ptr<LocalXMLQueryConnection> server;
};

TEST_F(XMLQueryTest, SqlRowsAreSplitAtTheSeparatorWithDelTurnedBack) {
    CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    query.addSql("select 1, 'a|b'", CvXMLQuery::_EMPTY);
    const SmartPtr<CvXMLElement> answer = run(query);
    const DSQueryResult result(answer, nullptr, XMLQueryResult::_TABLE1, '|', RWEStringCollection::noStrip);
    ASSERT_NE(result.table(), nullptr);
    EXPECT_EQ(rowsOf(result), (Rows{{"1", "a|b"}}));
    EXPECT_THROW(result.row(1), CvException);

    // A table that the answer does not hold.
    const DSQueryResult missing(answer, nullptr, "NoSuchTable", '|', RWEStringCollection::noStrip);
    EXPECT_EQ(missing.table(), nullptr);
    EXPECT_EQ(missing.entries(), 0);
}

TEST_F(XMLQueryTest, NamedSqlGivesItsClassAndEmptyResultsKeepTheirTable) {
    CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    query.addSql("select x, x * 2 from generate_series(1, 3) x", "BusyHourDeterminer");
    query.addSql("select 1 where false", CvXMLQuery::_EMPTY);
    const SmartPtr<CvXMLElement> answer = run(query);
    RWOrdered objects = answer->getNamedElements("DATASET.DATA.OBJECT");
    ASSERT_EQ(objects.entries(), 3u);
    EXPECT_EQ(static_cast<CvXMLElement*>(objects.at(0))->getAttribute("Class"), "BusyHourDeterminer");

    const DSQueryResult named(answer, nullptr, "BusyHourDeterminer", '|', RWEStringCollection::noStrip);
    EXPECT_EQ(rowsOf(named), (Rows{{"1", "2"}, {"2", "4"}, {"3", "6"}}));
    const DSQueryResult first(answer, nullptr, XMLQueryResult::_TABLE1, '|', RWEStringCollection::noStrip);
    EXPECT_EQ(first.entries(), 3);  // the first table whatever its name
    const DSQueryResult empty(answer, static_cast<CvXMLElement*>(answer->getChildNode(1)),
                              XMLQueryResult::_TABLE1, '|', RWEStringCollection::noStrip);
    EXPECT_NE(empty.table(), nullptr);
    EXPECT_EQ(empty.entries(), 0);
}

TEST_F(XMLQueryTest, OsqlBindValuesTravelUnchanged) {
    {
        CvXMLQuery create = newQuery();
        create.addSql("create table xq_notes (note text)", CvXMLQuery::_EMPTY);
        run(create);
    }
    const std::string tricky = "it's a|b; drop table xq_notes; --\"<&>";
    {
        CvXMLQuery insert = newQuery();
        insert.startOSQL("insert into xq_notes values (:1)", RWEString());
        insert.addBindVariable(CvXMLQuery::_STRING, tricky.c_str(), CvXMLQuery::_EMPTY);
        insert.endNode();
        run(insert);
    }
    CvXMLQuery select = newQuery();
    select.startOSQL("select note, length(note) from xq_notes where note = :1", RWEString());
    select.addBindVariable(CvXMLQuery::_STRING, tricky.c_str(), CvXMLQuery::_EMPTY);
    select.endNode();
    const DSQueryResult result(run(select), nullptr, XMLQueryResult::_TABLE1, '|',
                               RWEStringCollection::noStrip);
    EXPECT_EQ(rowsOf(result), (Rows{{tricky, std::to_string(tricky.size())}}));
}

TEST_F(XMLQueryTest, ProcedureCallAnswersTheReturnValue) {
    {
        CvXMLQuery create = newQuery();
        create.addSql("create function xq_next(p integer) returns integer language sql as "
                      "'select p + 1'",
                      CvXMLQuery::_EMPTY);
        run(create);
    }
    CvXMLQuery call = newQuery();
    call.startProcedure("xq_next");
    call.addProcedureArg(CvXMLQuery::_INT, "42", CvXMLQuery::_EMPTY, true);
    call.endNode();
    call.endNode();  // closing more than was opened leaves the root
    EXPECT_EQ(&call.current(), &call.element());
    const SmartPtr<CvXMLElement> answer = run(call);
    RWOrdered args = answer->getNamedElements("DATASET.ARG");
    std::string returned;
    for (size_t i = 0; i < args.entries(); ++i) {
        const auto* arg = static_cast<CvXMLElement*>(args.at(i));
        if (arg->getAttribute("Name") == "ReturnValue") returned = arg->getAttribute("Value").str();
    }
    EXPECT_EQ(returned, "43");
}

}  // namespace
