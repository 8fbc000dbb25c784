// Columns, column definitions and headings.
#include <gtest/gtest.h>

#include <sstream>

#include "formula/expression.h"
#include "kit/collections.h"
#include "kit/vstream.h"
#include "perftable/columns.h"
#include "perftable/placeholder.h"

namespace {

// An expression that counts its destruction.
class CountedExpression : public CvExpression {
  public:
    CountedExpression(const char* text, int* deleted) : CvExpression(text), _deleted(deleted) {}
    ~CountedExpression() override { ++*_deleted; }

  private:
    int* _deleted;
};

}  // namespace

TEST(Headings, LinesOfEachKind) {
    PerformColumnHeading2 two("A", "B");
    for (int line : {-1, 0, 1}) EXPECT_EQ(two.columnHeading(line), "A") << line;
    for (int line : {2, 5}) EXPECT_EQ(two.columnHeading(line), "B") << line;
    PerformColumnHeading2 nulls(static_cast<const char*>(nullptr), nullptr);
    EXPECT_EQ(nulls.columnHeading(0), "");
    PerformColumnHeading1 one(RWEString("Calls"));
    for (int line : {0, 1, 2, 7}) EXPECT_EQ(one.columnHeading(line), "Calls");

    PerformColumn bare(nullptr, "calls");
    EXPECT_EQ(bare.columnHeading(0), "calls");
    EXPECT_EQ(bare.columnHeading(1), "calls");
    EXPECT_EQ(bare.columnHeading(2), "");
    PerformColumn headed(nullptr, "calls", 0, 1, 0, 0, 0, 0, nullptr, &two, STRING);
    EXPECT_EQ(headed.columnHeading(0), "A");
    EXPECT_EQ(headed.columnHeading(2), "B");
    PerformColumnDef def("calls", 0, 0, 0, 0, 0, nullptr, STRING, nullptr);
    EXPECT_EQ(def.columnHeading(1), "calls");
    EXPECT_EQ(def.columnHeading(2), "");
    PerformColumnDef headedDef("calls", 0, 0, 0, 0, 0, nullptr, STRING, &two);
    EXPECT_EQ(headedDef.columnHeading(1), "A");
    EXPECT_EQ(headedDef.performColumnHeading(), &two);
}

TEST(ColumnDefs, ConstructorOrderAndPlaceholders) {
    // key, ts, id, dbKey, unique
    PerformColumnDef def("c", 1, 2, 3, 4, 5, nullptr, TIME, nullptr);
    EXPECT_EQ(def.name(), "c");
    EXPECT_EQ(def.keyFlag(), 1);
    EXPECT_EQ(def.tsFlag(), 2);
    EXPECT_EQ(def.idFlag(), 3);
    EXPECT_EQ(def.dbKeyFlag(), 4);
    EXPECT_EQ(def.uniqueFlag(), 5);
    EXPECT_EQ(def.sqlStatement(), "");
    EXPECT_EQ(def.attrType(), TIME);
    EXPECT_EQ(def.placeholderEntries(), 0);
    def.addPlaceholder("lit");
    EXPECT_EQ(def.placeholderEntries(), 1);
    EXPECT_TRUE(def.placeholder(0)->isLiteral());
    EXPECT_EQ(def.placeholder(0)->literalName(), "lit");

    PerformColumnDef same("c", 0, 0, 0, 0, 0, "x", STRING, nullptr);
    EXPECT_TRUE(def.isEqual(&same)) << "definitions are equal by name";
    EXPECT_EQ(def.hash(), same.hash());
}

TEST(ColumnDefs, DeletingADefinitionFreesItsExpressions) {
    int deleted = 0;
    {
        PerformColumnDef def("c", 0, 0, 0, 0, 0, "f({}, {}, {})", STRING, nullptr);
        for (const char* text : {"1", "2 + 3", "'x'"})
            def.addPlaceholder(new CountedExpression(text, &deleted));
        EXPECT_EQ(def.placeholderEntries(), 3);
        EXPECT_FALSE(def.placeholder(2)->isLiteral());
        RWOrdered used;
        def.collectionsUsed(used);
        EXPECT_EQ(used.entries(), 0u) << "expressions compiled without a collection";
    }
    EXPECT_EQ(deleted, 3);
}

TEST(Columns, KindsAndCopies) {
    PerformColumnHeading2 heading("H", "h");
    PerformColumn defined(nullptr, "v", 1, 2, 1, 1, 1, 1, "nvl(x, 0)", &heading, DOUBLE);
    EXPECT_EQ(defined.defined(), 1);
    EXPECT_EQ(defined.placeholderCount(), 2);
    EXPECT_FALSE(defined.isLiteral());
    PerformColumn copy(defined);
    EXPECT_EQ(copy.name(), "v");
    EXPECT_EQ(copy.tsFlag(), 1);
    EXPECT_EQ(copy.idFlag(), 1);
    EXPECT_EQ(copy.keyFlag(), 1);
    EXPECT_EQ(copy.dbKeyFlag(), 1);
    EXPECT_EQ(copy.uniqueFlag(), 1);
    EXPECT_EQ(copy.sql(), "nvl(x, 0)");
    EXPECT_EQ(copy.heading(), &heading);
    EXPECT_EQ(copy.attrType(), DOUBLE);

    PerformColumn literal(nullptr, "l", 0, 0, 0, 0, 0, 0, "7", nullptr, STRING);
    EXPECT_TRUE(literal.isLiteral());
    PerformColumn bare(nullptr, "b");
    EXPECT_FALSE(bare.isLiteral()) << "a bare column holds a value";
    EXPECT_EQ(bare.defined(), 0);
    EXPECT_EQ(bare.isA(), 4);
    std::unique_ptr<RWCollectable> made(rwCreatePerformColumn());
    EXPECT_EQ(made->isA(), 4);
}

TEST(Columns, StoredAsTheirNameOnly) {
    PerformColumnHeading2 heading("H", "h");
    PerformColumn column(nullptr, "calls", 1, 1, 1, 1, 1, 0, "f(x)", &heading, DOUBLE);
    std::ostringstream bytes;
    {
        RWbostream out(bytes);
        out << static_cast<const RWCollectable*>(&column);
        out << static_cast<const RWCollectable*>(nullptr);
    }
    EXPECT_EQ(column.binaryStoreSize(), 5u + 4u);
    std::istringstream in(bytes.str());
    RWbistream input(in);
    PerformColumn* restored = nullptr;
    input >> restored;
    ASSERT_NE(restored, nullptr);
    std::unique_ptr<PerformColumn> owned(restored);
    EXPECT_EQ(restored->name(), "calls");
    EXPECT_EQ(restored->defined(), 0);
    EXPECT_EQ(restored->keyFlag(), 0);
    EXPECT_EQ(restored->sql(), "");
    EXPECT_EQ(restored->heading(), nullptr);
    PerformColumn* nil = restored;
    input >> nil;
    EXPECT_EQ(nil, nullptr);
}
