// The commander's environment in process on the fake kit clock: the collated log's name
// and content, and the event's time.
#include <gtest/gtest.h>
#include <unistd.h>

#include "commanderfixture.h"
#include "intake/commanderenv.h"
#include "sysutil/args.h"
#include "testing/clock.h"

namespace {

using namespace commandertest;

class CommanderInProcess : public CommanderWorld {};

TEST_F(CommanderInProcess, TheCollatedLogHoldsTheCommandersLogThenTheLoadersInOrderOfEnding) {
    actions({{"7", "A", "", "L1"}, {"7", "B", "", "L1"}});
    plan("A:sleep3/0,B:0");
    const std::string file = drop("f1.dat");
    int status = -1;
    {
        tvtest::FakeClock clock(2004, 1, 1, 12, 0, 5);
        tvtest::DescriptorCapture out(STDOUT_FILENO, dir.file("stdout"));
        tvtest::DescriptorCapture err(STDERR_FILENO, dir.file("stderr"));
        CommanderEnv env;
        std::vector<std::string> words = commanderArgs(file, "7");
        words[0] = "";
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        Args args(static_cast<int>(argv.size()), argv.data());
        ASSERT_TRUE(env.parseArgs(args));
        ASSERT_TRUE(env.startup());
        env.process();
        status = env.exitStatus();
    }
    EXPECT_EQ(status, 0);
    const std::string name = "f1.dat.7.2004-01-01::12:00:05";
    EXPECT_EQ(filesIn(ld), std::vector<std::string>{name});
    const std::string text = tvtest::readText(ld + "/" + name);
    const size_t renamed = text.find("Commander <7> renamed " + file + " to " + ok + "/f1.dat.\n");
    const size_t endedB = text.find("Commander: Loader B (");
    const size_t endedA = text.find("Commander: Loader A (");
    EXPECT_NE(renamed, std::string::npos) << text;
    EXPECT_LT(endedB, endedA) << text;
    EXPECT_EQ(text.substr(text.size() - 18), "loader B\nloader A\n") << text;
    EXPECT_LT(renamed, text.size() - 18);

    const auto rows = events();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][3], ld + "/" + name);
    EXPECT_EQ(rows[0][9], "2004-01-01 12:00:05");
}

}  // namespace
