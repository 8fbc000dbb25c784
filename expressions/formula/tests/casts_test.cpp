// Casts and type promotion.
#include <gtest/gtest.h>

#include "formulatest.h"
#include "nodetest.h"

using ftest::D;
using ftest::Dt;
using ftest::I;
using ftest::S;
using ftest::show;
using ftest::Tm;
using namespace ntest;

namespace {
class Casts : public ftest::FixedTime {};

template <class Cast>
std::unique_ptr<Cast> cast(CvExpNode* operand) {
    auto node = std::make_unique<Cast>();
    node->init(operand);
    return node;
}

// A body of a numeric type the promoters leave alone.
class Typed : public CvExpIntAttr {
  public:
    Typed(AttributeType t, int v) : CvExpIntAttr(v), t_(t) {}
    AttributeType type() const override { return t_; }
    AttributeType t_;
};
}  // namespace

TEST_F(Casts, ConvertValues) {
    struct Case {
        std::unique_ptr<CvExpTypeCastNode> node;
        const char* value;
    };
    Case cases[] = {
        {cast<CvExpIntCastNode>(new CvExpDoubleAttrNode("2.9")), "INT 2"},
        {cast<CvExpIntCastNode>(new CvExpDoubleAttrNode("-2.9")), "INT -2"},
        {cast<CvExpIntCastNode>(new CvExpDoubleAttrNode("1e30")), "INT 2147483647"},
        {cast<CvExpDoubleCastNode>(new CvExpIntAttrNode("3")), "DOUBLE 3.0"},
        {cast<CvExpStringCastNode>(new CvExpIntAttrNode("5")), "STRING 5"},
        {cast<CvExpStringCastNode>(new CvExpDoubleAttrNode("2")), "STRING 2.0"},
        {cast<CvExpStringCastNode>(new CvExpTimeAttrNode("2004/01/31 12:30:00")),
         "STRING 2004/01/31 12:30:00"},
        {cast<CvExpStringCastNode>(new CvExpDateAttrNode("2004/01/31")), "STRING 01/31/04"},
    };
    for (Case& c : cases) {
        RWEString error;
        EXPECT_EQ(c.node->preeval(error, nullptr, nullptr, nullptr, 0), 1) << error;
        EXPECT_EQ(show(c.node->evaluate(nullptr, nullptr)), c.value);
        // A cast of a constant folds.
        EXPECT_EQ(c.node->optimise(nullptr), 1);
        EXPECT_EQ(show(c.node->evaluate(nullptr, nullptr)), c.value);
        EXPECT_EQ(c.node->evaluate(nullptr, nullptr).body(), c.node->cachedResult().body());
    }

    CvValue x = D(7.5);
    auto node = cast<CvExpIntCastNode>(new Var("x", DOUBLE, &x));
    EXPECT_EQ(node->optimise(nullptr), 0);
    EXPECT_EQ(show(node->evaluate(nullptr, nullptr)), "INT 7");
    x = CvValue();
    EXPECT_TRUE(node->evaluate(nullptr, nullptr).isEmpty());
}

TEST_F(Casts, TypeChecks) {
    struct Case {
        std::unique_ptr<CvExpTypeCastNode> node;
        const char* error;
    };
    Case cases[] = {
        {cast<CvExpIntCastNode>(new CvExpStringAttrNode("abc")),
         "Cannot cast STRING to an INT.\n(INT)\"abc\""},
        {cast<CvExpDoubleCastNode>(new Var("d", DATE)), "Cannot cast DATE to an FLOAT.\n(FLOAT)d"},
        {cast<CvExpIntCastNode>(new Var("u", UINT)), "Cannot cast UINT to an INT.\n(INT)u"},
        {cast<CvExpStringCastNode>(new Var("i", INCOMPARABLE)),
         "Cannot cast INCOMPARABLE to an STRING.\n(STRING)i"},
        {cast<CvExpStringCastNode>(new Var("u", UINT)),
         "Cannot cast UINT to an STRING.\n(STRING)u"},
        {cast<CvExpStringCastNode>(new Var("n", UNKNOWN)),
         "Cannot cast UNKNOWN to an STRING.\n(STRING)n"},
        {cast<CvExpStringCastNode>(new Var("r", static_cast<AttributeType>(12))), ""},
        {cast<CvExpStringCastNode>(new Var("l", LIST)), ""},
        {cast<CvExpIntCastNode>(new Var("f", FLOAT)), ""},
        {cast<CvExpDoubleCastNode>(new Var("l", LONG)), ""},
        // The operand's own failure comes first.
        {cast<CvExpIntCastNode>(new CvExpDateAttrNode("bad")),
         "Invalid Date Attribute specified \"bad\""},
    };
    for (Case& c : cases) {
        RWEString error;
        EXPECT_EQ(c.node->preeval(error, nullptr, nullptr, nullptr, 0), *c.error ? 0 : 1);
        EXPECT_EQ(error, c.error);
    }
}

TEST_F(Casts, TextsKindsAndDescriptions) {
    auto i = cast<CvExpIntCastNode>(new Var("x", DOUBLE));
    auto d = cast<CvExpDoubleCastNode>(new Var("x", INT));
    auto s = cast<CvExpStringCastNode>(new Plus(new Var("a", INT), new Var("b", INT)));
    EXPECT_EQ(i->asString(), "(INT)x");
    EXPECT_EQ(d->asString(), "(FLOAT)x");
    EXPECT_EQ(s->asString(), "(STRING)(a + b)");
    EXPECT_EQ(s->basicAsString(), "(STRING)(a + b)");
    EXPECT_EQ(i->returnType(), INT);
    EXPECT_EQ(d->returnType(), DOUBLE);
    EXPECT_EQ(s->returnType(), STRING);
    EXPECT_EQ(i->nodeType(), 215);
    EXPECT_EQ(d->nodeType(), 214);
    EXPECT_EQ(s->nodeType(), 213);
    EXPECT_EQ(i->isA(), 593);
    EXPECT_EQ(d->isA(), 594);
    EXPECT_EQ(s->isA(), 595);
    EXPECT_EQ(i->CvExpTypeCastNode::isA(), 592);

    std::unique_ptr<CvExpNode> copy(d->clone());
    EXPECT_EQ(copy->asString(), "(FLOAT)x");
    EXPECT_EQ(copy->nodeType(), 214);
    EXPECT_NE(static_cast<CvExpUnaryNode*>(copy.get())->operand(), d->operand());

    EXPECT_EQ(described(*i),
              "(ROOT (Cast INT (UnaryExpression INT (Flags ----) (x (Flags ----)))))");
    auto folded = cast<CvExpIntCastNode>(new CvExpDoubleAttrNode("2.9"));
    folded->optimise(nullptr);
    EXPECT_EQ(described(*folded),
              "(ROOT (Cast INT (UnaryExpression INT (Flags C---) (DOUBLE 2.9 (Flags C---)))))");
}

TEST_F(Casts, BasicPromotion) {
    struct Case {
        CvValue a, b;
        const char* left;
        const char* right;
    };
    const Case cases[] = {
        {I(1), D(2.5), "DOUBLE 1.0", "DOUBLE 2.5"},
        {D(2.5), I(1), "DOUBLE 2.5", "DOUBLE 1.0"},
        {I(1), I(2), "INT 1", "INT 2"},
        {S("1"), D(2), "STRING 1", "DOUBLE 2.0"},
        {CvValue(new Typed(LONG, 3)), D(2), "LONG 3", "DOUBLE 2.0"},
        {I(3), CvValue(new Typed(FLOAT, 2)), "INT 3", "FLOAT 2"},
    };
    for (const Case& c : cases) {
        const CvExpBasicTypePromoter p(c.a, c.b);
        EXPECT_EQ(show(p.left), c.left);
        EXPECT_EQ(show(p.right), c.right);
    }
    // Integers compare with doubles as doubles.
    const CvExpBasicTypePromoter lt(I(7), D(7.000001));
    EXPECT_EQ(lt.left.LT(lt.right).getInt(), 1);
    EXPECT_EQ(lt.left.EQ(lt.right).getInt(), 1);
    const CvExpBasicTypePromoter unpromoted(I(3), I(7));
    EXPECT_EQ(unpromoted.left.body(), CvExpBasicTypePromoter(unpromoted).left.body());
}

TEST_F(Casts, AdditionPromotion) {
    struct Case {
        CvValue a, b;
        const char* sum;
    };
    const Case cases[] = {
        {I(1), S("x"), "STRING 1x"},
        {S("x"), D(2), "STRING x2.0"},
        {S("t="), Tm(2004, 1, 31, 12, 30, 0), "STRING t=2004/01/31 12:30:00"},
        {I(3), Dt(2004, 1, 30), "DATE 02/02/04"},
        {Dt(2004, 1, 30), I(3), "DATE 02/02/04"},
        {I(60), Tm(2004, 1, 31, 12, 30, 0), "TIME 2004/01/31 12:31:00"},
        {I(3), D(0.5), "DOUBLE 3.5"},
        {I(2147483647), I(1), "DOUBLE 2147483648.0"},
    };
    for (const Case& c : cases) {
        const CvExpAdditionTypePromoter p(c.a, c.b);
        EXPECT_EQ(show(p.left.ADD(p.right)), c.sum) << show(c.a) << " + " << show(c.b);
    }
}

TEST_F(Casts, PowerPromotion) {
    const CvExpPowerTypePromoter p(I(2), I(3));
    EXPECT_EQ(show(p.left.POW(p.right)), "DOUBLE 8.0");
    const CvExpPowerTypePromoter q(D(-8.0), I(2));
    EXPECT_EQ(show(q.left), "DOUBLE -8.0");
    EXPECT_EQ(show(q.left.POW(q.right)), "DOUBLE 64.0");
    const CvExpPowerTypePromoter r(S("2"), CvValue(new Typed(LONG, 3)));
    EXPECT_EQ(show(r.left), "STRING 2");
    EXPECT_EQ(show(r.right), "LONG 3");
    CvExpTypePromoter empty;
    EXPECT_TRUE(empty.left.isEmpty());
}
