#include "paramsets/parameter.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <memory>
#include <string>

#include "paramsets/configuration.h"
#include "paramsets/typedparameters.h"
#include "sysutil/formfile.h"
#include "testing/capture.h"
#include "testing/clock.h"
#include "testing/formentry.h"
#include "testing/logsink.h"
#include "testing/scratch.h"

using tvtest::ChangeCounter;
using tvtest::entry;
using tvtest::written;

namespace {

class ParameterTest : public ::testing::Test {
  protected:
    void SetUp() override { clock_.set(2007, 3, 8, 11, 0, 0); }
    tvtest::FakeClock clock_;
    CVConfiguration cfg{RWEString("test")};
};

}  // namespace

TEST_F(ParameterTest, RealIsClampedToTheRangeItReads) {
    RealParameter r(cfg, "r", "r");
    ASSERT_EQ(r.readEntry(*entry("(REAL r 1.5 (RANGE (LOW 0) (HIGH 1)))")), 1);
    EXPECT_EQ(r.value(), 1.0);
    EXPECT_TRUE(r.isValid());
    r.rangeHigh(0.5, 1);
    EXPECT_EQ(r.value(), 0.5);
    r.valueFromString("-7", 1);
    EXPECT_EQ(r.value(), 0.0);
    EXPECT_EQ(r.valueAsString(nullptr), "0");
}

TEST_F(ParameterTest, RealWritesOnlyTheBoundsItHas) {
    const struct {
        const char* text;
        const char* written;
    } cases[] = {
        {"(REAL r 2.5)", "(REAL r 2.5)"},
        {"(REAL r 2 (RANGE (LOW 1)))", "(REAL r 2 (RANGE (LOW 1)))"},
        {"(REAL r 2 (RANGE (HIGH 3)))", "(REAL r 2 (RANGE (HIGH 3)))"},
        {"(REAL r 0.5 (RANGE (LOW 0) (HIGH 1)))", "(REAL r 0.5 (RANGE (LOW 0) (HIGH 1)))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        RealParameter r(cfg, "r", "r");
        r.readEntry(*entry(c.text));
        EXPECT_EQ(written(r), c.written);
    }
}

TEST_F(ParameterTest, DefaultFlagsWriteNothingButTypeNameAndValue) {
    StringParameter s(cfg, "s", "s");
    s.value("a b", 0);
    EXPECT_EQ(written(s), "(STRING s \"a b\")");
    s.editable(0, 0);
    s.hidden(1, 0);
    s.description("what it is", 0);
    EXPECT_EQ(written(s),
              "(STRING s \"a b\" (DESCRIPTION \"what it is\") (EDITABLE NO) (HIDDEN YES))");
}

TEST_F(ParameterTest, FlagsAreTrueOnlyForUpperCaseYes) {
    StringParameter s(cfg, "s", "s");
    s.readEntry(*entry(
        "(STRING s v (EDITABLE yes) (OVERRIDABLE YES) (HIDDEN YES) (DESCRIPTION two words))"));
    EXPECT_EQ(s.editable(), 0);
    EXPECT_EQ(s.overridable(), 1);
    EXPECT_EQ(s.hidden(), 1);
    EXPECT_EQ(s.description(), "two words");
    EXPECT_EQ(s.value(), "v");
}

TEST_F(ParameterTest, EntryWithoutNameAndValueIsRefused) {
    StringParameter s(cfg, "s", "s");
    tvtest::CaptureStderr err;
    EXPECT_EQ(s.readEntry(*entry("(STRING lonely)")), 0);
    EXPECT_EQ(err.text(),
              "ERROR: reading parameter - parameter must have a name:\n        (STRING lonely)\n");
}

TEST_F(ParameterTest, StringBooleanAndNumbers) {
    StringParameter s(cfg, "s", "s");
    for (const char* off : {"", "no", "No", "NO", "0"}) {
        s.value(off, 0);
        EXPECT_EQ(s.valueAsBoolean(), 0) << off;
    }
    for (const char* on : {"yes", "false", "00", " "}) {
        s.value(on, 0);
        EXPECT_EQ(s.valueAsBoolean(), 1) << on;
    }
    s.value("99999999999", 0);
    EXPECT_EQ(s.valueAsInt(), INT_MAX);
    s.value("2.5x", 0);
    EXPECT_EQ(s.valueAsDouble(), 2.5);
}

TEST_F(ParameterTest, TextFormatsNeedExactlyOneStringConversion) {
    StringParameter s(cfg, "s", "s");
    s.value("value", 0);
    const struct {
        const char* format;
        std::string result;
    } cases[] = {
        {"%s", "value"},
        {"[%8s]", "[   value]"},
        {"[%-8s]", "[value   ]"},
        {"%.3s", "val"},
        {"100%% %s", "100% value"},
        {"%5000s", std::string(4995, ' ') + "value"},
        {"%d", "value"},
        {"%s %s", "value"},
        {"%n", "value"},
        {"%*s", "value"},
        {"%ls", "value"},
        {"%99999999s", "value"},
        {"no conversion", "value"},
        {"%", "value"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(s.valueAsString(nullptr, c.format).str(), c.result) << c.format;
}

TEST_F(ParameterTest, RealFormatsNeedExactlyOneFloatingConversion) {
    RealParameter r(cfg, "r", "r");
    r.value(3.14159, 0);
    const struct {
        const char* format;
        const char* result;
    } cases[] = {
        {"%.2f", "3.14"},    {"%+08.3f", "+003.142"},  {"%lf", "3.141590"},
        {"%.1e", "3.1e+00"}, {"x=%g%%", "x=3.14159%"}, {"%s", "3.14159"},
        {"%d", "3.14159"},   {"%f %f", "3.14159"},     {"%Lf", "3.14159"},
        {"%n", "3.14159"},   {"%999999f", "3.14159"},
    };
    for (const auto& c : cases) EXPECT_EQ(r.valueAsString(nullptr, c.format), c.result) << c.format;
}

TEST_F(ParameterTest, ValueChangesNotifyOnlyWhenTheValueDiffers) {
    StringParameter s(cfg, "s", "s");
    ChangeCounter counter(s);
    s.valueFromString("a", 1);
    s.valueFromString("a", 1);
    s.valueFromString("b", 0);
    EXPECT_EQ(counter.counts[CHANGED], 1);
    RealParameter r(cfg, "r", "r");
    ChangeCounter realCounter(r);
    r.valueFromString("1", 1);  // a change, then the extra notification
    r.valueFromString("1", 1);  // the extra notification only
    EXPECT_EQ(realCounter.counts[CHANGED], 3);
}

TEST_F(ParameterTest, TimeSliceTextForms) {
    TimeSliceParameter t(cfg, "t", "t");
    t.startSlice(3, 0);
    t.endSlice(5, 0);
    EXPECT_EQ(t.valueAsString(":end"), "5");
    EXPECT_EQ(t.valueAsString(":total"), "24");
    EXPECT_EQ(t.valueAsString(":start"), "3");
    EXPECT_EQ(t.valueAsString(nullptr), "02:00:00 (3/24) .. 04:59:59 (5/24)");

    TimeSliceParameter back(cfg, "t", "t");
    tvtest::CaptureStderr err;
    back.valueFromString(t.editValueAsString(), 1);
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(back.editValueAsString(), t.editValueAsString());
    EXPECT_EQ(TimeSliceParameter::editValueAsString(1, 24, 24),
              "00:00:00 (1/24) .. 23:59:59 (24/24)");
}

TEST_F(ParameterTest, TimeSliceWithInconsistentCountsIsRepaired) {
    TimeSliceParameter t(cfg, "t", "t");
    tvtest::CaptureStderr err;
    const char* text = "00:00:00 (1/24) .. 23:59:59 (24/12)";
    t.valueFromString(text, 1);
    EXPECT_EQ(err.text(), std::string("Warning: time slice parameter is inconsistent: ") + text +
                              "\nError: time slice parameter value invalid: " + text + "\n");
    EXPECT_EQ(t.startSlice(), 1);
    EXPECT_EQ(t.endSlice(), 12);
    EXPECT_EQ(t.slicesPerDay(), 12);
    EXPECT_TRUE(t.isValid());
}

TEST_F(ParameterTest, UnreadableTimeSliceIsInvalidAndStillShowsWithoutDividingByZero) {
    TimeSliceParameter t(cfg, "t", "t");
    tvtest::CaptureStderr err;
    t.valueFromString("00:00:00 .. 23:59:59", 1);
    EXPECT_EQ(err.text(), "Error: time slice parameter value invalid: 00:00:00 .. 23:59:59\n");
    EXPECT_FALSE(t.isValid());
    EXPECT_EQ(t.slicesPerDay(), 0);
    EXPECT_EQ(t.editValueAsString(), "--:--:-- (1/0) .. --:--:-- (24/0)");
    EXPECT_EQ(t.valueAsString(":total"), "0");
    EXPECT_EQ(TimeSliceParameter::sliceFromTime(RWTime(), 0, 1), 0);
    EXPECT_EQ(TimeSliceParameter::sliceFromTime(RWTime(), 100000, 1), 0);
    EXPECT_FALSE(TimeSliceParameter::valueAsTime(1, -4, 1).isValid());
}

TEST_F(ParameterTest, TimeSliceArithmetic) {
    const RWTime at1030(RWDate(8, 3, 2007), 10, 30, 0);
    EXPECT_EQ(TimeSliceParameter::sliceFromTime(at1030, 24, 1), 11);
    EXPECT_EQ(TimeSliceParameter::sliceFromTime(RWTime(RWDate(8, 3, 2007), 23, 59, 59), 24, 0), 24);
    EXPECT_EQ(TimeSliceParameter::sliceFromTime(RWTime(RWDate(8, 3, 2007), 23, 30, 0), 24, 1), 24);
    EXPECT_EQ(TimeSliceParameter::nextValidDivisor(7), 8);
    EXPECT_EQ(TimeSliceParameter::nextValidDivisor(86401), 1);
    EXPECT_EQ(TimeSliceParameter::prevValidDivisor(7), 6);
    EXPECT_EQ(TimeSliceParameter::prevValidDivisor(0), 86400);
}

TEST_F(ParameterTest, DateAndTimeCompareOnlyWithTheirOwnType) {
    DateParameter d(cfg, "d", "d");
    TimeParameter t(cfg, "t", "t");
    tvtest::CaptureStderr err;
    EXPECT_EQ(d.valueCompareTo(&t), -1);
    EXPECT_EQ(err.text(),
              "ERROR: DateParameter::valueCompareTo() has been given a TIME parameter.\n");
    DateParameter later(cfg, "e", "e");
    later.valueFromString("Tomorrow", 0);
    EXPECT_LT(d.valueCompareTo(&later), 0);
}

TEST_F(ParameterTest, DateAndTimeTextForms) {
    DateParameter d(cfg, "d", "d");
    d.valueFromString("Yesterday", 0);
    EXPECT_EQ(d.valueAsString(":absrel"), "Yesterday");
    EXPECT_EQ(d.valueAsString(nullptr), "07 Mar 2007");
    EXPECT_EQ(d.valueAsString(nullptr, "%Y%m%d"), "20070307");

    TimeParameter t(cfg, "t", "t");
    t.valueFromString("Tomorrow 08:15:00", 0);
    EXPECT_EQ(t.valueAsString(nullptr), "08:15:00");
    EXPECT_EQ(t.valueAsString(":date"), "2007/03/09 08:15:00");
    EXPECT_EQ(t.valueAsString(":absrel"), "Tomorrow 08:15:00");

    DateRangeParameter dr(cfg, "dr", "dr");
    dr.valueFromString("2007/01/02 .. Today", 0);
    EXPECT_EQ(dr.valueAsString(":start", "%d.%m."), "02.01.");
    EXPECT_EQ(dr.valueAsString(":end:absrel", "%d.%m."), "Today");
    EXPECT_EQ(dr.valueAsString(nullptr, "%d.%m."), "02.01. .. 08.03.");

    TimeRangeParameter tr(cfg, "tr", "tr");
    tr.valueFromString("Today 01:00:00 .. Today 02:00:00", 0);
    EXPECT_EQ(tr.valueAsString(nullptr), "01:00:00 .. 02:00:00");
    EXPECT_EQ(tr.valueAsString(":end"), "02:00:00");
    EXPECT_EQ(tr.valueAsString(":startdate"), "2007/03/08 01:00:00");
    EXPECT_TRUE(tr.isValid());
    tr.valueFromString("no separator", 0);
    EXPECT_EQ(tr.valueAsString(":end"), "02:00:00");
}

TEST_F(ParameterTest, CopiesKeepEveryField) {
    RealParameter r(cfg, "limits.r", "r");
    r.readEntry(*entry("(REAL r 0.5 (RANGE (LOW 0) (HIGH 1)) (HIDDEN YES) (DESCRIPTION d))"));
    std::unique_ptr<RealParameter> c(r.copy());
    EXPECT_EQ(written(*c), written(r));
    EXPECT_EQ(c->fullName(), "limits.r");
    EXPECT_EQ(c->owningConfiguration(), &cfg);
    EXPECT_TRUE(c->isEqual(&r));
}
