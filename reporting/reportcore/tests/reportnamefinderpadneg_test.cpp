// The report name finder with a negative CV_LOCALKEYPAD (set in the test's environment):
// it counts as 0.
#include <gtest/gtest.h>

#include "reportcore/reportnamefinder.h"
#include "testsupport/instancepackagefixture.h"

TEST(ReportNameFinderWidth, NegativeCountsAsZero) {
    ASSERT_EQ(ReportNameFinder::localKeyWidth(), 0);
    auto gw = instancefixture::fixtureGateway();
    ReportNameFinder f(*gw, nullptr, 10, ",");
    EXPECT_EQ(f.findName(3), "Net A,7,12345");
}
