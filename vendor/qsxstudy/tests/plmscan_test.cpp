// The log scan of a PLM start over canned logs: which expected start lines the program's
// log confirms, and which stop blocks and stop commands that collects.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qsxstudy/plmdef.h"
#include "qsxstudy/qsxprocessor.h"
#include "sysutil/args.h"
#include "testing/scratch.h"
#include "testing/socket.h"

namespace {

std::string str(const RWCString& s) {
    return std::string(s.data(), s.length());
}

class NoLog : public LogUser {
  public:
    void log(const char*, VerbosityLevel) override {}
    ErrorResponse logError(const char*, const char*) override { return ErrorResponse(1, 0); }
    std::ostream& errorStream() override { throw std::logic_error("not used"); }
    int currentExitStatus() override { return 0; }
};

std::string started(const std::string& key) {
    return "17: Started PLM mode 1 study on VoiceLAF " + key;
}
// A line as the host's echo writes it into the log.
std::string echoed(const std::string& key) {
    return "2026/12/31 17:00:00: TASK " + started(key);
}

class PLMScan : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string greeting(8, '\0');
        greeting[0] = 4;
        const std::string text = "cvtm.greetings";
        const uint32_t length = htonl(static_cast<uint32_t>(text.size()));
        std::memcpy(&greeting[4], &length, 4);
        pair.send(greeting + text);
        logFile = dir.file("qsx.log");
        std::vector<std::string> words{"qsx", "-socket", std::to_string(pair.near), "-l", logFile, "-jobId", "42"};
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        Args args(static_cast<int>(words.size()), argv.data());
        pair.releaseNear();
        proc = std::make_unique<QSXProcessor>(nullptr);
        ASSERT_EQ(proc->startLink(args), 1);
    }

    tvtest::ScratchDir dir;
    tvtest::Pair pair;
    std::string logFile;
    std::unique_ptr<QSXProcessor> proc;
    NoLog log;
};

TEST_F(PLMScan, ExpectedLinesConfirmedByTheLog) {
    const struct Case {
        const char* what;
        std::vector<std::string> lines;  // appended to the log
        std::vector<std::string> keys;   // the expected lines' full keys, in list order
        std::vector<std::string> confirmed;
    } cases[] = {
        {"each element by its own line, in list order whatever the log's",
         {echoed("1-7-12-2-6"), "other output", echoed("1-7-12-2-5")},
         {"1-7-12-2-5", "1-7-12-2-6"},
         {"1-7-12-2-5", "1-7-12-2-6"}},
        {"the same success line twice confirms once",
         {echoed("1-7-12-2-5"), echoed("1-7-12-2-5")},
         {"1-7-12-2-5", "1-7-12-2-6"},
         {"1-7-12-2-5"}},
        {"twice expected, twice in the log: both",
         {echoed("1-7-12-2-5"), echoed("1-7-12-2-5")},
         {"1-7-12-2-5", "1-7-12-2-5"},
         {"1-7-12-2-5", "1-7-12-2-5"}},
        {"a longer key's line does not confirm the shorter key",
         {echoed("1-7-12-2-55")},
         {"1-7-12-2-5", "1-7-12-2-55"},
         {"1-7-12-2-55"}},
        {"leading and trailing blanks aside",
         {"   " + echoed("1-7-12-2-6") + "  \t"},
         {"1-7-12-2-6"},
         {"1-7-12-2-6"}},
        {"kept by the filter in any case, confirmed only in the exact one",
         {"2026/12/31 17:00:00: TASK 17: STARTED PLM MODE 1 STUDY ON VOICELAF 1-7-12-2-5"},
         {"1-7-12-2-5"},
         {}},
        {"another task's line",
         {"2026/12/31 17:00:00: TASK 170: Started PLM mode 1 study on VoiceLAF 1-7-12-2-5"},
         {"1-7-12-2-5"},
         {}},
        {"a failure line",
         {"2026/12/31 17:00:00: TASK 17: Failed to start PLM mode 1 study on VoiceLAF 1-7-12-2-5."},
         {"1-7-12-2-5"},
         {}},
        {"no success line for four elements",
         {"TASK 17 - Return status for ECP 1-7: 1"},
         {"1-7-12-2-5", "1-7-12-2-55", "1-7-12-2-6", "1-7-12-2-7"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text;
        for (const std::string& line : c.lines) text += line + "\n";
        ASSERT_TRUE(tvtest::writeText(logFile, text));
        PLMDef def("17", log);
        std::vector<RWEString> expected;
        for (const std::string& key : c.keys) {
            expected.emplace_back(started(key).c_str());
            def.stopBlocks().emplace_back(("block " + key + "\n").c_str());
            def.stopCommands().emplace_back(("stop " + key + "\n").c_str());
        }
        const int n = def.scanLogFile(proc.get(), "omp1", expected);
        std::string blocks, commands;
        for (const std::string& key : c.confirmed) {
            blocks += "block " + key + "\n";
            commands += "stop " + key + "\n";
        }
        EXPECT_EQ(n, static_cast<int>(c.confirmed.size()));
        EXPECT_EQ(str(def.stopScript()), blocks);
        EXPECT_EQ(str(def.shortStopScript()), commands);
    }
}

TEST_F(PLMScan, AMissingLogConfirmsNothing) {
    ::unlink(logFile.c_str());
    PLMDef def("17", log);
    std::vector<RWEString> expected{started("1-7-12-2-5").c_str()};
    def.stopBlocks().emplace_back("block\n");
    def.stopCommands().emplace_back("stop\n");
    EXPECT_EQ(def.scanLogFile(proc.get(), "omp1", expected), 0);
    EXPECT_EQ(str(def.stopScript()), "");
}

}  // namespace
