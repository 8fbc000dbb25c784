// The reports laid out by their own definition (CDMA neighbour list, CDMA channel
// elements), run as the report program runs them: definitions of the test's own for the
// heading rows, the older control block and the checks, and the deployment definitions
// over the fixture network, rows checked against SQL and sheets by the sheet checker
// (--older); a full disk through the disk-full child.
#include <gtest/gtest.h>

#include <dirent.h>

#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cfgaudit/definedreports.h"
#include "cfgauditbase/harnexreportinfo.h"
#include "domtree/xmlelement.h"
#include "reportsupport/reportgatewaybuilder.h"
#include "testing/thrown.h"
#include "vendortestsupport/diskfullchild.h"
#include "vendortestsupport/fixtureradio.h"
#include "vendortestsupport/reportdb.h"
#include "vendortestsupport/reportrun.h"
#include "vendortestsupport/requestprobe.h"

namespace {

using tvtest::messageOf;

const char* const kMarker = "_Vell_Control_Information_";

// The older block's lines by name (the text after the first tab).
std::map<std::string, std::string> block(const std::vector<std::string>& lines) {
    std::map<std::string, std::string> out;
    size_t at = 0;
    while (at < lines.size() && lines[at] != kMarker) ++at;
    for (++at; at < lines.size() && lines[at] != kMarker; ++at) {
        const size_t tab = lines[at].find('\t');
        out[lines[at].substr(0, tab)] = lines[at].substr(tab + 1);
    }
    return out;
}

// Lines 10 up to the empty line before the block.
std::vector<std::string> body(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (size_t i = 9; i + 1 < lines.size() && lines[i + 1] != kMarker; ++i) out.push_back(lines[i]);
    return out;
}

std::string definition(const std::string& name, const std::string& inner) {
    return "<QUERY Name=\"" + name + "\">" + inner +
           "<SELECTS><SELECT Name=\"Body\"/></SELECTS><FORMATTING><FORMAT PageOrient=\"2\""
           " SpanRow=\"2\" SpanColBegin=\"1TAB2\" SpanColEnd=\"3\" CR_RptHeaderStart=\"1\""
           " CR_RptHeaderEnd=\"6\" CR_ColHeaderStart=\"8\" CR_ColHeaderEnd=\"9\""
           " CR_DataRowStart=\"10\" CR_DataColStart=\"1\"/></FORMATTING></QUERY>";
}

std::string ownSet(const std::string& definitions) {
    return "<QUERYSET>" + definitions +
           "<QUERY Name=\"Body\" Select=\"select r from vt_rows\"><FIELDS><FIELD Name=\"a\"/>"
           "<FIELD Name=\"b\"/></FIELDS></QUERY>"
           "<QUERY Name=\"ScenarioReportEcpLoadTime\" Select=\"select 1 where %instance = 0\"/>"
           "</QUERYSET>";
}

class DefinedTest : public tvtest::ReportDb {
  protected:
    void SetUp() override {
        ReportDb::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const std::string& sql : tvtest::radioFixtureSql()) {
            execute(sql);
            if (HasFatalFailure()) return;
        }
        probe = std::make_unique<tvtest::RequestProbe>(
            *connection, [this](const std::string& request) -> std::optional<std::string> {
                if (request.find("CR_CP_CDMACE") != std::string::npos) ++procedureCalls;
                if (countRows && request.find("b.cell_series = 2") != std::string::npos)
                    return tvtest::cannedRows(*countRows);
                if (request.find("from vt_rows") == std::string::npos) return std::nullopt;
                return tvtest::cannedRows(canned);
            });
    }
    void TearDown() override {
        probe.reset();
        ReportDb::TearDown();
    }
    void run(HarnexConfigReport& report, const std::string& scenarioId) {
        tvtest::TaskNames names;
        names.scenarioId = scenarioId;
        names.templateName = "Template";
        auto info = tvtest::taskInfo(names);
        tvtest::runReport(report, *dm, *connection, *info);
    }
    std::string sheetOf(HarnexSingleSheetScenarioReport& report) {
        return dm->streamFilename(report.fileIndex).str();
    }
    // The files in the spool folder.
    std::vector<std::string> spooled() {
        std::vector<std::string> out;
        if (DIR* d = opendir(spool.str().c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') out.emplace_back(e->d_name);
            closedir(d);
        }
        return out;
    }
    std::vector<std::string> canned;
    // When set, the answer to the series II count.
    std::optional<std::vector<std::string>> countRows;
    int procedureCalls = 0;
    std::unique_ptr<tvtest::RequestProbe> probe;
};

TEST_F(DefinedTest, NeighborListHeadingsFromItsDefinition) {
    useQuerySet(ownSet(
        definition("Both", "<HEADINGS><FIRST><COLUMN Name=\"A\"/><COLUMN Name=\"B\"/>"
                           "<COLUMN Name=\"C\"/></FIRST><SECOND><COLUMN Name=\"X\"/>"
                           "<COLUMN Name=\"Y\"/></SECOND></HEADINGS>") +
        definition("FirstOnly", "<HEADINGS><FIRST><COLUMN Name=\"A\"/><COLUMN/></FIRST></HEADINGS>")));
    canned = {"1|2", "3|4", "5|6"};
    HarnexCdmaNeighborListReport both("Both", *probe, *dm, log);
    run(both, "1");
    std::vector<std::string> l = lines(sheetOf(both));
    ASSERT_GT(l.size(), 9u);
    EXPECT_EQ(l[5], "NBR List: 0 = Principal Neighbor List; 1,2 = Alternate Neighbor List Number");
    EXPECT_EQ(l[6], "");
    EXPECT_EQ(l[7], "A\tB\tC\t");
    EXPECT_EQ(l[8], "X\tY\t");
    EXPECT_EQ(body(l), (std::vector<std::string>{"1\t2", "3\t4", "5\t6"}));
    auto b = block(l);
    EXPECT_EQ(b["NumIndCols"], "2");
    EXPECT_EQ(b["NumIndRows"], "3");
    EXPECT_EQ(b["SpanColBegin"], "1\t2");
    // The scenario base's own section is not written.
    for (const std::string& line : l) EXPECT_NE(line, "_VELL_Control_Information_");
    EXPECT_EQ(sheetCheckWith(sheetOf(both), "--older"), "");

    canned = {};
    HarnexCdmaNeighborListReport firstOnly("FirstOnly", *probe, *dm, log);
    run(firstOnly, "1");
    l = lines(sheetOf(firstOnly));
    EXPECT_EQ(l[7], "A\t\t");
    EXPECT_EQ(l[8], "");
    b = block(l);
    EXPECT_EQ(b["NumIndCols"], "0");
    EXPECT_EQ(b["NumIndRows"], "0");
}

TEST_F(DefinedTest, NeighborListOnAFullDisk) {
    const long limit = 600;  // the header and headings fit, the rows do not
    canned.assign(60, "abcdefgh|ijklmnop");
    useQuerySet(ownSet(definition("Both", "<HEADINGS><SECOND><COLUMN Name=\"X\"/>"
                                          "<COLUMN Name=\"Y\"/></SECOND></HEADINGS>")));
    const tvtest::DiskFullRun child = tvtest::runWithFileSizeLimit(limit, [&]() -> std::string {
        dm->populateScenarioInstanceTable("1", "ECP");
        tvtest::TaskNames names;
        auto info = tvtest::taskInfo(names);
        HarnexCdmaNeighborListReport report("Both", *probe, *dm, log);
        report.configure(*info);
        try {
            report.generate();
        } catch (const CvException& e) {
            return e.why();
        }
        return "no exception";
    });
    ASSERT_EQ(child.status, 0) << child.report;
    EXPECT_EQ(child.report, "Unable to write all of the report - check disk space");
}

TEST_F(DefinedTest, NeighborListOverTheFixtureNetwork) {
    HarnexCdmaNeighborListReport report("CdmaNeighborListReport", *connection, *dm, log);
    run(report, "1");
    const std::vector<std::string> l = lines(sheetOf(report));
    const std::vector<std::string> expected = select(
        "SELECT ecp || '|' || cell || '|' || sector || '|' || list_no || '|' || position || '|'"
        " || nbr_cell FROM hrx_cfg_cdma_nbr_position ORDER BY ecp, cell, sector, list_no, position");
    ASSERT_FALSE(expected.empty());
    std::vector<std::string> got;
    for (const std::string& line : body(l)) {
        std::vector<std::string> v;
        std::istringstream in(line);
        for (std::string cell; std::getline(in, cell, '\t');) v.push_back(cell);
        ASSERT_EQ(v.size(), 9u) << line;
        got.push_back(v[0] + "|" + v[1] + "|" + v[3] + "|" + v[4] + "|" + v[5] + "|" + v[7]);
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(block(l)["NumIndCols"], "9");
    EXPECT_EQ(sheetCheckWith(sheetOf(report), "--older"), "");
}

TEST_F(DefinedTest, ChannelElementsOnlyForSeriesIICells) {
    // Scenario 2 holds ECP 10's cells (series 1): refused before any file.
    {
        HarnexCdmaCeReport report("CdmaCeReport", *probe, *dm, log);
        std::string message = "(no exception)", context;
        bool refusal = false;
        try {
            run(report, "2");
        } catch (const ReportMessageException& e) {
            refusal = true;
            message = e.why();
            context = e.context();
        }
        EXPECT_TRUE(refusal);
        EXPECT_EQ(message,
                  "No Series II cells in scenario. Report not generated. Choose a scenario with "
                  "Series II cells.");
        EXPECT_NE(context.find("PREBUILD"), std::string::npos);
        EXPECT_TRUE(spooled().empty());
        EXPECT_EQ(procedureCalls, 0);
        const auto& calls = scenario->calls();
        EXPECT_NE(std::find(calls.begin(), calls.end(), "populateTempScenarioTable(Cell,2)"),
                  calls.end());
    }
    // Scenario 3 holds ECP 3's cells (series 2): written, the procedure's rows in the body.
    HarnexCdmaCeReport report("CdmaCeReport", *probe, *dm, log);
    run(report, "3");
    EXPECT_EQ(procedureCalls, 1);
    const std::vector<std::string> l = lines(sheetOf(report));
    EXPECT_EQ(l[3].rfind("System:ECP:Date/Time of Data:  2:3:", 0), 0u) << l[3];
    EXPECT_EQ(l[4], "Template");
    const std::vector<std::string> expected = select(
        "SELECT e.ecp || '\t' || e.cell || '\t' || i.instance_name || '\t' || e.board || '\t' ||"
        " e.ce_count || '\t' || e.ce_in_service || '\t' || e.status FROM hrx_cfg_channel_element"
        " e JOIN cvn_instance i ON i.instance_id = e.cell_instance_id JOIN hrx_ent_cell c ON"
        " c.instance_id = e.cell_instance_id AND c.cell_series = 2 WHERE e.ecp = 3 ORDER BY"
        " e.ecp, e.cell, e.board");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(body(l), expected);
    EXPECT_EQ(block(l)["NumIndCols"], "7");
    EXPECT_EQ(sheetCheckWith(sheetOf(report), "--older"), "");
}

TEST_F(DefinedTest, ChannelElementChecksAndProcedureElement) {
    const std::string headings = "<HEADINGS><SECOND><COLUMN Name=\"X\"/><COLUMN Name=\"Y\"/>"
                                 "</SECOND></HEADINGS>";
    useQuerySet(ownSet(
        definition("Unknown", "<PREPROCESS><CHECK for=\"Foo\"/><CHECK for=\"seriesIIcells\"/>"
                              "</PREPROCESS><STOREDPROCS><CDMACE proc=\"CR_CP_CDMACE\"/>"
                              "</STOREDPROCS>" + headings) +
        definition("NoProc", "<PREPROCESS><CHECK for=\"Foo\"/></PREPROCESS>" + headings)));
    canned = {"1|2"};
    // "Foo" is logged and passed over; "seriesIIcells" in another case runs the check,
    // which scenario 3 passes.
    HarnexCdmaCeReport unknown("Unknown", *probe, *dm, log);
    run(unknown, "3");
    EXPECT_EQ(log.count("Warning: Unknown preprocess XML attribute: Foo\n"), 1u);
    EXPECT_EQ(procedureCalls, 1);
    const std::vector<std::string> l = lines(sheetOf(unknown));
    EXPECT_EQ(body(l), (std::vector<std::string>{"1\t2"}));
    EXPECT_EQ(block(l)["NumIndRows"], "1");
    EXPECT_EQ(block(l)["NumIndCols"], "2");

    const size_t files = spooled().size();
    HarnexCdmaCeReport noProc("NoProc", *probe, *dm, log);
    EXPECT_EQ(messageOf([&] { run(noProc, "3"); }),
              "Query definition NoProc has no STOREDPROCS.CDMACE element");
    EXPECT_EQ(spooled().size(), files);
    // Checked before the checks ran: no second warning.
    EXPECT_EQ(log.count("Warning: Unknown preprocess XML attribute: Foo\n"), 1u);
}

TEST_F(DefinedTest, OnlyACountOfZeroRefusesTheReport) {
    const struct {
        std::vector<std::string> rows;
        bool refused;
    } cases[] = {{{"0"}, true},       {{"abc"}, true},   {{"5"}, false},
                 {{}, false},         {{"0|0"}, false},  {{"0", "0"}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.rows));
        countRows = c.rows;
        HarnexCdmaCeReport report("CdmaCeReport", *probe, *dm, log);
        const std::string message = messageOf([&] { run(report, "3"); });
        EXPECT_EQ(message != "(no exception)", c.refused) << message;
        if (!c.refused) {
            EXPECT_EQ(sheetCheckWith(sheetOf(report), "--older"), "");
        }
    }
}

}  // namespace
