// Per-source zones against glibc as the oracle of the daylight algorithm, making times,
// day lengths, the zone file's default keys and the selection of TZ.
#include "legacy/lists.h"
#include "legacy/support.h"
#include "legacy/timezone.h"

#include "testing/program.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

using tvtest::EnvVar;
using tvtest::ScratchDir;

namespace {

// A legacy root holding "Timezones"; the zone list is loaded afresh from it.
struct Zones : ::testing::Test {
    ScratchDir root;
    ScratchDir errDir;
    EnvVar cvc{"CVC", root.str()};
    EnvVar qmv{"QMV", std::nullopt};
    EnvVar tz{"TZ", "UTC0"};
    tvtest::DescriptorCapture err{2, errDir.file("err")};

    void zones(const std::string& text) {
        root.write("Timezones", text);
        bt_drop_list();
    }
    void TearDown() override { bt_drop_list(); }
};

// Compares every half hour of [from, to) (by default 1970 to 2038) with localtime_r under
// `posix`.
void sweep(const char* source, const char* posix, long from = 0, long to = 2147483647L - 1800) {
    ::setenv("TZ", posix, 1);
    ::tzset();
    int failures = 0;
    for (long t = from; t < to && failures < 5; t += 1800) {
        time_t tt = t;
        struct tm want;
        localtime_r(&tt, &want);
        struct tm* got = cvcsyslocaltime(&t, source);
        ASSERT_NE(got, nullptr);
        bool same = got->tm_sec == want.tm_sec && got->tm_min == want.tm_min &&
                    got->tm_hour == want.tm_hour && got->tm_mday == want.tm_mday &&
                    got->tm_mon == want.tm_mon && got->tm_year == want.tm_year &&
                    got->tm_wday == want.tm_wday && got->tm_yday == want.tm_yday &&
                    got->tm_isdst == want.tm_isdst && got->tm_gmtoff == want.tm_gmtoff;
        if (!same) {
            ++failures;
            ADD_FAILURE() << source << " at " << t << ": got " << got->tm_hour << ":"
                          << got->tm_min << " dst " << got->tm_isdst << ", want "
                          << want.tm_hour << ":" << want.tm_min << " dst " << want.tm_isdst;
        }
    }
}

}  // namespace

TEST_F(Zones, SourcesConvertExactlyLikePosixRules) {
    zones("sys1 EST5EDT\ncet CET-1CEST\nCVC GMT\n");
    sweep("sys1", "EST5EDT,M4.1.0/2,M10.5.0/2");
    sweep("cet", "CET-1CEST,M4.1.0/2,M10.5.0/2");
    sweep("unlisted", "GMT0");
}

TEST_F(Zones, OwnRulesApplyToTheirYears) {
    zones("sys2 EST5EDT 1999:3/2:10/L\nCVC GMT\n");
    sweep("sys2", "EST5EDT,M3.2.0/2,M10.5.0/2", 915148800, 946684800);  // 1999
    sweep("sys2", "EST5EDT,M4.1.0/2,M10.5.0/2", 946684800, 978307200);  // 2000
}

TEST_F(Zones, SeveralRulesAreSearchedInFileOrderAndWeekFiveIsTheSundayBefore) {
    zones("s EST5EDT 2000:5/1:9/1 others:2/5:11/L 2000:1/1:12/L\n");
    tz_entry* z = bt_findtz("s");
    ASSERT_NE(z, nullptr);
    int rules = 0;
    for (void* p = lst2_first(z->rules); p; p = lst2_next(z->rules)) ++rules;
    EXPECT_EQ(rules, 3);
    // 2001: "others" with week 5 of February, which is Sunday 4 March 2001.
    long before = cvcmaketime(3, 4, 2001, 1, 59, 59, nullptr, "s");
    long after = cvcmaketime(3, 4, 2001, 3, 0, 0, nullptr, "s");
    EXPECT_EQ(cvcsyslocaltime(&before, "s")->tm_isdst, 0);
    EXPECT_EQ(cvcsyslocaltime(&after, "s")->tm_isdst, 1);
    EXPECT_EQ(after - before, 1);  // 01:59:59 EST and 03:00:00 EDT are one second apart
    // 2000: the first matching rule (May) wins over the later one (January).
    long feb = cvcmaketime(2, 1, 2000, 12, 0, 0, nullptr, "s");
    EXPECT_EQ(cvcsyslocaltime(&feb, "s")->tm_isdst, 0);
}

TEST_F(Zones, MakingTimesAndDayLengths) {
    zones("sys1 EST5EDT\nCVC GMT\n");
    long t = 0;
    EXPECT_EQ(cvcmaketime(4, 4, 1999, 0, 0, 0, &t, "sys1"), 923202000);
    EXPECT_EQ(t, 923202000);
    EXPECT_EQ(nextday(923202000, "sys1"), 923202000 + 82800);
    EXPECT_EQ(cvcmaketime(10, 31, 1999, 0, 0, 0, nullptr, "sys1"), 941342400);
    EXPECT_EQ(nextday(941342400, "sys1"), 941342400 + 90000);
    EXPECT_EQ(cvcmaketime(7, 1, 1999, 0, 0, 0, nullptr, "sys1"), 930801600);
    EXPECT_EQ(nextday(930801600, "sys1"), 930801600 + 86400);
    EXPECT_EQ(nextday(941342400, "gmtsource"), 941342400 + 86400);
    EXPECT_EQ(cvcmaketime(1, 1, 69, 0, 0, 0, &t, "sys1"), -1);
    EXPECT_EQ(t, -1);
    EXPECT_EQ(cvcmaketime(1, 1, 2038, 0, 0, 0, nullptr, "sys1"), -1);
    EXPECT_EQ(cvcmaketime(2, 29, 2001, 0, 0, 0, nullptr, "sys1"), -1);
    EXPECT_NE(cvcmaketime(2, 29, 2004, 0, 0, 0, nullptr, "sys1"), -1);
    EXPECT_EQ(cvcmaketime(2, 29, 2000, 0, 0, 0, nullptr, "other"), 951782400);
    EXPECT_EQ(cvcmaketime(13, 1, 2000, 0, 0, 0, nullptr, "other"), -1);
    EXPECT_EQ(cvcmaketime(1, 1, 2000, 24, 0, 0, nullptr, "other"), -1);
    EXPECT_EQ(cvcmaketime(1, 1, 2000, 0, 60, 0, nullptr, "other"), -1);
    EXPECT_EQ(cvcmaketime(1, 1, 2000, 0, 0, 75, nullptr, "other"), 946684875);  // seconds unchecked
    // Standard and daylight either side of the change hours, local midnight against mktime.
    long edge = cvcmaketime(4, 4, 1999, 1, 59, 59, nullptr, "sys1");  // 01:59:59 standard
    long start = edge + 1;
    EXPECT_EQ(cvcsyslocaltime(&edge, "sys1")->tm_isdst, 0);
    EXPECT_EQ(cvcsyslocaltime(&start, "sys1")->tm_isdst, 1);
    EXPECT_EQ(cvcsyslocaltime(&start, "sys1")->tm_hour, 3);
    long end = cvcmaketime(10, 31, 1999, 1, 0, 0, nullptr, "sys1");  // 01:00 standard
    long last = end - 1;
    EXPECT_EQ(cvcsyslocaltime(&last, "sys1")->tm_isdst, 1);
    EXPECT_EQ(cvcsyslocaltime(&end, "sys1")->tm_isdst, 0);
    ::setenv("TZ", "EST5EDT,M4.1.0/2,M10.5.0/2", 1);
    ::tzset();
    int failures = 0;
    for (int y = 1970; y <= 2037 && failures < 5; ++y)
        for (int m = 1; m <= 12; ++m)
            for (int d = 1; d <= 31; ++d) {
                struct tm x{};
                x.tm_year = y - 1900;
                x.tm_mon = m - 1;
                x.tm_mday = d;
                x.tm_isdst = -1;
                time_t want = mktime(&x);
                if (x.tm_mday != d) continue;  // no such day
                long got = cvcmaketime(m, d, y, 0, 0, 0, nullptr, "sys1");
                if (got != want && ++failures) ADD_FAILURE() << y << "-" << m << "-" << d;
            }
}

TEST_F(Zones, CvcRecordWinsOverQmvAndTheOldKeyIsReportedOnce) {
    zones("QMV EST5EDT\nsys1 CET-1CEST\nCVC GMT\n");
    set_default_cvcprintf_stderr(0);
    EXPECT_EQ(cvctime("nosuch"), 2);
    EXPECT_EQ(cvctime("sys1"), 0);
    set_default_cvcprintf_stderr(1);
    EXPECT_STREQ(bt_findtz(nullptr)->tz_string, "GMT");
    std::string log = tvtest::readText(root.file("statlog"));
    std::string warning = "Warning: Old key QMV in " + root.file("Timezones") + "\x05\n";
    size_t at = log.find(warning);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(warning, at + 1), std::string::npos);
    EXPECT_NE(log.find("  cvctime\n"), std::string::npos);

    zones("QMV EST5EDT\nsys1 CET-1CEST\n");
    EXPECT_STREQ(bt_findtz("unknown")->tz_string, "EST5EDT");
}

TEST_F(Zones, NoRootMeansGmt) {
    EnvVar unset("CVC", std::nullopt);
    bt_drop_list();
    EXPECT_EQ(cvctime("sys1"), 1);
    EXPECT_STREQ(std::getenv("TZ"), "GMT");
    long t = 941342400;
    struct tm* tm = cvclocaltime(&t);
    ASSERT_NE(tm, nullptr);
    EXPECT_EQ(tm->tm_hour, 4);
    EXPECT_EQ(tm->tm_isdst, 0);
}

TEST_F(Zones, SelectionSetsTzAndAnswersWhetherTheSourceWasFound) {
    zones("# comment\nsys1 EST5EDT\nonlyname\nsys1 CET-1CEST\nCVC GMT\n");
    EXPECT_EQ(cvctime("sys1"), 0);
    EXPECT_STREQ(std::getenv("TZ"), "EST5EDT");  // the first entry of a name
    EXPECT_EQ(bt_settz("onlyname"), 2);
    EXPECT_EQ(bt_settz("CVC"), 0);
    EXPECT_EQ(bt_settz(nullptr), 2);
    EXPECT_STREQ(std::getenv("TZ"), "GMT");
    EXPECT_EQ(bt_settz("sys1"), 0);
    long t = 930801600;  // 1 July 1999 04:00 UTC
    EXPECT_EQ(cvclocaltime(&t)->tm_hour, 0);
    EXPECT_EQ(cvclocaltime(&t)->tm_isdst, 1);
    EXPECT_STREQ(cvclocaltime(&t)->tm_zone, "EDT");
    t = 941342400 + 7200;
    EXPECT_STREQ(cvclocaltime(&t)->tm_zone, "EST");
}

TEST_F(Zones, ListsParseDuplicateAndDump) {
    LST2* list = lst2_create();
    EXPECT_EQ(tz_list_add(list, "a CET-1CEST 97:3/L:10 all:4/1:10/2"), 0);
    EXPECT_EQ(tz_list_add(list, "b"), 0);                 // too few tokens: ignored
    EXPECT_EQ(tz_list_add(list, "c XYZ+12 bad 2000:1/1:2/1"), 0);  // parsing stops at "bad"
    auto* a = static_cast<tz_entry*>(lst2_first(list));
    EXPECT_EQ(a->tz_convert, -3600);
    EXPECT_EQ(a->tz_daylight, 1);
    auto* r = static_cast<tz_change_info*>(lst2_first(a->rules));
    EXPECT_EQ(r->year, 1997);
    EXPECT_EQ(r->ssunday, -1);
    EXPECT_EQ(r->esunday, -1);
    auto* c = static_cast<tz_entry*>(lst2_next(list));
    EXPECT_STREQ(c->system, "c");
    EXPECT_EQ(c->tz_convert, 12 * 3600);
    EXPECT_EQ(c->tz_daylight, 0);
    EXPECT_EQ(lst2_first(c->rules), nullptr);
    EXPECT_EQ(lst2_next(list), nullptr);

    LST2* copy = bt_dup_list(list);
    ScratchDir dir;
    FILE* f = std::fopen(dir.file("dump").c_str(), "w");
    bt_list_dump(f, copy);
    std::fclose(f);
    EXPECT_EQ(tvtest::readText(dir.file("dump")),
              "system a tz_string CET-1CEST tz_convert -3600 tz_daylight 1\n"
              "tz_change_info: year:1997 smonth:3 ssunday:-1emonth:10 esunday:-1\n"
              "system c tz_string XYZ+12 tz_convert 43200 tz_daylight 0\n");
    auto* dup = static_cast<tz_entry*>(lst2_first(copy));
    int n = 0;
    for (void* p = lst2_first(dup->rules); p; p = lst2_next(dup->rules)) ++n;
    EXPECT_EQ(n, 1);
    bt_free_list(&copy);
    EXPECT_EQ(copy, nullptr);
    bt_free_list(&list);

    EXPECT_EQ(y2m_2to4(2005), 2005);
    EXPECT_EQ(y2m_2to4(97), 1997);
    EXPECT_EQ(y2m_2to4(1997), 1997);
    EXPECT_EQ(y2m_2to4(49), 2049);
}

TEST_F(Zones, LongRecordsAreCutWithoutBecomingFurtherRecords) {
    zones("sys1 EST5EDT" + std::string(120, ' ') + "ghost CET-1CEST\nCVC GMT\n");
    EXPECT_STREQ(bt_findtz("sys1")->tz_string, "EST5EDT");
    EXPECT_STREQ(bt_findtz("ghost")->tz_string, "GMT");
}
