// Fixtures of the database extension tests: the pool against the test database, and a
// capture of the trace output.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "sysutil/timers.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "tracelog/logstream.h"
#include "tracelog/trace.h"

// Collects the trace lines written while it lives.
class TraceCapture {
  public:
    TraceCapture() {
        RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
        CvLogStream::setstream(&os_);
    }
    ~TraceCapture() {
        RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
        CvLogStream::setstream(nullptr);
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::string text() const {
        RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
        return os_.str();
    }
    bool has(const std::string& part) const { return text().find(part) != std::string::npos; }
    size_t count(const std::string& part) const {
        const std::string t = text();
        size_t n = 0;
        for (size_t at = t.find(part); at != std::string::npos; at = t.find(part, at + 1)) ++n;
        return n;
    }
    void clear() {
        RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
        os_.str("");
    }

  private:
    std::ostringstream os_;
};

// Sets a switch for one test.
class Switch {
  public:
    Switch(const char* name, const char* value) : env_(name) { env_.putEnv(value); }
    ~Switch() { env_.putEnv(nullptr); }
    Switch(const Switch&) = delete;
    Switch& operator=(const Switch&) = delete;

  private:
    CvEnvironment env_;
};

using tvtest::useTestServer;

// The pool opens the test database through a definition of its name and the test user;
// the manager is taken down after every test.
class PoolTest : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        useTestServer();  // the definition has no password: it is the collector's
        def.sid(tvtest::TestDatabase::instance().name());
        def.username(tvtest::envText("DBUSER"));
        admin = open().connection();
        ASSERT_TRUE(admin.isValid()) << admin.status().message();
    }
    void TearDown() override { RWEDBManager::tidy(); }

    // Whether a server session with that id exists.
    bool alive(int pid) {
        RWDBReader rd = admin
                            .executeSql("SELECT count(*) FROM pg_stat_activity WHERE pid = $1",
                                        {RWDBValue(pid)})
                            .table()
                            .reader();
        int n = 0;
        if (rd()) rd >> n;
        return n == 1;
    }
    // Polls (a bounded number of times) until the session has gone.
    bool gone(int pid) {
        for (int i = 0; i < 500; ++i) {
            if (!alive(pid)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // One purge tick, as the timer server would run it.
    static void tick() {
        static IntervalTimer unregistered(1.0, 1, nullptr, 0);
        RWEDBManager::impl().expired(unregistered);
    }

    DbConnectionDef def;
    RWDBConnection admin;
};
