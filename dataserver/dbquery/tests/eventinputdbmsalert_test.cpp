// The database alert input against the test database: alerts signalled with psql, the
// lines handed to an input processor on its dispatcher (the test thread) and through the
// event server's input monitor, the refused entries, and the ends of the waiting thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dbext/dbmanager.h"
#include "dbquery/eventinputdbmsalert.h"
#include "eventhub/eventdispatcher.h"
#include "eventhub/eventinputmonitor.h"
#include "eventhub/eventserverhooks.h"
#include "gwmodel/events.h"
#include "sysutil/formfile.h"
#include "sysutil/timers.h"
#include "testing/capture.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/parameters.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {

using tvtest::CurrentParameters;

int fakeDescriptor = -1000;  // stands for descriptors, as the input monitor's counter does

// The event server's input processor, noting every update line its devices hand it.
class RecordingProcessor : public DSEventInputProcessor {
  public:
    explicit RecordingProcessor(Dispatcher& dispatcher) : DSEventInputProcessor(dispatcher, 5) {}
    using DSEventInputProcessor::updateReceived;
    void updateReceived(char* text) override {
        lines.emplace_back(text);
        DSEventInputProcessor::updateReceived(text);
    }
    std::vector<std::string> lines;
};

// The password collector runs the password script stand-in of scripts/ from PATH; it
// answers DBPASSWD (any text opens the cluster's trusted socket). PM_HOME comes from the
// test's environment, read as the process starts.
class AlertInput : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_FALSE(tvtest::envText("TELVORA_SOURCE_DIR").isNull());
        login = std::make_unique<tvtest::ScriptLogin>();
        if (!TimerServer::theTimerServer()) ThreadedTimerServer::make(1);
        processor = std::make_unique<RecordingProcessor>(dispatcher);
        quiet = std::make_unique<CurrentParameters>("(Trace (STRING All 0))");
    }
    void TearDown() override {
        processor.reset();
        RWEDBManager::tidy();
    }

    std::string database() const { return tvtest::TestDatabase::instance().name().data(); }
    std::string user() const { return tvtest::envText("DBUSER").data(); }
    std::string db(const std::string& password = "(PASSWORD \"******\")") const {
        return "(DB (DATABASE " + database() + ") (USER " + user() + ") " + password + ")";
    }

    int psql(const std::string& sql) {
        const auto run = tvtest::runProgram({"/usr/bin/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", database(), "-c", sql});
        EXPECT_EQ(run.status, 0) << run.err;
        return run.status;
    }
    void signal(const std::string& name) { psql("SELECT pg_notify('" + name + "', '')"); }
    // Ends the sessions of the test database that wait for alerts, as a database restart
    // or an idle-session kill does; how many there were.
    int loseAlertSessions() {
        const auto run = tvtest::runProgram(
            {"/usr/bin/psql", "-X", "-q", "-A", "-t", "-d", database(), "-c",
             "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = current_database()"
             " AND pid <> pg_backend_pid() AND query ILIKE '%waitany%'"});
        return run.status == 0 ? std::atoi(run.out.c_str()) : -1;
    }

    // A new input over the processor, configured from the DBMS_ALERTS entry's children.
    EventInputDBMSAlert* make(const std::string& children, int expected = 1) {
        entry = std::make_unique<FormFileEntry>();
        EXPECT_TRUE(entry->readFromString(("(DBMS_ALERTS " + children + ")").c_str()));
        auto* input = new EventInputDBMSAlert(--fakeDescriptor, *processor);
        EXPECT_EQ(input->readEntry(*entry), expected);
        return input;
    }
    bool hasChild(const char* name) const {
        for (int i = 0; i < entry->numberOfNodes(); ++i)
            if (entry->entry(i)->name() == name) return true;
        return false;
    }
    // The current parameter set's VALUES for the rest of the test.
    void parameters(const std::string& values) {
        quiet.reset();
        quiet = std::make_unique<CurrentParameters>(values);
    }
    // Serves the inputs as the event server's dispatcher does, on this thread.
    void dispatch() { dispatcher.dispatch(0); }

    std::unique_ptr<tvtest::ScriptLogin> login;
    EventServerDispatcher dispatcher{10};
    std::unique_ptr<RecordingProcessor> processor;
    std::unique_ptr<FormFileEntry> entry;
    std::unique_ptr<CurrentParameters> quiet;  // no trace switch unless a test sets one
};

// The trace lines of alerts the input's thread received under `name`.
size_t alertLines(const std::string& text, const std::string& name) {
    size_t n = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.find("::DBMSAlert(...)") != std::string::npos && line.size() > name.size() &&
            line.compare(line.size() - name.size() - 1, std::string::npos, "|" + name) == 0)
            ++n;
    return n;
}

}  // namespace

TEST_F(AlertInput, AnAlertSignalledTwiceBeforeThePollDeliversItsLinesOnceInOrder) {
    parameters("(Trace (STRING DBMSAlert 1))");
    tvtest::CaptureStderr err;
    EventInputDBMSAlert* input = make(db() + " (ALERT price_change (SEND PRICE_CHANGED) (SEND LOAD_P))");
    EXPECT_FALSE(hasChild("DB"));
    EXPECT_TRUE(input->isValid());
    EXPECT_TRUE(input->thread().isValid());
    EXPECT_EQ(input->select(0), 0);
    signal("PRICE_CHANGE");
    signal("PRICE_CHANGE");
    // Both alerts seen by the input's thread (its registration traces the name too).
    ASSERT_TRUE(tvtest::eventually([&] { return alertLines(err.text(), "PRICE_CHANGE") >= 2; })) << err.text();
    EXPECT_EQ(input->select(0), 1);
    dispatch();
    EXPECT_EQ(processor->lines, (std::vector<std::string>{"PRICE_CHANGED", "LOAD_P"}));
    EXPECT_EQ(input->select(0), 0);
    dispatch();
    EXPECT_EQ(processor->lines.size(), 2u);
    const std::string text = err.text();
    EXPECT_NE(text.find("adding send string PRICE_CHANGED"), std::string::npos) << text;
    EXPECT_NE(text.find(input->cancelAlertName() + " registered"), std::string::npos) << text;
    EXPECT_NE(text.find("Connecting to DB " + user() + "@" + database()), std::string::npos) << text;
    delete input;
}

// A lost session is opened again (each attempt logged): the input stays valid, hands each
// alert's lines on once (what was signalled meanwhile is not missed) and alerts arrive again.
TEST_F(AlertInput, ALostSessionIsOpenedAgainAndAlertsArriveAgain) {
    tvtest::CaptureStderr err;
    EventInputDBMSAlert* input = make(db() + " (ALERT cell_loaded (SEND CELL_LINE)) (ALERT quiet)");
    ASSERT_TRUE(tvtest::eventually([&] { return loseAlertSessions() == 1; }));
    ASSERT_TRUE(tvtest::eventually([&] { return err.text().find("database alert session open again") != std::string::npos; }))
        << err.text();
    EXPECT_NE(err.text().find("database alert session lost: reconnecting, attempt 1"), std::string::npos) << err.text();
    EXPECT_TRUE(input->isValid());
    dispatch();
    EXPECT_EQ(processor->lines, std::vector<std::string>{"CELL_LINE"});
    processor->lines.clear();
    // Signalled until the new session has registered and the alert comes through.
    EXPECT_TRUE(tvtest::eventually([&] {
        signal("CELL_LOADED");
        if (!tvtest::eventually([&] { return input->select(0) == 1; }, 1000)) return false;
        dispatch();
        return !processor->lines.empty();
    }));
    EXPECT_EQ(processor->lines.front(), "CELL_LINE");
    delete input;
}

TEST_F(AlertInput, AlertsDeliverInTheOrderReceivedAndOneWithoutLinesDeliversNothing) {
    parameters("(Trace (STRING DBMSAlert 1))");
    tvtest::CaptureStderr err;
    EventInputDBMSAlert* input =
        make(db() + " (ALERT first (SEND ONE)) (ALERT second (SEND TWO) (SEND THREE)) (ALERT quiet)");
    signal("SECOND");
    ASSERT_TRUE(tvtest::eventually([&] { return input->select(0) == 1; }));
    signal("QUIET");
    signal("FIRST");
    ASSERT_TRUE(tvtest::eventually([&] { return err.text().find("|FIRST\n") != std::string::npos; })) << err.text();
    // The cancel alert without a termination request is an alert with no lines of its own.
    signal(toUpper(RWCString(input->cancelAlertName().data())).data());
    ASSERT_TRUE(tvtest::eventually([&] { return err.text().find("ERROR - no send definition for alert...") != std::string::npos; }));
    dispatch();
    EXPECT_EQ(processor->lines, (std::vector<std::string>{"TWO", "THREE", "ONE"}));
    EXPECT_TRUE(input->isValid());
    delete input;
}

TEST_F(AlertInput, TheEventServerTurnsTheLinesIntoOneGroupOfEvents) {
    registerDbmsAlertInput();
    EventGroupQueue queue;
    EventServerParams params;
    params.setTimeout(1);
    auto monitor = std::make_unique<EventInputMonitor>(queue, params, EventRegistrar::getInstance());
    FormFileEntry config;
    ASSERT_TRUE(config.readFromString(("(DATASERVER (EVENTS (INPUTS (DBMS_ALERTS " + db() +
                                       " (ALERT price_change (SEND PRICE_CHANGED) (SEND LOAD_P))))))")
                                          .c_str()));
    ASSERT_EQ(monitor->readEntry(config), 1);
    EXPECT_EQ(monitor->getEventInputProcessor()->threadedInputs(), 1u);
    const std::string written = config.writeToString("").data();
    EXPECT_EQ(written.find("(DB "), std::string::npos) << written;
    signal("PRICE_CHANGE");
    signal("PRICE_CHANGE");
    monitor->initialise();
    EventGroup* group = nullptr;
    ASSERT_TRUE(queue.read(group, 5000));
    ASSERT_NE(group, nullptr);
    std::unique_ptr<EventGroup> owned(group);
    std::vector<std::string> ids;
    for (size_t i = 0; i < group->events().entries(); ++i) ids.emplace_back(group->events().at(i)->getId().data());
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"LOAD_P", "PRICE_CHANGED"}));
    monitor.reset();
    EventGroup* g = nullptr;
    while (queue.tryRead(g)) delete g;
    EventServerHooks::registerInputFactory("DBMS_ALERTS", nullptr);
}

TEST_F(AlertInput, AnEntryThatCannotConnectIsRefusedAndLosesItsDBEntry) {
    tvtest::ScratchDir dir;
    dir.write("empty", "");
    const struct {
        const char* name;
        std::string children;
        const char* reason;
    } cases[] = {
        {"unknown database", "(DB (DATABASE no_such_database_here) (USER " + user() + ") (PASSWORD x)) (ALERT a (SEND A))",
         "no_such_database_here"},
        {"no password", "(DB (DATABASE " + database() + ") (USER " + user() + ")) (ALERT a (SEND A))",
         "the DB entry needs DATABASE, USER and PASSWORD"},
        {"empty password file", db("(PASSWORD (FILE " + dir.file("empty") + "))") + " (ALERT a (SEND A))",
         "the DB entry needs DATABASE, USER and PASSWORD"},
        {"no DB entry", "(ALERT a (SEND A))", "no DB entry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tvtest::CaptureStderr err;  // written whatever the switch
        EventInputDBMSAlert* input = make(c.children, 0);
        const std::string text = err.take();
        EXPECT_NE(text.find(std::string("ERROR: DBMS Alert Event Input database connect failed:\t")), std::string::npos) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        EXPECT_FALSE(hasChild("DB"));
        EXPECT_TRUE(hasChild("ALERT"));
        EXPECT_FALSE(input->thread().isValid());
        EXPECT_FALSE(input->isValid());
        delete input;
    }
}

TEST_F(AlertInput, AFailedRegistrationReadsThatAlertsLinesAndStartsNoThread) {
    parameters("(Trace (STRING DBMSAlert 1))");
    tvtest::CaptureStderr err;
    const std::string tooLong(70, 'x');
    EventInputDBMSAlert* input = make(db() + " (ALERT good (SEND G)) (ALERT " + tooLong + " (SEND LOST_LINE)) (ALERT later (SEND L))", 0);
    const std::string text = err.take();
    EXPECT_NE(text.find("ERROR: failed to register for alert: " + tooLong), std::string::npos) << text;
    EXPECT_NE(text.find("adding send string LOST_LINE"), std::string::npos) << text;
    EXPECT_EQ(text.find("adding send string L\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(" registered"), std::string::npos) << text;
    EXPECT_FALSE(input->thread().isValid());
    delete input;
}

TEST_F(AlertInput, RequestTerminateWakesTheWaitingThread) {
    EventInputDBMSAlert* input = make(db() + " (ALERT price_change (SEND PRICE_CHANGED))");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // inside a wait
    input->requestTerminate();
    RWThread t = input->thread();
    EXPECT_TRUE(t.join(2000));
    EXPECT_EQ(input->terminateRequested(), 1);
    EXPECT_FALSE(input->isValid());
    delete input;
}

TEST_F(AlertInput, DestroyingTheInputWithoutARequestEndsTheThreadPromptly) {
    EventInputDBMSAlert* input = make(db() + " (ALERT price_change (SEND PRICE_CHANGED))");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    RWThread t = input->thread();
    const auto start = std::chrono::steady_clock::now();
    delete input;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(t.join(0));
}

TEST_F(AlertInput, APasswordFromAFileIsNeverTracedOrKept) {
    const std::string marker = "MARKER-9f3c1e7a";
    tvtest::ScratchDir dir;
    dir.write("secret", marker + "\n");
    parameters("(Trace (STRING All 1))");
    tvtest::CaptureStderr err;
    tvtest::CaptureStdout out;
    EventInputDBMSAlert* input = make(db("(PASSWORD (FILE " + dir.file("secret") + "))") + " (ALERT price_change (SEND PRICE_CHANGED))");
    EXPECT_TRUE(input->isValid());
    signal("PRICE_CHANGE");
    ASSERT_TRUE(tvtest::eventually([&] { return input->select(0) == 1; }));
    dispatch();
    EXPECT_EQ(processor->lines, (std::vector<std::string>{"PRICE_CHANGED"}));
    delete input;
    const std::string written = entry->writeToString("").data();
    EXPECT_EQ(written.find(marker), std::string::npos);
    EXPECT_EQ(err.text().find(marker), std::string::npos) << err.text();
    EXPECT_EQ(out.text().find(marker), std::string::npos);
    EXPECT_NE(err.text().find("Connecting to DB"), std::string::npos);
}

// A burst of 1,000 signals of one alert while the dispatcher serves the input: the lines
// arrive at least once and never more often than signalled, and the thread still ends at
// once when asked.
TEST_F(AlertInput, ABurstOfSignalsNeverDeliversMoreThanWasSignalled) {
    EventInputDBMSAlert* input = make(db() + " (ALERT burst (SEND BURST_LINE))");
    tvtest::ScratchDir dir;
    std::string script;
    for (int i = 0; i < 1000; ++i) script += "SELECT pg_notify('BURST', '');\n";
    dir.write("burst.sql", script);
    std::atomic<bool> sent{false};
    std::thread signaller([&] {
        const auto run = tvtest::runProgram({"/usr/bin/psql", "-X", "-q", "-o", "/dev/null", "-v", "ON_ERROR_STOP=1", "-d", database(), "-f", dir.file("burst.sql")},
                                            {});
        EXPECT_EQ(run.status, 0) << run.err;
        sent = true;
    });
    while (!sent) {
        dispatch();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    signaller.join();
    // What was received by now is delivered by the last passes.
    tvtest::eventually([&] {
        dispatch();
        return false;
    }, 1500);
    const size_t delivered = processor->lines.size();
    EXPECT_GE(delivered, 1u);
    EXPECT_LE(delivered, 1000u);
    EXPECT_TRUE(std::all_of(processor->lines.begin(), processor->lines.end(), [](const std::string& l) { return l == "BURST_LINE"; }));
    input->requestTerminate();
    RWThread t = input->thread();
    EXPECT_TRUE(t.join(2000));
    delete input;
}
