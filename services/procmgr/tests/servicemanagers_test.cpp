// The service predicates, the qc and task managers and the script-started services over a
// real process manager, with recording stand-ins first on PATH for qc, cvtm and the start
// scripts, and the data-server peer behind the DSRun stand-in for the scheduler switch.
#include "procmgr/servicemanagers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "procmgr/dataservermanager.h"
#include "pmfixture.h"
#include "testing/thrown.h"

using pmtest::count;
using pmtest::freePort;
using pmtest::PMFixture;
using pmtest::TestChild;
using tvtest::EnvVar;
using tvtest::eventually;
using tvtest::messageOf;

namespace {

// True once the shell has a handler for SIGTERM.
bool catchesTerm(int pid) {
    const std::string line = pmtest::statusLine(pid, "SigCgt");
    if (line.size() < 8) return false;
    return (std::stoull(line.substr(8), nullptr, 16) >> (SIGTERM - 1)) & 1;
}

class ServiceManagerTest : public PMFixture {
  protected:
    // A stand-in program on PATH: appends its name and arguments (one line a run) to
    // "argv", then runs `tail` (default: ends on SIGTERM).
    void standIn(const std::string& name, const std::string& tail = "exec sleep 100") {
        script("bin/" + name, "printf '%s\\n' \"$(basename \"$0\") $*\" >> " + dir_.file("argv") +
                                  "\n" + tail);
    }
    std::vector<std::string> argvLines() {
        std::vector<std::string> out;
        std::string text = recorded("argv");
        size_t at = 0;
        while (at < text.size()) {
            const size_t end = text.find('\n', at);
            out.push_back(text.substr(at, end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return out;
    }
    // A running service of the tests registered in its slot.
    TestChild* service(const char* name) {
        auto* c = new TestChild(name, *pm_, {"sleep", "100"});
        pm_->addServiceManager(c);
        EXPECT_EQ(c->start(), 1);
        return c;
    }
    template <class M>
    M* add(M* m) {
        pm_->addServiceManager(m);
        return m;
    }
    // fx over the peer (its log-in done), so that queries reach it.
    CvDataServerManager* fxUp() {
        installDSRun();
        auto* fx = new CvDataServerManager("fx", *pm_, (std::to_string(freePort()) + "@localhost").c_str());
        pm_->addDataServerManager(fx);
        EXPECT_EQ(fx->start(), 1);
        EXPECT_TRUE(eventually([&] { return fx->ready() == 1; }));
        return fx;
    }
    std::string pf() { return dir_.str() + "/ds/fx/ds.connect"; }
};

// ---- predicates and the sentry ----

TEST_F(ServiceManagerTest, PredicatesOfAbsentOptionalServicesAnswerZeroAndNoReportServerCountsAsRunning) {
    EXPECT_EQ(pm_->rsRunning(), 1) << "no report data server configured";
    EXPECT_EQ(pm_->snRunning(), 0);
    EXPECT_EQ(pm_->saRunning() + pm_->saExtRunning() + pm_->agRunning() + pm_->ehRunning() +
                  pm_->pasRunning() + pm_->tmRunning() + pm_->qcRunning() + pm_->alRunning(),
              0);
    EXPECT_EQ(pm_->stopSN(nullptr, 1), 1);
    EXPECT_EQ(pm_->stopSN(nullptr, 0), 1);
    EXPECT_EQ(pm_->pendingActionCount(), 0u) << "no sentry, nothing queued";
    for (const char* name : {"tm", "sc", "al", "saext", "sn", "sa", "ag", "eh", "pas"}) service(name);
    EXPECT_EQ(pm_->tmRunning() + pm_->qcRunning() + pm_->alRunning() + pm_->saExtRunning() +
                  pm_->snRunning() + pm_->saRunning() + pm_->agRunning() + pm_->ehRunning() +
                  pm_->pasRunning(),
              9);
}

TEST_F(ServiceManagerTest, StopSNQueuesARequestStopWhenImmediateAndAHaltOtherwise) {
    TestChild* sn = service("sn");
    EXPECT_EQ(pm_->stopSN(nullptr, 1), 1);
    EXPECT_EQ(pm_->stopSN(nullptr, 0), 1);
    ASSERT_EQ(pm_->pendingActionCount(), 2u);
    EXPECT_NE(dynamic_cast<CvRequestStopAction*>(pm_->pendingAction(0)), nullptr);
    EXPECT_NE(dynamic_cast<CvHaltAction*>(pm_->pendingAction(1)), nullptr);
    EXPECT_EQ(pm_->pendingAction(0)->description(), "(sn)");
    pm_->pendingAction(0)->execute();
    EXPECT_EQ(sn->requestStopCalls, 1) << "the request-stop marks the sentry first";
    EXPECT_TRUE(reaped(sn));
}

// ---- qc ----

class Alerts : public CvQCManager {
  public:
    using CvQCManager::CvQCManager;
    void getOptionalArgs(RWOrdered& list) override {
        list.append(new RWCollectableString("-sleep"));
        list.append(new RWCollectableString("30"));
    }
};

TEST_F(ServiceManagerTest, QcIsRefusedWithoutTheTaskManagerAndForksNothing) {
    standIn("qc");
    auto* sc = add(new CvQCManager("sc", *pm_, "sched.monitor_schedule_queue"));
    EXPECT_EQ(messageOf([&] { sc->start(); }), "Cannot start QC without a running task-manager.");
    EXPECT_EQ(recorded("argv"), "");
    EXPECT_EQ(sc->running(), 0);
}

TEST_F(ServiceManagerTest, QcRunsWithItsCommandLineTheTraceFlagAndOptionalArgumentsLast) {
    standIn("qc");
    service("tm");
    auto* sc = add(new CvQCManager("sc", *pm_, "sched.monitor_schedule_queue"));
    EXPECT_EQ(sc->program(), "qc");
    EXPECT_EQ(sc->pause(), 0);
    ASSERT_EQ(sc->start(), 1);
    EXPECT_EQ(sc->start(), 0) << "running: nothing forked";
    EXPECT_TRUE(eventually([&] { return argvLines().size() == 1; }));
    EXPECT_EQ(argvLines().at(0), "qc -q sched.monitor_schedule_queue -pf " + pf() + " -l " +
                                     dir_.str() + "/sc.log");
    EXPECT_NE(logText().find("(sc) started.\n"), std::string::npos);
    sc->stop();
    EXPECT_TRUE(reaped(sc));

    sc->setTrace();
    auto* al = add(new Alerts("al", *pm_, "cv_alert.send_all"));
    al->setTrace();
    ASSERT_EQ(sc->start(), 1);
    ASSERT_EQ(al->start(), 1);
    EXPECT_TRUE(eventually([&] { return argvLines().size() == 3; }));
    const std::vector<std::string> lines = argvLines();
    std::vector<std::string> sorted(lines.begin() + 1, lines.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted.at(0), "qc -q cv_alert.send_all -pf " + pf() + " -l " + dir_.str() +
                                "/al.log -e -sleep 30");
    EXPECT_EQ(sorted.at(1), "qc -q sched.monitor_schedule_queue -pf " + pf() + " -l " +
                                dir_.str() + "/sc.log -e");
    sc->clearTrace();
}

TEST_F(ServiceManagerTest, AMissingProgramThrowsTheForkFailure) {
    service("tm");
    auto* sc = add(new CvQCManager("sc", *pm_, "sched.monitor_schedule_queue"));
    EXPECT_EQ(messageOf([&] { sc->start(); }), "Failed fork when trying to start: qc");
    EXPECT_EQ(logText().find("(sc) started."), std::string::npos);
}

// ---- cvtm ----

TEST_F(ServiceManagerTest, TheTaskManagerNeedsFxRsAndAlInThatOrder) {
    standIn("cvtm");
    auto* tm = add(new CvTaskManager("tm", *pm_));
    EXPECT_EQ(tm->program(), "cvtm");
    EXPECT_EQ(messageOf([&] { tm->start(); }),
              "Cannot start CVTM without a running FX DataServer.");
    EXPECT_EQ(logText().find("Suspending scheduler"), std::string::npos) << "no log line";
    fxUp();
    EXPECT_EQ(messageOf([&] { tm->start(); }), "Cannot start CVTM without a running alert QC.");
    EXPECT_EQ(recorded("argv").find("cvtm"), std::string::npos);
    for (const std::string& q : queries())
        EXPECT_EQ(q.find("sched_license"), std::string::npos) << "no switch written";
}

TEST_F(ServiceManagerTest, TheStartWritesTheSwitchBeforeCvtmRunsWithItsFixedCommandLine) {
    fxUp();
    service("al");
    // The stand-in keeps what the peer had received when cvtm began.
    script("bin/cvtm", "cp " + dir_.file("queries") + " " + dir_.file("seen.tmp") + "\nmv " +
                           dir_.file("seen.tmp") + " " + dir_.file("seen") +
                           "\nprintf '%s\\n' \"cvtm $*\" >> " + dir_.file("argv") +
                           "\nexec sleep 100");
    auto* tm = add(new CvTaskManager("tm", *pm_));
    ASSERT_EQ(tm->start(), 1);
    EXPECT_EQ(tm->start(), 0);
    EXPECT_EQ(tm->suspended(), 0) << "the switch stays 'Y' until cvtm resets it";
    EXPECT_EQ(tm->stopRequested(), 0);
    ASSERT_TRUE(eventually([&] { return argvLines().size() == 2; }));
    EXPECT_EQ(argvLines().at(1), "cvtm -pf " + pf() +
                                     " -ta db -sq status.update_status_queue -aq "
                                     "active.read_active_queue -l " + dir_.str());
    const std::string update =
        "<QUERY Type=\"DB\"><SQL Query=\"update sched_license set DISABLED = "
        "&apos;Y&apos;\"/> </QUERY>";
    const std::vector<std::string> seen = queries("seen");
    EXPECT_NE(std::find(seen.begin(), seen.end(), update), seen.end())
        << (seen.empty() ? std::string() : seen.back());
    const std::string log = logText();
    const size_t a = log.find("Suspending scheduler until cvtm reactivates it on startup\n");
    const size_t b = log.find("suspending scheduler...\n");
    const size_t c = log.find("(tm) started.\n");
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_NE(c, std::string::npos);
    EXPECT_EQ(log.find("failed trying"), std::string::npos);

    EXPECT_EQ(tm->resume(), 1);
    EXPECT_EQ(tm->suspended(), 0);
    EXPECT_EQ(tm->suspend(), 1);
    EXPECT_EQ(tm->suspended(), 1);
    const std::vector<std::string> q = queries();
    ASSERT_GE(q.size(), 2u);
    EXPECT_NE(q[q.size() - 2].find("DISABLED = &apos;N&apos;"), std::string::npos);
    EXPECT_NE(q.back().find("DISABLED = &apos;Y&apos;"), std::string::npos);
}

TEST_F(ServiceManagerTest, AnUnwritableSwitchIsLoggedAndCvtmStartsAllTheSame) {
    // fx runs, but no data server answers.
    installDSRun("exec sleep 100");
    auto* fx = new CvDataServerManager("fx", *pm_, (std::to_string(freePort()) + "@localhost").c_str());
    pm_->addDataServerManager(fx);
    ASSERT_EQ(fx->start(), 1);
    service("al");
    standIn("cvtm");
    auto* tm = add(new CvTaskManager("tm", *pm_));
    ASSERT_EQ(tm->start(), 1);
    const std::string log = logText();
    const size_t a = log.find("Suspending scheduler until cvtm reactivates it on startup\n");
    const size_t b = log.find("suspending scheduler...\n");
    const size_t c = log.find("failed trying to suspend scheduler - fx DataServer unavailable.\n");
    const size_t d = log.find("(tm) started.\n");
    EXPECT_NE(d, std::string::npos) << log;
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_LT(c, d);
    EXPECT_EQ(tm->suspend(), 0);
    EXPECT_EQ(tm->suspended(), 0);
    EXPECT_EQ(tm->resume(), 0);
    EXPECT_NE(logText().find("failed trying to resume scheduler - fx DataServer unavailable.\n"),
              std::string::npos)
        << logText();
}

TEST_F(ServiceManagerTest, StopSendsTwoSigtermsHaltOneAndTheEndQueuesTheMonitorsStop) {
    fxUp();
    service("al");
    standIn("cvtm", "trap '' TERM\nwhile :; do sleep 0.2; done");
    auto* tm = add(new CvTaskManager("tm", *pm_));
    EXPECT_EQ(tm->stop(), 0);
    EXPECT_EQ(tm->halt(), 0);
    ASSERT_EQ(tm->start(), 1);
    const int pid = tm->pid();
    ASSERT_TRUE(eventually([&] { return pmtest::trapsTerm(pid); }));
    EXPECT_EQ(tm->stop(), 2);
    EXPECT_EQ(count(logText(), "(tm) Sending SIGTERM to child process: " + std::to_string(pid)), 2u);
    // A third SIGTERM would end cvtm at once, cutting its task programs' bound short.
    EXPECT_EQ(tm->halt(), 1);
    EXPECT_EQ(tm->suspended(), 1);
    EXPECT_EQ(tm->stop(), 0);
    EXPECT_EQ(count(logText(), "(tm) Sending SIGTERM to child process: "), 2u);

    auto* sc = add(new TestChild("sc", *pm_, {"sleep", "100"}));
    ASSERT_EQ(sc->start(), 1);
    const size_t before = pm_->pendingActionCount();
    tm->kill();
    EXPECT_TRUE(reaped(tm));
    EXPECT_EQ(tm->suspended(), 0);
    EXPECT_NE(logText().find("cvtm is terminating, so forcing QC shutdown.\n"), std::string::npos);
    ASSERT_EQ(pm_->pendingActionCount(), before + 1) << "queued, not waited for";
    CvAction* stop = pm_->pendingAction(0);  // at the head of the queue
    EXPECT_EQ(stop->isStopAction(), 1);
    EXPECT_EQ(stop->description(), "(sc)");
    EXPECT_EQ(sc->running(), 1);

    // After a halt, the stop sends the one SIGTERM that stops cvtm.
    ASSERT_EQ(tm->start(), 1);
    const int again = tm->pid();
    ASSERT_TRUE(eventually([&] { return pmtest::trapsTerm(again); }));
    EXPECT_EQ(tm->halt(), 1);
    EXPECT_EQ(tm->stop(), 1);
    EXPECT_EQ(count(logText(), "(tm) Sending SIGTERM to child process: " + std::to_string(again)), 2u);
    tm->kill();
    EXPECT_TRUE(reaped(tm));
}

// A stop of the task manager (an operator's stop or a low-memory stop of everything) kills
// cvtm only once its task programs have had their bound and a margin, not after the 20 s
// every other service gets.
TEST_F(ServiceManagerTest, AStopActionKillsTheTaskManagerOnlyAfterItsOwnTime) {
    pmtest::FakeMonotonic clock;
    fxUp();
    service("al");
    standIn("cvtm", "trap '' TERM\nwhile :; do sleep 0.2; done");
    auto* tm = add(new CvTaskManager("tm", *pm_));
    ASSERT_EQ(tm->start(), 1);
    const int pid = tm->pid();
    ASSERT_TRUE(eventually([&] { return pmtest::trapsTerm(pid); }));
    RWOrdered targets;
    targets.append(tm);
    RWOrderedIterator it(targets);
    CvRequestStopAction stop(nullptr, it);
    stop.execute();
    EXPECT_EQ(count(logText(), "(tm) Sending SIGTERM to child process: " + std::to_string(pid)), 2u);
    clock.advance(CvStopAction::killAfter + 0.5);
    EXPECT_EQ(stop.done(), 0);
    EXPECT_EQ(count(logText(), "(tm) Sending SIGKILL"), 0u) << logText();
    clock.advance(CvTaskManager::kStopSeconds - CvStopAction::killAfter);
    EXPECT_EQ(stop.done(), 0);
    EXPECT_EQ(count(logText(), "(tm) Sending SIGKILL"), 1u) << logText();
    EXPECT_TRUE(reaped(tm));
}

// ---- the script-started services ----

TEST_F(ServiceManagerTest, EachScriptGetsItsOneArgument) {
    for (const char* s : {"SARun", "AGRun", "EHRun", "runTelvoraJ.sh", "runTelvoraBridge.sh"})
        standIn(s);
    struct Case {
        CvScriptServiceManager* m;
        const char* program;
        std::string line;
    };
    auto* pas = add(new CvAppServerManager("pas", *pm_));
    auto* pab = add(new CvAppServerBridgeManager("pab", *pm_));
    EXPECT_EQ(pab->start(), 0) << "the bridge waits for the application server";
    const std::vector<Case> cases{
        {add(new CvThresholdWatchManager("sa", *pm_)), "ThresholdWatch", "SARun sa"},
        {add(new CvAggregatorManager("ag", *pm_)), "aggregator", "AGRun " + pf()},
        {add(new CvEventHandlerManager("eh", *pm_)), "eventhandler", "EHRun eh"},
        {pas, "TelvoraAppSrv", "runTelvoraJ.sh pas"},
        {pab, "TelvAppSrvBrdg", "runTelvoraBridge.sh pab"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.m->program(), c.program);
        EXPECT_EQ(c.m->stopRequested(), 1) << "never started";
        ASSERT_EQ(c.m->start(), 1);
        EXPECT_EQ(c.m->start(), 0);
        EXPECT_EQ(c.m->stopRequested(), 0);
        ASSERT_TRUE(eventually([&] { return argvLines().size() == i + 1; }));
        EXPECT_EQ(argvLines().at(i), c.line);
    }
}

TEST_F(ServiceManagerTest, StopAndHaltOfTheTwiceSignalledServicesAndTheOthers) {
    standIn("SARun", "trap '' TERM\nwhile :; do sleep 0.2; done");
    standIn("AGRun", "trap 'exit 0' TERM\nwhile :; do sleep 0.1; done");
    standIn("EHRun");
    auto* sa = add(new CvThresholdWatchManager("sa", *pm_));
    auto* ag = add(new CvAggregatorManager("ag", *pm_));
    auto* eh = add(new CvEventHandlerManager("eh", *pm_));
    EXPECT_EQ(sa->stop(), 0);
    EXPECT_EQ(ag->halt(), 0);
    ASSERT_EQ(sa->start() + ag->start() + eh->start(), 3);
    const int saPid = sa->pid();
    const int agPid = ag->pid();
    ASSERT_TRUE(eventually([&] { return pmtest::trapsTerm(saPid) && catchesTerm(agPid); }));
    EXPECT_EQ(sa->stop(), 2);
    EXPECT_EQ(count(logText(), "(sa) Sending SIGTERM to child process: "), 2u);
    EXPECT_EQ(eh->halt(), 0);
    EXPECT_EQ(count(logText(), "(eh) Sending SIGTERM"), 0u);
    EXPECT_EQ(ag->halt(), 1);
    EXPECT_EQ(ag->suspended(), 1);
    EXPECT_TRUE(reaped(ag));
    EXPECT_EQ(ag->suspended(), 0);
    EXPECT_EQ(eh->stop(), 1);
    EXPECT_TRUE(reaped(eh));
    sa->kill();
    EXPECT_TRUE(reaped(sa));
}

TEST_F(ServiceManagerTest, TheStopActionsMarkTheirServiceAndAStartClearsTheMark) {
    standIn("runTelvoraJ.sh");
    standIn("runTelvoraBridge.sh");
    standIn("EHRun");
    auto* pas = add(new CvAppServerManager("pas", *pm_));
    auto* pab = add(new CvAppServerBridgeManager("pab", *pm_));
    auto* eh = add(new CvEventHandlerManager("eh", *pm_));
    ASSERT_EQ(pas->start() + pab->start() + eh->start(), 3);
    RWOrdered list;
    list.append(pab);
    RWOrderedIterator it1(list);
    CvAppServerBridgeStopAction bridgeStop(nullptr, it1, pab);
    list.clear();
    list.append(pas);
    RWOrderedIterator it2(list);
    CvAppServerStopAction serverStop(nullptr, it2, pas);
    list.clear();
    list.append(eh);
    RWOrderedIterator it3(list);
    CvEventhandlerStopAction ehStop(nullptr, it3, eh);
    for (CvAction* a : std::vector<CvAction*>{&bridgeStop, &serverStop, &ehStop}) a->execute();
    EXPECT_EQ(pas->stopRequested() + pab->stopRequested() + eh->stopRequested(), 3);
    EXPECT_TRUE(reaped(pas) && reaped(pab) && reaped(eh));
    EXPECT_EQ(bridgeStop.done() + serverStop.done() + ehStop.done(), 3);
    ASSERT_EQ(pas->start(), 1);
    EXPECT_EQ(pas->stopRequested(), 0);
}

TEST_F(ServiceManagerTest, AMissingScriptThrowsAndKeepsTheFlag) {
    auto* sa = add(new CvThresholdWatchManager("sa", *pm_));
    EXPECT_EQ(messageOf([&] { sa->start(); }), "Failed fork when trying to start: SARun");
    EXPECT_EQ(sa->stopRequested(), 1);
    EXPECT_EQ(logText().find("(sa) started."), std::string::npos);
}

// ---- the real start scripts ----

class StartScriptTest : public ServiceManagerTest {
  protected:
    void SetUp() override {
        ServiceManagerTest::SetUp();
        env_.push_back(std::make_unique<EnvVar>(
            "PATH", std::string(SCRIPTS_DIR) + ":" + std::getenv("PATH")));
    }
    // A program of the test: writes its pid to `file`, then waits for its signal.
    std::string program(const std::string& name, const std::string& file) {
        return script(name, "echo \"$$ $*\" > " + dir_.file(file) +
                                "\nexec sleep 100");
    }
    std::string firstWord(const char* file) {
        const std::string t = recorded(file);
        return t.substr(0, t.find_first_of(" \n"));
    }
};

TEST_F(StartScriptTest, TheScriptsBecomeTheirProgramSoThatSigtermReachesIt) {
    struct Case {
        const char* variable;
        CvScriptServiceManager* m;
    };
    auto* pas = add(new CvAppServerManager("pas", *pm_));
    const std::vector<Case> cases{
        {"CV_EVENTHANDLER_PROGRAM", add(new CvEventHandlerManager("eh", *pm_))},
        {"CV_APP_SERVER_PROGRAM", pas},
        {"CV_APP_BRIDGE_PROGRAM", add(new CvAppServerBridgeManager("pab", *pm_))},
    };
    std::vector<std::unique_ptr<EnvVar>> vars;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        const std::string file = std::string(c.variable) + ".out";
        vars.push_back(std::make_unique<EnvVar>(c.variable, program(c.variable, file)));
        ASSERT_EQ(c.m->start(), 1);
        ASSERT_TRUE(eventually([&] { return !recorded(file.c_str()).empty(); }));
        EXPECT_EQ(firstWord(file.c_str()), std::to_string(c.m->pid())) << "the script exec'd";
        EXPECT_EQ(recorded(file.c_str()).substr(firstWord(file.c_str()).size()),
                  " " + c.m->name() + "\n");
    }
    for (const Case& c : cases) {
        EXPECT_EQ(c.m->stop(), 1);
        EXPECT_TRUE(reaped(c.m));
        EXPECT_NE(logText().find("(" + c.m->name() + ") process terminated:  stopped by signal := 15"),
                  std::string::npos)
            << logText();
    }
}

TEST_F(StartScriptTest, AScriptWithoutItsProgramExitsOneWithItsLine) {
    EnvVar unset("CV_EVENTHANDLER_PROGRAM", std::nullopt);
    auto* eh = add(new CvEventHandlerManager("eh", *pm_));
    ASSERT_EQ(eh->start(), 1);
    EXPECT_TRUE(reaped(eh));
    EXPECT_NE(logText().find("(eh) process terminated: bad exit 1"), std::string::npos) << logText();
    EXPECT_EQ(eh->stopRequested(), 0) << "a failure the restart check restarts";
}

TEST_F(StartScriptTest, AGRunExportsTheLoginOfItsFileAndRefusesAFileOthersCanRead) {
    script("bin/aggregator", "echo \"$$ $DBUSER $DBSID $*\" > " + dir_.file("ag.out") +
                                 "\nexec sleep 100");
    std::filesystem::create_directories(dir_.file("ds/fx"));
    tvtest::writeText(pf(), "telvora@pmdb\n");
    ::chmod(pf().c_str(), 0644);
    auto* ag = add(new CvAggregatorManager("ag", *pm_));
    ASSERT_EQ(ag->start(), 1);
    EXPECT_TRUE(reaped(ag));
    EXPECT_NE(logText().find("(ag) process terminated: bad exit 1"), std::string::npos);
    EXPECT_EQ(recorded("ag.out"), "") << "refused before the aggregator ran";

    ::chmod(pf().c_str(), 0600);
    ASSERT_EQ(ag->start(), 1);
    ASSERT_TRUE(eventually([&] { return !recorded("ag.out").empty(); }));
    EXPECT_EQ(recorded("ag.out"), std::to_string(ag->pid()) + " telvora pmdb \n");
    EXPECT_EQ(ag->stop(), 2) << "the child is still held at the second signal";
    EXPECT_TRUE(reaped(ag));
}

}  // namespace
