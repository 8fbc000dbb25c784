// The gateway loader: repositories by name order, the phases over a selection, failures
// that tidy before cleaning and leave no object behind, relations into replaced packages.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "formula/value.h"
#include "gwmodel/gateway.h"
#include "gwmodel/indexes.h"
#include "gwmodel/stdrepositories.h"
#include "gwmodel/loader.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "gwmodel/relations.h"
#include "gwmodel/updaters.h"
#include "gwtest.h"
#include "kit/collections.h"
#include "kitext/exception.h"
#include "kitext/stringcollection.h"

namespace {

using gwtest::why;
using Row = std::vector<std::pair<const char*, std::string>>;

// What each package's repository reads, and the order in which repositories load.
struct Script {
    std::map<std::string, std::vector<Row>> rows;
    std::map<std::string, bool> fails;
    std::vector<std::string> loaded;
};

class Rows : public CvRepository {
  public:
    Rows(CvPackage* p, Script& s) : CvRepository(p), script_(s) {}
    void xmlSchema(CvXMLElement*, int) override {}
    int read() override {
        script_.loaded.push_back(name().data());
        for (const Row& row : script_.rows[name().data()]) {
            CvObjectBody* o = package()->createObject();
            objectList().append(o);
            for (const auto& [column, text] : row)
                package()->column(column)->setUnknownType(o->rowRef(), text.c_str());
        }
        if (script_.fails[name().data()]) throw CvException("no data for " + name());
        return objectList().entries();
    }

  private:
    Script& script_;
};

struct RowsFactory : CvRepositoryFactoryImp {
    explicit RowsFactory(Script& s) : script(s) {}
    CvRepository* create(CvRepository::Type type, CvPackage* p) override {
        if (type != CvRepository::ASCII)
            throw CvException(RWEString::format("Unknown repository type: %d", type));
        return new Rows(p, script);
    }
    Script& script;
};

struct Loaded {
    Script script;
    CvGateway gateway;
    CvGatewayLoader loader{gateway, CvRepositoryFactory(new RowsFactory(script))};
    CvNamedValuePairs none;

    explicit Loaded(const std::vector<const char*>& names) {
        for (const char* n : names) {
            gateway.addPackage(n)->addAttributeColumn("Id", INT);
            loader.addRepository("r", CvRepository::ASCII, n, none, none);
        }
    }
    CvPackage& p(const char* name) { return *gateway.findPackage(name); }
};

TEST(Loader, RepositoriesInNameOrderAndDefinitionFailures) {
    Loaded l({"C", "B"});
    l.gateway.addPackage("Bare");
    l.script.rows["B"] = {{{"Id", "1"}}};
    l.script.rows["C"] = {{{"Id", "2"}}, {{"Id", "3"}}};
    l.loader.loadGateway();
    EXPECT_EQ(l.script.loaded, (std::vector<std::string>{"B", "C"}));
    EXPECT_EQ(l.p("B").nFilterables(), 1);
    EXPECT_EQ(l.p("C").nFilterables(), 2);
    l.loader.loadGateway();  // appends
    EXPECT_EQ(l.p("C").nFilterables(), 4);
    l.loader.updatePackage("C", nullptr, nullptr);  // the repository's own: replace
    EXPECT_EQ(l.p("C").nFilterables(), 2);
    EXPECT_EQ(l.p("B").nFilterables(), 2);

    EXPECT_EQ(why([&] { l.loader.addRepository("r", CvRepository::ASCII, "X", l.none, l.none); }),
              "Repository defined for non-existent package: X");
    EXPECT_EQ(why([&] { l.loader.addRepository("r", CvRepository::ASCII, "B", l.none, l.none); }),
              "Unique constraint violation. Only one repository per package is allowed: B");
    EXPECT_EQ(
        why([&] { l.loader.addRepository("r", CvRepository::UNKNOWN, "Bare", l.none, l.none); }),
        "Unknown repository type: 0");
    EXPECT_EQ(l.loader.nRepositories(), 2);
    l.script.loaded.clear();
    EXPECT_EQ(why([&] { l.loader.updatePackage("X", nullptr, nullptr); }),
              "Cannot update unknown package X");
    EXPECT_TRUE(l.script.loaded.empty());
}

TEST(Loader, AFailureUploadsNothingAndLeavesNoObjectInADeletedSegment) {
    Loaded l({"A", "B", "C"});
    for (const char* n : {"A", "B", "C"}) {
        std::vector<Row> rows;
        for (int i = 0; i < 1500; ++i) rows.push_back({{"Id", std::to_string(i)}});
        l.script.rows[n] = rows;
    }
    l.script.fails["B"] = true;
    try {
        l.loader.loadGateway();
        FAIL() << "no exception";
    } catch (const CvException& e) {
        EXPECT_NE(std::string(e.context().data()).find("B"), std::string::npos);
    }
    EXPECT_EQ(l.script.loaded, (std::vector<std::string>{"A", "B"}));
    for (const char* n : {"A", "B", "C"}) {
        CvPackage& p = l.p(n);
        EXPECT_EQ(p.nFilterables(), 0) << n;
        EXPECT_EQ(l.loader.findRepository(n)->objectList().entries(), 0) << n;
        EXPECT_EQ(p.numDataSegments() - static_cast<int>(p.segmentMaster().freeNumbers().size()), 0)
            << n;
        for (CvObjectBody* o : p.freeList().objects())
            EXPECT_NO_THROW(p.column("Id")->segment(o->rowRef().segment)) << n;
    }
    // The free lists serve the next load without aliasing.
    l.script.fails["B"] = false;
    l.loader.loadGateway();
    EXPECT_EQ(l.p("B").nFilterables(), 1500);
}

TEST(Loader, PackageOutsideTheSelectionFollowsReplacedObjects) {
    Loaded l({"Site", "Cell"});
    l.p("Cell").addAttributeColumn("SiteId", INT);
    l.p("Site").addIndex("byId", "unique", "hashed")->addField("Id");
    CvRelationSpec spec("site", "Site", "byId", "", 0, 0);
    spec.addColumnName("SiteId");
    l.p("Cell").addRelation(spec);
    l.gateway.createRelationColumns();
    l.script.rows["Site"] = {{{"Id", "7"}}, {{"Id", "8"}}};
    l.script.rows["Cell"] = {{{"Id", "1"}, {"SiteId", "7"}}, {{"Id", "2"}, {"SiteId", "8"}}};
    l.loader.loadGateway();
    CvRelationColumn* site = l.p("Cell").relationColumn("site");
    CvObjectBody* cell = l.p("Cell").objects()[0];
    ASSERT_EQ(site->cardinality(cell->rowRef()), 1);
    CvObjectBody* before = site->object(cell->rowRef(), 0);

    l.script.rows["Site"] = {{{"Id", "7"}}, {{"Id", "8"}}, {{"Id", "9"}}};
    l.loader.updatePackage("Site", nullptr, nullptr);
    ASSERT_EQ(site->cardinality(cell->rowRef()), 1);
    CvObjectBody* after = site->object(cell->rowRef(), 0);
    EXPECT_NE(after, before);
    bool current = false;
    for (CvObjectBody* o : l.p("Site").objects().objects()) current = current || o == after;
    EXPECT_TRUE(current);
}

// Site (1,024 rows, unique byId) and Cell (Cell.site into Site.byId without a reverse
// name) read from ASCII files, and Zone, which merges and has no unique index.
struct FailedPhase {
    tvtest::ScratchDir dir;
    CvGateway gateway;
    CvGatewayLoader loader{gateway, CvRepositoryFactory(new CvStdRepositoryFactory)};
    FailedPhase() {
        std::string sites;
        for (int i = 1; i <= 1024; ++i) sites += std::to_string(i) + "\tS" + std::to_string(i) + "\n";
        dir.write("Site", sites);
        dir.write("Cell", "1\t7\n2\t8\n3\t9\n");
        dir.write("Zone", "1\n");
        dir.write("def.xml", R"(<RESPONSE><DATASET Separator="|"><SCHEMA>
  <CLASS Name="Site"><DATAMEMBER Name="Id" Type="INT"/><DATAMEMBER Name="Name" Type="STRING"/>
    <INDEX Name="byId" Method="hashed" Constraint="unique"><DATAMEMBER Name="Id"/></INDEX></CLASS>
  <CLASS Name="Cell"><DATAMEMBER Name="Id" Type="INT"/><DATAMEMBER Name="SiteId" Type="INT"/>
    <RELATIONDEF Name="site" To="Site" Index="byId"><DATAMEMBER Name="SiteId"/></RELATIONDEF></CLASS>
  <CLASS Name="Zone"><DATAMEMBER Name="Id" Type="INT"/></CLASS>
</SCHEMA><REPOSITORY Type="ASCII">
  <CLASS Name="Site"><DATAMEMBER Name="Id"/><DATAMEMBER Name="Name"/></CLASS>
  <CLASS Name="Cell"><DATAMEMBER Name="Id"/><DATAMEMBER Name="SiteId"/></CLASS>
  <CLASS Name="Zone" Uploader="merge"><DATAMEMBER Name="Id"/></CLASS>
</REPOSITORY></DATASET></RESPONSE>)");
        loader.buildFromXMLFile(dir.file("def.xml"));
        loader.loadGateway();
    }
    CvPackage& p(const char* name) { return *gateway.findPackage(name); }
    // The name of the site each cell leads to ("-" for none); every target must be a
    // current Site object.
    std::vector<std::string> cellSites() {
        std::vector<std::string> names;
        CvRelationColumn* site = p("Cell").relationColumn("site");
        for (CvObjectBody* cell : p("Cell").objects().objects()) {
            if (site->cardinality(cell->rowRef()) == 0) {
                names.push_back("-");
                continue;
            }
            CvObjectBody* target = site->object(cell->rowRef(), 0);
            bool current = false;
            for (CvObjectBody* o : p("Site").objects().objects()) current = current || o == target;
            EXPECT_TRUE(current) << "cell " << cell->idValue().data();
            if (!current) return names;
            names.push_back(CvValue(target->attrGet("Name")).getString().data());
        }
        return names;
    }
    // The Site found by byId for an id text, "-" for none.
    std::string siteName(const char* id) {
        CvPackageIndex* byId = p("Site").findIndex("byId");
        CvObjectBody* o = byId->find(byId->makeKeyFromString(id));
        return o ? CvValue(o->attrGet("Name")).getString().data() : "-";
    }
};

// A reload through the loader stamps the package's load time and its load count, so
// cached answers over the package see the load (also one within the same second).
TEST(Loader, AReloadStampsTheLoadTimeAndTheLoadCount) {
    FailedPhase f;
    CvPackage& site = f.p("Site");
    RWTime old(1000UL);
    site.setLoadTime(&old);
    const unsigned long count = site.loadCount();
    const unsigned long before = RWTime::now().seconds();
    f.dir.write("Site", "7\tSeven\n");
    f.loader.updatePackage("Site", nullptr, nullptr);
    EXPECT_GE(site.loadTime().seconds(), before);
    const unsigned long reloaded = site.loadCount();
    EXPECT_GT(reloaded, count);
    f.loader.updatePackage("Site", nullptr, nullptr);
    EXPECT_GT(site.loadCount(), reloaded);
}

TEST(Loader, AFailedIndexPhaseLeavesThePackageAsItWas) {
    FailedPhase f;
    EXPECT_EQ(f.cellSites(), (std::vector<std::string>{"S7", "S8", "S9"}));
    f.dir.write("Site", "7\tSeven\n7\tDup\n");
    CvReplaceUpdater replace;
    EXPECT_EQ(why([&] { f.loader.updatePackage("Site", &replace, nullptr); }),
              "Unique constraint violation in index Site::byId for value: 7");
    EXPECT_EQ(f.p("Site").nFilterables(), 1024);
    EXPECT_EQ(f.cellSites(), (std::vector<std::string>{"S7", "S8", "S9"}));
    EXPECT_EQ(f.siteName("7"), "S7");
    EXPECT_EQ(f.siteName("1000"), "S1000");
    // The index and the free list serve a merge afterwards.
    f.dir.write("Site", "7\tSeven\n8\tS8\n");
    CvMergeUpdater merge;
    f.loader.updatePackage("Site", &merge, nullptr);
    EXPECT_EQ(f.p("Site").nFilterables(), 2);
    EXPECT_EQ(f.cellSites(), (std::vector<std::string>{"Seven", "S8", "-"}));
    EXPECT_EQ(f.siteName("1000"), "-");
    f.loader.updatePackage("Site", &merge, nullptr);
    EXPECT_EQ(f.cellSites(), (std::vector<std::string>{"Seven", "S8", "-"}));
}

TEST(Loader, AFailedUploadKeepsThePackagesUploadedBeforeConsistent) {
    FailedPhase f;
    f.dir.write("Site", "7\tSeven\n9\tNine\n");
    f.dir.write("Zone", "2\n");
    EXPECT_NE(why([&] { f.loader.updatePackages(nullptr, nullptr); })
                  .find("Cannot do Merge Update on package Zone"),
              std::string::npos);
    // Site, before Zone, keeps its new objects with their index and relations.
    EXPECT_EQ(f.p("Site").nFilterables(), 2);
    EXPECT_EQ(f.siteName("9"), "Nine");
    EXPECT_EQ(f.siteName("1000"), "-");
    EXPECT_EQ(f.cellSites(), (std::vector<std::string>{"Seven", "-", "Nine"}));
    EXPECT_EQ(f.p("Zone").nFilterables(), 1);
    f.dir.write("Site", "8\tEight\n");
    CvReplaceUpdater replace;
    f.loader.updatePackage("Site", &replace, nullptr);
    EXPECT_EQ(f.cellSites(), (std::vector<std::string>{"-", "Eight", "-"}));
}

}  // namespace
