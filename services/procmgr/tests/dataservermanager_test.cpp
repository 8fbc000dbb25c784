// The data-server manager with its DSRun stand-in first on PATH: the stand-in records its
// arguments and runs an independent Python data-server peer on the port it was given.
#include "procmgr/dataservermanager.h"

#include <gtest/gtest.h>

#include <chrono>

#include "hubclient/dsconnection.h"
#include "pmfixture.h"
#include "proctable.h"
#include "testing/thrown.h"

using pmtest::count;
using pmtest::freePort;
using pmtest::PMFixture;
using tvtest::EnvVar;
using tvtest::eventually;
using tvtest::messageOf;

namespace {

class DataServerManagerTest : public PMFixture {
  protected:
    CvDataServerManager* manager(const std::string& name, const std::string& address) {
        auto* m = new CvDataServerManager(name.c_str(), *pm_, address.c_str());
        pm_->addDataServerManager(m);
        return m;
    }
};

TEST_F(DataServerManagerTest, StartRunsDSRunWithTheNameAndTheAddress) {
    installDSRun("exec sleep 100");
    const std::string port = std::to_string(freePort());
    const struct {
        std::string name, address, argv;
    } cases[] = {{"fx", port + "@localhost", "fx " + port + "@localhost\n"},
                 {"rs", "", "rs\n"},
                 {"rs" + port, port, "rs" + port + " " + port + "\n"}};
    for (const auto& c : cases) {
        std::filesystem::remove(dir_.file("argv"));
        CvDataServerManager* m = manager(c.name, c.address);
        EXPECT_EQ(m->stopRequested(), 1) << "never started";
        EXPECT_EQ(m->program(), "DataServer");
        ASSERT_EQ(m->start(), 1);
        EXPECT_EQ(m->stopRequested(), 0);
        EXPECT_EQ(m->start(), 0) << "running already";
        ASSERT_TRUE(eventually([&] { return !recorded("argv").empty(); }));
        EXPECT_EQ(recorded("argv"), c.argv);
        m->requestStop();
        EXPECT_EQ(m->stopRequested(), 1);
        EXPECT_EQ(m->kill(), 1) << "ends within five seconds of SIGTERM";
        EXPECT_EQ(m->running(), 0);
    }
    EXPECT_EQ(count(logText(), "SIGKILL"), 0u);
}

TEST_F(DataServerManagerTest, AForeignDataServerOnThePortIsRefusedQuicklyAndNothingIsForked) {
    installDSRun();
    tvtest::PythonPeer foreign(std::string(PEER_DIR) + "/ds_peer.py", {"0", "healthy", ""});
    const std::string port = foreign.awaitPort();
    ASSERT_FALSE(port.empty());
    CvDataServerManager* m = manager("rs" + port, port);
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(messageOf([&] { m->start(); }), "Unmanaged DataServer running service: " + port);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(10));
    EXPECT_EQ(m->running(), 0);
    EXPECT_EQ(pm_->numProcesses(), 0);
    EXPECT_EQ(recorded("argv"), "");
    EXPECT_EQ(m->stopRequested(), 1);
}

TEST_F(DataServerManagerTest, ASilentListenerDoesNotHoldTheStartForTheDataServerTimeOut) {
    // The process manager's data-server time-out is 300 s; the check waits 2 s. A listener
    // that does not answer holds the port all the same: the start is refused with the
    // listener's process named, and nothing is forked.
    installDSRun("exec sleep 100");
    tvtest::PythonPeer silent(std::string(PEER_DIR) + "/ds_peer.py", {"0", "silent", ""});
    const std::string port = silent.awaitPort();
    ASSERT_FALSE(port.empty());
    ASSERT_EQ(pm_->dsTimeout(), 300000);
    CvDataServerManager* m = manager("fx", port + "@localhost");
    const auto begun = std::chrono::steady_clock::now();
    const std::string refused = messageOf([&] { m->start(); });
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(30));
    EXPECT_EQ(refused, "port " + port + " is held by another process: pid " + std::to_string(silent.pid()) + " (" +
                           proctable::commandOf(silent.pid()) + ")");
    EXPECT_EQ(m->running(), 0);
    EXPECT_EQ(pm_->numProcesses(), 0);
    EXPECT_EQ(recorded("argv"), "");
    EXPECT_EQ(m->stopRequested(), 1);
}

TEST_F(DataServerManagerTest, FxIsReadyOnceLoggedInAndTestedWithTheProbeQuery) {
    installDSRun();
    const std::string port = std::to_string(freePort());
    CvDataServerManager* fx = manager("fx", port + "@localhost");
    EXPECT_EQ(fx->ready(), 0) << "not running";
    ASSERT_EQ(fx->start(), 1);
    ASSERT_TRUE(eventually([&] { return fx->ready() == 1; }));
    ASSERT_NE(fx->dsConnection(), nullptr);
    EXPECT_EQ(fx->dsConnection()->sessionId(), "S-17");
    EXPECT_EQ(queries().size(), 1u) << "the first ready() only logs in";
    EXPECT_EQ(fx->ready(), 1);
    const std::vector<std::string> q = queries();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].rfind("<QUERY Type=\"USER\">", 0), 0u) << q[0];
    EXPECT_NE(q[1].find("<QUERY Type=\"DB\""), std::string::npos) << q[1];
    EXPECT_NE(q[1].find("select sysdate from dual"), std::string::npos) << q[1];
    EXPECT_EQ(fx->stop(), 1);
    EXPECT_EQ(fx->dsConnection(), nullptr);
    EXPECT_TRUE(reaped(fx));
}

TEST_F(DataServerManagerTest, AFailedTestQueryStopsTheDataServer) {
    installDSRun();
    EnvVar scenario("DSRUN_SCENARIO", "error");
    const std::string port = std::to_string(freePort());
    CvDataServerManager* fx = manager("fx", port + "@localhost");
    ASSERT_EQ(fx->start(), 1);
    ASSERT_TRUE(eventually([&] { return fx->ready() == 1; }));
    EXPECT_EQ(fx->ready(), 0);
    EXPECT_EQ(fx->running(), 0);
    EXPECT_EQ(fx->dsConnection(), nullptr);
    const std::string log = logText();
    EXPECT_NE(log.find(": (fx) Signalling process to stop...\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("[2]"), std::string::npos);
}

TEST_F(DataServerManagerTest, AReportDataServerIsReadyOnceItRuns) {
    installDSRun();
    const std::string port = std::to_string(freePort());
    EnvVar where("DSRUN_PORT", port);
    CvDataServerManager* rs = manager("rs", "");
    ASSERT_EQ(rs->start(), 1);
    EXPECT_EQ(rs->ready(), 1);
    EXPECT_EQ(rs->dsConnection(), nullptr);
    CvDataServerManager* rs2 = manager("rs" + port, port);
    EXPECT_EQ(rs2->tryConnection(), 1);
    EXPECT_EQ(rs2->dsConnection(), nullptr);
    rs->stopAndWait(5);
    EXPECT_TRUE(queries().empty());
    // Names shorter than two characters never count as report data servers.
    CvDataServerManager* r = manager("r", port + "@127.0.0.1");
    EXPECT_EQ(r->tryConnection(), 0) << "nothing listens any more";
}

TEST_F(DataServerManagerTest, StopAndWaitOfADataServerThatIgnoresSigtermTriesTwiceThenKills) {
    installDSRun("trap '' TERM\nwhile :; do sleep 0.2; done");
    CvDataServerManager* rs = manager("rs", "");
    ASSERT_EQ(rs->start(), 1);
    const int pid = rs->pid();
    ASSERT_TRUE(eventually([&] { return pmtest::trapsTerm(pid); }));
    EXPECT_EQ(rs->stopAndWait(1), 1);
    EXPECT_EQ(rs->running(), 0);
    const std::string log = logText();
    const auto a = log.find("(rs) Signalling process to stop...\n");
    const auto b = log.find("(rs) Waiting for process to stop...\n");
    const auto c = log.find("(rs) Signalling process to stop [2]...\n");
    const auto d = log.find("(rs) Waiting for process to stop [2]...\n");
    const auto k = log.find("(rs) Sending SIGKILL");
    ASSERT_NE(k, std::string::npos) << log;
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_LT(c, d);
    EXPECT_LT(d, k);
    EXPECT_EQ(count(log, "(rs) Sending SIGTERM"), 3u) << "two attempts and the kill's own";
}

}  // namespace
