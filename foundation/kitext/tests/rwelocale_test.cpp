#include "kitext/rwelocale.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "kit/time.h"
#include "kitext/exception.h"
#include "tracelog/trace.h"

TEST(StartOfWeek, NumbersAndNames) {
    for (int day : {1, 7, 3}) {
        RWEDate::setStartOfWeek(day);
        EXPECT_EQ(RWEDate::startOfWeek(), day);
    }
    for (int bad : {0, 8, -1}) {
        try {
            RWEDate::setStartOfWeek(bad);
            FAIL() << bad;
        } catch (const CvException& e) {
            EXPECT_EQ(std::string(e.why()),
                      "error - start of week value out of range (1..7): " + std::to_string(bad));
        }
        EXPECT_EQ(RWEDate::startOfWeek(), 3);
    }
    const struct {
        const char* name;
        int day;
    } names[] = {{"Monday", 1}, {"Friday", 5}, {"Saturday", 6}, {"Sunday", 7}};
    for (const auto& n : names) {
        RWEDate::setStartOfWeek(RWEString(n.name));
        EXPECT_EQ(RWEDate::startOfWeek(), n.day);
    }
    for (const char* bad : {"Tuesday", "Wednesday", "Thursday", "sunday", "Sunday ", ""}) {
        try {
            RWEDate::setStartOfWeek(RWEString(bad));
            FAIL() << bad;
        } catch (const CvException& e) {
            EXPECT_EQ(std::string(e.why()),
                      std::string("Error - start of week value unrecognized: ") + bad);
        }
        EXPECT_EQ(RWEDate::startOfWeek(), 7);
    }
}

// Report runs set the first day of the week from their system values while other runs read
// it: the value is an atomic, so concurrent writes and reads are defined and every read
// sees one of the values written.
static_assert(std::is_same_v<decltype(RWEDate::_startOfWeek), std::atomic<int>>);

TEST(StartOfWeek, ConcurrentRunsSetAndReadIt) {
    std::atomic<int> outside{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &outside] {
            for (int i = 0; i < 20000; ++i) {
                if (t % 2 == 0) RWEDate::setStartOfWeek(t == 0 ? 1 : 7);
                const int day = RWEDate::startOfWeek();
                if (day != 1 && day != 7) ++outside;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(outside.load(), 0);
    RWEDate::setStartOfWeek(7);
}

TEST(LocaleSnapshot, NestedGuardsAndOutputFormats) {
    const RWLocale* before = &RWLocale::global();
    CvEnvironment dateFormat("CV_DATEOUTPUTFMT");
    dateFormat.putEnv("%Y.%m.%d");
    {
        RWELocaleSnapshot outer("C");
        const RWLocale* installed = &RWLocale::global();
        EXPECT_NE(installed, before);
        {
            RWELocaleSnapshot inner("C");
            EXPECT_EQ(&RWLocale::global(), installed);
        }
        EXPECT_EQ(&RWLocale::global(), installed);
        EXPECT_EQ(RWELocaleSnapshot::dateOutputFormat(), "%Y.%m.%d");  // set: kept
    }
    EXPECT_EQ(&RWLocale::global(), before);

    dateFormat.putEnv(nullptr);
    {
        RWELocaleSnapshot c("C");  // not British: month first
        EXPECT_EQ(RWELocaleSnapshot::dateOutputFormat(), "%m/%d/%Y");
        EXPECT_EQ(RWELocaleSnapshot::timeOutputFormat(), "%H:%M:%S");
    }
    EXPECT_EQ(RWELocaleSnapshot::dateOutputFormat(), "%m/%d/%Y");  // formats are not reset
}

TEST(LocaleSnapshot, BritishLocalesKeepTheDayFirst) {
    const struct {
        const char* name;
        bool dayFirst;
    } cases[] = {
        {"en_UK", true},      {"en_GB", true},   {"en_GB.UTF-8", true},  {"en_GB.ISO-8859-1", true},
        {"en_GB@euro", true}, {"en_GBX", false}, {"en_US.UTF-8", false}, {"C", false},
        {"", false}};
    for (const auto& c : cases)
        EXPECT_EQ(RWELocaleSnapshot::dayFirstLocale(c.name), c.dayFirst) << c.name;
}

TEST(LocaleSnapshot, FixedYearWindow) {
    const struct {
        unsigned in, out;
    } values[] = {{5, 2005},  {68, 2068},   {69, 1969}, {99, 1999},
                  {100, 100}, {2005, 2005}, {0, 2000}};
    for (const auto& v : values)
        EXPECT_EQ(RWELocaleSnapshot::fixedWindowValue(v.in), v.out) << v.in;
    EXPECT_EQ(RWELocaleSnapshot::fixedWindowValue("05/03"), 2005u);
    EXPECT_EQ(RWELocaleSnapshot::fixedWindowValue("none"), 4294967295u);
    EXPECT_EQ(RWELocaleSnapshot::fixedWindowValue(static_cast<const char*>(nullptr)), 4294967295u);
    EXPECT_EQ(RWELocaleSnapshot::fixedWindowString(5u), "2005");
    EXPECT_EQ(RWELocaleSnapshot::fixedWindowString(100u), "0100");
    EXPECT_EQ(RWELocaleSnapshot::fixedWindowString("x"), "");
    EXPECT_EQ(RWELocaleSnapshot::fixedWindowString("99"), "1999");
}
