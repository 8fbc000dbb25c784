// What loaders' dependency tables cost the real cvpm in resident memory, at its default
// bounds: fifteen loaders of 1,000,000 rows, each a process of its own, and one process of
// four loader connections of 1,000,000 rows each. cvpm's peak (VmHWM) over what it held
// before stays within the entries its bounds allow at about 240 bytes an entry, plus the
// messages being read; past the bounds the tables are refused with the reason. Measured
// only in a tree without sanitizers (the release tree), alone on the machine.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "dependloaders.h"
#include "procmgr/dataconflict.h"
#include "testing/cvpm.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {

bool measurable() {
    return TELVORA_MEMORY_MEASURABLE != 0;
}

// Bytes an entry may take in cvpm (its entry, its key's bucket and index), and what the
// messages being read may hold besides.
constexpr double kEntryBytes = 256;
constexpr double kMessagesBytes = 128.0 * (1 << 20);

class DependMemoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!measurable()) GTEST_SKIP() << "resident memory is measured only without sanitizers";
    }
    std::string address(const tvtest::RealCvpm& cvpm) { return cvpm.port() + "@127.0.0.1"; }
    // The peak over what cvpm held before, in bytes.
    static double growth(const tvtest::RealCvpm& cvpm, long beforeKb) {
        return (dependloaders::statusKb(cvpm.pid(), "VmHWM") - beforeKb) * 1024.0;
    }
    tvtest::ScratchDir dir_;
};

TEST_F(DependMemoryTest, FifteenLoadersOfAMillionRowsAreHeldWithinTheTotalBound) {
    const tvtest::RealCvpm cvpm(CVPM_PROGRAM, dir_.str());
    const long before = dependloaders::statusKb(cvpm.pid(), "VmRSS");
    ASSERT_GT(before, 0);
    std::vector<std::unique_ptr<tvtest::Child>> held;
    const dependloaders::Crowd crowd =
        dependloaders::crowd(DEPEND_LOADER, address(cvpm), 15, 1000000, 1, 600, &held);
    size_t refused = 0;
    for (const auto& results : crowd.results) {
        ASSERT_EQ(results.size(), 1u);
        if (results[0] == "connection 1: OK") continue;
        ++refused;
        EXPECT_NE(results[0].find("more than 4000000 in all (CVPM_MAX_DEPEND_TOTAL)"), std::string::npos)
            << results[0];
    }
    EXPECT_GT(refused, 0u);
    const double grew = growth(cvpm, before);
    const double allowed = CvDataConflict::kDefaultTotalLimit * kEntryBytes + kMessagesBytes;
    EXPECT_LE(grew, allowed) << grew / (1 << 20) << " MiB";
    EXPECT_FALSE(crowd.connectLost);
    EXPECT_FALSE(crowd.connectSeconds.empty()) << "no CONNECT was answered while the tables arrived";
    std::cout << "cvpm grew " << grew / (1 << 20) << " MiB (allowed " << allowed / (1 << 20)
              << " MiB); CONNECTs answered while the tables arrived: " << crowd.connectSeconds.size()
              << ", slowest " << crowd.slowest() << " s, median " << crowd.median() << " s\n";
}

TEST_F(DependMemoryTest, FourLoaderConnectionsOfOneProcessAreHeldWithinTheProcessBound) {
    const tvtest::RealCvpm cvpm(CVPM_PROGRAM, dir_.str());
    const long before = dependloaders::statusKb(cvpm.pid(), "VmRSS");
    ASSERT_GT(before, 0);
    std::vector<std::unique_ptr<tvtest::Child>> held;
    const dependloaders::Crowd crowd =
        dependloaders::crowd(DEPEND_LOADER, address(cvpm), 1, 1000000, 4, 600, &held);
    ASSERT_EQ(crowd.results[0].size(), 4u);
    EXPECT_EQ(crowd.results[0][0], "connection 1: OK");
    for (size_t c = 1; c < 4; ++c)
        EXPECT_NE(crowd.results[0][c].find("Too many data dependencies: 1000000 held and 10000 more sent, "
                                           "more than 1000000 for one process (CVPM_MAX_DEPEND_ROWS)"),
                  std::string::npos)
            << crowd.results[0][c];
    const double grew = growth(cvpm, before);
    const double allowed = CvDataConflict::kDefaultOwnerLimit * kEntryBytes + kMessagesBytes;
    EXPECT_LE(grew, allowed) << grew / (1 << 20) << " MiB";
    std::cout << "cvpm grew " << grew / (1 << 20) << " MiB (allowed " << allowed / (1 << 20) << " MiB)\n";
}

}  // namespace
