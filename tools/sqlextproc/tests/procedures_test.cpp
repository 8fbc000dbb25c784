// The procedure bodies and the call context without a server.
#include "sqlextproc/procedures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sqlextproc/ocicontext.h"
#include "traffic/gos.h"

namespace {

using namespace sqlextproc;

IntArg i(int v) { return IntArg{v, false}; }
DoubleArg d(double v) { return DoubleArg{v, false}; }
TextArg t(std::string_view v) { return TextArg{v, false}; }
const IntArg nI = nullArg<int>();
const DoubleArg nD = nullArg<double>();
const TextArg nT = nullArg<std::string_view>();

ClassSlots slots(std::initializer_list<ClassSlot> given) {
    ClassSlots s;
    size_t k = 0;
    for (const ClassSlot& c : given) s[k++] = c;
    return s;
}

TEST(Procedures, NullChecksFollowEachProceduresOrder) {
    struct Case {
        const char* name;
        std::function<std::optional<std::string>()> call;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"erlangb_gos", [] { return cv_erlangb_gos(nI, nD).errorText; }, "Parameter <circuits> is null."},
        {"erlangb_circuits", [] { return cv_erlangb_circuits(nD, nD).errorText; }, "Parameter <gos> is null."},
        {"erlangb_traffic", [] { return cv_erlangb_traffic(nI, nD).errorText; }, "Parameter <gos> is null."},
        {"erlangb_capacity", [] { return cv_erlangb_capacity(nI, nD).errorText; }, "Parameter <gos> is null."},
        {"poisson_gos", [] { return cv_poisson_gos(nI, nD).errorText; }, "Parameter <offered> is null."},
        {"poisson_circuits", [] { return cv_poisson_circuits(nD, nD).errorText; }, "Parameter <offered> is null."},
        {"poisson_traffic", [] { return cv_poisson_traffic(nI, nD).errorText; }, "Parameter <circuits> is null."},
        {"poisson_capacity", [] { return cv_poisson_capacity(nI, nD).errorText; }, "Parameter <circuits> is null."},
        {"erlangb_gos_c", [] { return cv_erlangb_gos_c(i(1), nD).errorText; }, "Parameter <carried> is null."},
        {"erlangb_offered_c", [] { return cv_erlangb_offered_c(nI, nD).errorText; }, "Parameter <circuits> is null."},
        {"erlangb_required_c", [] { return cv_erlangb_required_c(i(1), d(1), nD).errorText; },
         "Parameter <gos> is null."},
        {"poisson_gos_c", [] { return cv_poisson_gos_c(nI, d(1)).errorText; }, "Parameter <circuits> is null."},
        {"poisson_offered_c", [] { return cv_poisson_offered_c(i(1), nD).errorText; }, "Parameter <carried> is null."},
        {"poisson_required_c", [] { return cv_poisson_required_c(i(1), nD, nD).errorText; },
         "Parameter <carried> is null."},
        {"erlangc_delay_all", [] { return cv_erlangc_delay_all(i(1), d(1), nD, nD).errorText; },
         "Parameter <t1> is null."},
        {"erlangc_delay_delayed", [] { return cv_erlangc_delay_delayed(i(1), d(1), d(1), nD).errorText; },
         "Parameter <t2> is null."},
        {"erlangc_delay_paccept", [] { return cv_erlangc_delay_paccept(nI, nD, nD, nD).errorText; },
         "Parameter <n> is null."},
        {"erlangc_delay_punaccept", [] { return cv_erlangc_delay_punaccept(i(1), nD, nD, nD).errorText; },
         "Parameter <a> is null."},
        {"erlangc_offered", [] { return cv_erlangc_offered(nI, d(1), d(1), d(1)).errorText; },
         "Parameter <n> is null."},
        {"erlangc_carried", [] { return cv_erlangc_carried(i(1), nD, d(1), d(1)).errorText; },
         "Parameter <a> is null."},
        {"erlangc_circuits", [] { return cv_erlangc_circuits(nD, nD, nD, nD).errorText; },
         "Parameter <acar> is null."},
        {"erlangc_circuits pt", [] { return cv_erlangc_circuits(d(1), nD, nD, nD).errorText; },
         "Parameter <pt> is null."},
        {"engset_gos", [] { return cv_engset_gos(nI, nI, nD).errorText; }, "Parameter <servers> is null."},
        {"binomial_gos", [] { return cv_binomial_gos(i(1), nI, nD).errorText; }, "Parameter <sources> is null."},
        {"binomial_gos traffic", [] { return cv_binomial_gos(i(1), i(2), nD).errorText; },
         "Parameter <traffic> is null."},
        {"kaufman_allC", [] { return cv_kaufman_allC(nD, ClassSlots{}).errorText; }, "Parameter <p> is null."},
        {"kaufman_minC", [] { return cv_kaufman_minC(nI, nD, ClassSlots{}).errorText; }, "Parameter <p> is null."},
        {"kaufman_minC idx", [] { return cv_kaufman_minC(nI, d(0.1), ClassSlots{}).errorText; },
         "Parameter <idx> is null."},
        {"kaufman_PB", [] { return cv_kaufman_PB(nI, nI, ClassSlots{}).errorText; }, "Parameter <C> is null."},
        {"kaufman_PB idx", [] { return cv_kaufman_PB(nI, i(3), ClassSlots{}).errorText; },
         "Parameter <idx> is null."},
        {"kaufman_maxPB", [] { return cv_kaufman_maxPB(nI, ClassSlots{}).errorText; }, "Parameter <C> is null."},
        {"kaufman_maxPB classes", [] { return cv_kaufman_maxPB(i(3), ClassSlots{}).errorText; },
         "No valid class descriptions."},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), std::optional<std::string>(c.message)) << c.name;
}

TEST(Procedures, ResultsFailuresAndRange) {
    const Answer<double> ok = cv_erlangb_gos(i(10), d(5.0));
    ASSERT_TRUE(ok.value);
    EXPECT_NEAR(*ok.value, 0.0183845703, 1e-9);
    EXPECT_EQ(ok.errorText, std::optional<std::string>(""));
    const Answer<double> bad = cv_erlangb_gos(i(-1), d(5.0));
    EXPECT_FALSE(bad.value);
    EXPECT_EQ(bad.errorText, std::optional<std::string>(GOS::ErlangB::offered::GOS(-1, 5.0).message));
    // Counts come back as they are, without the range test.
    EXPECT_EQ(cv_erlangb_circuits(d(0.01), d(5)).value, std::optional<int>(11));
    EXPECT_FALSE(cv_erlangb_gos(i(10), d(std::nan(""))).value);
}

TEST(Procedures, ClassCounting) {
    const ClassSlot present{d(1), i(1)};
    const ClassSlot classOnly{nD, i(1)};
    const ClassSlot empty{};
    struct Case {
        ClassSlots s;
        int count;
    };
    const std::vector<Case> cases = {
        {slots({}), 0},
        {slots({present, present, present}), 3},
        {slots({present, present, empty, present}), 4},
        {slots({empty, classOnly}), 0},
        {slots({classOnly}), 1},
        {slots({present, classOnly}), 2},
        {slots({present, empty, classOnly}), 1},
    };
    for (size_t k = 0; k < cases.size(); ++k) EXPECT_EQ(countClasses(cases[k].s), cases[k].count) << k;

    // The check answers the count, never null, and leaves the text alone when it passes.
    const Answer<int> none = cv_kaufman_check(slots({}));
    EXPECT_EQ(none.value, std::optional<int>(0));
    EXPECT_FALSE(none.errorText);
    const Answer<int> bad = cv_kaufman_check(slots({ClassSlot{d(-1), i(1)}}));
    EXPECT_EQ(bad.value, std::optional<int>(1));
    EXPECT_EQ(bad.errorText, std::optional<std::string>("Class descriptions invalid."));
    EXPECT_FALSE(cv_kaufman_check(slots({present})).errorText);

    const ClassSlots two = slots({ClassSlot{d(5), i(1)}, ClassSlot{d(1), i(3)}});
    EXPECT_NEAR(*cv_kaufman_PB(i(0), i(10), two).value, 0.1038148278, 1e-9);
    EXPECT_NEAR(*cv_kaufman_PB(i(1), i(10), two).value, 0.3618326889, 1e-9);
    // A null slot inside the range is a class of traffic 0 and bandwidth 0.
    const ClassSlots gap = slots({ClassSlot{d(5), i(1)}, empty, ClassSlot{d(1), i(3)}});
    EXPECT_EQ(cv_kaufman_maxPB(i(10), gap).value, cv_kaufman_maxPB(i(10), two).value);
}

TEST(Procedures, ErrorTextIsOwnedAndOutlivesTheLibrarysResult) {
    std::string message;
    {
        const Answer<double> bad = cv_erlangb_gos(i(-3), d(1.0));
        message = *bad.errorText;
        applyErrorText(bad.errorText);
    }
    // The library's result, and every copy of its message, is gone.
    EXPECT_EQ(std::string(OciContext::getStaticErrorString()), message);
    applyErrorText(std::nullopt);
    EXPECT_EQ(std::string(OciContext::getStaticErrorString()), message);
    OciContext::clearStaticErrorString();
    EXPECT_STREQ(OciContext::getStaticErrorString(), "");
}

TEST(Procedures, AnExceptionIsAnInternalErrorAndNull) {
    const NumberOut out = runNumber([]() -> Answer<double> { throw std::runtime_error("boom"); });
    EXPECT_TRUE(out.null);
    EXPECT_STREQ(OciContext::getStaticErrorString(), "Internal error");
    EXPECT_EQ(runPlain([]() -> int { throw std::bad_alloc(); }), -1);
}

TEST(Procedures, CallMemoryAndRaisedErrors) {
    OciContext none(nullptr);
    EXPECT_FALSE(none.valid());
    EXPECT_EQ(none.allocMemory(10), nullptr);
    none.raiseError(20000, "x");
    int code = 0;
    const char* text = nullptr;
    EXPECT_FALSE(OciContext::takeRaisedError(code, text));
    EXPECT_TRUE(OciContext::isIndicatorNull(-1));
    for (OCIInd v : {0, -2, 1}) EXPECT_FALSE(OciContext::isIndicatorNull(v));
    OciContext::setIndicatorNull(nullptr);
    OciContext::setIndicatorNonNull(nullptr);

    static std::vector<void*> handed;
    static bool exhausted = false;
    OciContext::installServer([](OCIExtProcContext*, size_t n) -> void* {
        if (exhausted) return nullptr;
        handed.push_back(std::malloc(n));
        return handed.back();
    });
    auto* ctx = reinterpret_cast<OCIExtProcContext*>(&handed);
    EXPECT_TRUE(OciContext(ctx).valid());
    const TextOut out = runText(ctx, [] { return cv_string_reverse(t("abc")); });
    ASSERT_FALSE(out.null);
    EXPECT_EQ(std::string(out.data, out.length), "cba");
    exhausted = true;
    const TextOut lost = runText(ctx, [] { return cv_string_reverse(t("abc")); });
    EXPECT_FALSE(lost.null);
    EXPECT_EQ(lost.data, nullptr);
    ASSERT_TRUE(OciContext::takeRaisedError(code, text));
    EXPECT_EQ(code, 20000);
    EXPECT_STREQ(text, "OCI Memory allocation failed.");
    // The empty text needs no memory.
    EXPECT_FALSE(runText(ctx, [] { return cv_string_reverse(t("")); }).null);
    OciContext::installServer(nullptr);
    for (void* p : handed) std::free(p);
}

TEST(Strings, MatchesREAndItsCache) {
    PatternCache cache;
    EXPECT_EQ(matchesRE(cache, t("abc"), t("b"), i(1)), 1);
    EXPECT_EQ(matchesRE(cache, t("abc"), t("b"), i(0)), 0);
    EXPECT_EQ(matchesRE(cache, t("abc"), t("b"), i(10)), 0);
    EXPECT_EQ(cache.compiles(), 1);
    EXPECT_EQ(matchesRE(cache, t("abc"), t("bc$"), i(1)), 1);
    EXPECT_EQ(cache.compiles(), 2);
    EXPECT_EQ(matchesRE(cache, t("abc"), t("("), i(0)), -1);
    EXPECT_EQ(matchesRE(cache, t("abc"), t("("), i(0)), -1);
    EXPECT_EQ(cache.compiles(), 4);  // a refused pattern is not kept
    EXPECT_EQ(matchesRE(cache, t("abc"), t("b"), i(1)), 1);
    EXPECT_EQ(matchesRE(cache, t("x|y"), t("x\\|y"), i(0)), 1);
    EXPECT_EQ(matchesRE(cache, t("aa"), t("(a)\\1"), i(0)), -1);
    EXPECT_EQ(matchesRE(cache, t("a"), t(std::string(5000, 'a')), i(0)), -1);
    EXPECT_EQ(matchesRE(cache, nT, t("a"), i(0)), -1);
    EXPECT_EQ(matchesRE(cache, t("a"), nT, i(0)), -1);
    EXPECT_EQ(matchesRE(cache, t("a"), t("a"), i(-1)), -1);
    EXPECT_EQ(matchesRE(cache, t("a"), t("a"), nI), -1);
}

TEST(Strings, FirstAndLastIndex) {
    EXPECT_EQ(firstIndex(t("abcabc"), t("bc"), i(0)), 1);
    EXPECT_EQ(firstIndex(t("abcabc"), t("bc"), i(2)), 4);
    EXPECT_EQ(firstIndex(t("abcabc"), t("bc"), i(5)), -1);
    EXPECT_EQ(firstIndex(t("abcabc"), t(""), i(99)), 0);
    EXPECT_EQ(firstIndex(t("abcabc"), t("bc"), i(2147483647)), -1);
    EXPECT_EQ(firstIndex(nT, t("a"), i(0)), -1);
    EXPECT_EQ(firstIndex(t("a"), t("a"), i(-1)), -1);
    EXPECT_EQ(lastIndex(t("abcabc"), t("bc"), i(5)), 4);
    EXPECT_EQ(lastIndex(t("abcabc"), t("bc"), i(3)), 1);
    EXPECT_EQ(lastIndex(t("abcabc"), t("bc"), i(0)), -1);
    EXPECT_EQ(lastIndex(t("abc"), t(""), i(0)), 3);
    EXPECT_EQ(lastIndex(t("ab"), t("abc"), i(5)), -1);
    EXPECT_EQ(lastIndex(t("abcabc"), t("bc"), i(2147483647)), 4);
}

TEST(Strings, ReverseAndTokenize) {
    EXPECT_EQ(cv_string_reverse(t("abc")).value, std::optional<std::string>("cba"));
    EXPECT_EQ(cv_string_reverse(t("")).value, std::optional<std::string>(""));
    EXPECT_FALSE(cv_string_reverse(t("abc")).errorText);
    EXPECT_EQ(cv_string_reverse(nT).errorText, std::optional<std::string>("input is null"));

    struct Case {
        const char* input;
        const char* token;
        int pos;
        IntArg merge;
        const char* field;  // null: fails with `error`
        const char* error;
    };
    const IntArg off = i(0), on = i(1);
    const std::vector<Case> cases = {
        {"a,b,c", ",", 1, off, "a", nullptr},
        {"a,b,c", ",", 2, off, "b", nullptr},
        {"a,b,c", ",", 3, off, "c", nullptr},
        {"a,b,c", ",", 4, off, nullptr, "position not found"},
        {"a,b,c", ",", 0, off, nullptr, "position not found"},
        {"a,b,c", ",", -1, off, nullptr, "position not found"},
        {"a,,c", ",", 2, off, nullptr, "NULL token found"},
        {"a,,c", ",", 3, off, "c", nullptr},
        {"a,,c", ",", 2, on, "c", nullptr},
        {"a,,c", ",", 2, nI, "c", nullptr},
        {"abc", ",", 1, off, "abc", nullptr},
        {",a,b", ",", 1, on, nullptr, "NULL token found"},
        {",a,b", ",", 2, on, "a", nullptr},
        {"ab;cd ef", ";, ", 1, off, "ab", nullptr},
        {"ab;cd ef", ";, ", 2, off, "cd", nullptr},
        {"ab;cd ef", ";, ", 3, off, "ef", nullptr},
        {"", ",", 1, off, nullptr, "NULL token found"},
        {"a\xe9" "b", "\xe9", 2, off, "b", nullptr},
        {"a,", ",", 2, off, nullptr, "NULL token found"},
    };
    for (const Case& c : cases) {
        const Answer<std::string> a = cv_string_tokenize(t(c.input), t(c.token), i(c.pos), c.merge);
        if (c.field) {
            EXPECT_EQ(a.value, std::optional<std::string>(c.field)) << c.input << " " << c.pos;
            EXPECT_FALSE(a.errorText) << c.input;
        } else {
            EXPECT_FALSE(a.value) << c.input << " " << c.pos;
            EXPECT_EQ(a.errorText, std::optional<std::string>(c.error)) << c.input << " " << c.pos;
        }
    }
    EXPECT_EQ(cv_string_tokenize(nT, nT, nI, nI).errorText, std::optional<std::string>("input is null"));
    EXPECT_EQ(cv_string_tokenize(t("a"), nT, nI, nI).errorText, std::optional<std::string>("token is null"));
    EXPECT_EQ(cv_string_tokenize(t("a"), t(","), nI, nI).errorText, std::optional<std::string>("pos is null"));
}

TEST(Version, TextsAndBanner) {
    EXPECT_STREQ(getVersion(), "8.0.7.10.01");
    const char* banner = getVersionString();
    EXPECT_EQ(std::string(banner).rfind("Corvane libsqlextproc.so for Telvora 8.0.7.10.01 (built ", 0), 0u);
    EXPECT_EQ(getVersionString(), banner);
}

}  // namespace
