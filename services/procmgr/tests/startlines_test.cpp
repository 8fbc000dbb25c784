// What the real scripts/start and its cvpm say of a normal run, over a cluster of the test's
// own: a file that fails to load is printed with the reason its file-load event records
// (nothing was printed of it), and after the start and a Ctrl-C cvpm's log of that run holds
// neither a connection refused while fx came up ("Error: ClientSocket::setup(...) connecting
// Connection refused") nor the sentry's end on its stop as a bad exit ("(sn) process
// terminated: bad exit 5"), and no client of the process-manager link wrote a line for a good
// answer ("cvpm sent: 1: "). The script builds its own Release tree build/start first
// (minutes on a cold compiler cache).
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <string>

#include "startfixture.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace fs = std::filesystem;

namespace {

using starttest::kRun;

class StartLines : public starttest::StartFixture<::testing::Test> {
  protected:
    // cvpm's daily logs of the run folder, joined; the part after the last start's banner.
    static std::string cvpmLogOfTheLastStart() {
        std::map<std::string, std::string> days;
        for (const auto& e : fs::directory_iterator(kRun + "/pm"))
            if (e.path().filename().string().rfind("cvpm.", 0) == 0) days[e.path().string()] = tvtest::readText(e.path().string());
        std::string all;
        for (const auto& [name, text] : days) all += text;
        const size_t at = all.rfind("<<< cvpm: LOGGING STARTED AT ");
        return at == std::string::npos ? all : all.substr(at);
    }
};

TEST_F(StartLines, AFailedFileIsPrintedWithItsReasonAndANormalRunLogsNoFault) {
    startScript();
    ASSERT_TRUE(awaitLine("   Ctrl-C stops cvpm and every service it runs.", 3000)) << transcript;
    // A period of the sample's file with a count that is no number.
    const std::string name = "MSC1.20040305104500.k9strip";
    // Its copies of earlier runs go first: a file moved beside one of its name gets a suffix.
    for (const auto& e : fs::directory_iterator(kRun + "/fail"))
        if (e.path().filename().string().rfind(name, 0) == 0) fs::remove(e.path());
    tvtest::ScratchDir scratch;
    tvtest::writeText(scratch.file(name), "Vell|k9strip|2.1|5|1|3|03/05/04|10:30 to 10:45|\nCELL|101|abc|12|\n");
    fs::copy_file(scratch.file(name), kRun + "/incoming/" + name);
    const std::string head = "== " + name + " failed to load: ";
    ASSERT_TRUE(awaitLine(head, 240)) << transcript;
    // The line as the file's event in the run database has it.
    const std::string reference = query(
        "SELECT '" + head + "' || error_message || ' (moved to ' || file_name || ', its log: ' || log_file || ')'"
        " FROM en_event_file_load_v WHERE event_type_id = 3 AND file_name LIKE '%/fail/" + name + "'"
        " ORDER BY event_id DESC LIMIT 1");
    ASSERT_FALSE(reference.empty());
    EXPECT_NE(reference.find("invalid input syntax"), std::string::npos) << reference;
    EXPECT_EQ(lineOf(head), reference) << transcript;
    EXPECT_TRUE(fs::exists(kRun + "/fail/" + name));

    ASSERT_EQ(::kill(script->pid(), SIGINT), 0);
    EXPECT_EQ(awaitEnd(300), 0) << transcript;
    const std::string log = cvpmLogOfTheLastStart();
    EXPECT_NE(log.find("(fx) started.\n"), std::string::npos) << log;
    EXPECT_NE(log.find("(sn) process terminated:  stopped by signal := 15 (exit 5)\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("(sn) process terminated: bad exit"), std::string::npos) << log;
    EXPECT_EQ(log.find("ClientSocket::setup"), std::string::npos) << log;
    EXPECT_EQ(log.find("Connection refused"), std::string::npos) << log;
    // The services' output (the sentry's and its commanders' link among them) and the
    // script's own (the study job's log).
    const std::string services = tvtest::readText(kRun + "/cvpm.out");
    EXPECT_EQ(services.find("cvpm sent: 1"), std::string::npos) << services;
    EXPECT_EQ(transcript.find("cvpm sent: 1"), std::string::npos) << transcript;
    const std::map<pid_t, std::string> left = starttest::leftAfter(60000, script->pid());
    EXPECT_TRUE(left.empty()) << starttest::listed(left);
}

}  // namespace
