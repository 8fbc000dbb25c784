// The neighbour audits over every System of a scenario, run as the report program runs
// them over the fixture network with AMPS neighbour lists that hold one seeded fault per
// finding: the real procedure inside the report's transaction, the deployment query set,
// every sheet checked by the sheet checker.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cfgaudit/neighbouraudits.h"
#include "cfgauditbase/harnexreportinfo.h"
#include "domtree/xmlelement.h"
#include "kitext/smartptr.h"
#include "kitext/stringcollection.h"
#include "qiface/xmlquery.h"
#include "reportsupport/reportgatewaybuilder.h"
#include "testing/thrown.h"
#include "vendortestsupport/reportdb.h"
#include "vendortestsupport/reportrun.h"

namespace {

std::map<std::string, std::string> steeringValues(const std::string& text) {
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos) out[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return out;
}

// The values of the control section, by name.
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

// The rows of a block: the lines after the `nth` line that equals its heading row 2
// (without the line end), up to an empty line or the control section.
std::vector<std::string> rowsAfter(const std::vector<std::string>& lines,
                                   const std::string& heading2, int nth = 0) {
    std::vector<std::string> out;
    size_t at = 0;
    for (int seen = -1; at < lines.size(); ++at)
        if (lines[at] == heading2 && ++seen == nth) break;
    for (++at; at < lines.size() && lines[at] != "_VELL_Control_Information_"; ++at) {
        if (lines[at].empty()) break;
        out.push_back(lines[at]);
    }
    return out;
}

// The first n tab-separated fields of a line, joined by '|'.
std::string fieldsOf(const std::string& line, const std::vector<int>& which) {
    std::vector<std::string> f;
    std::istringstream in(line);
    for (std::string v; std::getline(in, v, '\t');) f.push_back(v);
    std::string out;
    for (int i : which) {
        if (!out.empty()) out += "|";
        out += i < static_cast<int>(f.size()) ? f[static_cast<size_t>(i)] : "?";
    }
    return out;
}

std::string chomp(const char* text) {
    std::string s = text;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// The listing face and its neighbour's keys per sheet (columns picked by index), each
// seeded fault once.
struct Expected {
    std::vector<int> columns;
    std::vector<std::string> rows;
};

class NeighbourAuditTest : public tvtest::ReportDb {
  public:
    XMLQueryInterface& queries() { return *connection; }
    ReportDataManager& dataManager() { return *dm; }
    LogUser& logUser() { return log; }

  protected:
    void SetUp() override {
        ReportDb::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* sql : {
                 // System 300 with an ECP and no cells: a scenario without neighbours.
                 "INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, "
                 "parentinstance_id, fullkey, localkey) VALUES (300, 1, 1, NULL, '3', '3'), "
                 "(301, 1, 2, 300, '3-30', '30')",
                 "INSERT INTO cvn_instance (instance_id, entity_id, instance_name, label) "
                 "VALUES (300, 1, 'Sys 3', 'L300'), (301, 2, 'ECP 30', 'L301')",
                 "INSERT INTO pm_scenario_instance (scenario_id, entity_id, instance_id) VALUES "
                 "(31, 1, 300)",
                 "DELETE FROM hrx_cfg_cell1", "DELETE FROM hrx_cfg_cell2",
                 "DELETE FROM hrx_cfg_fci", "DELETE FROM hrx_cfg_amps_nbr",
                 "DELETE FROM hrx_cfg_face_chan",
                 // Every cell in CELL1 with DCS 1; every antenna a face.
                 "INSERT INTO hrx_cfg_cell1 SELECT system_id, ecp, cell, 1, 'C' || ecp || '-' || "
                 "cell FROM vt_keys",
                 "INSERT INTO hrx_cfg_fci SELECT instance_id, system_id, ecp, cell, antenna, "
                 "'y', 'y' FROM vt_antennas",
                 // Clean lists of ECP 10 (scenario 2): 1-10-1/1 and 1-10-2/1 in group 1 on
                 // different channels.
                 "INSERT INTO hrx_cfg_amps_nbr VALUES (1101, 1, 10, 1, 1, 0, 1, 1, 10, 1, 2, 1, 0), "
                 "(1102, 1, 10, 2, 1, 0, 1, 1, 10, 1, 1, 1, 0)",
                 "INSERT INTO hrx_cfg_face_chan VALUES (1, 10, 1, 1, 100, 1, 'A', 1, 5), "
                 "(1, 10, 2, 1, 200, 1, 'A', 1, 5)",
                 // The seeded faults, on ECPs 2 and 3.
                 "INSERT INTO hrx_cfg_amps_nbr VALUES "
                 // off-system, both ways: 1-2-1/1 and 2-3-1/1
                 "(1021, 1, 2, 1, 1, 0, 1, 2, 3, 1, 1, 1, 0), "
                 "(1031, 2, 3, 1, 1, 0, 1, 1, 2, 1, 1, 1, 0), "
                 // unknown DCS 9 of 1-2-2 (listed back with its DCS)
                 "(1021, 1, 2, 1, 2, 0, 1, 1, 2, 9, 2, 2, 0), "
                 "(1022, 1, 2, 2, 2, 0, 1, 1, 2, 1, 1, 2, 0), "
                 // cell 1-2-7 does not exist
                 "(1022, 1, 2, 2, 1, 0, 1, 1, 2, 1, 7, 1, 0), "
                 // face 1-10-1/3 does not exist
                 "(1022, 1, 2, 2, 1, 0, 2, 1, 10, 1, 1, 3, 0), "
                 // 1-10-2/2 does not list 1-2-2/1
                 "(1022, 1, 2, 2, 1, 0, 1, 1, 10, 1, 2, 2, 0), "
                 // 1-2-1/2 lists 1-2-2/1 in group 1, which lists it back in group 2
                 "(1021, 1, 2, 1, 2, 1, 1, 1, 2, 1, 2, 1, 0), "
                 "(1022, 1, 2, 2, 1, 0, 2, 1, 2, 1, 1, 2, 1), "
                 // 2-3-1/2 and 2-3-2/1 on channel 300, same SAT, different DVCC
                 "(1031, 2, 3, 1, 2, 0, 1, 2, 3, 1, 2, 1, 0), "
                 "(1032, 2, 3, 2, 1, 0, 1, 2, 3, 1, 1, 2, 0)",
                 "INSERT INTO hrx_cfg_face_chan VALUES (2, 3, 1, 2, 300, 2, 'D', 1, 5), "
                 "(2, 3, 2, 1, 300, 3, 'D', 1, 6), (2, 3, 2, 1, 301, 3, 'D', 1, 6)",
                 // The CDMA and MAHO lists: every cell in CELL2 with DCS 1, every face
                 // transmitting MAHO channel 500.
                 "DELETE FROM hrx_cfg_cdma_nbr_list", "DELETE FROM hrx_cfg_maho_nbr_list",
                 "DELETE FROM hrx_cfg_maho_chan",
                 "INSERT INTO hrx_cfg_cell2 SELECT system_id, ecp, cell, 1, 'C' || ecp || '-' || "
                 "cell FROM vt_keys",
                 "INSERT INTO hrx_cfg_maho_chan SELECT system_id, ecp, cell, antenna, 500 FROM "
                 "vt_antennas",
                 // Clean lists of ECP 10: 1-10-1/1 and 1-10-2/1 list each other.
                 "INSERT INTO hrx_cfg_cdma_nbr_list VALUES (1101, 1, 10, 1, 1, 0, 1, 1, 1, 10, 1, "
                 "2, 1), (1102, 1, 10, 2, 1, 0, 1, 1, 1, 10, 1, 1, 1)",
                 "INSERT INTO hrx_cfg_maho_nbr_list VALUES (1101, 1, 10, 1, 1, 0, 1, 1, 10, 1, 2, "
                 "1, 0, 500), (1102, 1, 10, 2, 1, 0, 1, 1, 10, 1, 1, 1, 0, 500)",
                 // The seeded CDMA faults (carrier 1, list 1 unless noted).
                 "INSERT INTO hrx_cfg_cdma_nbr_list VALUES "
                 // off-system, both ways: 1-2-1/1 and 2-3-1/1
                 "(1021, 1, 2, 1, 1, 0, 1, 1, 2, 3, 1, 1, 1), "
                 "(1031, 2, 3, 1, 1, 0, 1, 1, 1, 2, 1, 1, 1), "
                 // unknown DCS 9 of 1-2-2 (listed back with its DCS)
                 "(1021, 1, 2, 1, 2, 0, 1, 1, 1, 2, 9, 2, 2), "
                 "(1022, 1, 2, 2, 2, 0, 1, 1, 1, 2, 1, 1, 2), "
                 // cell 1-2-7 does not exist
                 "(1022, 1, 2, 2, 1, 0, 1, 1, 1, 2, 1, 7, 1), "
                 // face 1-10-1/3 does not exist (list 2)
                 "(1022, 1, 2, 2, 1, 0, 1, 2, 1, 10, 1, 1, 3), "
                 // 1-10-2/2 does not list 1-2-2/1
                 "(1022, 1, 2, 2, 1, 0, 1, 1, 1, 10, 1, 2, 2), "
                 // 2-3-2/2 and 2-3-1/1 list each other on different carriers only
                 "(1032, 2, 3, 2, 2, 0, 1, 1, 2, 3, 1, 1, 1), "
                 "(1031, 2, 3, 1, 1, 0, 2, 1, 2, 3, 1, 2, 2)",
                 // The seeded MAHO faults (primary list 1 unless noted, MCN 500).
                 "INSERT INTO hrx_cfg_maho_nbr_list VALUES "
                 "(1021, 1, 2, 1, 1, 0, 1, 2, 3, 1, 1, 1, 0, 500), "
                 "(1031, 2, 3, 1, 1, 0, 1, 1, 2, 1, 1, 1, 0, 500), "
                 "(1021, 1, 2, 1, 2, 0, 1, 1, 2, 9, 2, 2, 0, 500), "
                 "(1022, 1, 2, 2, 2, 0, 1, 1, 2, 1, 1, 2, 0, 500), "
                 "(1022, 1, 2, 2, 1, 0, 1, 1, 2, 1, 7, 1, 0, 500), "
                 "(1022, 1, 2, 2, 1, 0, 2, 1, 10, 1, 1, 3, 0, 500), "
                 "(1022, 1, 2, 2, 1, 0, 1, 1, 10, 1, 2, 2, 0, 500), "
                 // 1-2-1/2 names 1-2-2/1 on MCN 999, which it does not transmit
                 "(1021, 1, 2, 1, 2, 0, 1, 1, 2, 1, 2, 1, 0, 999), "
                 "(1022, 1, 2, 2, 1, 0, 1, 1, 2, 1, 1, 2, 0, 500), "
                 // 2-3-1/2 and 2-3-2/1 on channel 300, same SAT, different DVCC
                 "(1031, 2, 3, 1, 2, 0, 1, 2, 3, 1, 2, 1, 0, 500), "
                 "(1032, 2, 3, 2, 1, 0, 1, 2, 3, 1, 1, 2, 0, 500)"}) {
            execute(sql);
        }
    }
    tvtest::ReportRun run(HarnexConfigReport& report, const std::string& scenarioId,
                          const std::string& scenarioName = "Network") {
        tvtest::TaskNames names;
        names.scenarioId = scenarioId;
        names.scenarioName = scenarioName;
        names.templateName = "Group 1/2 Neighbor Audit";
        auto info = tvtest::taskInfo(names);
        return tvtest::runReport(report, *dm, *connection, *info);
    }
    std::unique_ptr<HarnexGroup1_2NA> group12() {
        return std::make_unique<HarnexGroup1_2NA>("Group1_2NA", *connection, *dm, log);
    }
    void checkSeededSheets(HarnexNeighbourAudit& report, const std::vector<Expected>& expected,
                           const std::vector<std::string>& reference,
                           const std::vector<std::string>& labels);
    // Rows of a statement run on the report's own connection (its temporary tables).
    int countOnReportConnection(const std::string& sql) {
        CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        query.addSql(sql.c_str(), RWEString::_nullString);
        const SmartPtr<CvXMLElement> reply(connection->executeQuery(query));
        const DSQueryResult table(reply, nullptr, XMLQueryResult::_TABLE1, '|',
                                  RWEStringCollection::noStrip);
        return table.entries() > 0 ? std::stoi(table.row(0).getString(0).str()) : -1;
    }
};

// Every sheet of an audit over scenario 1 in table order, passing the checker: its detail
// rows (the columns of `expected`) exactly the seeded fault, counted in the header's finding
// line, and, where given, the same rows as the reference SQL computes them from the lists;
// the section's numbers against the blocks as written; the steering files and labels.
void NeighbourAuditTest::checkSeededSheets(HarnexNeighbourAudit& report,
                                           const std::vector<Expected>& expected,
                                           const std::vector<std::string>& reference,
                                           const std::vector<std::string>& labels) {
    const HarnexNeighbourAuditKind& kind = report.kind();
    const auto done = run(report, "1");
    const size_t sheets = static_cast<size_t>(kind.sheetCount);
    ASSERT_EQ(report.sheetFiles.entries(), sheets);
    ASSERT_EQ(expected.size(), sheets);
    ASSERT_EQ(labels.size(), sheets);
    EXPECT_EQ(dm->entries(), kind.sheetCount + 1) << "the sheets and the steering file";
    for (size_t i = 0; i < sheets; ++i) {
        const HarnexFindingSheet& sheet = kind.sheets[i];
        SCOPED_TRACE(sheet.sheetTitle);
        const std::string path = report.nameForFileIndex(static_cast<int>(i)).str();
        EXPECT_EQ(sheetCheck(path, true), "");
        const auto lines = this->lines(path);
        std::vector<std::string> keys;
        for (const std::string& row : rowsAfter(lines, chomp(sheet.detailHeading2)))
            keys.push_back(fieldsOf(row, expected[i].columns));
        EXPECT_EQ(keys, expected[i].rows);
        if (!reference.empty()) {
            std::vector<std::string> want = select(reference[i]);
            std::vector<std::string> got = keys;
            std::sort(want.begin(), want.end());
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, want) << reference[i];
        }
        // The finding line of the header counts the detail rows.
        bool counted = false;
        for (const std::string& l : lines)
            if (l.rfind(std::string("System:ECP:") + sheet.findingLabel + ":", 0) == 0) {
                counted = true;
                EXPECT_NE(l.find("Total: " + std::to_string(expected[i].rows.size())),
                          std::string::npos)
                    << l;
            }
        EXPECT_TRUE(counted);
        // The section's numbers against the blocks as written.
        const size_t s = rowsAfter(lines, chomp(sheet.summaryHeading2)).size();
        const size_t a =
            sheet.middleQuery
                ? rowsAfter(lines, chomp(sheet.middleHeading2),
                            chomp(sheet.middleHeading2) == chomp(sheet.summaryHeading2) ? 1 : 0)
                      .size()
                : 0;
        const int middle = sheet.middleQuery ? static_cast<int>(a) + 4 : 0;
        const auto values = section(lines);
        EXPECT_EQ(values.at("NumIndCols"), sheet.numIndCols);
        EXPECT_EQ(values.at("NumIndRows"),
                  static_cast<int>(s + keys.size()) + 6 + middle);
        EXPECT_EQ(values.at("NA_ColHeader1Start"), 10);
        EXPECT_EQ(values.at("NA_ColHeader2Start"), static_cast<int>(s) + 14);
        EXPECT_EQ(values.at("NA_ColHeader3Start"), static_cast<int>(s) + 14 + middle);
    }
    const auto steering = steeringValues(done.steeringText);
    EXPECT_EQ(steering.at("NA_numfiles"), std::to_string(sheets));
    EXPECT_EQ(steering.at("NA_numfiles"), kind.numFiles);
    for (size_t i = 0; i < sheets; ++i) {
        EXPECT_EQ(steering.at("NA_lab" + std::to_string(i + 1)), labels[i]);
        EXPECT_EQ(steering.at("NA_file" + std::to_string(i + 1)),
                  report.nameForFileIndex(static_cast<int>(i)).str());
    }
    const auto next = steering.find("NA_lab" + std::to_string(sheets + 1));
    if (next != steering.end()) {
        EXPECT_EQ(next->second, "") << "no label past the last sheet";
    }
}

// 400 more ECPs under System 1, each with its load time, and names holding tabs, line
// ends, quotes and printf conversions: every sheet keeps the layout its section names, the
// population line lists every ECP once, and the values are written as text with blanks in
// place of the tabs and line ends.
TEST_F(NeighbourAuditTest, ManyEcpsAndHostileNamesKeepEverySheetTrue) {
    for (const char* sql :
         {"INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, "
          "parentinstance_id, fullkey, localkey) SELECT 70000 + k, 1, 2, 100, '1-' || (1000 "
          "+ k), (1000 + k)::text FROM generate_series(1, 400) k",
          "INSERT INTO cvn_instance (instance_id, entity_id, instance_name, label) SELECT "
          "70000 + k, 2, 'ECP ' || k, 'L' || k FROM generate_series(1, 400) k",
          "INSERT INTO hrx_cfg_ecp_load SELECT 70000 + k, '2004-03-01 06:00:00' FROM "
          "generate_series(1, 400) k",
          // The cells' names in both tables the audits read them from.
          "UPDATE hrx_cfg_cell1 SET cell_name = E'Tab\\there\\n%s \"q\" ''x''' WHERE "
          "system_id = 1 AND ecp = 2 AND cell = 1",
          "UPDATE hrx_cfg_cell2 SET cell_name = E'Tab\\there\\n%s \"q\" ''x''' WHERE "
          "system_id = 1 AND ecp = 2 AND cell = 1",
          "UPDATE hrx_cfg_cell1 SET cell_name = E'G\\r\\n3 %d' WHERE system_id = 1 AND "
          "ecp = 2 AND cell = 2",
          "UPDATE hrx_cfg_cell2 SET cell_name = E'G\\r\\n3 %d' WHERE system_id = 1 AND "
          "ecp = 2 AND cell = 2"})
        execute(sql);
    auto report = group12();
    const auto done = run(*report, "1", "Net\twork\n%s \"x\"");
    ASSERT_EQ(report->sheetFiles.entries(), static_cast<size_t>(report->kind.sheetCount));
    // The reference: the scenario's ECPs as the dictionary holds them.
    const std::vector<std::string> ecps = select(
        "SELECT count(*) FROM cvn_instance_context e JOIN pm_scenario_instance s ON "
        "s.instance_id = e.parentinstance_id WHERE s.scenario_id = 1 AND e.entity_id = 2");
    ASSERT_EQ(ecps.size(), 1u);
    bool hostileRowSeen = false;
    for (size_t i = 0; i < report->sheetFiles.entries(); ++i) {
        const std::string path = report->nameForFileIndex(static_cast<int>(i)).str();
        SCOPED_TRACE(path);
        EXPECT_EQ(sheetCheck(path, true), "");
        const auto l = lines(path);
        ASSERT_GT(l.size(), 9u);
        EXPECT_EQ(l[2].substr(l[2].find("Scenario: ")), "Scenario: Net work %s \"x\"");
        EXPECT_EQ(l[3].rfind("System:ECP:Date/Time of Data:  ", 0), 0u) << l[3];
        EXPECT_LE(l[3].size(), 1023u) << "a cut line";
        // Line 5: one "<system>:<ecp>:<count>   " entry per ECP, then the total.
        size_t entries = 0;
        for (size_t at = l[4].find(":  ") + 3; at < l[4].size();) {
            const size_t end = l[4].find("   ", at);
            if (end == std::string::npos || l[4].compare(at, 6, "   Tot") == 0) break;
            if (end > at) ++entries;
            at = end + 3;
        }
        EXPECT_EQ(entries, static_cast<size_t>(std::stoi(ecps[0]))) << l[4];
        EXPECT_NE(l[4].find("   1:1400:0   "), std::string::npos);
        for (const std::string& line : l)
            if (line.find("Tab here %s \"q\" 'x'") != std::string::npos) hostileRowSeen = true;
    }
    EXPECT_TRUE(hostileRowSeen);
    EXPECT_FALSE(done.steeringText.empty());
}

TEST_F(NeighbourAuditTest, EverySeededFaultOnItsOwnSheet) {
    auto report = group12();
    checkSeededSheets(
        *report,
        {
            // System, ECP, cell, antenna, nbr CS, nbr ECP, nbr System
            {{0, 1, 2, 4, 7, 11, 12}, {"1|2|1|1|1|3|2", "2|3|1|1|1|2|1"}},
            // System, ECP, cell, antenna, nbr System, ECP, DCS, CS
            {{0, 1, 2, 4, 6, 7, 8, 9}, {"1|2|1|2|1|2|9|2"}},
            // System, ECP, cell, antenna, nbr System, ECP, CS
            {{0, 1, 2, 4, 6, 7, 8}, {"1|2|2|1|1|2|7"}},
            // ... nbr System, ECP, CS, antenna
            {{0, 1, 2, 4, 6, 7, 8, 10}, {"1|2|2|1|1|10|1|3"}},
            // ... group, nbr System, ECP, CS, antenna
            {{0, 1, 2, 4, 6, 7, 8, 9, 11}, {"1|2|2|1|1|1|10|2|2"}},
            // group 1 side System, ECP, CS, antenna; group 2 side ECP, CS, antenna
            {{0, 1, 2, 4, 6, 7, 9}, {"1|2|1|2|2|2|1"}},
            // System, ECP, cell, antenna, chan, co-SAT, co-DVCC, nbr CS, nbr antenna, nbr chan
            {{0, 1, 2, 4, 6, 10, 12, 16, 18, 20},
             {"2|3|1|2|300|Y|N|2|1|300", "2|3|2|1|300|Y|N|1|2|300"}},
        },
        {},
        {"Off-Sys Nbrs", "Unk DCS", "Unk Cells", "Unk Faces", "Non-Rec HO", "Nbr Grp 1-2",
         "Co-Chan"});
}

// The reference readings of the CDMA and MAHO lists: each entry with what the lists and
// cell tables say of its neighbour, joined rather than probed.
const char* const kCdmaEntries =
    "WITH e AS (SELECT n.*, k.cell IS NOT NULL AS known, d.cell IS NOT NULL AS dcs_ok, "
    "f.cell IS NOT NULL AS face, r.cell IS NOT NULL AS back FROM hrx_cfg_cdma_nbr_list n "
    "LEFT JOIN (SELECT DISTINCT system_id, ecp, cell FROM hrx_cfg_cell2) k ON (k.system_id, "
    "k.ecp, k.cell) = (n.nbr_system, n.nbr_ecp, n.nbr_cs) LEFT JOIN (SELECT DISTINCT system_id, "
    "ecp, cell, dcs FROM hrx_cfg_cell2) d ON (d.system_id, d.ecp, d.cell, d.dcs) = "
    "(n.nbr_system, n.nbr_ecp, n.nbr_cs, n.nbr_dcs) LEFT JOIN hrx_cfg_fci f ON (f.system_id, "
    "f.ecp, f.cell, f.antenna) = (n.nbr_system, n.nbr_ecp, n.nbr_cs, n.nbr_ant) LEFT JOIN "
    "(SELECT DISTINCT system_id, ecp, cell, antenna, carrier, nbr_system, nbr_ecp, nbr_cs, "
    "nbr_ant FROM hrx_cfg_cdma_nbr_list) r ON (r.system_id, r.ecp, r.cell, r.antenna, "
    "r.carrier, r.nbr_system, r.nbr_ecp, r.nbr_cs, r.nbr_ant) = (n.nbr_system, n.nbr_ecp, "
    "n.nbr_cs, n.nbr_ant, n.carrier, n.system_id, n.ecp, n.cell, n.antenna)) ";
const char* const kMahoEntries =
    "WITH e AS (SELECT n.*, k.cell IS NOT NULL AS known, d.cell IS NOT NULL AS dcs_ok, "
    "f.cell IS NOT NULL AS face, r.cell IS NOT NULL AS back, m.cell IS NOT NULL AS beacon "
    "FROM hrx_cfg_maho_nbr_list n LEFT JOIN (SELECT DISTINCT system_id, ecp, cell FROM "
    "hrx_cfg_cell2) k ON (k.system_id, k.ecp, k.cell) = (n.nbr_system, n.nbr_ecp, n.nbr_cs) "
    "LEFT JOIN (SELECT DISTINCT system_id, ecp, cell, dcs FROM hrx_cfg_cell2) d ON "
    "(d.system_id, d.ecp, d.cell, d.dcs) = (n.nbr_system, n.nbr_ecp, n.nbr_cs, n.nbr_dcs) "
    "LEFT JOIN hrx_cfg_fci f ON (f.system_id, f.ecp, f.cell, f.antenna) = (n.nbr_system, "
    "n.nbr_ecp, n.nbr_cs, n.nbr_paf) LEFT JOIN (SELECT DISTINCT system_id, ecp, cell, antenna, "
    "nbr_system, nbr_ecp, nbr_cs, nbr_paf FROM hrx_cfg_maho_nbr_list) r ON (r.system_id, "
    "r.ecp, r.cell, r.antenna, r.nbr_system, r.nbr_ecp, r.nbr_cs, r.nbr_paf) = (n.nbr_system, "
    "n.nbr_ecp, n.nbr_cs, n.nbr_paf, n.system_id, n.ecp, n.cell, n.antenna) LEFT JOIN "
    "(SELECT DISTINCT system_id, ecp, cell, antenna, mcn FROM hrx_cfg_maho_chan) m ON "
    "(m.system_id, m.ecp, m.cell, m.antenna, m.mcn) = (n.nbr_system, n.nbr_ecp, n.nbr_cs, "
    "n.nbr_paf, n.mcn)) ";

std::string from(const char* entries, const char* keys, const char* where) {
    return std::string(entries) + "SELECT concat_ws('|', " + keys + ") FROM e WHERE " + where;
}

TEST_F(NeighbourAuditTest, EverySeededCdmaFaultOnItsOwnSheet) {
    HarnexCDMANbr report("CDMANbr", *connection, *dm, log);
    const std::string own = "system_id, ecp, cell, antenna, ";
    checkSeededSheets(
        report,
        {
            // System, ECP, cell, antenna, nbr CS, nbr antenna, nbr ECP, nbr System
            {{0, 1, 2, 4, 7, 8, 10, 11}, {"1|2|1|1|1|1|3|2", "2|3|1|1|1|1|2|1"}},
            // System, ECP, cell, antenna, nbr System, ECP, DCS, CS, antenna
            {{0, 1, 2, 4, 6, 7, 8, 9, 11}, {"1|2|1|2|1|2|9|2|2"}},
            // System, ECP, cell, antenna, nbr System, ECP, CS
            {{0, 1, 2, 4, 6, 7, 8}, {"1|2|2|1|1|2|7"}},
            // ... list, nbr System, ECP, CS, antenna
            {{0, 1, 2, 4, 6, 7, 8, 9, 11}, {"1|2|2|1|2|1|10|1|3"}},
            // ... list, carrier, nbr System, ECP, CS, antenna
            {{0, 1, 2, 4, 6, 7, 8, 9, 10, 12},
             {"1|2|2|1|1|1|1|10|2|2", "2|3|1|1|1|2|2|3|2|2", "2|3|2|2|1|1|2|3|1|1"}},
        },
        {
            from(kCdmaEntries, (own + "nbr_cs, nbr_ant, nbr_ecp, nbr_system").c_str(),
                 "nbr_system <> system_id"),
            from(kCdmaEntries, (own + "nbr_system, nbr_ecp, nbr_dcs, nbr_cs, nbr_ant").c_str(),
                 "known AND NOT dcs_ok"),
            from(kCdmaEntries, (own + "nbr_system, nbr_ecp, nbr_cs").c_str(), "NOT known"),
            from(kCdmaEntries, (own + "nbr_list, nbr_system, nbr_ecp, nbr_cs, nbr_ant").c_str(),
                 "known AND NOT face"),
            from(kCdmaEntries,
                 (own + "nbr_list, carrier, nbr_system, nbr_ecp, nbr_cs, nbr_ant").c_str(),
                 "known AND face AND NOT back"),
        },
        {"Off-Sys Nbrs", "Unk DCS", "Unk Cells", "Unk Faces", "Non-Rec HO"});
}

TEST_F(NeighbourAuditTest, EverySeededMahoFaultOnItsOwnSheet) {
    HarnexMAHONbrAudit report("MAHONbrAudit", *connection, *dm, log);
    const std::string own = "system_id, ecp, cell, antenna, ";
    checkSeededSheets(
        report,
        {
            // System, ECP, cell, antenna, nbr CS, PAF, MCN, nbr ECP, nbr System
            {{0, 1, 2, 4, 7, 8, 9, 11, 12},
             {"1|2|1|1|1|1|500|3|2", "2|3|1|1|1|1|500|2|1"}},
            // System, ECP, cell, antenna, nbr System, ECP, DCS, CS, PAF
            {{0, 1, 2, 4, 7, 8, 9, 10, 12}, {"1|2|1|2|1|2|9|2|2"}},
            // System, ECP, cell, antenna, nbr System, ECP, CS
            {{0, 1, 2, 4, 7, 8, 9}, {"1|2|2|1|1|2|7"}},
            // ... list, nbr System, ECP, CS, PAF
            {{0, 1, 2, 4, 6, 7, 8, 9, 11}, {"1|2|2|1|2|1|10|1|3"}},
            // ... nbr System, ECP, CS, PAF
            {{0, 1, 2, 4, 7, 8, 9, 11}, {"1|2|2|1|1|10|2|2"}},
            // ... nbr System, ECP, CS, PAF, MCN
            {{0, 1, 2, 4, 7, 8, 9, 11, 12}, {"1|2|1|2|1|2|2|1|999"}},
            // System, ECP, cell, antenna, chan, co-SAT, co-DVCC, nbr CS, nbr PAF, nbr chan
            {{0, 1, 2, 4, 6, 10, 12, 16, 18, 20},
             {"2|3|1|2|300|Y|N|2|1|300", "2|3|2|1|300|Y|N|1|2|300"}},
        },
        {
            from(kMahoEntries, (own + "nbr_cs, nbr_paf, mcn, nbr_ecp, nbr_system").c_str(),
                 "nbr_system <> system_id"),
            from(kMahoEntries, (own + "nbr_system, nbr_ecp, nbr_dcs, nbr_cs, nbr_paf").c_str(),
                 "known AND NOT dcs_ok"),
            from(kMahoEntries, (own + "nbr_system, nbr_ecp, nbr_cs").c_str(), "NOT known"),
            from(kMahoEntries,
                 (own + "prim_list, nbr_system, nbr_ecp, nbr_cs, nbr_paf").c_str(),
                 "known AND NOT face"),
            from(kMahoEntries, (own + "nbr_system, nbr_ecp, nbr_cs, nbr_paf").c_str(),
                 "known AND face AND NOT back"),
            from(kMahoEntries, (own + "nbr_system, nbr_ecp, nbr_cs, nbr_paf, mcn").c_str(),
                 "known AND face AND NOT beacon"),
            // Pairs of a voice channel on both faces of an entry.
            "SELECT concat_ws('|', n.system_id, n.ecp, n.cell, n.antenna, a.chan, CASE WHEN "
            "a.sat = b.sat THEN 'Y' ELSE 'N' END, CASE WHEN a.dvcc = b.dvcc THEN 'Y' ELSE 'N' "
            "END, n.nbr_cs, n.nbr_paf, b.chan) FROM hrx_cfg_maho_nbr_list n, hrx_cfg_face_chan "
            "a, hrx_cfg_face_chan b WHERE (a.system_id, a.ecp, a.cell, a.antenna) = "
            "(n.system_id, n.ecp, n.cell, n.antenna) AND (b.system_id, b.ecp, b.cell, "
            "b.antenna) = (n.nbr_system, n.nbr_ecp, n.nbr_cs, n.nbr_paf) AND b.chan = a.chan",
        },
        {"Off-Sys Nbrs", "Unk DCS", "Unk Cells", "Unk Faces", "Non-Rec HO", "Bad MCN",
         "Co-Chan"});
}

// The number of line ends of a text.
int lineEnds(const std::string& text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

// The three audits with their empty-result texts, as the report program makes them.
struct Audit {
    const char* name;
    const char* empty;
    std::unique_ptr<HarnexNeighbourAudit> (*make)(NeighbourAuditTest&);
};

template <class T>
std::unique_ptr<HarnexNeighbourAudit> makeAudit(NeighbourAuditTest& t, const char* name) {
    return std::make_unique<T>(name, t.queries(), t.dataManager(), t.logUser());
}

const std::vector<Audit>& audits() {
    static const std::vector<Audit> all = {
        {"Group1_2NA", "No AMPS Group 1 or Group 2 Neighbors found for Scenario ",
         [](NeighbourAuditTest& t) { return makeAudit<HarnexGroup1_2NA>(t, "Group1_2NA"); }},
        {"CDMANbr", "No CDMA Neighbors found for Scenario ",
         [](NeighbourAuditTest& t) { return makeAudit<HarnexCDMANbr>(t, "CDMANbr"); }},
        {"MAHONbrAudit", "No MAHO Neighbors found for Scenario ",
         [](NeighbourAuditTest& t) { return makeAudit<HarnexMAHONbrAudit>(t, "MAHONbrAudit"); }},
    };
    return all;
}

TEST_F(NeighbourAuditTest, AFaultFreeScenarioAfterAFaultyOneOnTheSameConnection) {
    for (const Audit& audit : audits()) {
        SCOPED_TRACE(audit.name);
        auto first = audit.make(*this);
        run(*first, "1");
        auto report = audit.make(*this);
        const std::string name = " Net  A";  // inserted unchanged, blanks included
        run(*report, "2", name);
        const HarnexNeighbourAuditKind& kind = report->kind();
        ASSERT_EQ(report->sheetFiles.entries(), static_cast<size_t>(kind.sheetCount));
        for (int i = 0; i < kind.sheetCount; ++i) {
            const HarnexFindingSheet& sheet = kind.sheets[i];
            SCOPED_TRACE(sheet.sheetTitle);
            const std::string path = report->nameForFileIndex(i).str();
            EXPECT_EQ(sheetCheck(path, true), "");
            const std::string text =
                std::string(sheet.noFindingPrefix) + name + sheet.noFindingSuffix;
            EXPECT_EQ(lineEnds(text), sheet.noFindingLines);
            std::string all;
            for (const std::string& l : lines(path)) all += l + "\n";
            EXPECT_NE(all.find(text), std::string::npos) << all;
            const auto values = section(lines(path));
            EXPECT_EQ(values.at("NumIndRows"), sheet.noFindingLines);
            EXPECT_EQ(values.at("NumIndCols"), 1);
            for (const char* k :
                 {"NA_ColHeader1Start", "NA_ColHeader2Start", "NA_ColHeader3Start"})
                EXPECT_EQ(values.at(k), 11) << k;
        }
        dm->unlinkAllFiles();
    }
}

TEST_F(NeighbourAuditTest, ALaterScenarioHoldsOnlyItsOwnFindings) {
    auto first = group12();
    run(*first, "1");
    auto report = group12();
    run(*report, "3");  // ECP 3 of System 2: one off-system entry, one co-channel pair
    const auto offSystem =
        rowsAfter(lines(report->nameForFileIndex(0).str()),
                  chomp(HarnexGroup1_2NA::kind.sheets[0].detailHeading2));
    std::vector<std::string> keys;
    for (const std::string& row : offSystem) keys.push_back(fieldsOf(row, {0, 1, 2, 4}));
    EXPECT_EQ(keys, std::vector<std::string>{"2|3|1|1"});
    for (int i : {1, 2, 3, 4, 5})
        EXPECT_EQ(section(lines(report->nameForFileIndex(i).str())).at("NumIndCols"), 1) << i;
    EXPECT_EQ(section(lines(report->nameForFileIndex(6).str())).at("NumIndRows"), 2 + 2 + 6)
        << "both co-channel faces are in ECP 3";
}

TEST_F(NeighbourAuditTest, AScenarioWithoutNeighboursStopsBeforeAnySheet) {
    // A scenario name's tabs and line ends come out as blanks: the message stays one line.
    for (const std::string& name : {std::string("North"), std::string("No\trth\r\nEast")}) {
        std::string oneLine = name;
        for (char& c : oneLine)
            if (c == '\t' || c == '\r' || c == '\n') c = ' ';
        for (const Audit& audit : audits()) {
            SCOPED_TRACE(audit.name + (" " + name));
            auto report = audit.make(*this);
            try {
                run(*report, "31", name);
                ADD_FAILURE() << "no exception";
            } catch (const ReportMessageException& e) {
                EXPECT_EQ(std::string(e.why()), std::string(audit.empty) + oneLine + ".\n");
                EXPECT_TRUE(e.context().contains("PREBUILD")) << e.asString();
            }
            EXPECT_EQ(dm->entries(), 0) << "no file";
            bool called = false;
            const std::string procedure =
                std::string("<PROCEDURE Name=\"") + report->kind().procedure + "\">";
            for (const std::string& r : connection->requests())
                called = called || (r.find(procedure) != std::string::npos &&
                                    r.find("<ARG Type=\"INT\" Value=\"31\"/>") != std::string::npos);
            EXPECT_TRUE(called) << procedure;
        }
    }
}

TEST_F(NeighbourAuditTest, AProcedureFailingHalfWayWritesNoSheetAndKeepsNoRows) {
    // The co-channel finding, the last one, reads the channels through a failing view.
    for (const char* sql :
         {"ALTER TABLE hrx_cfg_face_chan RENAME TO vt_face_chan",
          "CREATE FUNCTION vt_refuse() RETURNS boolean LANGUAGE plpgsql AS $$ BEGIN RAISE "
          "EXCEPTION 'channels unreadable'; END $$",
          "CREATE VIEW hrx_cfg_face_chan AS SELECT * FROM vt_face_chan WHERE vt_refuse()"})
        execute(sql);
    auto report = group12();
    try {
        run(*report, "1");
        ADD_FAILURE() << "no exception";
    } catch (const CvException& e) {
        EXPECT_TRUE(e.context().contains(
            "Calling stored procedure HRX_CFG_Reports.NA_AMPSNBRAUDIT for report \"" +
            report->reportTitle() + "\""))
            << e.asString();
        EXPECT_NE(std::string(e.asString()).find("channels unreadable"), std::string::npos)
            << e.asString();
    }
    EXPECT_EQ(dm->entries(), 0) << "no sheet";
    for (const char* table : {"hrx_cfg_face2face", "hrx_cfg_offsystem_tmp", "hrx_cfg_unkdcs_tmp",
                              "hrx_cfg_asym_tmp"})
        EXPECT_EQ(countOnReportConnection(std::string("select count(*) from ") + table), 0)
            << table;
    for (const char* sql : {"DROP VIEW hrx_cfg_face_chan", "DROP FUNCTION vt_refuse()",
                            "ALTER TABLE vt_face_chan RENAME TO hrx_cfg_face_chan"})
        execute(sql);
}

// System 4 with ECP 40 and cells 1 to 5 (one antenna each): cells 1 and 2 list 3, 4 and 4,
// 5 in group 1 and are listed back in group 2; cells 1 to 4 list 25 cells that do not exist.
TEST_F(NeighbourAuditTest, BlockStartsFollowTheRowsOfEachBlock) {
    for (const char* sql :
         {"INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, "
          "parentinstance_id, fullkey, localkey) VALUES (400, 1, 1, NULL, '4', '4'), "
          "(401, 1, 2, 400, '4-40', '40')",
          "INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, "
          "parentinstance_id, fullkey, localkey) SELECT 4010 + n, 1, 3, 401, '4-40-' || n, "
          "n::text FROM generate_series(1, 5) n",
          "INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, "
          "parentinstance_id, fullkey, localkey) SELECT 40100 + n * 10 + 1, 1, 4, 4010 + n, "
          "'4-40-' || n || '-1', '1' FROM generate_series(1, 5) n",
          "INSERT INTO cvn_instance (instance_id, entity_id, instance_name, label) SELECT "
          "instance_id, entity_id, 'I' || instance_id, 'L' || instance_id FROM "
          "cvn_instance_context WHERE instance_id >= 400 AND instance_id NOT IN (SELECT "
          "instance_id FROM cvn_instance)",
          "INSERT INTO pm_scenario_instance (scenario_id, entity_id, instance_id) VALUES "
          "(40, 1, 400)",
          "INSERT INTO hrx_cfg_cell1 SELECT 4, 40, n, 1, 'D' || n FROM generate_series(1, 5) n",
          "INSERT INTO hrx_cfg_fci SELECT 40100 + n * 10 + 1, 4, 40, n, 1, 'y', 'y' FROM "
          "generate_series(1, 5) n",
          "INSERT INTO hrx_cfg_amps_nbr SELECT 4010 + a, 4, 40, a, 1, 0, 1, 4, 40, 1, b, 1, 0 "
          "FROM (VALUES (1, 3), (1, 4), (2, 4), (2, 5)) p (a, b) UNION ALL SELECT 4010 + b, 4, "
          "40, b, 1, 0, 2, 4, 40, 1, a, 1, 0 FROM (VALUES (1, 3), (1, 4), (2, 4), (2, 5)) p "
          "(a, b)",
          "INSERT INTO hrx_cfg_amps_nbr SELECT 4010 + 1 + g % 4, 4, 40, 1 + g % 4, 1, 0, 1, 4, "
          "40, 1, 100 + g, 1, 0 FROM generate_series(1, 25) g"})
        execute(sql);
    auto report = group12();
    run(*report, "40");
    struct Case {
        int sheet;
        int start1, start2, start3, rows, cols;
    } cases[] = {
        {5, 10, 2 + 14, 2 + 3 + 18, 2 + 3 + 4 + 10, 11},  // s 2, a 3, d 4
        {2, 10, 4 + 14, 4 + 14, 4 + 25 + 6, 10},          // s 4, d 25
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sheet);
        const std::string path = report->nameForFileIndex(c.sheet).str();
        EXPECT_EQ(sheetCheck(path, true), "");
        const auto values = section(lines(path));
        EXPECT_EQ(values.at("NA_ColHeader1Start"), c.start1);
        EXPECT_EQ(values.at("NA_ColHeader2Start"), c.start2);
        EXPECT_EQ(values.at("NA_ColHeader3Start"), c.start3);
        EXPECT_EQ(values.at("NumIndRows"), c.rows);
        EXPECT_EQ(values.at("NumIndCols"), c.cols);
    }
}

// The lists of the earlier reports moved to new names so that the audits' population
// tables could take the old ones: a database made before keeps its rows and indexes under
// the new names; the rename happens once, and never to a temporary table.
TEST_F(NeighbourAuditTest, AnEarlierTableMovesOnceToItsNewName) {
    for (const char* sql :
         {"CREATE TABLE vt_list (a integer)", "CREATE INDEX vt_list_a ON vt_list (a)",
          "INSERT INTO vt_list VALUES (7)",
          "SELECT cvcompat.rename_permanent_table('vt_list', 'vt_moved')"})
        execute(sql);
    EXPECT_EQ(select("SELECT a FROM vt_moved"), std::vector<std::string>{"7"});
    EXPECT_EQ(select("SELECT count(*) FROM pg_class WHERE relname IN ('vt_list', 'vt_list_a')"),
              std::vector<std::string>{"0"});
    EXPECT_EQ(select("SELECT count(*) FROM pg_indexes WHERE tablename = 'vt_moved' AND "
                     "indexname = 'vt_moved_a'"),
              std::vector<std::string>{"1"});
    // Again, with a new table under the old name: the moved one stays as it is.
    for (const char* sql : {"CREATE TABLE vt_list (b integer)",
                            "SELECT cvcompat.rename_permanent_table('vt_list', 'vt_moved')"})
        execute(sql);
    EXPECT_EQ(select("SELECT a FROM vt_moved"), std::vector<std::string>{"7"});
    EXPECT_EQ(select("SELECT count(*) FROM vt_list"), std::vector<std::string>{"0"});
    // The population tables of this connection are temporary: not moved.
    execute("SELECT cvcompat.rename_permanent_table('hrx_cfg_maho_list', 'vt_never')");
    EXPECT_EQ(select("SELECT count(*) FROM pg_class WHERE relname = 'vt_never'"),
              std::vector<std::string>{"0"});
    EXPECT_EQ(select("SELECT count(*) FROM hrx_cfg_maho_list"), std::vector<std::string>{"0"});
    for (const char* sql : {"DROP TABLE vt_list", "DROP TABLE vt_moved"}) execute(sql);
}

}  // namespace
