// The entity instance reader against the test database: its query picks the 'R' instances
// of the vendor's traffic context, and rows fed child before parent build the tree.
#include "reportsupport/entityinstancereader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dictmodel/contextmanager.h"
#include "kitext/tokenizer.h"
#include "testing/database.h"

namespace {

class EntityInstanceReaderTest : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        db = open();
        c = db.connection();
        ASSERT_TRUE(c.isValid()) << c.status().message();
        for (const char* sql : {
                 "DELETE FROM cvn_instance_context", "DELETE FROM cvn_entity_context", "DELETE FROM cvn_entity",
                 "DELETE FROM cvn_context",
                 "INSERT INTO cvn_context (context_id, context_name, context_use) VALUES"
                 " (1, 'Traffic', 'R'), (2, 'Reports', 'U'), (3, 'Harnex Traffic Cat.', 'V')",
                 "INSERT INTO cvn_entity (entity_id, entity_name) VALUES (10, 'Cell'), (20, 'Bts'), (30, 'Other')",
                 // Cell and Bts belong to the vendor's context, Other does not.
                 "INSERT INTO cvn_entity_context (entity_id, context_id, parent_entity_id) VALUES"
                 " (20, 3, NULL), (10, 3, 20), (20, 1, NULL), (10, 1, 20), (30, 1, NULL)",
                 "INSERT INTO cvn_instance_context VALUES"
                 " (1, 1, 20, NULL, 'BTS-1', 'BTS-1'), (2, 1, 10, 1, 'BTS-1/C2', 'C2'),"
                 " (3, 1, 10, 1, 'BTS-1/C3', 'C3'), (4, 1, 30, NULL, 'O4', 'O4'),"
                 " (5, 2, 10, 1, 'U5', 'U5')"}) {
            RWDBResult r = c.executeSql(sql);
            ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
        }
    }

    // The query's rows, "|"-joined, highest instance id first (children before parents).
    std::vector<std::string> answer() {
        const std::string sql =
            "select q.instance_id || '|' || q.entity_id || '|' || coalesce(q.parentinstance_id::text, '') || '|' ||"
            " coalesce(q.fullkey, '') || '|' || coalesce(q.localkey, '') from (" +
            std::string(EntityInstanceReader::sql().data()) + ") q order by q.instance_id desc";
        std::vector<std::string> out;
        RWDBResult result = c.executeSql(sql.c_str());
        EXPECT_TRUE(result.isValid()) << result.status().message();
        RWDBReader reader = result.table().reader();
        while (reader()) {
            RWCString text;
            reader >> text;
            out.emplace_back(text.data());
        }
        return out;
    }

    RWDBDatabase db;
    RWDBConnection c;
};

TEST(EntityInstanceReaderSql, IsTheFixedOneLineSelect) {
    const RWEString sql = EntityInstanceReader::sql();
    EXPECT_EQ(sql.length(), 454u);
    EXPECT_EQ(sql.data()[sql.length() - 1], ' ');
    EXPECT_EQ(std::string(sql.data()).find('\n'), std::string::npos);
}

TEST_F(EntityInstanceReaderTest, ChildrenBeforeParentsBuildTheTree) {
    const std::vector<std::string> rows = answer();
    // The 'R' instances of entities of the vendor's context: not Other's, not context 2's.
    ASSERT_EQ(rows, (std::vector<std::string>{"3|10|1|BTS-1/C3|C3", "2|10|1|BTS-1/C2|C2", "1|20||BTS-1|BTS-1"}));

    PRContextManager manager(0);
    EntityInstanceReader reader(manager);
    for (size_t i = 0; i < rows.size(); ++i) {
        CvStringTokenizer values(rows[i].c_str(), '|', 0, '\x7f');
        reader.addObject("", "", values);
        if (i == 0) {
            // The parent exists as an empty placeholder until its own row comes.
            PREntityInstance* placeholder = manager.entityInstance("1");
            ASSERT_NE(placeholder, nullptr);
            EXPECT_EQ(placeholder->entityId(), "");
            EXPECT_EQ(placeholder->children().entries(), 1u);
        }
    }
    PREntityInstance* bts = manager.entityInstance("1");
    ASSERT_NE(bts, nullptr);
    EXPECT_EQ(bts->entityId(), "20");
    EXPECT_EQ(bts->fullKey(), "BTS-1");
    EXPECT_EQ(bts->localKey(), "BTS-1");
    EXPECT_EQ(bts->parent(), nullptr) << "an empty parent id makes a top-level instance";
    EXPECT_EQ(bts->children().entries(), 2u);
    for (const char* id : {"2", "3"}) {
        PREntityInstance* cell = manager.entityInstance(id);
        ASSERT_NE(cell, nullptr) << id;
        EXPECT_EQ(cell->parent(), bts) << id;
        EXPECT_EQ(cell->entityId(), "10");
    }
    EXPECT_EQ(manager.entityInstance("4"), nullptr);
    EXPECT_EQ(manager.entityInstance("5"), nullptr);
}

}  // namespace
