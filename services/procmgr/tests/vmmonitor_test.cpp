// The virtual-memory monitor over a real process manager (its daily log), with samplers of
// the test's that count their reads, and once over the host's sampler.
#include "procmgr/vmmonitor.h"

#include <gtest/gtest.h>

#include "pmfixture.h"
#include "testing/capture.h"

using pmtest::count;
using pmtest::PMFixture;

namespace {

class FixedSampler : public CvVMSampler {
  public:
    FixedSampler(double pct, int& reads) : _pct(pct), _reads(reads) {}
    double getFreeMemoryPct() override {
        ++_reads;
        return _pct;
    }

  private:
    double _pct;
    int& _reads;
};

class VMMonitorTest : public PMFixture {
  protected:
    std::unique_ptr<CvVMMonitor> monitor(double critical, double freePct) {
        return std::make_unique<CvVMMonitor>(*pm_, critical, [this] { ++stops; },
                                             std::make_unique<FixedSampler>(freePct, reads));
    }
    int reads = 0;
    int stops = 0;
};

TEST_F(VMMonitorTest, TheCriticalPercentageIsClampedWithTwoTraceLines) {
    struct Case {
        double given, kept;
        const char* error;
        const char* info;
    };
    const Case cases[] = {
        {0.5, 1.0, "Error: Invalid value for low vm - 0.500000", "Info: low vm - 1.000000"},
        {25.0, 20.0, "Error: Invalid value for low vm - 25.000000", "Info: low vm - 20.000000"},
        {5.0, 5.0, nullptr, nullptr},
        {1.0, 1.0, nullptr, nullptr},
        {20.0, 20.0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        tvtest::CaptureStderr err;
        const std::string before = logText();
        auto m = monitor(c.given, 50.0);
        EXPECT_DOUBLE_EQ(m->criticalFreePercent(), c.kept);
        const std::string written = err.text() + logText().substr(before.size());
        if (c.error) {
            const size_t e = written.find(c.error);
            EXPECT_NE(e, std::string::npos) << written;
            EXPECT_LT(e, written.find(c.info));
            EXPECT_NE(written.find("CvVMMonitor::CvVMMonitor()"), std::string::npos);
        } else {
            EXPECT_EQ(written.find("low vm"), std::string::npos) << written;
        }
    }
}

TEST_F(VMMonitorTest, EveryTenthCallSamplesAndTheFirstReportsTheUse) {
    auto m = monitor(5.0, 57.5);
    EXPECT_EQ(m->check(), 1);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(count(logText(), "Virtual memory usage:  42.5%\n"), 1u) << logText();
    for (int call = 2; call <= 10; ++call) EXPECT_EQ(m->check(), 1);
    EXPECT_EQ(reads, 1) << "calls 2 to 10 read nothing";
    EXPECT_EQ(m->check(), 1);
    EXPECT_EQ(reads, 2);
    for (int call = 12; call <= 900; ++call) m->check();
    EXPECT_EQ(count(logText(), "Virtual memory usage: "), 1u) << "no report before call 901";
    m->check();
    EXPECT_EQ(count(logText(), "Virtual memory usage:  42.5%\n"), 2u);
    EXPECT_EQ(stops, 0);
}

TEST_F(VMMonitorTest, HighUseWarnsOnEverySampleWithoutAReport) {
    auto m = monitor(5.0, 15.0);
    for (int call = 1; call <= 30; ++call) EXPECT_EQ(m->check(), call % 10 == 1 ? 0 : 1) << call;
    EXPECT_EQ(count(logText(),
                    "Virtual memory usage: Warning, exceeding 80% usage threshold.  85.0%\n"),
              3u);
    EXPECT_EQ(count(logText(), "Virtual memory usage: "), 3u);
    EXPECT_EQ(stops, 0);
}

TEST_F(VMMonitorTest, LowFreeMemoryStopsEverythingAgainOnEverySample) {
    auto m = monitor(5.0, 3.0);
    for (int call = 1; call <= 20; ++call) m->check();
    EXPECT_EQ(count(logText(), "Virtual memory usage: broke 5.000000% free critical threshold. "
                               "Telvora shutting down.\n"),
              2u);
    EXPECT_EQ(stops, 2);
}

TEST_F(VMMonitorTest, TheHostsSamplerAnswersAPercentage) {
    int stopsSeen = 0;
    CvVMMonitor m(*pm_, 1.0, [&] { ++stopsSeen; });
    m.check();
    const std::string log = logText();
    const size_t at = log.find("Virtual memory usage: ");
    ASSERT_NE(at, std::string::npos) << log;
    const std::string rest = log.substr(at + 22);
    double use = -1.0;
    if (rest.rfind("Warning", 0) == 0)
        use = std::stod(rest.substr(rest.find("threshold. ") + 11));
    else if (rest.rfind("broke", 0) != 0)
        use = std::stod(rest);
    if (rest.rfind("broke", 0) != 0) {
        EXPECT_GE(use, 0.0);
        EXPECT_LE(use, 100.0);
    }
}

}  // namespace
