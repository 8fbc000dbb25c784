// Expressions and their error numbers, replacement templates, pattern files and the
// selections over the legacy tree.
#include "legacy/lists.h"
#include "legacy/patterns.h"

#include "testing/program.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

using tvtest::EnvVar;
using tvtest::ScratchDir;

namespace {
std::string prepl(const char* tmpl, std::vector<std::string> groups) {
    std::vector<const char*> starts;
    std::vector<int> lengths;
    for (auto& g : groups) {
        starts.push_back(g.c_str());
        lengths.push_back(static_cast<int>(g.size()));
    }
    char* r = str_prepl(tmpl, starts.data(), lengths.data(), static_cast<int>(groups.size()));
    if (!r) return "<null>";
    std::string s = r;
    std::free(r);
    return s;
}

std::vector<std::string> names(LST2* list) {
    std::vector<std::string> out;
    for (void* p = lst2_first(list); p; p = lst2_next(list))
        out.emplace_back(static_cast<fn_entry*>(p)->name);
    return out;
}

void clearTable() {
    for (int id = 1; id < 200; ++id) re_rempat(id);
}
}  // namespace

TEST(Expressions, CompileErrorsMapToTheirNumbersAndTexts) {
    struct Case {
        const char* expr;
        int code;
        const char* text;
    } cases[] = {
        {"a\\(b", 42, "\\(\\) imbalance"},
        {"[a", 49, "[] imbalance"},
        {"a\\{2,1\\}", 46, "First number exceeds second in \\{\\}"},
        {"\\(a\\)\\2", 25, "'\\digit' out of range"},
        {"", 41, "No search string"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(re_comp(c.expr, nullptr, nullptr), nullptr) << c.expr;
        EXPECT_EQ(re_errcd(), c.code) << c.expr;
        EXPECT_STREQ(re_errmsg(), c.text) << c.expr;
    }
}

TEST(Expressions, GroupsAnchoringAndLineEnds) {
    int groups = 0, anchored = 0;
    re_prog* p = re_comp("^\\(..*\\)\\.pan$", &groups, &anchored);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(groups, 1);
    EXPECT_EQ(anchored, 1);
    const char* starts[RE_MAXGROUPS];
    int lengths[RE_MAXGROUPS];
    const char* text = "north.pan";
    EXPECT_EQ(re_exp(text, p, groups, anchored, starts, lengths), 1);
    EXPECT_EQ(std::string(starts[0], static_cast<size_t>(lengths[0])), "north");
    EXPECT_EQ(starts[1], nullptr);
    EXPECT_EQ(lengths[1], 0);
    EXPECT_EQ(re_exp("north.pant", p, groups, anchored, starts, lengths), 0);
    re_free(p);

    p = re_comp("b\\{2\\}\\(c\\)\\1", &groups, &anchored);
    EXPECT_EQ(anchored, 0);
    EXPECT_EQ(re_exp("abbcc", p, groups, 0, nullptr, nullptr), 1);
    EXPECT_EQ(re_exp("abbcc", p, groups, 1, nullptr, nullptr), 0);  // must start at 0
    re_free(p);

    p = re_comp("a\\r\\nb", &groups, &anchored);
    EXPECT_EQ(re_exp("xa\r\nb", p, groups, anchored, nullptr, nullptr), 1);
    EXPECT_EQ(re_exp("arnb", p, groups, anchored, nullptr, nullptr), 0);
    re_free(p);
}

TEST(Templates, GroupsAndConversions) {
    struct Case {
        const char* tmpl;
        std::vector<std::string> groups;
        const char* want;
    } cases[] = {
        {"id=\\1%05d", {"42"}, "id=00042"},
        {"\\1%x%d", {"ff"}, "255"},
        {"<\\2-\\1>", {"a", "bc"}, "<bc-a>"},
        {"\\1%.2f!", {"3.14159"}, "3.14!"},
        {"\\1%-4s|", {"ab"}, "ab  |"},
        {"\\1%o%x", {"17"}, "f"},
        {"\\1%x", {"255"}, "ff"},
        {"a\\tb\\\\", {}, "a\\tb\\\\"},
        {"\\2", {"a"}, "<null>"},
        {"\\1%n", {"1"}, "<null>"},
        {"\\1%999d", {"1"}, "<null>"},
        {"\\1%d%q", {"1"}, "<null>"},
    };
    for (const auto& c : cases) EXPECT_EQ(prepl(c.tmpl, c.groups), c.want) << c.tmpl;
}

TEST(PatternTable, FilesSearchAndEmptyTable) {
    clearTable();
    EXPECT_STREQ(re_search("text", 0), "text");
    EXPECT_EQ(re_exptbl("text", nullptr, nullptr), 1);

    ScratchDir root;
    EnvVar cvc("CVC", root.str());
    ::mkdir(root.file("patterns").c_str(), 0755);
    root.write("patterns/rw.re", "*\na comment\n*\nab\\(c\\)\n*\nX\\1\n");
    int id = re_faddpat("rw");  // found under the root's patterns, ".re" added
    ASSERT_GT(id, 0);
    EXPECT_STREQ(re_search("abc", 0), "Xc\n");
    EXPECT_EQ(re_search("zzz", 0), nullptr);
    EXPECT_EQ(re_exptbl("zzz", nullptr, nullptr), 0);
    int plain = re_addpat("^z", nullptr);
    EXPECT_EQ(plain, id + 1);
    EXPECT_STREQ(re_search("zzz", 0), "zzz");
    EXPECT_EQ(re_search("zzz", id), nullptr);
    EXPECT_STREQ(re_search("zzz", plain), "zzz");
    EXPECT_EQ(re_addpat("[", "x"), -1);
    EXPECT_EQ(re_rempat(plain), 0);
    EXPECT_EQ(re_rempat(plain), -1);
    clearTable();
}

TEST(PatternTable, PatternFileSectionsAndContinuations) {
    ScratchDir dir;
    std::string path = dir.write("x.re",
                                 "before\n*\ncomment\n*\nab\n\\(c\\)\n*\nline one \\\ncont\\1\\%\n"
                                 "*\nagain a comment\n");
    char* repl = nullptr;
    char* pattern = pf_procp(path.c_str(), &repl);
    ASSERT_NE(pattern, nullptr);
    EXPECT_STREQ(pattern, "ab\\(c\\)");
    ASSERT_NE(repl, nullptr);
    EXPECT_STREQ(repl, "line one cont\\1\n");
    std::free(pattern);
    std::free(repl);
    dir.write("empty.re", "*\nonly comment\n");
    repl = reinterpret_cast<char*>(1);
    EXPECT_EQ(pf_procp(dir.file("empty").c_str(), &repl), nullptr);
    EXPECT_EQ(repl, nullptr);
    EXPECT_EQ(pf_procp(dir.file("missing").c_str(), nullptr), nullptr);
}

namespace {
// A legacy tree with systems, displays, panels and views.
struct Tree : ::testing::Test {
    ScratchDir root;
    EnvVar cvc{"CVC", root.str()};
    EnvVar qmv{"QMV", std::nullopt};
    EnvVar patpath{"PATPATH", std::nullopt};
    void SetUp() override {
        for (const char* d : {"systems", "systems/beta", "systems/alpha", "alarms",
                              "alarms/displays", "alarms/displays/d1", "alarms/panels",
                              "patterns"})
            ::mkdir(root.file(d).c_str(), 0755);
        root.write("systems/notadir", "x");
        root.write("systems/alpha/991231.log", "x");
        root.write("systems/beta/notes.log", "x");
        root.write("alarms/displays/d1/991231.Log", "x");
        root.write("alarms/panels/P.pan", "# panel\noption box blink\nd1 1 2 3 4\nd2 1 2\n"
                                          "d3 5 6 7 8 extra\n");
        root.write("alarms/panels/Q.pan", "");
        root.write("alarms/panels/.pan", "");
        root.write("patterns/v2.vw", "");
        root.write("patterns/v1.vw", "");
        root.write("patterns/other.re", "");
    }
};
}  // namespace

TEST_F(Tree, ListsOfSystemsDisplaysPanelsAndViews) {
    int n = 0;
    LST2* l = get_system_lst(&n);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(names(l), (std::vector<std::string>{"alpha", "beta"}));
    free_fn(l);
    l = get_alrdsp_lst(&n);
    EXPECT_EQ(names(l), (std::vector<std::string>{"d1"}));
    free_fn(l);
    l = get_panel_lst(&n);
    EXPECT_EQ(names(l), (std::vector<std::string>{"P", "Q"}));
    free_fn(l);
    l = get_view_lst(&n);
    EXPECT_EQ(names(l), (std::vector<std::string>{"v1", "v2"}));
    free_fn(l);
    ScratchDir more;
    more.write("zz.vw", "");
    EnvVar pp("PATPATH", more.str() + ":/nonexistent:" + root.file("patterns"));
    l = get_view_lst(&n);
    EXPECT_EQ(names(l), (std::vector<std::string>{"v1", "v2", "zz"}));
    free_fn(l);
}

TEST_F(Tree, SelectOrdersAndFilters) {
    int n = 0;
    LST2* l = select_fn(root.file("systems").c_str(), nullptr, nullptr, -1, &n, nullptr);
    EXPECT_EQ(names(l), (std::vector<std::string>{"notadir", "beta", "alpha"}));
    auto* e = static_cast<fn_entry*>(lst2_first(l));
    EXPECT_EQ(std::string(e->path), root.file("systems/notadir"));
    free_fn(l);
    l = flag_select_fn(root.file("systems").c_str(), "^\\(a\\)\\(.*\\)$", "\\2-\\1", 1, &n,
                       FN_DIR | FN_NOTEMPTY);
    EXPECT_EQ(names(l), (std::vector<std::string>{"lpha-a"}));
    free_fn(l);
    l = select_fn(root.str().c_str(), "[", nullptr, 1, &n, nullptr);
    EXPECT_EQ(l, nullptr);
    EXPECT_EQ(n, -2);
}

TEST_F(Tree, AccessTests) {
    int empty = -1;
    EXPECT_EQ(chk_system_access("alpha", &empty), 1);
    EXPECT_EQ(empty, 0);
    EXPECT_EQ(chk_system_access("beta", &empty), 1);
    EXPECT_EQ(empty, 1);  // "notes.log" is no day log
    EXPECT_EQ(chk_system_access("notadir", &empty), 0);
    EXPECT_EQ(chk_alrdsp_access("d1", &empty), 1);
    EXPECT_EQ(empty, 0);
    for (const char* bad : {"", ".", "..", "../systems/alpha", "a/b"}) {
        EXPECT_EQ(chk_system_access(bad, &empty), 0) << bad;
        EXPECT_EQ(panel_access(bad), 0) << bad;
        EXPECT_EQ(get_panel_alrdsp_lst(bad, nullptr, nullptr, nullptr), nullptr) << bad;
    }
    EXPECT_EQ(panel_access("P"), 1);
    EXPECT_EQ(panel_access("R"), 0);

    EXPECT_EQ(chk_access_fn(root.file("alarms/panels/Q.pan").c_str(), FN_FILE, &empty, nullptr), 1);
    EXPECT_EQ(empty, 1);
    EXPECT_EQ(chk_access_fn(root.file("alarms/panels/Q.pan").c_str(), FN_FILE | FN_NOTEMPTY,
                            &empty, nullptr), 0);
    EXPECT_EQ(chk_access_fn(root.file("systems").c_str(), FN_FILE, &empty, nullptr), 0);
    mode_t mode = 0;
    EXPECT_EQ(get_access_fn(root.file("systems/alpha").c_str(), &mode),
              FN_DIR | FN_NOTEMPTY | FN_READ | FN_WRITE | FN_SEARCH);
    EXPECT_TRUE(S_ISDIR(mode));
    EXPECT_EQ(get_access_fn(root.file("alarms/panels/Q.pan").c_str(), nullptr) & 7, FN_FILE);
    EXPECT_EQ(get_access_fn(root.file("none").c_str(), nullptr), -1);
}

TEST_F(Tree, PanelFileDisplays) {
    int n = -1, f1 = -1, f2 = -1;
    LST2* l = get_panel_alrdsp_lst("P", &n, &f1, &f2);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(f1, 1);
    EXPECT_EQ(f2, 1);
    auto* d1 = static_cast<alrdsp_rec*>(lst2_first(l));
    EXPECT_STREQ(d1->name, "d1");
    EXPECT_EQ(d1->access, 1);
    EXPECT_EQ(d1->values[0], 1);
    EXPECT_EQ(d1->values[3], 4);
    auto* d3 = static_cast<alrdsp_rec*>(lst2_next(l));
    EXPECT_STREQ(d3->name, "d3");
    EXPECT_EQ(d3->access, 255);  // its display folder is missing
    EXPECT_NE(d3->error, 0);
    EXPECT_EQ(d3->values[3], 8);
    free_fn(l);
    l = get_panel_alrdsp_lst("Q", &n, &f1, &f2);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(f1, 0);
    free_fn(l);
    EXPECT_EQ(get_panel_alrdsp_lst("R", &n, &f1, &f2), nullptr);
}
