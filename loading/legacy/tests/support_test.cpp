// Environment, records, tokens, the status log, lists, hash tables, directory walk, locks,
// groups and argument vectors.
#include "legacy/lists.h"
#include "legacy/support.h"
#include "legacy/timezone.h"

#include "testing/program.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using tvtest::EnvVar;
using tvtest::ScratchDir;

TEST(Environment, OldAndNewPrefixesStandInForEachOther) {
    EnvVar a("CVCLC1TEST", std::nullopt), b("QMVLC1TEST", "old");
    EXPECT_STREQ(cvc_getenv("CVCLC1TEST"), "old");
    EnvVar c("QMVLC1B", std::nullopt), d("CVCLC1B", "new");
    EXPECT_STREQ(cvc_getenv("QMVLC1B"), "new");
    EnvVar e("CVCLC1B", "set");
    EXPECT_STREQ(cvc_getenv("CVCLC1B"), "set");
    EXPECT_EQ(cvc_getenv("XYLC1"), nullptr);
    EXPECT_EQ(cvc_getenv("CV"), nullptr);
}

TEST(Text, HexDigitsStopAtTheFirstOtherCharacter) {
    EXPECT_EQ(htoln("3g", 2), 3);
    EXPECT_EQ(htoln("3g", 8), 3);
    EXPECT_EQ(htoln("3g", 0), 0);
    EXPECT_EQ(htoln("fFa0", 3), 0xffa);
    EXPECT_EQ(htoln("zz", 4), 0);
}

TEST(Text, TokensAndTails) {
    EXPECT_STREQ(midstr("  one two  three", 3), "three");
    EXPECT_STREQ(midstr("one two", 1), "one");
    EXPECT_EQ(midstr("one two", 3), nullptr);
    EXPECT_STREQ(mid("abc def", 1, 5), "bc");
    EXPECT_STREQ(mid("abcdef", 2, 2), "cd");
    EXPECT_EQ(mid("ab", 5, 1), nullptr);
    // A token longer than the static buffer answers null instead of overflowing it.
    std::string longToken(5000, 'x');
    EXPECT_EQ(midstr(("a " + longToken).c_str(), 2), nullptr);
    EXPECT_EQ(mid(longToken.c_str(), 0, 4000), nullptr);
    EXPECT_STREQ(pathtail("/a/b/c"), "c");
    EXPECT_STREQ(pathtail("c"), "c");
    EXPECT_EQ(pathtail("/a/b/"), nullptr);
    EXPECT_EQ(pathtail(""), nullptr);
}

namespace {
std::vector<std::string> records(const std::string& text, int size) {
    ScratchDir dir;
    std::string path = dir.write("f", text);
    FILE* f = std::fopen(path.c_str(), "r");
    std::vector<std::string> out;
    std::vector<char> buf(static_cast<size_t>(size));
    while (get_record(buf.data(), size, f)) out.emplace_back(buf.data());
    std::fclose(f);
    return out;
}
}  // namespace

TEST(Records, CommentsBlankLinesContinuationsAndEscapes) {
    auto r = records("# only a comment\n\nfirst # trailing\nsec\\\nond\na\\b\nlast", 100);
    EXPECT_EQ(r, (std::vector<std::string>{"first ", "second", "a\\b", "last"}));
}

TEST(Records, ALongLineIsCutAndItsRestSkipped) {
    auto r = records("abcdefghij\nnext\n", 5);
    EXPECT_EQ(r, (std::vector<std::string>{"abcd", "next"}));
}

namespace {
const cvcmsg_t table[] = {{1, "value %d of %s"}, {2, "plain"}, {0, nullptr}};

// Standard error goes to a file while the status log is written.
struct StatusLog : ::testing::Test {
    ScratchDir root;
    ScratchDir errDir;
    EnvVar cvc{"CVC", root.str()};
    EnvVar qmv{"QMV", std::nullopt};
};
}  // namespace

TEST_F(StatusLog, EntriesAreAppendedWithPrefixMessageAndEnd) {
    {
        tvtest::DescriptorCapture err(2, errDir.file("err"));
        EXPECT_GT(cvcprintf("myid", 1, table, 7, "x"), 0);
        EXPECT_GT(cvcprintf("other", 9, table), 0);
    }
    std::string log = tvtest::readText(root.file("statlog"));
    char node[16] = "NODE???";
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "%05d %05d ", static_cast<int>(getpid()),
                  static_cast<int>(getppid()));
    ASSERT_EQ(log.rfind(prefix, 0), 0u) << log;
    size_t nl = log.find('\n');
    std::string first = log.substr(0, nl);
    EXPECT_EQ(first.substr(first.size() - 6), "  myid");
    // mm/dd/yy hh:mm:ss after the node name
    std::string rest = first.substr(std::strlen(prefix));
    size_t blank = rest.find(' ');
    ASSERT_NE(blank, std::string::npos);
    EXPECT_LE(blank, 8u);
    EXPECT_EQ(rest[blank + 3], '/');
    EXPECT_EQ(rest[blank + 12], ':');
    EXPECT_NE(log.find("\nvalue 7 of x\x05\n"), std::string::npos);
    EXPECT_NE(log.find("  other\nunknown message\x05\n"), std::string::npos);
    (void)node;
    EXPECT_EQ(tvtest::readText(errDir.file("err")), "");
}

TEST_F(StatusLog, NewLogTakesItsModeFromTheFolder) {
    tvtest::DescriptorCapture err(2, errDir.file("err"));
    ASSERT_EQ(::chmod(root.str().c_str(), 0750), 0);
    mode_t old = ::umask(0);
    EXPECT_GT(cvcprintf("id", 2, table), 0);
    ::umask(old);
    struct stat st;
    ASSERT_EQ(::stat(root.file("statlog").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ::unlink(root.file("statlog").c_str());
    ASSERT_EQ(::chmod(root.str().c_str(), 0777), 0);
    EXPECT_GT(cvcprintf("id", 2, table), 0);
    ASSERT_EQ(::stat(root.file("statlog").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
}

TEST_F(StatusLog, NoRootOrAPlainFileFails) {
    tvtest::DescriptorCapture err(2, errDir.file("err"));
    {
        EnvVar unset("CVC", std::nullopt);
        EXPECT_EQ(cvcprintf("id", 2, table), -2);
    }
    EnvVar file("CVC", root.write("plain", "x"));
    errno = 0;
    EXPECT_EQ(cvcprintf("id", 2, table), -1);
    EXPECT_EQ(errno, ENOTDIR);
}

TEST_F(StatusLog, DirectoryFormChoosesThePlace) {
    tvtest::DescriptorCapture err(2, errDir.file("err"));
    ScratchDir other;
    EXPECT_GT(cvcprintf(nullptr, other.str().c_str(), "id", 2, table), 0);
    EXPECT_NE(tvtest::readText(other.file("statlog")).find("plain\x05\n"), std::string::npos);
    EnvVar unset("CVC", std::nullopt);
    EXPECT_GT(cvcprintf("id", 2, table), 0);  // the place stays chosen
    EXPECT_EQ(cvcprintf(nullptr, "", "id", 2, table), -2);  // an empty place: the root again
}

TEST_F(StatusLog, ATerminalGetsOnlyTheMessage) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    int saved = ::dup(2);
    ::dup2(slave, 2);
    int n = cvcprintf("id", 1, table, 3, "y");
    set_default_cvcprintf_stderr(0);
    int m = cvcprintf("id", 2, table);
    set_default_cvcprintf_stderr(1);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(slave);
    char buf[64] = {};
    ssize_t r = ::read(master, buf, sizeof buf - 1);
    ::close(master);
    EXPECT_EQ(n, 13);
    ASSERT_GT(r, 0);
    EXPECT_EQ(std::string(buf).find("value 3 of y"), 0u);
    EXPECT_GT(m, 0);
    EXPECT_NE(tvtest::readText(root.file("statlog")).find("plain\x05\n"), std::string::npos);
}

TEST(Lists, CursorInsertMoveAndDeleteWhileIterating) {
    LST2* l = lst2_create();
    int v[5] = {0, 1, 2, 3, 4};
    for (int i = 0; i < 5; ++i) ASSERT_EQ(lst2_add(l, &v[i], 1), 0);
    std::vector<int> seen;
    for (void* p = lst2_first(l); p; p = lst2_next(l)) {
        seen.push_back(*static_cast<int*>(p));
        if (*static_cast<int*>(p) % 2 == 1) {
            EXPECT_EQ(lst2_del(l), 0);
        }
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
    seen.clear();
    for (void* p = lst2_last(l); p; p = lst2_prev(l)) {
        seen.push_back(*static_cast<int*>(p));
        EXPECT_EQ(lst2_del(l), 0);
    }
    EXPECT_EQ(seen, (std::vector<int>{4, 2, 0}));
    EXPECT_EQ(lst2_del(l), 3);
    // Insert before the cursor, and at the ends.
    lst2_add(l, &v[1], 1);
    lst2_add(l, &v[0], 0);
    lst2_last(l);
    lst2_next(l);  // on the tail: inserts before it
    lst2_add(l, &v[2], 1);
    seen.clear();
    for (void* p = lst2_first(l); p; p = lst2_next(l)) seen.push_back(*static_cast<int*>(p));
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(lst2_rm(l), 5);
    while (lst2_first(l)) {
        lst2_del(l);
    }
    EXPECT_EQ(lst2_rm(l), 0);
    EXPECT_EQ(lst2_rm(nullptr), 4);
}

TEST(Hash, InsertLookDeleteAndDestroy) {
    OHASH* h = ohash_create(7, 4);
    int a = 1, b = 2, c = 3;
    EXPECT_EQ(ohash_hash(h, "\xff\xff"), 5);
    EXPECT_EQ(ohash_hash(h, "ab"), ('a' + 'b') % 7);
    EXPECT_EQ(ohash_insert(h, "key1", &a), 0);
    EXPECT_EQ(ohash_insert(h, "key1", &b), 1);
    EXPECT_EQ(ohash_member(h, "key1"), &a);
    EXPECT_EQ(ohash_insert(h, "\xff\xff", &b), 0);
    EXPECT_EQ(ohash_member(h, "\xff\xff"), &b);
    EXPECT_EQ(ohash_insert(h, "x", &c), 0);
    EXPECT_EQ(ohash_delete(h, "x"), &c);
    EXPECT_EQ(ohash_member(h, "x"), nullptr);
    int n = 0;
    while (ohash_destroy(h)) ++n;
    EXPECT_EQ(n, 2);
    OHASH* z = ohash_create(0, 8);
    EXPECT_EQ(ohash_hash(z, "abc"), 0);
    EXPECT_EQ(ohash_insert(z, "abc", &a), 0);
    EXPECT_EQ(ohash_member(z, "abc"), &a);
    while (ohash_destroy(z)) {
    }
}

namespace {
std::vector<std::pair<std::string, int>> visited;
int collect(const char* path, const struct stat*, int kind) {
    visited.emplace_back(pathtail(path), kind);
    return 0;
}
int stopAtB(const char* path, const struct stat*, int) {
    return std::string(pathtail(path)) == "b" ? 7 : 0;
}
}  // namespace

TEST(Files, WalkLocksAndGroups) {
    ScratchDir dir;
    dir.write("a", "x");
    ::mkdir(dir.file("b").c_str(), 0755);
    ::mkdir(dir.file("b/deep").c_str(), 0755);
    visited.clear();
    EXPECT_EQ(ftw_nv(dir.str().c_str(), collect, 1), 0);
    std::sort(visited.begin(), visited.end());
    EXPECT_EQ(visited, (std::vector<std::pair<std::string, int>>{{"a", 0}, {"b", 1}}));
    EXPECT_EQ(ftw_nv(dir.str().c_str(), stopAtB, 1), 7);
    EXPECT_EQ(ftw_nv(dir.file("none").c_str(), collect, 1), -1);

    FILE* lock = pd_flock(dir.file("lock").c_str(), "w");
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(pd_flock(dir.file("lock").c_str(), "w"), nullptr);
    std::fclose(lock);
    struct stat st;
    ASSERT_EQ(::stat(dir.file("lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);

    EXPECT_EQ(dogroupsmatch(getegid()), 1);
    gid_t groups[256];
    int n = ::getgroups(256, groups);
    for (int i = 0; i < n; ++i) EXPECT_EQ(dogroupsmatch(groups[i]), 1);
}

TEST(ArgumentVectors, WordsQuotesAndSeveralTexts) {
    char** v = argv_make("prog -a 'two words'", "\"x y\" last", nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(argv_num(), 5);
    std::vector<std::string> words(v, v + argv_num());
    EXPECT_EQ(words, (std::vector<std::string>{"prog", "-a", "two words", "x y", "last"}));
    EXPECT_EQ(v[5], nullptr);
    std::free(v);
    EXPECT_EQ(argv_delim("|"), 0);
    v = argv_make("|a 'b| c", nullptr);
    words.assign(v, v + argv_num());
    EXPECT_EQ(words, (std::vector<std::string>{"a 'b", "c"}));
    std::free(v);
    EXPECT_EQ(argv_delim(nullptr), -1);
    argv_delim("\"'");
    EXPECT_EQ(argv_error(), 0);
}
