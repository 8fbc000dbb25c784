#include "sysutil/status.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

const std::string kRule = std::string(62, '-') + "\n";

class StatusTest : public testing::Test {
  protected:
    void SetUp() override { Status::_errorStream = &out; }
    void TearDown() override {
        Status::_errorStream = nullptr;
        Status::_errorHandler = Status::defaultStatusErrorHandler;
    }
    std::ostringstream out;
};

}  // namespace

TEST_F(StatusTest, WorstCodeWinsAndTheBlockShowsIt) {
    Status s;
    s.error(Status::ERROR, "disk full", "Writing the cache");
    EXPECT_EQ(out.str(), kRule + "ERROR: Writing the cache\n       disk full\n" + kRule);
    out.str("");
    s.error(Status::WARNING, "slow", nullptr);
    EXPECT_EQ(s.code(), Status::ERROR);
    EXPECT_EQ(out.str(), kRule + "ERROR: Writing the cache\n       slow\n" + kRule);
    out.str("");
    s.error(Status::OK, nullptr, nullptr);  // above OK every report reaches the handler
    EXPECT_EQ(out.str(), kRule + "ERROR: Writing the cache\n       slow\n" + kRule);
    s.clear();
    EXPECT_EQ(s.code(), Status::OK);
    EXPECT_EQ(s.text(), "");
}

TEST_F(StatusTest, QuietAtOkAndPlainWithoutHeading) {
    Status s;
    s.error(Status::OK, nullptr, nullptr);
    EXPECT_EQ(out.str(), "");
    s.error(Status::WARNING, "w", "");
    EXPECT_EQ(out.str(), kRule + "WARNING: w\n" + kRule);
    EXPECT_EQ(s.errorCodeAsString(), "WARNING");
    out.str("");
    Status odd;
    odd.error(static_cast<Status::ErrorCode>(7), "x", nullptr);
    EXPECT_EQ(odd.errorCodeAsString(), "");
    EXPECT_EQ(out.str(), kRule + ": x\n" + kRule);
}

TEST_F(StatusTest, ConstructorSetsTheStreamAndHandlersCanBeReplaced) {
    std::ostringstream other;
    Status s(&other);
    EXPECT_EQ(Status::_errorStream, &other);
    static int calls = 0;
    Status::_errorHandler = [](const Status&) { ++calls; };
    s.error(Status::FATAL, "t", "h");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(other.str(), "");
}

TEST_F(StatusTest, FatalEndsTheProcessWithStatus3) {
    Status::_errorStream = nullptr;
    Status s;
    EXPECT_EXIT(s.error(Status::FATAL, "cannot go on", nullptr), testing::ExitedWithCode(3),
                "FATAL: cannot go on");
}
