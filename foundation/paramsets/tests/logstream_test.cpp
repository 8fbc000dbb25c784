#include "paramsets/logstream.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/capture.h"
#include "testing/formentry.h"
#include "testing/logsink.h"
#include "testing/scratch.h"

using tvtest::readText;
using tvtest::ScratchDir;

namespace {

std::vector<std::string> received;

void collect(char* text) {
    received.emplace_back(text);
}

class LogstreamTest : public ::testing::Test {
  protected:
    void SetUp() override { received.clear(); }
    Logstream stream{collect};
};

}  // namespace

TEST_F(LogstreamTest, NumbersTakeTheirFieldWidthsAndPrecision) {
    stream << 42 << 3.14159 << 7L << 'x' << "text" << endl;
    EXPECT_EQ(received,
              (std::vector<std::string>{"    42", "  3.14", "     7", "x", "text", "\n"}));
    stream.intWidth = 2;
    stream.precision = 0;
    stream << 12345 << 2.5;
    EXPECT_EQ(received[6], "12345");
    EXPECT_EQ(received[7], "     2");
}

TEST_F(LogstreamTest, TeeFileGetsACopyOfEveryTextAndAnEmptyNameKeepsIt) {
    ScratchDir dir{ScratchDir::Enter};
    stream.tee(dir.file("tee.log").c_str());
    stream.tee("");
    stream.tee(nullptr);
    EXPECT_EQ(stream.teeFile(), dir.file("tee.log"));
    stream << "one " << 2 << endl;
    EXPECT_EQ(readText(dir.file("tee.log")), "one      2\n");
    EXPECT_EQ(received.size(), 3u);
}

TEST_F(LogstreamTest, UnopenableTeeFileIsReportedThroughTheHandlerAfterEachText) {
    ScratchDir dir{ScratchDir::Enter};
    const std::string missing = dir.file("no/such/dir/tee.log");
    stream.tee(missing.c_str());
    stream << "hello";
    EXPECT_EQ(received, (std::vector<std::string>{"hello", "Logstream::tee: Cannot open tee file ",
                                                  missing, ".\n"}));
}

TEST(CVTraceLine, FunctionIsPaddedToFortyColumnsButNeverCut) {
    std::ostringstream os;
    CVTrace("f()", 17, "message", os);
    EXPECT_EQ(os.str(), "f()" + std::string(37, ' ') + "| message\n");
    const std::string longName(45, 'n');
    os.str("");
    CVTrace(longName.c_str(), 0, "m", os);
    EXPECT_EQ(os.str(), longName + "| m\n");
    os.str("");
    CVTrace(nullptr, 0, "", os);
    EXPECT_EQ(os.str(), std::string(40, ' ') + "| \n");
}

TEST(RouteStreamsTest, ClosedLogFileIsReportedAndNothingIsRouted) {
    std::ofstream closed;
    tvtest::CaptureStderr err;
    RouteStreams routed(closed);
    EXPECT_EQ(routed.isValid(), 0);
    EXPECT_EQ(err.text(),
              "RouteStreams::RouteStreams(ofstream& logFile). Program error - Initializing streams "
              "with bad log file.\n");
}

TEST(RouteStreamsTest, StandardOutputAndErrorGoIntoTheLogFile) {
    ScratchDir dir{ScratchDir::Enter};
    const int savedOut = ::dup(STDOUT_FILENO);
    const int savedErr = ::dup(STDERR_FILENO);
    ASSERT_GE(savedOut, 0);
    ASSERT_GE(savedErr, 0);
    int valid = 0;
    {
        std::ofstream log(dir.file("route.log"));
        RouteStreams routed(log);
        valid = routed.isValid();
        ASSERT_EQ(::write(STDOUT_FILENO, "out\n", 4), 4);
        ASSERT_EQ(::write(STDERR_FILENO, "err\n", 4), 4);
    }
    ::dup2(savedOut, STDOUT_FILENO);
    ::dup2(savedErr, STDERR_FILENO);
    ::close(savedOut);
    ::close(savedErr);
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(readText(dir.file("route.log")), "out\nerr\n");
}
