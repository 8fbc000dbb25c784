// Bulk-insert requests built as XML.
#include "dbext/bulkinsertgenerator.h"

#include <gtest/gtest.h>

#include <memory>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/exception.h"

namespace {

RWEString attribute(const CvXMLElement* e, const char* name) {
    return e ? e->getAttribute(name) : RWEString("(no element)");
}

TEST(BulkInsertGenerator, BuildsThePlainFormWithFieldsAndRows) {
    BulkInsertGenerator empty("T");
    EXPECT_EQ(empty.entries(), 0);
    std::unique_ptr<CvXMLElement> bare(CvXMLio::elementFromString(empty.queryString()));
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->getNodeName(), "BULKINSERT");
    EXPECT_EQ(attribute(bare->getNamedElement("SCHEMA.CLASS"), "Name"), "T");
    ASSERT_NE(bare->getNamedElement("DATA"), nullptr);
    EXPECT_EQ(bare->getNamedElement("DATA")->getChildCount(), 0);

    BulkInsertGenerator gen("cv_alarm");
    gen.addFieldDef("ID", "INT");
    gen.addFieldDef("RAISED", "DATE");
    gen.addRow("1|2005/03/01 12:30:00");
    gen.addRow("2|2005/03/02 00:00:00");
    EXPECT_EQ(gen.entries(), 2);
    std::unique_ptr<CvXMLElement> q = gen.giveQuery();
    const RWOrdered members = q->getNamedElements("SCHEMA.CLASS.DATAMEMBER");
    ASSERT_EQ(members.entries(), 2u);
    const auto* second = static_cast<const CvXMLElement*>(members.at(1));
    EXPECT_EQ(second->getAttributeNode(0)->name(), "Name");
    EXPECT_EQ(second->getAttributeNode(1)->name(), "Type");
    EXPECT_EQ(attribute(second, "Type"), "DATE");
    const RWOrdered rows = q->getNamedElements("DATA.OBJECT");
    ASSERT_EQ(rows.entries(), 2u);
    const auto* row = static_cast<const CvXMLElement*>(rows.at(1));
    EXPECT_EQ(attribute(row, "Class"), "cv_alarm");
    EXPECT_EQ(row->getCharacterDataString(), "2|2005/03/02 00:00:00");
}

TEST(BulkInsertGenerator, BuildsTheQueryFormWithTheSettingsFirst) {
    BulkInsertGenerator gen("T", 1, "DB", "|", "RWTime");
    gen.addRow("a|b");
    std::unique_ptr<CvXMLElement> q(CvXMLio::elementFromString(gen.queryString()));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->getNodeName(), "QUERY");
    EXPECT_EQ(attribute(q.get(), "Type"), "DB");
    int at = 0;
    const CvXMLElement* first = q->getElement(at);
    const CvXMLElement* second = q->getElement(at);
    const CvXMLElement* bulk = q->getElement(at);
    ASSERT_TRUE(first && second && bulk);
    EXPECT_EQ(first->getNodeName(), "SET_VALUE");
    EXPECT_EQ(attribute(first, "Name"), "DB.DataSeparator");
    EXPECT_EQ(attribute(first, "Value"), "|");
    EXPECT_EQ(attribute(second, "Name"), "DB.DateTimeFormat");
    EXPECT_EQ(attribute(second, "Value"), "RWTime");
    EXPECT_EQ(bulk->getNodeName(), "BULKINSERT");
    EXPECT_EQ(attribute(q->getNamedElement("BULKINSERT.SCHEMA.CLASS"), "Name"), "T");
    EXPECT_EQ(q->getNamedElement("BULKINSERT.DATA")->getChildCount(), 1);
}

TEST(BulkInsertGenerator, CarriesAwkwardNamesAndRowsUnchanged) {
    const RWEString name = "it's <a> & \"b\"";
    const RWEString rowText = "x]]>y|<&>";
    BulkInsertGenerator gen(name, 1, "D'B", "'", "&");
    gen.addRow(rowText);
    std::unique_ptr<CvXMLElement> q(CvXMLio::elementFromString(gen.queryString()));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(attribute(q->getNamedElement("BULKINSERT.SCHEMA.CLASS"), "Name"), name);
    EXPECT_EQ(attribute(q->getNamedElement("BULKINSERT.DATA.OBJECT"), "Class"), name);
    EXPECT_EQ(q->getNamedElement("BULKINSERT.DATA.OBJECT")->getCharacterDataString(), rowText);
    EXPECT_EQ(attribute(q.get(), "Type"), "D'B");
}

TEST(BulkInsertGenerator, LeavesTheHandedOutRequestAlone) {
    BulkInsertGenerator gen("T");
    gen.addRow("1");
    std::unique_ptr<CvXMLElement> q = gen.giveQuery();
    ASSERT_NE(q, nullptr);
    EXPECT_THROW(gen.addRow("2"), CvException);
    EXPECT_THROW(gen.addFieldDef("A", "INT"), CvException);
    EXPECT_THROW(gen.queryString(), CvException);
    EXPECT_THROW(gen.giveQuery(), CvException);
    EXPECT_EQ(q->getNamedElement("DATA")->getChildCount(), 1);
    EXPECT_EQ(q->getNamedElement("SCHEMA.CLASS")->getChildCount(), 0);
    EXPECT_EQ(gen.entries(), 1);
}

}  // namespace
