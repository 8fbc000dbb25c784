// XML update messages applied through a gateway handler: object lines, separators, field
// conversions, deletions, the packages a message touches, failures, traces switched by a
// real parameter set, and the indexes and relations around a replaced package.
#include "gwmodel/xmlupdater.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "domtree/xmlio.h"
#include "gwmodel/handler.h"
#include "gwmodel/loader.h"
#include "gwmodel/package.h"
#include "gwmodel/relations.h"
#include "gwmodel/stdrepositories.h"
#include "gwmodel/updaters.h"
#include "gwtest.h"
#include "paramsets/configuration.h"
#include "testing/capture.h"
#include "testing/clock.h"

namespace {

// P (unique on Id), Q (no unique index), and A -> D -> E, with B and C on their own.
const char* const definition = R"(<RESPONSE><DATASET Separator="|"><SCHEMA>
  <CLASS Name="P"><DATAMEMBER Name="Id" Type="INT"/><DATAMEMBER Name="Name" Type="STRING"/>
    <DATAMEMBER Name="T" Type="TIME"/><DATAMEMBER Name="V" Type="DOUBLE"/>
    <INDEX Name="byId" Method="hashed" Constraint="unique"><DATAMEMBER Name="Id"/></INDEX></CLASS>
  <CLASS Name="Q"><DATAMEMBER Name="Id" Type="INT"/><DATAMEMBER Name="Name" Type="STRING"/></CLASS>
  <CLASS Name="A"><DATAMEMBER Name="Id" Type="INT"/><DATAMEMBER Name="DId" Type="INT"/>
    <INDEX Name="byId" Method="hashed" Constraint="unique"><DATAMEMBER Name="Id"/></INDEX>
    <RELATIONDEF Name="d" To="D" Index="byId"><DATAMEMBER Name="DId"/></RELATIONDEF></CLASS>
  <CLASS Name="B"><DATAMEMBER Name="Id" Type="INT"/>
    <INDEX Name="byId" Method="hashed" Constraint="unique"><DATAMEMBER Name="Id"/></INDEX></CLASS>
  <CLASS Name="C"><DATAMEMBER Name="Id" Type="INT"/>
    <INDEX Name="byId" Method="hashed" Constraint="unique"><DATAMEMBER Name="Id"/></INDEX></CLASS>
  <CLASS Name="D"><DATAMEMBER Name="Id" Type="INT"/><DATAMEMBER Name="EId" Type="INT"/>
    <INDEX Name="byId" Method="hashed" Constraint="unique"><DATAMEMBER Name="Id"/></INDEX>
    <RELATIONDEF Name="e" To="E" Index="byId"><DATAMEMBER Name="EId"/></RELATIONDEF></CLASS>
  <CLASS Name="E"><DATAMEMBER Name="Id" Type="INT"/>
    <INDEX Name="byId" Method="hashed" Constraint="unique"><DATAMEMBER Name="Id"/></INDEX></CLASS>
</SCHEMA></DATASET></RESPONSE>)";

CvGatewayHandler makeHandler() {
    return CvGatewayHandler(new CvGatewayHandlerImp(
        CvRepositoryFactory(new CvStdRepositoryFactory), SmartPtr<CvGatewayLoaderFactory>(),
        SmartPtr<CvPackageFactory>(), nullptr, CvPackageUpdaterFactory::_REPLACE));
}

std::unique_ptr<CvXMLElement> parsed(const std::string& text) {
    RWEString error;
    std::unique_ptr<CvXMLElement> e(CvXMLio::elementFromString(RWEString(text.data(), text.size()), &error));
    EXPECT_TRUE(e) << error.data();
    return e;
}

// A DATASET with the separator attribute (when given) and the body.
std::string dataset(const std::string& body, const char* separator = "|") {
    return std::string("<DATASET") + (separator ? std::string(" Separator=\"") + separator + "\"" : "") +
           ">" + body + "</DATASET>";
}

const std::string pClass =
    "<SCHEMA><CLASS Name=\"P\"><DATAMEMBER Name=\"Id\"/><DATAMEMBER Name=\"Name\"/></CLASS></SCHEMA>";

std::string lines(const char* cls, std::initializer_list<std::string> rows) {
    std::string out = "<DATA>";
    for (const std::string& r : rows)
        out += std::string("<OBJECT Class=\"") + cls + "\"><![CDATA[" + r + "]]></OBJECT>";
    return out + "</DATA>";
}

class XMLUpdaterTest : public ::testing::Test {
  protected:
    XMLUpdaterTest() { handler.implementation()->buildFromXML(definition, "test"); }

    void apply(const std::string& message, bool append = false) {
        const std::unique_ptr<CvXMLElement> root = parsed(message);
        XMLGatewayUpdater updater(handler, *root, append);
        updater.execute();
    }
    std::string failure(const std::string& message, bool append = false) {
        return gwtest::why([&] { apply(message, append); });
    }
    std::string affected(const std::string& message, int withRelated) {
        const std::unique_ptr<CvXMLElement> root = parsed(message);
        XMLGatewayUpdater updater(handler, *root, false);
        RWTValSortedVector<RWEString> names;
        updater.packagesAffected(names, withRelated);
        std::string out;
        for (const RWEString& n : names) out += n.str() + " ";
        RWTPtrOrderedVector<CvPackage> packages;
        packages.append(handler.gateway().findPackage("B"));
        updater.packagesAffected(packages, withRelated);
        std::string again;
        for (size_t i = 0; i < packages.entries(); ++i) again += packages[i]->name().str() + " ";
        EXPECT_EQ(again, "B " + std::string(out).replace(out.find("B "), 2, ""));
        return out;
    }
    CvPackage& p(const char* name) { return *handler.gateway().findPackage(name); }
    // "Id:Name" of every object of P in package order.
    std::string rows() {
        std::string out;
        for (CvObjectBody* o : p("P").objects().objects()) {
            const CvRowRef r = o->rowRef();
            const int id = p("P").column("Id")->segment(r.segment)->intValue(r.row);
            out += (id == cvNullIntCell ? std::string("null") : std::to_string(id)) + ":" +
                   p("P").column("Name")->segment(r.segment)->stringValue(r.row).str() + " ";
        }
        return out;
    }

    CvGatewayHandler handler = makeHandler();
};

TEST_F(XMLUpdaterTest, ObjectLinesReplaceAndAppend) {
    apply(dataset(pClass + lines("P", {"1|a", "2|b"}), "|x"));
    EXPECT_EQ(rows(), "1:a 2:b ");
    apply(dataset(pClass + lines("P", {"2|B"})));
    EXPECT_EQ(rows(), "2:B ");
    CvPackageIndex* index = p("P").getUniqueIndex();
    CvObjectBody* two = index->find(index->makeKeyFromString("2").get());
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->idValue(), "2");
    EXPECT_EQ(index->find(index->makeKeyFromString("1").get()), nullptr);

    // Append adds after the current objects; no Separator splits at TAB.
    apply(dataset(pClass + lines("P", {"3\tc"}), nullptr), true);
    EXPECT_EQ(rows(), "2:B 3:c ");
    EXPECT_NE(index->find(index->makeKeyFromString("3").get()), nullptr);

    // A declared class without lines empties its package.
    apply(dataset(pClass));
    EXPECT_EQ(rows(), "");

    // With ID the identifier is the attribute and the key may be anywhere in the fields; a
    // key left null cannot be indexed.
    const char* const withId =
        "<SCHEMA><CLASS Name=\"P\"><ID/><DATAMEMBER Name=\"Name\"/><DATAMEMBER Name=\"Id\"/>"
        "</CLASS></SCHEMA><DATA><OBJECT Class=\"P\" Id=\"5\"><![CDATA[e|%s]]></OBJECT></DATA>";
    char text[512];
    std::snprintf(text, sizeof text, withId, "5");
    apply(dataset(text));
    EXPECT_EQ(rows(), "5:e ");
    std::snprintf(text, sizeof text, withId, "");
    EXPECT_EQ(failure(dataset(text)), "Null value found for index P::byId in column Id");
}

TEST_F(XMLUpdaterTest, FieldConversions) {
    tvtest::FakeClock utc;  // local time is UTC
    const char* const all =
        "<SCHEMA><CLASS Name=\"P\"><DATAMEMBER Name=\"Id\"/><DATAMEMBER Name=\"Name\"/>"
        "<DATAMEMBER Name=\"T\"/><DATAMEMBER Name=\"V\"/></CLASS></SCHEMA>";
    apply(dataset(all + lines("P", {"1.5|x|2007/04/09 14:09:43|2.5e1xyz", "2|a\x7F" "b|3353580583|",
                                    "3||junk", "4|y|99999999999|abc|extra", " 5|z|0", "6",
                                    "7|w| 3353580583"})));
    struct Want {
        const char* name;
        uint32_t time;
        double value;
    };
    const Want want[] = {{"x", 3353580583u, 25.0}, {"a\x7F" "b", 3353580583u, cvNullDoubleCell},
                         {"", 0, cvNullDoubleCell}, {"y", 0, 0.0},
                         {"z", 0, cvNullDoubleCell},  {"", 0, cvNullDoubleCell},
                         {"w", 3353580583u, cvNullDoubleCell}};
    ASSERT_EQ(p("P").nFilterables(), 7);
    for (int i = 0; i < 7; ++i) {
        const CvRowRef r = p("P").objects()[i]->rowRef();
        EXPECT_EQ(p("P").column("Id")->segment(r.segment)->intValue(r.row), i + 1);
        EXPECT_EQ(p("P").column("Name")->segment(r.segment)->stringValue(r.row), want[i].name) << i;
        EXPECT_EQ(p("P").column("T")->segment(r.segment)->timeValue(r.row).seconds(), want[i].time) << i;
        EXPECT_EQ(p("P").column("V")->segment(r.segment)->doubleValue(r.row), want[i].value) << i;
    }
}

TEST_F(XMLUpdaterTest, Failures) {
    struct Case {
        std::string message;
        const char* why;
    };
    const Case cases[] = {
        {dataset("<SCHEMA><CLASS Name=\"Q\"><DATAMEMBER Name=\"Id\"/></CLASS></SCHEMA>"),
         "package update not supported - no unique index found for: Q"},
        {dataset("<SCHEMA><CLASS Name=\"P\"><DATAMEMBER Name=\"Id\"/><DATAMEMBER Name=\"x\"/>"
                 "</CLASS></SCHEMA>"),
         "Package P has no attribute named x"},
        {dataset("<SCHEMA><CLASS Name=\"P\"><DATAMEMBER Name=\"Name\"/></CLASS></SCHEMA>"),
         "Cannot process XML data without Id data"},
        {dataset("<SCHEMA><CLASS Name=\"X\"/></SCHEMA>"), "Gateway does not contain package called X"},
        {dataset(lines("Deleted_DataSet_Objects", {"Q|1"})),
         "package update not supported - no unique index found for: Q"},
        {dataset(lines("Deleted_DataSet_Objects", {"X|1"})), "Gateway does not contain package called X"},
    };
    for (const Case& c : cases) EXPECT_EQ(failure(c.message), c.why) << c.message;

    // In append mode deletions are not looked at, but the class still needs its index.
    const std::string qDeleted = dataset(lines("Deleted_DataSet_Objects", {"Q|1"}));
    EXPECT_EQ(failure(qDeleted, true), "(no exception)");
    EXPECT_EQ(failure(dataset("<SCHEMA><CLASS Name=\"Q\"><DATAMEMBER Name=\"Id\"/></CLASS></SCHEMA>"),
                      true),
              "package update not supported - no unique index found for: Q");

    // A failure ends execute; the classes before it stay applied, with their index.
    EXPECT_EQ(failure(dataset(pClass + "<SCHEMA><CLASS Name=\"X\"/></SCHEMA>" + lines("P", {"9|z"}))),
              "Gateway does not contain package called X");
    EXPECT_EQ(rows(), "9:z ");
    EXPECT_NE(p("P").getUniqueIndex()->find(p("P").getUniqueIndex()->makeKeyFromString("9").get()),
              nullptr);
}

// An identifier that can be no key (the null marker) is refused alone, with a message;
// the rest of the message is applied.
TEST_F(XMLUpdaterTest, AnIdentifierThatIsNoKeyIsRefusedAlone) {
    tvtest::CaptureStderr err;
    apply(dataset(pClass + lines("Deleted_DataSet_Objects", {"P|-2147483647\x7F" "1"}) +
                  lines("P", {"2|b"})));
    EXPECT_EQ(rows(), "2:b ");
    EXPECT_NE(err.take().find("Deletion identifier refused for package P: -2147483647 (Null "
                              "value requested for key to index P::byId in column Id)"),
              std::string::npos);
}

TEST_F(XMLUpdaterTest, PackagesAffected) {
    const std::string message = dataset(
        "<SCHEMA><CLASS Name=\"Deleted_DataSet_Objects\"><DATAMEMBER Name=\"ClassName\"/>"
        "<DATAMEMBER Name=\"Ids\"/></CLASS><CLASS Name=\"Modified_DataSet_Objects\">"
        "<DATAMEMBER Name=\"ClassName\"/><DATAMEMBER Name=\"Ids\"/></CLASS>"
        "<CLASS Name=\"Q\"/></SCHEMA>" +
        lines("B", {"1"}) + lines("A", {"1|1"}) +
        lines("Deleted_DataSet_Objects", {"C|1", "|2", "E|", "C|3|ignored"}) +
        lines("Modified_DataSet_Objects", {"P|1"}));
    EXPECT_EQ(affected(message, 0), "A B C ");
    EXPECT_EQ(affected(message, 1), "A B C D ");
}

class TracedUpdaterTest : public XMLUpdaterTest {
  protected:
    gwtest::CurrentParameters parameters_{
        "(Trace (REAL All 0) (REAL GatewayLoad 0) (REAL GatewayUpdate 0))"};
};

TEST_F(TracedUpdaterTest, DeletionsAreLookedUpAndTraced) {
    apply(dataset(pClass + lines("P", {"1|a", "2|b"})));
    // Deleted identifiers are only looked up; the lines of P decide what P holds.
    const std::string deletions =
        dataset(lines("Deleted_DataSet_Objects", {"P|c", "P|1\x7F" "a\x7F\x7F" "b"}));
    {
        tvtest::CaptureStderr quiet;
        apply(deletions);
        EXPECT_EQ(quiet.take(), "");
    }
    EXPECT_EQ(rows(), "1:a 2:b ");
    GlobalCurrentConfig->setParameterFromString("Trace.GatewayUpdate", "1", 1, 1);
    ASSERT_NE(XMLGatewayUpdater::TRACEFLAG, 0);
    tvtest::CaptureStderr traced;
    apply(deletions);
    const std::string out = traced.take();
    GlobalCurrentConfig->setParameterFromString("Trace.GatewayUpdate", "0", 1, 1);
    EXPECT_NE(out.find("XMLGatewayUpdater::processDeletions()"), std::string::npos) << out;
    EXPECT_NE(out.find("Deletion for nonexistent object: a\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("object: b"), std::string::npos) << out;
    EXPECT_EQ(out.find("object: 1"), std::string::npos) << out;
    EXPECT_NE(out.find("Deletion for nonexistent object: c\n"), std::string::npos) << out;
}

// The Site and Cell gateway of the data files, loaded through a handler.
struct SiteAndCellHandler {
    tvtest::ScratchDir dir;
    CvGatewayHandler handler = makeHandler();
    SiteAndCellHandler() {
        handler.implementation()->loader().buildFromXMLFile(gwtest::writeSiteAndCell(dir));
        handler.load();
    }
    std::string eval(const char* package, const char* relation, const char* column) {
        CvPackage* from = handler.gateway().findPackage(package);
        CvRelationColumn* rel = from->relationColumn(relation);
        std::string out;
        for (CvObjectBody* o : from->objects().objects()) {
            const int n = rel->cardinality(o->rowRef());
            for (int i = 0; i < n; ++i) {
                CvObjectBody* to = rel->object(o->rowRef(), i);
                CvValue v(to->attrGet(column));
                RWEString text;
                v.valueAsString(text);
                out += text.str() + (i + 1 < n ? "," : "");
            }
            out += n ? " " : "- ";
        }
        return out;
    }
};

TEST(XMLUpdaterRelations, RebuiltAroundTheReplacedPackage) {
    SiteAndCellHandler g;
    const std::string message =
        dataset("<SCHEMA><CLASS Name=\"Site\"><DATAMEMBER Name=\"Id\"/><DATAMEMBER Name=\"Name\"/>"
                "</CLASS></SCHEMA>" + lines("Site", {"7|Nord", "9|West"}));
    const std::unique_ptr<CvXMLElement> root = parsed(message);
    for (int i = 0; i < 1000; ++i) XMLGatewayUpdater(g.handler, *root, false).execute();
    EXPECT_EQ(g.eval("Cell", "site", "Name"), "Nord Nord West - ");
    EXPECT_EQ(g.eval("Site", "cells", "Label"), "A,B C ");
    CvPackage* sites = g.handler.gateway().findPackage("Site");
    EXPECT_EQ(sites->numDataSegments(), 1);
    EXPECT_EQ(sites->objects()[1]->idValue(), "9");
}

TEST(XMLUpdaterRelations, RebuiltAlsoWhenAnIndexFails) {
    SiteAndCellHandler g;
    const std::string message =
        dataset("<SCHEMA><CLASS Name=\"Site\"><DATAMEMBER Name=\"Id\"/><DATAMEMBER Name=\"Name\"/>"
                "</CLASS></SCHEMA>" + lines("Site", {"7|Nord", "|Nowhere"}));
    const std::unique_ptr<CvXMLElement> root = parsed(message);
    EXPECT_EQ(gwtest::why([&] { XMLGatewayUpdater(g.handler, *root, false).execute(); }),
              "Null value found for index Site::byId in column Id");
    // No cell leads to a replaced site.
    CvPackage* sites = g.handler.gateway().findPackage("Site");
    CvPackage* cells = g.handler.gateway().findPackage("Cell");
    CvRelationColumn* site = cells->relationColumn("site");
    for (CvObjectBody* cell : cells->objects().objects())
        for (int i = 0; i < site->cardinality(cell->rowRef()); ++i) {
            CvObjectBody* to = site->object(cell->rowRef(), i);
            EXPECT_NE(std::find(sites->objects().objects().begin(), sites->objects().objects().end(), to),
                      sites->objects().objects().end());
        }
}

}  // namespace
