// Talker descriptions and talker status files.
#include "legacy/talkers.h"

#include "legacy/daylog.h"
#include "legacy/lists.h"
#include "legacyroot.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

using tvtest::EnvVar;
using tvtest::readText;

namespace {

const std::string kFree = "0 0 null nonode nonode noident" + std::string(22, ' ') + "\n";

// "s0", "s1" ... (appended, not joined: GCC's -Wrestrict misreads a short literal + string).
std::string numbered(int i) {
    std::string name = "s";
    name += std::to_string(i);
    return name;
}

std::string node() {
    struct utsname u;
    ::uname(&u);
    return std::string(u.nodename).substr(0, 9);
}

struct Talkers : LegacyRoot {
    void SetUp() override {
        LegacyRoot::SetUp();
        for (const char* s : {"sysA", "sysB", "sysC", "sysLonger"}) mkSystem(s);
        root.write("Talker",
                   "# talkers\n"
                   "  first full ansi\n"
                   "Pooled:\n"
                   "pt half vt100 - sysA sysB\n"
                   "pt full - - sysC\n"
                   "empty half - -\n"
                   "Exclusive:\n"
                   "xt null - - sysC sysLonger /bin/prog -a\n"
                   "Shared:\n"
                   "sysA full - -\n"
                   "Display:\n"
                   "d1 sysB sysA\n");
    }
    void TearDown() override {
        tk_reset_info();
        LegacyRoot::TearDown();
    }
    void mkSystem(const std::string& s) { ::mkdir(root.file("systems/" + s).c_str(), 0755); }
    std::string systmp(const std::string& s) { return readText(root.file("systems/" + s + "/systmp")); }
    std::string statlog() { return readText(root.file("statlog")); }
    std::string script(const std::string& name, const std::string& body) {
        std::string path = root.file(name);
        root.write(name, "#!/bin/sh\n" + body);
        ::chmod(path.c_str(), 0755);
        return path;
    }
};

TEST_F(Talkers, TheDescriptionFileIsReadBySections) {
    ASSERT_EQ(tk_info_init(), 0);
    tlkinfo* t = nullptr;
    ASSERT_EQ(tk_get_talker_info("first", &t), 0);
    EXPECT_EQ(t->type, TK_SHARED);
    EXPECT_STREQ(t->term, "ansi");
    ASSERT_EQ(tk_get_talker_info("pt", &t), 0);
    EXPECT_EQ(t->type, TK_POOLED);
    EXPECT_EQ(t->flags, TK_HALF_DUPLEX);
    EXPECT_STREQ(t->term, "vt100");
    EXPECT_STREQ(static_cast<char*>(lst2_first(t->systems)), "sysA");
    EXPECT_STREQ(static_cast<char*>(lst2_next(t->systems)), "sysB");
    ASSERT_EQ(tk_get_talker_info("xt", &t), 0);
    EXPECT_EQ(t->flags, TK_NULL_TERMINAL);
    ASSERT_EQ(t->argc, 3);
    EXPECT_STREQ(t->argv[0], "/bin/prog");
    EXPECT_STREQ(t->argv[1], "-a");
    EXPECT_STREQ(t->argv[2], "sysLonger");
    const char* first = nullptr;
    ASSERT_EQ(tk_get_display_info("d1", &first), 0);
    EXPECT_STREQ(first, "sysB");

    // Dropped: the second "pt", "empty" without systems, Shared "sysA" served by "pt".
    EXPECT_EQ(tk_get_talker_info("empty", &t), -3);
    EXPECT_EQ(tk_get_talker_info("sysA", &t), -3);
    LST2* names = nullptr;
    ASSERT_EQ(tk_get_talker_list(nullptr, &names), 0);
    std::string all;
    for (void* p = lst2_first(names); p; p = lst2_next(names)) all += std::string(static_cast<char*>(p)) + " ";
    EXPECT_EQ(all, "first pt xt ");
    tk_rm_talker_list(names);
    std::string log = statlog();
    EXPECT_NE(log.find("Duplicate talker name pt"), std::string::npos);
    EXPECT_NE(log.find("No system names given for talker empty"), std::string::npos);
    EXPECT_NE(log.find("Duplicate system name sysA for talker pt"), std::string::npos);

    EXPECT_EQ(tk_find_talker_type("sysB"), TK_POOLED);
    EXPECT_EQ(tk_find_talker_type("first"), TK_SHARED);
    EXPECT_EQ(tk_find_talker_type("sysLonger"), TK_EXCLUSIVE);
    EXPECT_EQ(tk_find_talker_type("nosuch"), 0);
    ::unlink(root.file("Talker").c_str());
    EXPECT_EQ(tk_find_talker_type("sysB"), TK_ERROR);
}

TEST_F(Talkers, LockingWritesTheHolderAndAuditsInTheDayLog) {
    st_info s{};
    ASSERT_EQ(st_status("sysA", &s), 0);
    EXPECT_EQ(systmp("sysA"), kFree);
    EXPECT_EQ(st_tty("sysA"), nullptr);
    EXPECT_EQ(st_protocol("sysA"), 4);

    ASSERT_EQ(st_add("zd_07", "sysA", 1), 0);
    EXPECT_STREQ(st_tty("sysA"), "/dev/zd_07");
    EXPECT_EQ(st_protocol("sysA"), 2);

    ASSERT_EQ(st_lock("sysA", "talker", 1), 0);
    std::string pid = std::to_string(getpid());
    EXPECT_EQ(systmp("sysA"), pid + " " + pid + " zd_07 " + node() + " " + node() + " talker\n");
    ASSERT_EQ(lr_init("sysA", 1, 0, 2147483647L), 0);
    char* body = lr_read(nullptr);
    ASSERT_NE(body, nullptr);
    std::string user = ::getpwuid(getuid())->pw_name;
    EXPECT_EQ(std::string(body), "--- " + user + " sysA talker " + pid + " ---");

    ASSERT_EQ(st_unlock("sysA"), 0);
    EXPECT_EQ(systmp("sysA"), pid + " 0 zd_07 " + node() + " nonode noident" + std::string(21, ' ') + "\n");
    EXPECT_EQ(st_unlock("sysA"), -1);
    ASSERT_EQ(st_del("sysA", 1), 0);
    EXPECT_EQ(systmp("sysA"), kFree);

    // A tty attached on another node lies under the root.
    root.write("systems/sysB/systmp", "1 0 zt_01 elsewhere nonode noident\n");
    EXPECT_EQ(std::string(st_tty("sysB")), root.str() + "/dev/zt_01");
    EXPECT_EQ(st_protocol("sysB"), 1);

    EXPECT_EQ(st_lock("../sysC", "other", 0), -1);

    // Twenty status files at once, no more.
    for (int i = 0; i < 19; ++i) {
        mkSystem(numbered(i));
        ASSERT_EQ(st_lock(numbered(i).c_str(), "other", 0), 0);
    }
    ASSERT_EQ(st_lock("sysB", "other", 0), 0);
    EXPECT_EQ(st_lock("sysC", "other", 0), -4);
    EXPECT_EQ(st_status("sysC", &s), -1);
    EXPECT_EQ(st_unlock("sysB"), 0);
    EXPECT_EQ(st_lock("sysC", "other", 0), 0);
    for (int i = 0; i < 19; ++i) EXPECT_EQ(st_unlock(numbered(i).c_str()), 0);
    EXPECT_EQ(st_unlock("sysC"), 0);
}

TEST_F(Talkers, AFailedAuditReleasesTheLockAndAnswersMinusFive) {
    EnvVar bad("CVC_TALKAUDIT", script("audit3", "echo \"$@\" > " + root.file("args") + "\nexit 3\n"));
    EXPECT_EQ(st_lock_r("sysA", "talker", 1, static_cast<int>(getuid())), -5);
    std::string user = ::getpwuid(getuid())->pw_name;
    EXPECT_EQ(readText(root.file("args")), "sysA " + user + " talker\n");
    EXPECT_NE(statlog().find("sysA: Bad exit from talkAudit 3"), std::string::npos);
    EXPECT_EQ(systmp("sysA"), kFree);
    // Neither slot nor lock is kept: a child process can lock the file.
    pid_t child = ::fork();
    if (child == 0) _exit(st_lock("sysA", "other", 0) == 0 ? 0 : 1);
    EXPECT_EQ(tvtest::reapChild(child), 0);

    {
        EnvVar ok("CVC_TALKAUDIT", script("audit0", "exit 0\n"));
        EXPECT_EQ(st_lock_r("sysA", "xtalker", 1, static_cast<int>(getuid())), 0);
        EXPECT_NE(systmp("sysA").find(" xtalker\n"), std::string::npos);
        EXPECT_EQ(st_unlock("sysA"), 0);
    }
    {
        EnvVar wait("CVC_TALKAUDIT_WAIT", "1");
        EnvVar slow("CVC_TALKAUDIT", script("auditslow", "echo $$ > " + root.file("slowpid") + "\nexec sleep 30\n"));
        EXPECT_EQ(st_lock_r("sysA", "talker", 1, static_cast<int>(getuid())), -5);
        pid_t slowPid = std::stoi(readText(root.file("slowpid")));
        EXPECT_NE(::kill(slowPid, 0), 0);  // ended and reaped
        EXPECT_EQ(errno, ESRCH);
        EXPECT_NE(statlog().find("sysA: Wait failed: "), std::string::npos);
    }
    {
        // Never looked up on the search path.
        EnvVar relative("CVC_TALKAUDIT", "talkAudit");
        EnvVar path("PATH", root.str());
        script("talkAudit", "exit 0\n");
        EXPECT_EQ(st_lock_r("sysA", "talker", 1, static_cast<int>(getuid())), -5);
        EXPECT_NE(statlog().find("sysA: Failure in exec: "), std::string::npos);
    }
    // The failed audits left the line the last unlock wrote.
    EXPECT_EQ(systmp("sysA"), "0 0 null nonode nonode noident" + std::string(21, ' ') + "\n");
}

}  // namespace
