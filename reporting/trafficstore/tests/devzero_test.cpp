// The development trace of the busy-hour trend sums follows the one development switch:
// this program runs with CV_DEVELOPMENT=0, which is off; a non-zero value turns it on.
#include "trafficstore/bhinstancemanager.h"

#include <gtest/gtest.h>

#include <string>

#include "bhfixture.h"
#include "formula/trending.h"
#include "predict/bhdata.h"
#include "reportdefs/busyhourdeterminerdef.h"
#include "testing/capture.h"
#include "tracelog/trace.h"
#include "trending/lrdata.h"
#include "trending/lrdatamanager.h"

TEST(DevelopmentSwitch, ZeroIsOffAndNonZeroIsOn) {
    ASSERT_STREQ(std::getenv("CV_DEVELOPMENT"), "0");
    BHInstanceManager m(bhtest::dictionary(), BusyHourDeterminerDef("BH1", "6", "7", "f1", "x", 0, 2, 0),
                        CvTimeAggregation(TimeAggWeek), "");
    const RWTime period(RWDate(1, 1, 2024), 0);
    for (int k = 0; k < 2; ++k)
        m.accumulate(BHData("100", "fk100", period, RWTime(RWDate(static_cast<unsigned>(1 + k), 1, 2024), 10),
                            10.0 + k, 5.0 + k));
    const struct {
        const char* value;
        bool traced;
    } cases[] = {{"0", false}, {"1", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        __envCVDevelopment.putEnv(c.value);
        LRDataManager cache(nullptr, nullptr, LRData::InMemory);
        tvtest::CaptureStderr err;
        EXPECT_EQ(m.storeRawBHData(7, nullptr, 2, &cache, LRData::InMemory), 1);
        const std::string said = err.take();
        EXPECT_EQ(said.find("Attempting to create new LRData") != std::string::npos, c.traced) << said;
    }
    __envCVDevelopment.putEnv("0");
}
