// Counted table and row handles: when a table is destroyed, under the leak checker.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "perftable/handles.h"
#include "perftable/performtable.h"
#include "perftable/row.h"
#include "tabletest.h"

using namespace pttest;

TEST(Handles, ReleasingTheOnlyHandleOfAnEmptyTableDestroysIt) {
    int destroyed = 0;
    {
        PerformTableHandle h = (new CountedTable("t", 1, &destroyed))->handle();
        EXPECT_TRUE(h.isValid());
        EXPECT_EQ(h->references(), 1u);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(Handles, ATableWithRowsGoesWithItsLastTableHandle) {
    int destroyed = 0;
    PerformTableHandle h(new CountedTable("t", 1, &destroyed));
    for (const char* k : {"a", "b", "c"}) addRow(h.table(), {k}, {"v"});
    EXPECT_EQ(h->references(), 4u);
    PerformTableHandle copy(h);
    h.detachTable();
    EXPECT_FALSE(h.isValid());
    EXPECT_EQ(destroyed, 0);
    copy.detachTable();
    EXPECT_EQ(destroyed, 1);
}

TEST(Handles, RowHandlesKeepTheTableButNeverFreeIt) {
    int destroyed = 0;
    auto* table = new CountedTable("t", 1, &destroyed);
    PerformTableHandle h(table);
    for (const char* k : {"a", "b", "c"}) addRow(table, {k}, {"v"});
    PerformRowHandle row = table->fetchFirstRow("b", 0);
    ASSERT_TRUE(row.isValid());
    EXPECT_EQ(row->keyValue(0), "b");
    h.detachTable();
    EXPECT_EQ(destroyed, 0) << "4 references remain over 3 rows";
    EXPECT_EQ(table->references(), 4u);
    row = table->nilRow();
    EXPECT_EQ(destroyed, 0) << "a row handle's release never destroys";
    EXPECT_EQ(table->references(), 3u);
    // A holder that wants the table freed keeps a table handle.
    PerformTableHandle last;
    last.attachTable(table);
    last.detachTable();
    EXPECT_EQ(destroyed, 1);
}

TEST(Handles, AssignmentAndSelfAssignmentKeepTheTable) {
    int destroyedA = 0, destroyedB = 0;
    PerformTableHandle a(new CountedTable("a", 0, &destroyedA));
    PerformTableHandle b(new CountedTable("b", 0, &destroyedB));
    PerformTableHandle& alias = a;
    a = alias;
    EXPECT_TRUE(a.isValid());
    EXPECT_EQ(a->references(), 1u);
    PerformTableHandle a2(a);
    a = a2;  // another handle on the same table
    EXPECT_EQ(destroyedA, 0);
    EXPECT_EQ(a->references(), 2u);
    a2 = b;
    a = b;
    EXPECT_EQ(destroyedA, 1);
    EXPECT_EQ(b->references(), 3u);
    std::unique_ptr<PerformTableHandle> cloned(b.clone());
    EXPECT_EQ(cloned->table(), b.table());
    EXPECT_EQ(b->references(), 4u);
    EXPECT_EQ(b.recursizeStoreSize(), 4u);
    PerformTableHandle moved(std::move(a2));
    EXPECT_FALSE(a2.isValid());  // NOLINT: a moved-from handle is empty
    EXPECT_EQ(b->references(), 4u);
}

TEST(Handles, NilRowHandleTouchesNoTable) {
    PerformTableHandle h(new PerformTable("t", 1));
    PerformRowHandle nil = h->nilRow();
    EXPECT_FALSE(nil.isValid());
    PerformRowHandle copy(nil);
    copy = nil;
    EXPECT_FALSE(copy.isValid());
    EXPECT_EQ(h->references(), 1u);
    PerformTableHandle empty;
    EXPECT_FALSE(empty.isValid());
    PerformTableHandle emptyCopy(empty);
    EXPECT_FALSE(emptyCopy.isValid());
}

TEST(Handles, ThreadsCopyingAndReleasingDestroyTheTableOnce) {
    int destroyed = 0;
    auto* table = new CountedTable("t", 1, &destroyed);
    for (const char* k : {"a", "b"}) addRow(table, {k}, {"v"});
    PerformTableHandle start(table);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([h = start]() mutable {
            for (int i = 0; i < 20000; ++i) {
                PerformTableHandle copy(h);
                PerformRowHandle row = copy->fetchFirstRow("a", 0);
                PerformTableHandle assigned;
                assigned = copy;
            }
            h.detachTable();  // the last thread to get here destroys the table
        });
    }
    start.detachTable();
    for (auto& t : threads) t.join();
    EXPECT_EQ(destroyed, 1);
}
