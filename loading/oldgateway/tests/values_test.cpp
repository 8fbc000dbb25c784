// Integer, double and text values: data-line tokens, text setting, checks recorded on
// the package's status, printing, operators and collection comparison.
#include <gtest/gtest.h>

#include <memory>

#include "formula/literals.h"
#include "gatewaytest.h"
#include "oldgateway/attribute.h"
#include "oldgateway/attributebody.h"
#include "testing/capture.h"

namespace {

using gwtest::package;

class Values : public ::testing::Test {
  protected:
    std::unique_ptr<AttributeDef> pkg = package(
        "p { INT n INT d=9 INT r RANGE 1 10 INT five RANGE 9 5 FLOAT x RANGE 1.0 2.0 "
        "STRING s ENUM A B STRING caps REGEXP [A-Z][A-Z] FLOAT f }");
    AttributeDef& def(const char* name) { return *pkg->findAttributeDef(name); }
    const Status& status() { return pkg->status(); }
};

// A literal of the engine seen as an old-model operand.
struct Lit {
    explicit Lit(CvValueBody* b) : body(b), attr(*b) {}
    std::unique_ptr<CvValueBody> body;
    AttrOperand attr;
};
Lit lit(int v) {
    return Lit(new CvExpIntAttr(v));
}
Lit lit(double v) {
    return Lit(new CvExpDoubleAttr(v));
}
Lit lit(const char* v) {
    return Lit(new CvExpStringAttr(v));
}

TEST_F(Values, IntegerTokensOfADataLine) {
    struct Case {
        const char* token;
        const char* def;
        bool valid;
        int value;
        const char* text;
    } cases[] = {
        {"0", "n", true, 0, "0"},        {"007", "n", true, 7, "7"},
        {"12abc", "n", true, 12, "12"},  {" 5", "n", true, 5, "5"},
        {"abc", "d", true, 9, "9"},      {"abc", "n", false, 0, ""},
        {"-0", "n", false, 0, ""},       {"99999999999", "n", false, 0, ""},
        {"-2147483647", "n", false, 0, ""},  // a marker text is no number
        {"-2147483648", "n", true, -2147483648, "-2147483648"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        RWETokenizer line{RWCString(c.token)};
        AttInt v(line, &def(c.def));
        EXPECT_EQ(v.valid(), c.valid);
        EXPECT_FALSE(v.isNull());
        if (c.valid) {
            EXPECT_EQ(v.getInt(), c.value);
        }
        EXPECT_EQ(v.valueAsString(), RWEString(c.text));
    }
    gwtest::Switch blank("GATEWAY_USE_CHAR_AS_NULL", "1");
    RWETokenizer line{RWCString("abc")};
    EXPECT_EQ(AttInt(line, &def("n")).valueAsString(), RWEString(" "));
}

TEST_F(Values, TabsSeparateFieldsAndAShortLineLeavesInvalidValues) {
    RWETokenizer line{RWCString("abc\t\t3.5")};
    AttString s(line, &def("f"));
    AttDouble x(line, &def("f"));
    AttInt n(line, &def("n"));
    EXPECT_EQ(s.valueAsString(), RWEString("abc"));
    EXPECT_EQ(x.valueAsString(), RWEString("3.500000"));
    EXPECT_FALSE(n.valid());
    EXPECT_EQ(n.valueAsString(), RWEString(""));
}

TEST_F(Values, StringValRecordsErrorsOnThePackage) {
    AttInt v;
    v.stringVal(def("n"), "abc");
    EXPECT_FALSE(v.valid());
    EXPECT_EQ(status().code(), Status::ERROR);
    EXPECT_EQ(status().text(), RWCString("Cannot set AttInt, n, from string, abc."));
    EXPECT_EQ(status().heading(), RWCString("AttInt::stringVal( const char* )"));
    v.stringVal(def("n"), "");
    EXPECT_EQ(status().text(), RWCString("Cannot set AttInt, n, from NULL string."));
    v.stringVal(def("n"), "42");
    EXPECT_EQ(v.getInt(), 42);

    AttDouble d;
    d.stringVal(def("f"), "0.000");
    EXPECT_TRUE(d.valid());
    EXPECT_EQ(d.getDouble(), 0.0);
    d.stringVal(def("f"), "1e3x");
    EXPECT_EQ(d.getDouble(), 1000.0);
    for (const char* bad : {"-0", " 0", "abc"}) {
        d.stringVal(def("f"), bad);
        EXPECT_FALSE(d.valid()) << bad;
    }
    EXPECT_EQ(status().text(), RWCString("Cannot set AttDouble, f, from string, abc."));
}

// A data field that reads as one of the double markers is no number, as for the int
// kinds: it does not turn into a null (or a silent 0) but is refused.
TEST_F(Values, FloatFieldsEqualToAMarkerAreRefused) {
    for (const double marker : {AttDouble::_nullValue, AttDouble::_invalidValue, AttDouble::_bothValue}) {
        const RWEString text = RWEString::format("%.17g", marker);
        SCOPED_TRACE(text.data());
        RWETokenizer line{RWCString(text.data())};
        AttDouble token(line, &def("f"));
        EXPECT_FALSE(token.valid());
        EXPECT_FALSE(token.isNull());
        AttDouble set;
        set.stringVal(def("f"), text.data());
        EXPECT_FALSE(set.valid());
        EXPECT_EQ(set.valueAsString(), RWEString(""));
        EXPECT_EQ(status().text(), RWCString(("Cannot set AttDouble, f, from string, " + text + ".").data()));
    }
}

TEST_F(Values, RangesAndEnumerationsCorrectWithWarnings) {
    RWETokenizer line{RWCString("15\t0.5\tX\tXYZ")};
    AttInt r(line, &def("r"));
    EXPECT_EQ(r.getInt(), 10);
    EXPECT_EQ(status().text(),
              RWCString("Value of AttInt attribute, r, reduced from 15 to upper limit 10."));
    EXPECT_EQ(status().heading(), RWCString("AttInt::checkValueAgainstPermitted()"));
    AttDouble x(line, &def("x"));
    EXPECT_EQ(x.getDouble(), 1.0);
    EXPECT_EQ(status().text(), RWCString("Value of AttDouble attribute, x, increased from "
                                         "0.500000 to lower limit 1.000000."));
    AttString s(line, &def("s"));
    EXPECT_EQ(s.valueAsString(), RWEString("A"));
    EXPECT_EQ(status().text(),
              RWCString("Value of AttString attribute, s, changed from X to first valid value A."));
    AttString caps(line, &def("caps"));
    EXPECT_EQ(caps.valueAsString(), RWEString("XYZ"));  // kept, with a warning
    EXPECT_EQ(status().text(), RWCString("Value of AttString attribute, caps, 'XYZ' does not "
                                         "match regular expression '[A-Z][A-Z]'. Value not "
                                         "changed."));

    AttInt fresh(&def("five"));
    EXPECT_EQ(fresh.getInt(), 5);
    EXPECT_EQ(status().text(),
              RWCString("Value of AttInt attribute, five, increased from 0 to lower limit 5."));
    AttString first(&def("s"));
    EXPECT_EQ(first.valueAsString(), RWEString("A"));
}

TEST_F(Values, InvalidValuesAreNotClampedIntoTheRange) {
    AttInt n;
    n.valid(0);
    n.checkValueAgainstPermitted(def("r"));
    EXPECT_FALSE(n.valid());
    AttDouble x;
    x.valid(0);
    x.checkValueAgainstPermitted(def("x"));
    EXPECT_FALSE(x.valid());
}

TEST_F(Values, StatesMoveThroughTheFourMarkers) {
    AttInt n;
    n.intVal(def("n"), 4);
    n.isNull(1);
    EXPECT_TRUE(n.isNull());
    EXPECT_EQ(static_cast<int>(n), AttInt::_nullValue);
    n.valid(0);
    EXPECT_EQ(static_cast<int>(n), AttInt::_bothValue);
    n.valid(1);
    EXPECT_TRUE(n.valid());
    EXPECT_FALSE(n.isNull());
    EXPECT_EQ(n.getInt(), 0);

    // A text made of the marker character is an ordinary value; copies carry the state.
    AttString s;
    s.stringVal(def("f"), "\x01");
    EXPECT_FALSE(s.isNull());
    AttString t;
    t.isNull(1);
    AttString u(t);
    EXPECT_TRUE(u.isNull());
    EXPECT_STREQ(u.getString(), "\x01");
    u.valid(0);
    u.valid(1);
    EXPECT_FALSE(u.isNull());
    EXPECT_EQ(u.valueAsString(), RWEString(""));
}

TEST_F(Values, IntegerArithmetic) {
    AttInt v;
    auto result = [&](int value, CvValueBody* (AttInt::*op)(Attr&), Lit other) {
        v.intVal(def("n"), value);
        return std::unique_ptr<CvValueBody>((v.*op)(other.attr));
    };
    auto isInt = [](const std::unique_ptr<CvValueBody>& b, int value) {
        auto* i = dynamic_cast<CvExpIntAttr*>(b.get());
        return i && i->value() == value;
    };
    auto isDouble = [](const std::unique_ptr<CvValueBody>& b, double value) {
        auto* d = dynamic_cast<CvExpDoubleAttr*>(b.get());
        return d && d->value() == value;
    };
    EXPECT_TRUE(isDouble(result(2147483647, &AttInt::ADD, lit(1)), 2147483648.0));
    EXPECT_TRUE(isInt(result(-2147483643, &AttInt::SUB, lit(1)), -2147483644));
    EXPECT_TRUE(isDouble(result(-2147483643, &AttInt::SUB, lit(2)), -2147483645.0));
    EXPECT_TRUE(isInt(result(3, &AttInt::ADD, lit(2.5)), 5));
    EXPECT_TRUE(isInt(result(7, &AttInt::DIV, lit(2)), 3));
    EXPECT_TRUE(isInt(result(-7, &AttInt::DIV, lit(2)), -3));
    EXPECT_TRUE(isInt(result(-7, &AttInt::MOD, lit(2)), -1));
    EXPECT_TRUE(isDouble(result(-2147483647 - 1, &AttInt::DIV, lit(-1)), 2147483648.0));
    EXPECT_TRUE(isInt(result(-2147483647 - 1, &AttInt::MOD, lit(-1)), 0));
    {
        tvtest::CaptureStdout out;
        EXPECT_EQ(result(7, &AttInt::DIV, lit(0)), nullptr);
        EXPECT_EQ(result(7, &AttInt::MOD, lit(0)), nullptr);
        EXPECT_EQ(out.text(), "Expression Warning: Attempted Division By Zero\n"
                              "Expression Warning: Attempted % (MOD) By Zero\n");
    }
    {
        gwtest::Switch quiet("CV_QUIETDIVZERO", "");
        tvtest::CaptureStdout out;
        EXPECT_EQ(result(7, &AttInt::DIV, lit(0)), nullptr);
        EXPECT_EQ(out.text(), "");
    }
    v.intVal(def("n"), 3);
    Lit three7 = lit(3.7);
    EXPECT_EQ(v.EQ(three7.attr), 1);  // compares with the integer 3
    v.intVal(def("n"), -2147483647 - 1);
    std::unique_ptr<CvValueBody> neg(v.negate());
    EXPECT_TRUE(isDouble(neg, 2147483648.0));
}

TEST_F(Values, DoubleOperators) {
    AttDouble d;
    d.doubleVal(def("f"), 1.0);
    Lit near = lit(1.000009), far = lit(1.00002);
    EXPECT_EQ(d.EQ(near.attr), 1);
    EXPECT_EQ(d.EQ(far.attr), 0);
    EXPECT_EQ(d.AND(near.attr), -1);
    d.doubleVal(def("f"), -4.0);
    Lit half = lit(0.5);
    std::unique_ptr<CvValueBody> p(d.POW(half.attr));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getDouble(), 1.0);  // a negative base takes the integer exponent 0
    d.doubleVal(def("f"), 10.0);
    Lit huge = lit(1e6);
    tvtest::CaptureStdout out;
    EXPECT_EQ(d.POW(huge.attr), nullptr);
    EXPECT_NE(out.text().find("Expression Warning: In 10 ^ 1e+06\n"), std::string::npos);
}

TEST_F(Values, StringComparisonIsAWholeMatch) {
    AttString s;
    s.stringVal(def("f"), "abc");
    struct Case {
        const char* pattern;
        int eq;
    } cases[] = {{"a.c", 1}, {"b", 0}, {"abc", 1}, {"[a", 0}, {"a", 0}};
    for (const Case& c : cases) {
        Lit p = lit(c.pattern);
        EXPECT_EQ(s.EQ(p.attr), c.eq) << c.pattern;
        EXPECT_EQ(s.NE(p.attr), 1 - c.eq) << c.pattern;
    }
    s.stringVal(def("f"), "[a");
    Lit same = lit("[a");
    EXPECT_EQ(s.EQ(same.attr), 1);  // no pattern: plain comparison
    Lit b = lit("b");
    EXPECT_EQ(s.LT(b.attr), 1);
    std::unique_ptr<CvValueBody> sum(s.ADD(b.attr));
    EXPECT_EQ(sum->getString(), RWEString("[ab"));

    AttString acc, empty, a, bb;
    a.stringVal(def("f"), "a");
    bb.stringVal(def("f"), "b");
    acc.stringVal(def("f"), "a");
    acc += empty;
    EXPECT_EQ(acc.valueAsString(), RWEString("a"));
    acc += bb;
    EXPECT_EQ(acc.valueAsString(), RWEString("a b"));
}

TEST_F(Values, CollectionComparisonOfDifferentKinds) {
    AttInt i;
    AttDouble d;
    tvtest::CaptureStderr err;
    EXPECT_EQ(i.valueCompareTo(&d), -1);
    EXPECT_FALSE(i.valueIsEqual(&d));
    EXPECT_EQ(err.text(),
              "AttInt::compareTo() - trying to compare a 28682 against an AttInt() collectable\n"
              "AttInt::isEqual() - trying to compare a 28682 against an AttInt() collectable\n");
    AttInt j;
    j.intVal(def("n"), 3);
    EXPECT_EQ(i.valueCompareTo(&j), -1);
    EXPECT_EQ(j.valueCompareTo(&i), 1);
}

TEST_F(Values, KindsRegisterWithTheFactory) {
    struct Case {
        RWClassID id;
        const char* name;
    } cases[] = {{0x700A, "AttDouble"}, {0x700B, "AttInt"},    {0x700F, "AttString"},
                 {0x7001, "AttGroupDef"}, {0x7003, "AttributeDef"}};
    for (const Case& c : cases) {
        EXPECT_EQ(RWFactory::classId(c.name), c.id);
        std::unique_ptr<RWCollectable> made(RWFactory::create(c.id));
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->isA(), c.id);
    }
}

}  // namespace
