// The report name finder with CV_LOCALKEYPAD set to 0 (set in the test's environment, read
// once per process): no key is padded.
#include <gtest/gtest.h>

#include "reportcore/reportnamefinder.h"
#include "testsupport/instancepackagefixture.h"

TEST(ReportNameFinderWidth, ZeroPadsNothing) {
    ASSERT_EQ(ReportNameFinder::localKeyWidth(), 0);
    auto gw = instancefixture::fixtureGateway();
    ReportNameFinder f(*gw, nullptr, 10, ",");
    EXPECT_EQ(f.findName(3), "Net A,7,12345");
    EXPECT_EQ(f.findName(2), "Net A,7");
}
