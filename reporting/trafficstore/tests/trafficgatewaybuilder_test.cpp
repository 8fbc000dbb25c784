// The traffic gateway builder on a real gateway and loader: relation options, attribute
// failures with their context, operations without their current object, and the stored
// repository settings.
#include "trafficstore/trafficgatewaybuilder.h"

#include <gtest/gtest.h>

#include <string>

#include "kit/db.h"  // before the repository, whose connection handle needs it
#include "dbrepo/dbrepository.h"
#include "dbrepo/dbrepositoryfactory.h"
#include "gwmodel/gateway.h"
#include "gwmodel/loader.h"
#include "gwmodel/package.h"
#include "gwmodel/relations.h"
#include "kitext/exception.h"
#include "testing/thrown.h"

namespace {

using tvtest::messageOf;

struct Built {
    Built() : factory(new CvDbRepositoryFactory(16, nullptr, 0, nullptr)), loader(gateway, factory),
              builder(gateway, loader, 12) {}
    CvGateway gateway;
    CvRepositoryFactory factory;
    CvGatewayLoader loader;
    TrafficGatewayBuilder builder;
};

TEST(TrafficGatewayBuilder, RelationOptionsAreFoundAnywhereInAnyCase) {
    const struct {
        const char* options;
        int parent;
        int oneToOne;
    } cases[] = {
        {"Parent, SYMMETRIC", 1, 1}, {"", 0, 0},       {"apparent", 1, 0},
        {"PARENT", 1, 0},            {"symmetric", 0, 1}, {"asymmetrical", 0, 1},
    };
    for (const auto& c : cases) {
        Built b;
        b.builder.addClass("Site");
        b.builder.addAttribute("instance_id", "INT");
        b.builder.addClass("Cell");
        b.builder.addAttribute("site_id", "INT");
        b.builder.addRelation("site", "Site", "Id", "cells", c.options);
        b.builder.relationField("site_id");
        CvRelationSpec* spec = b.builder.currentRelation();
        ASSERT_NE(spec, nullptr);
        EXPECT_EQ(spec->parentRelation(), c.parent) << c.options;
        EXPECT_EQ(spec->oneToOne(), c.oneToOne) << c.options;
        // The package holds the declaration with its key column.
        CvPackage* cell = b.gateway.findPackage("Cell");
        ASSERT_EQ(cell->relationSpecs().size(), 1u);
        EXPECT_EQ(cell->relationSpecs()[0].columnNames(), std::vector<RWEString>{"site_id"});
        EXPECT_EQ(cell->relationSpecs()[0].remotePackageName(), "Site");
        EXPECT_EQ(cell->relationSpecs()[0].reverseName(), "cells");
    }
}

TEST(TrafficGatewayBuilder, AttributesIndexesAndTheNoOps) {
    Built b;
    b.builder.addClass("P");
    b.builder.addAttribute("instance_id", "INT");
    b.builder.addAttribute("label", "STRING");
    b.builder.addId();
    b.builder.addParent();
    CvPackage* p = b.gateway.findPackage("P");
    EXPECT_EQ(p->nColumns(), 2);
    EXPECT_EQ(b.gateway.nPackages(), 1);
    b.builder.addIndex("Id", "unique", "hashed");
    b.builder.indexField("instance_id");
    ASSERT_NE(p->findIndex("Id"), nullptr);
    EXPECT_EQ(p->findIndex("Id")->columns().size(), 1u);
    EXPECT_EQ(b.builder.taskId(), 12);

    try {
        b.builder.addAttribute("x", "BOGUS");
        ADD_FAILURE() << "no exception";
    } catch (const CvException& e) {
        EXPECT_EQ(std::string(e.why()), "Unrecognised attribute type name: BOGUS");
        EXPECT_NE(e.context().index("Adding attribute x to package P"), RW_NPOS) << e.asString();
    }
    EXPECT_EQ(p->nColumns(), 2);
    // A new class forgets the index.
    b.builder.addClass("Q");
    EXPECT_EQ(b.builder.currentIndex(), nullptr);
}

TEST(TrafficGatewayBuilder, OperationsWithoutTheirCurrentObjectRaise) {
    const struct {
        const char* name;
        void (*call)(TrafficGatewayBuilder&);
        const char* missing;
    } cases[] = {
        {"addAttribute", [](TrafficGatewayBuilder& b) { b.addAttribute("a", "INT"); }, "package"},
        {"addIndex", [](TrafficGatewayBuilder& b) { b.addIndex("Id", "unique", "sorted"); },
         "package"},
        {"addRelation", [](TrafficGatewayBuilder& b) { b.addRelation("r", "P", "Id", "", ""); },
         "package"},
        {"indexField", [](TrafficGatewayBuilder& b) { b.indexField("a"); }, "index"},
        {"relationField", [](TrafficGatewayBuilder& b) { b.relationField("a"); }, "relation"},
        {"repositoryData",
         [](TrafficGatewayBuilder& b) { b.repositoryData("a", CvNamedValuePairs()); },
         "repository"},
    };
    for (const auto& c : cases) {
        Built b;
        const std::string message = messageOf([&] { c.call(b.builder); });
        EXPECT_EQ(message, std::string("TrafficGatewayBuilder::") + c.name + ": no current " +
                               c.missing + " (" +
                               (std::string(c.missing) == "package"    ? "addClass"
                                : std::string(c.missing) == "index"    ? "addIndex"
                                : std::string(c.missing) == "relation" ? "addRelation"
                                                                       : "createRepository") +
                               " was not called)");
    }
    // relationField stays refused on a new class until a relation is added there.
    Built b;
    b.builder.addClass("P");
    b.builder.addAttribute("a", "INT");
    b.builder.addRelation("r", "P", "Id", "", "");
    b.builder.addClass("Q");
    EXPECT_THROW(b.builder.relationField("a"), CvException);
}

TEST(TrafficGatewayBuilder, RepositoriesGetTheStoredNameAndSettings) {
    Built b;
    CvNamedValuePairs stored;
    stored.add("SID", "traffic_sid");
    stored.add("User", "reporter");
    b.builder.repository("TrafficDB", stored);
    EXPECT_EQ(b.builder.repositoryName(), "TrafficDB");
    for (const char* name : {"A", "B"}) {
        b.builder.addClass(name);
        b.builder.addAttribute("instance_id", "INT");
        CvNamedValuePairs own;
        own.add("Condition", RWEString("FROM t_") + name);
        b.builder.createRepository(name, CvRepository::DATABASE, own);
        b.builder.repositoryData("instance_id", [] {
            CvNamedValuePairs alias;
            alias.add("Alias", "t.instance_id");
            return alias;
        }());
    }
    for (const char* name : {"A", "B"}) {
        auto* r = dynamic_cast<CvDbRepository*>(b.loader.findRepository(name));
        ASSERT_NE(r, nullptr) << name;
        EXPECT_EQ(r->connectionDef().sid(), "traffic_sid") << name;
        EXPECT_EQ(r->connectionDef().username(), "reporter") << name;
        EXPECT_EQ(r->condition(), std::string("FROM t_") + name);
        EXPECT_EQ(r->sql(), std::string("select t.instance_id FROM t_") + name);
    }
    // A package the gateway lacks is the loader's failure, passed on.
    EXPECT_EQ(messageOf([&] {
                  b.builder.createRepository("Nope", CvRepository::DATABASE, CvNamedValuePairs());
              }),
              "Repository defined for non-existent package: Nope");
}

}  // namespace
