// The data-server probe against independent Python data-server peers (run directly or
// through the DSRun stand-in), its restart history and the server monitor, with the
// process manager's monotonic clock (and for the wall times the kit's clock) moved by
// the test.
#include "procmgr/dscheck.h"

#include <gtest/gtest.h>

#include <chrono>

#include "pmfixture.h"
#include "procmgr/actions.h"
#include "procmgr/dataservermanager.h"
#include "testing/clock.h"

using pmtest::count;
using pmtest::FakeMonotonic;
using pmtest::PMFixture;
using tvtest::EnvVar;
using tvtest::eventually;

namespace {

class DSCheckTest : public PMFixture {
  protected:
    // A running fx, started through DSRun as the data-server peer in the scenario, with
    // probing on; its address.
    std::string runningFX(const char* scenario, CvDataServerManager** manager = nullptr) {
        installDSRun();
        scenario_ = std::make_unique<EnvVar>("DSRUN_SCENARIO", scenario);
        const std::string address = std::to_string(pmtest::freePort()) + "@localhost";
        auto* fx = new CvDataServerManager("fx", *pm_, address.c_str());
        pm_->addDataServerManager(fx);
        EXPECT_EQ(fx->start(), 1);
        pm_->setFXCheck(1);
        if (manager) *manager = fx;
        return address;
    }
    std::unique_ptr<EnvVar> scenario_;
    std::string peer(const char* scenario) {
        peers_.push_back(std::make_unique<tvtest::PythonPeer>(
            std::string(PEER_DIR) + "/ds_peer.py",
            std::vector<std::string>{"0", scenario, dir_.file("queries")}));
        return peers_.back()->awaitPort() + "@localhost";
    }
    // Steps until the state is reached (at most a bounded time).
    bool until(CvDSCheck& probe, CvDSCheck::CvCheckState s) {
        return eventually([&] {
            probe.check();
            return probe.state() == s;
        });
    }
    std::vector<std::unique_ptr<tvtest::PythonPeer>> peers_;
};

TEST_F(DSCheckTest, TheIntervalComesFromTheProbeSwitch) {
    const struct {
        std::optional<std::string> value;
        int interval;
        const char* line;
    } cases[] = {{"10", 30, "fxCheck: interval too small. Using 30s.\n"},
                 {"45", 45, "fxCheck: using interval of 45s.\n"},
                 {"", 30, "fxCheck: interval too small. Using 30s.\n"},
                 {"abc", 30, "fxCheck: interval too small. Using 30s.\n"},
                 {std::nullopt, 30, nullptr}};
    size_t small = 0;
    for (const auto& c : cases) {
        EnvVar fx("FX_ENABLE_PROBE", c.value);
        EnvVar rs("RS_ENABLE_PROBE", "50");
        const std::string before = logText();
        CvDSCheck probe(*pm_, "fxCheck", "1@localhost", nullptr);
        EXPECT_EQ(probe.probeInterval(), c.interval);
        const std::string added = logText().substr(before.size());
        if (c.line)
            EXPECT_NE(added.find(c.line), std::string::npos) << added;
        else
            EXPECT_EQ(added, "");
        if (c.line && std::string(c.line).find("small") != std::string::npos) ++small;
        EXPECT_EQ(probe.state(), CvDSCheck::WaitForStart);
    }
    EXPECT_EQ(count(logText(), "fxCheck: interval too small. Using 30s.\n"), small);
    EnvVar rs("RS_ENABLE_PROBE", "50");
    CvDSController controller(nullptr);
    CvDSCheck report(*pm_, "rsCheck", "1@localhost", &controller);
    EXPECT_EQ(report.probeInterval(), 50);
    EXPECT_NE(logText().find("rsCheck: using interval of 50s.\n"), std::string::npos);
}

TEST_F(DSCheckTest, AHealthyFxCyclesThroughLoginAndTheProbeQueryOnTheRealClock) {
    EnvVar trace("DSCHECK", "fxCheck");
    const std::string address = runningFX("healthy");
    CvDSCheck probe(*pm_, "fxCheck", address.c_str(), nullptr);
    CvDSCheck other(*pm_, "rsCheck", address.c_str(), nullptr);
    ASSERT_TRUE(until(probe, CvDSCheck::WaitForLogin));
    ASSERT_TRUE(until(probe, CvDSCheck::Idle));
    const std::string log = logText();
    const char* const changes[] = {"CHANGING STATE:    WaitForStart ->            Idle\n",
                                   "CHANGING STATE:            Idle ->      StartProbe\n",
                                   "CHANGING STATE:      StartProbe ->    WaitForLogin\n",
                                   "CHANGING STATE:    WaitForLogin -> WaitForResponse\n",
                                   "CHANGING STATE: WaitForResponse ->            Idle\n"};
    size_t at = 0;
    for (const char* c : changes) {
        at = log.find(c, at);
        ASSERT_NE(at, std::string::npos) << c << log;
    }
    EXPECT_NE(log.find("fxCheck: DataServer probing started\n"), std::string::npos);
    const std::string queries = recorded("queries");
    const std::string login =
        "{\"conn\": 1, \"text\": \"<QUERY Type=\\\"USER\\\"><LOGIN "
        "Name=\\\"system\\\"/></QUERY>\"}\n";
    ASSERT_EQ(queries.rfind(login, 0), 0u) << queries;
    const std::string rest = queries.substr(login.size());
    EXPECT_EQ(count(rest, "\n"), 1u) << rest;
    EXPECT_NE(rest.find("{\"conn\": 1, \"text\": \"<QUERY Type=\\\"DB\\\""), std::string::npos);
    EXPECT_NE(rest.find("select sysdate from dual"), std::string::npos);
    EXPECT_EQ(pm_->pendingActionCount(), 0u);
    other.check();
    EXPECT_EQ(logText().find("rsCheck: waitForStart()"), std::string::npos) << "not traced";
}

TEST_F(DSCheckTest, ASilentFxTimesOutAfterTwiceTheIntervalAndIsStoppedWithinTheHistory) {
    FakeMonotonic clock;
    CvDataServerManager* fx = nullptr;
    const std::string address = runningFX("silent", &fx);
    CvDSCheck probe(*pm_, "fxCheck", address.c_str(), nullptr);
    ASSERT_TRUE(until(probe, CvDSCheck::WaitForLogin));
    for (int i = 0; i < 5; ++i) probe.check();
    clock.advance(60.0);
    probe.check();
    EXPECT_EQ(probe.state(), CvDSCheck::WaitForLogin) << "not more than 60 s yet";
    clock.advance(0.5);
    probe.check();
    EXPECT_EQ(probe.state(), CvDSCheck::ProcessFailure);
    EXPECT_EQ(count(logText(), "fxCheck: timeout in probe. Waited for 60s.\n"), 1u);
    probe.check();
    EXPECT_EQ(probe.state(), CvDSCheck::Halted);
    ASSERT_EQ(pm_->pendingActionCount(), 1u);
    CvAction* stop = pm_->pendingAction(0);
    EXPECT_EQ(stop->description(), "(fx)");
    EXPECT_EQ(stop->isStopAction(), 1);
    EXPECT_EQ(stop->controller(), nullptr);
    EXPECT_EQ(fx->stopRequested(), 0) << "the restart policy starts it again";
    probe.check();
    EXPECT_EQ(probe.state(), CvDSCheck::Halted);

    // Five recorded restarts still allow a stop; six do not.
    for (int i = 0; i < 5; ++i) probe.addStartTime();
    EXPECT_EQ(probe.okToBounce(), 1);
    probe.addStartTime();
    EXPECT_EQ(probe.okToBounce(), 0);
    probe.enableProbe();
    EXPECT_EQ(probe.state(), CvDSCheck::WaitForStart);
    ASSERT_TRUE(until(probe, CvDSCheck::WaitForLogin));
    clock.advance(61.0);
    probe.check();
    probe.check();
    EXPECT_EQ(probe.state(), CvDSCheck::WaitForStart);
    EXPECT_EQ(count(logText(), "fxCheck: WARNING: Cannot restart - failures are too frequent.\n"),
              1u);
    EXPECT_EQ(pm_->pendingActionCount(), 1u) << "nothing more stopped";
}

TEST_F(DSCheckTest, RestartTimesAgeOnTheMonotonicClockAndAWallClockStepChangesNothing) {
    FakeMonotonic clock;
    tvtest::FakeClock wall(2026, 12, 28, 7, 0, 0);
    CvServerMonitor monitor("saMonitor", *pm_);
    monitor.addStartTime();  // 07:00:00
    clock.advance(1.0);
    wall.advance(1.0);
    monitor.addStartTime();  // 07:00:01
    clock.advance(1799.0);
    wall.advance(1799.0);
    EXPECT_EQ(monitor.check(), 1);
    EXPECT_EQ(monitor.restartCount(), 2u) << "exactly 1800 s old is kept";
    // The wall clock steps back an hour, then forward two: no entry ages or grows young.
    wall.advance(-3600.0);
    monitor.check();
    wall.advance(7200.0);
    monitor.check();
    EXPECT_EQ(monitor.restartCount(), 2u);
    EXPECT_EQ(logText().find("pruning"), std::string::npos);
    clock.advance(1.0);
    monitor.check();
    EXPECT_EQ(monitor.restartCount(), 1u) << "1801 s old is pruned";
    EXPECT_EQ(count(logText(), "saMonitor: pruning old restart event from: 2026-12-28 07:00:00\n"),
              1u)
        << logText();
    EXPECT_EQ(monitor.state(), CvDSCheck::WaitForStart) << "a server monitor never probes";
}

TEST_F(DSCheckTest, AWallClockStepDoesNotTimeOutACycle) {
    FakeMonotonic clock;
    tvtest::FakeClock wall(2026, 12, 28, 7, 0, 0);
    const std::string address = runningFX("silent");
    CvDSCheck probe(*pm_, "fxCheck", address.c_str(), nullptr);
    ASSERT_TRUE(until(probe, CvDSCheck::WaitForLogin));
    wall.advance(-3600.0);
    probe.check();
    wall.advance(7200.0);
    probe.check();
    EXPECT_EQ(probe.state(), CvDSCheck::WaitForLogin);
    EXPECT_EQ(logText().find("timeout in probe"), std::string::npos);
}

TEST_F(DSCheckTest, WrongAnswersFailTheCycleAtOnce) {
    FakeMonotonic clock;
    installDSRun("exec sleep 100");
    auto* fx = new CvDataServerManager("fx", *pm_, "1@localhost");
    pm_->addDataServerManager(fx);
    pm_->setFXCheck(1);
    fx->start();
    const struct {
        const char* scenario;
        CvDSCheck::CvCheckState end;
    } cases[] = {{"error", CvDSCheck::ProcessFailure},  {"donetop", CvDSCheck::ProcessFailure},
                 {"nodone", CvDSCheck::ProcessFailure}, {"garbage", CvDSCheck::ProcessFailure},
                 {"close", CvDSCheck::ProcessFailure},  {"type5", CvDSCheck::Idle},
                 // A refused log-in is an answer: the server is alive, not failed; busy
                 // only when refused for want of a place.
                 {"refused", CvDSCheck::Idle}, {"badlogin", CvDSCheck::Idle}};
    for (const auto& k : cases) {
        CvDSCheck probe(*pm_, "fxCheck", peer(k.scenario).c_str(), nullptr);
        ASSERT_TRUE(until(probe, CvDSCheck::WaitForLogin)) << k.scenario;
        EXPECT_TRUE(eventually([&] {
            probe.check();
            return probe.state() == CvDSCheck::ProcessFailure || probe.state() == CvDSCheck::Idle;
        }));
        EXPECT_EQ(probe.state(), k.end) << k.scenario;
    }
    EXPECT_EQ(logText().find("timeout in probe"), std::string::npos);
    EXPECT_EQ(count(logText(),
                    "fxCheck: DataServer busy, probe login refused: Connection refused - too many connections\n"),
              1u)
        << logText();
    EXPECT_EQ(count(logText(), "fxCheck: DataServer probe failed, its login refused: Login Failed\n"), 1u)
        << logText();
    EXPECT_EQ(count(logText(), "busy"), 1u) << logText();
}

TEST_F(DSCheckTest, AReportProbeSendsAdminQueriesOneCycleAnIntervalAndStopsItsOwnServer) {
    FakeMonotonic clock;
    EnvVar trace("DSCHECK", "rsCheck");
    EnvVar interval("RS_ENABLE_PROBE", "40");
    installDSRun();
    const std::string port = std::to_string(pmtest::freePort());
    auto* rs = new CvDataServerManager(("rs" + port).c_str(), *pm_, port.c_str());
    pm_->addDataServerManager(rs);
    auto* controller = new CvDSController(rs);
    pm_->addDSController(controller);
    pm_->setRSCheck(1);
    ASSERT_EQ(rs->start(), 1);
    CvDSCheck probe(*pm_, "rsCheck", (port + "@localhost").c_str(), controller);
    controller->setChecker(&probe);
    ASSERT_TRUE(until(probe, CvDSCheck::WaitForResponse));
    ASSERT_TRUE(until(probe, CvDSCheck::Idle));
    clock.advance(40.0);
    for (int i = 0; i < 3; ++i) probe.check();
    EXPECT_EQ(probe.state(), CvDSCheck::Idle);
    clock.advance(0.5);
    ASSERT_TRUE(until(probe, CvDSCheck::Idle));
    // Each cycle logs in first: a report data server that requires its clients' passwords
    // refused the query of a session without a log-in, and the probe stopped it for that.
    const std::string login = "<QUERY Type=\\\"USER\\\"><LOGIN Name=\\\"system\\\"/></QUERY>";
    const std::string admin = "<QUERY Type=\\\"ADMIN\\\"/>";
    EXPECT_EQ(recorded("queries"), "{\"conn\": 1, \"text\": \"" + login + "\"}\n{\"conn\": 1, \"text\": \"" + admin +
                                       "\"}\n{\"conn\": 2, \"text\": \"" + login + "\"}\n{\"conn\": 2, \"text\": \"" +
                                       admin + "\"}\n");
    const std::string log = logText();
    EXPECT_NE(log.find("rsCheck: startProbe() -- rs: login\n"), std::string::npos);
    EXPECT_NE(log.find("rsCheck: checkForLogin() -- rs: sending blank query\n"), std::string::npos);
    EXPECT_NE(log.find("CHANGING STATE:    WaitForLogin -> WaitForResponse\n"), std::string::npos);

    // The server's end halts its probe (through its controller); the start action's
    // enableProbe() starts it over.
    clock.advance(41.0);
    ASSERT_TRUE(until(probe, CvDSCheck::WaitForResponse));
    EXPECT_EQ(rs->stopAndWait(5), 1);
    EXPECT_EQ(probe.state(), CvDSCheck::Halted);
    probe.check();
    EXPECT_EQ(probe.state(), CvDSCheck::Halted);
    probe.enableProbe();
    EXPECT_EQ(probe.state(), CvDSCheck::WaitForStart);
    probe.enableProbe();
    EXPECT_EQ(probe.state(), CvDSCheck::WaitForStart) << "only from Halted";
    // Now it runs without listening: the cycle times out and that server is stopped.
    installDSRun("exec sleep 100");
    ASSERT_EQ(rs->start(), 1);
    clock.advance(100.0);
    ASSERT_TRUE(until(probe, CvDSCheck::StartProbe));
    clock.advance(80.5);
    probe.check();
    probe.check();
    EXPECT_EQ(probe.state(), CvDSCheck::Halted);
    ASSERT_EQ(pm_->pendingActionCount(), 1u);
    EXPECT_EQ(pm_->pendingAction(0)->description(), "(rs" + port + ")");
    EXPECT_NE(logText().find("rsCheck: timeout in probe. Waited for 80s.\n"), std::string::npos);
    rs->stopAndWait(5);
}

TEST_F(DSCheckTest, ATricklingFxNeverHoldsAStep) {
    const std::string address = runningFX("trickle");
    CvDSCheck probe(*pm_, "fxCheck", address.c_str(), nullptr);
    ASSERT_TRUE(until(probe, CvDSCheck::WaitForLogin));
    // The log-in answer comes one byte a second; a step that read it whole would wait.
    double longest = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (std::chrono::steady_clock::now() < end) {
        const auto t0 = std::chrono::steady_clock::now();
        probe.check();
        longest = std::max(
            longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        ::usleep(10000);
    }
    EXPECT_EQ(probe.state(), CvDSCheck::WaitForLogin);
    EXPECT_LT(longest, 0.9);
}

TEST_F(DSCheckTest, WithProbingOffTheFxProbeWaitsAndNeverConnects) {
    const std::string address = runningFX("healthy");
    pm_->setFXCheck(0);
    CvDSCheck probe(*pm_, "fxCheck", address.c_str(), nullptr);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(probe.check(), 1);
    EXPECT_EQ(probe.state(), CvDSCheck::WaitForStart);
    EXPECT_EQ(recorded("queries"), "");
}

}  // namespace
