// The report result DATASET: attributes in the order Version, Separator, SCHEMA before
// DATA, the tables in the order first, second, third, absent tables, and the empty result.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "perftable/reportfactory.h"
#include "sysutil/version.h"
#include "tabletest.h"

using namespace pttest;

namespace {

// A table with one key column and one value column named after the table, and one row.
struct Table {
    explicit Table(const char* name) : table(new PerformTable(name, 1)), handle(table->handle()) {
        table->addColumn(ordinary(table, "Id", 1));
        std::string column = name;
        column += "Value";
        table->addColumn(ordinary(table, column.c_str()));
        std::string key = name;
        key += "1";
        addRow(table, {key.c_str()}, {"v"});
    }
    PerformTable* table;
    PerformTableHandle handle;
};

std::string text(const CvXMLElement& e) {
    return CvXMLio::writeToString(&e).data();
}

// What the tables write themselves into SCHEMA and DATA, one after the other.
std::string expected(const std::vector<Table*>& tables) {
    CvXMLElement dataset(nullptr, "DATASET");
    dataset.setAttribute("Version", versionString("reportmaker", "%Y/%m/%d %H:%M:%S").data(), 1);
    dataset.setAttribute("Separator", "|", 1);
    CvXMLElement* schema = dataset.appendElement("SCHEMA");
    for (Table* t : tables) t->table->xmlSchema(schema);
    CvXMLElement* data = dataset.appendElement("DATA");
    for (Table* t : tables) t->table->xmlData(data);
    return text(dataset);
}

TEST(XMLReportFactory, EmptyResult) {
    std::unique_ptr<CvXMLElement> e(XMLReportFactory::emptyResult());
    EXPECT_EQ(e->getNodeName(), "DATASET");
    EXPECT_EQ(e->getParentNode(), nullptr);
    ASSERT_EQ(e->getAttributeCount(), 2);
    EXPECT_EQ(e->getAttributeNode(0)->name(), "Version");
    EXPECT_EQ(e->getAttribute("Version"), versionString("reportmaker", "%Y/%m/%d %H:%M:%S"));
    EXPECT_EQ(e->getAttributeNode(1)->name(), "Separator");
    EXPECT_EQ(e->getAttribute("Separator"), "|");
    ASSERT_EQ(e->getChildCount(), 2);
    const auto* schema = dynamic_cast<const CvXMLElement*>(e->getChildNode(0));
    ASSERT_NE(schema, nullptr);
    EXPECT_EQ(schema->getNodeName(), "SCHEMA");
    EXPECT_EQ(schema->getChildCount(), 0);
    const auto* data = dynamic_cast<const CvXMLElement*>(e->getChildNode(1));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->getNodeName(), "DATA");
    EXPECT_EQ(data->getChildCount(), 0);
    EXPECT_EQ(text(*e), expected({}));
}

TEST(XMLReportFactory, TablesInOrderAndAbsentTables) {
    Table a("A"), b("B"), c("C");
    auto xml = [](const XMLReportFactory& f) {
        std::unique_ptr<CvXMLElement> e(f.asXML());
        return text(*e);
    };
    EXPECT_EQ(xml(XMLReportFactory(&a.handle, &b.handle, &c.handle)), expected({&a, &b, &c}));
    EXPECT_EQ(xml(XMLReportFactory(nullptr, &b.handle, &c.handle)), expected({&b, &c}));
    EXPECT_EQ(xml(XMLReportFactory(&a.handle, b.handle, c.handle)), expected({&a, &b, &c}));
    // Null pointers and handles without a table stand for absent tables.
    PerformTableHandle none;
    EXPECT_EQ(xml(XMLReportFactory(&a.handle, nullptr, nullptr)), expected({&a}));
    EXPECT_EQ(xml(XMLReportFactory(&none, &none, &c.handle)), expected({&c}));
    EXPECT_EQ(xml(XMLReportFactory(nullptr, nullptr, nullptr)), expected({}));
}

TEST(XMLReportFactory, KeepsItsTablesAlive) {
    std::unique_ptr<XMLReportFactory> f;
    std::string want;
    {
        Table b("B"), c("C");
        want = expected({&b, &c});
        f = std::make_unique<XMLReportFactory>(nullptr, &b.handle, &c.handle);
    }
    std::unique_ptr<CvXMLElement> e(f->asXML());
    EXPECT_EQ(text(*e), want);
}

}  // namespace
