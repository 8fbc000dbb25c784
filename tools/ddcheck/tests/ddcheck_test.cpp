// ddcheck as a user runs it, against the test database's dictionary: Cell (stored Drops
// and Calls, calculations DropRate, Both and the invalid Bad) below Bts (stored BtsDrops).
// The landed dictionary makes each stored counter a calculation over its "nts" shadow.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ddcheck/htmlgenerator.h"
#include "dictfixture.h"
#include "testing/dblogin.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {

using dictfixture::run;

const std::string kProgram = DDCHECK_PROGRAM;

class DDCheckTest : public dictfixture::DictDb {
  protected:
    void SetUp() override {
        DictDb::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* sql : {
                 "DELETE FROM cvd_dict_name WHERE field_id = 9",
                 "DELETE FROM cvd_field_def WHERE field_id = 9",
                 "INSERT INTO cvd_field_def (field_id, entity_id, field_aggregator, field_emits_aggregator, "
                 "field_type, datatype) VALUES (21, 10, 'S', 'S', 'C', 2), (22, 10, 'S', 'S', 'C', 2),"
                 " (23, 10, 'S', 'S', 'C', 2)",
                 "INSERT INTO cvd_dict_name (field_id, namespace_id, name) VALUES (21, 0, 'DropRate'),"
                 " (22, 0, 'Both'), (23, 0, 'Bad')",
                 "INSERT INTO cvd_calc_def VALUES (21, 'Drops / Calls'), (22, 'DropRate + Drops'),"
                 " (23, 'Drops +* 2')",
                 "INSERT INTO cvd_dict_table VALUES (100, 10, 'CELL_TAB', 0, NULL, 'N'),"
                 " (200, 20, 'BTS_TAB', 0, NULL, 'N')",
                 "INSERT INTO cv_file_table_map VALUES (100, 7), (200, 7)",
                 "INSERT INTO cv_scenario.current_context VALUES (1)",
                 "UPDATE cvd_field_def SET field_type = 'C', datatype = 1 WHERE field_id IN (5, 6, 7)",
                 "INSERT INTO cvd_table_group (table_id, table_base_name, frequency_id) VALUES (100, 'CELL', 3),"
                 " (200, 'BTS', 3)",
                 "INSERT INTO cvd_col_def (field_id, table_id, col_name) VALUES (5, 100, 'drops'),"
                 " (6, 100, 'calls'), (7, 200, 'drops')"})
            run(admin, sql);
        env.push_back(std::make_unique<tvtest::EnvVar>("DBSID", tvtest::TestDatabase::instance().name().str()));
        env.push_back(std::make_unique<tvtest::EnvVar>("CV_ORACLEVERSION", "Oracle10g"));
        env.push_back(std::make_unique<tvtest::EnvVar>("PM_HOME", scratch.path().string()));
    }

    tvtest::ProgramRun ddcheck(std::vector<std::string> args) {
        args.insert(args.begin(), kProgram);
        return tvtest::runProgram(args);
    }

    tvtest::ScratchDir scratch;
    tvtest::ScriptLogin login;
    std::vector<std::unique_ptr<tvtest::EnvVar>> env;
};

// The text from `from` to the next empty line.
std::string section(const std::string& out, const std::string& from) {
    const size_t at = out.find(from);
    if (at == std::string::npos) return "<missing " + from + ">";
    const size_t end = out.find("\n\n", at);
    return out.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST_F(DDCheckTest, SummaryCountsValidAndInvalidCalculations) {
    auto r = ddcheck({});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("Corvane ddcheck for Telvora"), 0u) << r.out;
    EXPECT_NE(r.out.find("\nStarting up...\nFetching Configuration from Dictionary DataServer 6447@localhost\n"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("# of Expressions found = 6\n                 Valid = 5\n               Invalid = 1\n"),
              std::string::npos) << r.out;
    auto d = ddcheck({"-details"});
    EXPECT_NE(d.out.find("Summary of invalid expressions:\n\nEntity     = Cell\nName       = Bad\n"
                         "Expression = Drops +* 2\n"),
              std::string::npos) << d.out;
}

TEST_F(DDCheckTest, QueryListsDependenciesAndUsers) {
    auto r = ddcheck({"-q", "Cell.DropRate"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(section(r.out, "Things we depend on:"),
              "Things we depend on:\n  CALC     Cell.Drops\n  PEG      ntsCell.Drops\n"
              "  CALC     Cell.Calls\n  PEG      ntsCell.Calls")
        << r.out;
    EXPECT_EQ(section(r.out, "Things that depend on us:"), "Things that depend on us:\n  CALC     Cell.Both\n")
        << r.out;
    auto d = ddcheck({"-q", "Cell.DropRate", "-details"});
    EXPECT_NE(d.out.find("  PEG      ntsCell.Drops { CELL_TAB.drops }\n"), std::string::npos) << d.out;
    auto bad = ddcheck({"-q", "Cell.Bad"});
    EXPECT_NE(bad.out.find("Valid      = False\nExpression = Drops +* 2\nRet Type   = ???\n"), std::string::npos)
        << bad.out;
    EXPECT_EQ(bad.out.find("Expanded"), std::string::npos) << bad.out;
    EXPECT_EQ(bad.out.find("Things"), std::string::npos) << bad.out;
}

TEST_F(DDCheckTest, ListingOfAllIsTheSameEveryRun) {
    auto a = ddcheck({"-q", "ALL"});
    auto b = ddcheck({"-q", "all"});
    ASSERT_EQ(a.status, 0) << a.err;
    const std::string head = "Corvane";
    EXPECT_EQ(a.out.substr(a.out.find('\n')), b.out.substr(b.out.find('\n')));
    EXPECT_EQ(a.out.find("Things that depend on us:"), std::string::npos);
    // Sorted by entity, then name, without regard to case.
    const size_t both = a.out.find("Name       = Both"), rate = a.out.find("Name       = DropRate"),
                 bts = a.out.find("Entity     = Bts");
    EXPECT_LT(bts, both);
    EXPECT_LT(both, rate);
}

TEST_F(DDCheckTest, AttributeQueryListsTheUsersOfAStoredField) {
    auto r = ddcheck({"-q", "ntsCell.Drops"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Entity     = ntsCell\nName       = Drops\nThings that depend on us:\n  CALC     Cell.Both\n"
                        "  CALC     Cell.DropRate\n"),
              std::string::npos) << r.out;
}

struct ExitCase {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> errLines;
};

TEST_F(DDCheckTest, OptionsAndExits) {
    const std::string usage =
        "usage: ddcheck\n\t-showNames\n\t-details\n\t-log <logfile>\n\t-dds <service@host> [default 6447@localhost]\n"
        "\t-c <context>\n\t-dsTimeout <time_secs> [default = 60]\n\t-h[elp]>\n\t-q[uery] <Entity.Attr | All | html>\n"
        "\t-expTree\n\t-pdcOnly\n\t-verbose\n\n";
    const std::vector<ExitCase> cases = {
        {{"-q", "Foo"}, 1,
         {"Error: -query must specify Entity.Attr, All or html \n", " Cannot start due to bad arguments.\n", usage,
          "Failed to start because of bad args.\n"}},
        {{"-showNames"}, 1,
         {"Error! Unrecognised argument: -showNames \n", " Cannot start due to bad arguments.\n", usage,
          "Failed to start because of bad args.\n"}},
        {{"-help", "-bogus"}, 1, {usage}},
        {{"-c", "X"}, 1,
         {"Error. No context found for context use: X\n", "Exception caught: Error. No context found for context use: X\n",
          "Failed to start because of bad configuration.\n"}},
        {{"-log", (scratch.path() / "missing" / "log").string()}, 1,
         {"Error! Unable to open log file for writing: " + (scratch.path() / "missing" / "log").string() + "\n",
          "Failed to start because of bad args.\n"}},
        {{"-printNames", "-ms", "-q", "Cell."}, 0, {}},
        {{"-q", "html"}, 1, {"You must set environment variable HTML_ROOT\n"}},
    };
    for (const auto& c : cases) {
        auto r = ddcheck(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
        size_t at = 0;
        for (const auto& line : c.errLines) {
            const size_t found = r.err.find(line, at);
            EXPECT_NE(found, std::string::npos) << c.args[0] << " wants " << line << " in\n" << r.err;
            if (found != std::string::npos) at = found + line.size();
        }
    }
}

TEST_F(DDCheckTest, LogFileTakesTheLogLines) {
    // The process log stream takes the standard streams along once the log file is open.
    const std::string log = (scratch.path() / "ddcheck.log").string();
    auto r = ddcheck({"-log", log, "-c", "X"});
    EXPECT_EQ(r.status, 1);
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Error. No context found for context use: X\nException caught: Error. No context found "
                        "for context use: X\nFailed to start because of bad configuration.\n"),
              std::string::npos)
        << text;
}

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(DDCheckTest, DocumentationFramePagesAndInvalidCalculations) {
    const auto root = scratch.path() / "html";
    tvtest::EnvVar htmlRoot("HTML_ROOT", root.string());
    auto r = ddcheck({"-q", "html"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Generating Html ! \n"), std::string::npos) << r.out;
    const auto site = root / "DDcheckHTML";
    for (const char* page : {"index.html", "menu.html", "blank.html"})
        EXPECT_EQ(slurp(site / page), slurp(std::filesystem::path(DDCHECK_GOLDEN) / page)) << page;
    EXPECT_NE(slurp(site / "invalidCalcs.html").find("\n    <LI>Bad {Cell}\n    </UL> \n"), std::string::npos);
    EXPECT_NE(slurp(site / "overview.html").find("The DataServer for the Data Dictionary is 6447@localhost\n"),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(site / "AllFields"));
    EXPECT_NE(slurp(site / "entityList.html")
                  .find("    <A HREF=\"AllFields/BtsFields.html\">Bts</A><BR>\n"
                        "    <A HREF=\"AllFields/CellFields.html\">Cell</A><BR>\n"
                        "    <A HREF=\"AllFields/ntsBtsFields.html\">ntsBts</A><BR>\n"
                        "    <A HREF=\"AllFields/ntsCellFields.html\">ntsCell</A><BR>\n    </BODY>\n </HTML> \n"),
              std::string::npos)
        << slurp(site / "entityList.html");
    EXPECT_NE(slurp(site / "AllFields" / "CellFields.html")
                  .find("    <A HREF=\"Entities/Cell/Both.html\">Both</A><BR>\n"
                        "    <A HREF=\"Entities/Cell/Calls.html\">Calls</A><BR>\n"
                        "    <A HREF=\"Entities/Cell/DropRate.html\">DropRate</A><BR>\n"
                        "    <A HREF=\"Entities/Cell/Drops.html\">Drops</A><BR>\n"),
              std::string::npos)
        << slurp(site / "AllFields" / "CellFields.html");
    EXPECT_TRUE(std::filesystem::is_directory(site / "AllFields" / "Entities" / "ntsCell"));
    // Independent readers of every page.
    for (const char* page : {"index.html", "menu.html", "blank.html", "overview.html", "invalidCalcs.html",
                             "entityList.html", "AllFields/CellFields.html", "AllFields/ntsCellFields.html"}) {
        const std::string path = (site / page).string();
        auto lint = tvtest::runProgram({"/usr/bin/xmllint", "--html", "--noout", path});
        EXPECT_EQ(lint.status, 0) << page << lint.err;
        EXPECT_EQ(lint.err, "") << page;
        auto py = tvtest::runProgram(
            {"/usr/bin/python3", "-c",
             "import sys, html.parser\n"
             "class P(html.parser.HTMLParser):\n"
             "    pass\n"
             "p = P(); p.feed(open(sys.argv[1]).read()); p.close()\n",
             path});
        EXPECT_EQ(py.status, 0) << page << py.err;
    }
}

TEST_F(DDCheckTest, DocumentationFailuresEndWithStatusOne) {
    const auto root = scratch.path() / "html";
    std::filesystem::create_directories(root);
    {
        std::ofstream plain(root / "DDcheckHTML");
        plain << "a file where the site's folder goes\n";
    }
    tvtest::EnvVar htmlRoot("HTML_ROOT", root.string());
    auto r = ddcheck({"-q", "html"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("could not create " + (root / "DDcheckHTML" / "AllFields").string() + " directory\n"),
              std::string::npos) << r.err;

    // A page that cannot be written is reported; the other pages are still written.
    std::filesystem::remove(root / "DDcheckHTML");
    std::filesystem::create_directories(root / "DDcheckHTML" / "menu.html");
    auto w = ddcheck({"-q", "HTML"});
    EXPECT_EQ(w.status, 1);
    EXPECT_NE(w.err.find("could not write " + (root / "DDcheckHTML" / "menu.html").string() + "\n"),
              std::string::npos) << w.err;
    EXPECT_NE(slurp(root / "DDcheckHTML" / "invalidCalcs.html").find("<LI>Bad {Cell}"), std::string::npos);
}

TEST_F(DDCheckTest, DocumentationNamesStayInsideTheRoot) {
    for (const char* sql : {
             "INSERT INTO cvn_entity (entity_id, entity_name) VALUES (50, '../../../../esc')",
             "INSERT INTO cvn_entity_context (entity_id, context_id, parent_entity_id) VALUES (50, 1, NULL)",
             "INSERT INTO cvd_field_def (field_id, entity_id, field_aggregator, field_emits_aggregator, "
             "field_type, datatype) VALUES (31, 50, 'S', 'S', 'C', 2)",
             "INSERT INTO cvd_dict_name (field_id, namespace_id, name) VALUES (31, 0, 'Two')",
             "INSERT INTO cvd_calc_def VALUES (31, '1 + 1')"})
        run(admin, sql);
    const auto root = scratch.path() / "a" / "b" / "c" / "d" / "html";
    tvtest::EnvVar htmlRoot("HTML_ROOT", root.string());
    auto r = ddcheck({"-q", "html"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto entities = root / "DDcheckHTML" / "AllFields" / "Entities";
    EXPECT_TRUE(std::filesystem::is_directory(entities / "..~2F..~2F..~2F..~2Fesc"));
    EXPECT_NE(slurp(root / "DDcheckHTML" / "entityList.html")
                  .find("<A HREF=\"AllFields/..~2F..~2F..~2F..~2FescFields.html\">../../../../esc</A><BR>"),
              std::string::npos);
    // Nothing beside the site under the scratch folder's other levels.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.path())) {
        const std::string path = entry.path().string();
        EXPECT_TRUE(path.rfind(root.string(), 0) == 0 || root.string().rfind(path, 0) == 0) << path;
    }
}

TEST(DDCheckNames, PathComponentsAndEscapes) {
    const std::vector<std::pair<std::string, std::string>> components = {
        {"../../../evil", "..~2F..~2F..~2Fevil"}, {".", "~2E"}, {"..", "~2E~2E"}, {"a~b", "a~7Eb"},
        {"CELL TAB", "CELL TAB"}, {"Cell", "Cell"}, {"...", "..."}};
    for (const auto& [name, component] : components) EXPECT_EQ(ddcheck::pathComponent(name), component) << name;
    EXPECT_EQ(ddcheck::htmlEscape("<script>alert(1)</script>"), "&lt;script&gt;alert(1)&lt;/script&gt;");
    EXPECT_EQ(ddcheck::htmlEscape("a < b & \"c\""), "a &lt; b &amp; &quot;c&quot;");
}

}  // namespace
