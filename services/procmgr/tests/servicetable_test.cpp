// The service table, the action queue with the start-all and stop-all orders, the restart
// policy and the alert managers over a real process manager whose services are recording
// stand-ins (the data server fx the data-server peer), one loop pass at a time.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "procmgr/actions.h"
#include "procmgr/alertmanager.h"
#include "procmgr/dataservermanager.h"
#include "servicetable.h"

using pmtest::count;
using pmtest::joined;
using pmtest::Requester;
using pmtest::ServiceTableFixture;
using tvtest::eventually;

namespace {

class ServiceTableTest : public ServiceTableFixture {
  protected:
    // Every listed service runs and is ready (a start-all brought them up).
    bool allUp(std::initializer_list<const char*> names) {
        for (const char* n : names) {
            CvManagedProcess* m = service(n);
            if (!m || !m->ready()) return false;
        }
        return true;
    }
};

// ---- the table ----

TEST_F(ServiceTableTest, PortListGivesTheReportServersTheirManagersControllersAndProbes) {
    struct Case {
        const char* ports;
        std::vector<std::string> processes;
        std::vector<std::string> monitors;
        size_t controllers;
    };
    const std::string fx = "fxCheck=" + fxPort_ + "@localhost";
    const std::vector<Case> cases{
        {"9001:9002:9001",
         {"rs9001", "rs9002", "tm", "sc", "al", "fx"},
         {"rsCheck=9001@localhost", "rsCheck=9002@localhost", fx},
         2},
        {"9001", {"tm", "sc", "al", "fx", "rs"}, {fx, "rsCheck=9001@localhost"}, 0},
        {"9001x:0::7",
         {"rs9001", "rs7", "tm", "sc", "al", "fx"},
         {"rsCheck=9001@localhost", "rsCheck=7@localhost", fx},
         2},
        {"0", {"tm", "sc", "al", "fx"}, {fx}, 0},
        {"abc", {"tm", "sc", "al", "fx"}, {fx}, 0},
        {"", {"tm", "sc", "al", "fx"}, {fx}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ports);
        renew();
        build(quiet(), c.ports);
        EXPECT_EQ(processNames(), c.processes);
        EXPECT_EQ(monitorNames(), c.monitors);
        EXPECT_EQ(pm_->dsControllerList().entries(), c.controllers);
        EXPECT_EQ(pm_->rsProbe() != nullptr, std::string(c.ports) == "9001");
        auto* rs = dynamic_cast<CvDataServerManager*>(service("rs"));
        if (rs) {
            EXPECT_EQ(rs->address(), "") << "the single report server has no address";
        }
        auto* rs9001 = dynamic_cast<CvDataServerManager*>(service("rs9001"));
        if (rs9001) {
            EXPECT_EQ(rs9001->address(), "9001");
        }
    }
}

TEST_F(ServiceTableTest, SwitchesGiveTheOptionalServicesAndTheirMonitorsInTheirOrders) {
    build(everything(), "9001");
    EXPECT_EQ(joined(processNames()), "tm sc al fx rs sn sa ag eh pab pas")
        << "no saext: the system values could not be read";
    EXPECT_EQ(joined(monitorNames()), "fxCheck=" + fxPort_ +
                                          "@localhost rsCheck=9001@localhost ehMonitor saMonitor "
                                          "agMonitor pasMonitor pasBridge");
    EXPECT_NE(logText().find("unable to read system values: "), std::string::npos);

    renew();
    CvPMSwitches s = quiet();
    s.purify = false;
    build(s, "");
    EXPECT_EQ(joined(processNames()), "tm sc al fx");
    EXPECT_EQ(joined(monitorNames()), "vmCheck fxCheck=" + fxPort_ + "@localhost");
}

TEST_F(ServiceTableTest, QcTraceGivesOnlyTheScheduleMonitorItsTraceSwitch) {
    tvtest::EnvVar trace("QCTRACE", "");
    build(quiet(), "");
    pm_->startAll(nullptr);
    ASSERT_TRUE(passUntil([&] { return !pm_->actionInProgress(); }));
    EXPECT_EQ(argvOf("qc", 2), "qc -q cv_alert.send_all -pf " + pf() + " -l " + dir_.str() +
                                "/al.log -sleep 30\nqc -q sched.monitor_schedule_queue -pf " +
                                pf() + " -l " + dir_.str() + "/sc.log -e\n");
}

// ---- the alert managers ----

TEST_F(ServiceTableTest, AlertManagerSplitsItsOptionalArgumentsWithoutEmptyOnes) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
    };
    for (const Case& c : std::vector<Case>{{"", {}},
                                           {"-logTable saext_log", {"-logTable", "saext_log"}},
                                           {"  -a \t b\n\n c  ", {"-a", "b", "c"}}}) {
        CvAlertManager m("x", *pm_, "p", c.text);
        RWOrdered list;
        m.getOptionalArgs(list);
        std::vector<std::string> got;
        for (RWCollectable* w : list.items())
            got.push_back(static_cast<RWCollectableString*>(w)->data());
        list.clearAndDestroy();
        EXPECT_EQ(got, c.words) << '"' << c.text << '"';
    }
}

// A start refused by its manager fails that action only: the requester hears "failed:",
// the log shows why, and the loop goes on with the next action.
TEST_F(ServiceTableTest, AlertStartWithoutFxFailsTheActionAndTheLoopGoesOn) {
    build(quiet(), "");
    auto* client = new Requester(*pm_);
    pm_->addManagedProcess(client);
    pm_->startAL(client);
    pm_->closeActionGroup(client, "started");
    ASSERT_NO_THROW(passes(3));
    EXPECT_TRUE(client->heard("failed: (al)"));
    EXPECT_NE(logText().find("error processing action : (al)\nCannot start alert QC without a "
                             "running fx DataServer.\n"),
              std::string::npos);
    EXPECT_TRUE(client->heard("DONE started")) << "the next action still ran";
    EXPECT_EQ(argvOf("qc"), "") << "nothing forked";
    EXPECT_FALSE(pm_->actionInProgress());
}

// ---- start-all ----

TEST_F(ServiceTableTest, StartAllBringsTheMandatoryServicesUpOneAfterAnother) {
    build(quiet(), "9001");
    auto* client = new Requester(*pm_);
    pm_->addManagedProcess(client);
    pm_->startAll(client);
    pm_->closeActionGroup(client, "all started");
    // Each start begins only once the one before it is ready.
    std::vector<std::string> seen;
    ASSERT_TRUE(passUntil([&] {
        const std::vector<std::string> now = executed();
        if (now.size() > seen.size()) {
            const std::string& last = now.back();
            if (last == "(al)") {
                EXPECT_TRUE(service("fx")->ready());
            }
            if (last == "(rs)") {
                EXPECT_TRUE(service("al")->ready());
            }
            if (last == "(tm)") {
                EXPECT_TRUE(service("rs")->ready());
            }
            if (last == "(sc)") {
                EXPECT_TRUE(service("tm")->ready());
            }
            seen = now;
        }
        return client->heard("DONE all started");
    }));
    EXPECT_EQ(joined(executed()), "(fx) (al) (rs) (tm) (sc) all started");
    EXPECT_TRUE(allUp({"fx", "al", "rs", "tm", "sc"}));
    EXPECT_EQ(pm_->allRunning(), 0) << "no sentry";
    EXPECT_EQ(pm_->downstreamRunning(), 1);
    EXPECT_EQ(argvOf("qc", 2), "qc -q cv_alert.send_all -pf " + pf() + " -l " + dir_.str() +
                                "/al.log -sleep 30\nqc -q sched.monitor_schedule_queue -pf " +
                                pf() + " -l " + dir_.str() + "/sc.log\n");
}

TEST_F(ServiceTableTest, StartAllOfEveryServiceKeepsTheFixedOrder) {
    build(everything(), "9001:9002");
    pm_->startAll(nullptr);
    ASSERT_TRUE(passUntil([&] { return executed().size() == 12 && !pm_->actionInProgress(); }));
    EXPECT_EQ(joined(executed()),
              "(fx) (al) (rs9001) (rs9002) (sa) (ag) (tm) (sc) (sn) (eh) (pas) (pab)");
    EXPECT_EQ(pm_->allRunning(), 1);
    EXPECT_EQ(argvOf("SARun", 1), "SARun sa\n");
    EXPECT_EQ(argvOf("sentry.sh", 1), "sentry.sh -exitWhenOrphaned\n");
}

// ---- stop-all ----

TEST_F(ServiceTableTest, NormalStopAllStopsScAndTmFirstThenTheRestTogetherThenClearsTheTable) {
    build(quiet(), "9001");
    pm_->startAll(nullptr);
    ASSERT_TRUE(passUntil([&] { return !pm_->actionInProgress(); }));
    ASSERT_TRUE(allUp({"fx", "al", "rs", "tm", "sc"}));
    const size_t before = executed().size();

    pm_->stopAll(nullptr, 0);
    std::vector<std::string> now = executed();
    ASSERT_EQ(now.size(), before + 2) << "sc and tm start at once";
    EXPECT_EQ(now[before], "(sc)");
    EXPECT_EQ(now[before + 1], "(tm)");
    // The pass that finds both done starts every other stop.
    size_t pending = pm_->pendingActionCount();
    ASSERT_TRUE(passUntil([&] { return pm_->pendingActionCount() < pending; }));
    now = executed();
    // The first (sc) is the schedule monitor's stop that the task manager's end puts at
    // the head of the queue; it finds sc stopped already.
    EXPECT_EQ(
        joined(std::vector<std::string>(now.begin() + static_cast<long>(before) + 2, now.end())),
        "(sc) (al) (rs) (al) (fx)");
    EXPECT_EQ(pm_->pendingActionCount(), 1u) << "the clear action waits for the stops";
    ASSERT_TRUE(passUntil([&] { return !pm_->actionInProgress(); }));
    const std::string log = logText();
    const size_t clear = log.rfind("checking data conflict table is empty.\n");
    ASSERT_NE(clear, std::string::npos);
    EXPECT_EQ(log.find("executing next action: ", clear), std::string::npos) << "it comes last";
    EXPECT_EQ(pm_->someRunning(), 0);
}

TEST_F(ServiceTableTest, ImmediateStopAllDropsAStartWithoutAnsweringItsRequester) {
    tvtest::EnvVar silent("DSRUN_SCENARIO", "silent");
    build(quiet(), "");
    auto* client = new Requester(*pm_);
    pm_->addManagedProcess(client);
    pm_->startAll(client);
    pm_->closeActionGroup(client, "all started");
    passes(2);
    ASSERT_TRUE(client->heard("processing: (fx)"));
    ASSERT_FALSE(service("fx")->ready()) << "fx never answers";

    pm_->stopAll(nullptr, 1);
    EXPECT_NE(logText().find("stop all 'immediate' - overiding all outstanding actions.\n"),
              std::string::npos);
    ASSERT_TRUE(passUntil([&] { return !pm_->actionInProgress(); }));
    EXPECT_FALSE(client->heard("failed:"));
    EXPECT_FALSE(client->heard("DONE")) << "its close action was discarded too";
    EXPECT_EQ(service("fx")->running(), 0);
    EXPECT_NE(logText().find("checking data conflict table is empty.\n"), std::string::npos);
}

// ---- the restart policy ----

TEST_F(ServiceTableTest, ImmediateStopOfTheThresholdWatchIsNotUndoneByARestart) {
    CvPMSwitches s = quiet();
    s.thresholdWatch = true;
    build(s, "");
    pm_->startSA(nullptr);
    ASSERT_TRUE(passUntil([&] { return !pm_->actionInProgress(); }));
    ASSERT_EQ(service("sa")->running(), 1);
    pm_->stopSA(nullptr, 1);
    ASSERT_TRUE(passUntil([&] { return !pm_->actionInProgress() && !service("sa")->running(); }));
    passes(5);
    EXPECT_EQ(service("sa")->running(), 0);
    EXPECT_EQ(logText().find("automatic restart of sa"), std::string::npos);
}

TEST_F(ServiceTableTest, AKilledServiceComesBackSixTimesInTheWindowThenWaitsForItsOldestStart) {
    pmtest::FakeMonotonic clock;
    CvPMSwitches s = quiet();
    s.thresholdWatch = true;
    build(s, "");
    pm_->startSA(nullptr);
    ASSERT_TRUE(passUntil([&] { return !pm_->actionInProgress(); }));
    for (int restart = 1; restart <= 6; ++restart) {
        SCOPED_TRACE(restart);
        ASSERT_EQ(::kill(service("sa")->pid(), SIGKILL), 0);
        ASSERT_TRUE(passUntil([&] { return !service("sa")->running(); }));
        passes(1);
        EXPECT_EQ(count(logText(), "automatic restart of sa in progress...\n"),
                  static_cast<size_t>(restart));
        ASSERT_TRUE(
            passUntil([&] { return service("sa")->running() && !pm_->actionInProgress(); }));
        clock.advance(60);
    }
    // Six starts lie within the window: the seventh is refused, said once when the refusal
    // begins and once a minute while it lasts (it was said on every pass).
    ASSERT_EQ(::kill(service("sa")->pid(), SIGKILL), 0);
    ASSERT_TRUE(passUntil([&] { return !service("sa")->running(); }));
    passes(3);
    const std::string refused = "WARNING: Cannot restart sa - failures are too frequent.\n";
    EXPECT_EQ(count(logText(), refused), 1u);
    clock.advance(60);
    passes(3);
    EXPECT_EQ(count(logText(), refused), 2u);
    EXPECT_EQ(service("sa")->running(), 0);
    // The oldest start was 420 s ago: 1381 s more makes it 1801 s old.
    clock.advance(1380);
    passes(2);
    EXPECT_EQ(service("sa")->running(), 0) << "still exactly 1800 s";
    clock.advance(1);
    ASSERT_TRUE(passUntil([&] { return service("sa")->running() != 0; }));
    EXPECT_EQ(count(logText(), "automatic restart of sa in progress...\n"), 7u);
}

TEST_F(ServiceTableTest, ADeadTaskManagerIsRestartedWithTheScheduleMonitorAfterIt) {
    build(quiet(), "");
    pm_->startAll(nullptr);
    ASSERT_TRUE(passUntil([&] { return !pm_->actionInProgress(); }));
    ASSERT_TRUE(allUp({"tm", "sc"}));
    for (int round = 0; round < 2; ++round) {
        const size_t before = executed().size();
        ASSERT_EQ(::kill(service("tm")->pid(), SIGKILL), 0);
        ASSERT_TRUE(passUntil([&] {
            return count(logText(), "automatic restart of tm/sc in progress...\n") ==
                   static_cast<size_t>(round + 1);
        }));
        ASSERT_TRUE(passUntil([&] { return !pm_->actionInProgress(); }));
        EXPECT_TRUE(allUp({"tm", "sc"}));
        const std::vector<std::string> now = executed();
        const std::vector<std::string> after(now.begin() + static_cast<long>(before), now.end());
        // The schedule monitor's stop (from the task manager's end), the restart's own
        // stop of it, then tm and sc in that order.
        ASSERT_GE(after.size(), 2u);
        EXPECT_EQ(after[after.size() - 2], "(tm)");
        EXPECT_EQ(after.back(), "(sc)");
    }
}

TEST_F(ServiceTableTest, WithTmRestartDisabledADeadTaskManagerStaysDown) {
    CvPMSwitches s = quiet();
    s.disableTmRestart = true;
    build(s, "");
    pm_->startAll(nullptr);
    ASSERT_TRUE(passUntil([&] { return !pm_->actionInProgress(); }));
    ASSERT_EQ(::kill(service("tm")->pid(), SIGKILL), 0);
    ASSERT_TRUE(passUntil([&] { return !service("tm")->running() && !pm_->actionInProgress(); }));
    passes(5);
    EXPECT_EQ(service("tm")->running(), 0);
    EXPECT_EQ(service("sc")->running(), 0) << "its end stopped the schedule monitor";
    EXPECT_EQ(logText().find("automatic restart of tm/sc"), std::string::npos);
}

TEST_F(ServiceTableTest, ScAlSaextAndSnAreNeverRestartedAndRestartOfScQueuesNothing) {
    build(everything(), "");
    pm_->restart("sc");
    pm_->restart("tm");
    pm_->restart("al");
    EXPECT_EQ(pm_->pendingActionCount(), 0u);
    pm_->restart("sa");
    EXPECT_EQ(pm_->pendingActionCount(), 1u) << "sa (saext is not configured)";
}

TEST_F(ServiceTableTest, ActionsOfAClientThatWentAwayAnswerNobody) {
    build(quiet(), "");
    auto* client = new Requester(*pm_);
    pm_->addManagedProcess(client);
    pm_->startAL(client);
    pm_->closeActionGroup(client, "done");
    pm_->updateActionController(client);
    passes(3);
    EXPECT_TRUE(client->messages.empty());
    EXPECT_NE(logText().find("error processing action : (al)\n"), std::string::npos);
}

TEST_F(ServiceTableTest, FxIsRestartedWhileProbingIsOnUntilItsHistoryIsFull) {
    pmtest::FakeMonotonic clock;
    build(quiet(), "");
    pm_->startFX(nullptr);
    ASSERT_TRUE(passUntil([&] { return !pm_->actionInProgress(); }));
    ASSERT_EQ(::kill(service("fx")->pid(), SIGKILL), 0);
    ASSERT_TRUE(passUntil([&] { return !service("fx")->running(); }));
    passes(2);
    EXPECT_EQ(logText().find("restart of fx in progress"), std::string::npos) << "probing is off";
    pm_->setFXCheck(1);
    for (int restart = 1; restart <= 6; ++restart) {
        SCOPED_TRACE(restart);
        ASSERT_TRUE(passUntil([&] { return service("fx")->ready() && !pm_->actionInProgress(); }));
        EXPECT_EQ(count(logText(), "restart of fx in progress...\n"), static_cast<size_t>(restart));
        EXPECT_EQ(service("al")->running(), 1) << "al is started after fx";
        ASSERT_EQ(::kill(service("fx")->pid(), SIGKILL), 0);
        ASSERT_TRUE(passUntil([&] { return !service("fx")->running(); }));
    }
    passes(3);
    EXPECT_EQ(count(logText(), "WARNING: Cannot restart FX - failures are too frequent.\n"), 1u);
    EXPECT_NE(logText().find("Note: The fx process can be restarted due to many reasons"),
              std::string::npos);
    EXPECT_EQ(service("fx")->running(), 0);
}

// A service cvpm gives up on said nothing in its status row (no pid, no status): the row
// now says "failed" with the reason. fx, which ends before it is ready, is left down at
// once while it is not probed, and after its six restarts while it is; a later start of it
// ends the failure.
TEST_F(ServiceTableTest, AServiceGivenUpShowsFailedWithTheReasonInItsStatusRow) {
    pmtest::FakeMonotonic clock;
    struct Case {
        int probing;
        int code;
        const char* before;  // what the reason says before the end
        size_t ends;         // of the start and the restarts
    };
    auto row = [&](const char* key) {
        const std::string table = pm_->statusMessage().data();
        const std::string head = RWEString::format("\n%8s |", key).data();
        const size_t at = table.find(head);
        return at == std::string::npos ? std::string()
                                       : table.substr(at + 1, table.find('\n', at + 1) - at - 1);
    };
    for (const Case& c : {Case{0, 5, "", 1}, Case{1, 6, "failures are too frequent; last: ", 7}}) {
        SCOPED_TRACE(c.code);
        renew();
        build(quiet(), "");
        pm_->setFXCheck(c.probing);
        const std::string end = "bad exit " + std::to_string(c.code);
        const size_t before = count(logText(), "(fx) process terminated: " + end + "\n");
        mark("exit", "DSRun", std::to_string(c.code));
        pm_->startFX(nullptr);
        ASSERT_TRUE(passUntil([&] {
            return count(logText(), "(fx) process terminated: " + end + "\n") == before + c.ends &&
                   !pm_->actionInProgress();
        })) << logText();
        passes(3);
        const std::string reason = c.before + std::string("ended before it was ready: ") + end;
        EXPECT_EQ(row("fx"), RWEString::format("%8s | %15s | %5s | %9s | %-30.80s", "fx",
                                               "DataServer", "", "failed", reason.c_str())
                                 .data());
        EXPECT_EQ(count(logText(), "(fx) process terminated: " + end + "\n"), before + c.ends)
            << "left down";

        std::remove(dir_.file("exit.DSRun").c_str());
        pm_->startFX(nullptr);
        ASSERT_TRUE(passUntil([&] { return service("fx")->ready() && !pm_->actionInProgress(); }));
        EXPECT_EQ(row("fx"),
                  RWEString::format("%8s | %15s | %5d | %9s | %-30.80s", "fx", "DataServer",
                                    service("fx")->pid(), "running", "")
                      .data());
    }
}

// A reason longer than an activity's 80 characters (a port's holder with its command) is
// shown whole: the row is what the start prints as why a service did not start.
TEST_F(ServiceTableTest, AFailedServicesRowShowsItsWholeReason) {
    build(quiet(), "");
    const std::string reason = "cvpm gave it up: port 20001 is held by another process: pid 4242 (/usr/bin/python3 -c " +
                               std::string(100, 'x') + ")";
    ASSERT_EQ(service("fx")->setFailure(reason.c_str()), 1);
    const std::string table = pm_->statusMessage().data();
    const std::string head = RWEString::format("\n%8s |", "fx").data();
    const size_t at = table.find(head);
    ASSERT_NE(at, std::string::npos) << table;
    EXPECT_EQ(table.substr(at + 1, table.find('\n', at + 1) - at - 1),
              RWEString::format("%8s | %15s | %5s | %9s | %s", "fx", "DataServer", "", "failed", reason.c_str()).data());
}

// ---- the conflict table's requests ----

TEST_F(ServiceTableTest, StopTaskWritesTheSchedulerRowThroughFxAndLogsWhenFxIsDown) {
    build(quiet(), "");
    ASSERT_NO_THROW(pm_->stopTask(7));
    EXPECT_NE(logText().find("loader conflict forcing stop of report task: 7\n"),
              std::string::npos);
    EXPECT_NE(logText().find("failed to schedule termination for task 7\nException: fx "
                             "DataServer unavailable.\n"),
              std::string::npos);
    pm_->startFX(nullptr);
    ASSERT_TRUE(passUntil([&] { return service("fx")->ready() != 0; }));
    pm_->stopTask(8);
    bool found = false;
    for (const std::string& q : queries())
        if (q.find("INSERT INTO schedule") != std::string::npos &&
            q.find(", 8)") != std::string::npos)
            found = true;
    EXPECT_TRUE(found);
    EXPECT_EQ(count(logText(), "failed to schedule termination"), 1u);
}

// ---- shut-down ----

TEST_F(ServiceTableTest, ShutdownEndsEveryServiceAndKillsOneThatIgnoresSigterm) {
    mark("ignore", "EHRun");
    build(everything(), "9001");
    pm_->startAll(nullptr);
    ASSERT_TRUE(passUntil([&] { return !pm_->actionInProgress(); }));
    ASSERT_EQ(pm_->allRunning(), 1);
    ASSERT_TRUE(eventually([&] { return pmtest::trapsTerm(service("eh")->pid()); }));
    pm_->shutdown();
    EXPECT_TRUE(eventually([&] {
        pm_->doWait();
        return pm_->numProcesses() == 0;
    }));
    EXPECT_NE(logText().find("forcing middleware shutdown...\n"), std::string::npos);
    pm_->doWait();
    EXPECT_EQ(pm_->someRunning(), 0);
}

}  // namespace
