// The model gateway: the loader's empty gateway with bulk creation and relinking, the
// start-up checks of relation definitions and the PARENT hierarchy, and the relations
// between objects (both ends, attribute upkeep, re-pointing, cascading deletion).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "domtree/xmlelement.h"
#include "modeltest.h"
#include "oldgateway/modelgateway.h"
#include "oldgateway/virtualmap.h"
#include "sysutil/formfile.h"
#include "testing/capture.h"
#include "testing/scratch.h"

namespace {

using gwtest::held;
using gwtest::Model;
using gwtest::rel;
using Strings = std::vector<std::string>;

TEST(ModelGateway, TheLoadersEmptyGatewayCreatesInBulkAndLinksBothEnds) {
    Model m;
    auto* q = m.add("q {\nINT Id\n}\n");
    auto* p = m.add("p {\nINT Id\nRELATION up q REVERSE downs\n}\n");
    m.gw->warmStart();
    EXPECT_TRUE(m.messages().empty());

    std::vector<ModelDictionary*> qs, ps;
    EXPECT_EQ(q->bulkCreate(qs, 0, 7), 7);
    EXPECT_TRUE(qs.empty());
    EXPECT_EQ(q->bulkCreate(qs, 3, 7), 10);
    EXPECT_EQ(q->bulkCreate(qs, 1, 10), 11);
    ASSERT_EQ(qs.size(), 4U);
    EXPECT_EQ(qs[0]->idValueText(), RWEString("7"));
    EXPECT_EQ(qs[2]->idValueText(), RWEString("9"));
    EXPECT_TRUE(q->objects().empty());  // the index only, until the batch ends

    EXPECT_EQ(p->bulkCreate(ps, 4, 1), 5);
    const char* ups[] = {"9", "7", "10", "9"};
    for (size_t i = 0; i < ps.size(); ++i) Model::set(ps[i], "up", ups[i]);
    q->endOfDictionaryBuild();
    p->endOfDictionaryBuild();
    EXPECT_EQ(gwtest::ids(*q), (Strings{"10", "7", "8", "9"}));  // byte order

    m.gw->rebuildRelations();
    EXPECT_EQ(held(rel(q->find("9"), "downs")), (Strings{"1", "4"}));
    EXPECT_EQ(held(rel(q->find("7"), "downs")), (Strings{"2"}));
    EXPECT_EQ(held(rel(q->find("10"), "downs")), (Strings{"3"}));
    EXPECT_EQ(held(rel(q->find("8"), "downs")), Strings{});
    EXPECT_EQ(held(rel(p->find("1"), "up")), (Strings{"9"}));

    // Rebuilding again gives the same links, not doubled ones.
    m.gw->rebuildRelations();
    EXPECT_EQ(held(rel(q->find("9"), "downs")), (Strings{"1", "4"}));
    EXPECT_EQ(m.gw->relationsBuilt(), 1);
}

TEST(ModelGateway, DefinitionsMirrorsAndIndexes) {
    Model m;
    auto* q = m.add("q { INT Id }");
    auto* p = m.add("p { INT Id RELATION up q REVERSE downs RELATIONMANY all q REVERSE every INT n "
                    "RELATION nowhere nosuch REVERSE x }");
    m.gw->warmStart();
    EXPECT_TRUE(m.messages().empty());
    ASSERT_EQ(p->relationDefCount(), 2);  // no definition for a package that is not there
    ASSERT_EQ(q->relationDefCount(), 2);
    RelationDef* up = p->findRelationDef("up");
    RelationDef* downs = q->findRelationDef("downs");
    ASSERT_TRUE(up && downs);
    EXPECT_EQ(up->relationType(), RelationDef::RELATION_ONE);
    EXPECT_EQ(downs->relationType(), RelationDef::RELATION_MANY);
    EXPECT_TRUE(downs->isMirror());
    EXPECT_EQ(downs->attributeDef(), nullptr);
    EXPECT_EQ(up->mirror(), downs);
    EXPECT_EQ(downs->mirror(), up);
    EXPECT_EQ(up->toId(), downs->fromId());
    EXPECT_EQ(downs->toId(), up->fromId());
    EXPECT_EQ(q->findRelationDef("every")->relationType(), RelationDef::RELATION_MANY);
    EXPECT_EQ(p->findRelationDefIndex("all"), 1);

    // An equal definition is refused and left as offered.
    RelationDef again(p, q, p->findAttributeDef("up"), RelationDef::RELATION_ONE, 0);
    EXPECT_EQ(p->addRelationDef(&again), nullptr);
    EXPECT_EQ(again.fromId(), -1);
    // A copy is never a mirror, so it differs from the mirror it copies.
    const RelationDef copy(*downs);
    EXPECT_FALSE(copy.isEqual(downs));
    EXPECT_EQ(copy.name(), downs->name());
}

TEST(ModelGateway, StartUpReportsTemplateFaultsAndGoesOn) {
    Model m;
    auto* q = m.add("q { INT Id }");
    auto* p = m.add("p { INT Id RELATION a q PARENT REVERSE as RELATION b q PARENT REVERSE bs }");
    m.add("r { INT Id RELATIONMANY m q PARENT REVERSE ms }");
    auto* s = m.add("s { INT Id RELATION x q REVERSE same RELATION y q REVERSE same }");
    m.gw->warmStart();
    const Strings expected{
        "Package p has more than one PARENT relation specified.",
        "Package r. A RELATIONMANY cannot be designated as the PARENT relation",
        "A relation from Package <q> to Package <s>, named <same> is duplicated.\n"
        "Gateway not valid. Fix error and reload the data.\n",
    };
    EXPECT_EQ(m.messages(), expected);
    for (const auto& r : gwtest::RecordedStatus::seen) EXPECT_EQ(r.code, Status::ERROR);
    EXPECT_TRUE(p->findRelationDef("a") && p->findRelationDef("b"));
    EXPECT_EQ(p->parentRelationDef(), p->findRelationDef("b"));
    ASSERT_TRUE(s->findRelationDef("x") && s->findRelationDef("y"));
    // Only the first mirror survives.
    EXPECT_EQ(q->findRelationDef("same")->sourceAttributeDef(), s->findAttributeDef("x"));
    // The other relation gets no mirror and links nothing, so no link is one-sided.
    EXPECT_EQ(s->findRelationDef("x")->mirror(), q->findRelationDef("same"));
    EXPECT_EQ(s->findRelationDef("y")->mirror(), nullptr);
    EXPECT_EQ(s->findRelationDef("y")->toId(), -1);
    Model::make(q, "1");
    ModelDictionary* o = Model::make(s, "2", {{"x", "1"}, {"y", "1"}});
    q->endOfDictionaryBuild();
    s->endOfDictionaryBuild();
    m.gw->rebuildRelations();
    EXPECT_EQ(held(rel(o, "x")), (Strings{"1"}));
    EXPECT_EQ(held(rel(o, "y")), Strings{});
    EXPECT_EQ(held(rel(q->find("1"), "same")), (Strings{"2"}));
    gwtest::destroy(q->find("1"));
    EXPECT_EQ(held(rel(o, "x")), Strings{});
    EXPECT_TRUE(q->isParentPackage());
    EXPECT_EQ(p->parentPackage(), q);
}

TEST(ModelGateway, RecursiveParentHierarchyIsReportedAndEveryWalkEnds) {
    gwtest::Switch trace("GW_HIERARCHY_TRACE", "1");
    Model m;
    auto* a = m.add("A { INT Id RELATION up B PARENT REVERSE kids }");
    m.add("B { INT Id RELATION up A PARENT REVERSE kids }");
    m.add("C { INT Id }");
    tvtest::CaptureStdout out;
    m.gw->warmStart();
    const std::string printed = out.take();
    const Strings messages = m.messages();
    ASSERT_EQ(messages.size(), 2U);
    EXPECT_EQ(messages[0].rfind("Package A has a recursive PARENT hierachy\n", 0), 0U) << messages[0];
    EXPECT_NE(messages[0].find("RELATION kids PACKAGE B"), std::string::npos) << messages[0];
    EXPECT_EQ(messages[1].rfind("Package B has a recursive PARENT hierachy\n", 0), 0U);
    EXPECT_EQ(printed.rfind("GW_HIERARCHY_TRACE:\n", 0), 0U) << printed;
    EXPECT_NE(printed.find("PACKAGE C"), std::string::npos) << printed;

    // Packages with parents are no tops; a package's own entry stops where it began.
    std::unique_ptr<FormFileEntry> tops = m.gw->buildHierarchyFFE(0);
    EXPECT_EQ(tops->numberOfNodes(), 1);  // C
    const std::unique_ptr<FormFileEntry> fromA = a->buildHierarchyFFE();
    ASSERT_EQ(fromA->numberOfNodes(), 1);
    EXPECT_EQ(fromA->entry(0)->name(), RWCString("B"));
    EXPECT_EQ(fromA->entry(0)->numberOfNodes(), 0);
    EXPECT_EQ(m.gw->buildHierarchyFFE(1)->numberOfNodes(), 0);
}

TEST(ModelGateway, HierarchyEntriesOfParentPackages) {
    Model m;
    m.add("site { INT Id }");
    m.add("cell { INT Id RELATION site site PARENT REVERSE cells }");
    m.add("sector { INT Id RELATION cell cell PARENT REVERSE sectors }");
    m.add("lone { INT Id }");
    m.gw->warmStart();
    EXPECT_TRUE(m.messages().empty());
    EXPECT_EQ(m.gw->buildHierarchyFFE(0)->numberOfNodes(), 2);
    const std::unique_ptr<FormFileEntry> parents = m.gw->buildHierarchyFFE(1);
    ASSERT_EQ(parents->numberOfNodes(), 1);
    EXPECT_EQ(parents->entry(0)->name(), RWCString("site"));
    EXPECT_EQ(parents->entry(0)->entry(0)->name(), RWCString("cell"));
    EXPECT_EQ(parents->entry(0)->entry(0)->entry(0)->name(), RWCString("sector"));
}

class Relations : public ::testing::Test {
  protected:
    Model m;
    ModelFactory* e = m.add("e { INT Id STRING name }");
    ModelFactory* c = m.add("c { INT Id RELATIONMANY items e REVERSE owners RELATION first e REVERSE firsts }");
    ModelFactory* p = m.add("p { INT Id RELATION up e PROPAGATEDELETE REVERSE kept }");
    ModelFactory* r = m.add("r { INT Id RELATION up e REVERSE refs }");

    void SetUp() override { m.gw->warmStart(); }
    void done() {
        for (ModelFactory* f : {e, c, p, r}) f->endOfDictionaryBuild();
        m.gw->rebuildRelations();
    }
};

TEST_F(Relations, AManyValueLinksTheObjectsThatExistWithoutAWord) {
    for (const char* id : {"1", "2"}) Model::make(e, id);
    ModelDictionary* owner = Model::make(c, "5", {{"items", "1,2,9"}, {"first", ""}});
    tvtest::CaptureStderr err;
    done();
    EXPECT_EQ(held(rel(owner, "items")), (Strings{"1", "2"}));
    EXPECT_EQ(held(rel(e->find("1"), "owners")), (Strings{"5"}));
    EXPECT_EQ(held(rel(e->find("2"), "owners")), (Strings{"5"}));
    EXPECT_EQ(held(rel(owner, "first")), Strings{});  // an empty key links nothing
    EXPECT_EQ(err.take(), "");
    EXPECT_TRUE(m.messages().empty());
}

TEST_F(Relations, AddingAndRemovingKeepTheRelationValueInStep) {
    for (const char* id : {"1", "2", "3"}) Model::make(e, id);
    ModelDictionary* owner = Model::make(c, "5", {{"items", "1"}});
    done();
    const RelationDef* items = c->findRelationDef("items");
    EXPECT_EQ(owner->addRelation(items, e->find("3"), 1), owner);
    EXPECT_EQ(Model::text(owner, "items"), "{2,1,3}");
    EXPECT_EQ(held(rel(e->find("3"), "owners")), (Strings{"5"}));
    EXPECT_EQ(owner->removeRelation(items, e->find("1"), 1), owner);
    EXPECT_EQ(Model::text(owner, "items"), "{1,3}");
    EXPECT_EQ(held(rel(e->find("1"), "owners")), Strings{});
    // Without upkeep only the links change.
    owner->addRelation(items, e->find("2"), 0);
    EXPECT_EQ(Model::text(owner, "items"), "{1,3}");
    EXPECT_EQ(held(rel(owner, "items")), (Strings{"2", "3"}));

    // One end alone: a position past the relations, a missing object.
    EXPECT_EQ(owner->addObj(owner->relationCount(), e->find("1"), false), nullptr);
    EXPECT_EQ(owner->addObj(-1, e->find("1"), false), nullptr);
    EXPECT_EQ(owner->removeObj(0, nullptr, false), nullptr);

    // A relation without owner or definition refuses on both ends.
    RelationMany loose;
    EXPECT_EQ(loose.add(e->find("1"), 0), nullptr);
    EXPECT_EQ(loose.size(), 0);
    RelationOne one(owner, c->findRelationDef("first"));
    ModelDictionary* e1 = e->find("1");
    EXPECT_EQ(one.remove(e1, 0), nullptr);
}

TEST_F(Relations, RepointingARelationOneLeavesNoLinkBehind) {
    for (const char* id : {"1", "2"}) Model::make(e, id);
    ModelDictionary* child = Model::make(r, "7", {{"up", "1"}});
    done();
    ModelDictionary* e1 = e->find("1");
    ModelDictionary* e2 = e->find("2");
    EXPECT_EQ(held(rel(e1, "refs")), (Strings{"7"}));
    const RelationDef* up = r->findRelationDef("up");
    EXPECT_EQ(child->addRelation(up, e1, 1), e1);  // already held: nothing changes
    EXPECT_EQ(child->addRelation(up, e2, 1), child);
    EXPECT_EQ(held(rel(e1, "refs")), Strings{});
    EXPECT_EQ(held(rel(e2, "refs")), (Strings{"7"}));
    EXPECT_EQ(Model::text(child, "up"), "2");
    // Removing an object that is not held changes nothing.
    EXPECT_EQ(rel(child, "up")->removeObj(e1, 1), nullptr);
    EXPECT_EQ(held(rel(child, "up")), (Strings{"2"}));

    gwtest::destroy(child);
    EXPECT_EQ(held(rel(e1, "refs")), Strings{});
    EXPECT_EQ(held(rel(e2, "refs")), Strings{});
    EXPECT_EQ(r->find("7"), nullptr);
}

TEST_F(Relations, DestroyingCascadesOnlyAlongPropagateDelete) {
    for (const char* id : {"1", "2"}) Model::make(e, id);
    ModelDictionary* kid = Model::make(p, "7", {{"up", "1"}});
    ModelDictionary* ref = Model::make(r, "8", {{"up", "2"}});
    ModelDictionary* owner = Model::make(c, "9", {{"items", "1,2"}});
    done();
    EXPECT_EQ(held(rel(owner, "items")), (Strings{"1", "2"}));

    gwtest::destroy(ref);  // no qualifier: the related object only loses the link
    ASSERT_NE(e->find("2"), nullptr);
    EXPECT_EQ(held(rel(e->find("2"), "refs")), Strings{});

    gwtest::destroy(kid);  // PROPAGATEDELETE: the related object goes, and its links
    EXPECT_EQ(e->find("1"), nullptr);
    EXPECT_EQ(gwtest::ids(*e), (Strings{"2"}));
    EXPECT_EQ(held(rel(owner, "items")), (Strings{"2"}));

    // While the gateway rebuilds, destruction touches no related object.
    m.gw->relationsBuilt(0);
    ModelDictionary* e2 = e->find("2");
    rel(owner, "items")->clear();
    gwtest::destroy(e2);
    m.gw->relationsBuilt(1);
    EXPECT_EQ(held(rel(owner, "items")), Strings{});
}

TEST(ModelRelations, ALongPropagateDeleteChainGoesWithoutDeepRecursion) {
    Model m;
    auto* chain = m.add("c { INT Id RELATION next c PROPAGATEDELETE REVERSE prev }");
    m.gw->warmStart();
    constexpr int n = 100000;
    std::vector<ModelDictionary*> made;
    chain->bulkCreate(made, n, 0);
    for (int i = 0; i + 1 < n; ++i) Model::set(made[static_cast<size_t>(i)], "next", std::to_string(i + 1).c_str());
    chain->endOfDictionaryBuild();
    m.gw->rebuildRelations();
    EXPECT_EQ(held(rel(chain->find("41"), "prev")), (Strings{"40"}));
    gwtest::destroy(chain->find("0"));
    EXPECT_TRUE(chain->objects().empty());
    EXPECT_EQ(chain->heldObjects(), 0);
}

TEST(ModelRelations, ACycleOfPropagateDeleteEndsWithEveryObjectGoneOnce) {
    Model m;
    auto* ring = m.add("c { INT Id RELATION next c PROPAGATEDELETE REVERSE prev }");
    m.gw->warmStart();
    Model::make(ring, "1", {{"next", "2"}});
    Model::make(ring, "2", {{"next", "3"}});
    Model::make(ring, "3", {{"next", "1"}});
    Model::make(ring, "4");
    ring->endOfDictionaryBuild();
    m.gw->rebuildRelations();
    gwtest::destroy(ring->find("2"));
    EXPECT_EQ(gwtest::ids(*ring), (Strings{"4"}));

    // Letting every object go at once: the cascade finds none of them again.
    Model::make(ring, "5", {{"next", "4"}});
    Model::set(ring->find("4"), "next", "5");
    ring->endOfDictionaryBuild();
    m.gw->rebuildRelations();
    ring->clear();
    EXPECT_EQ(ring->heldObjects(), 0);
}

TEST(ModelRelations, PurgeAndDestructionOfALiveGatewayCascadeNowhere) {
    Model m;
    auto* e = m.add("e { INT Id }");
    auto* p = m.add("p { INT Id RELATION up e PROPAGATEDELETE REVERSE kids }");
    m.gw->warmStart();
    Model::make(e, "1");
    Model::make(p, "2", {{"up", "1"}});
    e->endOfDictionaryBuild();
    p->endOfDictionaryBuild();
    m.gw->rebuildRelations();
    // A reload of p alone (relations live) drops p's objects and with them e's object.
    p->clearAndDestroy();
    EXPECT_TRUE(e->objects().empty());

    Model::make(e, "1");
    Model::make(p, "2", {{"up", "1"}});
    e->endOfDictionaryBuild();
    p->endOfDictionaryBuild();
    m.gw->rebuildRelations();
    m.gw->purgeDictionaries();
    EXPECT_EQ(m.gw->relationsBuilt(), 1);
    EXPECT_TRUE(e->objects().empty() && p->objects().empty());
    EXPECT_EQ(e->heldObjects() + p->heldObjects(), 0);

    Model::make(e, "1");
    Model::make(p, "2", {{"up", "1"}});
    e->endOfDictionaryBuild();
    p->endOfDictionaryBuild();
    m.gw->rebuildRelations();
    DictionaryRef kept(e->find("1"));  // outlives its gateway
    m.gw.reset();
    EXPECT_EQ(kept->factory(), nullptr);
}

// A data file that is gone (rotated away, being rewritten) or refused by the ASCII check
// is a failed read, in the model gateway and in the plain one: the update answers 0 and the
// package keeps the objects it held (with their relations); the file back, it updates.
TEST(ModelGatewayFiles, AFailedReadFailsTheUpdateAndKeepsTheObjects) {
    gwtest::Switch checked("GATEWAY_FILE_LINES_CHECKED", "10");
    struct Case {
        const char* what;
        void (*spoil)(tvtest::ScratchDir&);
    } const cases[] = {
        {"moved away", [](tvtest::ScratchDir& d) {
             ASSERT_EQ(std::rename(d.file("cell.dat").c_str(), d.file("cell.moved").c_str()), 0);
         }},
        {"not ASCII", [](tvtest::ScratchDir& d) { d.write("cell.dat", "c1\ts1\nc\xe9\ts2\n"); }},
    };
    for (const bool model : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(model ? "model gateway, " : "plain gateway, ") + c.what);
            tvtest::ScratchDir dir;
            dir.write("site.tpl", "PACKAGE site {\n  STRING Id\n  STRING name\n}\n");
            dir.write("cell.tpl", "PACKAGE cell {\n  STRING Id\n  RELATION site site PARENT REVERSE cells\n}\n");
            dir.write("repo", "site ASCII site.dat\ncell ASCII cell.dat\n");
            dir.write("site.dat", "s1\tNorth\ns2\tSouth\n");
            dir.write("cell.dat", "c1\ts1\nc2\ts1\nc3\ts2\n");
            dir.write("g.def", "TEMPLATE site.tpl TEMPLATE cell.tpl\nREPOSITORYFILE repo\n");
            std::ostringstream log;
            gwtest::RecordedStatus recorded;
            std::unique_ptr<AppGateWay> g;
            if (model)
                g = std::make_unique<ModelGateWay>(dir.file("g.def").c_str(), log);
            else
                g = std::make_unique<AppGateWay>(dir.file("g.def").c_str(), log, 0);
            g->startup();
            g->loadAttributeDictionarys();
            AttributeFactory* cell = g->findByName("cell");
            ASSERT_NE(cell, nullptr);
            ASSERT_EQ(gwtest::ids(*cell), (Strings{"c1", "c2", "c3"}));

            c.spoil(dir);
            EXPECT_EQ(g->updateAttributeDictionary(RWEString("cell"), 1), 0);
            EXPECT_EQ(gwtest::ids(*cell), (Strings{"c1", "c2", "c3"}));
            EXPECT_NE(cell->findById("c2"), nullptr);
            if (model) {
                auto* site = dynamic_cast<ModelFactory*>(g->findByName("site"));
                EXPECT_EQ(held(rel(site->find("s1"), "cells")), (Strings{"c1", "c2"}));
                EXPECT_EQ(held(rel(site->find("s2"), "cells")), (Strings{"c3"}));
            }

            dir.write("cell.dat", "c4\ts2\n");
            EXPECT_EQ(g->updateAttributeDictionary(RWEString("cell"), 1), 1);
            EXPECT_EQ(gwtest::ids(*cell), (Strings{"c4"}));
        }
    }
}

TEST(ModelGatewayFiles, LoadsLinksAndUpdatesFromDefinitionAndDataFiles) {
    tvtest::ScratchDir dir;
    dir.write("site.tpl", "PACKAGE site {\n  STRING Id\n  STRING name\n}\n");
    dir.write("cell.tpl",
              "PACKAGE cell {\n  STRING Id\n  RELATION site site PARENT REVERSE cells\n"
              "  VIRTUAL siteName = site.name\n}\n");
    dir.write("repo", "site ASCII site.dat\ncell ASCII cell.dat\n");
    dir.write("site.dat", "s1\tNorth\ns2\tSouth\n");
    dir.write("cell.dat", "c1\ts1\nc2\ts1\nc3\ts2\n");
    dir.write("g.def", "TEMPLATE site.tpl TEMPLATE cell.tpl\nREPOSITORYFILE repo\n");
    std::ostringstream log;
    gwtest::RecordedStatus recorded;
    ModelGateWay g(dir.file("g.def").c_str(), log);
    g.startup();
    EXPECT_TRUE(gwtest::RecordedStatus::seen.empty()) << gwtest::RecordedStatus::seen.front().text;
    auto* site = dynamic_cast<ModelFactory*>(g.findByName("site"));
    auto* cell = dynamic_cast<ModelFactory*>(g.findByName("cell"));
    ASSERT_TRUE(site && cell);
    EXPECT_EQ(cell->parentPackage(), site);

    g.loadAttributeDictionarys();
    EXPECT_EQ(held(rel(site->find("s1"), "cells")), (Strings{"c1", "c2"}));
    EXPECT_EQ(Model::text(cell->find("c3"), "siteName"), "South");

    dir.write("cell.dat", "c1\ts2\nc4\ts1\n");
    EXPECT_EQ(g.updateAttributeDictionary(RWEString("cell"), 0), 1);
    EXPECT_EQ(gwtest::ids(*cell), (Strings{"c1", "c4"}));
    EXPECT_EQ(held(rel(site->find("s1"), "cells")), (Strings{"c4"}));
    EXPECT_EQ(held(rel(site->find("s2"), "cells")), (Strings{"c1"}));

    CvXMLElement schema(nullptr, "SCHEMA");
    g.xmlSchema(&schema);
    int i = 0;
    CvXMLElement* cellClass = nullptr;
    while (CvXMLElement* e = schema.getElement(i, "CLASS"))
        if (e->getAttribute("Name") == "cell") cellClass = e;
    ASSERT_NE(cellClass, nullptr);
    int k = 0;
    CvXMLElement* relation = cellClass->getElement(k, "RELATIONDEF");
    ASSERT_NE(relation, nullptr);
    EXPECT_EQ(relation->getAttribute("Name"), RWEString("site"));
    EXPECT_EQ(relation->getAttribute("Type"), RWEString("RELATION_ONE"));
    EXPECT_EQ(relation->getAttribute("To"), RWEString("site"));
    EXPECT_EQ(cellClass->getElement(k, "RELATIONDEF"), nullptr);  // no mirror listed
    CvXMLElement ascii(nullptr, "REPOSITORY");
    g.xmlASCIIRepository(&ascii);
    CvXMLElement db(nullptr, "REPOSITORY");
    g.xmlDbRepository(&db);
    int a = 0, d = 0;
    EXPECT_NE(ascii.getElement(a, "CLASS"), nullptr);
    EXPECT_EQ(db.getElement(d, "CLASS"), nullptr);

    // A copy lists no relation definitions of its own: nothing is shared or freed twice.
    {
        ModelFactory copy(*cell);
        EXPECT_EQ(copy.relationDefCount(), 0);
        EXPECT_EQ(copy.virtualMapCount(), 0);
    }
    EXPECT_EQ(cell->relationDefCount(), 1);
}

TEST(ModelGatewayMessages, TracesAndMisuseAreReported) {
    gwtest::Switch trace("TRACE", "1");
    {
        tvtest::CaptureStdout out;
        const RelationDef empty;
        EXPECT_EQ(empty.label(), RWEString("Default"));
        EXPECT_NE(out.take().find("Possible internal ERROR: RelationDef::RelationDef() called\n"), std::string::npos);
    }
    Model m;
    auto* e = m.add("e { INT Id }");
    auto* v = m.add("v { INT Id RELATION up e REVERSE downs VIRTUAL upId = up.Id }");
    tvtest::CaptureStdout out;
    m.gw->warmStart();
    const std::string printed = out.take();
    EXPECT_NE(printed.find(" VirtualMap::buildMap () - virtualMap = up.Id\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find(" VirtualMap::buildMap () - virtualMap token = Id\n"), std::string::npos);

    // A definition of no known kind builds no relation in the objects.
    RelationDef odd(v, e, nullptr, RelationDef::RELATION_UNKNOWN, 0);
    v->addRelationDef(new RelationDef(odd));
    tvtest::CaptureStderr err;
    ModelDictionary* o = Model::make(v, "1");
    EXPECT_EQ(err.take(), " ERROR - ModelDictionary::buildRelations () - unkonwn Relation type\n");
    EXPECT_EQ(o->relationCount(), 1);

    Relation base;
    EXPECT_EQ(base.first(), nullptr);
    EXPECT_EQ(base.size(), 0);
    EXPECT_EQ(base[0], nullptr);
    EXPECT_EQ(err.take(),
              "Error - Base method Relation::first () called \nError - Base method Relation::size() called \n"
              "Error - Base method Relation::first () called \n");
}

}  // namespace
