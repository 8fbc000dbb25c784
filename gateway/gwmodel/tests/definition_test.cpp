// Building a gateway from a definition document: the Site and Cell example read from a
// file and loaded from its data files, rows with their runs, hints and column order,
// repository groups and coupling texts, the failure texts, and a load that fails on one
// of three data files.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gwmodel/definition.h"
#include "gwmodel/gateway.h"
#include "gwmodel/loader.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "gwmodel/relations.h"
#include "gwmodel/stdrepositories.h"
#include "gwtest.h"
#include "kitext/exception.h"
#include "testing/capture.h"
#include "testing/scratch.h"

namespace {

using gwtest::why;

using gwtest::siteAndCell;

struct Built {
    CvGateway gateway;
    CvGatewayLoader loader{gateway, CvRepositoryFactory(new CvStdRepositoryFactory)};
    CvPackage& p(const char* name) { return *gateway.findPackage(name); }
};

int intCell(CvPackage& p, CvObjectBody* o, const char* column) {
    return p.column(column)->segment(o->rowRef().segment)->intValue(o->rowRef().row);
}
std::string textCell(CvPackage& p, CvObjectBody* o, const char* column) {
    return p.column(column)->segment(o->rowRef().segment)->stringValue(o->rowRef().row).data();
}

std::string document(const std::string& body, const char* separator = "|") {
    return std::string("<RESPONSE><DATASET Separator=\"") + separator + "\">" + body +
           "</DATASET></RESPONSE>";
}

TEST(Definition, SiteAndCellReadFromAFileAndLoaded) {
    tvtest::ScratchDir dir;
    dir.write("def.xml", siteAndCell);
    dir.write("sites.txt", "7\tNorth\n8\tSouth\n");
    dir.write("Cell", "1\t7\ta\n2\t7\tb\n3\t8\tc\n4\t8\td\n");
    Built b;
    b.loader.buildFromXMLFile(dir.file("def.xml"));
    ASSERT_EQ(b.loader.nRepositories(), 2);
    auto* cellRepository = dynamic_cast<CvASCIIRepository*>(b.loader.findRepository("Cell"));
    ASSERT_NE(cellRepository, nullptr);
    EXPECT_EQ(cellRepository->fileName(), dir.file("Cell"));
    b.loader.loadGateway();

    CvPackage& site = b.p("Site");
    ASSERT_EQ(site.nFilterables(), 2);
    EXPECT_EQ(intCell(site, site.objects()[0], "Id"), 7);
    EXPECT_EQ(textCell(site, site.objects()[0], "Name"), "North");
    EXPECT_EQ(intCell(site, site.objects()[1], "Id"), 8);
    EXPECT_EQ(textCell(site, site.objects()[1], "Name"), "South");
    CvPackage& cell = b.p("Cell");
    ASSERT_EQ(cell.nFilterables(), 4);
    CvRelationColumn* up = cell.relationColumn("site");
    ASSERT_NE(up, nullptr);
    EXPECT_TRUE(up->isParent());
    for (CvObjectBody* c : cell.objects().objects()) {
        ASSERT_EQ(up->cardinality(c->rowRef()), 1);
        EXPECT_EQ(intCell(site, up->object(c->rowRef(), 0), "Id"), intCell(cell, c, "SiteId"));
    }
    CvRelationColumn* down = site.relationColumn("cells");
    ASSERT_NE(down, nullptr);
    for (CvObjectBody* s : site.objects().objects()) EXPECT_EQ(down->cardinality(s->rowRef()), 2);
}

// Records the runs the response opens and what each run left in its package.
class RunRecorder : public CvXMLGatewayReader {
  public:
    using CvXMLGatewayReader::CvXMLGatewayReader;
    void openClass(const RWEString& name, int expected) override {
        opened.emplace_back(name.data(), expected);
        CvXMLGatewayReader::openClass(name, expected);
    }
    void closeClass(const RWEString& name) override {
        CvPackage* p = currentPackage();
        CvXMLGatewayReader::closeClass(name);
        if (p) closedWith.push_back(p->nFilterables());
    }
    std::vector<std::pair<std::string, int>> opened;
    std::vector<int> closedWith;
};

TEST(Definition, RowsRunsHintsAndColumnOrder) {
    const std::string text = document(
        "<SCHEMA><CLASS Name=\"A\"><DATAMEMBER Name=\"Zeta\" Type=\"INT\"/>"
        "<DATAMEMBER Name=\"Alpha\" Type=\"STRING\"/><DATAMEMBER Name=\"When\" Type=\"TIME\"/>"
        "</CLASS><CLASS Name=\"B\"><DATAMEMBER Name=\"Id\" Type=\"INT\"/></CLASS></SCHEMA>"
        "<DATA><!-- objects 250 -->"
        "<OBJECT Class=\"A\"><![CDATA[5|x]]></OBJECT>"
        "<OBJECT Class=\"A\"><![CDATA[6|a\x7f" "b|2020/01/02 03:04:05|extra]]></OBJECT>"
        "<!-- objects 2000000000 --><OBJECT Class=\"B\"><![CDATA[1]]></OBJECT>"
        "<!-- objects many --><OBJECT Class=\"A\"><![CDATA[7]]></OBJECT></DATA>");
    Built b;
    RunRecorder reader(&b.gateway, &b.loader, "test");
    CvXMLGatewayResponse response(&reader);
    response.parse(text, XMLResponse::START);

    EXPECT_EQ(reader.opened, (std::vector<std::pair<std::string, int>>{
                                 {"A", 250}, {"B", 2000000000}, {"A", 0}}));
    EXPECT_EQ(reader.closedWith, (std::vector<int>{2, 1, 3}));
    CvPackage& a = b.p("A");
    EXPECT_EQ(a.nFilterables() + a.freeList().entries(), 250);  // room made once
    CvPackage& bp = b.p("B");
    EXPECT_EQ(bp.nFilterables() + bp.freeList().entries(), CvXMLGatewayReader::maxAnnounced);

    CvObjectBody* first = a.objects()[0];
    EXPECT_EQ(intCell(a, first, "Zeta"), 5);
    EXPECT_EQ(textCell(a, first, "Alpha"), "x");
    EXPECT_EQ(intCell(a, first, "When"), 0);
    CvObjectBody* second = a.objects()[1];
    EXPECT_EQ(intCell(a, second, "Zeta"), 6);
    EXPECT_EQ(textCell(a, second, "Alpha"), "a|b");
    EXPECT_NE(intCell(a, second, "When"), 0);
    EXPECT_EQ(textCell(a, a.objects()[2], "Alpha"), "");
}

TEST(Definition, RepositoryGroupsConfigurationAndCoupling) {
    const std::string text = document(
        "<SCHEMA><CLASS Name=\"A\"><DATAMEMBER Name=\"Id\" Type=\"INT\"/>"
        "<INDEX Name=\"k\" Method=\"SORTED\" Constraint=\"UNIQUE\"><DATAMEMBER Name=\"Id\"/></INDEX>"
        "<RELATIONDEF Name=\"both\" To=\"A\" Index=\"k\" Coupling=\"xxParentYY sYmMetric!\">"
        "<DATAMEMBER Name=\"Id\"/></RELATIONDEF>"
        "<RELATIONDEF Name=\"up\" To=\"A\" Index=\"k\" Coupling=\"PARENT\"><DATAMEMBER Name=\"Id\"/></RELATIONDEF>"
        "<RELATIONDEF Name=\"none\" To=\"A\" Index=\"k\" Coupling=\"\"><DATAMEMBER Name=\"Id\"/></RELATIONDEF>"
        "</CLASS><CLASS Name=\"B\"/><CLASS Name=\"C\"/></SCHEMA>"
        "<REPOSITORY Type=\"XML\"><CLASS Name=\"A\"/></REPOSITORY>"
        "<REPOSITORY Name=\"second\"><CLASS Name=\"B\" Type=\"bogus\"/>"
        "<CLASS Name=\"C\" Type=\"ASCII\" File=\"c.txt\" Separator=\",\"/></REPOSITORY>");
    Built b;
    b.loader.buildFromXML(text, "/defs/main.xml");
    EXPECT_NE(dynamic_cast<CvXMLRepository*>(b.loader.findRepository("A")), nullptr);
    EXPECT_NE(dynamic_cast<CvXMLRepository*>(b.loader.findRepository("B")), nullptr);
    auto* c = dynamic_cast<CvASCIIRepository*>(b.loader.findRepository("C"));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->fileName(), "/defs/c.txt");
    EXPECT_EQ(c->separator(), ',');

    const CvPackageIndex* k = b.p("A").findIndex("k");
    ASSERT_NE(k, nullptr);
    EXPECT_NE(b.p("A").getUniqueIndex(), nullptr);
    const struct {
        const char* name;
        int parent, symmetric;
    } couplings[] = {{"both", 1, 1}, {"up", 1, 0}, {"none", 0, 0}};
    for (const auto& want : couplings) {
        const CvRelationSpec* found = nullptr;
        for (const CvRelationSpec& s : b.p("A").relationSpecs())
            if (s.name() == want.name) found = &s;
        ASSERT_NE(found, nullptr) << want.name;
        EXPECT_EQ(found->parentRelation(), want.parent) << want.name;
        EXPECT_EQ(found->oneToOne(), want.symmetric) << want.name;
        EXPECT_EQ(found->columnEntries(), 1) << want.name;
    }
}

TEST(Definition, FailureTexts) {
    const std::string schemaP =
        "<SCHEMA><CLASS Name=\"P\"><DATAMEMBER Name=\"x\" Type=\"INT\"/></CLASS></SCHEMA>";
    const struct {
        std::string text;
        std::string why;
        std::string context;
    } cases[] = {
        {document("<SCHEMA><CLASS Name=\"P\"><DATAMEMBER Name=\"x\" Type=\"BOGUS\"/></CLASS></SCHEMA>"),
         "Unrecognised attribute type name: BOGUS", "Adding attribute x to package P"},
        {document(schemaP, "||"), "XML: Invalid separator string: ||", ""},
        {document(schemaP + "<REPOSITORY Type=\"XML\"><CLASS Name=\"X\"/></REPOSITORY>"),
         "Repository defined for non-existent package: X", ""},
        {document(schemaP + "<REPOSITORY Type=\"XML\"><CLASS Name=\"P\"/><CLASS Name=\"P\"/></REPOSITORY>"),
         "Unique constraint violation. Only one repository per package is allowed: P", ""},
        {document(schemaP + "<REPOSITORY Type=\"ascii\"><CLASS Name=\"P\"/></REPOSITORY>"),
         "Unknown repository type: 0", ""},
        {document(schemaP + "<DATA><OBJECT Class=\"Q\"><![CDATA[1]]></OBJECT></DATA>"),
         "OBJECT for unknown package Q", ""},
        {document("<DATA><OBJECT><![CDATA[1]]></OBJECT></DATA>"), "OBJECT for unknown package ", ""},
        {document(schemaP + "<REPOSITORY Type=\"XML\"><CLASS Name=\"P\"><X/></CLASS></REPOSITORY>"),
         "XML: Unexpected tag in REPOSITORY.CLASS: X", ""},
        {document(schemaP + "<REPOSITORY><INDEX/></REPOSITORY>"),
         "XML: Unexpected tag in REPOSITORY: INDEX", ""},
        {"<RESPONSE><ERROR Message=\"server says no\"/></RESPONSE>", "server says no", ""},
    };
    for (const auto& c : cases) {
        Built b;
        tvtest::CaptureStderr err;
        try {
            b.loader.buildFromXML(c.text, "src");
            ADD_FAILURE() << "no exception: " << c.text;
        } catch (const CvException& e) {
            EXPECT_EQ(std::string(e.why()), c.why) << c.text;
            if (!c.context.empty()) {
                EXPECT_NE(std::string(e.context().data()).find(c.context), std::string::npos)
                    << e.context().data();
            }
        }
        if (c.why == "Unknown repository type: 0") {
            EXPECT_NE(err.text().find("Unknown repository type: ascii"), std::string::npos);
        }
    }

    Built b;
    CvXMLGatewayReader alone(&b.gateway, nullptr, "src");
    CvXMLGatewayResponse response(&alone);
    EXPECT_EQ(why([&] {
                  response.parse(document(schemaP + "<REPOSITORY Type=\"XML\"><CLASS Name=\"P\"/></REPOSITORY>"),
                                 XMLResponse::START);
              }),
              "CvXMLGatewayReader has no CvGatewayLoader");

    tvtest::ScratchDir dir;
    const std::string missing = dir.file("none.xml");
    EXPECT_EQ(why([&] { b.loader.buildFromXMLFile(missing); }),
              "Unable to read schema from file " + missing + " (No such file or directory)");
    const std::string empty = dir.write("empty.xml", "");
    EXPECT_EQ(why([&] { b.loader.buildFromXMLFile(empty); }),
              "No data to build schema from source " + empty);
    std::istringstream nothing;
    EXPECT_EQ(why([&] { b.loader.buildFromXML(nothing, "stream"); }),
              "No data to build schema from source stream");
}

TEST(Definition, AMissingDataFileFailsTheLoadAndLeavesNothing) {
    const std::string text = document(
        "<SCHEMA><CLASS Name=\"C\"><DATAMEMBER Name=\"Id\" Type=\"INT\"/></CLASS>"
        "<CLASS Name=\"B\"><DATAMEMBER Name=\"Id\" Type=\"INT\"/></CLASS>"
        "<CLASS Name=\"A\"><DATAMEMBER Name=\"Id\" Type=\"INT\"/></CLASS></SCHEMA>"
        "<REPOSITORY Type=\"ASCII\"><CLASS Name=\"C\"><DATAMEMBER Name=\"Id\"/></CLASS>"
        "<CLASS Name=\"B\"><DATAMEMBER Name=\"Id\"/></CLASS>"
        "<CLASS Name=\"A\"><DATAMEMBER Name=\"Id\"/></CLASS></REPOSITORY>");
    tvtest::ScratchDir dir;
    std::string rows;
    for (int i = 0; i < 1500; ++i) rows += std::to_string(i) + "\n";
    dir.write("A", rows);
    Built b;
    b.loader.buildFromXML(text, dir.file("def.xml"));
    // C's file is missing too: B, loaded before C, is the one named.
    try {
        b.loader.loadGateway();
        FAIL() << "no exception";
    } catch (const CvException& e) {
        EXPECT_EQ(std::string(e.why()),
                  "Error opening file: " + dir.file("B") + ", No such file or directory");
        EXPECT_NE(std::string(e.context().data()).find("B"), std::string::npos);
    }
    for (const char* n : {"A", "B", "C"}) {
        CvPackage& p = b.p(n);
        EXPECT_EQ(p.nFilterables(), 0) << n;
        EXPECT_EQ(b.loader.findRepository(n)->objectList().entries(), 0) << n;
        for (CvObjectBody* o : p.freeList().objects())
            EXPECT_NO_THROW(p.column("Id")->segment(o->rowRef().segment)) << n;
    }
    dir.write("B", "1\n");
    dir.write("C", "1\n2\n");
    b.loader.loadGateway();
    EXPECT_EQ(b.p("A").nFilterables(), 1500);
    EXPECT_EQ(b.p("B").nFilterables(), 1);
    EXPECT_EQ(b.p("C").nFilterables(), 2);
}

}  // namespace

namespace {

// A second definition read into the same gateway: what it repeats is refused clearly and
// the relation columns are not doubled; a definition that only adds packages and relations
// adds them.
TEST(Definition, ASecondDefinitionIntoTheSameGateway) {
    tvtest::ScratchDir dir;
    const std::string definition = gwtest::writeSiteAndCell(dir);
    CvGateway gateway;
    CvGatewayLoader loader(gateway, CvRepositoryFactory(new CvStdRepositoryFactory));
    loader.buildFromXMLFile(definition);
    const std::string again = gwtest::why([&] { loader.buildFromXMLFile(definition); });
    EXPECT_EQ(again, "Unique constraint violation. Duplicate package names are not allowed in a "
                     "gateway: Site");
    EXPECT_EQ(gateway.findPackage("Cell")->nRelations(), 1);
    EXPECT_EQ(gateway.findPackage("Site")->nRelations(), 1);

    dir.write("Zone", "1\t7\n");
    loader.buildFromXML(R"(<RESPONSE><DATASET Separator="|"><SCHEMA><CLASS Name="Zone">
  <DATAMEMBER Name="Id" Type="INT"/><DATAMEMBER Name="SiteId" Type="INT"/>
  <RELATIONDEF Name="site" To="Site" Index="byId" Reverse="zones"><DATAMEMBER Name="SiteId"/></RELATIONDEF>
</CLASS></SCHEMA><REPOSITORY Type="ASCII"><CLASS Name="Zone"><DATAMEMBER Name="Id"/>
  <DATAMEMBER Name="SiteId"/></CLASS></REPOSITORY></DATASET></RESPONSE>)",
                        RWEString(dir.file("zones.xml")));
    EXPECT_EQ(gateway.findPackage("Cell")->nRelations(), 1);
    EXPECT_EQ(gateway.findPackage("Site")->nRelations(), 2);
    EXPECT_EQ(gateway.findPackage("Zone")->nRelations(), 1);
    loader.loadGateway();
    CvPackage& site = *gateway.findPackage("Site");
    CvObjectBody* seven = site.objects()[0];
    EXPECT_EQ(site.relationColumn("cells")->cardinality(seven->rowRef()), 2);
    EXPECT_EQ(site.relationColumn("zones")->cardinality(seven->rowRef()), 1);
}

}  // namespace
