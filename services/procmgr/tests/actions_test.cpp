// The actions on real children inside a real process manager, their time limits on a
// monotonic clock that the test moves, and their reports to a client over a socket pair.
#include "procmgr/actions.h"

#include <gtest/gtest.h>

#include "pmfixture.h"
#include "procmgr/dataconflict.h"
#include "procmgr/dataservermanager.h"
#include "procmgr/dscheck.h"
#include "procmgr/restartingprocess.h"
#include "testing/socket.h"
#include "testing/thrown.h"

using pmtest::count;
using pmtest::FakeMonotonic;
using pmtest::PMFixture;
using pmtest::TestChild;
using tvtest::messageOf;

namespace {

// The targets of an action, as the queue hands them over.
struct Targets {
    explicit Targets(std::initializer_list<CvManagedProcess*> list) {
        for (CvManagedProcess* m : list) items.append(m);
    }
    RWOrdered items;
    RWOrderedIterator it{items};
};

class ActionTest : public PMFixture {
  protected:
    // fx on a port nobody listens on, its start script (the DSRun stand-in) running `body`.
    CvDataServerManager* fxRunning(const std::string& body) {
        installDSRun(body);
        auto* fx = new CvDataServerManager("fx", *pm_, dead.text() + "@127.0.0.1");
        pm_->addDataServerManager(fx);
        return fx;
    }
    tvtest::DeadPort dead;
};

TEST_F(ActionTest, AStartOfChildrenIsDoneWhenTheyRunOnTheRealClock) {
    TestChild* a = child("a", {"sleep", "100"});
    TestChild* b = child("b", {"sleep", "100"});
    Targets t{a, b};
    CvStartAction start(nullptr, t.it);
    EXPECT_EQ(start.description(), "(a, b)");
    EXPECT_EQ(start.isStopAction(), 0);
    EXPECT_EQ(start.actionExecuted(), 0);
    start.execute();
    EXPECT_EQ(start.actionExecuted(), 1);
    EXPECT_EQ(start.done(), 1);
    EXPECT_EQ(a->running() + b->running(), 2);
    EXPECT_EQ(messageOf([&] { start.execute(); }), "Action already started. Cannot execute again.");
    EXPECT_EQ(a->stopAndWait(5) + b->stopAndWait(5), 2);
}

TEST_F(ActionTest, AStartThatNeverBecomesReadyFailsAtTheFirstPollFromTwoMinutesOn) {
    FakeMonotonic clock;
    // A data server whose start script runs but never listens: never ready.
    CvDataServerManager* fx = fxRunning("exec sleep 100");
    Targets t{fx};
    CvStartAction start(nullptr, t.it);
    start.execute();
    EXPECT_EQ(fx->running(), 1);
    EXPECT_EQ(start.done(), 0);
    clock.advance(119.9);
    EXPECT_EQ(start.done(), 0);
    clock.advance(0.1);
    EXPECT_EQ(messageOf([&] { start.done(); }), "taking too long to start: (fx)");
    EXPECT_TRUE(tvtest::eventually([&] { return !recorded("argv").empty(); }));
    EXPECT_EQ(recorded("argv"), "fx " + dead.text() + "@127.0.0.1\n");
    fx->stopAndWait(5);
}

// A start whose process has already ended held the one action queue for its two minutes
// (services came back late after a database outage); it fails at once.
TEST_F(ActionTest, AStartWhoseProcessEndedFailsAtOnce) {
    FakeMonotonic clock;  // stands still: the time limit never comes
    CvDataServerManager* fx = fxRunning("exit 3");
    Targets t{fx};
    CvStartAction start(nullptr, t.it);
    start.execute();
    ASSERT_TRUE(reaped(fx));
    EXPECT_EQ(messageOf([&] { start.done(); }), "ended before it was ready: fx of (fx)");
}

TEST_F(ActionTest, AStopKillsOnceAfterTwentySecondsAndFailsAtTwoMinutes) {
    FakeMonotonic clock;
    TestChild* c = trappingChild("trap");
    Targets t{c};
    CvStopAction stop(nullptr, t.it);
    EXPECT_EQ(stop.isStopAction(), 1);
    stop.execute();
    EXPECT_EQ(stop.stopAttempts(), 1);
    EXPECT_EQ(stop.done(), 0);
    clock.advance(20.0);
    EXPECT_EQ(stop.done(), 0) << "not more than 20 s yet";
    EXPECT_EQ(count(logText(), "SIGKILL"), 0u);
    clock.advance(0.5);
    EXPECT_EQ(stop.done(), 0);
    EXPECT_EQ(stop.stopAttempts(), 2);
    // Not reaped yet: the child still counts as running, and no second kill follows.
    clock.advance(60);
    EXPECT_EQ(stop.done(), 0);
    clock.advance(39.5);
    EXPECT_EQ(messageOf([&] { stop.done(); }), "taking too long to stop: (trap)");
    const std::string log = logText();
    EXPECT_EQ(count(log, "(trap) Sending SIGTERM"), 1u) << log;
    EXPECT_EQ(count(log, "(trap) Sending SIGKILL"), 1u) << log;
    EXPECT_TRUE(reaped(c));
}

TEST_F(ActionTest, AStopOfStoppedOrNoTargetsIsDoneAtOnce) {
    TestChild* c = child("gone", {"sleep", "100"});
    Targets none{};
    CvStopAction empty(nullptr, none.it);
    empty.execute();
    EXPECT_EQ(empty.description(), "()");
    EXPECT_EQ(empty.done(), 1);
    Targets t{c};
    CvStopAction stop(nullptr, t.it);
    stop.execute();
    EXPECT_EQ(stop.done(), 1);
    EXPECT_EQ(count(logText(), "(gone) Sending"), 0u);
}

TEST_F(ActionTest, AHaltOfAServiceThatIgnoresItEscalatesLikeAStopInsteadOfWaitingForEver) {
    FakeMonotonic clock;
    TestChild* c = trappingChild("sn");
    Targets t{c};
    CvHaltAction halt(nullptr, t.it);
    EXPECT_EQ(halt.isStopAction(), 1);
    halt.execute();
    EXPECT_EQ(c->requestStopCalls, 1);
    EXPECT_EQ(c->haltCalls, 1);
    EXPECT_EQ(count(logText(), "(sn) Sending SIGTERM"), 1u) << "halt() answered 0";
    clock.advance(119.0);
    EXPECT_EQ(halt.done(), 0);
    EXPECT_EQ(count(logText(), "(sn) Sending SIGTERM"), 1u);
    clock.advance(1.0);
    EXPECT_EQ(halt.done(), 0);
    EXPECT_EQ(count(logText(), "(sn) Sending SIGTERM"), 2u) << "stop() at 120 s";
    clock.advance(20.0);
    EXPECT_EQ(halt.done(), 0);
    EXPECT_EQ(count(logText(), "SIGKILL"), 0u);
    clock.advance(0.5);
    EXPECT_EQ(halt.done(), 0);
    EXPECT_EQ(count(logText(), "(sn) Sending SIGKILL"), 1u) << "kill() 20 s after the stop()";
    // Still not reaped: the action gives up 120 s after its stop().
    clock.advance(99.0);
    EXPECT_EQ(halt.done(), 0);
    clock.advance(0.5);
    EXPECT_EQ(messageOf([&] { halt.done(); }), "taking too long to stop: (sn)");
    EXPECT_EQ(count(logText(), "(sn) Sending SIGKILL"), 1u);
    EXPECT_TRUE(reaped(c));
}

TEST_F(ActionTest, AHaltThatTheServiceAcceptsSendsNoSignalAndEndsWithIt) {
    TestChild* c = child("h", {"sleep", "100"});
    c->start();
    c->haltAnswer = 1;
    Targets t{c};
    CvHaltAction halt(nullptr, t.it);
    halt.execute();
    EXPECT_EQ(halt.done(), 0);
    EXPECT_EQ(count(logText(), "(h) Sending"), 0u);
    c->stop();  // the service ends by itself
    EXPECT_TRUE(reaped(c));
    EXPECT_EQ(halt.done(), 1);

    Targets none{};
    CvHaltAction empty(nullptr, none.it);
    empty.execute();
    EXPECT_EQ(empty.description(), "()");
    EXPECT_EQ(empty.done(), 1);
}

TEST_F(ActionTest, SuspendAndResumeStopAtTheFirstRefusalAndFailAtTenSeconds) {
    FakeMonotonic clock;
    for (const bool resume : {false, true}) {
        TestChild* x = child("x", {"true"});
        TestChild* y = child("y", {"true"});
        TestChild* z = child("z", {"true"});
        (resume ? y->acceptResume : y->acceptSuspend) = 0;
        Targets t{x, y, z};
        std::unique_ptr<CvAction> a;
        if (resume)
            a = std::make_unique<CvResumeAction>(nullptr, t.it);
        else
            a = std::make_unique<CvSuspendAction>(nullptr, t.it);
        EXPECT_EQ(a->isStopAction(), 0);
        a->execute();
        EXPECT_EQ(resume ? x->resumeCalls : x->suspendCalls, 1);
        EXPECT_EQ(resume ? y->resumeCalls : y->suspendCalls, 1);
        EXPECT_EQ(resume ? z->resumeCalls : z->suspendCalls, 0) << "not asked after a refusal";
        EXPECT_EQ(a->done(), 0);
        clock.advance(9.9);
        EXPECT_EQ(a->done(), 0);
        clock.advance(0.1);
        EXPECT_EQ(
            messageOf([&] { a->done(); }),
            std::string(resume ? "taking too long to resume: " : "taking too long to suspend: ") +
                "(x, y, z)");
        EXPECT_EQ(resume ? y->resumeCalls : y->suspendCalls, 1) << "asked once";

        Targets ok{x, z};
        std::unique_ptr<CvAction> b;
        if (resume)
            b = std::make_unique<CvResumeAction>(nullptr, ok.it);
        else
            b = std::make_unique<CvSuspendAction>(nullptr, ok.it);
        b->execute();
        EXPECT_EQ(b->done(), 1);
    }
}

// A restarting service of the tests: starts a sleep after clearing its flag.
class Restarting : public CvRestartingManagedProcess {
  public:
    Restarting(const char* name, CvProcessManager& pm) : CvRestartingManagedProcess(name, pm) {}
    int start() override {
        if (running()) return 0;
        CvRestartingManagedProcess::start();
        RWOrdered list;
        list.append(new RWCollectableString("sleep"));
        list.append(new RWCollectableString("100"));
        fork(list);
        list.clearAndDestroy();
        return 1;
    }
    int stop() override {
        flagAtStop = stopRequested();
        return CvRestartingManagedProcess::stop();
    }
    int flagAtStop = -1;
};

TEST_F(ActionTest, ARequestStopMarksTheTargetBeforeItsSignal) {
    auto* r = new Restarting("tm", *pm_);
    pm_->addManagedProcess(r);
    EXPECT_EQ(r->stopRequested(), 1) << "never started";
    EXPECT_EQ(r->CvRestartingManagedProcess::start(), 0) << "the base starts nothing";
    EXPECT_EQ(r->stopRequested(), 0);
    ASSERT_EQ(r->start(), 1);
    Targets t{r};
    CvRequestStopAction stop(nullptr, t.it);
    EXPECT_EQ(stop.isStopAction(), 1);
    stop.execute();
    EXPECT_EQ(r->flagAtStop, 1);
    EXPECT_TRUE(reaped(r));
    EXPECT_EQ(stop.done(), 1);
    EXPECT_EQ(r->stopRequested(), 1);
}

TEST_F(ActionTest, ProgressFailureAndCloseGoToTheControllersClient) {
    FakeMonotonic clock;
    CvManagedProcess client("client", *pm_);
    tvtest::Pair pair;
    auto* connection = new CvProcessConnection(pair.releaseNear(), &pm_->dispatcher(), *pm_);
    std::unique_ptr<CvProcessConnection> owned(connection);
    client.setConnection(connection);
    pair.received();
    TestChild* x = child("x", {"true"});
    x->acceptSuspend = 0;
    Targets t{x};
    CvSuspendAction suspend(&client, t.it);
    suspend.execute();
    const std::string processing = pair.received();
    EXPECT_NE(processing.find("Result=\"OK\" Message=\"processing: (x)\"/>"), std::string::npos)
        << processing;
    suspend.sendFailMessage();
    const std::string failed = pair.received();
    EXPECT_NE(failed.find("Result=\"OK\" Message=\"failed: (x)\"/>"), std::string::npos) << failed;
    suspend.resetController();
    EXPECT_EQ(suspend.controller(), nullptr);
    suspend.sendFailMessage();  // nobody to tell

    // A close answers through sendDone, which a plain manager refuses; the refusal passes
    // out of execute() with the flag set.
    Targets none{};
    CvCloseAction close(&client, none.it, "all started");
    EXPECT_EQ(close.description(), "all started");
    EXPECT_EQ(messageOf([&] { close.execute(); }),
              "CvManagedProcess::sendDone(RWEString msg) - invalid object");
    EXPECT_EQ(close.actionExecuted(), 1);
    EXPECT_EQ(close.done(), 1);
    Targets none2{};
    CvCloseAction quiet(nullptr, none2.it, "x");
    quiet.execute();
    EXPECT_EQ(quiet.done(), 1);
    client.setConnection(nullptr);
}

TEST_F(ActionTest, AClearDependEmptiesTheConflictTable) {
    TestChild* loader = child("loader", {"true"});
    Targets none{};
    CvClearDependAction clear(nullptr, none.it, *pm_);
    clear.execute();
    EXPECT_EQ(clear.done(), 1);
    std::string log = logText();
    EXPECT_NE(log.find(": checking data conflict table is empty.\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("removed data conflicts"), std::string::npos);

    pm_->dataConflict().addLoadDataDepend(loader, 7, "key", RWTime(1000000UL), RWTime(2000000UL));
    Targets none2{};
    CvClearDependAction again(nullptr, none2.it, *pm_);
    again.execute();
    EXPECT_NE(logText().find(": removed data conflicts because there should not be any.\n"),
              std::string::npos);
    EXPECT_EQ(pm_->dataConflict().clearAll(), 0);
}

TEST_F(ActionTest, DataServerActionsEnableTheProbeAndMarkTheManagerFirst) {
    installDSRun("exec sleep 100");
    auto* rs = new CvDataServerManager("rs", *pm_, "");
    pm_->addDataServerManager(rs);
    CvDSCheck probe(*pm_, "rsCheck", "", nullptr);
    probe.haltProbe();
    Targets t{rs};
    CvDSStartAction start(nullptr, t.it, &probe);
    start.execute();
    EXPECT_EQ(probe.state(), CvDSCheck::WaitForStart);
    EXPECT_EQ(start.done(), 1) << "a report data server is ready once it runs";
    EXPECT_EQ(rs->stopRequested(), 0);

    struct Watch : CvDataServerManager {
        using CvDataServerManager::CvDataServerManager;
        int stop() override {
            markAtStop = stopRequested();
            return CvDataServerManager::stop();
        }
        int markAtStop = -1;
    };
    auto* ds = new Watch("rs9", *pm_, "");
    pm_->addManagedProcess(ds);
    ds->start();
    Targets s{ds};
    CvDSStopAction stop(nullptr, s.it, ds);
    EXPECT_EQ(stop.isStopAction(), 1);
    stop.execute();
    EXPECT_EQ(ds->markAtStop, 1);
    EXPECT_TRUE(reaped(ds));
    EXPECT_EQ(stop.done(), 1);
    rs->stopAndWait(5);
}

}  // namespace
