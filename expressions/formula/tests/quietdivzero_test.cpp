// CV_QUIETDIVZERO silences the division warnings, not the power warning. The switch is
// read at its first use, so this program sets it before any division.
#include <gtest/gtest.h>

#include "formulatest.h"
#include "tracelog/trace.h"

using ftest::D;
using ftest::I;

TEST(QuietDivZero, SilencesDivisionWarningsOnly) {
    CvEnvironment("CV_QUIETDIVZERO").putEnv("yes");
    ASSERT_TRUE(CvValueBody::quietDivZero());
    {
        ftest::Stdout out;
        EXPECT_TRUE(I(5).DIV(I(0)).isEmpty());
        EXPECT_TRUE(I(5).MOD(I(0)).isEmpty());
        EXPECT_TRUE(D(1.5).DIV(D(0.0)).isEmpty());
        EXPECT_EQ(out.text(), "");
    }
    ftest::Stdout out;
    EXPECT_TRUE(D(0.0).POW(D(-1.0)).isEmpty());
    EXPECT_EQ(out.text(), "Expression Warning: In 0 ^ -1\nNumerical result out of range\n");
}
