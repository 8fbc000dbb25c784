// The "#WARP" lines under CV_SUPPRESSWARP and CV_DEVELOPMENT. Both switches are read when
// the library loads, so each setting runs in a child process of this program.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "warplines.h"

namespace {

// The child's printed log under the given settings.
std::string childLog(const std::string& settings) {
    const std::string command = "env -u CV_SUPPRESSWARP -u CV_DEVELOPMENT " + settings +
                                " TV_WARP_CHILD=1 /proc/" + std::to_string(::getpid()) +
                                "/exe --gtest_filter=WarpLines.Child 2>/dev/null";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

}  // namespace

// Runs only in a child: prints the log between two marks.
TEST(WarpLines, Child) {
    if (!std::getenv("TV_WARP_CHILD")) GTEST_SKIP() << "child only";
    std::printf("<<<%s>>>\n", warplines::logged().c_str());
}

TEST(WarpLines, BySwitches) {
    struct Case {
        const char* settings;
        bool written;
    };
    for (const Case c : {Case{"", true}, Case{"CV_SUPPRESSWARP=1", false}, Case{"CV_SUPPRESSWARP=1 CV_DEVELOPMENT=1", true},
                         Case{"CV_DEVELOPMENT=1", true}}) {
        const std::string log = childLog(c.settings);
        ASSERT_NE(log.find("<<<FE = calls\n"), std::string::npos) << c.settings << ": " << log;
        const bool field = log.find("#WARP\tCalls\tprotect(cvn_cell_h.calls)\n") != std::string::npos;
        const bool attempts = log.find("#WARP\tMean Attempts\t_Cv_BHValue / _Cv_BHCount \n") != std::string::npos;
        EXPECT_EQ(field, c.written) << c.settings << ": " << log;
        EXPECT_EQ(attempts, c.written) << c.settings << ": " << log;
        if (!c.written) {
            EXPECT_EQ(log.find("#WARP"), std::string::npos) << c.settings;
        }
    }
}
