// The request shapes of the XML query builder.
#include "qiface/xmlquery.h"

#include <gtest/gtest.h>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kit/collections.h"
#include "kitext/exception.h"

namespace {

// A transaction's begin and commit are children of the request around what lies between
// them, in the order added, whatever was opened and closed in between.
TEST(CvXMLQuery, VirginConnectionPolicyIsASetValue) {
    CvXMLQuery q('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    q.addVirginConnectionPolicy();
    const CvXMLElement& root = q.element();
    ASSERT_EQ(root.getChildCount(), 2);
    int position = 1;
    const CvXMLElement* set = root.getElement(position);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->getNodeName(), "SET_VALUE");
    EXPECT_EQ(set->getAttribute("Name"), "DB.ConnectionPolicy");
    EXPECT_EQ(set->getAttribute("Value"), "virgin");
}

TEST(CvXMLQuery, TransactionMarksEncloseTheRequestsInOrder) {
    CvXMLQuery q('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    q.startTransaction();
    q.startProcedure("p");
    q.addProcedureArg(CvXMLQuery::_INT, "17", CvXMLQuery::_EMPTY, true);
    q.endNode();
    q.addSql("SELECT 1", "Log");
    q.endTransaction();

    const CvXMLElement& root = q.element();
    ASSERT_EQ(root.getChildCount(), 5);
    const char* names[] = {"SET_VALUE", "TRANSACTION", "PROCEDURE", "SQL", "TRANSACTION"};
    int position = 0;
    for (const char* name : names) {
        const CvXMLElement* child = root.getElement(position);
        ASSERT_TRUE(child);
        EXPECT_EQ(child->getNodeName(), name);
    }
    position = 0;
    const CvXMLElement* begin = root.getElement(position, "TRANSACTION");
    const CvXMLElement* commit = root.getElement(position, "TRANSACTION");
    ASSERT_TRUE(begin && commit);
    EXPECT_EQ(begin->getAttribute("Action"), "begin");
    EXPECT_EQ(commit->getAttribute("Action"), "commit");
    EXPECT_EQ(root.getNamedElement("PROCEDURE.ARG")->getAttribute("Value"), "17");
}

// The bulk insert the in-process server reads: one class with its fields, then the rows
// in order; an insert without rows still closes with an empty DATA, and the request
// goes on at its root.
TEST(CvXMLBulkQuery, FieldsThenRowsInOrder) {
    CvXMLBulkQuery q;
    q.startTransaction();
    q.startBulkInsert("SA_SOFTALARM_TMP");
    q.addBulkField("ID", CvXMLQuery::_INT);
    q.addBulkField("NAME", CvXMLQuery::_STRING);
    q.addRow("11|a");
    q.addRow("12|b");
    q.endBulkInsert();
    q.addDateTimeFormat("RWTime");
    q.startBulkInsert("empty");
    q.endBulkInsert();
    q.addSql("SELECT 1", "");

    const CvXMLElement& root = q.element();
    const char* names[] = {"SET_VALUE", "TRANSACTION", "BULKINSERT", "SET_VALUE", "BULKINSERT", "SQL"};
    ASSERT_EQ(root.getChildCount(), 6);
    int position = 0;
    for (const char* name : names) {
        const CvXMLElement* child = root.getElement(position);
        ASSERT_TRUE(child);
        EXPECT_EQ(child->getNodeName(), name);
    }
    const CvXMLElement* bulk = root.getNamedElement("BULKINSERT");
    ASSERT_TRUE(bulk);
    EXPECT_EQ(bulk->getNamedElement("SCHEMA.CLASS")->getAttribute("Name"), "SA_SOFTALARM_TMP");
    EXPECT_EQ(bulk->getNamedElements("SCHEMA.CLASS.DATAMEMBER").entries(), 2u);
    const RWOrdered rows = bulk->getNamedElements("DATA.OBJECT");
    ASSERT_EQ(rows.entries(), 2u);
    EXPECT_EQ(static_cast<const CvXMLElement*>(rows.at(0))->getCharacterDataString(), "11|a");
    EXPECT_EQ(static_cast<const CvXMLElement*>(rows.at(1))->getCharacterDataString(), "12|b");
    position = 0;
    root.getElement(position, "BULKINSERT");
    const CvXMLElement* empty = root.getElement(position, "BULKINSERT");
    ASSERT_TRUE(empty && empty->getNamedElement("DATA"));
    EXPECT_EQ(empty->getNamedElements("DATA.OBJECT").entries(), 0u);
    position = 0;
    root.getElement(position, "SET_VALUE");
    const CvXMLElement* format = root.getElement(position, "SET_VALUE");
    ASSERT_TRUE(format);
    EXPECT_EQ(format->getAttribute("Name"), "DB.DateTimeFormat");
    EXPECT_EQ(format->getAttribute("Value"), "RWTime");
}

// A field after the rows, or a row without an insert, is a caller's mistake.
TEST(CvXMLBulkQuery, FieldsOnlyBeforeRows) {
    CvXMLBulkQuery q;
    EXPECT_THROW(q.addRow("1"), CvException);
    q.startBulkInsert("t");
    q.addRow("1");
    EXPECT_THROW(q.addBulkField("late", CvXMLQuery::_INT), CvException);
}

// reset leaves only the data separator, in an open root: an open OSQL is closed by it.
TEST(CvXMLQuery, ResetKeepsOnlyTheSeparator) {
    CvXMLQuery q(';', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    q.startTransaction();
    q.startOSQL("select :1", CvXMLQuery::_EMPTY);
    q.reset();
    q.addSql("select 2", CvXMLQuery::_EMPTY);
    const CvXMLElement& root = q.element();
    ASSERT_EQ(root.getChildCount(), 2);
    EXPECT_EQ(root.getAttribute("Type"), "DB");
    int position = 0;
    const CvXMLElement* set = root.getElement(position);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->getAttribute("Value"), ";");
    const CvXMLElement* sql = root.getElement(position);
    ASSERT_TRUE(sql);
    EXPECT_EQ(sql->getNodeName(), "SQL");
}

// The columns of an answer as the data server writes it (PostgreSQL gives lower-case
// names), found without regard to case; rows can be changed; the string map of a row.
TEST(DSQueryResult, ColumnsByNameAndChangeableRows) {
    const char* text =
        "<RESPONSE><DATASET Separator=\"|\"><SCHEMA><CLASS Name=\"Table1\">"
        "<DATAMEMBER Name=\"id\" Type=\"INT\"/><DATAMEMBER Name=\"quickrange\" Type=\"STRING\"/>"
        "</CLASS></SCHEMA><DATA><OBJECT Class=\"Table1\"><![CDATA[7|a b]]></OBJECT>"
        "<OBJECT Class=\"Table1\"><![CDATA[8|]]></OBJECT></DATA></DATASET></RESPONSE>";
    SmartPtr<CvXMLElement> answer(CvXMLio::elementFromString(text));
    ASSERT_TRUE(answer.get());
    DSQueryResult result(answer, nullptr, XMLQueryResult::_TABLE1, '|', RWEStringCollection::noStrip);
    ASSERT_EQ(result.columns(), 2);
    EXPECT_EQ(result.columnName(0), "id");
    EXPECT_EQ(result.columnName(1), "quickrange");
    EXPECT_THROW(result.columnName(2), CvException);
    EXPECT_EQ(result.findColumnIndex("QUICKRANGE"), 1);
    EXPECT_EQ(result.findColumnIndex("Id"), 0);
    EXPECT_EQ(result.findColumnIndex("missing"), -1);
    static_cast<RWCString&>(result.row(1)(1)) = "changed";
    EXPECT_EQ(result.row(1).getString(1), "changed");
    RWEStringMap first(7);
    EXPECT_EQ(result.createStringMap(first, -1), 2);
    EXPECT_EQ(first.value("id"), "7");
    EXPECT_EQ(first.value("quickrange"), "a b");
    RWEStringMap none(7);
    EXPECT_EQ(result.createStringMap(none, 5), 0);
}

}  // namespace
