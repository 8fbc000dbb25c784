// The multi-sheet base with an audit of the test's own (its procedure a stub in the test's
// database, its tables the test's) over the fixture network, run as the report program
// runs it: procedure and count, the per-sheet header with per-ECP counts, the section,
// sheets without findings, the steering data, and the stops before any sheet.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cfgaudit/multisheetreport.h"
#include "cfgauditbase/harnexreportinfo.h"
#include "cfgauditbase/steeringdata.h"
#include "reportsupport/reportgatewaybuilder.h"
#include "testing/thrown.h"
#include "vendortestsupport/diskfullchild.h"
#include "vendortestsupport/reportdb.h"
#include "vendortestsupport/reportrun.h"

namespace {

using tvtest::messageOf;

// Each placeholder appears twice: only the first is replaced, so the second still reads
// as its own four (or three) characters.
const char* const kQuerySet =
    "<QUERYSET><QUERY Name=\"Audit\"/>"
    "<QUERY Name=\"AuditCount\" Select=\"select n, 'x' from vt_audit_count where system_id = %id "
    "and length('%id') = 3\"/>"
    "<QUERY Name=\"MultiSheetScenario_CountEcp\" Select=\"select count(*) from %tbl where "
    "ecp_instance_id = %id and length('%tbl') = 4 and length('%id') = 3\"/>"
    "<QUERY Name=\"MultiSheetScenario_CountEcpTmp\" Select=\"select ecp, count(*) from %tbl "
    "where length('%tbl') = 4 group by ecp order by ecp\"/>"
    "<QUERY Name=\"AuditSummary\" Select=\"select ecp, count(*) from %tmp where "
    "length('%tmp') = 4 group by ecp order by ecp\"><FIELDS><FIELD Name=\"ecp\"/>"
    "<FIELD Name=\"n\"/></FIELDS></QUERY>"
    "<QUERY Name=\"AuditDetail\" Select=\"select ecp, pair, '100%' from vt_find_a order by 1, 2\">"
    "<FIELDS><FIELD Name=\"ecp\"/><FIELD Name=\"pair\"/><FIELD Name=\"pct\"/></FIELDS></QUERY>"
    "<QUERY Name=\"ScenarioReportEcpLoadTime\" Select=\"select to_char(load_time, "
    "'YYYY-MM-DD HH24:MI:SS') from hrx_cfg_ecp_load where instance_id = %instance order by "
    "load_time desc\"/>"
    "</QUERYSET>";

struct Sheet {
    std::string title;
    std::string table;
};

class TestAudit : public HarnexMultiSheetScenarioReport {
  public:
    using HarnexMultiSheetScenarioReport::HarnexMultiSheetScenarioReport;
    RWEString procedureName() override { return "vt_audit.run"; }
    RWEString procedureResultName() override { return "AuditCount"; }
    RWEString emptyErrorMessage() override { return "No audit findings"; }
    void buildReport() override {
        populationLabel = "Neighbor 100% Pairs";
        populationTable = "vt_pairs";
        for (const Sheet& sheet : sheets) {
            newStream();
            sheetTitle = sheet.title.c_str();
            findingLabel = "Findings";
            findingTable = sheet.table.c_str();
            generateHeader();
            if (checkTotalRecords("\nnone\n", 2) != 0) {
                colHeader1Start = 10;
                output("ECP\tCOUNT\nNUM\tN\n");
                const int s = generateSummaryReport("AuditSummary");
                colHeader2Start = s + 14;
                output("\n\nECP\tPAIR\tPCT\nNUM\tNAME\t%\n");
                const int d = outputQueryByName("AuditDetail", *currentStream());
                NumIndRows = s + d + 6;
                NumIndCols = 3;
                colHeader3Start = colHeader2Start;
            }
            generateControlInfo();
        }
    }
    std::vector<Sheet> sheets;
};

std::map<std::string, std::string> steeringValues(const std::string& text) {
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos) out[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return out;
}

// The values of the section after the opening marker, by name.
std::map<std::string, int> section(const std::vector<std::string>& lines) {
    std::map<std::string, int> out;
    size_t at = 0;
    while (at < lines.size() && lines[at] != "_VELL_Control_Information_") ++at;
    for (++at; at < lines.size() && lines[at] != "_VELL_Control_Information_"; ++at) {
        const size_t tab = lines[at].find('\t');
        out[lines[at].substr(0, tab)] = std::stoi(lines[at].substr(tab + 1));
    }
    return out;
}

class MultiSheetTest : public tvtest::ReportDb {
  protected:
    void SetUp() override {
        ReportDb::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* sql : {
                 "CREATE SCHEMA IF NOT EXISTS vt_audit",
                 "CREATE TABLE IF NOT EXISTS vt_audit.calls (arg integer)",
                 "DELETE FROM vt_audit.calls",
                 "CREATE OR REPLACE FUNCTION vt_audit.run(integer) RETURNS void LANGUAGE sql AS "
                 "$$ INSERT INTO vt_audit.calls VALUES ($1) $$",
                 "CREATE TABLE IF NOT EXISTS vt_audit_count (system_id integer, n integer)",
                 "DELETE FROM vt_audit_count",
                 "INSERT INTO vt_audit_count VALUES (1, 5), (2, 0)",
                 "CREATE TABLE IF NOT EXISTS vt_pairs (ecp_instance_id integer)",
                 "DELETE FROM vt_pairs",
                 "INSERT INTO vt_pairs VALUES (110), (110), (110), (102), (102), (103)",
                 "CREATE TABLE IF NOT EXISTS vt_find_a (ecp text, pair text)",
                 "DELETE FROM vt_find_a",
                 "INSERT INTO vt_find_a VALUES ('10', 'a'), ('10', 'b'), ('2', 'c')",
                 "CREATE TABLE IF NOT EXISTS vt_find_none (ecp text, pair text)",
                 "DELETE FROM vt_find_none",
                 "CREATE TABLE IF NOT EXISTS vt_find_big (ecp text, pair text)",
                 "DELETE FROM vt_find_big",
                 "INSERT INTO vt_find_big SELECT 'e' || g, 'p' FROM generate_series(1, 300) g"}) {
            execute(sql);
        }
        useQuerySet(kQuerySet);
        report = std::make_unique<TestAudit>("Audit", *connection, *dm, log);
    }
    void TearDown() override {
        report.reset();
        ReportDb::TearDown();
    }
    tvtest::ReportRun run(const std::string& scenarioId) {
        tvtest::TaskNames names;
        names.scenarioId = scenarioId;
        names.templateName = "Test Audit";
        auto info = tvtest::taskInfo(names);
        return tvtest::runReport(*report, *dm, *connection, *info);
    }
    std::string sheet(int index) { return report->nameForFileIndex(index).str(); }
    std::unique_ptr<TestAudit> report;
};

TEST_F(MultiSheetTest, TwoSheetsWithAndWithoutFindings) {
    report->sheets = {{"Pairs 100%", "vt_find_a"}, {"Nothing", "vt_find_none"}};
    const tvtest::ReportRun done = run("4");  // System 100: ECPs 110 and 102
    EXPECT_EQ(select("select arg from vt_audit.calls"), (std::vector<std::string>{"100"}));
    EXPECT_EQ(report->populationTotal, 5);
    ASSERT_EQ(report->sheetFiles.entries(), 2u);

    // The header's counts as the test reads them from the same rows.
    const auto pairs = [&](const char* ecp) {
        return select(std::string("select count(*) from vt_pairs where ecp_instance_id = ") + ecp)[0];
    };
    const std::string population =
        "ECP:Neighbor 100% Pairs:  2:" + pairs("102") + "   10:" + pairs("110") + "         Total: 5";
    const std::vector<std::string> a = lines(sheet(0));
    ASSERT_GE(a.size(), 9u);
    EXPECT_EQ(a[4], population);
    EXPECT_EQ(a[5], "Test Audit - Pairs 100%");
    EXPECT_EQ(a[6], "");
    std::string finding = "ECP:Findings:  ";
    int total = 0;
    for (const std::string& row : select("select ecp || ':' || count(*) from vt_find_a group by ecp order by ecp")) {
        finding += row + "   ";
        total += std::stoi(row.substr(row.find(':') + 1));
    }
    EXPECT_EQ(a[7], finding + "      Total: " + std::to_string(total));
    EXPECT_EQ(a[8], "");
    EXPECT_EQ(a[9], "ECP\tCOUNT");
    EXPECT_EQ(a[11], "10\t2");
    EXPECT_EQ(a[12], "2\t1");
    EXPECT_EQ(a[17], "10\ta\t100%");
    EXPECT_EQ(sheetCheck(sheet(0), true), "");
    const auto sa = section(a);
    EXPECT_EQ(sa.at("CR_RptHeaderEnd"), 6);
    EXPECT_EQ(sa.at("CR_ColHeaderStart"), 8);
    EXPECT_EQ(sa.at("CR_ColHeaderEnd"), 9);
    EXPECT_EQ(sa.at("CR_DataRowStart"), 10);
    EXPECT_EQ(sa.at("NA_ColHeader1Start"), 10);
    EXPECT_EQ(sa.at("NA_ColHeader2Start"), 16);
    EXPECT_EQ(sa.at("NA_ColHeader3Start"), 16);
    EXPECT_EQ(sa.at("NumIndRows"), 2 + 3 + 6);
    EXPECT_EQ(sa.at("PageOrient"), 1);

    const std::vector<std::string> b = lines(sheet(1));
    ASSERT_GE(b.size(), 11u);
    EXPECT_EQ(b[4], population) << "every sheet counts the population afresh";
    EXPECT_EQ(b[7], "ECP:Findings:        Total: 0");
    EXPECT_EQ(b[9], "");
    EXPECT_EQ(b[10], "none");
    const auto sb = section(b);
    EXPECT_EQ(sb.at("NumIndCols"), 1);
    EXPECT_EQ(sb.at("NumIndRows"), 2);
    for (const char* k : {"NA_ColHeader1Start", "NA_ColHeader2Start", "NA_ColHeader3Start"})
        EXPECT_EQ(sb.at(k), 11) << k;
    for (const char* k : {"CR_RptHeaderEnd", "CR_ColHeaderStart", "CR_ColHeaderEnd", "CR_DataRowStart"})
        EXPECT_EQ(sb.at(k), sa.at(k)) << k;
    EXPECT_EQ(b.back(), "_VELL_Control_Information_");
    EXPECT_EQ(sheetCheck(sheet(1), true), "");

    const auto steering = steeringValues(done.steeringText);
    EXPECT_EQ(steering.at("RunMacro"), "2");
    EXPECT_EQ(steering.at("NA_file1"), sheet(0));
    EXPECT_EQ(steering.at("NA_file2"), sheet(1));
    EXPECT_EQ(steering.at("NA_file3"), "");
}

TEST_F(MultiSheetTest, CheckTotalRecordsWithFindingsChangesNothing) {
    report->newStream();
    report->findingTotal = 3;
    report->NumIndCols = 4;
    EXPECT_EQ(report->checkTotalRecords("\nnone\n", 2), 3);
    EXPECT_EQ(report->NumIndCols, 4);
    report->findingTotal = 0;
    EXPECT_EQ(report->checkTotalRecords("\nnone\n", 2), 0);
    EXPECT_EQ(report->NumIndCols, 1);
    EXPECT_EQ(report->NumIndRows, 2);
    EXPECT_EQ(report->colHeader2Start, 11);
}

TEST_F(MultiSheetTest, SteeringNamesUpToTenSheets) {
    for (const int n : {3, 11}) {
        SCOPED_TRACE(n);
        report = std::make_unique<TestAudit>("Audit", *connection, *dm, log);
        for (int i = 0; i < n; ++i) report->sheets.push_back({std::to_string(i), "vt_find_none"});
        const auto steering = steeringValues(run("4").steeringText);
        EXPECT_EQ(steering.at("RunMacro"), "2");
        for (int k = 1; k <= 10; ++k)
            EXPECT_EQ(steering.at(std::string("NA_file").append(std::to_string(k))),
                      n <= 10 && k <= n ? sheet(k - 1) : std::string())
                << k;
    }
}

TEST_F(MultiSheetTest, StopsBeforeAnySheet) {
    struct Case {
        const char* scenario;
        const char* setup;
        const char* message;
    } cases[] = {
        {"4", "UPDATE vt_audit_count SET n = 0", "No audit findings"},
        {"4", "DELETE FROM vt_audit_count", "No audit findings"},  // no count row
        {"3", "", "No System defined in the scenario 3"},          // ECP 103 alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        if (*c.setup) execute(c.setup);
        report = std::make_unique<TestAudit>("Audit", *connection, *dm, log);
        report->sheets = {{"S", "vt_find_a"}};
        try {
            run(c.scenario);
            ADD_FAILURE() << "no exception";
        } catch (const ReportMessageException& e) {
            EXPECT_EQ(std::string(e.why()), c.message);
            EXPECT_TRUE(e.context().contains("PREBUILD")) << e.asString();
        }
        EXPECT_EQ(dm->entries(), 0) << "no file";
    }
    EXPECT_EQ(select("select count(*) from vt_audit.calls")[0], "0") << "rolled back";
}

TEST_F(MultiSheetTest, AFullDiskOnTheSecondSheet) {
    report->sheets = {{"Nothing", "vt_find_none"}, {"Big", "vt_find_big"}};
    const long limit = 2000;
    const tvtest::DiskFullRun child = tvtest::runWithFileSizeLimit(limit, [&]() -> std::string {
        // No transaction in the child: the session is the parent's.
        dm->populateScenarioInstanceTable("4", "ECP");
        tvtest::TaskNames names;
        names.scenarioId = "4";
        auto info = tvtest::taskInfo(names);
        report->configure(*info);
        try {
            report->generate();
        } catch (const CvException& e) {
            std::string out = e.why();
            for (size_t i = 0; i < report->sheetFiles.entries(); ++i)
                out += "|" + report->nameForFileIndex(static_cast<int>(i)).str();
            return out;
        }
        return "no exception";
    });
    ASSERT_EQ(child.status, 0) << child.report;
    std::vector<std::string> parts;
    std::istringstream in(child.report);
    for (std::string p; std::getline(in, p, '|');) parts.push_back(p);
    ASSERT_EQ(parts.size(), 3u) << child.report;
    EXPECT_EQ(parts[0], "Unable to write all of the report  - check disk space");
    EXPECT_EQ(sheetCheck(parts[1], true), "") << "the first sheet is whole";
    struct stat st {};
    ASSERT_EQ(stat(parts[2].c_str(), &st), 0);
    EXPECT_EQ(st.st_size, limit);
}

TEST_F(MultiSheetTest, AnEcpWhoseIdReadsZeroComesFirst) {
    execute("INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, "
            "parentinstance_id, fullkey, localkey) VALUES (0, 1, 2, 100, '1-7', '7')");
    execute("INSERT INTO vt_pairs VALUES (0)");
    tvtest::TaskNames names;
    names.scenarioId = "4";
    auto info = tvtest::taskInfo(names);
    report->configure(*info);
    report->newStream();
    report->populationLabel = "P";
    report->populationTable = "vt_pairs";
    report->findingTable = "vt_find_none";
    report->generateHeader();
    report->currentStream()->flush();
    const std::vector<std::string> l = lines(sheet(0));
    ASSERT_GE(l.size(), 5u);
    EXPECT_EQ(l[4], "ECP:P:  7:1   2:2   10:3         Total: 0");
}

TEST(IntSortString, ComparesThreeWayWithoutOverflow) {
    RWCollectableString item("x");
    const IntSortString low(INT_MIN, &item), high(INT_MAX, &item), minus(-1, &item);
    EXPECT_LT(low.compareTo(&high), 0);
    EXPECT_GT(high.compareTo(&low), 0);
    EXPECT_LT(minus.compareTo(&high), 0);
    EXPECT_EQ(high.compareTo(&high), 0);
    EXPECT_TRUE(high.isEqual(&high));
    EXPECT_EQ(high.item(), &item);
}

}  // namespace
