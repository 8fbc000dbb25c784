// LIST values of objects, and the defaults and type rules of the older attribute base.
#include <gtest/gtest.h>

#include <string>

#include "cellmodel.h"
#include "formula/attlist.h"
#include "formulatest.h"
#include "testing/capture.h"

namespace {

using ftest::I;

using ListValues = ftest::CellModelTest;

TEST_F(ListValues, ListsPrintTheirObjectsAndGiveThemBack) {
    auto* list = new AttList;
    CvValue value(list);
    RWEString text;
    value.valueAsString(text);
    EXPECT_EQ(text, RWEString("{}"));
    list->addFilterable(cells->filterable(0));
    list->addFilterable(Filterable());
    list->addFilterable(cells->filterable(1));
    value.valueAsString(text);
    EXPECT_EQ(text, RWEString("{c1, c2}"));
    text = "x";
    value.appendValueAsString(text);
    EXPECT_EQ(text, RWEString("x{c1, c2}"));
    EXPECT_EQ(value.type(), LIST);
    EXPECT_FALSE(value.isNull());
    EXPECT_EQ(value.getKey(), RWEString());
    std::unique_ptr<CvValueBody> literal(value.getLiteral());
    EXPECT_EQ(literal->getString(), RWEString("{c1, c2}"));

    RWEOrdered out;
    value.fetchFilterables(out);
    ASSERT_EQ(out.entries(), 2u);
    EXPECT_EQ(out.at(0), cells->object("c1"));
    RWEOrdered none;
    I(3).fetchFilterables(none);
    EXPECT_EQ(none.entries(), 0u);

    // Copies share the objects; each keeps its own references.
    AttList copy(*list);
    AttList assigned;
    assigned = copy;
    auto& same = assigned;
    assigned = same;
    list->clear();
    EXPECT_EQ(copy.list().entries(), 2u);
    EXPECT_EQ(assigned.getString(), RWEString("{c1, c2}"));
}

TEST_F(ListValues, ListsAnswerNoResultAndSortEqual) {
    CvValue a(new AttList), b(new AttList);
    for (const CvValue& r : {a.EQ(b), a.LT(I(1)), a.ADD(b), a.AND(I(1)), a.negate()})
        EXPECT_TRUE(r.isNull());
    EXPECT_EQ(a.body()->compareTo(b.body()), 0);
    EXPECT_EQ(a.getInt(), 0);
    EXPECT_EQ(a.getDouble(), 0.0);
}

// An attribute class that supplies only what it must.
class Plain : public Attr {
  public:
    explicit Plain(AttrType t = AttrType::UNKNOWN, int v = 0) : t_(t), v_(v) {}
    void valueAsString(RWEString& out) const override { out = "plain"; }
    Attr* clone() const override { return new Plain(*this); }
    AttrType getAttrType() const override {
        return t_ == AttrType::UNKNOWN ? Attr::getAttrType() : t_;
    }
    int LT(Attr& o) override { return v_ < static_cast<Plain&>(o).v_; }
    int GT(Attr& o) override { return v_ > static_cast<Plain&>(o).v_; }

  private:
    AttrType t_;
    int v_;
};

TEST(OlderAttributes, DefaultsReportTheMissingOperation) {
    Plain p;
    Plain other;
    tvtest::captureStderr();
    EXPECT_EQ(p.EQ(other), 0);
    EXPECT_EQ(p.ADD(other), nullptr);
    EXPECT_EQ(p.negate(), nullptr);
    EXPECT_EQ(p.getEString(), RWEString());
    p.getAttrType();
    p = other;
    EXPECT_EQ(std::string(p.getString()), "");
    EXPECT_EQ(std::string(p.getAttrName()), "UKNOWN");
    const std::string err = tvtest::capturedStderr();
    EXPECT_EQ(err,
              "Error Attr::EQ ()  - base class fn called\n"
              "Error Attr::ADD ()  - base class fn called\n"
              "Error Attr::negate ()  - base class fn called\n"
              "Error Attr::getEString ()  - base class fn called\n"
              "Error  Attr::getAttrType ()  - base class fn called\n"
              "Error Attr::= ()  - base class fn called\n");
}

TEST(OlderAttributes, TypeRulesNamesAndOrdering) {
    using T = AttrType;
    EXPECT_EQ(Attr::toString(T::DOUBLE), RWEString("FLOAT"));
    EXPECT_EQ(Attr::toString(T::INCOMPARABLE), RWEString("UNKNOWN"));
    EXPECT_EQ(Attr::toString(T::LIST), RWEString("LIST"));
    EXPECT_FALSE(Attr::canCompare(T::INCOMPARABLE, T::INCOMPARABLE));
    EXPECT_TRUE(Attr::canCompare(T::LIST, T::LIST));
    EXPECT_TRUE(Attr::canCompare(T::INT, T::RELATION));
    EXPECT_FALSE(Attr::canCompare(T::FLOAT, T::RELATION));
    EXPECT_TRUE(Attr::canCompare(T::RELATION, T::STRING));
    EXPECT_TRUE(Attr::canAdd(T::STRING, T::LIST));
    EXPECT_FALSE(Attr::canAdd(T::STRING, T::INCOMPARABLE));
    EXPECT_TRUE(Attr::canAdd(T::INT, T::DATE));
    EXPECT_FALSE(Attr::canAdd(T::DOUBLE, T::DATE));
    EXPECT_TRUE(Attr::canAdd(T::LIST, T::STRING));
    EXPECT_TRUE(Attr::canSubtract(T::DATE, T::DATE));
    EXPECT_FALSE(Attr::canSubtract(T::TIME, T::TIME));
    EXPECT_FALSE(Attr::canMod(T::INT, T::LONG));
    EXPECT_TRUE(Attr::canNegate(T::LONG));

    Plain one(T::INT, 1), two(T::INT, 2), date(T::DATE, 0);
    EXPECT_EQ(one.valueCompareTo(&two), -1);
    EXPECT_EQ(two.valueCompareTo(&one), 1);
    EXPECT_TRUE(one.valueIsEqual(&one));
    EXPECT_EQ(one.valueCompareTo(&date), -1);  // not comparable: by type code
    EXPECT_EQ(one.getAttrTypeAsString(), RWEString("INT"));
}

}  // namespace
