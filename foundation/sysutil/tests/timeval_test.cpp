#include "sysutil/timeval.h"

#include <gtest/gtest.h>

#include "kit/time.h"
#include "testing/clock.h"

TEST(CVTimeVal, Arithmetic) {
    const CVTimeVal d = CVTimeVal(5, 200000).subtract(CVTimeVal(3, 900000));
    EXPECT_EQ(d, CVTimeVal(1, 300000));
    EXPECT_EQ(CVTimeVal(3, 900000).subtract(CVTimeVal(5, 200000)), CVTimeVal(-2, 700000));

    const struct {
        CVTimeVal start;
        double add;
        CVTimeVal result;
    } doubles[] = {
        {CVTimeVal(10, 0), 2.25, CVTimeVal(12, 250000)},
        {CVTimeVal(10, 900000), 0.2, CVTimeVal(11, 100000)},
        {CVTimeVal(10, 600000), -1.5, CVTimeVal(9, 100000)},
        {CVTimeVal(10, 0), 0.0, CVTimeVal(10, 0)},
    };
    for (const auto& c : doubles) {
        CVTimeVal t = c.start;
        t.add(c.add);
        EXPECT_NEAR(static_cast<double>(t.subtract(c.result).toMsec()), 0.0, 1.0) << c.add;
    }
    CVTimeVal t(10, 600000);
    t.add(0UL, 1500000UL);
    EXPECT_EQ(t, CVTimeVal(12, 100000));

    EXPECT_EQ(CVTimeVal(2, 999999).toMsec(), 2999);
    // 30 days of milliseconds no longer wrap.
    EXPECT_EQ(CVTimeVal(30 * 86400, 0).toMsec(), 2592000000LL);

    EXPECT_LT(CVTimeVal(1, 5), CVTimeVal(1, 6));
    EXPECT_LT(CVTimeVal(1, 999999), CVTimeVal(2, 0));
    EXPECT_GE(CVTimeVal(3000000000LL, 0), CVTimeVal(2000000000, 0));  // after 2038
    EXPECT_TRUE(CVTimeVal().isNull());
    CVTimeVal n(4, 4);
    n.setNull();
    EXPECT_TRUE(n.isNull());
}

TEST(CVTimeVal, TextAndKitTime) {
    tvtest::FakeClock clock;
    EXPECT_EQ(CVTimeVal().asString(), "<invalid>");
    const CVTimeVal t(1078668309, 4211);  // 2004-03-07 14:05:09 UTC
    EXPECT_EQ(t.asString(), "03/07/04 14:05:09.004211");
    EXPECT_EQ(t.asTime().seconds(), 1078668309UL + 2177452800UL);
    CVTimeVal back(1, 1);
    back.fromTime(t.asTime());
    EXPECT_EQ(back, CVTimeVal(1078668309, 0));
    CVTimeVal late;
    late.fromTime(RWTime(RWDate(1, 1, 2100), 0));
    EXPECT_EQ(late.seconds(), 4102444800LL);

    clock.set(2005, 3, 9, 14, 37, 12, 500);
    EXPECT_EQ(CVTimeVal::now(), CVTimeVal(1110379032, 500));
    CVTimeVal read;
    EXPECT_EQ(read.getTimeOfDay(), 0);
    EXPECT_EQ(read, CVTimeVal(1110379032, 500));
}

TEST(Stopwatch, RunsLapsAndText) {
    tvtest::FakeClock clock;
    clock.set(2005, 3, 9, 10, 0, 0);
    Stopwatch w;
    EXPECT_FALSE(w.running());
    w.start();
    clock.advance(2);
    EXPECT_DOUBLE_EQ(w.stop(), 2.0);
    EXPECT_DOUBLE_EQ(w.stop(), 2.0);
    EXPECT_DOUBLE_EQ(w.lapse(), 2.0);
    w.start();
    clock.advance(1);
    EXPECT_DOUBLE_EQ(w.timeElapsed(), 1.0);  // the current run only
    clock.advance(2);
    EXPECT_DOUBLE_EQ(w.stop(), 5.0);

    Stopwatch laps(1);
    clock.advance(1.5);
    EXPECT_DOUBLE_EQ(laps.lapse(), 1.5);  // from the start
    clock.advance(0.25);
    EXPECT_DOUBLE_EQ(laps.lapse(), 0.25);  // from the previous lap
    EXPECT_DOUBLE_EQ(laps.timeElapsed(), 1.75);

    const struct {
        double seconds;
        const char* text;
    } texts[] = {{59.6, "01:00"}, {0.4, "00:00"}, {7530, "125:30"}};
    for (const auto& c : texts) {
        Stopwatch s(1);
        clock.advance(c.seconds);
        EXPECT_EQ(s.minutesAndSeconds(), c.text) << c.seconds;
    }

    Stopwatch r(1);
    clock.advance(10);
    r.stop();
    r.start();
    clock.advance(3);
    r.reset();
    EXPECT_TRUE(r.running());
    clock.advance(1);
    EXPECT_DOUBLE_EQ(r.stop(), 1.0);

    timeval from{10, 900000}, to{12, 100000};
    EXPECT_DOUBLE_EQ(Stopwatch::timeDifference(&from, &to), 1.2);
    EXPECT_EQ(to.tv_sec, 11);
    EXPECT_EQ(to.tv_usec, 1100000);
}
