// The request shapes of the XML query builder.
#include "qiface/xmlquery.h"

#include <gtest/gtest.h>

#include "domtree/xmlelement.h"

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

}  // namespace
