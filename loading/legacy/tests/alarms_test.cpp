// The alarm store: posting, acknowledging, deleting and annotating alarms, the chain and
// its "Links" lines, the rebuild after a broken header, and the lock between processes.
#include "legacy/alarms.h"

#include "legacyroot.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/resource.h>
#include <pwd.h>
#include <string>
#include <ctime>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using tvtest::EnvVar;
using tvtest::ScratchDir;
using tvtest::readText;

namespace {

struct Alarms : LegacyRoot {
    int h = -1;
    void SetUp() override {
        LegacyRoot::SetUp();
        zones("CVC GMT\n");
        h = alr_open("d1");
        ASSERT_GE(h, 0);
    }
    void TearDown() override {
        alr_close_all();
        LegacyRoot::TearDown();
    }
    alr_ref post(const char* text, int priority) {
        alr_ref* r = alr_post(h, text, "", "", priority);
        EXPECT_NE(r, nullptr) << text;
        return r ? *r : alr_ref{};
    }
    std::string text1(const alr_ref& r) {
        char t[64] = "?";
        alr_read(h, &r, nullptr, t, sizeof t, nullptr, 0, nullptr, 0, "", nullptr, 0);
        return t;
    }
    // The texts of the chain from the top down.
    std::vector<std::string> chain() {
        std::vector<std::string> out;
        alr_ref* r = alr_top(h);
        for (int i = 0; r && i < 20; ++i) {
            alr_ref cur = *r;
            out.push_back(text1(cur) + cur.state);
            r = alr_pred(&cur);
        }
        return out;
    }
    std::string line(int p) { return readText(root.file("alarms/displays/d1/Links")).substr(p * 49, 47); }
    std::string log() { return readText(root.file("alarms/displays/d1/200913.Log")); }
};

std::string userName() {
    struct passwd* pw = ::getpwuid(getuid());
    return std::string(pw->pw_name).substr(0, 8);
}

}  // namespace

TEST_F(Alarms, AcknowledgedAlarmsRunByPriorityThenPlace) {
    alr_ref a = post("a", 5), b = post("b", 3), c = post("c", 5);
    EXPECT_EQ(chain(), (std::vector<std::string>{"cA", "bA", "aA"}));
    EXPECT_EQ(alr_count(h), 3);
    for (const alr_ref* r : {&a, &b, &c}) ASSERT_EQ(alr_ack(r), 0);
    EXPECT_EQ(chain(), (std::vector<std::string>{"bK", "aK", "cK"}));
    char expect[64];
    std::snprintf(expect, sizeof expect, "03 %08lX %08lX %08lX %08lX 00000001", b.day, b.offset,
                  b.day, b.offset);
    EXPECT_EQ(line(3), expect);
    std::snprintf(expect, sizeof expect, "05 %08lX %08lX %08lX %08lX 00000002", a.day, a.offset,
                  c.day, c.offset);
    EXPECT_EQ(line(5), expect);
    EXPECT_EQ(line(1).substr(0, 2), "03");  // an empty level names the next one in use
    EXPECT_EQ(alr_count(h), 3);
    alr_ref* first = alr_first(h);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->offset, c.offset);
    alr_ref* succ = alr_succ(&c);
    ASSERT_NE(succ, nullptr);
    EXPECT_EQ(succ->offset, a.offset);

    EXPECT_EQ(alr_ack(&a), -4);
    EXPECT_EQ(alr_errno, 5);  // the step: not active
    alr_ref d = post("d", 9);
    EXPECT_EQ(alr_del(&d), -2);
    EXPECT_EQ(alr_errno, 35);  // not acknowledged
    EXPECT_EQ(chain(), (std::vector<std::string>{"dA", "bK", "aK", "cK"}));
    ASSERT_EQ(alr_del(&a), 0);
    EXPECT_EQ(alr_del(&a), -4);
    EXPECT_EQ(alr_errno, 34);  // already deleted
    EXPECT_EQ(alr_first(99), nullptr);
    EXPECT_EQ(alr_errno, 88);  // no such display
    EXPECT_EQ(chain(), (std::vector<std::string>{"dA", "bK", "cK"}));
    EXPECT_EQ(alr_count(h), 3);
    EXPECT_NE(log().find("EK105 "), std::string::npos);
    EXPECT_NE(log().find("ED105 "), std::string::npos);
}

TEST_F(Alarms, TheHeaderLayoutAndTheTexts) {
    alr_ref* r = alr_post(h, "abc", "defg", "hijkl", 7);
    ASSERT_NE(r, nullptr);
    alr_ref ref = *r;
    const std::string l = log();
    ASSERT_GE(l.size(), static_cast<size_t>(ref.offset + 187));
    const std::string header = l.substr(static_cast<size_t>(ref.offset), 133);
    EXPECT_EQ(header.substr(0, 5), "MA107");
    EXPECT_EQ(header.substr(15, 8), "0000008D");  // 141
    EXPECT_EQ(header.substr(24, 8), "00000096");  // 150
    EXPECT_EQ(header.substr(33, 8), "000000B6");  // 182
    EXPECT_EQ(header.substr(42, 8), "00000036");  // 54
    EXPECT_EQ(header[132], '\n');
    EXPECT_EQ(l.substr(static_cast<size_t>(ref.offset) + 133, 54 - 27),
              "abc*EOS*defg*EOA*" + l.substr(static_cast<size_t>(ref.offset) + 150, 10));

    char t1[8], t2[3], t3[8] = "unused";
    alr_hdr hd{};
    ASSERT_EQ(alr_read(h, &ref, &hd, t1, sizeof t1, t2, sizeof t2, t3, 0, "", nullptr, 0), 0);
    EXPECT_STREQ(t1, "abc");
    EXPECT_STREQ(t2, "de");        // cut to its buffer
    EXPECT_STREQ(t3, "unused");    // a size of 0 receives nothing
    EXPECT_EQ(hd.priority, 7);
    EXPECT_EQ(alr_msglen(&ref, nullptr, 3), 5);
    EXPECT_EQ(alr_msglen(&ref, nullptr, 9), -1);

    alr_errno = 0;
    EXPECT_EQ(alr_post(h, "x", "", "", 0), nullptr);
    EXPECT_EQ(alr_errno, 70);
    EXPECT_EQ(alr_post(h, "x", "", "", 100), nullptr);
    EXPECT_EQ(alr_errno, 70);
    errno = 0;
    EXPECT_EQ(alr_post(h, "bad\xbe", "", "", 1), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(alr_errno, 75);
    for (const char* bad : {"", ".", "..", "../d1", "a/b"}) EXPECT_EQ(alr_open(bad), -3) << bad;
    struct stat st;
    ASSERT_EQ(::stat(root.file("alarms/displays/d1/Links").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);  // the folder's bits: no other-write

    // The older display name stands in for the newer one and the reverse.
    ::mkdir(root.file("alarms/displays/qmv").c_str(), 0755);
    int old = cvc_alr_open("cvc");
    ASSERT_GE(old, 0);
    EXPECT_STREQ(alr_dispname(old), "qmv");
    EXPECT_LT(cvc_alr_open("other"), 0);
}

TEST_F(Alarms, AnnotationsChainAndReadBack) {
    alr_ref a = post("a", 4);
    EXPECT_EQ(alr_checkann(&a), 0);
    ASSERT_EQ(alr_ann(&a, "first note"), 0);
    ++fakeNow;
    ASSERT_EQ(alr_ann(&a, "second"), 0);
    EXPECT_EQ(alr_msglen(&a, nullptr, 4), 10 + 6 + 92);
    alr_anncur cur{};
    char* t = alr_firstann(&a, &cur);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "first note");
    std::free(t);
    t = alr_nextann(&cur);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "second");
    std::free(t);
    EXPECT_EQ(alr_nextann(&cur), nullptr);
    t = alr_prevann(&cur);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "first note");
    std::free(t);

    char annotations[512];
    ASSERT_EQ(alr_read(h, &a, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, "+", annotations,
                       sizeof annotations), 0);
    const std::string user = userName();
    EXPECT_EQ(std::string(annotations), "Annotated by " + user + " at 12:26:40 on 09/13\nfirst note\n" +
                                            "Annotated by " + user + " at 12:26:41 on 09/13\nsecond\n");
}

TEST_F(Alarms, ABrokenHeaderRebuildsTheLinksCutThere) {
    alr_ref a = post("a", 5), b = post("b", 5), c = post("c", 5);
    (void)a;
    // Break b's header in the middle of the chain.
    const std::string path = root.file("alarms/displays/d1/200913.Log");
    std::string l = readText(path);
    l[static_cast<size_t>(b.offset)] = 'X';
    tvtest::writeText(path, l);
    EXPECT_EQ(alr_ack(&b), -3);
    EXPECT_EQ(alr_count(h), 1);
    EXPECT_EQ(chain(), (std::vector<std::string>{"cA"}));
    EXPECT_NE(log().find("EF100 00000000 00000000 \n"), std::string::npos);
    ASSERT_EQ(alr_ack(&c), 0);
    EXPECT_EQ(chain(), (std::vector<std::string>{"cK"}));
}

TEST_F(Alarms, TheLockHoldsAcrossProcessesAndSurvivesASecondHandle) {
    int second = alr_open("d1");
    ASSERT_GE(second, 0);
    ASSERT_EQ(alr_lock(h), 0);
    ASSERT_EQ(alr_close(second), 0);
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        int c = alr_open("d1");
        int ok = c >= 0 && alr_post(c, "child", "", "", 2) != nullptr;
        (void)!::write(done[1], ok ? "y" : "n", 1);
        ::_exit(0);
    }
    ::close(done[1]);
    // The child waits for the lock: nothing arrives while it is held.
    tvtest::sleepMillis(300);
    EXPECT_EQ(alr_count(h), 0);
    ASSERT_EQ(alr_unlock(h), 0);
    char answer = 0;
    ASSERT_EQ(::read(done[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'y');
    ::close(done[0]);
    tvtest::reapChild(pid);
    EXPECT_EQ(alr_count(h), 1);
}

TEST_F(Alarms, RecordsFollowInLogOrderAcrossDaysAndChangesAreSeen) {
    EXPECT_EQ(alr_anychg(h), 1);  // no log yet: once
    EXPECT_EQ(alr_anychg(h), 0);
    alr_ref a = post("a", 2);
    EXPECT_EQ(alr_anychg(h), 1);
    EXPECT_EQ(alr_anychg(h), 0);
    alr_pos start = *alr_end(h);
    EXPECT_EQ(start.offset, static_cast<long>(log().size()));
    ASSERT_EQ(alr_ack(&a), 0);
    fakeNow += 86400;  // the next day
    ASSERT_EQ(alr_ann(&a, "note"), 0);
    alr_pos pos = {1600000000 - 86400 * 2, 0};  // from a day without logs
    std::string seen;
    while (alr_seqrec* r = alr_seq(&pos, h)) {
        seen += r->type;
        seen += r->state ? r->state : '-';
        if (r->type != 'M') {
            EXPECT_EQ(r->refoffset, a.offset);
        }
    }
    EXPECT_EQ(seen, "MKEKN-");  // the alarm as it stands now
    pos = start;
    alr_seqrec* r = alr_seq(&pos, h);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->type, 'E');
    EXPECT_EQ(alr_anychg(h), 1);  // today's log is new
}

// The display's use is timed by the clock that stamps the files: a record posted just after
// a second began is no change at the next test but the first (the second-granular clock of
// time() may still show the second before, while the file already has the new one).
TEST_F(Alarms, ARecordPostedAsASecondBeginsIsSeenAsOneChange) {
    EXPECT_EQ(alr_anychg(h), 1);  // no log yet
    for (int round = 0; round < 5; ++round) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const timespec next{now.tv_sec + 1, 0};
        while (::clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &next, nullptr) == EINTR) {
        }
        post("a", 2);
        EXPECT_EQ(alr_anychg(h), 1) << round;
        EXPECT_EQ(alr_anychg(h), 0) << round;
    }
}

TEST_F(Alarms, FewDescriptorsCloseTheLeastRecentlyUsedDisplay) {
    auto name = [](int i) {
        char n[16];
        std::snprintf(n, sizeof n, "d%d", i);
        return std::string(n);
    };
    for (int i = 2; i <= 8; ++i) ::mkdir(root.file("alarms/displays/" + name(i)).c_str(), 0755);
    pid_t pid = ::fork();
    if (pid == 0) {
        int highest = 0;
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
            highest = std::max(highest, std::atoi(e.path().filename().c_str()));
        struct rlimit rl{static_cast<rlim_t>(highest + 7), static_cast<rlim_t>(highest + 7)};
        if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) ::_exit(2);
        std::vector<int> handles;
        for (int i = 1; i <= 8; ++i) {
            int d = alr_open(name(i).c_str());
            if (d < 0) {
                std::fprintf(stderr, "alr_open(%s) failed, alr_errno %d\n", name(i).c_str(), alr_errno);
                ::_exit(3);
            }
            handles.push_back(d);
        }
        for (int round = 0; round < 2; ++round)
            for (int d : handles)
                if (!alr_post(d, "x", "", "", 1)) ::_exit(4);
        for (int d : handles)
            if (alr_count(d) != 2) ::_exit(5);
        ::_exit(0);
    }
    int status = tvtest::reapChild(pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Alarms, AnotherUserReadsButMayNotChangeADisplayWithoutWrite) {
    if (!tvtest::canSwitchUser()) GTEST_SKIP() << "switching to another user needs the superuser";
    alr_ref a = post("a", 2);
    ::chmod(root.str().c_str(), 0755);
    pid_t pid = ::fork();
    if (pid == 0) {
        struct passwd* nobody = ::getpwnam("nobody");
        if (!nobody || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(2);
        int d = alr_open("d1");
        if (d < 0 || alr_count(d) != 1) ::_exit(3);
        alr_ref mine = a;
        mine.disp = d;
        errno = 0;
        if (alr_post(d, "x", "", "", 1) != nullptr || errno != EACCES) ::_exit(4);
        errno = 0;
        if (alr_ack(&mine) != -1 || errno != EACCES) ::_exit(5);
        ::_exit(0);
    }
    int status = tvtest::reapChild(pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(alr_count(h), 1);
}
