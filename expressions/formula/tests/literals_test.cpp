// The literal value bodies: operators, getters, text forms and values built from text.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "formula/literals.h"
#include "formulatest.h"

using ftest::D;
using ftest::Dt;
using ftest::I;
using ftest::S;
using ftest::show;
using ftest::Tm;

namespace {
using Op = CvValue (CvValue::*)(const CvValue&) const;

struct OpCase {
    CvValue a;
    Op op;
    CvValue b;
    const char* expected;
};

const double kNaN = std::nan("");
const double inf = HUGE_VAL;

class Literals : public ftest::FixedTime {};
}  // namespace

TEST_F(Literals, OperatorTable) {
    const OpCase cases[] = {
        // Integers: overflow becomes DOUBLE, DIV always DOUBLE, MOD keeps the sign of a.
        {I(2147483647), &CvValue::ADD, I(1), "DOUBLE 2147483648.0"},
        {I(-2147483644), &CvValue::SUB, I(1), "DOUBLE -2147483645.0"},
        {I(-2147483643), &CvValue::SUB, I(1), "INT -2147483644"},
        {I(65536), &CvValue::MUL, I(65536), "DOUBLE 4294967296.0"},
        {I(-6), &CvValue::MUL, I(7), "INT -42"},
        {I(3), &CvValue::ADD, D(0.5), "INT 3"},
        {I(7), &CvValue::DIV, I(2), "DOUBLE 3.5"},
        {I(6), &CvValue::DIV, I(3), "DOUBLE 2.0"},
        {I(7), &CvValue::DIV, D(2.9), "DOUBLE 3.5"},
        {I(-7), &CvValue::MOD, I(2), "INT -1"},
        {I(7), &CvValue::MOD, I(-2), "INT 1"},
        {I(INT_MIN), &CvValue::MOD, I(-1), "INT 0"},
        {I(2), &CvValue::POW, I(10), "INT 1024"},
        {I(2), &CvValue::POW, I(40), "INT 2147483647"},
        {I(-2), &CvValue::POW, I(41), "INT -2147483648"},
        {I(2), &CvValue::POW, I(-1), "INT 0"},
        {I(0), &CvValue::POW, I(-1), "INT 2147483647"},
        {I(3), &CvValue::GT, D(2.9), "INT 1"},  // the right side read as an int
        {I(3), &CvValue::EQ, D(3.9), "INT 1"},
        {I(-1), &CvValue::LT, I(0), "INT 1"},
        {I(2), &CvValue::LE, I(2), "INT 1"},
        {I(2), &CvValue::GE, I(3), "INT 0"},
        {I(2), &CvValue::NE, I(2), "INT 0"},
        {I(1), &CvValue::AND, I(0), "INT 0"},
        {I(2), &CvValue::AND, I(-1), "INT 1"},
        {I(2), &CvValue::AND, D(0.5), "INT 0"},
        {I(0), &CvValue::OR, I(3), "INT 1"},
        {I(0), &CvValue::OR, I(0), "INT 0"},
        // Doubles: equality within 1e-5; NaN is equal and unequal to nothing.
        {D(1.0), &CvValue::EQ, D(1.000005), "INT 1"},
        {D(1.0), &CvValue::NE, D(1.000005), "INT 0"},
        {D(1.0), &CvValue::EQ, D(1.00002), "INT 0"},
        {D(1.0), &CvValue::NE, D(1.00002), "INT 1"},
        {D(kNaN), &CvValue::EQ, D(1.0), "INT 0"},
        {D(kNaN), &CvValue::NE, D(1.0), "INT 0"},
        {D(1.0), &CvValue::NE, D(kNaN), "INT 0"},
        {D(1.0), &CvValue::LT, D(1.000005), "INT 1"},
        {D(2.5), &CvValue::ADD, I(1), "DOUBLE 3.5"},
        {D(2.5), &CvValue::SUB, D(0.5), "DOUBLE 2.0"},
        {D(2.5), &CvValue::MUL, I(2), "DOUBLE 5.0"},
        {D(1.0), &CvValue::DIV, D(4.0), "DOUBLE 0.25"},
        {D(1.0), &CvValue::DIV, D(kNaN), "DOUBLE NAN.0"},
        {D(2.0), &CvValue::POW, D(0.5), "DOUBLE 1.4142135623731"},
        {D(-8.0), &CvValue::POW, D(2.0), "DOUBLE 64.0"},
        {D(7.0), &CvValue::MOD, D(2.0), "null"},
        {D(1.0), &CvValue::AND, D(1.0), "null"},
        {D(0.0), &CvValue::OR, D(1.0), "null"},
        // Strings: byte order, case-sensitive, bytes unsigned.
        {S("abc"), &CvValue::GT, S("ab"), "INT 1"},
        {S("B"), &CvValue::LT, S("a"), "INT 1"},
        {S("\xe9"), &CvValue::GT, S("z"), "INT 1"},
        {S("ab"), &CvValue::EQ, S("ab"), "INT 1"},
        {S("ab"), &CvValue::NE, S("abc"), "INT 1"},
        {S("10"), &CvValue::LT, I(9), "INT 1"},
        {S("x"), &CvValue::ADD, I(5), "STRING x5"},
        {S("x"), &CvValue::ADD, D(2.0), "STRING x2.0"},
        {S("x"), &CvValue::SUB, I(1), "null"},
        {S("x"), &CvValue::AND, I(1), "null"},
        {S("2"), &CvValue::POW, I(1), "null"},
        // Dates: days; a difference of dates is an INT.
        {Dt(2004, 3, 1), &CvValue::SUB, Dt(2004, 2, 1), "INT 29"},
        {Dt(2004, 2, 1), &CvValue::SUB, Dt(2004, 3, 1), "INT -29"},
        {Dt(2004, 2, 28), &CvValue::ADD, I(1), "DATE 02/29/04"},
        {Dt(2004, 3, 1), &CvValue::SUB, I(1), "DATE 02/29/04"},
        {Dt(2004, 3, 1), &CvValue::SUB, I(INT_MAX), "DATE "},  // before day 1: invalid
        {Dt(2004, 3, 1), &CvValue::ADD, I(INT_MIN), "DATE "},
        {Dt(2004, 3, 1), &CvValue::GT, Dt(2004, 2, 1), "INT 1"},
        {Dt(2004, 3, 1), &CvValue::MUL, I(2), "null"},
        {Dt(2004, 3, 1), &CvValue::AND, I(1), "null"},
        // Times: seconds; below the epoch is the invalid time.
        {Tm(2004, 3, 7, 14, 5, 9), &CvValue::ADD, I(60), "TIME 2004/03/07 14:06:09"},
        {Tm(2004, 3, 7, 14, 5, 9), &CvValue::SUB, I(3600), "TIME 2004/03/07 13:05:09"},
        {Tm(1901, 1, 1, 0, 0, 10), &CvValue::SUB, I(20), "TIME "},
        {Tm(1901, 1, 1, 0, 0, 10), &CvValue::ADD, I(-10), "TIME "},
        {Tm(2004, 3, 7, 14, 5, 9), &CvValue::LT, Tm(2004, 3, 7, 14, 5, 10), "INT 1"},
        {Tm(2004, 3, 7, 14, 5, 9), &CvValue::MUL, I(2), "null"},
        {Tm(2004, 3, 7, 14, 5, 9), &CvValue::DIV, I(2), "null"},
    };
    for (const OpCase& c : cases)
        EXPECT_EQ(show((c.a.*c.op)(c.b)), c.expected) << show(c.a) << " with " << show(c.b);
}

TEST_F(Literals, InvalidDatesAndTimesStayInvalid) {
    const CvValue noDate(new CvExpDateAttr(RWDate(0UL)));
    const CvValue noTime(new CvExpTimeAttr(RWTime(0UL)));
    for (const CvValue& v : {noDate.ADD(I(1)), noDate.SUB(I(-5)), noTime.ADD(I(60)),
                             noTime.SUB(I(-60)), Dt(2004, 3, 1).SUB(I(INT_MAX))}) {
        EXPECT_FALSE(v.isNull());
        EXPECT_FALSE(v.getDate().isValid() && v.getTime().isValid()) << show(v);
    }
    EXPECT_EQ(noDate.ADD(I(1)).getDate().julian(), 0u);
    EXPECT_EQ(noTime.ADD(I(60)).getTime().seconds(), 0u);
}

TEST_F(Literals, NegationOfTheLowestIntIsADouble) {
    EXPECT_EQ(show(I(INT_MIN).negate()), "DOUBLE 2147483648.0");
    EXPECT_EQ(show(I(5).negate()), "INT -5");
    EXPECT_EQ(show(I(INT_MAX).negate()), "INT -2147483647");
    EXPECT_EQ(show(D(2.5).negate()), "DOUBLE -2.5");
    EXPECT_EQ(show(S("a").negate()), "null");
    EXPECT_EQ(show(Dt(2004, 1, 1).negate()), "null");
}

TEST_F(Literals, OverflowOfAnIntWithANaNIsADouble) {
    const CvValue sum = I(5).ADD(D(kNaN));
    EXPECT_EQ(sum.type(), DOUBLE);
    EXPECT_TRUE(std::isnan(sum.getDouble()));
}

TEST_F(Literals, DivisionByZeroWarnsOnceAndGivesNull) {
    struct Case {
        CvValue a;
        Op op;
        CvValue b;
        const char* line;
    };
    const Case cases[] = {
        {I(5), &CvValue::DIV, I(0), "Expression Warning: Attempted Division By Zero\n"},
        {I(5), &CvValue::DIV, D(0.4), "Expression Warning: Attempted Division By Zero\n"},
        {D(1.5), &CvValue::DIV, D(0.0), "Expression Warning: Attempted Division By Zero\n"},
        {D(1.5), &CvValue::DIV, I(0), "Expression Warning: Attempted Division By Zero\n"},
        {I(5), &CvValue::MOD, I(0), "Expression Warning: Attempted % (MOD) By Zero\n"},
    };
    for (const Case& c : cases) {
        ftest::Stdout out;
        EXPECT_TRUE((c.a.*c.op)(c.b).isEmpty());
        EXPECT_EQ(out.text(), c.line);
    }
}

TEST_F(Literals, PowerErrorsGiveNullAndOneWarning) {
    struct Case {
        double a, b;
        const char* text;
    };
    const Case cases[] = {
        // A negative base keeps its fractional exponent: a domain error, not 1.0.
        {-8.0, 0.5, "Expression Warning: In -8 ^ 0.5\nNumerical argument out of domain\n"},
        {-8.0, 1.0 / 3, "Expression Warning: In -8 ^ 0.333333\nNumerical argument out of domain\n"},
        {0.0, -1.0, "Expression Warning: In 0 ^ -1\nNumerical result out of range\n"},
        {10.0, 400.0, "Expression Warning: In 10 ^ 400\nNumerical result out of range\n"},
    };
    for (const Case& c : cases) {
        ftest::Stdout out;
        EXPECT_TRUE(D(c.a).POW(D(c.b)).isEmpty()) << c.a << " ^ " << c.b;
        EXPECT_EQ(out.text(), c.text);
    }
    ftest::Stdout quiet;
    EXPECT_EQ(show(D(-2.0).POW(I(3))), "DOUBLE -8.0");
    EXPECT_EQ(quiet.text(), "");
}

TEST_F(Literals, GettersConvertBetweenKinds) {
    const RWDate today(7, 3, 2004);
    const RWTime now(today, 14, 5, 9);
    EXPECT_EQ(I(1).getDate(), today);
    EXPECT_EQ(I(1).getTime(), now);
    for (const CvValue& v : {D(1.0), S("2004/03/07")}) {
        EXPECT_FALSE(v.getDate().isValid());
        EXPECT_FALSE(v.getTime().isValid());
    }

    // Doubles to int truncate toward zero and saturate; NaN is 0.
    const std::pair<double, int> toInt[] = {{2.9, 2},        {-2.9, -2},      {kNaN, 0},
                                            {inf, INT_MAX},  {-inf, INT_MIN}, {3e10, INT_MAX},
                                            {-3e10, INT_MIN}};
    for (auto [d, i] : toInt) {
        EXPECT_EQ(D(d).getInt(), i) << d;
        EXPECT_EQ(D(d).getLong(), i) << d;
    }
    EXPECT_EQ(D(1e300).getFloat(), HUGE_VALF);
    EXPECT_EQ(D(-1e300).getFloat(), -HUGE_VALF);

    // Strings read their leading number.
    EXPECT_EQ(S(" 12abc").getInt(), 12);
    EXPECT_EQ(S("abc").getInt(), 0);
    EXPECT_EQ(S("99999999999").getInt(), INT_MAX);
    EXPECT_EQ(S("-99999999999").getInt(), INT_MIN);
    EXPECT_EQ(S("2.5e1x").getDouble(), 25.0);

    // Dates and times read as numbers: the second count taken as a signed 32-bit int.
    const unsigned long midnight = RWTime(today, 0, 0, 0).seconds();
    EXPECT_EQ(midnight, 3256070400UL);
    EXPECT_EQ(Dt(2004, 3, 7).getInt(), -1038896896);
    EXPECT_EQ(Dt(2004, 3, 7).getFloat(), 3256070400.0f);
    EXPECT_EQ(Dt(2004, 3, 7).getTime(), RWTime(today, 0, 0, 0));
    EXPECT_EQ(Tm(2004, 3, 7, 0, 0, 0).getInt(), -1038896896);
    EXPECT_EQ(Tm(2004, 3, 7, 0, 0, 0).getDouble(), -1038896896.0);
    EXPECT_EQ(Tm(2004, 3, 7, 23, 59, 59).getDate(), today);

    EXPECT_EQ(S("key").getKey(), "key");
    for (const CvValue& v : {I(1), D(1), Dt(2004, 1, 1), Tm(2004, 1, 1, 0, 0, 0)})
        EXPECT_EQ(v.getKey(), "");
}

TEST_F(Literals, TextForms) {
    const std::pair<CvValue, const char*> cases[] = {
        {I(-5), "-5"},
        {D(0.1), "0.1"},
        {D(100), "100.0"},
        {D(2.5), "2.5"},
        {D(1e20), "1E+20"},
        {S("a b"), "a b"},
        {Dt(2004, 3, 7), "03/07/04"},
        {Tm(2004, 3, 7, 14, 5, 9), "2004/03/07 14:05:09"},
    };
    for (const auto& [v, text] : cases) {
        RWEString out("old ");
        v.valueAsString(out);
        EXPECT_EQ(out, text);
        RWEString appended("x");
        v.appendValueAsString(appended);
        EXPECT_EQ(appended, RWEString("x") + text);
    }
    // getString of a time is the kit's default date-and-time form.
    EXPECT_EQ(Tm(2004, 3, 7, 14, 5, 9).getString(), "03/07/04 14:05:09");
    EXPECT_EQ(D(100).getString(), "100.0");
}

TEST_F(Literals, ThreeWayComparison) {
    EXPECT_EQ(D(kNaN).compareTo(D(1)), 0);
    EXPECT_EQ(D(1).compareTo(D(2)), -1);
    EXPECT_EQ(S("ab").compareTo(S("abc")), -1);
    EXPECT_EQ(S("b").compareTo(S("abc")), 1);
    EXPECT_EQ(Dt(2004, 1, 2).compareTo(Dt(2004, 1, 1)), 1);
    EXPECT_EQ(Tm(2004, 1, 1, 0, 0, 0).compareTo(Tm(2004, 1, 1, 0, 0, 0)), 0);
    EXPECT_EQ(I(-1).compareTo(I(1)), -1);
}

TEST_F(Literals, HashesAreDefinedForEveryValue) {
    EXPECT_EQ(D(3.7).hash(), 3u);
    EXPECT_EQ(D(-1.0).hash(), 0xFFFFFFFFu);
    EXPECT_EQ(D(-0.0).hash(), D(0.0).hash());
    EXPECT_EQ(D(kNaN).hash(), 0u);
    EXPECT_EQ(D(1e300).hash(), 0u);
    EXPECT_EQ(D(4294967297.0).hash(), 1u);
    EXPECT_EQ(I(-1).hash(), 0xFFFFFFFFu);
    EXPECT_EQ(S("abc").hash(), RWCString("abc").hash());
    EXPECT_EQ(Dt(2004, 3, 7).hash(), RWDate(7, 3, 2004).julian());
    EXPECT_EQ(Tm(2004, 3, 7, 0, 0, 0).hash(), Tm(2004, 3, 7, 0, 0, 0).hash());
}

TEST_F(Literals, LiteralsAreNewFreeableCopies) {
    CvValue fromTruth(CvValueBody::_true_->getLiteral());
    EXPECT_NE(fromTruth.body(), CvValueBody::_true_);
    EXPECT_EQ(show(fromTruth), "INT 1");
    EXPECT_EQ(fromTruth.body()->references(), 1);
    for (const CvValue& v : {I(3), D(2.5), S("s"), Dt(2004, 1, 1), Tm(2004, 1, 1, 1, 2, 3)}) {
        CvValue copy(v.getLiteral());
        EXPECT_NE(copy.body(), v.body());
        EXPECT_EQ(show(copy), show(v));
    }
}

TEST_F(Literals, RefreshTakesTodayAndNow) {
    CvExpDateAttr date(RWDate(1, 1, 2000));
    date.refreshDate();
    EXPECT_EQ(date.value(), RWDate(7, 3, 2004));
    CvExpTimeAttr time(RWTime(1UL));
    time.refreshTime();
    EXPECT_EQ(time.value(), RWTime(RWDate(7, 3, 2004), 14, 5, 9));
}

TEST_F(Literals, FactoryBuildsValuesFromText) {
    const std::tuple<AttributeType, const char*, const char*> cases[] = {
        {LONG, "12abc", "INT 12"},
        {INT, "007", "INT 7"},
        {INT, "abc", "INT 0"},
        {INT, "-2147483648", "INT -2147483648"},
        {INT, "2147483648", "DOUBLE 2147483648.0"},
        {INT, "-2147483649", "DOUBLE -2147483649.0"},
        {INT, "99999999999999999999", "DOUBLE 1E+20"},
        {DOUBLE, "2.5x", "DOUBLE 2.5"},
        {FLOAT, "", "DOUBLE 0.0"},
        {STRING, " a ", "STRING  a "},
        {DATE, "03/07/2004", "DATE 03/07/04"},
        {DATE, "no date", "null"},
        {TIME, "no time", "null"},
        {LIST, "1", "null"},
        {UNKNOWN, "1", "null"},
        {static_cast<AttributeType>(12), "1", "null"},
    };
    for (const auto& [type, text, expected] : cases)
        EXPECT_EQ(show(CvExpAttrFactory::create(type, text)), expected) << text;
}
