// Cluster rows over perform rows, the row of empty fields and the literal column heading.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "dictmodel/contextmanager.h"
#include "kitext/stringcollection.h"
#include "kitext/tokenizer.h"
#include "reportcore/clusterrows.h"
#include "tablefixture.h"
#include "testing/capture.h"

namespace {

using tablefixture::Column;

std::vector<std::string> fieldsOf(ClusterRow& row) {
    RWEStringCollection fields;
    row.getFields(fields);
    std::vector<std::string> out;
    for (int i = 0; i < fields.entries(); ++i) out.push_back(fields[i].data());
    return out;
}

std::string written(ClusterRow& row) {
    std::ostringstream out;
    row.write(out);
    return out.str();
}

// One instance "18" of an entity "C" in a dictionary; 17 is unknown.
struct Dictionary {
    PRContextManager manager{0};
    Dictionary() {
        for (const char* r : {"1|Traffic|R"}) {
            CvStringTokenizer t(r, '|', 0, '\x7f');
            manager.addContext(t);
        }
        CvStringTokenizer entity("C|Cell|0", '|', 0, '\x7f');
        manager.addEntity(entity);
        CvStringTokenizer instance("18|C||c18|1", '|', 0, '\x7f');
        manager.addEntityInstance(instance);
    }
};

struct ClusterRowTest : ::testing::Test {
    tablefixture::Network net;
    Dictionary dictionary;
    EntityManager entities{dictionary.manager, "1"};
    PerformTableHandle table;

    ClusterRowTest() {
        // Rows "17|a  |b", "18|x||y" (Id, Name, Zone, then power past the shown columns).
        net.add("17", "a  ", "b", 1);
        net.add("18", "x", "", 2);
        table = tablefixture::build(net, "Rows", {{"Id", "Id", 1, 0, nullptr},
                                                   {"Name", "Name", 0, 0, nullptr},
                                                   {"Zone", "Zone", 0, 0, nullptr}});
    }
};

TEST_F(ClusterRowTest, UnknownInstanceIsTracedAndTheRowStillWritten) {
    tvtest::CaptureStderr err;
    DataClusterRow row(tablefixture::rowOf(table, "17"), &entities);
    const std::string trace = err.take();
    EXPECT_NE(trace.find("DataClusterRow::DataClusterRow()"), std::string::npos) << trace;
    EXPECT_NE(trace.find("no instance for 17"), std::string::npos) << trace;
    EXPECT_EQ(row.instance(), nullptr);
    EXPECT_EQ(written(row), "a  \tb");
    EXPECT_EQ(fieldsOf(row), (std::vector<std::string>{"a", "b"}));
}

TEST_F(ClusterRowTest, KnownInstanceIsKeptAndAnEmptyValueGivesAnEmptyField) {
    tvtest::CaptureStderr err;
    DataClusterRow row(tablefixture::rowOf(table, "18"), &entities);
    EXPECT_EQ(err.take().find("no instance for"), std::string::npos);
    ASSERT_NE(row.instance(), nullptr);
    EXPECT_EQ(row.instance(), entities.entityInstanceFromId("18"));
    EXPECT_EQ(written(row), "x\t");
    EXPECT_EQ(fieldsOf(row), (std::vector<std::string>{"x", ""}));
    // Without a manager no instance is looked for.
    DataClusterRow bare(tablefixture::rowOf(table, "17"), nullptr);
    EXPECT_EQ(bare.instance(), nullptr);
    EXPECT_EQ(err.take(), "");
}

TEST_F(ClusterRowTest, EmptyValueBetweenTwoOthers) {
    tablefixture::Network three;
    three.add("5", "", "z", 1);
    PerformTableHandle t = tablefixture::build(three, "Three", {{"Id", "Id", 1, 0, nullptr},
                                                                {"Zone", "Zone", 0, 0, nullptr},
                                                                {"Name", "Name", 0, 0, nullptr},
                                                                {"Zone2", "Zone", 0, 0, nullptr}});
    DataClusterRow row(tablefixture::rowOf(t, "5"), nullptr);
    EXPECT_EQ(fieldsOf(row), (std::vector<std::string>{"z", "", "z"}));
    // Held through the cluster's counted handle, as result clusters hold their rows.
    ClusterRowHandle handle(new DataClusterRow(tablefixture::rowOf(t, "5"), nullptr));
    std::ostringstream out;
    handle.write(out);
    EXPECT_EQ(out.str(), "z\t\tz");
}

TEST(NullClusterRow, GivesThatManyEmptyFields) {
    struct Case {
        int count;
        size_t fields;
    };
    for (const Case& c : {Case{3, 3}, Case{1, 1}, Case{0, 0}, Case{-2, 0}}) {
        NullClusterRow row(c.count);
        const std::vector<std::string> f = fieldsOf(row);
        EXPECT_EQ(f, std::vector<std::string>(c.fields, "")) << c.count;
        EXPECT_EQ(written(row), "");
    }
}

TEST(LiteralColumnHeading, ShowsItsTextOnTheFirstTwoLines) {
    LiteralColumnHeading x("X");
    EXPECT_EQ(x.columnHeading(0), "X");
    EXPECT_EQ(x.columnHeading(1), "X");
    EXPECT_EQ(x.columnHeading(2), "");
    LiteralColumnHeading empty;
    EXPECT_EQ(empty.columnHeading(0), "");
    LiteralColumnHeading copy(x);
    EXPECT_TRUE(copy == x);
    EXPECT_FALSE(copy == empty);
    copy = empty;
    EXPECT_TRUE(copy == empty);
    EXPECT_FALSE(LiteralColumnHeading("X") == LiteralColumnHeading(RWEString("X\0", 2)));
    // As the heading of a split-key column of a perform table.
    tablefixture::Network net;
    net.add("1", "n", "z", 1);
    LiteralColumnHeading key("Region");
    PerformTableHandle t = tablefixture::build(net, "T", {{"Id", "Id", 1, 0, &key}});
    EXPECT_EQ(t->columnHeading(0, 0), "Region");
    EXPECT_EQ(t->columnHeading(0, 2), "");
}

}  // namespace
