// Objects, object lists and allocations: identity by id, counted holders, list growth and
// removal, attribute access through the package's columns.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gwmodel/package.h"
#include "kitext/exception.h"
#include "testing/capture.h"

namespace {

struct Model {
    CvPackage package{"Cells", nullptr};
    CvColumn* id = package.addAttributeColumn("Id", STRING);
    CvColumn* traffic = package.addAttributeColumn("traffic", DOUBLE);

    CvObjectBody* make(const char* idText) {
        CvObjectBody* o = package.createManagedObject();
        if (idText) o->setValue(*id, idText);
        o->setIdValue(*id);
        return o;
    }
};

TEST(Objects, IdentityByIdAndEmptyIdsOnlyThemselves) {
    Model m;
    CvObjectBody* ab = m.make("ab");
    CvObjectBody* abc = m.make("abc");
    CvObjectBody* ab2 = m.make("ab");
    CvObjectBody* none1 = m.make(nullptr);
    CvObjectBody* none2 = m.make(nullptr);
    EXPECT_LT(ab->compareTo(abc), 0);
    EXPECT_GT(abc->compareTo(ab), 0);
    EXPECT_EQ(ab->compareTo(ab2), 0);
    EXPECT_TRUE(ab->isEqual(ab2));
    EXPECT_EQ(ab->hash(), ab2->hash());
    // Empty ids: ordered as equal, matched only by identity.
    EXPECT_EQ(none1->compareTo(none2), 0);
    EXPECT_FALSE(none1->isEqual(none2));
    EXPECT_TRUE(none1->isEqual(none1));
    EXPECT_NE(none1->hash(), none2->hash());
}

TEST(Objects, IdIsTakenOnceAndOnlyFromANonNullCell) {
    Model m;
    CvObjectBody* o = m.make(nullptr);
    EXPECT_EQ(o->idValue(), "");
    o->setValue(*m.id, "X1");
    o->setIdValue(*m.id);
    EXPECT_EQ(o->idValue(), "X1");
    o->setValue(*m.id, "X2");
    o->setIdValue(*m.id);
    EXPECT_EQ(o->idValue(), "X1");
    EXPECT_EQ(CvValue(o->idAttribute()).getString(), "X2");
}

TEST(Objects, AttributesRelationsAndUpdateTime) {
    Model m;
    CvObjectBody* o = m.make("A");
    EXPECT_EQ(o->nAttributes(), 2);
    EXPECT_EQ(o->attrIndex("traffic"), 1);
    EXPECT_EQ(o->collection(), &m.package);
    try {
        o->attrGet("missing");
        ADD_FAILURE();
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "Illegal access. Attribute not found: Cells.missing");
    }
    EXPECT_EQ(o->relations(), 1);
    EXPECT_EQ(o->relation(0), o);
    try {
        o->relation(1);
        ADD_FAILURE();
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "CvObjectBody::relation(int n). Index out of bounds 1. RelationOne has fixed cardinality.");
    }

    // "Id" sorts before "__updateTime__": the update time still uses its own column.
    CvPackage timed("Timed", nullptr);
    CvColumn* time = timed.addAttributeColumn("__updateTime__", TIME);
    CvColumn* id = timed.addAttributeColumn("Id", STRING);
    EXPECT_EQ(timed.attrIndex("Id"), 0);
    CvObjectBody* t = timed.createManagedObject();
    t->setValue(*id, "T");
    RWTime when(3353580583UL);
    t->setUpdateTime(&when);
    EXPECT_EQ(t->lastUpdateTime().seconds(), 3353580583UL);
    EXPECT_EQ(time->segment(t->rowRef().segment)->timeValue(t->rowRef().row).seconds(), 3353580583UL);
    EXPECT_EQ(id->segment(0)->stringValue(t->rowRef().row), "T");

    tvtest::CaptureStderr err;
    o->resetRelations(0);
    EXPECT_EQ(err.take(), "WARNING:: resetRelations not yet implemented.\n");
}

TEST(Objects, ValuesAreEqual) {
    Model m;
    CvObjectBody* a = m.make("A");
    CvObjectBody* b = m.make("B");
    CvValue(a->attrGet(1)).body()->doubleVal(2.0);
    CvValue(b->attrGet(1)).body()->doubleVal(2.000001);
    EXPECT_EQ(a->valuesAreEqual(*b, 0), 0);  // the ids are attributes too
    CvValue(b->attrGet(0)).body()->stringVal(RWEString("A"));
    EXPECT_EQ(a->valuesAreEqual(*b, 0), 1);
    EXPECT_EQ(a->valuesAreEqual(*b, 1), 0);  // object ids still differ
}

TEST(ObjectLists, GrowthPolicy) {
    Model m;
    CvObjectBody* o = m.make("A");
    CvObjectList list;
    std::vector<size_t> seen;
    for (int n = 0; n < 340876; ++n) {
        list.append(o);
        if (seen.empty() || seen.back() != list.capacity()) seen.push_back(list.capacity());
    }
    const std::vector<size_t> expected = {4,    12,    36,    108,   324,    972,   2916,
                                          8748, 26244, 78732, 209804, 340876};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(o->referenceCount(), 340876u + 1);
    list.clear();
    EXPECT_EQ(o->referenceCount(), 1u);
}

TEST(ObjectLists, SelfOperationsAndRemoval) {
    Model m;
    CvObjectBody* a = m.make("A");
    CvObjectBody* b = m.make("B");
    CvObjectList list;
    list.append(a);
    list.append(b);
    auto& same = list;  // through a reference: clang warns of a plain self-assignment
    list = same;
    list += list;
    EXPECT_EQ(list.entries(), 2);
    CvObjectList copy(list);
    EXPECT_EQ(a->referenceCount(), 3u);
    copy.remove(copy);
    EXPECT_EQ(copy.entries(), 0);
    CvObjectList other(list);
    other.fastRemoval(other);
    EXPECT_EQ(other.entries(), 0);
    EXPECT_EQ(a->referenceCount(), 2u);

    // A different object with the same id removes the one the list holds.
    CvPackage twin("Twin", nullptr);
    CvColumn* id = twin.addAttributeColumn("Id", STRING);
    CvObjectBody* otherA = twin.createManagedObject();
    otherA->setValue(*id, "A");
    otherA->setIdValue(*id);
    CvObjectList byId;
    byId.append(otherA);
    list.remove(byId);
    ASSERT_EQ(list.entries(), 1);
    EXPECT_EQ(list[0], b);
    EXPECT_EQ(a->referenceCount(), 1u);  // the package's only
    EXPECT_EQ(otherA->referenceCount(), 2u);
    EXPECT_EQ(list.remove(a), nullptr);

    // Sorting by row reference.
    CvObjectList rows;
    rows.append(b);
    rows.append(a);
    rows.sort(CvObjectList::rowRefSortFunction);
    EXPECT_EQ(rows[0], b);  // a was handed out first, from row 1023
    EXPECT_EQ(rows[0]->rowRef().row, 1022);
    int descending = -1;
    rows.sort([](const CvObjectBody* x, const CvObjectBody* y, void* sign) {
        return *static_cast<int*>(sign) * CvObjectList::rowRefSortFunction(x, y);
    }, &descending);
    EXPECT_EQ(rows[0], a);
}

TEST(ObjectLists, FilterablesAndNullList) {
    Model m;
    CvObjectBody* a = m.make("A");
    CvObjectList list;
    EXPECT_EQ(list.insertFilterable(Filterable()), 0);
    EXPECT_EQ(list.insertFilterable(Filterable(a)), 1);
    EXPECT_EQ(list.filterable(0).idValue(), "A");
    EXPECT_EQ(CvObjectList::null().entries(), 0);
}

TEST(Allocations, ClustersHoldReferencesUntilTheLastHandle) {
    CvObjectCluster cluster(2, 5, 3);
    EXPECT_EQ(cluster.entries(), 0);
    EXPECT_EQ(cluster.length(), 3);

    Model m;
    CvObjectList kept;
    {
        CvObjectAllocation allocation = m.package.allocate(5);
        CvObjectAllocation copy = allocation;
        copy = allocation;
        ASSERT_EQ(allocation.entries(), 1);
        EXPECT_EQ(allocation.cluster(0)->entries(), 5);
        kept.append(allocation.cluster(0)->body(4));
        EXPECT_EQ(allocation.getObjects(kept), 6);
    }
    EXPECT_EQ(kept[0]->referenceCount(), 2u);
    EXPECT_EQ(kept[1]->referenceCount(), 1u);
}

TEST(Allocations, HandedObjectsKeepTheClustersReferencesAndTheirRows) {
    Model m;
    CvObjectList kept;
    CvObjectList earlier;
    earlier.append(m.make("a"));
    {
        CvObjectAllocation allocation = m.package.allocate(4);
        ASSERT_EQ(allocation.entries(), 1);
        const CvObjectCluster* cluster = allocation.cluster(0);
        const int start = cluster->start();
        kept.append(cluster->body(2));
        EXPECT_EQ(allocation.handObjectsTo(kept), 5);
        // The cluster keeps its rows for the caller, without objects.
        EXPECT_EQ(cluster->entries(), 0);
        EXPECT_EQ(cluster->length(), 4);
        for (int i = 1; i < 5; ++i) EXPECT_EQ(kept[i]->rowRef().row, start + i - 1);
        earlier.adoptAll(kept);
        EXPECT_EQ(kept.entries(), 0);
    }
    ASSERT_EQ(earlier.entries(), 6);
    // The third row's object was appended once before the hand-over and came again with
    // the cluster's reference: two; every other handed object has the cluster's one.
    EXPECT_EQ(earlier[1], earlier[4]);
    EXPECT_EQ(earlier[1]->referenceCount(), 2u);
    for (int i : {2, 3, 5}) EXPECT_EQ(earlier[i]->referenceCount(), 1u);
    earlier.adoptAll(earlier);
    EXPECT_EQ(earlier.entries(), 6);
}

}  // namespace

namespace {

// Bodies made on one thread and released on another, beyond many chunks' worth: each keeps
// its own row and id, none shares another's memory, and every chunk is freed in the end
// (the leak check of the sanitized build sees one that is not).
TEST(ObjectBodies, MadeOnOneThreadAndDroppedOnAnotherKeepTheirRowsApart) {
    constexpr int kBodies = 5000;
    CvPackage package("Cells", nullptr);
    std::vector<CvObjectBody*> bodies;
    std::thread maker([&] {
        for (int i = 0; i < kBodies; ++i) {
            auto* o = new CvObjectBody(&package, CvRowRef{static_cast<uint16_t>(i / 1000), static_cast<uint16_t>(i % 1000)});
            o->retain();
            bodies.push_back(o);
        }
    });
    maker.join();
    std::set<std::uintptr_t> addresses;
    for (int i = 0; i < kBodies; ++i) {
        const CvObjectBody* o = bodies[static_cast<size_t>(i)];
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(o) % 16, 0u);
        EXPECT_EQ(o->rowRef().segment, i / 1000);
        EXPECT_EQ(o->rowRef().row, i % 1000);
        EXPECT_EQ(o->package(), &package);
        addresses.insert(reinterpret_cast<std::uintptr_t>(o));
    }
    EXPECT_EQ(addresses.size(), static_cast<size_t>(kBodies));
    // Every other body first, from two threads at once, then the rest here.
    std::thread odd([&] {
        for (size_t i = 1; i < bodies.size(); i += 4) bodies[i]->drop();
    });
    std::thread even([&] {
        for (size_t i = 3; i < bodies.size(); i += 4) bodies[i]->drop();
    });
    odd.join();
    even.join();
    for (size_t i = 0; i < bodies.size(); i += 2) {
        EXPECT_EQ(bodies[i]->rowRef().row, i % 1000);
        bodies[i]->drop();
    }
}

}  // namespace
