// The report engine's tables collated in 4 tasks on the "CvGateway" pool
// (CV_MAX_TASK_THREADS=4): criteria failures knocked out from several tasks are pruned once,
// and every split-key cell has its own instance's parts.
#include "enginetablesfixture.h"

using namespace enginetables;

TEST_F(Tables, FourTasksPruneAndSplitKeysPerInstance) {
    addField("Drops");
    def->_outputOptions.splitKey = "Region,1";
    criteria(*def, "Drops", "> 1");
    ASSERT_EQ(engine->prepareIndividualTable(), 1) << log.all();
    EXPECT_EQ(log.count("Pruning 4 criteria failures from cell"), 1u) << log.all();
    EXPECT_EQ(package("cell")->nFilterables(), 4);
    const PerformTable* t = engine->_individualTable->table();
    ASSERT_EQ(t->rowCount(), 4);
    ASSERT_EQ(text(t->columnName(3)), "__rgRegion1");
    for (const char* id : {"101", "102"}) {
        RWOrdered rows;
        t->fetchRows(rows, id, 0);
        EXPECT_EQ(rows.entries(), 2u) << id;
        for (size_t i = 0; i < rows.entries(); ++i) {
            const auto* row = static_cast<const PerformTableRow*>(rows.at(i));
            EXPECT_EQ(text(row->columnValue(3)), std::string(id) == "101" ? "=\"A\"" : "=\"B\"") << id;
        }
    }
    EXPECT_DOUBLE_EQ(engine->confidenceFactor(), 0.5);
}
