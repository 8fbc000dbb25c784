// The request shapes of the XML query builder.
#include "qiface/xmlquery.h"

#include <gtest/gtest.h>

#include "domtree/xmlelement.h"
#include "kitext/exception.h"

namespace {

// A transaction's begin and commit are children of the request around what lies between
// them, in the order added, whatever was opened and closed in between.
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

// The bulk request holds the table, its fields in order and one OBJECT per row; fields and
// rows outside a BULKINSERT are refused.
TEST(CvXMLBulkQuery, BuildsTheBulkInsertElement) {
    CvXMLBulkQuery q;
    EXPECT_THROW(q.addRow("1"), CvException);
    q.startBulkInsert("AG_DEF_TMP");
    EXPECT_THROW(q.startBulkInsert("X"), CvException);
    q.addBulkField("ID", CvXMLQuery::_INT);
    q.addBulkField("NAME", CvXMLQuery::_STRING);
    q.addRow("1|a");
    q.addRow("2|b");
    q.endBulkInsert();
    EXPECT_EQ(q.rows(), 2);
    EXPECT_THROW(q.addBulkField("Y", CvXMLQuery::_INT), CvException);

    const CvXMLElement& root = q.element();
    EXPECT_EQ(root.getAttribute("Type"), "DB");
    EXPECT_EQ(root.getNamedElement("BULKINSERT.SCHEMA.CLASS")->getAttribute("Name"), "AG_DEF_TMP");
    const RWOrdered members = root.getNamedElements("BULKINSERT.SCHEMA.CLASS.DATAMEMBER");
    ASSERT_EQ(members.entries(), 2u);
    EXPECT_EQ(static_cast<CvXMLElement*>(members.at(1))->getAttribute("Name"), "NAME");
    EXPECT_EQ(static_cast<CvXMLElement*>(members.at(0))->getAttribute("Type"), "INT");
    const RWOrdered rows = root.getNamedElements("BULKINSERT.DATA.OBJECT");
    ASSERT_EQ(rows.entries(), 2u);
    EXPECT_EQ(static_cast<CvXMLElement*>(rows.at(1))->getCharacterDataString(), "2|b");
    // Later requests go beside the bulk insert, not into it.
    q.addSql("SELECT 1", "");
    EXPECT_TRUE(root.getNamedElement("SQL"));
}

}  // namespace
