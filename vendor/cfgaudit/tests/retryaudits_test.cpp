// The directed retry and DCA interfering TNN audits of a scenario's one active System and
// the reselection list audit over every System, run as the report program runs them over
// the fixture network with lists that hold one seeded fault per finding: the real
// procedures inside the report's transaction, every sheet checked by the sheet checker.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cfgaudit/neighbouraudits.h"
#include "cfgauditbase/harnexreportinfo.h"
#include "kitext/exception.h"
#include "reportsupport/reportgatewaybuilder.h"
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

// The lines after the first that equals `heading2`, up to an empty line or the section.
std::vector<std::string> rowsAfter(const std::vector<std::string>& lines,
                                   const std::string& heading2) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < lines.size() && lines[at] != heading2) ++at;
    for (++at; at < lines.size() && lines[at] != "_VELL_Control_Information_"; ++at) {
        if (lines[at].empty()) break;
        out.push_back(lines[at]);
    }
    return out;
}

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

int lineEnds(const std::string& text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

std::string deploymentSet() {
    std::ifstream in(CFGAUDIT_QUERYDEFS);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The deployment set with the named query's Select replaced.
std::string withSelect(std::string xml, const std::string& name, const std::string& select) {
    const std::string key = "<QUERY Name=\"" + name + "\" Select=\"";
    const size_t at = xml.find(key);
    if (at == std::string::npos) return xml;
    const size_t from = at + key.size();
    xml.replace(from, xml.find('"', from) - from, select);
    return xml;
}

struct Expected {
    std::vector<int> columns;
    std::vector<std::string> rows;
};

class RetryAuditTest : public tvtest::ReportDb {
  protected:
    void SetUp() override {
        ReportDb::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* sql : {
                 // Scenario 5: System 2 alone, fault-free.
                 "INSERT INTO pm_scenario_instance (scenario_id, entity_id, instance_id) VALUES "
                 "(5, 1, 200)",
                 "DELETE FROM hrx_cfg_cell1", "DELETE FROM hrx_cfg_cell2",
                 "DELETE FROM hrx_cfg_fci", "DELETE FROM hrx_cfg_amps_nbr",
                 "DELETE FROM hrx_cfg_drl_list", "DELETE FROM hrx_cfg_ceqsu2_face",
                 "DELETE FROM hrx_cfg_ceqcom1_face", "DELETE FROM hrx_cfg_ctm_member",
                 "DELETE FROM hrx_cfg_dca_int_tnn", "DELETE FROM hrx_cfg_resel_list",
                 "DELETE FROM hrx_cfg_resel_equip",
                 "INSERT INTO hrx_cfg_cell1 SELECT system_id, ecp, cell, 1, 'C' || ecp || '-' || "
                 "cell FROM vt_keys",
                 "INSERT INTO hrx_cfg_cell2 SELECT system_id, ecp, cell, 1, 'C' || ecp || '-' || "
                 "cell FROM vt_keys",
                 "INSERT INTO hrx_cfg_fci SELECT instance_id, system_id, ecp, cell, antenna, "
                 "'y', 'y' FROM vt_antennas",
                 // Setup faces: antenna 1 in CEQSU2, antenna 2 in CEQCOM1.
                 "INSERT INTO hrx_cfg_ceqsu2_face SELECT system_id, ecp, cell, antenna FROM "
                 "vt_antennas WHERE antenna = 1",
                 "INSERT INTO hrx_cfg_ceqcom1_face SELECT system_id, ecp, cell, antenna FROM "
                 "vt_antennas WHERE antenna = 2",
                 // Group 1 neighbours of the retry pairs that should be neighbours.
                 "INSERT INTO hrx_cfg_amps_nbr VALUES (1101, 1, 10, 1, 1, 0, 1, 1, 10, 1, 2, 1, 0), "
                 "(1102, 1, 10, 2, 1, 0, 1, 1, 10, 1, 1, 1, 0), "
                 "(1031, 2, 3, 1, 1, 0, 1, 2, 3, 1, 2, 1, 0), "
                 "(1032, 2, 3, 2, 1, 0, 1, 2, 3, 1, 1, 1, 0), "
                 "(1021, 1, 2, 1, 2, 0, 1, 1, 2, 1, 2, 2, 0), "
                 "(1021, 1, 2, 1, 1, 0, 1, 1, 2, 1, 2, 1, 0)",
                 // Retry lists: clean pairs on ECPs 10 and 3, the seeded faults on ECP 2.
                 "INSERT INTO hrx_cfg_drl_list VALUES (1101, 1, 10, 1, 1, 1, 2, 1), "
                 "(1102, 1, 10, 2, 1, 1, 1, 1), (1031, 2, 3, 1, 1, 1, 2, 1), "
                 "(1032, 2, 3, 2, 1, 1, 1, 1), "
                 "(1021, 1, 2, 1, 1, 1, 7, 1), "  // cell 1-2-7 does not exist
                 "(1021, 1, 2, 1, 1, 2, 2, 3), "  // setup face 1-2-2/3 does not exist
                 "(1021, 1, 2, 1, 2, 1, 2, 2), "  // 1-2-2/2 does not list 1-2-1/2
                 "(1022, 1, 2, 2, 1, 1, 1, 1), "  // 1-2-1/1 is no neighbour of 1-2-2/1
                 "(1021, 1, 2, 1, 1, 3, 2, 1)",
                 // Trunk members: one per antenna, TNN (1, cell, antenna), channel 100+cell;
                 // 1-2-2/2 on channel 150.
                 "INSERT INTO hrx_cfg_ctm_member SELECT system_id, ecp, cell, antenna, 0, 1, "
                 "antenna, 1, 0, cell, antenna, 'is', 1, CASE WHEN (ecp, cell, antenna) = (2, 2, "
                 "2) THEN 150 ELSE 100 + cell END, 1, 2, 'e', 0, 'a', 1, 'y' FROM vt_antennas",
                 "INSERT INTO hrx_cfg_dca_int_tnn VALUES "
                 "(1101, 1, 10, 1, 1, 1, 1, 'n', 1, 10, 1, 1, 2, 1), "  // inactive
                 "(1031, 2, 3, 1, 1, 1, 1, 'n', 2, 3, 1, 1, 2, 1), "    // inactive
                 "(1021, 1, 2, 1, 1, 1, 1, 'y', 2, 3, 1, 1, 1, 1), "    // off-system
                 "(1021, 1, 2, 1, 1, 1, 1, 'y', 1, 2, 1, 1, 7, 1), "    // no such member
                 "(1021, 1, 2, 1, 1, 1, 2, 'y', 1, 2, 1, 1, 2, 2), "    // 101 against 150
                 "(1021, 1, 2, 1, 1, 1, 2, 'y', 1, 2, 1, 1, 2, 1), "    // not listed back
                 "(1021, 1, 2, 1, 1, 1, 1, 'y', 1, 2, 1, 1, 2, 1), "    // a sound pair
                 "(1022, 1, 2, 2, 1, 2, 1, 'y', 1, 2, 1, 1, 1, 1)",
                 // Equipage: every face equipped, channel 600 + 10 cell + antenna.
                 "INSERT INTO hrx_cfg_resel_equip SELECT system_id, ecp, cell, antenna, 'e', "
                 "'D', 600 + 10 * cell + antenna, 1, 2, 3, 4, 'e', 'e', CASE WHEN (system_id, "
                 "ecp, cell, antenna) = (2, 3, 2, 2) THEN 'g' ELSE 'e' END FROM vt_antennas",
                 "CREATE TEMP VIEW vt_resel (c, s, e, cell, a, ns, ne, nd, nc, np, chan, att) AS "
                 "VALUES "
                 "(1101, 1, 10, 1, 1, 1, 10, 1, 2, 1, 621, 1), "
                 "(1102, 1, 10, 2, 1, 1, 10, 1, 1, 1, 611, 1), "
                 "(1021, 1, 2, 1, 1, 2, 3, 1, 1, 1, 611, 1), "   // off-system, both ways
                 "(1031, 2, 3, 1, 1, 1, 2, 1, 1, 1, 611, 1), "
                 "(1021, 1, 2, 1, 2, 1, 2, 9, 2, 2, 622, 1), "   // DCS 9 unknown
                 "(1022, 1, 2, 2, 2, 1, 2, 1, 1, 2, 612, 1), "
                 "(1022, 1, 2, 2, 1, 1, 2, 1, 7, 1, 671, 1), "   // no cell 1-2-7
                 "(1022, 1, 2, 2, 1, 1, 10, 1, 1, 3, 613, 1), "  // no face 1-10-1/3
                 "(1022, 1, 2, 2, 1, 1, 10, 1, 2, 2, 622, 1), "  // not listed back
                 "(1032, 2, 3, 2, 1, 2, 3, 1, 1, 2, 999, 1), "   // channel 999
                 "(1031, 2, 3, 1, 2, 2, 3, 1, 2, 1, 621, 1), "
                 "(1031, 2, 3, 1, 1, 2, 3, 1, 2, 2, 622, 1), "   // 2-3-2/2 radio in growth
                 "(1032, 2, 3, 2, 2, 2, 3, 1, 1, 1, 611, 1), "
                 "(1021, 1, 2, 1, 1, 1, 2, 1, 2, 1, 621, 9), "   // attenuation 9
                 "(1022, 1, 2, 2, 1, 1, 2, 1, 1, 1, 611, 1)",
                 "INSERT INTO hrx_cfg_resel_list SELECT c, s, e, cell, a, ns, ne, nd, nc, np, "
                 "'D', chan, att, 2, 3, 4 FROM vt_resel",
                 "DROP VIEW vt_resel"}) {
            execute(sql);
        }
    }
    tvtest::ReportRun run(HarnexConfigReport& report, const std::string& scenarioId,
                          const std::string& scenarioName = "Network") {
        tvtest::TaskNames names;
        names.scenarioId = scenarioId;
        names.scenarioName = scenarioName;
        names.templateName = "Audit";
        auto info = tvtest::taskInfo(names);
        return tvtest::runReport(report, *dm, *connection, *info);
    }
    bool called(const std::string& procedure, const std::string& argument) {
        for (const std::string& r : connection->requests())
            if (r.find("<PROCEDURE Name=\"" + procedure + "\">") != std::string::npos &&
                r.find("<ARG Type=\"INT\" Value=\"" + argument + "\"/>") != std::string::npos)
                return true;
        return false;
    }
    bool procedureCalled(const std::string& procedure) {
        for (const std::string& r : connection->requests())
            if (r.find("<PROCEDURE Name=\"" + procedure + "\">") != std::string::npos) return true;
        return false;
    }
    void checkSheets(HarnexMultiSheetScenarioReport& report, const HarnexNeighbourAuditKind& kind,
                     const std::string& findingPrefix, const std::string& scenarioId,
                     const std::vector<Expected>& expected,
                     const std::vector<std::string>& labels,
                     const std::vector<std::string>& reference = {});
    void checkEmptySheets(HarnexMultiSheetScenarioReport& report,
                          const HarnexNeighbourAuditKind& kind, const std::string& scenarioId);
};

// Every sheet in table order passes the checker and lists exactly its seeded fault,
// counted in the header's finding line; the section against the blocks; the steering.
void RetryAuditTest::checkSheets(HarnexMultiSheetScenarioReport& report,
                                 const HarnexNeighbourAuditKind& kind,
                                 const std::string& findingPrefix, const std::string& scenarioId,
                                 const std::vector<Expected>& expected,
                                 const std::vector<std::string>& labels,
                                 const std::vector<std::string>& reference) {
    const auto done = run(report, scenarioId);
    const size_t sheets = static_cast<size_t>(kind.sheetCount);
    ASSERT_EQ(report.sheetFiles.entries(), sheets);
    ASSERT_EQ(expected.size(), sheets);
    ASSERT_EQ(labels.size(), sheets);
    for (size_t i = 0; i < sheets; ++i) {
        const HarnexFindingSheet& sheet = kind.sheets[i];
        SCOPED_TRACE(sheet.sheetTitle);
        const std::string path = report.nameForFileIndex(static_cast<int>(i)).str();
        EXPECT_EQ(sheetCheck(path, true), "");
        const auto lines = this->lines(path);
        std::vector<std::string> keys;
        const auto rows = rowsAfter(lines, chomp(sheet.detailHeading2));
        for (const std::string& row : rows) keys.push_back(fieldsOf(row, expected[i].columns));
        EXPECT_EQ(keys, expected[i].rows);
        if (!reference.empty()) {
            std::vector<std::string> want = select(reference[i]);
            std::vector<std::string> got = keys;
            std::sort(want.begin(), want.end());
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, want) << reference[i];
        }
        bool counted = false;
        for (const std::string& l : lines)
            if (l.rfind(findingPrefix + sheet.findingLabel + ":", 0) == 0) {
                counted = true;
                EXPECT_NE(l.find("Total: " + std::to_string(expected[i].rows.size())),
                          std::string::npos)
                    << l;
            }
        EXPECT_TRUE(counted);
        const size_t s = rowsAfter(lines, chomp(sheet.summaryHeading2)).size();
        const auto values = section(lines);
        EXPECT_EQ(values.at("NumIndCols"), sheet.numIndCols);
        EXPECT_EQ(values.at("NumIndRows"), static_cast<int>(s + rows.size()) + 6);
        EXPECT_EQ(values.at("NA_ColHeader1Start"), 10);
        EXPECT_EQ(values.at("NA_ColHeader2Start"), static_cast<int>(s) + 14);
        EXPECT_EQ(values.at("NA_ColHeader3Start"), static_cast<int>(s) + 14);
    }
    const auto steering = steeringValues(done.steeringText);
    EXPECT_EQ(steering.at("NA_numfiles"), std::to_string(sheets));
    for (size_t i = 0; i < sheets; ++i) {
        EXPECT_EQ(steering.at("NA_lab" + std::to_string(i + 1)), labels[i]);
        EXPECT_EQ(steering.at("NA_file" + std::to_string(i + 1)),
                  report.nameForFileIndex(static_cast<int>(i)).str());
    }
}

// Every sheet carries its no-finding text with its line count and the empty section.
void RetryAuditTest::checkEmptySheets(HarnexMultiSheetScenarioReport& report,
                                      const HarnexNeighbourAuditKind& kind,
                                      const std::string& scenarioId) {
    const std::string name = " Net  A";
    run(report, scenarioId, name);
    ASSERT_EQ(report.sheetFiles.entries(), static_cast<size_t>(kind.sheetCount));
    for (int i = 0; i < kind.sheetCount; ++i) {
        const HarnexFindingSheet& sheet = kind.sheets[i];
        SCOPED_TRACE(sheet.sheetTitle);
        const std::string path = report.nameForFileIndex(i).str();
        EXPECT_EQ(sheetCheck(path, true), "");
        const std::string text = std::string(sheet.noFindingPrefix) + name + sheet.noFindingSuffix;
        EXPECT_EQ(lineEnds(text), sheet.noFindingLines);
        std::string all;
        for (const std::string& l : lines(path)) all += l + "\n";
        EXPECT_NE(all.find(text), std::string::npos) << all;
        const auto values = section(lines(path));
        EXPECT_EQ(values.at("NumIndRows"), sheet.noFindingLines);
        EXPECT_EQ(values.at("NumIndCols"), 1);
        for (const char* k : {"NA_ColHeader1Start", "NA_ColHeader2Start", "NA_ColHeader3Start"})
            EXPECT_EQ(values.at(k), 11) << k;
    }
}

// The reference reading of System 1's retry lists, joined rather than probed.
const char* const kRetryEntries =
    "WITH e AS (SELECT n.*, k.cell IS NOT NULL AS known, f.cell IS NOT NULL AS face, r.cell IS "
    "NOT NULL AS back, a.cell IS NOT NULL AS nbr FROM hrx_cfg_drl_list n LEFT JOIN (SELECT "
    "system_id, ecp, cell FROM hrx_cfg_cell1 UNION SELECT system_id, ecp, cell FROM "
    "hrx_cfg_cell2) k ON (k.system_id, k.ecp, k.cell) = (n.system_id, n.ecp, n.drl_cs) LEFT "
    "JOIN (SELECT * FROM hrx_cfg_ceqsu2_face UNION SELECT * FROM hrx_cfg_ceqcom1_face) f ON "
    "(f.system_id, f.ecp, f.cell, f.face) = (n.system_id, n.ecp, n.drl_cs, n.drl_face) LEFT "
    "JOIN (SELECT DISTINCT system_id, ecp, cell, antenna, drl_cs, drl_face FROM "
    "hrx_cfg_drl_list) r ON (r.system_id, r.ecp, r.cell, r.antenna, r.drl_cs, r.drl_face) = "
    "(n.system_id, n.ecp, n.drl_cs, n.drl_face, n.cell, n.antenna) LEFT JOIN (SELECT DISTINCT "
    "system_id, ecp, cell, antenna, nbr_cs, nbr_ant FROM hrx_cfg_amps_nbr WHERE nbr_grp = 1 AND "
    "nbr_system = system_id AND nbr_ecp = ecp) a ON (a.system_id, a.ecp, a.cell, a.antenna, "
    "a.nbr_cs, a.nbr_ant) = (n.system_id, n.ecp, n.cell, n.antenna, n.drl_cs, n.drl_face) "
    "WHERE n.system_id = 1) ";

std::string retryFrom(const char* keys, const char* where) {
    return std::string(kRetryEntries) + "SELECT concat_ws('|', ecp, cell, antenna, " + keys +
           ") FROM e WHERE " + where;
}

TEST_F(RetryAuditTest, EverySeededRetryFaultOnItsOwnSheet) {
    HarnexDRLAuditReport report("DRLAudit", *connection, *dm, log);
    // ECP, cell, antenna, retry cell (and setup face)
    checkSheets(report, HarnexDRLAuditReport::kind, "ECP:", "4",
                {{{0, 1, 3, 4}, {"2|1|1|7"}},
                 {{0, 1, 3, 4, 6}, {"2|1|1|2|3"}},
                 {{0, 1, 3, 4, 6}, {"2|1|2|2|2"}},
                 {{0, 1, 3, 4, 6}, {"2|2|1|1|1"}}},
                {"Unk Cells", "Unk Faces", "Non-Rec DR", "Non-Nbr"},
                {retryFrom("drl_cs", "NOT known"),
                 retryFrom("drl_cs, drl_face", "known AND NOT face"),
                 retryFrom("drl_cs, drl_face", "known AND face AND NOT back"),
                 retryFrom("drl_cs, drl_face", "known AND face AND NOT nbr")});
    EXPECT_TRUE(called("HRX_CFG_Reports.NA_drlaudit", "100")) << "the System's instance id";
    // The population line: the pairs per ECP in local-id order and the procedure's count.
    const auto lines = this->lines(report.nameForFileIndex(0).str());
    bool seen = false;
    for (const std::string& l : lines) seen = seen || l == "ECP:DRL Pairs:  2:5   10:2         Total: 7";
    EXPECT_TRUE(seen);
}

// The reference reading of System 1's DCA interfering TNN lists: each entry with its listing
// member and its listed member from CTM by System, ECP and TNN, and whether an active entry
// names the listing member back, joined rather than probed.
const char* const kDcaEntries =
    "WITH e AS (SELECT n.*, l.antenna, l.vr_chnl, m.vr_chnl AS intf_vr_chnl, n.dca_active = 'y' "
    "AS active, n.intf_system = n.system_id AS on_system, m.system_id IS NOT NULL AS known, "
    "abs(l.vr_chnl - m.vr_chnl) <= 1 AS near, b.system_id IS NOT NULL AS back FROM "
    "hrx_cfg_dca_int_tnn n LEFT JOIN hrx_cfg_ctm_member l ON (l.system_id, l.ecp, l.switch_id, "
    "l.tg, l.tm) = (n.system_id, n.ecp, n.switch_id, n.tg, n.tm) LEFT JOIN hrx_cfg_ctm_member m "
    "ON (m.system_id, m.ecp, m.switch_id, m.tg, m.tm) = (n.intf_system, n.intf_ecp, "
    "n.intf_sw_id, n.intf_tg, n.intf_tm) LEFT JOIN (SELECT DISTINCT system_id, ecp, switch_id, "
    "tg, tm, intf_system, intf_ecp, intf_sw_id, intf_tg, intf_tm FROM hrx_cfg_dca_int_tnn WHERE "
    "dca_active = 'y') b ON (b.system_id, b.ecp, b.switch_id, b.tg, b.tm, b.intf_system, "
    "b.intf_ecp, b.intf_sw_id, b.intf_tg, b.intf_tm) = (n.intf_system, n.intf_ecp, "
    "n.intf_sw_id, n.intf_tg, n.intf_tm, n.system_id, n.ecp, n.switch_id, n.tg, n.tm) WHERE "
    "n.system_id = 1) ";

// The keys of the rows of `where`, an empty field for a missing value.
std::string dcaFrom(const char* keys, const char* where) {
    return std::string(kDcaEntries) + "SELECT array_to_string(ARRAY[ecp, cell, antenna, tg, tm, " +
           keys + "], '|', '') FROM e WHERE " + where;
}

TEST_F(RetryAuditTest, EverySeededDcaFaultOnItsOwnSheet) {
    HarnexDCAAuditReport report("DCAAudit", *connection, *dm, log);
    EXPECT_EQ(report.procedureResultName(), "");
    // ECP, cell, antenna, TNN, listed TNN, listed System
    checkSheets(report, HarnexDCAAuditReport::kind, "ECP:", "4",
                {{{0, 1, 3, 9, 10, 18, 19, 20, 26}, {"2|1|1|1|1|1|1|1|2"}},
                 {{0, 1, 3, 9, 10, 18, 19, 20, 26}, {"2|1|1|1|1|1|7|1|1"}},
                 {{0, 1, 3, 9, 10, 19, 20, 13, 26}, {"2|1|2|1|2|2|2|101|150"}},
                 {{0, 1, 3, 9, 10, 19, 20}, {"2|1|2|1|2|2|1"}},
                 {{0, 1, 3, 9, 10, 19, 20}, {"2|1|1|1|1|2|1", "2|2|1|2|1|1|1"}}},
                {"Off-Sys TNNs", "Unk TNNs", "Non-Cochnl", "Non-Rec TNNs", "By LAF"},
                {dcaFrom("intf_sw_id, intf_tg, intf_tm, intf_system", "active AND NOT on_system"),
                 dcaFrom("intf_sw_id, intf_tg, intf_tm, intf_system",
                         "active AND on_system AND NOT known"),
                 dcaFrom("intf_tg, intf_tm, vr_chnl, intf_vr_chnl",
                         "active AND on_system AND known AND NOT near"),
                 dcaFrom("intf_tg, intf_tm",
                         "active AND on_system AND known AND near AND NOT back"),
                 dcaFrom("intf_tg, intf_tm", "active AND on_system AND known AND near AND back")});
    EXPECT_TRUE(called("HRX_CFG_Reports.NA_dca_audit", "100"));
    EXPECT_EQ(report.procedureResultName(), "DCAAudit_procedure_result_3");
}

// The reference reading of the reselection lists: each entry with what the cell tables, the
// faces, the lists and the equipage say of its neighbour, joined rather than probed.
const char* const kReselEntries =
    "WITH e AS (SELECT n.*, k.cell IS NOT NULL AS known, d.cell IS NOT NULL AS dcs_ok, "
    "f.cell IS NOT NULL AS face, r.cell IS NOT NULL AS back, q.cell IS NOT NULL AS equipped, "
    "q.tech, q.chan, q.cell_stat AS nbr_stat, q.ts3_stat, q.atten, coalesce(o.cell_stat, 'e') "
    "AS own_stat, q.su_ts1_stat, q.ts2_stat, q.rss_access, q.rsl_thresh, q.dvcc FROM "
    "hrx_cfg_resel_list n LEFT JOIN (SELECT DISTINCT system_id, ecp, cell FROM hrx_cfg_cell2) "
    "k ON (k.system_id, k.ecp, k.cell) = (n.nbr_system, n.nbr_ecp, n.nbr_cs) LEFT JOIN (SELECT "
    "DISTINCT system_id, ecp, cell, dcs FROM hrx_cfg_cell2) d ON (d.system_id, d.ecp, d.cell, "
    "d.dcs) = (n.nbr_system, n.nbr_ecp, n.nbr_cs, n.nbr_dcs) LEFT JOIN hrx_cfg_fci f ON "
    "(f.system_id, f.ecp, f.cell, f.antenna) = (n.nbr_system, n.nbr_ecp, n.nbr_cs, n.nbr_paf) "
    "LEFT JOIN (SELECT DISTINCT system_id, ecp, cell, antenna, nbr_system, nbr_ecp, nbr_cs, "
    "nbr_paf FROM hrx_cfg_resel_list) r ON (r.system_id, r.ecp, r.cell, r.antenna, "
    "r.nbr_system, r.nbr_ecp, r.nbr_cs, r.nbr_paf) = (n.nbr_system, n.nbr_ecp, n.nbr_cs, "
    "n.nbr_paf, n.system_id, n.ecp, n.cell, n.antenna) LEFT JOIN hrx_cfg_resel_equip q ON "
    "(q.system_id, q.ecp, q.cell, q.antenna) = (n.nbr_system, n.nbr_ecp, n.nbr_cs, n.nbr_paf) "
    "LEFT JOIN hrx_cfg_resel_equip o ON (o.system_id, o.ecp, o.cell, o.antenna) = "
    "(n.system_id, n.ecp, n.cell, n.antenna)) ";

std::string reselFrom(const char* keys, const char* where) {
    return std::string(kReselEntries) + "SELECT concat_ws('|', system_id, ecp, cell, antenna, " +
           keys + ") FROM e WHERE " + where;
}

TEST_F(RetryAuditTest, EverySeededReselectionFaultOnItsOwnSheet) {
    HarnexReselectionList report("ReselectionList", *connection, *dm, log);
    EXPECT_EQ(report.summaryQueryName, "ReselSummary");
    // System, ECP, cell, antenna, then the neighbour's keys of each sheet
    checkSheets(report, HarnexReselectionList::kind, "System:ECP:", "1",
                {{{0, 1, 2, 4, 5, 6, 10, 11}, {"1|2|1|1|1|1|3|2", "2|3|1|1|1|1|2|1"}},
                 {{0, 1, 2, 4, 5, 6, 7, 8, 10}, {"1|2|1|2|1|2|9|2|2"}},
                 {{0, 1, 2, 4, 5, 6, 7}, {"1|2|2|1|1|2|7"}},
                 {{0, 1, 2, 4, 5, 6, 7, 9}, {"1|2|2|1|1|10|1|3"}},
                 {{0, 1, 2, 4, 5, 6, 7, 9}, {"1|2|2|1|1|10|2|2"}},
                 {{0, 1, 2, 4, 7, 9, 10, 11}, {"2|3|2|1|1|2|D|999"}},
                 {{0, 1, 2, 4, 8, 10, 11, 16}, {"2|3|1|1|2|2|e|g"}},
                 {{0, 1, 2, 4, 7, 9, 12, 13}, {"1|2|1|1|2|1|9|1"}}},
                {"Off-Sys Nbrs", "Unk DCS", "Unk Cells", "Unk Faces", "Non-Rec HO", "Inv Ch",
                 "Unequip", "Bad Param"},
                {reselFrom("nbr_cs, nbr_paf, nbr_ecp, nbr_system", "nbr_system <> system_id"),
                 reselFrom("nbr_system, nbr_ecp, nbr_dcs, nbr_cs, nbr_paf", "known AND NOT dcs_ok"),
                 reselFrom("nbr_system, nbr_ecp, nbr_cs", "NOT known"),
                 reselFrom("nbr_system, nbr_ecp, nbr_cs, nbr_paf", "known AND NOT face"),
                 reselFrom("nbr_system, nbr_ecp, nbr_cs, nbr_paf", "known AND face AND NOT back"),
                 reselFrom("nbr_cs, nbr_paf, nbr_tech, nbr_chan",
                           "known AND face AND equipped AND (tech, chan) IS DISTINCT FROM "
                           "(nbr_tech, nbr_chan)"),
                 reselFrom("nbr_cs, nbr_paf, nbr_stat, ts3_stat",
                           "known AND face AND equipped AND (own_stat <> 'e' OR nbr_stat <> 'e' "
                           "OR su_ts1_stat <> 'e' OR ts2_stat <> 'e' OR ts3_stat <> 'e')"),
                 reselFrom("nbr_cs, nbr_paf, nbr_atten, atten",
                           "known AND face AND equipped AND (atten, rss_access, rsl_thresh, "
                           "dvcc) IS DISTINCT FROM (nbr_atten, nbr_rss_access, nbr_rsl_thresh, "
                           "nbr_dvcc)")});
    EXPECT_TRUE(called("HRX_CFG_Reports.na_reselaudit", "1")) << "the scenario id";
}

TEST_F(RetryAuditTest, FaultFreeScenariosGiveNoFindingTextsOnly) {
    {
        SCOPED_TRACE("DRL");
        HarnexDRLAuditReport report("DRLAudit", *connection, *dm, log);
        checkEmptySheets(report, HarnexDRLAuditReport::kind, "5");
    }
    {
        SCOPED_TRACE("DCA");
        HarnexDCAAuditReport report("DCAAudit", *connection, *dm, log);
        checkEmptySheets(report, HarnexDCAAuditReport::kind, "5");
    }
    {
        SCOPED_TRACE("Reselection");
        HarnexReselectionList report("ReselectionList", *connection, *dm, log);
        checkEmptySheets(report, HarnexReselectionList::kind, "2");
    }
}

// The count query as the test writes it: "select %id" counts the System's local id.
TEST_F(RetryAuditTest, TheRetryCountGetsTheLocalIdOfTheOneSystem) {
    useQuerySet(withSelect(deploymentSet(), "DRLAudit_procedure_result", "select %id"));
    HarnexDRLAuditReport report("DRLAudit", *connection, *dm, log);
    run(report, "4");
    EXPECT_TRUE(called("HRX_CFG_Reports.NA_drlaudit", "100"));
    bool seen = false;
    for (const std::string& l : lines(report.nameForFileIndex(0).str()))
        seen = seen || l == "ECP:DRL Pairs:  2:5   10:2         Total: 1";
    EXPECT_TRUE(seen) << "System 1's local id counted";
}

TEST_F(RetryAuditTest, TheSingleSystemAuditsStopWithoutExactlyOneSystem) {
    struct Case {
        const char* scenario;
        const char* message;
    };
    for (const Case& c : {Case{"1", "Scenario should have exactly one active System"},
                          Case{"3", "No System defined in the scenario 3"}}) {
        SCOPED_TRACE(c.scenario);
        std::vector<std::unique_ptr<HarnexSingleSystemAudit>> audits;
        audits.push_back(std::make_unique<HarnexDRLAuditReport>("DRLAudit", *connection, *dm, log));
        audits.push_back(std::make_unique<HarnexDCAAuditReport>("DCAAudit", *connection, *dm, log));
        for (auto& report : audits) {
            try {
                run(*report, c.scenario);
                ADD_FAILURE() << "no exception";
            } catch (const CvException& e) {
                EXPECT_EQ(std::string(e.why()), c.message);
            }
            EXPECT_FALSE(procedureCalled(report->kind().procedure));
            EXPECT_EQ(dm->entries(), 0) << "no file";
        }
    }
}

// The DCA counts from constant queries: the sum decides; a failing count ends the run.
TEST_F(RetryAuditTest, TheDcaCountIsTheSumOfItsThreeQueries) {
    struct Case {
        const char* counts[3];
        int sheets;  // 0: stopped
    };
    for (const Case& c : {Case{{"select 0", "select 0", "select 5"}, 5},
                          Case{{"select 0", "select 0", "select 0"}, 0},
                          Case{{"select 4 where false", "select 0", "select 1"}, 5}}) {
        SCOPED_TRACE(c.counts[2]);
        std::string xml = deploymentSet();
        for (int i = 0; i < 3; ++i)
            xml = withSelect(xml, HarnexDCAAuditReport::resultQueries[i], c.counts[i]);
        useQuerySet(xml);
        HarnexDCAAuditReport report("DCAAudit", *connection, *dm, log);
        if (c.sheets == 0) {
            try {
                run(report, "4", "North");
                ADD_FAILURE() << "no exception";
            } catch (const ReportMessageException& e) {
                EXPECT_EQ(std::string(e.why()), "No DCA Interfering TNNs found for Scenario North.\n");
                EXPECT_TRUE(e.context().contains("PREBUILD")) << e.asString();
            }
            EXPECT_EQ(dm->entries(), 0);
            // A name's tabs and line ends come out as blanks: the message stays one line.
            const std::string name = "No\trth\r\nEast";
            std::string oneLine = name;
            for (char& ch : oneLine)
                if (ch == '\t' || ch == '\r' || ch == '\n') ch = ' ';
            HarnexDCAAuditReport named("DCAAudit", *connection, *dm, log);
            try {
                run(named, "4", name);
                ADD_FAILURE() << "no exception";
            } catch (const ReportMessageException& e) {
                EXPECT_EQ(std::string(e.why()),
                          "No DCA Interfering TNNs found for Scenario " + oneLine + ".\n");
            }
            EXPECT_EQ(dm->entries(), 0);
        } else {
            const auto done = run(report, "4");
            EXPECT_EQ(report.sheetFiles.entries(), static_cast<size_t>(c.sheets));
            EXPECT_EQ(steeringValues(done.steeringText).at("NA_numfiles"), "5");
            dm->unlinkAllFiles();
        }
        EXPECT_EQ(report.procedureResultName(), "DCAAudit_procedure_result_3");
    }
    // The second count fails: its exception ends the run, the third never runs.
    std::string xml = deploymentSet();
    xml = withSelect(xml, "DCAAudit_procedure_result_1", "select 3");
    xml = withSelect(xml, "DCAAudit_procedure_result_2", "select no_such_column");
    useQuerySet(xml);
    HarnexDCAAuditReport report("DCAAudit", *connection, *dm, log);
    EXPECT_THROW(run(report, "4"), CvException);
    EXPECT_EQ(report.procedureResultName(), "DCAAudit_procedure_result_2");
    EXPECT_EQ(dm->entries(), 0);
}

// System 4 with ECP 40 and cells 1 to 5: cells 1 to 4 list 25 neighbours off the System.
TEST_F(RetryAuditTest, AReselectionSheetOfFourCellsAndTwentyFiveRows) {
    for (const char* sql :
         {"INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, "
          "parentinstance_id, fullkey, localkey) VALUES (400, 1, 1, NULL, '4', '4'), "
          "(401, 1, 2, 400, '4-40', '40')",
          "INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, "
          "parentinstance_id, fullkey, localkey) SELECT 4010 + n, 1, 3, 401, '4-40-' || n, "
          "n::text FROM generate_series(1, 5) n",
          "INSERT INTO cvn_instance (instance_id, entity_id, instance_name, label) SELECT "
          "instance_id, entity_id, 'I' || instance_id, 'L' || instance_id FROM "
          "cvn_instance_context WHERE instance_id IN (400, 401) OR instance_id BETWEEN 4011 AND "
          "4015",
          "INSERT INTO pm_scenario_instance (scenario_id, entity_id, instance_id) VALUES (41, 1, "
          "400)",
          "INSERT INTO hrx_cfg_cell2 SELECT 4, 40, n, 1, 'X' || n FROM generate_series(1, 5) n",
          "INSERT INTO hrx_cfg_resel_list SELECT 4010 + 1 + (n % 4), 4, 40, 1 + (n % 4), 1, 1, "
          "2, 1, 1, 1, 'D', 611, 1, 2, 3, 4 FROM generate_series(1, 25) n"})
        execute(sql);
    HarnexReselectionList report("ReselectionList", *connection, *dm, log);
    run(report, "41");
    const auto values = section(lines(report.nameForFileIndex(0).str()));
    EXPECT_EQ(values.at("NA_ColHeader1Start"), 10);
    EXPECT_EQ(values.at("NA_ColHeader2Start"), 18);
    EXPECT_EQ(values.at("NA_ColHeader3Start"), 18);
    EXPECT_EQ(values.at("NumIndRows"), 35);
    EXPECT_EQ(values.at("NumIndCols"), 12);
    EXPECT_EQ(section(lines(report.nameForFileIndex(1).str())).at("NumIndRows"), 3)
        << "an empty sheet 2: the three-line text";
}

}  // namespace
