#include "sysutil/processinfo.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "tracelog/logstream.h"

namespace {

// A "<key>: <n> kB" figure of a /proc file, in kilobytes; -1 when absent.
long long procFigure(const char* file, const std::string& key) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, key.size() + 1, key + ":") == 0)
            return std::stoll(line.substr(key.size() + 1));
    return -1;
}

// Calls `read`, which gives a figure in kilobytes, between two readings of the status
// figure `key`, until it lies between them (the process may grow or shrink meanwhile).
template <class F>
::testing::AssertionResult readsAsStatus(const std::string& key, F read) {
    long long before = 0, value = 0, after = 0;
    for (int attempt = 0; attempt < 50; ++attempt) {
        before = procFigure("/proc/self/status", key);
        value = read();
        after = procFigure("/proc/self/status", key);
        if (before > 0 && value >= std::min(before, after) && value <= std::max(before, after))
            return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << key << " read " << value << " kB between " << before << " and " << after;
}

}  // namespace

TEST(ProcessInfoTest, SizesOfThisProcessMatchItsStatus) {
    ProcessInfo info;
    EXPECT_TRUE(readsAsStatus("VmSize", [&] {
        info.refresh();
        return static_cast<long long>(info.getProcessSize()) / 1024;
    }));
    EXPECT_TRUE(readsAsStatus("VmRSS", [&] {
        info.refresh();
        return static_cast<long long>(info.getResidentSize()) / 1024;
    }));
    EXPECT_EQ(std::fmod(info.getProcessSize(), 1024.0), 0.0);
    EXPECT_GT(info.getPhysicalMemoryUsedPct(), 0.0f);
    EXPECT_LT(info.getPhysicalMemoryUsedPct(), 100.0f);
    EXPECT_EQ(info.pid(), ::getpid());
    EXPECT_EQ(ProcessInfo(::getpid()).pid(), ::getpid());

    CvProcFS self;
    EXPECT_TRUE(readsAsStatus("VmSize", [&] {
        self.refresh();
        return static_cast<long long>(self.processSize() / 1024);
    }));

    EXPECT_EQ(ProcessInfo::totalPhysicalMemoryKb(),
              static_cast<double>(procFigure("/proc/meminfo", "MemTotal")));
}

TEST(ProcessInfoTest, MissingProcessGivesZeroSizesAndATraceLine) {
    std::ostringstream log;
    CvLogStream::setstream(&log);
    ProcessInfo info(INT_MAX);
    CvLogStream::setstream(nullptr);
    EXPECT_EQ(info.pid(), INT_MAX);
    EXPECT_EQ(info.getProcessSize(), 0.0);
    EXPECT_EQ(info.getResidentSize(), 0.0);
    EXPECT_NE(log.str().find("ProcessInfo::update()"), std::string::npos);
    EXPECT_NE(log.str().find("Error: Failed to open process file (/proc/2147483647/statm). No "
                             "such file or directory"),
              std::string::npos)
        << log.str();
}

TEST(ProcessInfoTest, FailedRefreshKeepsTheMemoryShare) {
    ProcessInfo info(INT_MAX);
    info.setMemoryUsedPct_Unsafe(0x4000);
    info.setImageSize_Unsafe(3);
    EXPECT_EQ(info.getPhysicalMemoryUsedPct(), 50.0f);
    EXPECT_EQ(info.getProcessSize(), 3072.0);
    std::ostringstream log;
    CvLogStream::setstream(&log);
    info.refresh();
    CvLogStream::setstream(nullptr);
    EXPECT_EQ(info.getProcessSize(), 0.0);
    EXPECT_EQ(info.getPhysicalMemoryUsedPct(), 50.0f);
}

TEST(ProcessInfoTest, UserNamesComeFromThePasswordDatabase) {
    const passwd* real = ::getpwuid(::getuid());
    const passwd* effective = ::getpwuid(::geteuid());
    ASSERT_NE(real, nullptr);
    ASSERT_NE(effective, nullptr);
    const std::string realName = real->pw_name, effectiveName = effective->pw_name;
    EXPECT_EQ(CvUsername::getRealUsername(), realName.c_str());
    EXPECT_EQ(CvUsername::getEffectiveUsername(), effectiveName.c_str());
    EXPECT_EQ(CvUsername::getLoginUsername(), effectiveName.c_str());
    const CvUsername snapshot;
    EXPECT_EQ(snapshot.realName, realName.c_str());
    EXPECT_EQ(snapshot.effectiveUid, ::geteuid());
    EXPECT_EQ(snapshot.realUid, ::getuid());
}
