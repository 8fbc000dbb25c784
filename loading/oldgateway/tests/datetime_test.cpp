// Date and time values: reading and printing in the C locale and a fixed zone, the
// two-digit-year form, arithmetic, ranges and states.
#include <gtest/gtest.h>

#include <memory>

#include "formula/literals.h"
#include "gatewaytest.h"
#include "oldgateway/attdatetime.h"
#include "oldgateway/attributebody.h"

namespace {

using gwtest::package;

class DateTime : public ::testing::Test {
  protected:
    std::unique_ptr<AttributeDef> pkg =
        package("p { DATE d TIME t DATE r RANGE 01/01/99 12/31/99 }");
    AttributeDef& def(const char* name) { return *pkg->findAttributeDef(name); }
};

AttDate dateOf(AttributeDef& def, const char* text) {
    AttDate d;
    d.stringVal(def, text);
    return d;
}

TEST_F(DateTime, DatesReadAndPrintInTheGlobalLocale) {
    AttDate d = dateOf(def("d"), "03/15/99");
    EXPECT_EQ(d.getInt(), 2451253);
    EXPECT_EQ(d.valueAsString(), RWEString("03/15/99"));
    EXPECT_FALSE(AttDate::strToRWDate("99/03/15", nullptr).isValid());
    EXPECT_EQ(AttDate::strToRWDate("99/03/15", "").julian(), 2451253u);
    EXPECT_FALSE(AttDate::strToRWDate("1999/03/15", "").isValid());  // only 8 characters
    {
        gwtest::Switch two("GATEWAY_DATE", "");
        RWETokenizer line{RWCString("99/03/15")};
        EXPECT_EQ(AttDate(line, &def("d")).getInt(), 2451253);
    }
    RWETokenizer line{RWCString("99/03/15")};
    AttDate none(line, &def("d"));
    EXPECT_TRUE(none.valid());
    EXPECT_EQ(none.valueAsString(), RWEString(""));

    AttDate first;
    first.dateVal(def("d"), RWDate(1, 1, 1901));
    EXPECT_EQ(first.getInt(), 2415386);
}

TEST_F(DateTime, StringValErrorsAndRanges) {
    AttDate d = dateOf(def("d"), "03/15/99");
    d.stringVal(def("d"), "soon");
    EXPECT_FALSE(d.valid());
    EXPECT_EQ(pkg->status().text(), RWCString("Cannot set AttDate, d, from string, soon."));
    AttDate late = dateOf(def("r"), "06/01/2005");  // stringVal does not clamp
    EXPECT_EQ(late.valueAsString(), RWEString("06/01/05"));
    late.checkValueAgainstPermitted(def("r"));
    EXPECT_EQ(late.valueAsString(), RWEString("12/31/99"));
    EXPECT_EQ(pkg->status().text(), RWCString("Value of AttDate attribute, r, reduced from "
                                              "06/01/05 to upper limit 12/31/99."));
    AttDate bad;
    bad.valid(0);
    bad.checkValueAgainstPermitted(def("r"));
    EXPECT_FALSE(bad.valid());  // the invalid marker is no date to clamp
    AttDate empty;
    empty.clear(def("r"));
    EXPECT_EQ(empty.valueAsString(), RWEString("01/01/99"));
}

TEST_F(DateTime, DateArithmetic) {
    AttDate early = dateOf(def("d"), "03/15/99");
    AttDate later;
    later.dateVal(def("d"), RWDate(2451253UL + 30));
    std::unique_ptr<CvValueBody> diff(later.SUB(early)), back(early.SUB(later));
    EXPECT_EQ(dynamic_cast<CvExpIntAttr&>(*diff).value(), 30);
    EXPECT_EQ(dynamic_cast<CvExpIntAttr&>(*back).value(), -30);
    CvExpIntAttr seven(7);
    AttrOperand week(seven);
    std::unique_ptr<CvValueBody> plus(early.ADD(week));
    EXPECT_EQ(plus->getDate().julian(), 2451260u);
    CvExpIntAttr past(-3000000);
    AttrOperand farBack(past);
    std::unique_ptr<CvValueBody> minus(early.SUB(week));
    EXPECT_EQ(minus->getDate().julian(), 2451246u);
    EXPECT_EQ(early.ADD(farBack), nullptr);  // before day 1
}

TEST_F(DateTime, TimesReadPrintAndSubtract) {
    AttTime t;
    t.stringVal(def("t"), "03/15/99 14:30:00");
    ASSERT_TRUE(t.valid());
    EXPECT_EQ(t.valueAsString(), RWEString("03/15/99 14:30:00"));
    const RWTime today = AttTime::timeFromString("14:30:00");
    EXPECT_EQ(RWDate(today).julian(), RWDate().julian());
    EXPECT_EQ(today.hour(), 14u);
    EXPECT_FALSE(AttTime::timeFromString("99/03/15 14:30:00").isValid());
    {
        gwtest::Switch two("GATEWAY_DATE", "");
        EXPECT_EQ(AttTime::timeFromString("99/03/15 14:30:00"), RWTime(t));
    }
    AttTime ten, nine;
    ten.timeVal(def("t"), RWTime(RWDate(2451253UL), 10));
    nine.timeVal(def("t"), RWTime(RWDate(2451253UL), 9));
    std::unique_ptr<CvValueBody> diff(ten.SUB(nine));
    EXPECT_EQ(dynamic_cast<CvExpTimeAttr&>(*diff).value().seconds(), 3600u);
    std::unique_ptr<CvValueBody> none(nine.SUB(ten));
    EXPECT_EQ(none, nullptr);  // before 1 January 1901: no time
    CvExpIntAttr hour(3600);
    AttrOperand h(hour);
    std::unique_ptr<CvValueBody> later(nine.ADD(h));
    EXPECT_EQ(dynamic_cast<CvExpTimeAttr&>(*later).value(), RWTime(ten));

    t.stringVal(def("t"), "never");
    EXPECT_FALSE(t.valid());
    EXPECT_EQ(pkg->status().text(), RWCString("Cannot set AttTime, t, from string, never."));
    gwtest::Switch blank("GATEWAY_USE_CHAR_AS_NULL", "1");
    t.stringVal(def("t"), " ");
    EXPECT_TRUE(t.isNull());
}

TEST_F(DateTime, StatesAndTheFirstSecond) {
    AttDate d;
    d.isNull(1);
    d.valid(0);
    EXPECT_EQ(static_cast<RWDate>(d).julian(), AttDate::_bothValue);
    EXPECT_TRUE(d.isNull());
    EXPECT_FALSE(d.valid());
    d.valid(1);
    EXPECT_EQ(static_cast<RWDate>(d).julian(), RWDate().julian());
    AttTime t;
    t.timeVal(def("t"), RWTime(1UL));
    EXPECT_EQ(t.getInt(), 1);
}

}  // namespace
