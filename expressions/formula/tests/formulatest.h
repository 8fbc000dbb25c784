// Test helpers: a fixed clock and zone, value construction, captured warning lines.
#pragma once

#include <gtest/gtest.h>

#include "formula/expression.h"
#include "formula/literals.h"
#include "kit/time.h"

namespace ftest {

inline int64_t& micros() {
    static int64_t now = 0;
    return now;
}
inline int64_t clock() {
    return micros();
}

// "Now" is 2004/03/07 14:05:09 in a UTC local zone for the fixture's lifetime.
class FixedTime : public ::testing::Test {
  protected:
    void SetUp() override {
        oldClock_ = rwSetClock(clock);
        oldZone_ = RWZone::local(&RWZone::utc());
        micros() = RWTime(RWDate(7, 3, 2004), 14, 5, 9).posix() * 1000000;
    }
    void TearDown() override {
        rwSetClock(oldClock_);
        RWZone::local(oldZone_);
    }

  private:
    RWClockFunc oldClock_ = nullptr;
    const RWZone* oldZone_ = nullptr;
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

// What the code under test writes to standard output.
class Stdout {
  public:
    Stdout() { ::testing::internal::CaptureStdout(); }
    std::string text() {
        if (!done_) {
            text_ = ::testing::internal::GetCapturedStdout();
            done_ = true;
        }
        return text_;
    }
    ~Stdout() { text(); }

  private:
    bool done_ = false;
    std::string text_;
};

// The value (or the error text) of an expression, with what it wrote on standard output.
struct Outcome {
    std::string value;
    std::string output;
};
inline Outcome run(const char* text) {
    testing::internal::CaptureStdout();
    CvExpression e(text);
    std::string value = e.isValid() ? show(e.evaluate(nullptr)) : e.errorString().data();
    return {value, testing::internal::GetCapturedStdout()};
}

}  // namespace ftest
