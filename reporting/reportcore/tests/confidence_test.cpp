// The confidence factor: the share of rows that passed a table's row filter.
#include "reportcore/confidencereport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(ConfidenceReport, PassedOverAllRows) {
    const struct {
        double passed, rejected, factor;
    } cases[] = {{3, 1, 0.75}, {0, 5, 0}, {4, 0, 1}, {2, 1, 0.6666666666666666}, {1e300, 1e300, 0.5}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(ConfidenceReport::calculateConfidenceFactor(c.passed, c.rejected), c.factor)
            << c.passed << " " << c.rejected;
    EXPECT_EQ(ConfidenceReport::calculateConfidenceFactor(2, 1), 2.0 / 3.0);
    EXPECT_TRUE(std::isnan(ConfidenceReport::calculateConfidenceFactor(0, 0)));
}

}  // namespace
