// The neighbour audits over every System of a scenario, run as the report program runs
// them over the fixture network with AMPS neighbour lists that hold one seeded fault per
// finding: the real procedure inside the report's transaction, the deployment query set,
// every sheet checked by the sheet checker.
#include <gtest/gtest.h>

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

class NeighbourAuditTest : public tvtest::ReportDb {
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
                 "(2, 3, 2, 1, 300, 3, 'D', 1, 6), (2, 3, 2, 1, 301, 3, 'D', 1, 6)"}) {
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

// The listing face and its neighbour's keys per sheet (columns picked by index), each
// seeded fault once.
struct Expected {
    std::vector<int> columns;
    std::vector<std::string> rows;
};

TEST_F(NeighbourAuditTest, EverySeededFaultOnItsOwnSheet) {
    auto report = group12();
    const auto done = run(*report, "1");
    const HarnexNeighbourAuditKind& kind = HarnexGroup1_2NA::kind;
    ASSERT_EQ(report->sheetFiles.entries(), 7u);
    EXPECT_EQ(dm->entries(), 8) << "the sheets and the steering file";
    const Expected expected[] = {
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
    };
    for (int i = 0; i < 7; ++i) {
        const HarnexFindingSheet& sheet = kind.sheets[i];
        SCOPED_TRACE(sheet.sheetTitle);
        const std::string path = report->nameForFileIndex(i).str();
        EXPECT_EQ(sheetCheck(path, true), "");
        const auto lines = this->lines(path);
        std::vector<std::string> keys;
        for (const std::string& row : rowsAfter(lines, chomp(sheet.detailHeading2)))
            keys.push_back(fieldsOf(row, expected[i].columns));
        EXPECT_EQ(keys, expected[i].rows);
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
    EXPECT_EQ(steering.at("NA_numfiles"), "7");
    const char* labels[] = {"Off-Sys Nbrs", "Unk DCS",     "Unk Cells", "Unk Faces",
                            "Non-Rec HO",   "Nbr Grp 1-2", "Co-Chan"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(steering.at("NA_lab" + std::to_string(i + 1)), labels[i]);
        EXPECT_EQ(steering.at("NA_file" + std::to_string(i + 1)),
                  report->nameForFileIndex(i).str());
    }
}


// The number of line ends of a text.
int lineEnds(const std::string& text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

TEST_F(NeighbourAuditTest, AFaultFreeScenarioAfterAFaultyOneOnTheSameConnection) {
    auto first = group12();
    run(*first, "1");
    auto report = group12();
    const std::string name = " Net  A";  // inserted unchanged, blanks included
    run(*report, "2", name);
    ASSERT_EQ(report->sheetFiles.entries(), 7u);
    for (int i = 0; i < 7; ++i) {
        const HarnexFindingSheet& sheet = HarnexGroup1_2NA::kind.sheets[i];
        SCOPED_TRACE(sheet.sheetTitle);
        const std::string path = report->nameForFileIndex(i).str();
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
    auto report = group12();
    try {
        run(*report, "31", "North");
        ADD_FAILURE() << "no exception";
    } catch (const ReportMessageException& e) {
        EXPECT_EQ(std::string(e.why()), "No AMPS Group 1 or Group 2 Neighbors found for Scenario North.\n");
        EXPECT_TRUE(e.context().contains("PREBUILD")) << e.asString();
    }
    EXPECT_EQ(dm->entries(), 0) << "no file";
    bool called = false;
    for (const std::string& r : connection->requests())
        called = called ||
                 (r.find("<PROCEDURE Name=\"HRX_CFG_Reports.NA_AMPSNBRAUDIT\">") != std::string::npos &&
                  r.find("<ARG Type=\"INT\" Value=\"31\"/>") != std::string::npos);
    EXPECT_TRUE(called);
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

}  // namespace
