// The module inside the private cluster's server: every test database cloned from the
// template holds the functions. Called as the project role, which may execute them but
// not declare C functions; each session keeps its own error text.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kit/db.h"
#include "testing/database.h"

namespace {

class SqlFunctions : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        session = open().connection();
    }
    // The first column of the first row; "NULL" for a null, "error: ..." for a failure.
    static std::string value(const RWDBConnection& c, const std::string& sql) {
        RWDBResult r = c.executeSql(sql.c_str());
        if (!r.isValid()) return "error: " + std::string(r.status().message().data());
        RWDBReader rd = r.table().reader();
        if (!rd()) return "no row";
        RWDBNullIndicator isNull;
        RWCString v;
        rd >> isNull >> v;
        return isNull ? "NULL" : std::string(v.data());
    }
    std::string value(const std::string& sql) { return value(session, sql); }
    double number(const std::string& sql) { return std::stod(value(sql)); }
    // The answer and the session's error text after it.
    std::pair<std::string, std::string> withError(const RWDBConnection& c, const std::string& expr) {
        const std::string v = value(c, "SELECT (" + expr + ")::text");
        return {v, value(c, "SELECT coalesce(geterrorstring(), '<none>')")};
    }
    std::pair<std::string, std::string> withError(const std::string& expr) { return withError(session, expr); }

    RWDBConnection session;
};

TEST_F(SqlFunctions, TrafficFiguresInOneSession) {
    EXPECT_EQ(value("SELECT geterrorstring() IS NULL"), "t");
    EXPECT_NEAR(number("SELECT cv_erlangb_gos(10, 5.0)"), 0.0183845703, 1e-9);
    EXPECT_EQ(value("SELECT geterrorstring()"), "");
    EXPECT_EQ(value("SELECT cv_erlangb_circuits(0.01, 5)"), "11");
    EXPECT_NEAR(number("SELECT cv_erlangb_traffic(10, 0.01)"), 4.4617, 0.001);
    EXPECT_NEAR(number("SELECT cv_poisson_gos(10, 5)"), 0.0318280573, 1e-9);
    EXPECT_NEAR(number("SELECT cv_erlangc_delay_all(10, 7, 20, 180)"), 13.303873, 1e-6);
    EXPECT_NEAR(number("SELECT cv_engset_gos(5, 10, 0.2)"), 0.0130556419, 1e-9);
    EXPECT_NEAR(number("SELECT cv_binomial_gos(5, 10, 0.3)"), 0.0988086600, 1e-9);
    EXPECT_NEAR(number("SELECT cv_kaufman_pb(0, 10, 5, 1, 1, 3)"), 0.1038148278, 1e-9);
    EXPECT_NEAR(number("SELECT cv_kaufman_pb(1, 10, 5, 1, 1, 3)"), 0.3618326889, 1e-9);
    EXPECT_EQ(value("SELECT getversion()"), "8.0.7.10.01");
    const std::string banner = value("SELECT getversionstring()");
    EXPECT_EQ(banner.rfind("Corvane libsqlextproc.so for Telvora 8.0.7.10.01 (built ", 0), 0u) << banner;
    EXPECT_EQ(value("SELECT getversionstring()"), banner);
}

TEST_F(SqlFunctions, NullsAndFailuresSetTheSessionsText) {
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(withError("cv_erlangb_traffic(null, null)"), P("NULL", "Parameter <gos> is null."));
    EXPECT_EQ(withError("cv_poisson_traffic(null, null)"), P("NULL", "Parameter <circuits> is null."));
    EXPECT_EQ(withError("cv_kaufman_allc(null)"), P("NULL", "Parameter <p> is null."));
    EXPECT_EQ(withError("cv_kaufman_allc(0.01)"), P("NULL", "No valid class descriptions."));
    EXPECT_EQ(withError("cv_kaufman_pb(null, null, 5, 1)"), P("NULL", "Parameter <C> is null."));
    const auto failed = withError("cv_erlangb_gos(-1, 5)");
    EXPECT_EQ(failed.first, "NULL");
    EXPECT_NE(failed.second.find("out of range"), std::string::npos) << failed.second;

    // Another session keeps its own text while this one computes normally again.
    RWDBConnection other = open().connection();
    EXPECT_EQ(withError(other, "cv_erlangb_gos(10, 5.0)").second, "");
    EXPECT_EQ(value("SELECT geterrorstring()"), failed.second);
    EXPECT_EQ(withError(other, "cv_erlangb_traffic(1, null)"), P("NULL", "Parameter <gos> is null."));
    EXPECT_EQ(withError("cv_erlangb_gos(10, 5.0)").second, "");
    EXPECT_EQ(value(other, "SELECT geterrorstring()"), "Parameter <gos> is null.");
}

TEST_F(SqlFunctions, ClassCheckCountsAndNeverAnswersNull) {
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(withError("cv_erlangb_gos(10, 5.0)").second, "");
    EXPECT_EQ(withError("cv_kaufman_check()"), P("0", ""));
    EXPECT_EQ(value("SELECT cv_kaufman_check(1, 1, 2, 1, null, null, 1, 2)"), "4");
    EXPECT_EQ(value("SELECT cv_kaufman_check(null, null, null, 1)"), "0");
    EXPECT_EQ(value("SELECT cv_kaufman_check(1, 1, null, 1)"), "2");
    // A null slot inside the range is class traffic 0, bandwidth 0: the calculator computes.
    EXPECT_EQ(value("SELECT cv_kaufman_maxpb(10, 1, 1, null, null, 1, 2) IS NOT NULL"), "t");
}

TEST_F(SqlFunctions, StringFunctions) {
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(value("SELECT format('%s %s %s', matchesre('abc','b',1), matchesre('abc','b',0),"
                    " matchesre('abc','b',10))"),
              "1 0 0");
    EXPECT_EQ(value("SELECT matchesre('abc', '(', 0)"), "-1");
    EXPECT_EQ(value("SELECT matchesre('abc', 'b', 1)"), "1");
    EXPECT_EQ(value("SELECT matchesre('x|y', 'x\\|y', 0)"), "1");
    EXPECT_EQ(value("SELECT matchesre('aaa', '(a)\\1', 0)"), "-1");
    EXPECT_EQ(value("SELECT matchesre('abc', repeat('a', 5000), 0)"), "-1");
    EXPECT_EQ(value("SELECT matchesre(null, 'a', 0)"), "-1");
    EXPECT_EQ(value("SELECT format('%s %s %s', firstindex('abcabc','bc',0), firstindex('abcabc','bc',2),"
                    " firstindex('abcabc','bc',5))"),
              "1 4 -1");
    EXPECT_EQ(value("SELECT firstindex('abcabc', 'bc', 2147483647)"), "-1");
    EXPECT_EQ(value("SELECT format('%s %s %s', lastindex('abcabc','bc',5), lastindex('abcabc','bc',3),"
                    " lastindex('abcabc','bc',0))"),
              "4 1 -1");
    EXPECT_EQ(withError("cv_string_tokenize('a,,c', ',', 2, 0)"), P("NULL", "NULL token found"));
    EXPECT_EQ(withError("cv_string_tokenize('a,,c', ',', 2, 1)"), P("c", "NULL token found"));
    EXPECT_EQ(value("SELECT cv_string_tokenize('a,,c', ',', 2, null)"), "c");
    EXPECT_EQ(value("SELECT cv_string_tokenize('ab;cd ef', ';, ', 3, 0)"), "ef");
    EXPECT_EQ(value("SELECT cv_string_reverse('abc')"), "cba");
    EXPECT_EQ(withError("cv_string_reverse(null)"), P("NULL", "input is null"));
    EXPECT_EQ(value("SELECT cv_string_reverse(convert_from('\\xe961'::bytea, 'LATIN1'))"),
              value("SELECT convert_from('\\x61e9'::bytea, 'LATIN1')"));
}

TEST_F(SqlFunctions, ExtremeArgumentsAnswerNullAndTheSessionGoesOn) {
    for (const char* expr : {"cv_erlangb_circuits(0.01, 'Infinity')", "cv_erlangb_gos(10, 'NaN')",
                             "cv_erlangb_traffic(2147483647, 0.01)", "cv_poisson_gos(10, -5)",
                             "cv_erlangb_required_c(2147483647, 1e9, 0.01)",
                             "cv_kaufman_maxpb(10, null, null, null, null, null, null, null, null, null, null,"
                             " null, null, null, null, null, null, null, null, null, null, null, null, null,"
                             " null)"}) {
        const auto r = withError(expr);
        EXPECT_EQ(r.first, "NULL") << expr;
        EXPECT_NE(r.second, "") << expr;
        EXPECT_NEAR(number("SELECT cv_erlangb_gos(10, 5.0)"), 0.0183845703, 1e-9) << expr;
    }
}

TEST_F(SqlFunctions, OnlyTheProjectRoleExecutesAndNobodyElseDeclares) {
    EXPECT_EQ(value("SELECT has_function_privilege('public', 'cv_erlangb_gos(integer, double precision)',"
                    " 'EXECUTE')"),
              "f");
    EXPECT_EQ(value("SELECT has_function_privilege(current_user, 'cv_erlangb_gos(integer, double precision)',"
                    " 'EXECUTE')"),
              "t");
    const std::string declared =
        value("CREATE FUNCTION sneak() RETURNS integer AS 'libsqlextproc', 'getVersion' LANGUAGE C");
    EXPECT_NE(declared.find("error"), std::string::npos) << declared;
    EXPECT_NE(declared.find("permission denied"), std::string::npos) << declared;
}

}  // namespace
