#include "sysutil/timers.h"

#include <gtest/gtest.h>

#include <sstream>

#include "testing/clock.h"
#include "testing/timerserver.h"
#include "tracelog/logstream.h"
#include "tracelog/trace.h"

namespace {

struct Counter : TimerListener {
    int count = 0;
    void expired(Timer&) override { ++count; }
};

class Timers : public ::testing::Test {
  protected:
    void SetUp() override { server_ = tvtest::FakeTimerServer::make(); }
    void TearDown() override { TimerServer::deleteTimerServer(); }
    static RWEString text(const CVTimeVal& t) {
        return t.asTime().asString("%Y-%m-%d %H:%M:%S") +
               RWEString::format(".%06lld", static_cast<long long>(t.microseconds()));
    }
    tvtest::FakeClock clock_;
    tvtest::FakeTimerServer* server_ = nullptr;
    Counter counter_;
};

}  // namespace

TEST_F(Timers, AtTimerFiresAtTheNextOccurrence) {
    const struct {
        unsigned h, m, s;
        int64_t us;
        const char* next;
    } cases[] = {
        {7, 59, 59, 0, "2005-03-09 08:00:00.000000"},
        {8, 0, 0, 0, "2005-03-10 08:00:00.000000"},
        {8, 0, 0, 200000, "2005-03-10 08:00:00.000000"},  // expired a little late
        {23, 0, 0, 0, "2005-03-10 08:00:00.000000"},
    };
    for (const auto& c : cases) {
        clock_.set(2005, 3, 9, c.h, c.m, c.s, c.us);
        AtTimer t(8, 0, 0, 1, &counter_, 1);
        EXPECT_EQ(text(t.nextTime()), c.next);
        EXPECT_EQ(server_->entries(), 1);
    }
    AtTimer hms(1, &counter_, 0);
    hms.setHMS(25, 61, 70);
    clock_.set(2005, 3, 9, 0, 0, 0);
    hms.setNextTime();
    EXPECT_EQ(text(hms.nextTime()), "2005-03-09 01:01:10.000000");
    EXPECT_EQ(server_->entries(), 0);  // not started

    AtTimer fromTime(RWTime(RWDate(1, 1, 2000), 6, 30, 0), 1, &counter_, 1);
    EXPECT_EQ(text(fromTime.nextTime()), "2005-03-09 06:30:00.000000");
}

TEST_F(Timers, AtTimerRunsDailyOrOnce) {
    clock_.set(2005, 3, 9, 7, 0, 0);
    AtTimer daily(8, 0, 0, 1, &counter_, 1);
    AtTimer once(9, 0, 0, 0, &counter_, 1);
    for (int day = 0; day < 3; ++day) {
        clock_.set(2005, 3, 9 + day, 9, 0, 0);
        server_->timerExpired();
    }
    EXPECT_EQ(daily.expiries(), 3);
    EXPECT_EQ(once.expiries(), 1);
    EXPECT_EQ(counter_.count, 4);
    EXPECT_EQ(server_->entries(), 1);
    EXPECT_EQ(text(daily.nextTime()), "2005-03-12 08:00:00.000000");
}

TEST_F(Timers, IntervalTimers) {
    clock_.set(2005, 3, 9, 10, 0, 0, 250000);
    IntervalTimer half(0.5, 1, &counter_, 1);
    EXPECT_EQ(half.isValid(), 0);
    EXPECT_EQ(server_->entries(), 0);
    IntervalTimer t(0.6, 1, &counter_, 1);
    EXPECT_EQ(t.isValid(), 1);
    EXPECT_EQ(text(t.nextTime()), "2005-03-09 10:00:00.850000");
    // Each period starts when the previous expiry is processed.
    clock_.advance(1.0);
    server_->timerExpired();
    EXPECT_EQ(text(t.nextTime()), "2005-03-09 10:00:01.850000");
    IntervalTimer once(30, 0, &counter_, 1);
    clock_.advance(30);
    server_->timerExpired();
    EXPECT_TRUE(once.nextTime().isNull());
    EXPECT_EQ(once.expiries(), 1);
}

TEST_F(Timers, CronSpecifications) {
    const struct {
        const char* cron;
        bool valid;
        const char* hours;  // the hour set, or "" for interval mode / invalid
        const char* minutes;
    } cases[] = {
        {"15", true, "", ""},
        {"0", false, "", ""},
        {"0.005", false, "", ""},
        {"0,30 *", true, "111111111111111111111111",
         "100000000000000000000000000000100000000000000000000000000000"},
        {"0 8-17", true, "000000001111111111000000",
         "100000000000000000000000000000000000000000000000000000000000"},
        {"59 23", true, "000000000000000000000001",
         "000000000000000000000000000000000000000000000000000000000001"},
        {"07 7", true, "000000010000000000000000",
         "000000010000000000000000000000000000000000000000000000000000"},
        {"0,,5 1", true, "010000000000000000000000",
         "100001000000000000000000000000000000000000000000000000000000"},
        {"0,30", false, "", ""},
        {"0 0 0", false, "", ""},
        {"0 24", false, "", ""},
        {"60 *", false, "", ""},
        {"5-3 *", false, "", ""},
        {"5-5 *", false, "", ""},
        {"*/5 *", false, "", ""},
        {"-1 *", false, "", ""},
        {"99999999999 *", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cron);
        clock_.set(2005, 3, 9, 10, 30, 40, 500000);
        CronTimer t(c.cron, &counter_);
        EXPECT_EQ(t.isValid(), c.valid ? 1 : 0);
        EXPECT_EQ(server_->entries(), c.valid ? 1 : 0);
    }
    // The sets as the level-2 trace shows them.
    CvEnvironment("TIMER_TRACE").putEnv("2");
    std::ostringstream log;
    CvLogStream::setstream(&log);
    for (const auto& c : cases) {
        if (!*c.hours) continue;
        log.str("");
        CronTimer t(c.cron, &counter_);
        EXPECT_NE(
            log.str().find(std::string("CronTimer::init(...) hour and minute vectors follow\n") +
                           c.hours + "\n" + c.minutes + "\n"),
            std::string::npos)
            << c.cron;
    }
    CvLogStream::setstream(nullptr);
    CvEnvironment("TIMER_TRACE").putEnv(nullptr);

    std::vector<bool> set(60);
    EXPECT_EQ(CronTimer::parse(set, "1,70"), 0);
    EXPECT_TRUE(set[1]);  // bits of earlier items stay
}

TEST_F(Timers, CronNextTimes) {
    const struct {
        const char* cron;
        unsigned h, m, s;
        const char* next;
    } cases[] = {
        {"0,30 *", 10, 30, 40, "2005-03-09 11:00:00.500000"},
        {"0,30 *", 10, 29, 59, "2005-03-09 10:30:00.500000"},
        {"0 0", 23, 59, 10, "2005-03-10 00:00:00.500000"},
        {"0 8-17", 7, 10, 0, "2005-03-09 08:00:00.500000"},
        {"0 8-17", 17, 0, 0, "2005-03-10 08:00:00.500000"},  // never the current minute
        {"59 23", 23, 59, 30, "2005-03-10 23:59:00.500000"},
        {"15", 10, 0, 0, "2005-03-09 10:15:00.500000"},  // every 15 minutes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cron);
        clock_.set(2005, 3, 9, c.h, c.m, c.s, 500000);
        CronTimer t(c.cron, &counter_);
        EXPECT_EQ(text(t.nextTime()), c.next);
    }
    clock_.set(2005, 3, 9, 10, 29, 0);
    CronTimer t("0,30 *", &counter_);
    clock_.set(2005, 3, 9, 10, 30, 0, 100);
    server_->timerExpired();
    EXPECT_EQ(counter_.count, 1);
    EXPECT_EQ(text(t.nextTime()), "2005-03-09 11:00:00.000100");
}
