// The real cvpm gives a loader's or a report's manager only to the process the CONNECT
// names: a claim whose pid does not hold the connection (another client's, its parent's,
// cvpm's own, a pid no process has) is answered with its reason and closed before any
// more of it is read, so that its table is never taken and no report task is stopped for
// its load. The genuine clients (Python peers that name themselves, the real pmdeps) are
// bound as before, a loader's table past the command bound included.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "standalonecvpm.h"
#include "testing/peer.h"
#include "testing/program.h"
#include "testing/socket.h"

namespace {

// Rows enough for a table of about 1.2 MB, more than a command may hold (1 MiB).
constexpr int kLargeTable = 20000;

// A pid no process has now.
pid_t unusedPid() {
    pid_t pid = 4242;
    while (::kill(pid, 0) == 0 || errno != ESRCH) ++pid;
    return pid;
}

// The PID column of the row `tag` of a status table, empty without the row.
std::string pidShown(const std::string& table, const std::string& tag) {
    const std::vector<std::string> row = pmtest::tableRow(table, tag);
    return row.empty() ? "" : row[2];
}

class TransientClaimsTest : public pmtest::StandaloneCvpm {
  protected:
    // A transient_claims.py client; `named` receives the pid it named.
    std::unique_ptr<tvtest::PythonPeer> claim(const std::string& process, const std::string& pid,
                                              int rows, const std::string& task,
                                              std::string& named) {
        auto peer = std::make_unique<tvtest::PythonPeer>(
            PEER_DIR "/transient_claims.py",
            std::vector<std::string>{std::to_string(port_), process, pid, std::to_string(rows),
                                     task});
        const std::string line = peer->readLine(30);
        EXPECT_EQ(line.rfind("PID ", 0), 0u) << line;
        named = line.size() > 4 ? line.substr(4) : "";
        return peer;
    }
    // The status table as the real pmlink shows it once.
    std::string table() {
        return tvtest::runProgram({PMLINK, "-service", std::to_string(port_), "-once", "-watch"})
            .out;
    }

    int port_ = tvtest::freeTcpPort();
};

TEST_F(TransientClaimsTest, AClaimOfAnotherProcessIsRefusedWithItsReasonAndHeldToTheCommandBound) {
    std::vector<std::string> env = fullEnv();
    env.push_back("PURIFY=");
    auto cvpm = start(port_, env);

    // A genuine report of task 52 that reads the key 61.
    std::string reportPid;
    auto report = claim("trg", "self", 1, "52", reportPid);
    EXPECT_EQ(report->readLine(30), "FRAME <RESPONSE Result=\"OK\"/>");
    EXPECT_NE(report->readLine(30).find("Result=\"OK\" Blocked=\"0\"/>"), std::string::npos);
    ASSERT_EQ(report->readLine(30), "HOLDING");
    // The real data-dependency client, which names its own pid.
    tvtest::Child pmdeps({PMDEPS, "-service", std::to_string(port_), "-d", "900", "7"});
    const std::string pmdepsPid = std::to_string(pmdeps.pid());
    ASSERT_TRUE(logHas("accepted connection from: pmdeps (pid=" + pmdepsPid + ")\n")) << logText();
    ASSERT_TRUE(tvtest::eventually([&] {
        return count("received data-depend bulk insert QUERY\n") == 2;
    })) << logText();

    // Each forged client sends its CONNECT, a large table overlapping the report's key and
    // its conflict question at once, as an attack would.
    struct Forged {
        const char* process;
        std::string pid;
        const char* task;
    };
    const std::vector<Forged> forged{
        {"loader", "parent", ""},
        {"loader", std::to_string(cvpm->pid()), ""},
        {"loader", pmdepsPid, ""},
        {"loader", reportPid, ""},
        {"loader", std::to_string(unusedPid()), ""},
        {"pmdeps", "parent", ""},
        {"trg", "parent", "53"},
        {"vrq", pmdepsPid, "53"},
        {"cpfc", std::to_string(unusedPid()), "53"},
    };
    for (const Forged& f : forged) {
        SCOPED_TRACE(std::string(f.process) + " claiming " + f.pid);
        std::string named;
        auto peer = claim(f.process, f.pid, kLargeTable, f.task, named);
        const std::string reason = std::string("Unauthorised rendezvous attempted by: ") +
                                   f.process + ": pid " + named + " does not hold its connection";
        const std::string answer = peer->readLine(30);
        EXPECT_EQ(answer.rfind("FRAME <RESPONSE Completed=\"", 0), 0u) << answer;
        const std::string tail = "\" Result=\"ERROR\">" + reason + "</RESPONSE>";
        EXPECT_TRUE(answer.size() > tail.size() &&
                    answer.compare(answer.size() - tail.size(), tail.size(), tail) == 0)
            << answer;
        EXPECT_EQ(peer->readLine(30), "CLOSED");
        EXPECT_TRUE(logHas("Forcing connection to close: " + reason + "\n")) << logText();
    }
    // None of them was bound: their tables were never read and no task was stopped.
    EXPECT_EQ(count("received data-depend bulk insert QUERY\n"), 2u) << logText();
    EXPECT_EQ(count("loader conflict forcing stop of report task"), 0u) << logText();
    EXPECT_EQ(count("exceeds the limit"), 0u) << "refused before the table was read";
    const std::string shown = table();
    EXPECT_EQ(pmtest::tableRow(shown, "trg"),
              (std::vector<std::string>{"trg", "reportmaker", reportPid, "running", ""}))
        << shown;
    EXPECT_EQ(pidShown(shown, "pmdeps"), pmdepsPid) << shown;
    for (const char* tag : {"loader", "vrq", "cpfc"})
        EXPECT_TRUE(pmtest::tableRow(shown, tag).empty()) << tag << "\n" << shown;

    // A genuine loader with the same table is bound: its table passes the command bound and
    // its load stops the report's task.
    std::string loaderPid;
    auto loader = claim("loader", "self", kLargeTable, "", loaderPid);
    EXPECT_EQ(loader->readLine(30), "FRAME <RESPONSE Result=\"OK\"/>");
    const std::string blocked = loader->readLine(60);
    EXPECT_NE(blocked.find("Result=\"OK\" Blocked=\"1\"/>"), std::string::npos) << blocked;
    EXPECT_EQ(loader->readLine(30), "HOLDING");
    EXPECT_TRUE(logHas("accepted connection from: loader (pid=" + loaderPid + ")\n"));
    EXPECT_EQ(count("received data-depend bulk insert QUERY\n"), 3u) << logText();
    EXPECT_TRUE(logHas("loader conflict forcing stop of report task: 52\n")) << logText();
    EXPECT_EQ(count("exceeds the limit"), 0u) << logText();
    EXPECT_EQ(pidShown(table(), "loader"), loaderPid);

    ::kill(cvpm->pid(), SIGTERM);
    EXPECT_EQ(cvpm->stop(20000), 0);
    EXPECT_EQ(logText().find("shutting down from failure"), std::string::npos);
}

}  // namespace
