#include "sysutil/absreldate.h"

#include <gtest/gtest.h>

#include "testing/clock.h"

namespace {

class AbsRel : public ::testing::Test {
  protected:
    void SetUp() override { clock_.set(2007, 3, 8, 11, 0, 0); }  // a Thursday, 11:00
    static RWTime at(unsigned y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0,
                     unsigned s = 0) {
        return RWTime(RWDate(d, mo, y), h, mi, s);
    }
    tvtest::FakeClock clock_;
};

}  // namespace

TEST_F(AbsRel, DatesReadWriteAndEvaluate) {
    const struct {
        const char* text;
        bool absolute, valid;
        int offset;
        RWDate evaluated;
        const char* edit;
    } cases[] = {
        {"", false, true, 0, RWDate(8, 3, 2007), "Today"},
        {"TODAY", false, true, 0, RWDate(8, 3, 2007), "Today"},
        {"tomorrow", false, true, 1, RWDate(9, 3, 2007), "Tomorrow"},
        {"+1", false, true, 1, RWDate(9, 3, 2007), "Tomorrow"},
        {"YESTERDAY", false, true, -1, RWDate(7, 3, 2007), "Yesterday"},
        {"+3 days", false, true, 3, RWDate(11, 3, 2007), "+3 days"},
        {"+10", false, true, 10, RWDate(18, 3, 2007), "+10 days"},
        {"-2 days", false, true, -2, RWDate(6, 3, 2007), "-2 days"},
        {"-0", false, true, 0, RWDate(8, 3, 2007), "Today"},
        {"2007/03/05", true, true, 0, RWDate(5, 3, 2007), "Monday 05 March 2007"},
        {"05 Mar 2007", true, true, 0, RWDate(5, 3, 2007), "Monday 05 March 2007"},
        {"03/05/07", true, true, 0, RWDate(5, 3, 2007), "Monday 05 March 2007"},
        {"Monday 05 March 2007", true, true, 0, RWDate(5, 3, 2007), "Monday 05 March 2007"},
        {" today", true, false, 0, RWDate(0UL), nullptr},
        {"2007/02/30", true, false, 0, RWDate(0UL), nullptr},
        {"05/03/2007/x", true, false, 0, RWDate(0UL), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        AbsRelDate d;
        d.valueFromString(c.text);
        EXPECT_EQ(d.isAbsolute(), c.absolute ? 1 : 0);
        EXPECT_EQ(d.isValid(), c.valid);
        if (!c.valid) continue;
        EXPECT_EQ(d.relativeDate(), c.offset);
        EXPECT_EQ(d.evaluateDate(), c.evaluated);
        EXPECT_EQ(d.editValueAsString(), c.edit);
        AbsRelDate back;  // the edit text reads back to the same value
        back.valueFromString(d.editValueAsString());
        EXPECT_EQ(back, d);
    }
    // Evaluating reads the clock anew.
    AbsRelDate tomorrow;
    tomorrow.valueFromString("Tomorrow");
    clock_.set(2007, 3, 31, 23, 0, 0);
    EXPECT_EQ(tomorrow.evaluateDate(), RWDate(1, 4, 2007));
}

TEST_F(AbsRel, DateComparisonAndFormats) {
    AbsRelDate rel, abs1, abs2;
    rel.relativeDate(-2);
    abs1.absoluteDate(RWDate(5, 3, 2007));
    abs2.absoluteDate(RWDate(6, 3, 2007));
    AbsRelDate other;
    other.relativeDate(1);
    EXPECT_EQ(rel.valueCompareTo(other), -3);
    EXPECT_LT(abs1.valueCompareTo(abs2), 0);
    EXPECT_NE(rel, abs1);
    EXPECT_TRUE(AbsRelDate().isNow());
    EXPECT_FALSE(abs1.isNow());

    EXPECT_EQ(rel.valueAsString(), "06 Mar 2007");
    EXPECT_EQ(rel.absRelValueAsString("%Y"), "-2 days");
    EXPECT_EQ(abs1.absRelValueAsString("%Y-%m-%d"), "2007-03-05");
    EXPECT_EQ(AbsRelDate::defaultDateFormat("%Y-%m-%d"), "%d %b %Y");
    EXPECT_EQ(rel.valueAsString(), "2007-03-06");
    EXPECT_EQ(AbsRelDate::defaultDateFormat(nullptr), "%Y-%m-%d");
    EXPECT_EQ(AbsRelDate::defaultDateFormat(), "");
    AbsRelDate::defaultDateFormat("%d %b %Y");
}

TEST_F(AbsRel, TimesReadWriteAndEvaluate) {
    const struct {
        const char* text;
        bool valid;
        int dir;
        const char* edit;
        RWTime onToday;  // absTime(today) at 11:00
    } cases[] = {
        {"now", true, -1, "now", at(2007, 3, 8, 11)},
        {"NOW", true, -1, "now", at(2007, 3, 8, 11)},
        {"-00:00:00", true, -1, "now", at(2007, 3, 8, 11)},
        {"00:00:00", true, 0, "00:00:00", at(2007, 3, 8)},
        {"23:59:59", true, 0, "23:59:59", at(2007, 3, 8, 23, 59, 59)},
        {"7:05:00", true, 0, "07:05:00", at(2007, 3, 8, 7, 5)},
        {"+02:00:00", true, 1, "+02:00:00", at(2007, 3, 8, 13)},
        {"-01:30:00", true, -1, "-01:30:00", at(2007, 3, 8, 9, 30)},
        {"24:00:00", false, 0, nullptr, RWTime(0UL)},
        {"+24:00:00", false, 1, nullptr, RWTime(0UL)},
        {"at 10:00:00", false, 0, nullptr, RWTime(0UL)},
        {"soon", false, -1, nullptr, RWTime(0UL)},
        {"", false, -1, nullptr, RWTime(0UL)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        AbsRelTime t;
        t.valueFromString(c.text);
        EXPECT_EQ(t.isValid(), c.valid);
        EXPECT_EQ(t.relativeDir(), c.dir);
        if (!c.valid) {
            EXPECT_EQ(t.editValueAsString(), "invalid");
            continue;
        }
        EXPECT_EQ(t.editValueAsString(), c.edit);
        EXPECT_EQ(t.absTime(RWDate::now()), c.onToday);
        AbsRelTime back;
        back.valueFromString(t.editValueAsString());
        EXPECT_EQ(back, t);
    }
}

TEST_F(AbsRel, RelativeTimesCrossMidnight) {
    AbsRelTime plus, minus;
    plus.valueFromString("+02:00:00");
    minus.valueFromString("-02:00:00");
    clock_.set(2007, 3, 8, 23, 30, 0);
    EXPECT_EQ(plus.absTime(RWDate::now()), at(2007, 3, 9, 1, 30));
    clock_.set(2007, 3, 8, 1, 0, 0);
    EXPECT_EQ(minus.absTime(RWDate::now()), at(2007, 3, 7, 23));
    clock_.set(2007, 3, 8, 22, 0, 0);
    RWDate today = RWDate::now();
    EXPECT_EQ(plus.valueAsString(today, "%d %H:%M"), "09 00:00");  // exactly a day: next midnight
    EXPECT_EQ(today, RWDate(8, 3, 2007));
    EXPECT_EQ(plus.secondsRelative(), 7200);
    EXPECT_EQ(minus.secondsRelative(), -7200);

    // The stored time includes its day.
    AbsRelTime a, b;
    a.valueFromString("10:00:00");
    clock_.set(2007, 3, 9, 11, 0, 0);
    b.valueFromString("10:00:00");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.valueCompareTo(b), 0);
    AbsRelTime d;
    d.relativeDir(-7);
    EXPECT_EQ(d.relativeDir(), -1);
    d.relativeDir(3);
    EXPECT_EQ(d.relativeDir(), 1);
}

TEST_F(AbsRel, DateTimesReadWriteAndEvaluate) {
    const struct {
        const char* text;
        bool valid;
        RWTime evaluated;
        const char* edit;
    } cases[] = {
        {"Today now", true, at(2007, 3, 8, 11), "Today now"},
        {"Yesterday 08:00:00", true, at(2007, 3, 7, 8), "Yesterday 08:00:00"},
        {"+3 days -01:30:00", true, at(2007, 3, 11, 9, 30), "+3 days -01:30:00"},
        {"now", true, at(2007, 3, 8, 11), "Today now"},
        {"2007/03/05 14:00:00", true, at(2007, 3, 5, 14), "Monday 05 March 2007 14:00:00"},
        {"Tomorrow +00:30:00", true, at(2007, 3, 9, 11, 30), "Tomorrow +00:30:00"},
        {"", false, RWTime(0UL), "Today invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        AbsRelDateTime dt;
        dt.valueFromString(c.text);
        EXPECT_EQ(dt.isValid(), c.valid);
        EXPECT_EQ(dt.editValueAsString(), c.edit);
        if (!c.valid) continue;
        EXPECT_EQ(dt.dateAndTime(), c.evaluated);
        AbsRelDateTime back;
        back.valueFromString(dt.editValueAsString());
        EXPECT_EQ(back, dt);
    }
    AbsRelDateTime abs;
    abs.valueFromString("2007/03/05 14:00:00");
    EXPECT_TRUE(abs.isAbsolute());
    EXPECT_EQ(abs.absRelValueAsString("%Y-%m-%d %H:%M"), "2007-03-05 14:00");
    EXPECT_EQ(abs.valueAsString(), "05 Mar 2007 14:00:00");
    AbsRelDateTime rel;
    rel.valueFromString("Yesterday 08:00:00");
    EXPECT_EQ(rel.absRelValueAsString("%Y"), "Yesterday 08:00:00");

    AbsRelDateTime copy;
    copy.set(rel);
    EXPECT_EQ(copy.getAbsRelDate().relativeDate(), -1);
    copy.set(abs);
    EXPECT_TRUE(copy.isAbsoluteDate());
    EXPECT_EQ(copy.dateAndTime(), at(2007, 3, 5, 14));
    EXPECT_LT(abs.valueCompareTo(copy = rel), 1);
}

TEST_F(AbsRel, AlwaysGreaterThan) {
    auto dt = [](const char* text) {
        AbsRelDateTime v;
        v.valueFromString(text);
        return v;
    };
    const struct {
        const char* a;
        const char* b;
        bool greater;
    } cases[] = {
        {"Today 10:00:00", "Yesterday now", true},
        {"Today now", "Today 10:00:00", false},  // "now" may be evaluated before 10:00
        {"Today 12:00:00", "Today 10:00:00", true},
        {"Today 10:00:00", "Today 12:00:00", false},
        {"Tomorrow 01:00:00", "Today 23:00:00", true},
        {"Today +01:00:00", "Today now", true},
        {"Today now", "Today -01:00:00", true},
        {"Today now", "Today +01:00:00", false},
        {"2007/03/09 10:00:00", "Today now", false},  // absolute against relative date
        {"2007/03/09 10:00:00", "2007/03/08 23:00:00", true},
        {"Tomorrow now", "Today 23:59:59", true},
        {"Today now", "Yesterday +23:59:59", true},
        {"Today -00:00:01", "Yesterday +23:59:59", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " > " + c.b);
        EXPECT_EQ(dt(c.a).alwaysGreaterThan(dt(c.b)), c.greater);
    }
}
