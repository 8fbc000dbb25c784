// The select builders and the hierarchical join builder.
#include "dbext/sqltable.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "dbext/hierarchysqltable.h"
#include "kit/exceptions.h"
#include "kitext/exception.h"

namespace {

// Collects what is written to a standard stream while it lives.
class StreamCapture {
  public:
    explicit StreamCapture(std::ostream& os) : os_(os), old_(os.rdbuf(buf_.rdbuf())) {}
    ~StreamCapture() { os_.rdbuf(old_); }
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;
    std::string text() const { return buf_.str(); }

  private:
    std::ostream& os_;
    std::ostringstream buf_;
    std::streambuf* old_;
};

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::string padded(std::string text, size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

TEST(SQLTable, RendersTheSelectStatementAndWarnsEachTime) {
    SQLTable t("alias", "name");
    t.addField("a", "f1");
    t.addField("b", "f2");
    t.addToWhereClause("cond");
    StreamCapture err(std::cerr);
    EXPECT_EQ(t.sql(), "select\n  alias.f1,\n  alias.f2\nfrom\n  name alias\nwhere\n  cond");
    EXPECT_EQ(t.sql(), t.sql());
    EXPECT_EQ(
        occurrences(err.text(), "Warning: SQLTable::sql() - function called but not tested\n"), 3u);

    SQLTable bare("t", "my_table");
    EXPECT_EQ(bare.sql(), "select\nfrom\n  my_table t");
}

TEST(SQLTable, PutsTheTableAliasIntoFieldExpressions) {
    SQLTable t("t", "my_table");
    SQLTable unnamed("", "other");
    const struct {
        SQLTable& table;
        const char* expression;
        const char* sql;
    } cases[] = {
        {t, "col1", "t.col1"},
        {t, "nvl(%TABLE%a,%TABLE%b)", "nvl(t.a,t.b)"},
        {t, "%TABLE%%TABLE%x", "t.t.x"},
        {t, "%table%a", "t.%table%a"},  // the placeholder is matched with case
        {unnamed, "x", ".x"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.table.addField("f", c.expression)->sql(), c.sql);
    EXPECT_EQ(SQLField().sql(), ".");  // a field without a table does not fail
    EXPECT_EQ(t.item(), "my_table");
    EXPECT_EQ(t.SQLItem::sql(), "my_table t");
}

TEST(SQLTable, JoinsConditionsAndFindsFieldsByAliasIgnoringCase) {
    SQLTable t("t", "my_table");
    t.addToWhereClause("a = 1");
    t.addToWhereClause("b = 2");
    EXPECT_EQ(t.whereClause(), "a = 1 and b = 2");

    SQLField* total = t.addField("Total", "sum(x)");
    t.addField("other", "y");
    EXPECT_EQ(t.findField("TOTAL", "whatever"), total);
    EXPECT_EQ(t.findField("missing", "sum(x)"), nullptr);
    EXPECT_EQ(t.fieldCount(), 2u);
    EXPECT_EQ(t.field(0), total);
    EXPECT_EQ(total->parent(), &t);
    EXPECT_THROW(t.field(2), RWBoundsErr);
}

TEST(SQLItem, EqualsByClassAndAliasIgnoringCase) {
    const SQLItem upper("A", "x");
    const SQLItem lower("a", "y");
    const SQLTable table("a", "x");
    EXPECT_TRUE(upper.isEqual(&lower));
    EXPECT_FALSE(upper.isEqual(&table));
    EXPECT_EQ(upper.compareTo(&table), -1);  // 0x400 - 0x401
    const SQLItem b("b", "");
    EXPECT_LT(lower.compareTo(&b), 0);
    EXPECT_EQ(upper.isA(), 0x400);
    EXPECT_EQ(table.isA(), 0x401);

    std::unique_ptr<RWCollectable> made(RWFactory::create(static_cast<RWClassID>(0x401)));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->isA(), 0x401);
    EXPECT_EQ(RWFactory::classId("SQLItem"), 0x400);
}

TEST(SQLTable, ACopyOwnsFieldsThatRenderAgainstTheCopy) {
    auto source = std::make_unique<SQLTable>("s", "src");
    source->addField("f", "%TABLE%a");
    source->addToWhereClause("s.a > 0");
    std::unique_ptr<SQLTable> copy(static_cast<SQLTable*>(source->copy()));
    source.reset();  // the copy does not depend on its source
    ASSERT_EQ(copy->fieldCount(), 1u);
    EXPECT_EQ(copy->field(0)->parent(), copy.get());
    EXPECT_EQ(copy->field(0)->sql(), "s.a");
    EXPECT_EQ(copy->whereClause(), "s.a > 0");

    SQLTable other("o", "x");
    std::unique_ptr<SQLField> field(static_cast<SQLField*>(other.addField("f", "b")->copy()));
    EXPECT_EQ(field->parent(), &other);
}

// A three-level tree: r (rep_t) with child c (cell_t), whose child s (sector_t).
class HierarchyTest : public ::testing::Test {
  protected:
    HierarchyTest() {
        root = std::make_unique<HierarchySQLTable>("r", "rep_t");
        root->addToWhereClause("r.day = 1");
        c = new HierarchySQLTable("c", "cell_t");
        c->setParent(root.get());
        c->addJoin(SQLField(*c, "", "rep_id"), SQLField(*root, "", "id"), 0);
        s = new HierarchySQLTable("s", "sector_t");
        s->setParent(c);
        s->addToWhereClause("s.kind = 'A'");
        s->addJoin(SQLField(*s, "", "cell_id"), SQLField(*c, "", "id"), 0);
        s->addJoin(SQLField(*s, "", "rep_id"), SQLField(*root, "", "id"), 1);
    }

    std::unique_ptr<HierarchySQLTable> root;
    HierarchySQLTable* c;
    HierarchySQLTable* s;
};

TEST_F(HierarchyTest, RendersTheFromAndWhereClausesOfTheTree) {
    RWCString from;
    const RWCString fromText = root->compoundFromClause(from);
    EXPECT_EQ(fromText, "  " + padded("rep_t", 29) + " r,\n  " + padded("cell_t", 29) + " c,\n  " +
                            padded("sector_t", 29) + " s");
    EXPECT_EQ(from, fromText);  // the accumulator holds it too
    RWCString where;
    EXPECT_EQ(root->compoundWhereClause(where), "  s.kind = 'A' and\n  " + padded("s.cell_id", 39) +
                                                    " = c.id and\n  " + padded("s.rep_id", 39) +
                                                    " = r.id and\n  " + padded("c.rep_id", 39) +
                                                    " = r.id and\n  r.day = 1");

    HierarchySQLTable lone("x", "lone_t");
    lone.addJoin(SQLField(lone, "", "a"), SQLField(lone, "", "b"), 0);  // a root's joins: unused
    RWCString alone;
    EXPECT_EQ(lone.compoundWhereClause(alone), "");
    EXPECT_EQ(lone.compoundFromClause(alone), "  " + padded("lone_t", 29) + " x");
    EXPECT_EQ(lone.widthString("abc", 5), "abc  ");
    EXPECT_EQ(lone.widthString("abcdef", 5), "abcdef");
}

TEST_F(HierarchyTest, LeavesOutJoinNumbersThatNoJoinFilled) {
    c->addJoin(SQLField(*c, "", "day"), SQLField(*root, "", "day"), 3);
    EXPECT_EQ(c->whereClause(),
              padded("c.rep_id", 39) + " = r.id and\n  " + padded("c.day", 39) + " = r.day");
}

TEST_F(HierarchyTest, ASecondJoinUnderOneNumberWarnsAndWins) {
    StreamCapture out(std::cout);
    c->addJoin(SQLField(*c, "", "other_id"), SQLField(*root, "", "id"), 0);
    EXPECT_EQ(out.text(),
              "HierarchySQLTable::addJoin() duplicate join sequence number for table cell_t\n");
    EXPECT_EQ(c->whereClause(), padded("c.other_id", 39) + " = r.id");
}

TEST_F(HierarchyTest, FindsAncestorsAndCommonAncestors) {
    auto* sibling = new HierarchySQLTable("d", "cell_t");
    sibling->setParent(root.get());
    EXPECT_TRUE(s->isAncestorOf(s));
    EXPECT_TRUE(root->isAncestorOf(s));
    EXPECT_FALSE(s->isAncestorOf(root.get()));
    EXPECT_FALSE(root->isAncestorOf(nullptr));
    EXPECT_EQ(c->commonAncestor(sibling), root.get());
    EXPECT_EQ(s->commonAncestor(c), c);
    EXPECT_EQ(c->commonAncestor(s), c);
    HierarchySQLTable stranger("z", "z_t");
    EXPECT_EQ(stranger.commonAncestor(s), nullptr);
    EXPECT_EQ(stranger.commonAncestor(nullptr), nullptr);
}

TEST_F(HierarchyTest, MovesAndDetachesChildrenByIdentityEvenWithSharedAliases) {
    // A second child that shares c's alias (letter case ignored) stays where it is.
    auto* twin = new HierarchySQLTable("C", "twin_t");
    twin->setParent(root.get());
    ASSERT_EQ(root->childCount(), 2u);
    twin->setParent(c);
    EXPECT_EQ(root->childCount(), 1u);
    EXPECT_EQ(root->child(0), c);
    EXPECT_EQ(c->childCount(), 2u);
    EXPECT_EQ(c->child(1), twin);
    EXPECT_EQ(twin->getParent(), c);

    HierarchySQLTable other("C", "x");
    EXPECT_EQ(root->removeChild(&other), nullptr);
    EXPECT_EQ(c->removeChild(twin), twin);
    EXPECT_EQ(twin->getParent(), nullptr);
    EXPECT_EQ(c->childCount(), 1u);
    root->addChild(twin);
    EXPECT_EQ(twin->getParent(), root.get());
    EXPECT_EQ(root->child(1), twin);
    twin->setParent(nullptr);  // detached: the caller owns it
    EXPECT_EQ(root->childCount(), 1u);
    std::unique_ptr<HierarchySQLTable> owned(twin);

    EXPECT_THROW(c->removeChildAt(5), RWBoundsErr);
    delete s;  // a node destroyed on its own leaves its parent
    EXPECT_EQ(c->childCount(), 0u);
}

TEST_F(HierarchyTest, RefusesToHangANodeUnderItsOwnSubtree) {
    EXPECT_THROW(c->setParent(s), CvException);
    EXPECT_THROW(c->setParent(c), CvException);
    EXPECT_EQ(c->getParent(), root.get());
    EXPECT_EQ(root->childCount(), 1u);
}

TEST_F(HierarchyTest, DumpsTheTreeAndCopiesANodeAsAPlainTable) {
    const std::string text = root->dump().str();
    const size_t r = text.find("(r rep_t");
    const size_t cc = text.find("(c cell_t");
    const size_t ss = text.find("(s sector_t");
    ASSERT_NE(r, std::string::npos) << text;
    ASSERT_NE(cc, std::string::npos) << text;
    ASSERT_NE(ss, std::string::npos) << text;
    EXPECT_LT(r, cc);
    EXPECT_LT(cc, ss);

    std::unique_ptr<RWCollectable> copy(s->copy());
    EXPECT_EQ(copy->isA(), 0x401);
    auto* table = dynamic_cast<SQLTable*>(copy.get());
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(dynamic_cast<HierarchySQLTable*>(copy.get()), nullptr);
    EXPECT_EQ(table->whereClause(), "s.kind = 'A'");  // no joins without a parent

    StreamCapture out(std::cout);
    EXPECT_EQ(root->sql(), "");
    EXPECT_EQ(out.text(), "HierarchySQLTable:sql() called but not implemented\n");
}

}  // namespace
