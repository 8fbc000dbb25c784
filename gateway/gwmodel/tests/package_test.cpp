// Packages: columns and the attribute catalogue, row allocation, the free list, removal,
// clearing, copying, update events and expressions compiled against a package.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "formula/expression.h"
#include "formula/traversal.h"
#include "gwmodel/events.h"
#include "gwmodel/package.h"
#include "gwmodel/packagemanager.h"
#include "kitext/exception.h"

namespace {

using Cluster = std::tuple<int, int, int>;

std::vector<Cluster> clusters(const CvObjectAllocation& a) {
    std::vector<Cluster> out;
    for (int i = 0; i < a.entries(); ++i)
        out.emplace_back(a.cluster(i)->segment(), a.cluster(i)->start(), a.cluster(i)->length());
    return out;
}

std::vector<CvObjectBody*> members(const CvObjectList& list) {
    return list.objects();
}

TEST(Packages, ColumnsAndCatalogue) {
    CvPackage p("P", nullptr);
    p.addAttributeColumn("zeta", INT);
    p.addAttributeColumn("Id", STRING);
    p.addAttributeColumn("alpha", DOUBLE);
    EXPECT_EQ(p.nAttributes(), 3);
    EXPECT_EQ(p.attrIndex("Id"), 0);  // byte order: upper case first
    EXPECT_EQ(p.attrIndex("alpha"), 1);
    EXPECT_EQ(p.attrIndex("zeta"), 2);
    EXPECT_EQ(p.attrIndex("Zeta"), -1);
    EXPECT_EQ(p.attrExists("alpha"), 1);
    EXPECT_EQ(p.getAttrName(2), "zeta");
    EXPECT_EQ(p.attrType(5), static_cast<AttributeType>(5));
    EXPECT_EQ(p.validAttributes().entries(), 3u);
    EXPECT_EQ(p.findCollection("Q"), nullptr);
    RWOrdered created;
    EXPECT_EQ(p.getColumns(created), 3);
    EXPECT_EQ(static_cast<CvColumn*>(created.at(0))->name(), "zeta");

    RWOrdered names;
    RWCollectableString a("alpha"), z("zeta"), x("x");
    names.append(&z);
    names.append(&a);
    auto it = names.newIterator();
    const RWOrdered found = p.fetchColumnList(*it);
    ASSERT_EQ(found.entries(), 2u);
    EXPECT_EQ(static_cast<CvColumn*>(found.at(0))->name(), "zeta");
    names.append(&x);
    auto again = names.newIterator();
    try {
        p.fetchColumnList(*again);
        ADD_FAILURE();
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "Column name from repository not found in package definition: P.x");
    }

    // A copy has the structure (creation order = the source's name order), no objects.
    p.createManagedObject();
    std::unique_ptr<CvPackage> copy(p.clone());
    EXPECT_EQ(copy->nFilterables(), 0);
    RWOrdered copied;
    copy->getColumns(copied);
    EXPECT_EQ(static_cast<CvColumn*>(copied.at(0))->name(), "Id");
    EXPECT_EQ(copy->column("alpha")->attributeType(), DOUBLE);
    EXPECT_TRUE(*copy == p);
}

TEST(Packages, RowAllocation) {
    CvPackage p("P", nullptr);
    p.addAttributeColumn("x", INT);
    EXPECT_EQ(clusters(p.allocate(0)), std::vector<Cluster>{});
    EXPECT_EQ(p.numDataSegments(), 0);
    EXPECT_EQ(clusters(p.allocate(100)), (std::vector<Cluster>{{0, 0, 100}}));
    EXPECT_EQ(clusters(p.allocate(2000)), (std::vector<Cluster>{{0, 100, 924}, {1, 0, 1076}}));
    EXPECT_EQ(p.column("x")->segment(1)->length(), 1076);

    CvPackage big("Big", nullptr);
    big.addAttributeColumn("x", INT);
    EXPECT_EQ(clusters(big.allocate(3000)), (std::vector<Cluster>{{0, 0, 3000}}));
    EXPECT_EQ(clusters(big.allocate(70000)), (std::vector<Cluster>{{1, 0, 65535}, {2, 0, 4465}}));
}

TEST(Packages, FreeListHandsOutFromTheEnd) {
    CvPackage p("P", nullptr);
    p.addAttributeColumn("x", INT);
    CvObjectBody* first = p.createObject();
    EXPECT_EQ(first->referenceCount(), 0u);  // no list holds it
    const Filterable held(first);
    EXPECT_EQ(first->rowRef().row, 1023);
    const Filterable second(p.createObject());
    EXPECT_EQ(static_cast<const CvObjectBody*>(second.body())->rowRef().row, 1022);
    EXPECT_EQ(p.freeList().entries(), 1022);
    p.makeRoom(1000);
    EXPECT_EQ(p.numDataSegments(), 1);
    p.makeRoom(1500);
    EXPECT_EQ(p.freeList().entries(), 1500);
    EXPECT_EQ(p.numDataSegments(), 2);

    // clearFreeList closes the open segment even with rows left in it.
    p.clearFreeList();
    CvObjectBody* o = p.createManagedObject();
    EXPECT_EQ(o->rowRef().segment, 2);
    EXPECT_EQ(p.nFilterables(), 1);

    // clear(0): the last object of the package comes back first, no new segment.
    CvObjectBody* last = p.createManagedObject();
    p.clear(0);
    EXPECT_EQ(p.nFilterables(), 0);
    EXPECT_EQ(p.createManagedObject(), last);
    EXPECT_EQ(p.numDataSegments(), 3);
    // clear(1): everything goes, the next object opens a new segment 0.
    p.clear(1);
    EXPECT_EQ(p.numDataSegments(), 0);
    EXPECT_EQ(p.freeList().entries(), 0);
    CvObjectBody* fresh = p.createManagedObject();
    EXPECT_EQ(fresh->rowRef().segment, 0);
    EXPECT_EQ(p.numDataSegments(), 1);
}

struct Three {
    CvPackage p{"P", nullptr};
    CvColumn* x = p.addAttributeColumn("x", INT);
    CvObjectBody* a = p.createManagedObject();
    CvObjectBody* b = p.createManagedObject();
    CvObjectBody* c = p.createManagedObject();
};

TEST(Packages, OrderedRemovalWithoutIdsTakesTheListedObject) {
    Three t;
    CvObjectList list;
    list.append(t.b);
    t.p.removeObjects(list);
    EXPECT_EQ(members(t.p.objects()), (std::vector<CvObjectBody*>{t.a, t.c}));
    ASSERT_EQ(t.p.freeList().entries(), 1021 + 1);
    EXPECT_EQ(t.p.freeList()[1021], t.b);
    // An object not in the package never reaches the free list.
    const int freeBefore = t.p.freeList().entries();
    t.p.removeObjects(list);
    EXPECT_EQ(t.p.freeList().entries(), freeBefore);
    EXPECT_EQ(t.p.nFilterables(), 2);

    RWOrdered which;
    which.append(t.c);
    t.p.removeObjects(which);
    EXPECT_EQ(members(t.p.objects()), (std::vector<CvObjectBody*>{t.a}));
    EXPECT_EQ(t.p.freeList()[t.p.freeList().entries() - 1], t.c);
}

TEST(Packages, FastRemoval) {
    {
        Three t;
        CvObjectList reverse;
        for (CvObjectBody* o : {t.c, t.b, t.a}) reverse.append(o);
        t.p.removeObjectsFast(reverse);
        EXPECT_EQ(t.p.nFilterables(), 0);
        EXPECT_EQ(t.p.freeList().entries(), 1021 + 3);
    }
    {
        Three t;
        RWOrdered two;
        two.append(t.a);
        two.append(t.c);
        t.p.removeObjectsFast(two);
        EXPECT_EQ(members(t.p.objects()), (std::vector<CvObjectBody*>{t.b}));
        EXPECT_EQ(t.a->referenceCount(), 1u);  // the free list's
    }
}

TEST(PackagesDeathTest, FastRemovalOfAMismatchedListStopsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Three t;
    CvObjectList twice;
    twice.append(t.a);
    twice.append(t.a);
    EXPECT_DEATH(t.p.removeObjectsFast(twice),
                 "CvPackage::removeObjects\\(CvObjectList& list\\) : program error");
}

TEST(Packages, UpdateFromAnEvent) {
    CvPackage p("Cells", nullptr);
    CvColumn* id = p.addAttributeColumn("Id", STRING);
    CvObjectList current;
    std::vector<CvObjectBody*> made;
    for (const char* name : {"A", "B", ""}) {
        CvObjectBody* o = p.createObject();
        o->setValue(*id, name);
        current.append(o);
        made.push_back(o);
    }
    CvObjectList freed;
    freed.append(p.createObject());
    {
        CvPackageUpdateEvent event(p, current, freed, current, CvObjectList::null());
        EXPECT_EQ(event.traceMessage(), "Cells: Added/Changed=3, Removed=0, Freed=1, Current=3");
        const int freeBefore = p.freeList().entries();
        p.update(event);
        EXPECT_EQ(p.freeList().entries(), freeBefore + 1);
    }
    EXPECT_EQ(members(p.objects()), made);
    EXPECT_EQ(made[0]->idValue(), "A");
    EXPECT_EQ(made[2]->idValue(), "");  // a null id leaves it empty

    // Without "Id" nothing sets ids.
    CvPackage plain("Plain", nullptr);
    plain.addAttributeColumn("x", INT);
    CvObjectList one;
    one.append(plain.createObject());
    CvPackageUpdateEvent event(plain, one, CvObjectList::null(), CvObjectList::null(),
                               CvObjectList::null());
    plain.update(event);
    EXPECT_EQ(plain.nFilterables(), 1);
}

TEST(Packages, UpdateOnEvent) {
    CvPackage p("Cells", nullptr);
    CvEvent other, mine;
    other.setId("Sectors");
    mine.setId("Cells");
    RWTPtrOrderedVector<CvEvent> events;
    events.append(&other);
    events.append(&mine);
    RWBitVec all(2, true), first(2, false), none(2, false);
    first.setBit(0);
    EXPECT_EQ(p.updateOnEvent(events, all), 1);
    EXPECT_EQ(p.updateOnEvent(events, first), 0);
    EXPECT_EQ(p.updateOnEvent(events, none), 0);
    p.addEventId("Sectors");
    EXPECT_EQ(p.updateOnEvent(events, first), 1);
    EXPECT_EQ(p.updateOnEvent(events, RWBitVec(2, false)), 0);
}

TEST(Packages, LoadTimeAndManager) {
    const RWTime before = RWTime::now();
    CvPackage p("P", nullptr);
    EXPECT_GE(p.loadTime().seconds(), before.seconds());
    RWTime t(1000UL);
    p.setLoadTime(&t);
    EXPECT_EQ(p.loadTime().seconds(), 1000UL);

    struct Manager : CvPackageManager {
        CvPackage* sibling = nullptr;
        FilterableCollection* findCollection(const char* name) override {
            return sibling && sibling->name() == name ? sibling : nullptr;
        }
        int findMatchingFactories(RWCRegexp&, RWOrdered&) override { return 0; }
    } manager;
    CvPackage q("Q", &manager, nullptr);
    manager.sibling = &q;
    p.packageManager(&manager);
    EXPECT_EQ(p.findCollection("Q"), &q);
    CvPackage q2("Q", nullptr);
    EXPECT_FALSE(q == q2);
}

TEST(Packages, ExpressionsReadCellsOfEachObject) {
    CvPackage p("Cells", nullptr);
    CvColumn* traffic = p.addAttributeColumn("traffic", DOUBLE);
    CvColumn* name = p.addAttributeColumn("name", STRING);
    std::vector<CvObjectBody*> objects;
    for (double v : {1.5, 4.0}) {
        CvObjectBody* o = p.createManagedObject();
        traffic->segment(o->rowRef().segment)->setDouble(o->rowRef().row, v);
        o->setValue(*name, "cell");
        objects.push_back(o);
    }
    CvExpression doubled("traffic * 2", nullptr, &p);
    ASSERT_TRUE(doubled.isValid()) << doubled.errorString();
    EXPECT_EQ(doubled.returnType(), DOUBLE);
    std::vector<double> results;
    for (int i = 0; i < p.nFilterables(); ++i) {
        Filterable f = p.filterable(i);
        results.push_back(doubled.evaluate(&f, nullptr).getDouble());
    }
    EXPECT_EQ(results, (std::vector<double>{3.0, 8.0}));
    // A later write is seen by the next evaluation.
    CvValue(objects[1]->attrGet("traffic")).body()->doubleVal(10.0);
    Filterable second(objects[1]);
    EXPECT_EQ(doubled.evaluate(&second, nullptr).getDouble(), 20.0);

    CvExpression joined("name + \"s\"", nullptr, &p);
    ASSERT_TRUE(joined.isValid()) << joined.errorString();
    EXPECT_EQ(joined.evaluate(&second, nullptr).getString(), "cells");
    CvExpression unknown("nosuch * 2", nullptr, &p);
    EXPECT_FALSE(unknown.isValid());

    RWEString title, message;
    std::unique_ptr<TraversalSpec> spec(p.generateSpec("traffic", &title, &message, 0, 0, 0));
    ASSERT_TRUE(spec);
    EXPECT_EQ(spec->attrIndex(), 1);
    EXPECT_EQ(spec->type(), unsigned(DOUBLE));
    EXPECT_EQ(spec->numeric(), 1);
    EXPECT_EQ(spec->endCollection(), &p);
    EXPECT_EQ(p.generateSpec("nosuch", &title, &message, 0, 0, 0), nullptr);
    EXPECT_EQ(title, "Attribute Spec Invalid");
    EXPECT_EQ(message, "nosuch is not a valid attribute of Cells");
    EXPECT_EQ(p.generateSpec("", &title, &message, 0, 0, 0), nullptr);
    EXPECT_EQ(title, "Syntax Error");
}

}  // namespace
