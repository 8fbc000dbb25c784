#include "sysutil/traffic.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "sysutil/offeredload.h"
#include "testing/capture.h"

namespace {
const char warning[] =
    "Warning! $CV_OFFEREDLOAD not set. Erlang and Poisson offered load calculations will all "
    "return null.\n";

class TrafficFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/offered_load_XXXXXX";
        const int fd = ::mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        ::close(fd);
        path_ = tmpl;
    }
    void TearDown() override {
        ::unlink(path_.c_str());
        ::unsetenv("CV_OFFEREDLOAD");
    }
    void write(const std::string& content) { std::ofstream(path_) << content; }

    std::string path_;
};
}  // namespace

TEST(Traffic, WithoutTheVariableEveryLookupIsNull) {
    ::unsetenv("CV_OFFEREDLOAD");
    tvtest::captureStdout();
    Traffic t;
    EXPECT_EQ(tvtest::capturedStdout(), warning);
    EXPECT_EQ(t.records(), 0);
    EXPECT_TRUE(t.offeredLoadE(10, 0.02).isNull());
    EXPECT_TRUE(t.offeredLoadP(10, 0.02).isNull());
    EXPECT_EQ(t.offeredLoadE(0, 0.02).value(), 0.0);
    EXPECT_EQ(t.offeredLoadE(10, 0.004).value(), 0.0);  // the key rounds to 0
    EXPECT_TRUE(t.offeredLoadE(-1, 0.02).isNull());
}

TEST_F(TrafficFile, ReadsAndInterpolates) {
    write(
        "10 100 520 480\n10 110 560 500\n"
        "10 120 600 -1\n"
        "40 100 3000 2900\n40 120 3200 3100\n"
        "400 0 1000 900\n400 1000 2000 1900\n"
        "10 100 999 999\n");
    ::setenv("CV_OFFEREDLOAD", path_.c_str(), 1);
    tvtest::captureStdout();
    Traffic t;
    EXPECT_EQ(tvtest::capturedStdout(), "");
    EXPECT_EQ(t.records(), 8);  // the repeated record counts, its row does not
    EXPECT_DOUBLE_EQ(t.offeredLoadE(10, 1.05).value(), 5.40);
    EXPECT_DOUBLE_EQ(t.offeredLoadE(10, 1.00).value(), 5.20);
    EXPECT_DOUBLE_EQ(t.offeredLoadP(10, 1.05).value(), 4.90);
    // -1: the largest value added, here from the repeated record whose row was ignored.
    EXPECT_DOUBLE_EQ(t.offeredLoadP(10, 1.20).value(), 9.99);
    EXPECT_DOUBLE_EQ(t.offeredLoadE(10, 0.5).value(), 0.50);     // below the table
    EXPECT_DOUBLE_EQ(t.offeredLoadE(40, 1.1).value(), 31.00);    // step 20
    EXPECT_DOUBLE_EQ(t.offeredLoadE(400, 0.02).value(), 10.02);  // step 1000
    EXPECT_TRUE(t.offeredLoadP(400, 0.02).isNull());
    EXPECT_TRUE(t.offeredLoadE(11, 1.0).isNull());    // no table
    EXPECT_TRUE(t.offeredLoadE(10, -1.0).isNull());   // negative key
    EXPECT_TRUE(t.offeredLoadE(2500, 1.0).isNull());  // beyond the last band
    EXPECT_TRUE(t.offeredLoadE(10, 1e300).isNull());
    ASSERT_NE(t.offeredLoad(40), nullptr);
    EXPECT_EQ(t.offeredLoad(40)->min(), 100);
    EXPECT_EQ(t.offeredLoad(41), nullptr);
}

TEST_F(TrafficFile, BadTokenEndsReading) {
    for (const char* bad :
         {"10 100 520 480\n10 x10 560 500\n10 120 600 550\n", "10 100 520 480\n10 110 5.5e2 500\n",
          "10 100 520 480\n10 110\n", "10 100 520 480\n99999999999 1 1 1\n"}) {
        write(bad);
        ::setenv("CV_OFFEREDLOAD", path_.c_str(), 1);
        tvtest::captureStdout();
        Traffic t;
        EXPECT_EQ(tvtest::capturedStdout(), "Bad data in offered load data file " + path_ +
                                                " after 1 records; reading stopped.\n")
            << bad;
        EXPECT_EQ(t.records(), 1);
    }
}

TEST_F(TrafficFile, UnreadableFile) {
    const std::string missing = path_ + ".absent";
    ::setenv("CV_OFFEREDLOAD", missing.c_str(), 1);
    tvtest::captureStdout();
    Traffic t;
    EXPECT_EQ(tvtest::capturedStdout(),
              "Unable to open offered load data file for reading: " + missing + "\n");
    EXPECT_TRUE(t.offeredLoadE(10, 0.02).isNull());
}
