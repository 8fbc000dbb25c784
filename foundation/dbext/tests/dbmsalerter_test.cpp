// Database alerts against the test database.
#include "dbext/dbmsalerter.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "kit/db.h"
#include "kitext/exception.h"
#include "pooltest.h"

namespace {

// Records what the wait loop tells it; its answers come from the test.
class RecordingUser : public DBMSAlerterUser {
  public:
    int DBMSAlert(DBMSAlerter&, const char* name) override {
        names.emplace_back(name);
        return onAlert ? onAlert(name) : 0;
    }
    int terminateRequested() override {
        ++terminateAsked;
        return terminateAfter >= 0 && terminateAsked > terminateAfter;
    }
    int exitWhenOrphaned() override { return orphanExit; }

    std::vector<std::string> names;
    std::function<int(const std::string&)> onAlert;  // none: end after the first alert
    int terminateAfter = -1;                         // -1: never
    int terminateAsked = 0;
    int orphanExit = 0;
};

class AlerterTest : public PoolTest {
  protected:
    // A connected alerter for the user.
    std::unique_ptr<DBMSAlerter> connect(DBMSAlerterUser& user) {
        auto a = std::make_unique<DBMSAlerter>(user);
        RWCString error;
        EXPECT_EQ(a->makeConnection(def, error), 1) << error;
        return a;
    }

    RecordingUser waiterUser;
    RecordingUser signallerUser;
};

TEST_F(AlerterTest, ASignalFromAnotherSessionWakesTheWaiter) {
    auto waiter = connect(waiterUser);
    auto signaller = connect(signallerUser);
    ASSERT_EQ(waiter->registerAlert("cv_reload"), 1);
    ASSERT_EQ(waiter->registerAlert("other"), 1);
    EXPECT_EQ(signaller->signalAlert("CV_Reload"), 1);  // names do not depend on letter case
    EXPECT_EQ(waiter->doWait(), 0);
    EXPECT_EQ(waiterUser.names, std::vector<std::string>{"CV_RELOAD"});
    EXPECT_EQ(waiter->connected(), 1);

    // A name that would break a statement text travels as a bound value.
    ASSERT_EQ(waiter->registerAlert("it's\"; drop"), 1);
    EXPECT_EQ(signaller->signalAlert("it's\"; drop"), 1);
    EXPECT_EQ(waiter->doWait(), 0);
    EXPECT_EQ(waiterUser.names.back(), "IT'S\"; DROP");
}

TEST_F(AlerterTest, AnAlertArrivesOnlyWhenTheSignallerCommits) {
    auto waiter = connect(waiterUser);
    ASSERT_EQ(waiter->registerAlert("LATE"), 1);
    ASSERT_EQ(waiter->registerAlert("NOW"), 1);
    RWDBConnection late = open().connection();
    late.beginTransaction();
    late.executeSql("SELECT pg_notify('LATE', '')");
    auto signaller = connect(signallerUser);
    ASSERT_EQ(signaller->signalAlert("NOW"), 1);
    // The first wait sees only NOW; the commit in its call-back lets LATE through.
    waiterUser.onAlert = [&](const std::string& name) {
        if (name != "NOW") return 0;
        late.commitTransaction();
        return 1;
    };
    EXPECT_EQ(waiter->doWait(), 0);
    EXPECT_EQ(waiterUser.names, (std::vector<std::string>{"NOW", "LATE"}));
}

TEST_F(AlerterTest, ARequestedEndStopsBeforeWaiting) {
    auto waiter = connect(waiterUser);
    auto signaller = connect(signallerUser);
    ASSERT_EQ(waiter->registerAlert("PENDING"), 1);
    ASSERT_EQ(signaller->signalAlert("PENDING"), 1);
    waiterUser.terminateAfter = 0;
    EXPECT_EQ(waiter->doWait(), 0);
    EXPECT_TRUE(waiterUser.names.empty());
    // The alert was not taken: the next loop gets it.
    waiterUser.terminateAfter = -1;
    EXPECT_EQ(waiter->doWait(), 0);
    EXPECT_EQ(waiterUser.names, std::vector<std::string>{"PENDING"});
}

TEST_F(AlerterTest, AWaitWithoutAlertsEndsAfterFifteenSeconds) {
    auto waiter = connect(waiterUser);
    ASSERT_EQ(waiter->registerAlert("SILENT"), 1);
    waiterUser.terminateAfter = 1;  // the check before the loop, then the one after a wait
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(waiter->doWait(), 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(waiterUser.names.empty());
    EXPECT_EQ(waiterUser.terminateAsked, 2);
    EXPECT_GE(waited, std::chrono::seconds(DBMSAlerter::waitSeconds));
    EXPECT_EQ(waiter->connected(), 1);
}

TEST_F(AlerterTest, ParentIdOfTheInitProcessEndsTheLoopOnlyWhenAsked) {
    Switch initPid("CV_ZONE_INIT_PID", std::to_string(getppid()).c_str());
    auto signaller = connect(signallerUser);
    for (int orphanExit : {0, 1}) {
        TraceCapture log;
        RecordingUser user;
        user.orphanExit = orphanExit;
        user.onAlert = [&](const std::string&) { return user.names.size() < 2; };
        auto waiter = connect(user);
        ASSERT_EQ(waiter->registerAlert("TICK"), 1);
        ASSERT_EQ(signaller->signalAlert("TICK"), 1);
        ASSERT_EQ(signaller->signalAlert("TOCK"), 1);  // not registered
        ASSERT_EQ(waiter->registerAlert("TOCK"), 1);
        ASSERT_EQ(signaller->signalAlert("TOCK"), 1);
        EXPECT_EQ(waiter->doWait(), 0);
        EXPECT_EQ(user.names.size(), orphanExit ? 1u : 2u);
        EXPECT_EQ(log.has("DBMSAlerter::doWait()") &&
                      log.has("Error: DBMS_ALERT waiting returned abnormally:Exception : "
                              "DBMSAlert wait canceled - process now inherited by init."),
                  orphanExit == 1)
            << log.text();
        EXPECT_EQ(waiter->connected(), orphanExit ? 0 : 1);
    }
}

// A waiter whose parent ends is adopted by this process (a subreaper here, in place of the
// init process) and ends its loop after the next alert.
TEST_F(AlerterTest, AnOrphanedWaiterEnds) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const pid_t self = getpid();
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    const pid_t middle = fork();
    ASSERT_GE(middle, 0);
    if (middle == 0) {
        if (fork() == 0) {
            // The waiter: it reports its id once registered, then waits.
            CvEnvironment("CV_ZONE_INIT_PID").putEnv(std::to_string(self).c_str());
            TraceCapture log;
            RecordingUser user;
            user.orphanExit = 1;
            user.onAlert = [](const std::string&) { return 1; };  // wait on and on
            DBMSAlerter waiter(user);
            RWCString error;
            pid_t id = getpid();
            if (!waiter.makeConnection(def, error) || !waiter.registerAlert("ORPHAN")) id = 0;
            if (write(ready[1], &id, sizeof id) != sizeof id) _exit(2);
            waiter.doWait();
            _exit(log.has("DBMSAlert wait canceled - process now inherited by init.") ? 0 : 1);
        }
        _exit(0);
    }
    close(ready[1]);
    pid_t waiterPid = 0;
    ASSERT_EQ(read(ready[0], &waiterPid, sizeof waiterPid), static_cast<ssize_t>(sizeof waiterPid));
    close(ready[0]);
    ASSERT_GT(waiterPid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(middle, &status, 0), middle);  // the waiter is ours now

    auto signaller = connect(signallerUser);
    ASSERT_EQ(signaller->signalAlert("ORPHAN"), 1);
    pid_t done = 0;
    for (int i = 0; i < 600 && done == 0; ++i) {  // at most a minute
        done = waitpid(waiterPid, &status, WNOHANG);
        if (done == 0) usleep(100000);
    }
    if (done == 0) {
        kill(waiterPid, SIGKILL);
        waitpid(waiterPid, &status, 0);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_EQ(done, waiterPid) << "the orphaned waiter did not end";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(AlerterTest, AFailureDropsTheSessionAndIsReportedOnce) {
    TraceCapture log;
    auto alerter = connect(waiterUser);
    const std::string tooLong(64, 'x');
    EXPECT_EQ(alerter->registerAlert(tooLong.c_str()), 0);
    EXPECT_TRUE(log.has("ERROR: Register alert failed for Alert='" + tooLong + "' Exception : "))
        << log.text();
    EXPECT_EQ(alerter->isValid(), 0);
    EXPECT_EQ(alerter->connected(), 0);

    EXPECT_EQ(alerter->signalAlert("ANY"), 0);
    EXPECT_TRUE(log.has("ERROR: Signal alert failed for Alert = 'ANY'  Exception : "));
    EXPECT_EQ(alerter->registerAlert("ANY"), 0);
    log.clear();
    EXPECT_EQ(alerter->doWait(), 0);
    EXPECT_TRUE(log.has("Error: DBMS_ALERT waiting returned abnormally:"));
    log.clear();
    alerter.reset();  // not connected: nothing to remove
    EXPECT_EQ(log.text(), "");

    DBMSAlerter nowhere(waiterUser);
    RWCString error;
    DbConnectionDef bad = def;
    bad.sid("no_such_database_here");
    EXPECT_EQ(nowhere.makeConnection(bad, error), 0);
    EXPECT_NE(error.str().find("Exception : "), std::string::npos) << error;
    EXPECT_TRUE(log.has("DBMSAlerter::makeConnection()"));
}

// Database code raises alerts through the alert package; they wake the waiter as
// notifications do, and only once the raising transaction commits. The package's
// registrations are shared by the whole server, so the name is this program's own.
TEST_F(AlerterTest, AlertsOfTheAlertPackageWakeTheWaiter) {
    const std::string name = "CV_RELOAD_" + std::to_string(getpid());
    auto waiter = connect(waiterUser);
    ASSERT_EQ(waiter->registerAlert(name.c_str()), 1);
    ASSERT_EQ(waiter->registerAlert("NOW"), 1);
    RWDBConnection other = open().connection();
    const RWCString signal = "SELECT dbms_alert.signal('" + RWCString(name.c_str()) + "', '";
    ASSERT_TRUE(other.executeSql(signal + "')").status().isValid());
    EXPECT_EQ(waiter->doWait(), 0);
    EXPECT_EQ(waiterUser.names, std::vector<std::string>{name});

    waiterUser.names.clear();
    other.beginTransaction();
    other.executeSql(signal + "in a transaction')");
    auto signaller = connect(signallerUser);
    ASSERT_EQ(signaller->signalAlert("NOW"), 1);
    waiterUser.onAlert = [&](const std::string& alert) {
        if (alert != "NOW") return 0;
        other.commitTransaction();
        return 1;
    };
    EXPECT_EQ(waiter->doWait(), 0);
    EXPECT_EQ(waiterUser.names, (std::vector<std::string>{"NOW", name}));
    EXPECT_EQ(waiter->connected(), 1);
}

// A name that is only listened for wakes the waiter by notification; the alert package's
// signal of it reaches nobody, as the package holds no entry for it (the signal is committed
// before the notifications, and the package is asked first at every wait).
TEST_F(AlerterTest, AListenedNameWakesOnlyByNotification) {
    const std::string name = "CV_WAKE_" + std::to_string(getpid());
    auto waiter = connect(waiterUser);
    ASSERT_EQ(waiter->listenAlert(name.c_str()), 1);
    ASSERT_EQ(waiter->registerAlert("NOW"), 1);
    RWDBConnection other = open().connection();
    const RWCString packageSignal(("SELECT dbms_alert.signal('" + name + "', '')").c_str());
    ASSERT_TRUE(other.executeSql(packageSignal).status().isValid());
    auto signaller = connect(signallerUser);
    ASSERT_EQ(signaller->signalAlert("NOW"), 1);
    ASSERT_EQ(signaller->signalAlert(name.c_str()), 1);
    waiterUser.onAlert = [](const std::string& alert) { return alert == "NOW" ? 1 : 0; };
    waiterUser.terminateAfter = 4;  // about a minute, should nothing come
    EXPECT_EQ(waiter->doWait(), 0);
    EXPECT_EQ(waiterUser.names, (std::vector<std::string>{"NOW", name}));
}

TEST_F(AlerterTest, TheAlertPackageProceduresComeFromTheDatabase) {
    auto alerter = connect(waiterUser);
    RWDBConnection session = open().connection();
    RWDBStoredProc reg = alerter->registerProc();
    RWDBStoredProc wait = alerter->waitProc();
    EXPECT_TRUE(reg.exists(session));
    EXPECT_EQ(reg.params(session).entries(), 1u);
    EXPECT_EQ(wait.params(session).entries(), 4u);  // name, message, status out; time-out in

    DBMSAlerter unconnected(waiterUser);
    EXPECT_THROW(unconnected.registerProc(), CvException);
}

}  // namespace
