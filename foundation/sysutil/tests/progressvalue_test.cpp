#include "sysutil/progressvalue.h"

#include <gtest/gtest.h>

namespace {

TEST(Progress, StepsStayWithinTheRange) {
    Progress p(0, 10);
    EXPECT_EQ(p.currentValue(), 0);
    ++p;  // no step yet
    EXPECT_EQ(p.currentValue(), 0);
    p.step(4);
    EXPECT_EQ(p.currentStep(), 4);
    ++p;
    EXPECT_EQ(p.currentValue(), 4);
    ++p;
    EXPECT_EQ(p.currentValue(), 8);
    ++p;  // 12 lies outside
    EXPECT_EQ(p.currentValue(), 8);
    p.progress(-1);
    p.progress(10.5);
    EXPECT_EQ(p.currentValue(), 8);
    p.progress(10);
    EXPECT_EQ(p.currentValue(), 10);
}

TEST(Progress, ResetClearsAbortAndStep) {
    Progress p(2, 5);
    p.step(1);
    ++p;
    p.abort();
    EXPECT_TRUE(p.isAborted());
    p.reset();
    EXPECT_FALSE(p.isAborted());
    EXPECT_EQ(p.currentValue(), 2);
    EXPECT_EQ(p.currentStep(), Progress::noStep);
    ++p;
    EXPECT_EQ(p.currentValue(), 2);
}

}  // namespace
