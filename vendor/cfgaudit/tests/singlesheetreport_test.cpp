// The single-sheet base and the eight table reports, run as the report program runs them
// (vendortestsupport/reportrun.h) over the fixture network with the deployment query set:
// the sheet layout line by line, the steering data, the sheet checker, the scenario tables
// of a task's reports, a full disk.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cfgaudit/singlesheetreport.h"
#include "cfgaudit/tablereports.h"
#include "cfgauditbase/harnexreportinfo.h"
#include "cfgauditbase/steeringdata.h"
#include "domtree/xmlelement.h"
#include "testing/thrown.h"
#include "vendortestsupport/diskfullchild.h"
#include "vendortestsupport/reportdb.h"
#include "vendortestsupport/reportrun.h"

namespace {

using tvtest::messageOf;

std::map<std::string, std::string> steeringValues(const std::string& text) {
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos) out[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return out;
}

int cells(const std::string& line) {
    int n = 1;
    for (char c : line) n += c == '\t';
    return n;
}

// The section's values after its opening marker, in order.
std::vector<int> section(const std::vector<std::string>& lines) {
    std::vector<int> out;
    size_t at = 0;
    while (at < lines.size() && lines[at] != "_VELL_Control_Information_") ++at;
    for (++at; at < lines.size() && lines[at] != "_VELL_Control_Information_"; ++at)
        out.push_back(std::stoi(lines[at].substr(lines[at].find('\t') + 1)));
    return out;
}

class SingleSheetTest : public tvtest::ReportDb {
  protected:
    tvtest::ReportRun run(HarnexConfigReport& report, const std::string& scenarioId,
                          const std::string& templateName = "Generic DCS Frame Technology") {
        tvtest::TaskNames names;
        names.scenarioId = scenarioId;
        names.templateName = templateName;
        auto info = tvtest::taskInfo(names);
        return tvtest::runReport(report, *dm, *connection, *info);
    }
    std::string sheetOf(HarnexSingleSheetScenarioReport& report) {
        return dm->streamFilename(report.fileIndex).str();
    }
};

TEST_F(SingleSheetTest, GenericDcsSheetLineByLine) {
    HarnexGenericDcsReport report("GenericDcsReport", *connection, *dm, log);
    const tvtest::ReportRun done = run(report, "2");
    const std::string path = sheetOf(report);
    const std::vector<std::string> l = lines(path);
    ASSERT_EQ(l.size(), 22u);
    EXPECT_EQ(l[0].substr(0, 21), "Telvora Config Report");
    EXPECT_EQ(l[3], "ECP:Date/Time of Data:  110:");
    EXPECT_EQ(l[4], "Generic DCS Frame Technology");
    EXPECT_EQ(l[5], "");
    EXPECT_EQ(l[6], "");
    EXPECT_EQ(l[7], "\tCELL\tCELL\t\tCELL\tFrame Technology Type(6)\t\t\t\t\t\tCELL\t");
    EXPECT_EQ(l[8], "ECP\tNUM\tNAME\tGENERIC\tTYPE\t FR0 \t FR1 \t FR2 \t FR3 \t FR4 \t FR5 \tSTATUS\tDCS");
    // The fixture's two rows of ECP 10, written out.
    EXPECT_EQ(l[9], "10\t1\tCell 10-1\tG1\tT10\ta\tb\tc\td\te\tf\te\t1001");
    EXPECT_EQ(l[10], "10\t2\tCell 10-2\tG2\tT10\ta\tb\tc\td\te\tf\te\t1002");
    EXPECT_EQ(l[11], "_VELL_Control_Information_");
    EXPECT_EQ(l[21], "_VELL_Control_Information_");
    EXPECT_EQ(section(l), (std::vector<int>{13, 2, 2, 1, 5, 8, 9, 10, 1}));
    EXPECT_EQ(sheetCheck(path), "");

    const auto steering = steeringValues(done.steeringText);
    EXPECT_EQ(steering.at("RunMacro"), "1");
    EXPECT_EQ(steering.at("CRSDataFile"), path);
    EXPECT_EQ(dm->streamTag(report.fileIndex), "GenericDcsReport");
}

// The generic DCS sheet over 400 more ECPs with load times (an ECP line far over 1,023
// characters) and names holding tabs, line ends, quotes and printf conversions: the
// section's numbers stay true, each value is one field on one line with blanks for its
// tabs and line ends, and conversions and quotes are written as text.
TEST_F(SingleSheetTest, ManyEcpsAndHostileNamesKeepTheLayout) {
    for (const char* sql :
         {"INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, "
          "parentinstance_id, fullkey, localkey) SELECT 70000 + k, 1, 2, 100, '1-' || (1000 "
          "+ k), (1000 + k)::text FROM generate_series(1, 400) k",
          "INSERT INTO pm_scenario_instance (scenario_id, entity_id, instance_id) SELECT 2, 2, "
          "70000 + k FROM generate_series(1, 400) k",
          // One cell each, without rows of its own: the sheet's rows stay ECP 10's.
          "INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, "
          "parentinstance_id, fullkey, localkey) SELECT 80000 + k, 1, 3, 70000 + k, '1-' || "
          "(1000 + k) || '-1', '1' FROM generate_series(1, 400) k",
          "INSERT INTO hrx_cfg_ecp_load SELECT 70000 + k, '2004-03-01 06:00:00' FROM "
          "generate_series(1, 400) k",
          "UPDATE cvn_instance SET instance_name = E'Tab\\there %s' WHERE instance_id = 1101",
          "UPDATE cvn_instance SET instance_name = E'G\\n3 \"q\" ''x''' WHERE instance_id = "
          "1102",
          "UPDATE hrx_cfg_dcs_generic SET generic = E'a\\r\\nb\\t%d' WHERE instance_id = 1101"})
        execute(sql);
    HarnexGenericDcsReport report("GenericDcsReport", *connection, *dm, log);
    tvtest::TaskNames names;
    names.scenarioId = "2";
    names.templateName = "Generic\tDCS\n%n";
    names.reportFolder = "F\tolder";
    names.reportName = "R\r\nname %s";
    names.scenarioName = "S\n\"%d\"";
    auto info = tvtest::taskInfo(names);
    tvtest::runReport(report, *dm, *connection, *info);
    const std::string path = sheetOf(report);
    EXPECT_EQ(sheetCheck(path), "");
    const std::vector<std::string> l = lines(path);
    ASSERT_EQ(l.size(), 22u) << tvtest::readText(path);
    EXPECT_EQ(l[1],
              "Report Folder:    F older" + std::string(13 + 5, ' ') + "Report Name: R  name %s");
    EXPECT_EQ(l[2].substr(l[2].find("Scenario: ")), "Scenario: S \"%d\"");
    EXPECT_EQ(l[3].rfind("ECP:Date/Time of Data:  ", 0), 0u);
    EXPECT_EQ(l[3].size(), 1022u) << "cut to 1,023 characters with its line end";
    EXPECT_EQ(l[4], "Generic DCS %n");
    EXPECT_EQ(l[9], "10\t1\tTab here %s\ta  b %d\tT10\ta\tb\tc\td\te\tf\te\t1001");
    EXPECT_EQ(l[10], "10\t2\tG 3 \"q\" 'x'\tG2\tT10\ta\tb\tc\td\te\tf\te\t1002");
    EXPECT_EQ(section(l), (std::vector<int>{13, 2, 2, 1, 5, 8, 9, 10, 1}));
}

TEST_F(SingleSheetTest, AFullDiskFailsPostBuildAfterWritingWhatTheFileTakes) {
    const long limit = 400;  // the header fits, the headings do not
    std::string path;
    const tvtest::DiskFullRun child = tvtest::runWithFileSizeLimit(limit, [&]() -> std::string {
        // No transaction in the child: the session is the parent's.
        dm->populateScenarioInstanceTable("2", "ECP");
        tvtest::TaskNames names;
        names.scenarioId = "2";
        auto info = tvtest::taskInfo(names);
        HarnexGenericDcsReport report("GenericDcsReport", *connection, *dm, log);
        report.configure(*info);
        try {
            report.generate();
        } catch (const CvException& e) {
            return std::string(e.why()) + "|" + dm->streamFilename(report.fileIndex).str();
        }
        return "no exception";
    });
    ASSERT_EQ(child.status, 0) << child.report;
    const size_t bar = child.report.find('|');
    ASSERT_NE(bar, std::string::npos) << child.report;
    EXPECT_EQ(child.report.substr(0, bar), "Unable to write all of the report  - check disk space");
    struct stat st {};
    ASSERT_EQ(stat(child.report.substr(bar + 1).c_str(), &st), 0);
    EXPECT_EQ(st.st_size, limit);
}

struct TableCase {
    const char* name;
    std::function<HarnexSingleSheetScenarioReport*(XMLQueryInterface&, ReportDataManager&, LogUser&)> make;
    int pageOrient;
    int columns;
    bool note;
    const char* table;  // the configuration table, one row per scenario instance
    const char* order;  // its rows' order in the sheet
};

template <class R>
std::function<HarnexSingleSheetScenarioReport*(XMLQueryInterface&, ReportDataManager&, LogUser&)>
maker(const char* name) {
    return [name](XMLQueryInterface& q, ReportDataManager& d, LogUser& l) {
        return new R(name, q, d, l);
    };
}

TEST_F(SingleSheetTest, TheEightTableReportsOverTheFixtureNetwork) {
    const TableCase cases[] = {
        {"GenericDcsReport", maker<HarnexGenericDcsReport>("GenericDcsReport"), 2, 13, false, "hrx_cfg_dcs_generic",
         "ecp, cell"},
        {"FgDiffReport", maker<HarnexFgDiffReport>("FgDiffReport"), 1, 5, false, "hrx_cfg_fgdiff",
         "ecp, cell"},
        {"SetupChannelReport", maker<HarnexSetupChannelReport>("SetupChannelReport"), 1, 9, false, "hrx_cfg_setup_channel",
         "ecp, cell, antenna"},
        {"MahoListReport", maker<HarnexMahoListReport>("MahoListReport"), 2, 32, false, "hrx_cfg_maho_settings",
         "ecp, cell, antenna, sg"},
        {"NeighborTimerReport", maker<HarnexNeighborTimerReport>("NeighborTimerReport"), 2, 16, true, "hrx_cfg_neighbor_timer",
         "ecp, cell, antenna, sg"},
        {"ThresholdReport", maker<HarnexThresholdReport>("ThresholdReport"), 2, 35, true, "hrx_cfg_threshold",
         "ecp, cell, antenna, sg"},
        {"NeighborListReport", maker<HarnexNeighborListReport>("NeighborListReport"), 2, 18, false, "hrx_cfg_neighbor_list",
         "ecp, cell, antenna, sg"},
        {"LmtMicrocellReport", maker<HarnexLmtMicrocellReport>("LmtMicrocellReport"), 1, 10, false, "hrx_cfg_lmt_microcell",
         "ecp, cell, lmt_id"},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<HarnexSingleSheetScenarioReport> report(c.make(*connection, *dm, log));
        EXPECT_EQ(report->PageOrient, c.pageOrient);
        run(*report, "1");
        const std::string path = sheetOf(*report);
        const std::vector<std::string> l = lines(path);
        const int rows = std::stoi(select(std::string("select count(*) from ") + c.table)[0]);
        ASSERT_GT(l.size(), 10u);
        EXPECT_EQ(section(l), (std::vector<int>{c.columns, rows, c.pageOrient, 1, c.note ? 6 : 5,
                                                8, 9, 10, 1}));
        EXPECT_EQ(cells(l[8]), c.columns) << "the cells of heading row 2";
        EXPECT_EQ(l[5], c.note ? "At antenna values are using RPG (dBm)" : "");
        EXPECT_EQ(l[6], "");
        EXPECT_EQ(sheetCheck(path), "");
        ASSERT_EQ(l.size(), static_cast<size_t>(9 + rows + 11));
        // The rows' keys in the order the test reads them from the same table.
        const std::vector<std::string> keys =
            select(std::string("select ecp || '|' || cell from ") + c.table + " order by " + c.order);
        for (int i = 0; i < rows; ++i) {
            const std::string& row = l[9 + static_cast<size_t>(i)];
            const size_t t1 = row.find('\t');
            const size_t t2 = row.find('\t', t1 + 1);
            EXPECT_EQ(row.substr(0, t1) + "|" + row.substr(t1 + 1, t2 - t1 - 1), keys[static_cast<size_t>(i)]);
        }
        // Every fixture row of every scenario instance, none twice: the scenario table
        // was emptied by the previous report's commit.
        EXPECT_EQ(select("select count(*) from hrx_cfg_scenario_tmp")[0], "0");
    }
}

TEST_F(SingleSheetTest, NeighborAntennaMask) {
    HarnexNeighborListReport report("NeighborListReport", *connection, *dm, log);
    CvXMLElement mask(nullptr, "FIELD");
    mask.setAttribute("Name", "nbr.nant", 1);
    CvXMLElement other(nullptr, "FIELD");
    other.setAttribute("Name", "nbr_cs", 1);
    const std::pair<const char*, const char*> table[] = {
        {"5", "0x2xxxx"}, {"7F", "0123456"}, {"0", "xxxxxxx"}, {"zz", "xxxxxxx"},
        {"ff80", "xxxxxxx"}, {"0x3", "01xxxxx"}};
    for (const auto& [in, out] : table) {
        EXPECT_EQ(report.finalFormat(&mask, in), out) << in;
        EXPECT_EQ(report.finalFormat(&other, in), in) << in;
    }
    // Through the sheet: antenna 1 holds 5, antenna 2 holds 7F.
    run(report, "3", "Neighbor List");
    const std::vector<std::string> l = lines(sheetOf(report));
    ASSERT_EQ(l.size(), 9u + 4 + 11);
    for (int i = 9; i < 13; ++i) {
        std::vector<std::string> v;
        std::istringstream in(l[i]);
        for (std::string cell; std::getline(in, cell, '\t');) v.push_back(cell);
        ASSERT_EQ(v.size(), 18u) << l[i];
        EXPECT_EQ(v[8], v[3] == "1" ? "0x2xxxx" : "0123456") << l[i];
    }
}

const char* const kEntityQuerySet =
    "<QUERYSET><QUERY Name=\"Both\"><SELECTS><SELECT Name=\"BothData\"/></SELECTS></QUERY>"
    "<QUERY Name=\"BothData\" Entity=\"Cell\" EntityForScenario=\"Antenna\" Select=\"select "
    "count(*) from hrx_cfg_scenario_tmp\"><FIELDS><FIELD Name=\"n\"/></FIELDS></QUERY>"
    "<QUERY Name=\"Neither\"><SELECTS><SELECT Name=\"NeitherData\"/></SELECTS></QUERY>"
    "<QUERY Name=\"NeitherData\" Select=\"select 1\"><FIELDS><FIELD Name=\"n\"/></FIELDS></QUERY>"
    "<QUERY Name=\"NoSelect\"/>"
    "<QUERY Name=\"Nameless\"><SELECTS><SELECT/></SELECTS></QUERY>"
    "<QUERY Name=\"ScenarioReportEcpLoadTime\" Select=\"select 1 where %instance = 0\"/>"
    "</QUERYSET>";

class Plain : public HarnexSingleSheetScenarioReport {
  public:
    using HarnexSingleSheetScenarioReport::HarnexSingleSheetScenarioReport;
};

TEST_F(SingleSheetTest, EntityThenEntityForScenario) {
    useQuerySet(kEntityQuerySet);
    Plain both("Both", *connection, *dm, log);
    tvtest::TaskNames names;
    names.scenarioId = "2";
    auto info = tvtest::taskInfo(names);
    both.configure(*info);
    std::vector<std::string> calls;
    const size_t before = scenario->calls().size();
    both.buildScenarioTable();
    calls.assign(scenario->calls().begin() + static_cast<long>(before), scenario->calls().end());
    EXPECT_EQ(calls, (std::vector<std::string>{"populateTempScenarioTable(Cell,2)",
                                               "truncateScenarioInstanceTable()",
                                               "populateScenarioInstanceTable(2,Antenna)"}));
    // ECP 110's antennas with their cells, ECP and System.
    EXPECT_EQ(select("select count(*) from cvda_scenario_instance_tmp")[0], "8");

    Plain neither("Neither", *connection, *dm, log);
    const size_t count = scenario->calls().size();
    neither.buildScenarioTable();
    EXPECT_EQ(scenario->calls().size(), count);

    Plain noSelect("NoSelect", *connection, *dm, log);
    EXPECT_EQ(messageOf([&] { noSelect.queryName(); }),
              "Query definition NoSelect has no SELECTS.SELECT element");
    Plain nameless("Nameless", *connection, *dm, log);
    EXPECT_EQ(nameless.queryName(), "");
    // No sheet was opened: the data manager refuses handle -1.
    EXPECT_NE(messageOf([&] {
                  HarnexSteeringData steering;
                  nameless.populateSteeringData(steering);
              }),
              "(no exception)");
}

TEST_F(SingleSheetTest, TwoReportsOfATaskReadOnlyTheirOwnScenario) {
    HarnexGenericDcsReport first("GenericDcsReport", *connection, *dm, log);
    run(first, "2");
    HarnexGenericDcsReport second("GenericDcsReport", *connection, *dm, log);
    run(second, "3");
    const std::vector<std::string> expected =
        select("select ecp || '|' || cell from hrx_cfg_dcs_generic where ecp = 3 order by cell");
    const std::vector<std::string> l = lines(sheetOf(second));
    ASSERT_EQ(l.size(), 9u + expected.size() + 11);
    for (size_t i = 0; i < expected.size(); ++i) {
        const std::string& row = l[9 + i];
        const size_t t1 = row.find('\t');
        const size_t t2 = row.find('\t', t1 + 1);
        EXPECT_EQ(row.substr(0, t1) + "|" + row.substr(t1 + 1, t2 - t1 - 1), expected[i]);
    }
}

}  // namespace
