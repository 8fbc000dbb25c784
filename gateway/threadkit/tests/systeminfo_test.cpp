// SystemInfo over the host's /proc/meminfo and over meminfo texts of the test's.
#include "threadkit/systeminfo.h"

#include <gtest/gtest.h>

#include "testing/scratch.h"

namespace {

TEST(SystemInfoTest, TheHostsFreePercentageLiesBetweenZeroAndHundred) {
    SystemInfo info;
    info.startup();
    EXPECT_TRUE(info.isRunning());
    const double pct = info.getFreeMemoryPct();
    EXPECT_GE(pct, 0.0);
    EXPECT_LE(pct, 100.0);
    EXPECT_TRUE(info.sample());
    info.shutdown();
    EXPECT_FALSE(info.isRunning());
}

TEST(SystemInfoTest, FreePercentageOfMeminfoTexts) {
    struct Case {
        const char* text;
        double pct;
    };
    const Case cases[] = {
        {"MemTotal: 1000 kB\nMemFree: 10 kB\nMemAvailable: 575 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n", 57.5},
        {"MemTotal: 600 kB\nMemAvailable: 100 kB\nSwapTotal: 400 kB\nSwapFree: 400 kB\n", 50.0},
        {"MemTotal: 1000 kB\nMemAvailable: 2000 kB\n", 100.0},
        {"MemTotal: 0 kB\nMemAvailable: 0 kB\n", -1.0},
        {"MemAvailable: 10 kB\n", -1.0},
        {"garbage\n\n:::\nMemTotal: x\n", -1.0},
        {"", -1.0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(SystemInfo::freePercentOf(c.text), c.pct) << c.text;
}

TEST(SystemInfoTest, AnUnreadableFileKeepsTheLastSample) {
    tvtest::ScratchDir dir;
    const std::string file = dir.file("meminfo");
    tvtest::writeText(file, "MemTotal: 1000 kB\nMemAvailable: 150 kB\n");
    SystemInfo info(file, 1);
    info.startup();
    EXPECT_DOUBLE_EQ(info.getFreeMemoryPct(), 15.0);
    tvtest::writeText(file, "nothing\n");
    EXPECT_FALSE(info.sample());
    EXPECT_DOUBLE_EQ(info.getFreeMemoryPct(), 15.0);
}

}  // namespace
