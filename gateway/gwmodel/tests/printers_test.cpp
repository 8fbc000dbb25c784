// Printing gateways: text tables (contents, separators in values, nulls), the XML data
// set (schema-only elements, indexes, relations and their coupling, wrapping, a second
// print), relation statistics and the restricted printer.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "gwmodel/printers.h"
#include "gwmodel/relations.h"
#include "gwmodel/sorter.h"
#include "gwtest.h"

namespace {

using gwtest::SiteAndCell;
using Content = CvGatewayPrinter::Content;
const auto both = static_cast<Content>(3);

std::string table(CvGateway& g, Content content, char separator = '\t') {
    CvTablePrinterTarget target(separator);
    CvGatewayPrinter(target, content).print(&g);
    return target.writeAsString().data();
}

// P (a INT, b STRING) with a unique hashed index on a.
struct Plain {
    CvGateway gateway;
    CvPackage* p = gateway.addPackage("P");
    Plain() {
        p->addAttributeColumn("a", INT);
        p->addAttributeColumn("b", STRING);
        p->addIndex("byA", "unique", "hashed")->addField("a");
    }
};

TEST(TablePrinter, ContentsSeparatorsAndNulls) {
    SiteAndCell g;
    EXPECT_EQ(table(g.gateway, both),
              "Cell\nId\tSiteId\tLabel\n1\t7\tA\n2\t7\tB\n3\t9\tC\n4\t8\tD\n\n"
              "Site\nId\tName\n7\tNorth\n8\tSouth\n\n");
    EXPECT_EQ(table(g.gateway, CvGatewayPrinter::Data),
              "Cell\n\n1\t7\tA\n2\t7\tB\n3\t9\tC\n4\t8\tD\n\nSite\n\n7\tNorth\n8\tSouth\n\n");
    EXPECT_EQ(table(g.gateway, CvGatewayPrinter::Schema), "");

    Plain plain;
    EXPECT_EQ(table(plain.gateway, both), "P\na\tb\n\n");
    gwtest::add(*plain.p, {{"a", "1"}, {"b", "a\tb"}});
    plain.p->createManagedObject();  // two nulls
    EXPECT_EQ(table(plain.gateway, both), "P\na\tb\n1\ta\x7F" "b\n\t\n\n");
    EXPECT_EQ(table(plain.gateway, both, '|'), "P\na|b\n1|a\tb\n|\n\n");

    // The text accumulates; headers are kept per package name.
    CvTablePrinterTarget target('\t');
    CvGatewayPrinter(target, CvGatewayPrinter::Schema).print(&g.gateway);
    CvGatewayPrinter(target, CvGatewayPrinter::Data).print(&g.gateway);
    EXPECT_EQ(target.writeAsString(), table(g.gateway, both).c_str());
}

// Sorts every package by Id descending; the printer deletes the sorter.
class ByIdDescending : public DictionarySorterProvider {
  public:
    DictionarySorter* createSorter(CvPackage& package) override {
        if (package.collectionName() == "Site") return nullptr;
        auto* sorter = new DictionarySorter(package);
        sorter->addExpression("Id", 0, nullptr, nullptr);
        return sorter;
    }
};

// Prints only the columns named Label and Id, in that order, where they exist.
class LabelThenId : public CvColumnSequencer {
  public:
    RWOrdered sequenceColumns(CvPackage* package, RWOrdered&) override {
        RWOrdered out;
        for (const char* name : {"Label", "Id"})
            if (CvColumn* c = package->column(name)) out.append(c);
        return out;
    }
};

TEST(TablePrinter, SorterProviderAndColumnSequencer) {
    SiteAndCell g;
    ByIdDescending sorters;
    LabelThenId sequencer;
    CvTablePrinterTarget target('\t');
    CvGatewayPrinter(target, both, &sorters, &sequencer).print(&g.gateway);
    EXPECT_EQ(target.writeAsString(),
              "Cell\nLabel\tId\nD\t4\nC\t3\nB\t2\nA\t1\n\nSite\nId\n7\n8\n\n");
}

CvXMLElement* child(const CvXMLElement* e, const char* name, int nth = 0) {
    int at = 0;
    CvXMLElement* found = nullptr;
    for (int i = 0; i <= nth; ++i) found = e->getElement(at, name);
    return found;
}

TEST(XMLPrinter, SchemaOnlyElements) {
    Plain plain;
    plain.p->addIndex("byB", "", "sorted")->addField("b");
    CvXMLPrinterTarget target('|');
    CvGatewayPrinter(target, CvGatewayPrinter::Schema).print(&plain.gateway);
    const std::unique_ptr<CvXMLElement> root(target.writeAsElement(0));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->getNodeName(), "DATASET");
    EXPECT_EQ(root->getAttribute("Separator"), "|");
    EXPECT_EQ(child(root.get(), "DATA"), nullptr);
    CvXMLElement* schema = child(root.get(), "SCHEMA");
    ASSERT_TRUE(schema);
    CvXMLElement* c = child(schema, "CLASS");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->getAttribute("Name"), "P");
    EXPECT_EQ(child(c, "DATAMEMBER", 0)->getAttribute("Name"), "a");
    EXPECT_EQ(child(c, "DATAMEMBER", 0)->getAttribute("Type"), "INT");
    EXPECT_EQ(child(c, "DATAMEMBER", 1)->getAttribute("Name"), "b");
    EXPECT_EQ(child(c, "DATAMEMBER", 1)->getAttribute("Type"), "STRING");
    EXPECT_EQ(child(c, "DATAMEMBER", 2), nullptr);
    CvXMLElement* unique = child(c, "INDEX", 0);
    ASSERT_TRUE(unique);
    EXPECT_EQ(unique->getAttribute("Name"), "byA");
    EXPECT_EQ(unique->getAttribute("Method"), "Hashed");
    EXPECT_EQ(unique->getAttribute("Constraint"), "Unique");
    EXPECT_EQ(child(unique, "DATAMEMBER")->getAttribute("Name"), "a");
    CvXMLElement* sorted = child(c, "INDEX", 1);
    ASSERT_TRUE(sorted);
    EXPECT_EQ(sorted->getAttribute("Method"), "Sorted");
    EXPECT_EQ(sorted->getAttributeNode("Constraint"), nullptr);
    // The target is empty now.
    EXPECT_EQ(target.writeAsElement(0), nullptr);
}

TEST(XMLPrinter, RelationsObjectsAndWrapping) {
    SiteAndCell g;
    CvXMLPrinterTarget target('|');
    CvGatewayPrinter(target, both).print(&g.gateway);
    const std::unique_ptr<CvXMLElement> response(target.writeAsElement(1));
    EXPECT_EQ(response->getNodeName(), "RESPONSE");
    EXPECT_EQ(response->getChildCount(), 1);
    CvXMLElement* schema = child(child(response.get(), "DATASET"), "SCHEMA");
    CvXMLElement* cell = child(schema, "CLASS", 0);
    CvXMLElement* site = child(schema, "CLASS", 1);
    EXPECT_EQ(site->getAttribute("Name"), "Site");
    EXPECT_EQ(child(site, "RELATIONDEF"), nullptr);  // the mirror "cells"
    CvXMLElement* relation = child(cell, "RELATIONDEF");
    ASSERT_TRUE(relation);
    EXPECT_EQ(relation->getAttribute("Name"), "site");
    EXPECT_EQ(relation->getAttribute("Type"), "RELATION_ONE");
    EXPECT_EQ(relation->getAttribute("To"), "Site");
    EXPECT_EQ(relation->getAttribute("Index"), "byId");
    EXPECT_EQ(relation->getAttribute("Reverse"), "cells");
    EXPECT_EQ(relation->getAttribute("Coupling"), "parent");
    EXPECT_EQ(child(relation, "DATAMEMBER")->getAttribute("Name"), "SiteId");
    CvXMLElement* data = child(child(response.get(), "DATASET"), "DATA");
    CvXMLElement* third = child(data, "OBJECT", 2);
    EXPECT_EQ(third->getAttribute("Class"), "Cell");
    EXPECT_EQ(third->getCharacterDataString(), "3|9|C");
    EXPECT_EQ(child(data, "OBJECT", 5)->getAttribute("Class"), "Site");

    // An unused target: null, or an empty RESPONSE.
    CvXMLPrinterTarget unused('|');
    EXPECT_EQ(unused.writeAsElement(0), nullptr);
    const std::unique_ptr<CvXMLElement> empty(unused.writeAsElement(1));
    EXPECT_EQ(empty->getNodeName(), "RESPONSE");
    EXPECT_EQ(empty->getChildCount(), 0);
    EXPECT_EQ(unused.writeAsString(0), "");

    // A second print stacks a second root; the first stays with the target.
    CvXMLPrinterTarget twice('|');
    CvGatewayPrinter(twice, CvGatewayPrinter::Schema).print(&g.gateway);
    CvGatewayPrinter(twice, CvGatewayPrinter::Data).print(&g.gateway);
    const std::unique_ptr<CvXMLElement> second(twice.writeAsElement(0));
    EXPECT_TRUE(child(second.get(), "DATA"));
    EXPECT_FALSE(child(second.get(), "SCHEMA"));
    EXPECT_TRUE(child(twice.topOfStack(), "SCHEMA"));
}

TEST(XMLPrinter, Coupling) {
    struct Case {
        int parent;
        int oneToOne;
        const char* coupling;
    };
    for (const Case c : {Case{1, 1, "parent|symmetric"}, Case{0, 1, "symmetric"}, Case{0, 0, ""}}) {
        Plain plain;
        CvPackage* q = plain.gateway.addPackage("Q");
        q->addAttributeColumn("a", INT);
        CvRelationSpec spec("p", "P", "byA", "", c.parent, c.oneToOne);
        spec.addColumnName("a");
        q->addRelation(spec);
        plain.gateway.createRelationColumns();
        CvXMLPrinterTarget target('|');
        CvGatewayPrinter(target, CvGatewayPrinter::Schema).print(&plain.gateway);
        const std::unique_ptr<CvXMLElement> root(target.writeAsElement(0));
        CvXMLElement* relation = child(child(child(root.get(), "SCHEMA"), "CLASS", 1), "RELATIONDEF");
        ASSERT_TRUE(relation);
        ASSERT_TRUE(relation->getAttributeNode("Coupling"));
        EXPECT_EQ(relation->getAttribute("Coupling"), c.coupling);
    }
}

std::string line(const std::string& report, const std::string& label) {
    const size_t at = report.find(label);
    if (at == std::string::npos) return "(missing " + label + ")";
    return report.substr(at, report.find('\n', at) - at);
}

TEST(ReportTarget, StatisticsOfTheSiteAndCellGateway) {
    SiteAndCell g;
    CvGatewayReportTarget target;
    CvGatewayPrinter(target, both).print(&g.gateway);
    const std::string report = target.output().data();
    EXPECT_EQ(report.rfind("\n    RELATION COUNT:          2\n", 0), 0u) << report;
    EXPECT_EQ(line(report, "MAX"), "MAX RELATION CARDINALITY:    2");
    EXPECT_EQ(line(report, "AVG"), "AVG RELATION CARDINALITY:    1.5");
    EXPECT_EQ(line(report, "    OBJECT"), "    OBJECT COUNT:            6");
    EXPECT_EQ(line(report, "    PACKAGE"), "    PACKAGE COUNT:           2");
    EXPECT_EQ(line(report, "RELATION MANY:     1:"), "RELATION MANY:     1:       1");
    EXPECT_EQ(line(report, "RELATION MANY:     2:"), "RELATION MANY:     2:       1");
    EXPECT_EQ(line(report, "RELATION MANY:     0:"), "RELATION MANY:     0:       0");
    EXPECT_EQ(line(report, "RELATION ONE :     0:"), "RELATION ONE :     0:       1");
    EXPECT_EQ(line(report, "RELATION ONE :     1:"), "RELATION ONE :     1:       3");
    EXPECT_NE(report.find("RELATION MANY:    29:       0\n\nRELATION ONE :     0:"), std::string::npos);
    EXPECT_EQ(report.substr(report.size() - 30), "RELATION ONE :     1:       3\n");

    // Counters accumulate; only schemas count packages.
    CvGatewayPrinter(target, CvGatewayPrinter::Data).print(&g.gateway);
    EXPECT_EQ(line(target.output().data(), "    PACKAGE"), "    PACKAGE COUNT:           2");
    EXPECT_EQ(line(target.output().data(), "    OBJECT"), "    OBJECT COUNT:            12");

    Plain plain;
    gwtest::add(*plain.p, {{"a", "1"}, {"b", "x"}});
    CvGatewayReportTarget none;
    CvGatewayPrinter(none, both).print(&plain.gateway);
    const std::string flat = none.output().data();
    EXPECT_EQ(line(flat, "AVG"), "AVG RELATION CARDINALITY:    -NAN");
    EXPECT_EQ(line(flat, "MAX"), "MAX RELATION CARDINALITY:    0");
}

TEST(ReportTarget, ManyRelationsPastTheHistogram) {
    Plain plain;
    CvPackage* q = plain.gateway.addPackage("Q");
    q->addAttributeColumn("a", INT);
    CvRelationSpec spec("p", "P", "byA", "qs", 0, 0);
    spec.addColumnName("a");
    q->addRelation(spec);
    plain.gateway.createRelationColumns();
    gwtest::add(*plain.p, {{"a", "1"}});
    for (int i = 0; i < 45; ++i) gwtest::add(*q, {{"a", "1"}});
    plain.gateway.buildIndexes();
    plain.gateway.buildRelations();
    CvGatewayReportTarget target;
    CvGatewayPrinter(target, both).print(&plain.gateway);
    const std::string report = target.output().data();
    EXPECT_EQ(line(report, "MAX"), "MAX RELATION CARDINALITY:    45");
    EXPECT_EQ(line(report, "RELATION MANY:    29:"), "RELATION MANY:    29:       1");
    EXPECT_EQ(line(report, "AVG"), "AVG RELATION CARDINALITY:    45");
}

TEST(RestrictedPrinter, PrintsTheNamedPackagesOnly) {
    SiteAndCell g;
    CvTablePrinterTarget target('\t');
    CvRestrictedGatewayPrinter printer(target, both);
    printer.addPackage("Site");
    printer.addPackage("Site");
    printer.print(&g.gateway);
    EXPECT_EQ(target.writeAsString(), "Site\nId\tName\n7\tNorth\n8\tSouth\n\n");

    // Without names only the gateway's own callbacks arrive.
    CvXMLPrinterTarget xml('|');
    CvRestrictedGatewayPrinter(xml, both).print(&g.gateway);
    const std::unique_ptr<CvXMLElement> root(xml.writeAsElement(0));
    ASSERT_TRUE(root);
    EXPECT_EQ(child(root.get(), "SCHEMA")->getChildCount(), 0);
    EXPECT_EQ(child(root.get(), "DATA")->getChildCount(), 0);
}

}  // namespace
