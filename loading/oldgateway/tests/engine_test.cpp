// The old model's values inside the expression engine: CvValue operations on borrowed
// attributes, null rules, results owned by handles, and literals of the engine.
#include <gtest/gtest.h>

#include "formula/literals.h"
#include "gatewaytest.h"
#include "oldgateway/attrelation.h"
#include "oldgateway/attributebody.h"

namespace {

class Engine : public ::testing::Test {
  protected:
    std::unique_ptr<AttributeDef> pkg = gwtest::package("p { INT n STRING s FLOAT x }");
    AttributeDef& def(const char* name) { return *pkg->findAttributeDef(name); }
    CvValue view(Attribute& a, const char* name) { return CvValue(new AttributeBody(a, &def(name))); }
};

TEST_F(Engine, StringEqualityIsTheWholeMatchOfTheOldModel) {
    AttString s;
    s.stringVal(def("s"), "abc");
    const CvValue v = view(s, "s");
    EXPECT_EQ(v.type(), STRING);
    EXPECT_EQ(v.EQ(CvValue(new CvExpStringAttr("a.c"))).getInt(), 1);
    EXPECT_EQ(v.EQ(CvValue(new CvExpStringAttr("b"))).getInt(), 0);
    EXPECT_EQ(v.NE(CvValue(new CvExpStringAttr("b"))).getInt(), 1);
    EXPECT_EQ(v.getString(), RWEString("abc"));
    EXPECT_EQ(v.ADD(CvValue(new CvExpStringAttr("d"))).getString(), RWEString("abcd"));
}

TEST_F(Engine, IntegerArithmeticGivesLiteralsOwnedByTheHandle) {
    AttInt n;
    n.intVal(def("n"), 41);
    const CvValue v = view(n, "n");
    const CvValue r = v.ADD(CvValue(new CvExpIntAttr(1)));
    auto* i = dynamic_cast<CvExpIntAttr*>(r.body());
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->value(), 42);
    EXPECT_TRUE(v.DIV(CvValue(new CvExpIntAttr(0))).isNull());
    EXPECT_EQ(v.GT(CvValue(new CvExpIntAttr(40))).getInt(), 1);
    EXPECT_EQ(v.compareTo(CvValue(new CvExpIntAttr(50))), -1);
    // The other operand may be another attribute of the old model.
    AttInt one;
    one.intVal(def("n"), 1);
    EXPECT_EQ(v.SUB(view(one, "n")).getInt(), 40);
    EXPECT_EQ(v.negate().getInt(), -41);
}

TEST_F(Engine, InvalidAndNullAttributesAreTheEnginesNull) {
    AttInt bad;
    bad.valid(0);
    const CvValue v = view(bad, "n");
    EXPECT_TRUE(v.isNull());
    EXPECT_TRUE(v.ADD(CvValue(new CvExpIntAttr(1))).isNull());
    AttString s;
    s.isNull(1);
    EXPECT_TRUE(view(s, "s").isNull());
}

TEST_F(Engine, UnsupportedComparisonsGiveNoResult) {
    RWETokenizer line{RWCString("{2,a,b}")};
    AttRelationMany many(line, nullptr);
    const CvValue v(new AttributeBody(many, nullptr));
    EXPECT_EQ(v.type(), RELATION);
    EXPECT_TRUE(v.EQ(CvValue(new CvExpStringAttr("a"))).isNull());
    AttDouble x;
    x.doubleVal(def("x"), 2.0);
    EXPECT_TRUE(view(x, "x").AND(CvValue(new CvExpIntAttr(1))).isNull());
}

TEST_F(Engine, SettersForwardAndTheAttributeComesBack) {
    AttInt n;
    const CvValue v = view(n, "n");
    v.body()->stringVal("17");
    EXPECT_EQ(n.getInt(), 17);
    v.body()->setNull();
    EXPECT_TRUE(v.isNull());
    auto* body = dynamic_cast<AttributeBody*>(v.body());
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(&body->attribute(), &n);
    AttDouble x;
    x.doubleVal(def("x"), 2.5);
    std::unique_ptr<CvValueBody> literal(view(x, "x").getLiteral());
    EXPECT_EQ(dynamic_cast<CvExpDoubleAttr&>(*literal).value(), 2.5);
    AttributeDef virt(ATT_TYPE_VIRTUAL);
    EXPECT_EQ(AttributeBody::engineType(virt.getAttrType()), INCOMPARABLE);
}

}  // namespace
