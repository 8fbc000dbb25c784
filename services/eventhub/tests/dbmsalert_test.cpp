// Database alerts as event inputs: a DBMS_ALERTS entry made through the input factory
// hook, alerts signalled with psql on the test database, and the alert session killed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "eventhub/eventinputmonitor.h"
#include "eventhub/eventinputs.h"
#include "eventhub/eventserverhooks.h"
#include "gwmodel/events.h"
#include "sysutil/formfile.h"
#include "sysutil/timers.h"
#include "testdbmsalert.h"
#include "testing/capture.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/program.h"

namespace {

std::atomic<int> terminateRequests{0};

class DbmsAlertInput : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        terminateRequests = 0;
        EventServerHooks::setTerminateHandler([] { ++terminateRequests; });
        TestDBMSAlertInput::registerFactory();
        if (!TimerServer::theTimerServer()) ThreadedTimerServer::make(1);
        params.setTimeout(1);
        monitor = std::make_unique<EventInputMonitor>(queue, params, EventRegistrar::getInstance());
    }
    void TearDown() override {
        monitor.reset();
        taken.clear();
        EventGroup* g = nullptr;
        while (queue.tryRead(g)) delete g;
        EventServerHooks::setTerminateHandler(nullptr);
        EventServerHooks::registerInputFactory("DBMS_ALERTS", nullptr);
    }

    std::string database() const { return tvtest::TestDatabase::instance().name().data(); }

    int read(const std::string& alerts) {
        const std::string text = "(DATASERVER (EVENTS (INPUTS (DBMS_ALERTS (DB (DATABASE " + database() + ") (USER " +
                                 tvtest::envText("DBUSER").data() + ") (PASSWORD \"******\")) " + alerts + "))))";
        FormFileEntry entry;
        EXPECT_TRUE(entry.readFromString(text.c_str()));
        return monitor->readEntry(entry);
    }

    // psql on the test database; its exit status.
    int psql(const std::string& sql) {
        const auto run = tvtest::runProgram({"/usr/bin/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", database(), "-c", sql});
        EXPECT_EQ(run.status, 0) << run.err;
        return run.status;
    }

    TestDBMSAlertInput* alertInput() {
        DSEventInputProcessor* p = monitor->getEventInputProcessor();
        for (int i = 0; i < p->numDevices(); ++i)
            if (auto* in = dynamic_cast<TestDBMSAlertInput*>(p->device(i))) return in;
        return nullptr;
    }

    std::vector<std::string> nextGroup(unsigned long millis) {
        EventGroup* g = nullptr;
        if (!queue.read(g, millis) || !g) return {};
        taken.emplace_back(g);
        std::vector<std::string> ids;
        for (size_t i = 0; i < g->events().entries(); ++i) {
            ids.emplace_back(g->events().at(i)->getId().data());
            EXPECT_EQ(g->events().at(i)->getInstances(), 1) << ids.back();
        }
        return ids;
    }

    EventGroupQueue queue;
    EventServerParams params;
    std::unique_ptr<EventInputMonitor> monitor;
    std::vector<std::unique_ptr<EventGroup>> taken;
};

}  // namespace

TEST_F(DbmsAlertInput, TwoSignalsBeforeAPollGiveOneGroupWithEachTextOnce) {
    ASSERT_EQ(read("(ALERT price_change (SEND PRICE_CHANGED) (SEND LOAD_P))"), 1);
    TestDBMSAlertInput* input = alertInput();
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(monitor->getEventInputProcessor()->threadedInputs(), 1u);
    psql("SELECT pg_notify('PRICE_CHANGE', '')");
    psql("SELECT pg_notify('PRICE_CHANGE', '')");
    ASSERT_TRUE(tvtest::eventually([&] { return input->alertsReceived() == 2; }));
    monitor->initialise();
    auto ids = nextGroup(3000);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"LOAD_P", "PRICE_CHANGED"}));
    EXPECT_TRUE(nextGroup(1500).empty());
}

TEST_F(DbmsAlertInput, AKilledAlertSessionLosesTheInputAndAsksForTerminationOnce) {
    tvtest::CaptureStderr err;
    ASSERT_EQ(read("(ALERT price_change (SEND PRICE_CHANGED))"), 1);
    monitor->initialise();
    psql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() "
         "AND pid <> pg_backend_pid() AND backend_type = 'client backend'");
    EXPECT_TRUE(tvtest::eventually([] { return terminateRequests.load() == 1; }));
    EXPECT_EQ(monitor->getEventInputProcessor()->threadedInputs(), 0u);
    tvtest::sleepMillis(2500);
    EXPECT_EQ(terminateRequests.load(), 1);
    const auto start = std::chrono::steady_clock::now();
    monitor->terminate();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(DbmsAlertInput, AnEntryThatCannotConnectFailsTheConfiguration) {
    tvtest::CaptureStderr err;
    FormFileEntry entry;
    ASSERT_TRUE(entry.readFromString(
        "(DATASERVER (EVENTS (INPUTS (DBMS_ALERTS (DB (DATABASE no_such_database_here) (USER nobody) (PASSWORD x)) "
        "(ALERT a (SEND A))))))"));
    EXPECT_EQ(monitor->readEntry(entry), 0);
    EXPECT_EQ(read(""), 0);  // no ALERT: nothing to wait for
}
