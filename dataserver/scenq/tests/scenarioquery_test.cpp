// Scenario queries over a real gateway: kept results, differences between them (new,
// changed and deleted rows, one difference per pair shared by every client), trimming,
// failed walks never kept or diffed, and a difference built from data sets directly.
#include <gtest/gtest.h>

#include "domtree/dataset.h"
#include "scenqtest.h"
#include "testing/capture.h"

using namespace scenq_test;

namespace {

std::vector<std::string> changedReload() {
    // Row 3's NAME changed, row 5 gone, row 6 new.
    return {"1|c1|1", "2|c2|1", "3|renamed|1", "4|c4|2", "6|c6|2"};
}

}  // namespace

TEST(ScenarioQuery, DifferenceHoldsNewRowsChangedRowsAndDeletedIds) {
    Gateway g;
    SmartPtr<ScenarioQuery> q = query(g.gateway(), cellQuery);
    ASSERT_EQ(q->run(g.gateway()), 1);
    SmartPtr<DataSetCreator> r1 = q->latestResult();
    ASSERT_TRUE(r1);
    EXPECT_EQ(r1->objectCount(), 5u);
    EXPECT_EQ(q->resultCount(), 1u);

    g.reloadCells(changedReload());
    ASSERT_EQ(q->run(g.gateway()), 1);
    SmartPtr<DataSetCreator> r2 = q->latestResult();
    ASSERT_NE(r1.get(), r2.get());
    EXPECT_EQ(q->resultCount(), 2u);

    SmartPtr<DataSetCreator> d = q->resultDiff(r1);
    ASSERT_TRUE(d);
    auto* diff = dynamic_cast<ScenarioResultDiff*>(d.get());
    ASSERT_NE(diff, nullptr);
    EXPECT_TRUE(diff->isCompleted());
    EXPECT_EQ(diff->diffTime().seconds(), r1->validTime().seconds());
    EXPECT_EQ(diff->validTime().seconds(), r2->validTime().seconds());
    const DataSetClass* cell = findClass(*diff, "CELL");
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(rows(*cell), (std::vector<std::string>{"3:renamed*", "6:c6"}));
    const DataSetClass* changed = findClass(*diff, "Modified_DataSet_Objects");
    const DataSetClass* deleted = findClass(*diff, "Deleted_DataSet_Objects");
    ASSERT_TRUE(changed && deleted);
    EXPECT_EQ(rows(*changed), (std::vector<std::string>{"CELL:CELL|3"}));
    EXPECT_EQ(rows(*deleted), (std::vector<std::string>{"CELL:CELL|5"}));
    EXPECT_EQ(diff->changedObjectCount(), 2u);
    EXPECT_FALSE(diff->isNull());

    // A second client standing at R1 gets the very same difference; none from R2.
    EXPECT_EQ(q->resultDiff(r1).get(), d.get());
    EXPECT_EQ(q->resultDiff(r1, r2).get(), d.get());
    EXPECT_EQ(q->diffCount(), 1u);
    EXPECT_FALSE(q->resultDiff(r2));
    EXPECT_FALSE(q->resultDiff(SmartPtr<DataSetCreator>()));
}

TEST(ScenarioQuery, RunWithoutReloadKeepsTheLatestResult) {
    Gateway g;
    SmartPtr<ScenarioQuery> q = query(g.gateway(), cellQuery);
    ASSERT_EQ(q->run(g.gateway()), 1);
    SmartPtr<DataSetCreator> r1 = q->latestResult();
    ASSERT_EQ(q->run(g.gateway()), 1);
    EXPECT_EQ(q->latestResult().get(), r1.get());
    EXPECT_EQ(q->resultCount(), 1u);
}

TEST(ScenarioQuery, ReloadsWithinOneSecondAreStillTwoResults) {
    Gateway g;
    SmartPtr<ScenarioQuery> q = query(g.gateway(), cellQuery);
    ASSERT_EQ(q->run(g.gateway()), 1);
    SmartPtr<DataSetCreator> r1 = q->latestResult();
    // Two reloads stamped with the same second.
    g.reloadCells(cells(1, 5, "x"));
    --g.stamp;
    ASSERT_EQ(q->run(g.gateway()), 1);
    SmartPtr<DataSetCreator> r2 = q->latestResult();
    g.reloadCells(cells(1, 5, "y"));
    ASSERT_EQ(q->run(g.gateway()), 1);
    SmartPtr<DataSetCreator> r3 = q->latestResult();
    ASSERT_EQ(r2->validTime().seconds(), r3->validTime().seconds());
    SmartPtr<DataSetCreator> d12 = q->resultDiff(r1, r2);
    SmartPtr<DataSetCreator> d13 = q->resultDiff(r1, r3);
    ASSERT_TRUE(d12 && d13);
    // Each pair has its own difference, with its own rows.
    EXPECT_NE(d12.get(), d13.get());
    EXPECT_EQ(rows(*findClass(*d13, "CELL"))[0], "1:y1*");
    EXPECT_EQ(rows(*findClass(*d12, "CELL"))[0], "1:x1*");
    EXPECT_TRUE(q->resultDiff(r2, r3));
}

TEST(ScenarioQuery, TrimDropsUnheldResultsAndTheirDifferences) {
    Gateway g;
    TraceSet set("(REAL ScenarioQuery 1)");
    ASSERT_TRUE(set.ok());
    SmartPtr<ScenarioQuery> q = query(g.gateway(), cellQuery);
    ASSERT_EQ(q->run(g.gateway()), 1);
    SmartPtr<DataSetCreator> r1 = q->latestResult();
    g.reloadCells(cells(1, 4));
    ASSERT_EQ(q->run(g.gateway()), 1);
    SmartPtr<DataSetCreator> r2 = q->latestResult();
    g.reloadCells(cells(1, 3));
    ASSERT_EQ(q->run(g.gateway()), 1);
    ASSERT_TRUE(q->resultDiff(r1));
    ASSERT_TRUE(q->resultDiff(r2));
    EXPECT_EQ(q->resultCount(), 3u);
    EXPECT_EQ(q->diffCount(), 2u);
    {
        // Everything is held: nothing goes, nothing is written.
        tvtest::CaptureStderr err;
        q->trim();
        EXPECT_EQ(err.text().find("trim/remain"), std::string::npos) << err.text();
    }
    EXPECT_EQ(q->resultCount(), 3u);
    r1 = SmartPtr<DataSetCreator>();
    {
        tvtest::CaptureStderr err;
        q->trim();
        EXPECT_NE(err.text().find("trim/remain: results(1/2) diffs(1/1)"), std::string::npos)
            << err.text();
    }
    EXPECT_EQ(q->resultCount(), 2u);
    EXPECT_EQ(q->diffCount(), 1u);
    // The latest result stays although no client holds it.
    r2 = SmartPtr<DataSetCreator>();
    q->trim();
    EXPECT_EQ(q->resultCount(), 1u);
    EXPECT_EQ(q->diffCount(), 0u);
    EXPECT_TRUE(q->latestResult());
}

TEST(ScenarioQuery, FailedWalkIsNeitherKeptNorDiffed) {
    Gateway g;
    SmartPtr<ScenarioQuery> q = query(g.gateway(), cellQuery);
    auto* counted = dynamic_cast<CountedQuery*>(q.get());
    ASSERT_EQ(q->run(g.gateway()), 1);
    SmartPtr<DataSetCreator> r1 = q->latestResult();
    g.reloadCells(changedReload());
    counted->failNext = true;
    EXPECT_THROW(q->run(g.gateway()), CvException);
    EXPECT_EQ(q->resultCount(), 1u);
    EXPECT_FALSE(q->resultDiff(r1));
    EXPECT_EQ(q->diffCount(), 0u);
    // The next run executes again and the difference is there.
    ASSERT_EQ(q->run(g.gateway()), 1);
    SmartPtr<DataSetCreator> d = q->resultDiff(r1);
    ASSERT_TRUE(d);
    EXPECT_EQ(rows(*findClass(*d, "CELL")), (std::vector<std::string>{"3:renamed*", "6:c6"}));
}

TEST(ScenarioResultDiff, ClassesOnlyOneSideHasAreNewOrDeleted) {
    DataSetCreator older('|', DataContent::BOTH, true);
    DataSetCreator newer('|', DataContent::BOTH, true);
    struct Case {
        DataSetCreator* set;
        const char* cls;
        std::vector<std::pair<const char*, const char*>> rows;
    };
    for (const Case& c :
         {Case{&older, "A", {{"1", "a"}, {"2", "b"}}}, Case{&older, "GONE", {{"7", "g"}}},
          Case{&newer, "A", {{"2", "b"}, {"1", "a2"}}}, Case{&newer, "NEW", {{"9", "n"}}}}) {
        DataSetClass* cls = c.set->newClass(c.cls);
        cls->addAttributeDef("V", DataSetClass::STRING);
        for (const auto& [id, value] : c.rows) {
            cls->startNewRow(id);
            cls->addData(value);
        }
    }
    ScenarioResultDiff diff(older, newer);
    EXPECT_TRUE(diff.isCompleted());
    EXPECT_EQ(rows(*findClass(diff, "A")), (std::vector<std::string>{"1:a2*"}));
    EXPECT_EQ(rows(*findClass(diff, "NEW")), (std::vector<std::string>{"9:n"}));
    EXPECT_EQ(rows(*findClass(diff, "Deleted_DataSet_Objects")),
              (std::vector<std::string>{"GONE:GONE|7"}));
    EXPECT_EQ(diff.changedObjectCount(), 2u);

    ScenarioResultDiff same(older, older);
    EXPECT_TRUE(same.isNull());
}
