// ddcheck as a user runs it, against the test database's dictionary: Cell (stored Drops
// and Calls, calculations DropRate, Both and the invalid Bad) below Bts (stored BtsDrops).
// The landed dictionary makes each stored counter a calculation over its "nts" shadow.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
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
    EXPECT_NE(r.out.find("\nStarting up...\n"), std::string::npos) << r.out;
    // The dictionary is read from the database: no data server is named as asked.
    EXPECT_EQ(r.out.find("DataServer"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("# of Expressions found = 6\n                 Valid = 5\n               Invalid = 1\n"),
              std::string::npos) << r.out;
    // A given -dds is only shown in the documentation site, never asked.
    auto d = ddcheck({"-details", "-dds", "7011@127.0.0.1"});
    EXPECT_EQ(d.out.find("DataServer"), std::string::npos) << d.out;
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
    auto tree = ddcheck({"-q", "Cell.DropRate", "-expTree"});
    EXPECT_NE(tree.out.find("Expanded   = (ntsCell.Drops / ntsCell.Calls)\nExpression Node Tree:\n(DropRate\n"
                            "  (BinaryExpression /\n"),
              std::string::npos)
        << tree.out;
    EXPECT_NE(tree.out.find("    (ATTRIBUTE ntsCell.Drops\n"), std::string::npos) << tree.out;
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

// The pages every reader checks: xmllint and Python's parser over each page of the site.
void expectReadablePages(const std::filesystem::path& site) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(site)) {
        if (!entry.is_regular_file()) continue;
        const std::string path = entry.path().string();
        auto lint = tvtest::runProgram({"/usr/bin/xmllint", "--html", "--noout", path});
        EXPECT_EQ(lint.status, 0) << path << lint.err;
        // The column pages keep their "&nbsp" run and nested cell line as they always were:
        // xmllint remarks on those two lines and nothing else.
        std::istringstream remarks(lint.err);
        for (std::string line; std::getline(remarks, line);) {
            if (line.find(" error : ") == std::string::npos) continue;
            EXPECT_TRUE(slurp(entry.path()).find("<B>Column: </B>") != std::string::npos &&
                            (line.find("htmlParseEntityRef: expecting ';'") != std::string::npos ||
                             line.find("Opening and ending tag mismatch: td and tr") != std::string::npos))
                << path << ": " << line;
        }
        auto py = tvtest::runProgram({"/usr/bin/python3", "-c",
                                      "import sys, html.parser\n"
                                      "p = html.parser.HTMLParser(); p.feed(open(sys.argv[1]).read()); p.close()\n",
                                      path});
        EXPECT_EQ(py.status, 0) << path << py.err;
    }
}

TEST_F(DDCheckTest, DocumentationFieldPagesIndexesFunctionsAndTables) {
    for (const char* sql : {"UPDATE cvd_dict_name SET report_header = 'alpha' WHERE field_id = 21",
                            "UPDATE cvd_dict_name SET report_header = 'Beta', report_header2 = 'two' WHERE field_id = 22",
                            "UPDATE cvd_dict_name SET report_header = 'apple' WHERE field_id = 6",
                            "UPDATE cvd_dict_name SET report_header = '<script>alert(1)</script>' WHERE field_id = 7"})
        run(admin, sql);
    const auto root = scratch.path() / "html";
    tvtest::EnvVar htmlRoot("HTML_ROOT", root.string());
    auto r = ddcheck({"-q", "html"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto site = root / "DDcheckHTML";
    const auto cell = site / "AllFields" / "Entities" / "Cell";

    // A calculation's page: the plain expression, the expanded one, who uses it and what it
    // depends on (through the calculations, to the stored fields).
    const std::string dropRate = slurp(cell / "DropRate.html");
    for (const char* part : {"    <TITLE> \n     DropRate\n    </TITLE> \n",
                             "      <H2> <center> Cell : DropRate</center> </H2><BR> \n"
                             "      <H3> Expression </H3> \n     (Drops / Calls)<BR><BR>\n",
                             "      <BR><BR> <H3> Fully Expanded Expression </H3>\n"
                             "      (ntsCell.Drops / ntsCell.Calls)<BR>\n",
                             "                <UL> \n      <LI> <A HREF=\"../Cell/Both.html\">Cell:Both</A><BR>\n"
                             "                </UL> \n",
                             "              <TD>\n                <UL> \n"
                             "      <LI> <A HREF=\"../Cell/Drops.html\">Cell:Drops</A><BR>\n"
                             "      <LI> <A HREF=\"../ntsCell/Drops.html\">ntsCell:Drops</A><BR>\n"
                             "      <LI> <A HREF=\"../Cell/Calls.html\">Cell:Calls</A><BR>\n"
                             "      <LI> <A HREF=\"../ntsCell/Calls.html\">ntsCell:Calls</A><BR>\n"
                             "                  </UL> \n",
                             "  </BODY> \n</HTML> \n"})
        EXPECT_NE(dropRate.find(part), std::string::npos) << part << "\nin\n" << dropRate;
    // An expression that is one reference links to that field's page.
    EXPECT_NE(slurp(cell / "Drops.html").find("\n           <A HREF=\"../ntsCell/Drops.html\" >Drops</A><BR><BR>\n"),
              std::string::npos)
        << slurp(cell / "Drops.html");
    // A stored field's page names its table and column and lists its users.
    const std::string stored = slurp(site / "AllFields" / "Entities" / "ntsCell" / "Drops.html");
    for (const char* part : {"    <TITLE> \n    Drops\n    </TITLE> \n",
                             "         <A HREF=\"../../../Tables/CELL_TAB/CELL_TAB.html\">CELL_TAB</A><BR>\n"
                             "         <BR><B>Column: </B>drops<BR>\n         <BR><B>Entity: </B>ntsCell<BR>\n",
                             "      <LI> <A HREF=\"../Cell/Drops.html\">Cell:Drops</A><BR>\n"
                             "                    </UL> \n"})
        EXPECT_NE(stored.find(part), std::string::npos) << part << "\nin\n" << stored;

    // Heading index: fields without a heading left out, groups by the upper-cased first
    // character, the case ignored in the order; markup escaped.
    const std::string headings = slurp(site / "fieldHeadingIndex.html");
    EXPECT_NE(headings.find("    <H1> Field Heading Index </H1>\n"
                            "    <A HREF= \"#&lt;\">&lt;</A>\n    <A HREF= \"#A\">A</A>\n    <A HREF= \"#B\">B</A>\n"
                            "    <A Name=\"&lt;\"><H3>&lt;</H3></A> <BR>\n"),
              std::string::npos)
        << headings;
    EXPECT_NE(headings.find("       <TD> &lt;script&gt;alert(1)&lt;/script&gt;</TD>\n"), std::string::npos);
    const size_t alpha = headings.find("       <TD> alpha</TD>\n");
    const size_t apple = headings.find("       <TD> apple</TD>\n");
    const size_t beta = headings.find("    <A Name=\"B\"><H3>B</H3></A> <BR>\n");
    EXPECT_LT(alpha, apple);
    EXPECT_LT(apple, beta);
    EXPECT_NE(headings.find("       <TD> Beta</TD>\n       <TD> two</TD>\n       <TD>Cell</TD>\n"
                            "       <TD> <A HREF=\"AllFields/Entities/Cell/Both.html\"> Both</A></TD>\n     </TR> \n"
                            "      </TABLE>"),
              std::string::npos);
    EXPECT_EQ(headings.find("</BODY>"), std::string::npos);
    // Name index: every field in byte order of its name.
    const std::string names = slurp(site / "fieldNameIndex.html");
    EXPECT_NE(names.find("    <A HREF= \"#B\">B</A>\n    <A HREF= \"#C\">C</A>\n    <A HREF= \"#D\">D</A>\n"),
              std::string::npos)
        << names;
    EXPECT_NE(names.find("     <TR> \n       <TD> <A HREF=\"AllFields/Entities/Cell/DropRate.html\"> DropRate</A></TD>\n"
                         "       <TD>Cell</TD>\n     </TR> \n"),
              std::string::npos);
    EXPECT_EQ(names.find("Bad"), std::string::npos);

    // The functions, sorted by name without regard to case.
    const std::string functions = slurp(site / "exprFunctions.html");
    EXPECT_NE(functions.find("      <TR>\n        <TD> abs</TD>\n        <TD> Math</TD>\n"
                             "        <TD> NUMBER abs(NUMBER N)</TD>\n        <TD> the absolute value of N</TD>\n"
                             "      </TR>\n      <TR>\n        <TD> AGGR</TD>\n"),
              std::string::npos)
        << functions.substr(0, 2000);
    EXPECT_NE(functions.find("        <TD> numDays</TD>\n"), std::string::npos);
    EXPECT_NE(functions.find("    </TABLE> \n  </BODY> \n</HTML> \n"), std::string::npos);

    // Tables: the list and one page per table, the field link over three lines.
    const std::string tables = slurp(site / "tableList.html");
    EXPECT_NE(tables.find("    <TR><TD><A HREF=\"Tables/BTS_TAB/BTS_TAB.html\">BTS_TAB</A></TD> \n<TD>ntsBts</TD></TR> \n"
                          "    <TR><TD><A HREF=\"Tables/CELL_TAB/CELL_TAB.html\">CELL_TAB</A></TD> \n"
                          "<TD>ntsCell</TD></TR> \n     </TABLE>\n   </BODY> \n</HTML> \n"),
              std::string::npos)
        << tables;
    const std::string table = slurp(site / "Tables" / "CELL_TAB" / "CELL_TAB.html");
    EXPECT_NE(table.find("    <H2> <CENTER>ntsCell : CELL_TAB</CENTER></H2> \n"), std::string::npos) << table;
    EXPECT_NE(table.find("      <TR> \n          <TD>drops</TD>\n          <TD>\n<A HREF=\"../../AllFields/Entities/\n"
                         "ntsCell/Drops\n.html\">Drops</A>\n</TD>\n          <TD>S</TD>\n"),
              std::string::npos)
        << table;
    expectReadablePages(site);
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
             "INSERT INTO cvd_calc_def VALUES (31, '1 + 1')",
             "UPDATE cvd_dict_table SET table_name = '../../../evil' WHERE table_id = 200"})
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
    const auto tables = root / "DDcheckHTML" / "Tables";
    EXPECT_TRUE(std::filesystem::is_regular_file(tables / "..~2F..~2F..~2Fevil" / "..~2F..~2F..~2Fevil.html"));
    EXPECT_NE(slurp(root / "DDcheckHTML" / "tableList.html")
                  .find("<A HREF=\"Tables/..~2F..~2F..~2Fevil/..~2F..~2F..~2Fevil.html\">../../../evil</A>"),
              std::string::npos);
    EXPECT_NE(slurp(entities / "ntsBts" / "BtsDrops.html")
                  .find("<A HREF=\"../../../Tables/..~2F..~2F..~2Fevil/..~2F..~2F..~2Fevil.html\">../../../evil</A>"),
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
