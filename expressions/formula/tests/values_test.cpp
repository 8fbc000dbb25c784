// Typed values: type codes and their rules, the handle's null rules and counting, lists.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "formula/literals.h"
#include "formulatest.h"
#include "kit/exceptions.h"
#include "kitext/exception.h"

using ftest::D;
using ftest::I;
using ftest::S;

namespace {
// Counts the bodies of its kind that exist.
class Tracked : public CvExpIntAttr {
  public:
    explicit Tracked(int v) : CvExpIntAttr(v) { ++live; }
    ~Tracked() override { --live; }
    static inline int live = 0;
};

AttributeType T(int code) {
    return static_cast<AttributeType>(code);
}
}  // namespace

TEST(AttributeTypes, NamesAndCodes) {
    const char* bad = "** BAD ATTRIBUTE TYPE INDEX ";
    EXPECT_EQ(CvValue::toString(INT), "INT");
    EXPECT_EQ(CvValue::toString(RELATION_MANY), "RELATION_MANY");
    EXPECT_EQ(CvValue::toString(UINT), "UINT");
    EXPECT_EQ(CvValue::toString(T(12)), bad);
    EXPECT_EQ(CvValue::toString(T(-1)), bad);
    EXPECT_EQ(CvValue::toString(T(15)), bad);

    for (int code = 0; code <= 14; ++code)
        if (code != 12) {
            EXPECT_EQ(CvValue::toType(CvValue::toString(T(code))), code);
        }
    EXPECT_EQ(CvValue::toType("UINT"), UINT);
    for (const char* name : {"int", "INT ", "", bad}) {
        try {
            CvValue::toType(name);
            ADD_FAILURE() << name;
        } catch (const CvException& e) {
            EXPECT_EQ(std::string(e.why()),
                      std::string("Unrecognised attribute type name: ") + name);
        }
    }
}

TEST(AttributeTypes, CompatibilityRules) {
    struct Case {
        int (*rule)(AttributeType, AttributeType);
        int a, b, expected;
    };
    const Case cases[] = {
        {CvValue::canCompare, 13, 13, 0}, {CvValue::canCompare, 14, 14, 1},
        {CvValue::canCompare, 14, 1, 0},  {CvValue::canCompare, 1, 14, 0},
        {CvValue::canCompare, 1, 8, 1},   {CvValue::canCompare, 8, 1, 1},
        {CvValue::canCompare, 2, 8, 0},   {CvValue::canCompare, 0, 3, 1},
        {CvValue::canCompare, -1, 2, 1},  {CvValue::canCompare, 5, 6, 0},
        {CvValue::canCompare, 7, 8, 1},   {CvValue::canCompare, 8, 7, 1},
        {CvValue::canCompare, 7, 1, 0},   {CvValue::canCompare, 1, 13, 0},
        {CvValue::canAdd, 7, 12, 1},      {CvValue::canAdd, 7, 13, 0},
        {CvValue::canAdd, 7, 0, 0},       {CvValue::canAdd, 2, 5, 0},
        {CvValue::canAdd, 1, 5, 1},       {CvValue::canAdd, 5, 1, 1},
        {CvValue::canAdd, 6, 6, 0},       {CvValue::canAdd, 3, 7, 1},
        {CvValue::canAdd, 6, 7, 1},       {CvValue::canAdd, 9, 7, 1},
        {CvValue::canAdd, 9, 1, 0},       {CvValue::canAdd, 0, 1, 0},
        {CvValue::canAdd, 14, 14, 0},     {CvValue::canSubtract, 5, 5, 1},
        {CvValue::canSubtract, 6, 6, 0},  {CvValue::canSubtract, 6, 1, 1},
        {CvValue::canSubtract, 1, 5, 0},  {CvValue::canSubtract, 4, 2, 1},
        {CvValue::canMod, 1, 4, 0},       {CvValue::canMod, 1, 1, 1},
        {CvValue::canMultiply, 2, 4, 1},  {CvValue::canMultiply, 1, 7, 0},
        {CvValue::canDivide, 3, 1, 1},    {CvValue::canPower, 14, 1, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.rule(T(c.a), T(c.b)), c.expected) << c.a << " " << c.b;
    EXPECT_TRUE(CvValue::canNegate(LONG));
    EXPECT_FALSE(CvValue::canNegate(UINT));
    EXPECT_FALSE(CvValue::isNumericType(UINT));
    EXPECT_TRUE(CvValue::canCompare(I(1), D(2)));
}

TEST(ValueHandle, NullRules) {
    const CvValue empty;
    const CvValue one = I(1);
    using Op = CvValue (CvValue::*)(const CvValue&) const;
    for (Op op : {&CvValue::EQ, &CvValue::NE, &CvValue::GT, &CvValue::LT, &CvValue::LE,
                  &CvValue::GE, &CvValue::AND, &CvValue::OR, &CvValue::ADD, &CvValue::SUB,
                  &CvValue::MUL, &CvValue::DIV, &CvValue::MOD, &CvValue::POW}) {
        EXPECT_TRUE((one.*op)(empty).isEmpty());
        EXPECT_TRUE((empty.*op)(one).isEmpty());
    }
    EXPECT_TRUE(empty.negate().isEmpty());
    EXPECT_EQ(empty == one, 0);
    EXPECT_EQ(empty == empty, 0);
    EXPECT_EQ(empty.hash(), 0u);

    // Nulls sort first.
    EXPECT_EQ(empty.compareTo(empty), 0);
    EXPECT_EQ(empty.compareTo(one), -1);
    EXPECT_EQ(one.compareTo(empty), 1);
    EXPECT_EQ(I(1).compareTo(I(2)), -1);

    // An operator without meaning for the kinds gives null too.
    EXPECT_TRUE(S("a").SUB(I(1)).isEmpty());
}

TEST(ValueHandle, EqualityOfOneBodyNeedsNoOperator) {
    const CvValue nan = D(std::nan(""));
    EXPECT_EQ(nan.EQ(nan).body(), CvValueBody::_true_);  // the body itself would say false
    EXPECT_EQ(nan == nan, 1);
    EXPECT_EQ(nan == D(std::nan("")), 0);
    EXPECT_EQ(I(3) == D(3.000001), 1);
    EXPECT_EQ(S("a") == S("b"), 0);
}

TEST(ValueHandle, EmptyHandleGivesNeutralAnswers) {
    CvValue empty;
    EXPECT_EQ(empty.type(), UNKNOWN);
    EXPECT_EQ(empty.typeAsString(), "UNKNOWN");
    EXPECT_EQ(empty.getInt(), 0);
    EXPECT_EQ(empty.getDouble(), 0.0);
    EXPECT_EQ(empty.getFloat(), 0.0f);
    EXPECT_EQ(empty.getLong(), 0);
    EXPECT_FALSE(empty.getDate().isValid());
    EXPECT_FALSE(empty.getTime().isValid());
    EXPECT_EQ(empty.getString(), "");
    EXPECT_EQ(empty.getKey(), "");
    EXPECT_EQ(empty.getLiteral(), nullptr);
    EXPECT_FALSE(empty.isNumeric());
    RWEString text("old");
    empty.valueAsString(text);
    EXPECT_EQ(text, "");
    empty.appendValueAsString(text);
    EXPECT_EQ(text, "");
    CvValueList list;
    empty.valueAsList(list);
    EXPECT_EQ(list.entries(), 0);
    EXPECT_THROW(empty.intVal(1), CvException);
    EXPECT_THROW(empty.stringVal("x"), CvException);
    EXPECT_THROW(empty.setNull(), CvException);
}

TEST(ValueHandle, SettersTheBodyLacksThrowWithTheirText) {
    CvValue i = I(1);
    struct Case {
        std::function<void()> call;
        const char* text;
    };
    const Case cases[] = {
        {[&] { i.setNull(); }, "Internal error - CvValueBody::setNull() called"},
        {[&] { i.intVal(2); }, "Internal error - CvValueBody::intVal() called"},
        {[&] { i.doubleVal(2); }, "Internal error - CvValueBody::doubleVal() called"},
        {[&] { i.timeVal(RWTime(5UL)); }, "Internal error - CvValueBody::timeVal() called"},
        {[&] { i.stringVal("a"); }, "Internal error - CvValueBody::stringVal() called"},
        {[&] { i.body()->stringVal(static_cast<const char*>(nullptr)); },
         "Internal error - CvValueBody::stringVal() called"},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.text;
        } catch (const CvException& e) {
            EXPECT_STREQ(e.why(), c.text);
        }
    }
    EXPECT_EQ(i.getInt(), 1);

    CvValue s = S("a");
    s.body()->stringVal(static_cast<const char*>(nullptr));
    EXPECT_EQ(s.getString(), "");
    CvValue d = D(1.5);
    d.doubleVal(2.5);
    EXPECT_EQ(d.getDouble(), 2.5);
}

TEST(ValueHandle, OneCountChangePerCopyAndTheLastReleaseFrees) {
    {
        CvValue a(new Tracked(4));
        EXPECT_EQ(a.body()->references(), 1);
        CvValue b = a;
        CvValue c;
        c = b;
        EXPECT_EQ(a.body()->references(), 3);
        CvValue moved = std::move(c);
        EXPECT_EQ(a.body()->references(), 3);
        auto& same = c;
        c = same;  // self-assignment keeps the body
        b = I(1);
        EXPECT_EQ(a.body()->references(), 2);
        EXPECT_EQ(Tracked::live, 1);
    }
    EXPECT_EQ(Tracked::live, 0);

    // A value that holds the last handle on the body it is assigned from.
    auto* holder = new CvValue(new Tracked(1));
    CvValue& ref = *holder;
    ref = CvValue(ref);
    delete holder;
    EXPECT_EQ(Tracked::live, 0);

    // Truth bodies are never counted or freed.
    const int before = CvValueBody::_true_->references();
    { CvValue t = I(1).EQ(I(1)), u = t; }
    EXPECT_EQ(CvValueBody::_true_->references(), before);
    EXPECT_EQ(CvValueBody::_true_->getInt(), 1);
}

TEST(ValueHandle, CopiesInManyThreadsKeepTheCountExact) {
    CvValue shared(new Tracked(7));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&shared] {
            for (int i = 0; i < 20000; ++i) {
                CvValue a = shared;
                CvValue b = a;
                EXPECT_EQ(b.getInt(), 7);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(shared.body()->references(), 1);
    shared = CvValue();
    EXPECT_EQ(Tracked::live, 0);
}

TEST(ValueList, HoldsReferencesAndSorts) {
    CvValueList list(2);
    EXPECT_EQ(list.add(CvValue()), 0);
    EXPECT_EQ(list.entries(), 0);
    CvValue tracked(new Tracked(3));
    EXPECT_EQ(list.add(tracked), 1);
    EXPECT_EQ(list.add(I(1)), 1);
    EXPECT_EQ(list.add(I(2)), 1);
    EXPECT_EQ(tracked.body()->references(), 2);

    CvValueList copy(list);
    CvValueList assigned;
    assigned.add(I(9));
    assigned = list;
    auto& same = assigned;
    assigned = same;  // assignment to itself changes nothing
    EXPECT_EQ(tracked.body()->references(), 4);
    EXPECT_EQ(assigned.entries(), 3);

    list.sort(CvValue::sortFunction);
    std::vector<int> order;
    for (int i = 0; i < list.entries(); ++i) order.push_back(list.value(i).getInt());
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(copy.value(0).getInt(), 3);  // the copy keeps insertion order
    EXPECT_THROW(list.value(3), RWBoundsErr);
    EXPECT_THROW(list.value(-1), RWBoundsErr);

    list.clear();
    copy.clear();
    assigned.clear();
    EXPECT_EQ(tracked.body()->references(), 1);
    tracked = CvValue();
    EXPECT_EQ(Tracked::live, 0);
}
