// The version banner with the build time a program registers for itself.
#include <gtest/gtest.h>

#include <string>

#include "sysutil/version.h"

namespace {

std::string banner(const char* program, const char* format) {
    return versionString(program, format).str();
}

TEST(VersionString, UsesTheProgramsOwnBuildTime) {
    setProgramBuildTime("Dec  5 2011", "12:13:06");
    const std::string line = banner("cvpm", "%Y/%m/%d %H:%M:%S");
    EXPECT_EQ(line.rfind("Corvane cvpm for Telvora 8.0.7.10.01 (built ", 0), 0u) << line;
    EXPECT_EQ(line.substr(line.size() - 21), " 2011/12/05 12:13:06)") << line;
    setProgramBuildTime("Mar 17 2024", "08:09:10");
    EXPECT_EQ(banner("cvpm", "%Y/%m/%d %H:%M:%S").substr(line.size() - 21),
              " 2024/03/17 08:09:10)");
    // Two programs built at different times differ in the time alone.
    EXPECT_EQ(banner("cvpm", "%Y").substr(0, line.size() - 21 + 1),
              line.substr(0, line.size() - 21 + 1));
}

TEST(VersionString, AnEmptyNameAndAnEmptyFormat) {
    setProgramBuildTime("Jan  1 2020", "00:00:00");
    const std::string line = banner("", "");
    EXPECT_EQ(line.rfind("Corvane  Telvora 8.0.7.10.01 (built ", 0), 0u) << line;
    EXPECT_EQ(line.substr(line.size() - 2), " )") << line;
    EXPECT_EQ(line.find(" for "), std::string::npos) << line;
}

}  // namespace
