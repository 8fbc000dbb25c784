// The row limit: CTest runs this program with ROW_NUMS=2, read once per process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "udrfixture.h"

namespace {

class RowLimit : public udrtest::UdrDb {};

TEST_F(RowLimit, TheFirstTwoSortedRows) {
    for (const char* sql : {
             "INSERT INTO rg_dtscope VALUES (42, '2024-03-01 10:00', 1), (42, '2024-03-01 11:00', 2)",
             "INSERT INTO rg_scenario (task_id, instance_id, entity_id) VALUES (42, 101, 3)",
             "INSERT INTO fact_cell VALUES ('2024-03-01 10:00', 101, 5), ('2024-03-01 11:00', 101, 7)",
             "INSERT INTO fact_sector VALUES ('2024-03-01 10:00', 201, 1), ('2024-03-01 11:00', 201, 2),"
             " ('2024-03-01 11:00', 202, 3)"})
        run(sql);
    configureDictionary();
    EXPECT_EQ(UDRHierarchyManager::rowLimit(), 2);
    udrtest::RecordingLog log;
    UDRHierarchyManager m(log);
    noteGraph(m);
    m.addField("3", "fact_cell", "a", 0, 0, nullptr, INT);
    m.addField("4", "fact_sector", "b", 2, 0, nullptr, INT);
    m.addTables("42");
    m.trimHierarchy();
    m.constructMainCommand("42", "", "", false, false);
    const std::string sql = m.command().getAttribute("Query").data();
    // After the order by: PostgreSQL limits the sorted answer (rownum limited before sorting).
    EXPECT_NE(sql.find("\norder by\n  fact_sector4.b DESC\nlimit 2"), std::string::npos) << sql;
    EXPECT_EQ(rows(admin, sql), (std::vector<std::string>{"7|3", "7|2"})) << sql;
}

}  // namespace
