// The model gateway's updates (merge of read and held objects, delete lists, traces),
// removal and replacement of objects, virtual maps, and the path operations of objects
// over specs built directly on TraversalSpec.
#include <gtest/gtest.h>

#include <sstream>

#include "formula/traversal.h"
#include "kitext/ordered.h"
#include "modeltest.h"
#include "oldgateway/virtualmap.h"
#include "testing/capture.h"

namespace {

using gwtest::held;
using gwtest::Model;
using gwtest::rel;
using Strings = std::vector<std::string>;

Strings ids(const DictionaryList& list) {
    Strings out;
    for (const DictionaryRef& o : list) out.emplace_back(o->idValueText().data());
    return out;
}

class Updates : public ::testing::Test {
  protected:
    Model m;
    ModelFactory* q = m.add("q { STRING Id }");
    ModelFactory* u = m.add("u { STRING Id INT v RELATION owner q REVERSE us }");

    void SetUp() override {
        m.gw->warmStart();
        Model::make(q, "Q");
        for (const char* id : {"a", "b", "c"}) Model::make(u, id, {{"v", "1"}, {"owner", "Q"}});
        q->endOfDictionaryBuild();
        u->endOfDictionaryBuild();
        m.gw->rebuildRelations();
    }
    AttributeFactory* update(const char* text, int header) {
        Repository r(header);
        std::istringstream in(text);
        r.preRead(&in);
        return m.gw->updateAttributeDictionary(u, r, 0);
    }
    Strings members() { return held(rel(q->find("Q"), "us")); }
};

TEST_F(Updates, AFullReadReplacesChangedObjectsAndDropsAbsentOnes) {
    gwtest::Switch trace("PACKAGE_UPDATE_TRACE", "1");
    ModelDictionary* oldB = u->find("b");
    tvtest::CaptureStdout out;
    EXPECT_EQ(update("b\t2\tQ\nd\t4\tQ\n", 0), u);
    EXPECT_EQ(out.take(),
              "u : Update Summary\n\tRemoved   Objects = 3\n\tAdded     Objects = 2\n"
              "\tChanged   Objects = 1\n\tUnchanged Objects = 0\n\t# Package Objects = 2\n");
    EXPECT_EQ(gwtest::ids(*u), (Strings{"b", "d"}));
    EXPECT_NE(u->find("b"), oldB);
    EXPECT_EQ(ids(u->deletedObjects()), (Strings{"a", "b", "c"}));  // b: the version held before
    EXPECT_EQ(ids(u->changedObjects()), (Strings{"b", "d"}));
    EXPECT_EQ(Model::text(u->find("b"), "v"), "2");
    EXPECT_EQ(members(), (Strings{"b", "d"}));
    EXPECT_EQ(held(rel(oldB, "owner")), Strings{});
    EXPECT_TRUE(u->hasChanged());
}

TEST_F(Updates, ADeleteListMakesTheReadPartial) {
    gwtest::Switch trace("PACKAGE_UPDATE_TRACE", "1");
    tvtest::CaptureStdout out;
    EXPECT_EQ(update("(METADATA (DELETED c))\nb\t2\tQ\nd\t4\tQ\n", 1), u);
    EXPECT_NE(out.take().find("\tUnchanged Objects = 1\n\t# Package Objects = 3\n"), std::string::npos);
    EXPECT_EQ(gwtest::ids(*u), (Strings{"a", "b", "d"}));
    EXPECT_EQ(ids(u->deletedObjects()), (Strings{"c", "b"}));
    EXPECT_EQ(members(), (Strings{"a", "b", "d"}));
}

TEST_F(Updates, AnEqualReadKeepsTheHeldObjectsAndTheirLinks) {
    gwtest::Switch trace("GW_UPDATE_TIME_TRACE", "1");
    ModelDictionary* oldA = u->find("a");
    tvtest::CaptureStdout out;
    EXPECT_EQ(update("a\t1\tQ\nb\t1\tQ\nc\t1\tQ\n", 0), u);
    const std::string printed = out.take();
    EXPECT_EQ(u->find("a"), oldA);
    EXPECT_FALSE(u->hasChanged());
    EXPECT_EQ(members(), (Strings{"a", "b", "c"}));
    const size_t at = printed.find("Update detail for u\n\tPre Update          = ");
    ASSERT_NE(at, std::string::npos) << printed;
    EXPECT_NE(printed.find(" total update time = "), std::string::npos);
    const std::string detail = printed.substr(at);
    size_t lines = 0;
    for (size_t i = detail.find("\n\t"); i != std::string::npos; i = detail.find("\n\t", i + 1)) ++lines;
    EXPECT_EQ(lines, 7U) << detail;
    EXPECT_NE(detail.find("\tNew/Changed Objects = 0\n\tDeleted Objects     = 0\n\t# Package Objects   = 3"),
              std::string::npos);
}

TEST_F(Updates, AReplayOnlyPackageReadsNothing) {
    u->addRepositoryDefinition(std::make_unique<RepositoryDefinition>(REPOSITORY_ASCII, "u", "u.dat", m.log));
    u->replayOnly(1);
    ASSERT_EQ(u->replayOnly(), 1);
    EXPECT_EQ(update("z\t1\tQ\n", 0), nullptr);
    EXPECT_EQ(gwtest::ids(*u), (Strings{"a", "b", "c"}));
    EXPECT_EQ(m.gw->updateAttributeDictionary(nullptr, 0), nullptr);
}

TEST_F(Updates, RemovalAndReplacementRelinkAndKeepTheTakenObjects) {
    gwtest::Switch trace("PACKAGE_UPDATE_TRACE", "1");
    tvtest::CaptureStdout out;
    ModelDictionary* oldB = u->find("b");
    auto* fresh = static_cast<ModelDictionary*>(u->create(*u, RWEString("b")));
    Model::set(fresh, "v", "5");
    Model::set(fresh, "owner", "Q");
    EXPECT_EQ(u->replaceDictionaries({fresh}, 0), 1);
    EXPECT_EQ(u->find("b"), fresh);
    EXPECT_EQ(ids(u->deletedObjects()), (Strings{"b"}));
    EXPECT_EQ(u->deletedObjects()[0].get(), oldB);
    EXPECT_EQ(ids(u->changedObjects()), (Strings{"b"}));
    EXPECT_EQ(members(), (Strings{"a", "b", "c"}));
    EXPECT_EQ(rel(q->find("Q"), "us")->operator[](1), fresh);

    EXPECT_EQ(u->removeDictionaries({u->find("a")}, 0), 1);
    EXPECT_EQ(gwtest::ids(*u), (Strings{"b", "c"}));
    EXPECT_EQ(ids(u->deletedObjects()), (Strings{"a"}));
    EXPECT_EQ(members(), (Strings{"b", "c"}));

    EXPECT_EQ(u->removeDictionariesFast({u->find("b"), u->find("c")}, 0), 2);
    EXPECT_TRUE(u->objects().empty());
    EXPECT_EQ(members(), Strings{});
    EXPECT_EQ(u->removeDictionaries({}, 0), 0);
    const std::string printed = out.take();
    EXPECT_NE(printed.find("u : Update Summary\n\tRemoved   Objects = 1\n\tAdded     Objects = 1\n"
                           "\t# Package Objects = 3\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("\tRemoved   Objects = 2\n\t# Package Objects = 0\n"), std::string::npos);
}

class VirtualMaps : public ::testing::Test {
  protected:
    Model m;
    ModelFactory* q = m.add("q { STRING Id STRING name }");
    ModelFactory* v = nullptr;
    std::string err;

    void SetUp() override {
        v = m.add("v { STRING Id RELATION owner q REVERSE vs VIRTUAL ownerName = owner.name VIRTUAL alias = Id "
                  "VIRTUAL loopA = loopB VIRTUAL loopB = loopA VIRTUAL bad = nosuch.name "
                  "VIRTUAL twice = owner.vs.owner.vs.Id }");
        tvtest::CaptureStderr capture;
        m.gw->warmStart();
        err = capture.take();
        Model::make(q, "Q", {{"name", "alpha"}});
        Model::make(v, "1", {{"owner", "Q"}});
        Model::make(v, "2");
        q->endOfDictionaryBuild();
        v->endOfDictionaryBuild();
        m.gw->rebuildRelations();
    }
    const Attribute* read(const char* object, const char* attribute) {
        return v->find(object)->fetch(v->findAttributeDef(attribute));
    }
};

TEST_F(VirtualMaps, AMapReadsThroughTheFirstRelatedObject) {
    ASSERT_NE(read("1", "ownerName"), nullptr);
    EXPECT_EQ(read("1", "ownerName")->valueAsString(), RWEString("alpha"));
    EXPECT_EQ(read("2", "ownerName"), nullptr);
    EXPECT_EQ(read("2", "alias")->valueAsString(), RWEString("2"));
    EXPECT_EQ(v->findAttributeDef("ownerName")->getAttrType(), AttrType::STRING);
    // The engine sees the value too.
    EXPECT_EQ(Filterable(v->find("1")).attrGet("ownerName").getString(), RWEString("alpha"));
    EXPECT_TRUE(Filterable(v->find("2")).attrGet("ownerName").isNull());
    std::vector<ModelFactory*> used;
    EXPECT_EQ(v->findVirtualMap(v->findAttributeDef("ownerName"))->factoriesUsed(used), 1);
    EXPECT_EQ(used, (std::vector<ModelFactory*>{q}));
}

TEST_F(VirtualMaps, FaultyMapsAreDroppedAndRecursiveOnesInvalidated) {
    EXPECT_NE(err.find("Error: While creating VIRTUAL attribute \"nosuch.name\" on package v. Unable to find "
                       "attribute \"nosuch\".\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("Invalid VirtualMap : Recursion is not allowed - owneralready visited on Package  v\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("Invalid VirtualMap : Recursion is not allowed - v : loopA\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Invalid VirtualMap : Recursion is not allowed - v : loopB\n"), std::string::npos) << err;
    EXPECT_EQ(v->findVirtualMap(v->findAttributeDef("bad")), nullptr);
    EXPECT_EQ(v->findVirtualMap(v->findAttributeDef("twice")), nullptr);
    for (const char* name : {"loopA", "loopB"}) {
        const AttributeDef* def = v->findAttributeDef(name);
        EXPECT_EQ(def->getAttrType(), AttrType::INCOMPARABLE) << name;
        EXPECT_EQ(def->virtualAttributeDef(), nullptr) << name;
        EXPECT_EQ(read("1", name), nullptr) << name;
        ASSERT_NE(v->findVirtualMap(def), nullptr);
        EXPECT_FALSE(v->findVirtualMap(def)->valid());
    }
}

TEST(VirtualMapRings, ARingOfThreeAliasesIsInvalidatedWhole) {
    Model m;
    auto* v = m.add("v { STRING Id VIRTUAL a = b VIRTUAL b = c VIRTUAL c = a }");
    tvtest::CaptureStderr err;
    m.gw->warmStart();
    const std::string text = err.take();
    ModelDictionary* o = Model::make(v, "1");
    for (const char* name : {"a", "b", "c"}) {
        EXPECT_NE(text.find(std::string("Recursion is not allowed - v : ") + name + "\n"), std::string::npos) << text;
        EXPECT_EQ(v->findAttributeDef(name)->getAttrType(), AttrType::INCOMPARABLE);
        EXPECT_EQ(o->fetch(v->findAttributeDef(name)), nullptr);
        EXPECT_EQ(o->attrGet(name), nullptr);
    }
}

class Paths : public ::testing::Test {
  protected:
    Model m;
    ModelFactory* e = m.add("e { STRING Id INT n }");
    ModelFactory* c = m.add("c { STRING Id RELATIONMANY items e REVERSE owners }");

    void SetUp() override {
        m.gw->warmStart();
        Model::make(e, "1", {{"n", "5"}});
        Model::make(e, "2", {{"n", "7"}});
        Model::make(e, "3", {{"n", "5"}});
        Model::make(c, "x", {{"items", "2,1,3"}});
        Model::make(c, "y");
        e->endOfDictionaryBuild();
        c->endOfDictionaryBuild();
        m.gw->rebuildRelations();
    }
    // c.items.n, optionally with a filter on the step.
    std::unique_ptr<TraversalSpec> itemsN(const char* filter = nullptr) {
        auto spec = std::make_unique<TraversalSpec>(c, 1);
        spec->addAssociationIndex(c->findRelationDefIndex("items"),
                                  filter ? new Filter(*e, filter, nullptr, 0, nullptr) : nullptr, 0);
        spec->specifyAttr("n", e->index("n"));
        spec->endCollection(e);
        return spec;
    }
    static std::vector<int> ints(CvValueList& list) {
        std::vector<int> out;
        for (int i = 0; i < list.entries(); ++i) out.push_back(list.value(i).getInt());
        return out;
    }
};

TEST_F(Paths, SingleValuesFollowTheFirstObjectAndCollectionsTakeEachValueOnce) {
    auto spec = itemsN();
    const Filterable x(c->find("x"));
    EXPECT_EQ(x.specAttrGet(*spec, 0, 1).getInt(), 5);  // "1" sorts first
    EXPECT_TRUE(Filterable(c->find("y")).specAttrGet(*spec, 0, 1).isNull());

    // Linked twice, object 1 still gives its value once; equal values of two objects stay.
    c->find("x")->addRelation(c->findRelationDef("items"), e->find("1"), 0);
    CvValueList values;
    EXPECT_EQ(x.specAttrsGet(*spec, values, 0, 1), 3);
    EXPECT_EQ(ints(values), (std::vector<int>{5, 7, 5}));

    auto filtered = itemsN("n > 5");
    CvValueList few;
    EXPECT_EQ(x.specAttrsGet(*filtered, few, 0, 1), 1);
    EXPECT_EQ(ints(few), std::vector<int>{7});
    EXPECT_TRUE(x.specAttrGet(*filtered, 0, 1).isNull());  // the first object fails the filter

    RWEOrdered objects;
    EXPECT_EQ(x.filterablesGet(*filtered, objects, 0, 1), 1);
    EXPECT_EQ(objects[0], e->find("2"));
    const Filterable first = x.filterableGet(*spec, 0, 1);
    EXPECT_EQ(first.body(), e->find("1"));
    EXPECT_FALSE(x.filterableGet(*filtered, 0, 1).isValid());
    EXPECT_FALSE(Filterable(c->find("y")).filterableGet(*spec, 0, 1).isValid());
}

TEST_F(Paths, SpecialAndPackageSpecsStartElsewhere) {
    TraversalSpec primary(e, 0);
    primary.specifyAttr("n", e->index("n"));
    primary.special(1);
    const Filterable y(c->find("y"));
    m.gw->primaryObject("e", "2");
    EXPECT_EQ(y.specAttrGet(primary, 0, 1).getInt(), 7);
    CvValueList values;
    EXPECT_EQ(y.specAttrsGet(primary, values, 0, 1), 1);
    EXPECT_EQ(y.filterableGet(primary, 0, 1).body(), e->find("2"));

    TraversalSpec all(e, 0);
    all.specifyAttr("n", e->index("n"));
    all.fromCollection(1);
    all.filter(new Filter(*e, "n < 7", nullptr, 0, nullptr));
    CvValueList ns;
    EXPECT_EQ(y.specAttrsGet(all, ns, 0, 1), 2);
    RWEOrdered objects;
    EXPECT_EQ(y.filterablesGet(all, objects, 0, 1), 2);
}

}  // namespace
