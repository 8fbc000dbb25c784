// The ranked days written to standard error with CV_SHOWBUSYHOURRESULT set (read when the
// library loads: a program of its own), over the loaded fixture of one cell.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "nhighloadfixture.h"
#include "trafficstore/bhinstancemanager.h"

namespace {

using nhighload::OneHourMissing;

TEST_F(OneHourMissing, TheRankedDaysAreDumpedToStandardError) {
    testing::internal::CaptureStderr();
    std::unique_ptr<BHInstanceManager> nHigh(engine->determineNHighDays());
    const std::string dumped = testing::internal::GetCapturedStderr();
    ASSERT_NE(nHigh, nullptr);
    // Ranks 0 and 1 of the cell's valid hours 00:00, 01:00 and 03:00 (drops = the hour).
    for (const auto& [rank, hour] : {std::pair{0, 3}, std::pair{1, 1}}) {
        const std::string line = "BUSY HOUR FOR: " + std::to_string(rank) + " 101, ";
        const std::string at =
            std::string(" ==> ") + RWTime(RWDate(1, 3, 2024), static_cast<unsigned>(hour)).asString().data() + "  " +
            std::to_string(hour) + "\n";
        const size_t from = dumped.find(line);
        ASSERT_NE(from, std::string::npos) << dumped;
        EXPECT_NE(dumped.find(at, from), std::string::npos) << dumped;
    }
}

}  // namespace
