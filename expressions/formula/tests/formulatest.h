// Test helpers: a fixed clock and zone, value construction, captured warning lines.
#pragma once

#include <gtest/gtest.h>

#include "formula/expression.h"
#include "formula/literals.h"
#include "kit/time.h"
#include "testing/capture.h"
#include "testing/clock.h"

namespace ftest {

// "Now" is 2004/03/07 14:05:09 in a UTC local zone for the fixture's lifetime.
class FixedTime : public ::testing::Test {
  protected:
    tvtest::FakeClock clock{2004, 3, 7, 14, 5, 9};
};

inline CvValue I(int v) {
    return CvValue(new CvExpIntAttr(v));
}
inline CvValue D(double v) {
    return CvValue(new CvExpDoubleAttr(v));
}
inline CvValue S(const char* v) {
    return CvValue(new CvExpStringAttr(v));
}
inline CvValue Dt(unsigned y, unsigned m, unsigned d) {
    return CvValue(new CvExpDateAttr(RWDate(d, m, y)));
}
inline CvValue Tm(unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
    return CvValue(new CvExpTimeAttr(RWTime(RWDate(d, mo, y), h, mi, s)));
}

// "TYPE text", or "null".
inline std::string show(const CvValue& v) {
    if (v.isNull()) return "null";
    RWEString text;
    v.valueAsString(text);
    return std::string(v.typeAsString().data()) + " " + text.data();
}

// What the code under test writes to standard output, up to the first text().
class Stdout {
  public:
    std::string text() {
        _capture.stop();
        return _capture.text();
    }

  private:
    tvtest::CaptureStdout _capture;
};

// The value (or the error text) of an expression, with what it wrote on standard output.
struct Outcome {
    std::string value;
    std::string output;
};
inline Outcome run(const char* text) {
    tvtest::CaptureStdout out;
    CvExpression e(text);
    std::string value = e.isValid() ? show(e.evaluate(nullptr)) : e.errorString().data();
    out.stop();
    return {value, out.text()};
}

}  // namespace ftest
