// A table as XML: the schema's member names and types, the loader's plain schema, the
// data's ids and texts, and the document read back through the XML reader.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "tabletest.h"

using namespace pttest;

namespace {

struct Member {
    std::string name;
    std::string type;
    bool operator==(const Member&) const = default;
};

std::vector<Member> members(const CvXMLElement& parent) {
    std::vector<Member> out;
    for (RWCollectable* item : parent.getNamedElements("CLASS.DATAMEMBER")) {
        const auto* e = static_cast<const CvXMLElement*>(item);
        out.push_back({e->getAttribute("Name").data(), e->getAttribute("Type").data()});
    }
    return out;
}

// The element written as text and read back by the XML reader.
std::unique_ptr<CvXMLElement> readBack(const CvXMLElement& element) {
    RWEString error;
    std::unique_ptr<CvXMLElement> back(
        CvXMLio::elementFromString(CvXMLio::writeToString(&element), &error));
    EXPECT_TRUE(back) << error.data();
    return back;
}

class XmlForm : public ::testing::Test {
  protected:
    XmlForm() : table(new PerformTable("traffic", 0)), handle(table->handle()) {}
    PerformTable* table;
    PerformTableHandle handle;
    CvXMLElement root{nullptr, "SCHEMA"};
};

TEST_F(XmlForm, SchemaNamesAreUniqueAndTimestampHeadingsAreTimes) {
    table->addColumn(ordinary(table, "Calls"));
    table->addColumn(ordinary(table, "TSTAMP"));
    table->addColumn(dummy(table, "hidden"));                // not exported
    table->addColumn(new PerformColumn(table, "Calls[2]"));  // bare: not exported
    table->addColumn(ordinary(table, "Calls"));
    table->addColumn(literal(table, "Calls 2", "x"));  // literals are exported
    table->addColumn(ordinary(table, "tstamp"));
    table->xmlSchema(&root);

    const auto back = readBack(root);
    ASSERT_TRUE(back);
    const CvXMLElement* cls = back->getNamedElement("CLASS");
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(std::string(cls->getAttribute("Name").data()), "traffic");
    EXPECT_EQ(std::string(back->getNamedElement("CLASS.ID")->getAttribute("Type").data()),
              "STRING");
    const std::vector<Member> expected{{"Calls", "STRING"},
                                       {"TSTAMP", "TIME"},
                                       {"Calls 2", "STRING"},
                                       {"Calls 2 2", "STRING"},
                                       {"tstamp", "TIME"}};
    EXPECT_EQ(members(*back), expected);
    // The first child of CLASS is the ID, and DATAMEMBER attributes come Type, Name.
    const auto* first = static_cast<const CvXMLElement*>(cls->getChildNode(0));
    EXPECT_EQ(std::string(first->getNodeName().data()), "ID");
    const auto* member = static_cast<const CvXMLElement*>(cls->getChildNode(1));
    EXPECT_EQ(std::string(member->getAttributeNode(0)->name().data()), "Type");
}

TEST_F(XmlForm, SchemaNamesAreHeadingsWithoutTheirPadding) {
    table->addColumn(ordinary(table, "calls "));
    table->addColumn(ordinary(table, " drops  "));
    table->addColumn(ordinary(table, "calls"));
    table->xmlSchema(&root);
    const std::vector<Member> expected{{"calls", "STRING"}, {"drops", "STRING"}, {"calls 2", "STRING"}};
    EXPECT_EQ(members(*readBack(root)), expected);
}

TEST_F(XmlForm, LoaderSchemaKeepsHeadingsAndOnlyExactTimestamp) {
    table->addColumn(ordinary(table, "Calls"));
    table->addColumn(ordinary(table, "TSTAMP"));
    table->addColumn(ordinary(table, "Calls"));
    table->addColumn(ordinary(table, "tstamp"));
    table->xmlSchema(&root, PerformTable::LoaderNames);
    const std::vector<Member> expected{
        {"Calls", "STRING"}, {"TSTAMP", "TIME"}, {"Calls", "STRING"}, {"tstamp", "STRING"}};
    EXPECT_EQ(members(root), expected);
}

TEST_F(XmlForm, DataHasOneObjectPerRowWithKeysAndRowText) {
    PerformTableHandle keyed(new PerformTable("hourly", 2));
    PerformTable* t = keyed.table();
    t->addColumn(ordinary(t, "cell", 1));
    t->addColumn(ordinary(t, "sector", 1));
    t->addColumn(ordinary(t, "TSTAMP"));
    t->addColumn(ordinary(t, "tstamp"));
    t->addColumn(literal(t, "source", "lit"));
    t->addColumn(dummy(t, "hidden"));
    addRow(t, {"12", "3"}, {"12", "3", "2004-01-02 10:00:00", "2004-01-02 11:00:00", "h"});
    CvXMLElement data(nullptr, "DATA");
    t->xmlData(&data);
    EXPECT_EQ(t->useXMLDateFormat(), 0);

    const auto back = readBack(data);
    ASSERT_TRUE(back);
    RWOrdered objects = back->getNamedElements("OBJECT");
    ASSERT_EQ(objects.entries(), 1u);
    const auto* object = static_cast<const CvXMLElement*>(objects[0]);
    EXPECT_EQ(std::string(object->getAttribute("Class").data()), "hourly");
    EXPECT_EQ(std::string(object->getAttribute("Id").data()), "12:3");
    EXPECT_EQ(std::string(object->getCharacterDataString().data()),
              "12|3|2004/01/02 10:00:00|2004-01-02 11:00:00|lit|");
}

TEST_F(XmlForm, DataOfEmptyTableAddsNothing) {
    table->addColumn(ordinary(table, "TSTAMP"));
    CvXMLElement data(nullptr, "DATA");
    table->xmlData(&data);
    EXPECT_EQ(data.getChildCount(), 0);
    EXPECT_EQ(table->useXMLDateFormat(), 0);
}

}  // namespace
