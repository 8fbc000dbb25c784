// The study log: the time stamp, one level-2 log call per entry, the connection form.
#include "qsxstudy/qsxlogstudy.h"

#include <ctime>
#include <iosfwd>
#include <stdexcept>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "qsxstudy/qsxconnection.h"
#include "sysutil/loguser.h"
#include "testing/capture.h"

namespace {

// Keeps every log call with its level.
class RecordingLog : public LogUser {
  public:
    void log(const char* text, VerbosityLevel level) override { calls.emplace_back(text, level); }
    ErrorResponse logError(const char*, const char*) override { return ErrorResponse(1, 0); }
    std::ostream& errorStream() override { throw std::logic_error("not used"); }
    int currentExitStatus() override { return 0; }
    std::vector<std::pair<std::string, int>> calls;
};

class QuietEnv : public LogUserEnv {
  public:
    QuietEnv() : LogUserEnv("qsx") { _verbosity = 1; }
};

std::string localNow() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S: ", &tm);
    return buffer;
}

}  // namespace

TEST(QSXLogStudy, PreambleIsTheLocalTimeStamp) {
    QSXLogStudy writer;
    const std::string before = localNow();
    const std::string p = writer.preamble().str();
    const std::string after = localNow();
    EXPECT_TRUE(std::regex_match(p, std::regex(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d: $)"))) << p;
    EXPECT_EQ(p.size(), 21u);
    EXPECT_TRUE(p == before || p == after) << p << " / " << before;
}

TEST(QSXLogStudy, EachEntryIsOneLevelTwoCall) {
    QSXLogStudy writer;
    RecordingLog log;
    QSXShellConnection ssh("1-2", "ssh", "omp1");
    writer.writeLog(log, "Configuring OMP Service\n");
    writer.writeLog(log, &ssh, "TASK 7: ", "ls");
    writer.writeLog(log, nullptr, "TASK 7: ", "ls");
    writer.writeLog(log, "no line end");
    ASSERT_EQ(log.calls.size(), 4u);
    const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d: )");
    const std::vector<std::string> bodies = {"Configuring OMP Service\n", "TASK 7: ssh omp1 ls\n",
                                             "TASK 7: ls\n", "no line end"};
    for (size_t i = 0; i < bodies.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log.calls[i].second, 2);
        EXPECT_TRUE(std::regex_search(log.calls[i].first, stamp));
        EXPECT_EQ(log.calls[i].first.substr(21), bodies[i]);
    }

    // The program's log at verbosity 1 writes none of it.
    QuietEnv quiet;
    tvtest::captureStderr();
    writer.writeLog(quiet, "Configuring OMP Service\n");
    writer.writeLog(quiet, &ssh, "TASK 7: ", "ls");
    EXPECT_EQ(tvtest::capturedStderr(), "");
}
