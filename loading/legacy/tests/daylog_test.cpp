// Day logs: the writer's files, keys and indexes, its whole-file lock between processes,
// the size limit, and the reader's numbering, seeks and follow mode.
#include "legacy/daylog.h"

#include "legacyroot.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using tvtest::EnvVar;
using tvtest::ScratchDir;
using tvtest::readText;

namespace {

struct DayLogs : LegacyRoot {
    void TearDown() override {
        lf_close();
        LegacyRoot::TearDown();
    }
    std::string sys(const std::string& file) const { return readText(root.file("systems/" + file)); }
};

std::string nodeName() {
    struct utsname u;
    ::uname(&u);
    return std::string(u.nodename).substr(0, 8);
}

// The entries of an entry index, 20 bytes each.
std::vector<std::string> entries(const std::string& index) {
    std::vector<std::string> out;
    for (size_t i = 0; i + 20 <= index.size(); i += 20) out.push_back(index.substr(i, 20));
    return out;
}

long local(int month, int day, int year, int hour, int minute, const char* zone = "sys1") {
    return cvcmaketime(month, day, year, hour, minute, 0, nullptr, zone);
}

int exitCode(pid_t pid) {
    int status = tvtest::reapChild(pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

}  // namespace

TEST_F(DayLogs, ThreeRecordsInOneSecondMakeTheFilesKeysAndIndexes) {
    zones("CVC GMT\n");
    ASSERT_EQ(lf_select("sys1", nullptr, 1), 0);
    EXPECT_EQ(std::string(lf_dir()), root.str() + "/systems/sys1");
    char entry[20];
    for (const char* body : {"one\n", "two\n", "three\n"}) {
        ASSERT_EQ(lf_newmsg(), 0);
        ASSERT_EQ(lf_puts(body), 0);
        ASSERT_EQ(lf_flush(entry), 0);
    }
    EXPECT_EQ(std::string(entry, 20).substr(0, 10), "5f5e100002");
    const std::string log = sys("sys1/200913.log");
    const std::string head = "\xbe" "5f5e100000 sys1 unknown " + nodeName() + " " +
                             std::to_string(getpid()) + "\n";
    EXPECT_EQ(log.substr(0, head.size() + 4), head + "one\n");
    const std::string i1 = sys("sys1/200913.i1");
    ASSERT_EQ(i1.size(), 60u);
    EXPECT_EQ(i1.substr(0, 20), "5f5e1000000000000000");
    EXPECT_EQ(i1.substr(20, 10), "5f5e100001");
    EXPECT_EQ(i1.substr(40, 10), "5f5e100002");
    char offset[11];
    std::snprintf(offset, sizeof offset, "%010zx", head.size() + 4);
    EXPECT_EQ(i1.substr(30, 10), offset);
    EXPECT_EQ(sys("sys1/200913.i2"), "5f5e100000");
}

TEST_F(DayLogs, SparseEntriesEveryHundredAndSequencesNeverPassFf) {
    zones("CVC GMT\n");
    ASSERT_EQ(lf_select("sys1", "a-much-longer-ident", 1), 0);
    for (int i = 0; i < 250; ++i) {
        ++fakeNow;
        ASSERT_EQ(lf_msg("x"), 0);
    }
    EXPECT_EQ(sys("sys1/200913.i2").size(), 30u);
    EXPECT_NE(sys("sys1/200913.log").find(" sys1 a-much-l "), std::string::npos);

    // 300 records while the clock stands in one second: the keys go on in the next one.
    ASSERT_EQ(lf_select("sys1", nullptr, 1), 0);
    const std::string before = sys("sys1/200913.i1");
    for (int i = 0; i < 300; ++i) ASSERT_EQ(lf_msg("y"), 0);
    const std::string i1 = sys("sys1/200913.i1");
    ASSERT_EQ(i1.size(), before.size() + 300 * 20);
    auto all = entries(i1);
    for (size_t k = 1; k < all.size(); ++k)
        ASSERT_LT(all[k - 1].substr(0, 10), all[k].substr(0, 10)) << "entry " << k;
    EXPECT_EQ(all.back().substr(0, 8), std::string("5f5e10fb"));  // the next second
    EXPECT_EQ(sys("sys1/200913.i2").size(), (all.size() + 99) / 100 * 10);
}

TEST_F(DayLogs, AClockSteppingBackNeverMakesKeysDecrease) {
    ASSERT_EQ(lf_select("sys1", nullptr, 1), 0);
    ASSERT_EQ(lf_msg("a"), 0);
    fakeNow -= 30;
    ASSERT_EQ(lf_msg("b"), 0);
    auto all = entries(sys("sys1/200913.i1"));
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].substr(0, 10), "5f5e100001");
}

TEST_F(DayLogs, MarkerBytesAreRefusedAndTheBufferStays) {
    ASSERT_EQ(lf_select("sys1", nullptr, 1), 0);
    ASSERT_EQ(lf_newmsg(), 0);
    ASSERT_EQ(lf_puts("ok"), 0);
    errno = 0;
    EXPECT_EQ(lf_putc(0xbe), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(lf_puts("bad\xbe"), -1);
    EXPECT_EQ(errno, EINVAL);
    ASSERT_EQ(lf_putc('\0'), 0);
    ASSERT_EQ(lf_flush(nullptr), 0);
    const std::string log = sys("sys1/200913.log");
    EXPECT_EQ(log.substr(log.size() - 3), std::string("ok\0", 3));
}

TEST_F(DayLogs, TheDayChangesByTheWholeLocalDate) {
    zones("CVC GMT\n");
    ASSERT_EQ(lf_select("sys1", nullptr, 1), 0);
    ASSERT_EQ(lf_msg("september"), 0);
    fakeNow += 30 * 86400;  // 13 October: the same day of month
    ASSERT_EQ(lf_msg("october"), 0);
    EXPECT_EQ(sys("sys1/200913.i1").size(), 20u);
    EXPECT_EQ(sys("sys1/201013.i1").size(), 20u);
    // A record started before midnight goes to the day it is flushed in.
    fakeNow = 1602633599;  // 2020-10-13 23:59:59
    ASSERT_EQ(lf_newmsg(), 0);
    ASSERT_EQ(lf_puts("late"), 0);
    ++fakeNow;
    ASSERT_EQ(lf_flush(nullptr), 0);
    EXPECT_EQ(sys("sys1/201014.i1").size(), 20u);
}

TEST_F(DayLogs, SelectionRefusesNamesLeavingTheRootAndUnusableFolders) {
    for (const char* bad : {"", ".", "..", "../x", "a/b"}) EXPECT_EQ(lf_select(bad, nullptr, 1), -2) << bad;
    EXPECT_EQ(lf_select(std::string(513, 'n').c_str(), nullptr, 1), -2);
    root.write("systems/plain", "");
    errno = 0;
    EXPECT_EQ(lf_select("plain", nullptr, 1), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(lf_select("missing", nullptr, 1), -1);
    EnvVar none("CVC", std::nullopt);
    EXPECT_EQ(lf_select("sys1", nullptr, 1), -2);
}

TEST_F(DayLogs, NewFilesTakeTheFoldersModeFromTheStart) {
    ::chmod(root.file("systems/sys1").c_str(), 0751);
    ASSERT_EQ(lf_select("sys1", nullptr, 1), 0);
    ASSERT_EQ(lf_msg("m"), 0);
    for (const char* ext : {".log", ".i1", ".i2"}) {
        struct stat st;
        ASSERT_EQ(::stat(root.file(std::string("systems/sys1/200913") + ext).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u) << ext;
    }
}

TEST_F(DayLogs, ForkedWritersShareOneLogUnderTheLock) {
    legacy::setClock(nullptr);  // the children write on the real clock
    std::vector<pid_t> children;
    for (int c = 0; c < 4; ++c) {
        pid_t pid = ::fork();
        if (pid == 0) {
            int failures = lf_select("sys1", "writer", 1) != 0;
            std::string body(40, static_cast<char>('a' + c));
            for (int i = 0; i < 500; ++i) failures += lf_msg(body.c_str()) != 0;
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) EXPECT_EQ(exitCode(pid), 0);
    // The files are those of the day the children ran in (a midnight between is unlikely).
    std::string dir = root.file("systems/sys1");
    std::string stem;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".log") stem = e.path().string().substr(0, e.path().string().size() - 4);
    const std::string log = readText(stem + ".log");
    auto all = entries(readText(stem + ".i1"));
    ASSERT_EQ(all.size(), 2000u);
    for (size_t k = 0; k < all.size(); ++k) {
        if (k > 0) {
            ASSERT_LT(all[k - 1].substr(0, 10), all[k].substr(0, 10));
        }
        size_t at = std::strtoul(all[k].substr(10).c_str(), nullptr, 16);
        ASSERT_LT(at + 11, log.size());
        ASSERT_EQ(static_cast<unsigned char>(log[at]), 0xbe);
        ASSERT_EQ(log.substr(at + 1, 10), all[k].substr(0, 10));
    }
}

TEST_F(DayLogs, TheSizeLimitAndFailedAppendsLeaveTheFilesUnchanged) {
    ASSERT_EQ(lf_select("sys1", nullptr, 1), 0);
    ASSERT_EQ(lf_msg("first"), 0);
    lf_close();
    const std::string files[3] = {root.file("systems/sys1/200913.log"),
                                  root.file("systems/sys1/200913.i1"),
                                  root.file("systems/sys1/200913.i2")};
    std::string before[3];
    for (int i = 0; i < 3; ++i) before[i] = readText(files[i]);

    pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl{static_cast<rlim_t>(before[0].size() + 100), RLIM_INFINITY};
        rl.rlim_max = rl.rlim_cur;
        if (::setrlimit(RLIMIT_FSIZE, &rl) != 0 || lf_select("sys1", nullptr, 1) != 0) ::_exit(2);
        lf_newmsg();
        lf_puts(std::string(200, 'z').c_str());
        errno = 0;
        int r = lf_flush(nullptr);
        ::_exit(r == 27 && errno == EFBIG ? 0 : 3);
    }
    EXPECT_EQ(exitCode(pid), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(readText(files[i]), before[i]) << files[i];

    // An entry index that cannot grow: the log append is taken back too.
    std::string i1;
    for (int k = 0; k < 100; ++k) i1 += "5f5e0fff000000000000";
    tvtest::writeText(files[1], i1);
    pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl{2010, 2010};
        if (::setrlimit(RLIMIT_FSIZE, &rl) != 0 || lf_select("sys1", nullptr, 1) != 0) ::_exit(2);
        int r = lf_msg("short");
        ::_exit(r == EFBIG ? 0 : 3);
    }
    EXPECT_EQ(exitCode(pid), 0);
    EXPECT_EQ(readText(files[0]), before[0]);
    EXPECT_EQ(readText(files[1]), i1);
}

// ---------------------------------------------------------------- reader

namespace {

// Writes `n` records "<tag><i>" at time t (all in one second).
void put(long t, const std::string& tag, int n) {
    fakeNow = t;
    for (int i = 0; i < n; ++i) ASSERT_EQ(lf_msg((tag + std::to_string(i)).c_str()), 0);
}

std::vector<std::string> readAll() {
    std::vector<std::string> out;
    while (char* body = lr_read(nullptr)) out.emplace_back(body);
    return out;
}

}  // namespace

struct Reader : DayLogs {
    long d3 = 0, d4 = 0, d5 = 0;
    void SetUp() override {
        DayLogs::SetUp();
        d3 = local(4, 3, 1999, 0, 0);
        d4 = local(4, 4, 1999, 0, 0);
        d5 = local(4, 5, 1999, 0, 0);
        ASSERT_EQ(lf_select("sys1", nullptr, 1), 0);
        put(d3 + 3600, "a", 3);
        put(d4 + 3600, "b", 2);            // 01:00 EST, before the change
        put(local(4, 4, 1999, 5, 0), "c", 2);  // 05:00 EDT
        put(local(4, 4, 1999, 23, 59), "d", 1);
        put(d5 + 60, "e", 3);
        lf_close();
    }
};

TEST_F(Reader, NumbersEveryRecordOverDaysWithTheirTrueBounds) {
    // The 23-hour day: its files' bounds come from the zone, not from 24 hours.
    EXPECT_EQ(nextday(d4, "sys1") - d4, 23 * 3600);
    fakeNow = d5 + 7200;
    ASSERT_EQ(lr_init("sys1", 1, d3, d5 + 86399), 0);
    EXPECT_EQ(lr_numlrec(), 11);
    EXPECT_EQ(lr_sysalrm(), 1);
    EXPECT_STREQ(lr_sysname(), "sys1");
    loghdr h{};
    char* body = lr_read(&h);
    ASSERT_NE(body, nullptr);
    EXPECT_STREQ(body, "a0");
    EXPECT_EQ(h.time, d3 + 3600);
    EXPECT_EQ(h.pid, getpid());
    EXPECT_STREQ(h.ident, "unknown");
    EXPECT_STREQ(h.node, nodeName().c_str());
    char key[11];
    std::snprintf(key, sizeof key, "%08lx00", d3 + 3600);
    EXPECT_STREQ(h.key, key);
    EXPECT_EQ(lr_cur_offset(), 1);
    auto rest = readAll();
    EXPECT_EQ(rest, (std::vector<std::string>{"a1", "a2", "b0", "b1", "c0", "c1", "d0", "e0",
                                              "e1", "e2"}));
    EXPECT_EQ(lr_curlrec(), 11);
    EXPECT_EQ(lr_read(nullptr), nullptr);

    // A range from 05:30 local on the change day skips the earlier records.
    ASSERT_EQ(lr_init("sys1", 1, local(4, 4, 1999, 5, 30), d5 + 86399), 0);
    EXPECT_EQ(lr_numlrec(), 4);
    EXPECT_EQ(readAll(), (std::vector<std::string>{"d0", "e0", "e1", "e2"}));
}

TEST_F(Reader, SeeksByNumberTimeAndKey) {
    fakeNow = d5 + 7200;
    ASSERT_EQ(lr_init("sys1", 1, d3, d5 + 86399), 0);
    ASSERT_STREQ(lr_read(nullptr), "a0");
    ASSERT_STREQ(lr_read(nullptr), "a1");
    EXPECT_EQ(lr_rseek(-1, 1), d3 + 3600);
    EXPECT_STREQ(lr_read(nullptr), "a1");
    EXPECT_EQ(lr_rseek(5, 0), local(4, 4, 1999, 5, 0));
    EXPECT_STREQ(lr_read(nullptr), "c0");
    EXPECT_EQ(lr_rseek(0, 2), d5 + 60);
    EXPECT_STREQ(lr_read(nullptr), "e2");
    EXPECT_EQ(lr_rseek(5, 2), -1);  // before the last day: resolved against it only
    EXPECT_EQ(lr_rseek(0, 7), -2);
    EXPECT_EQ(lr_rseek(40, 0), -1);

    char key[11];
    EXPECT_EQ(lr_tseek(d4), d4 + 3600);
    EXPECT_STREQ(lr_read(nullptr), "b0");
    EXPECT_EQ(lr_tseek(d3 - 10), 0);  // outside the range
    std::snprintf(key, sizeof key, "%08lx02", d3 + 3600);
    EXPECT_EQ(lr_sseek(key), d3 + 3600);
    EXPECT_STREQ(lr_read(nullptr), "a2");
    std::snprintf(key, sizeof key, "%08lx09", d3 + 3600);
    EXPECT_EQ(lr_sseek(key), 0);
}

TEST_F(DayLogs, TimeSeeksFindTheFirstRecordOfASecondAcrossABlock) {
    ASSERT_EQ(lf_select("sys1", nullptr, 1), 0);
    const long t0 = 1600000000;
    put(t0, "p", 98);
    put(t0 + 5, "q", 5);  // entries 98 to 102: across the second sparse entry
    put(t0 + 9, "r", 10);
    ASSERT_EQ(lr_init("sys1", 1, t0 - 100, t0 + 1000), 0);
    EXPECT_EQ(lr_tseek(t0 + 5), t0 + 5);
    EXPECT_EQ(lr_curlrec(), 98);
    EXPECT_STREQ(lr_read(nullptr), "q0");
    EXPECT_EQ(lr_tseek(t0 + 7), t0 + 9);
    EXPECT_STREQ(lr_read(nullptr), "r0");
    char key[11];
    std::snprintf(key, sizeof key, "%08lx%02x", t0 + 5, 3);
    EXPECT_EQ(lr_sseek(key), t0 + 5);
    EXPECT_EQ(lr_curlrec(), 101);
    EXPECT_STREQ(lr_read(nullptr), "q3");
    EXPECT_EQ(lr_tseek(t0 + 500), 0);  // no day holds a record at or after it

    // A key of the day before the range start names no record of the range.
    ASSERT_EQ(lr_init("sys1", 1, t0 + 3, t0 + 1000), 0);
    std::snprintf(key, sizeof key, "%08lx%02x", t0, 1);
    EXPECT_EQ(lr_sseek(key), 0);
    EXPECT_EQ(lr_curlrec(), 0);
    EXPECT_STREQ(lr_read(nullptr), "q0");
}

TEST_F(DayLogs, DisplayLogsReadNulAsBlankAndBrokenIndexesFail) {
    ASSERT_EQ(lf_select("d1", nullptr, 2), 0);
    ASSERT_EQ(lf_newmsg(), 0);
    for (char c : std::string("a\0b\0", 4)) ASSERT_EQ(lf_putc(c), 0);
    ASSERT_EQ(lf_flush(nullptr), 0);
    lf_close();
    const std::string dir = root.file("alarms/displays/d1/200913");
    for (auto [from, to] : {std::pair{".log", ".Log"}, {".i1", ".I1"}, {".i2", ".I2"}})
        ASSERT_EQ(std::rename((dir + from).c_str(), (dir + to).c_str()), 0);
    ASSERT_EQ(lr_init("d1", 2, fakeNow - 10, fakeNow + 10), 0);
    EXPECT_STREQ(lr_read(nullptr), "a b ");
    EXPECT_EQ(lr_sysalrm(), 2);

    // An entry whose offset lies beyond the log is no record.
    std::string i1 = readText(dir + ".I1");
    i1 += i1.substr(0, 10) + "00000fffff";
    i1[19 + 10] = '1';  // a later key of the same second
    tvtest::writeText(dir + ".I1", i1);
    ASSERT_EQ(lr_init("d1", 2, fakeNow - 10, fakeNow + 11), 0);
    ASSERT_EQ(lr_numlrec(), 2);
    ASSERT_NE(lr_read(nullptr), nullptr);
    EXPECT_EQ(lr_read(nullptr), nullptr);

    ::unlink((dir + ".I2").c_str());
    EXPECT_EQ(lr_init("d1", 2, fakeNow - 10, fakeNow + 12), -4);
    EXPECT_EQ(lr_init("../d1", 2, fakeNow - 10, fakeNow + 12), -2);
}

TEST_F(DayLogs, FollowsAGrowingLogAndTheNextDay) {
    zones("CVC GMT\n");
    ASSERT_EQ(lf_select("sys1", nullptr, 1), 0);
    ASSERT_EQ(lf_msg("before"), 0);
    lf_close();
    const long dayEnd = 1600041599;  // 2020-09-13 23:59:59 GMT
    ASSERT_EQ(lr_init("sys1", 1, fakeNow - 10, fakeNow + 3 * 86400), 0);
    ASSERT_STREQ(lr_read(nullptr), "before");
    EXPECT_EQ(lr_read(nullptr), nullptr);

    auto child = [](long at, const char* body) {
        pid_t pid = ::fork();
        if (pid == 0) {
            fakeNow = at;
            ::_exit(lf_select("sys1", "child", 1) == 0 && lf_msg(body) == 0 ? 0 : 1);
        }
        return exitCode(pid);
    };
    ASSERT_EQ(child(fakeNow + 5, "appended"), 0);
    EXPECT_STREQ(lr_read(nullptr), "appended");
    ASSERT_EQ(child(dayEnd + 100, "next day"), 0);
    EXPECT_EQ(lr_read(nullptr), nullptr);  // the clock has not passed the day's end yet
    fakeNow = dayEnd + 200;
    loghdr h{};
    EXPECT_STREQ(lr_read(&h), "next day");
    EXPECT_STREQ(h.ident, "child");
    EXPECT_EQ(lr_numlrec(), 3);
}
