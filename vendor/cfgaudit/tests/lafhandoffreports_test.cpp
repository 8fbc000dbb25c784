// The directed-handoff neighbour lists of a voice LAF and their inverse over the fixture
// network and its LAFs (vendortestsupport's lafnetwork.h): the procedure call with the
// LAF's local numbers (stub procedures that log their arguments and fill the table the
// select query reads), the sheet against the rows in the database and the sheet checker,
// the deployment procedures over a small network of entries, the definition variants and
// the full disk.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cfgaudit/lafhandoffreports.h"
#include "cfgauditbase/harnexreportinfo.h"
#include "domtree/xmlelement.h"
#include "kitext/exception.h"
#include "testing/thrown.h"
#include "vendortestsupport/diskfullchild.h"
#include "vendortestsupport/lafnetwork.h"
#include "vendortestsupport/reportdb.h"
#include "vendortestsupport/reportrun.h"

namespace {

using tvtest::messageOf;

const char kFormat[] =
    "<FORMATTING><FORMAT PageOrient=\"2\" CR_RptHeaderStart=\"1\" CR_RptHeaderEnd=\"5\""
    " CR_ColHeaderStart=\"7\" CR_ColHeaderEnd=\"8\" CR_DataRowStart=\"9\""
    " CR_DataColStart=\"1\"/></FORMATTING>";

// A report definition over the stub rows: headings, the procedure element, the select.
std::string definition(const std::string& name, const std::string& headings,
                       const std::string& procedures) {
    return "<QUERY Name=\"" + name + "\"><HEADINGS>" + headings + "</HEADINGS>" + procedures +
           "<SELECTS><SELECT Name=\"VtHandoffRows\"/></SELECTS>" + kFormat + "</QUERY>";
}

const char kHeadings[] =
    "<FIRST><COLUMN Name=\"A\"/><COLUMN Name=\"B\"/><COLUMN Name=\"C\"/></FIRST>"
    "<SECOND><COLUMN Name=\"N\"/><COLUMN/><COLUMN Name=\"Y\"/><COLUMN Name=\"W\"/></SECOND>";

// The older control block of a sheet of that many columns and rows.
std::vector<std::string> block(int columns, int rows) {
    return {"", "_Vell_Control_Information_", "NumIndCols\t" + std::to_string(columns),
            "NumIndRows\t" + std::to_string(rows), "PageOrient\t2", "CR_RptHeaderStart\t1",
            "CR_RptHeaderEnd\t5", "CR_ColHeaderStart\t7", "CR_ColHeaderEnd\t8",
            "CR_DataRowStart\t9", "CR_DataColStart\t1", "_Vell_Control_Information_"};
}

// The lines as one text, for a failure message.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

std::string tabs(std::string row) {
    for (char& c : row)
        if (c == '|') c = '\t';
    return row;
}

class HandoffTest : public tvtest::ReportDb {
  protected:
    void SetUp() override {
        ReportDb::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const std::string& sql : tvtest::lafNetworkSql()) {
            execute(sql);
            if (HasFatalFailure()) return;
        }
        for (const char* sql : {
                 "CREATE TABLE IF NOT EXISTS hrx_cfg_reports.call_log (proc text, args integer[])",
                 "DELETE FROM hrx_cfg_reports.call_log",
                 "CREATE TABLE IF NOT EXISTS vt_dh_seed (n integer, x text, y text)",
                 "DELETE FROM vt_dh_seed",
                 "INSERT INTO vt_dh_seed VALUES (1, 'a', ' b '), (2, 'C d', ''), (3, 'e', 'F')",
                 "CREATE TABLE IF NOT EXISTS vt_dh_rows (n integer, x text, y text, w integer)",
                 "DELETE FROM vt_dh_rows",
                 "CREATE OR REPLACE FUNCTION hrx_cfg_reports.vt_dh4(integer, integer, integer,"
                 " integer) RETURNS void LANGUAGE sql AS $$ INSERT INTO hrx_cfg_reports.call_log"
                 " VALUES ('vt_dh4', ARRAY[$1, $2, $3, $4]); DELETE FROM vt_dh_rows; INSERT INTO"
                 " vt_dh_rows SELECT n, x, y, $3 FROM vt_dh_seed $$",
                 "CREATE OR REPLACE FUNCTION hrx_cfg_reports.vt_dh5(integer, integer, integer,"
                 " integer, integer) RETURNS void LANGUAGE sql AS $$ INSERT INTO"
                 " hrx_cfg_reports.call_log VALUES ('vt_dh5', ARRAY[$1, $2, $3, $4, $5]); DELETE"
                 " FROM vt_dh_rows; INSERT INTO vt_dh_rows SELECT n, x, y, $5 FROM vt_dh_seed"
                 " WHERE n < 3 $$",
                 // LAF 110111 (local number 3): System 1, ECP 7, Cell 105, Antenna 2.
                 "UPDATE cvn_instance_context SET localkey = '7' WHERE instance_id = 110",
                 "UPDATE cvn_instance_context SET localkey = '105' WHERE instance_id = 1101",
                 "UPDATE cvn_instance_context SET localkey = '2' WHERE instance_id = 11011",
             }) {
            execute(sql);
            if (HasFatalFailure()) return;
        }
        info = tvtest::taskInfo(tvtest::TaskNames{});
    }
    // The deployment set with the test's definitions added.
    void addDefinitions(const std::string& more) {
        std::ifstream in(CFGAUDIT_QUERYDEFS);
        std::stringstream text;
        text << in.rdbuf();
        std::string set = text.str();
        const std::string rows =
            "<QUERY Name=\"VtHandoffRows\" Select=\"select n, x, y, w from vt_dh_rows order by"
            " n\"><FIELDS><FIELD Name=\"n\"/><FIELD Name=\"x\"/><FIELD Name=\"y\"/>"
            "<FIELD Name=\"w\"/></FIELDS></QUERY>";
        set.insert(set.rfind("</QUERYSET>"), rows + more);
        useQuerySet(set);
    }
    void run(HarnexConfigReport& report, int laf = 110111) {
        tvtest::runLafReport(report, *dm, *connection, *info, laf, 2);
    }
    std::string path(HarnexSingleSheetScenarioReport& report) {
        return dm->streamFilename(report.fileIndex).str();
    }
    std::vector<std::string> calls() {
        return select("select proc || ':' || array_to_string(args, ',') from"
                      " hrx_cfg_reports.call_log");
    }
    // The procedure requests sent since `from`.
    int procedureRequests(size_t from) {
        int n = 0;
        const auto& r = connection->requests();
        for (size_t i = from; i < r.size(); ++i)
            if (r[i].find("HRX_CFG_Reports") != std::string::npos) ++n;
        return n;
    }
    std::unique_ptr<HarnexReportInfo> info;
};

TEST_F(HandoffTest, ProcedureGetsTheLocalNumbersAndTheSheetHoldsItsRows) {
    addDefinitions(definition("VtHandoff", kHeadings,
                              "<STOREDPROCS><CDHNL proc=\"vt_dh4\"/></STOREDPROCS>") +
                   definition("VtHandoffInv", kHeadings,
                              "<STOREDPROCS><CDHNL proc=\"vt_dh5\"/></STOREDPROCS>"));
    struct Case {
        bool inverse;
        const char* name;
        const char* title;
        const char* call;
    };
    const Case cases[] = {
        {false, "VtHandoff", "CDMA DIRECTED HANDOFF NEIGHBOR LIST (CDHNL) REPORT",
         "vt_dh4:1,7,105,2"},
        {true, "VtHandoffInv", "CDMA INVERSE DIRECTED HANDOFF NEIGHBOR (CDHNL) REPORT",
         "vt_dh5:1,7,105,2,3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        execute("DELETE FROM hrx_cfg_reports.call_log");
        std::unique_ptr<HarnexLAFScenarioReport> report;
        if (c.inverse)
            report = std::make_unique<HarnexLAF_CDMA_InvCDHNL>(c.name, *connection, *dm, log);
        else
            report = std::make_unique<HarnexLAF_CDMA_CDHNL>(c.name, *connection, *dm, log);
        run(*report);
        EXPECT_EQ(calls(), std::vector<std::string>{c.call});
        const std::vector<std::string> l = lines(path(*report));
        std::vector<std::string> rows;
        for (const std::string& r : select("select n, x, y, w from vt_dh_rows order by n"))
            rows.push_back(tabs(r));
        ASSERT_FALSE(rows.empty());
        ASSERT_EQ(l.size(), 8 + rows.size() + 12);
        EXPECT_EQ(l[0], std::string(45, ' ') + c.title);
        EXPECT_EQ(l[1].substr(0, 6), "ECP:  ");
        EXPECT_EQ(l[5], "");
        EXPECT_EQ(l[6], "A\tB\tC\t");
        EXPECT_EQ(l[7], "N\t\tY\tW\t");
        EXPECT_EQ(std::vector<std::string>(l.begin() + 8, l.end() - 12), rows);
        EXPECT_EQ(std::vector<std::string>(l.end() - 12, l.end()),
                  block(4, static_cast<int>(rows.size())));
        EXPECT_EQ(sheetCheckWith(path(*report), "--older --titled"), "");
    }
}

TEST_F(HandoffTest, DeploymentProceduresListTheEntriesOfTheLaf) {
    // LAF 110111 with its fixture numbers: System 1, ECP 10, Cell 1, Antenna 1, SG 3.
    execute("UPDATE cvn_instance_context SET localkey = '10' WHERE instance_id = 110");
    execute("UPDATE cvn_instance_context SET localkey = '1' WHERE instance_id IN (1101, 11011)");
    execute("DELETE FROM hrx_cfg_cdma_dhnl");
    execute("INSERT INTO hrx_cfg_cdma_dhnl VALUES"
            // the LAF's own entries, any SG
            " (1, 10, 1, 1, 3, 1, 1, 10, 2, 1, NULL, 1, 102),"
            " (1, 10, 1, 1, 0, 2, 1, 2, 1, 1, 2, 1, 101),"
            // another antenna, ECP or System
            " (1, 10, 1, 2, 3, 1, 1, 10, 2, 2, NULL, 1, 102),"
            " (1, 2, 1, 1, 3, 1, 1, 10, 2, 2, NULL, 1, 101),"
            " (2, 10, 1, 1, 3, 1, 2, 3, 1, 1, NULL, 1, 101),"
            // naming the LAF: any SG, its SG; another SG, antenna or System
            " (1, 10, 2, 1, 0, 1, 1, 10, 1, 1, NULL, 1, 101),"
            " (1, 10, 2, 2, 1, 3, 1, 10, 1, 1, 3, 0, 101),"
            " (1, 10, 2, 2, 1, 4, 1, 10, 1, 1, 2, 0, 101),"
            " (1, 2, 1, 1, 0, 1, 1, 10, 1, 2, NULL, 1, 101),"
            " (2, 3, 1, 1, 0, 1, 2, 10, 1, 1, NULL, 1, 101)");
    struct Case {
        bool inverse;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {false,
         {"1\t10\t1\t1\t0\t2\t1\t2\t1\t1\t2\t1\t101", "1\t10\t1\t1\t3\t1\t1\t10\t2\t1\t\t1\t102"}},
        {true,
         {"1\t10\t2\t1\t0\t1\t1\t10\t1\t1\t\t1\t101", "1\t10\t2\t2\t1\t3\t1\t10\t1\t1\t3\t0\t101"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inverse);
        std::unique_ptr<HarnexLAFScenarioReport> report;
        if (c.inverse)
            report = std::make_unique<HarnexLAF_CDMA_InvCDHNL>("LAFCDMAInvCDHNLReport",
                                                               *connection, *dm, log);
        else
            report = std::make_unique<HarnexLAF_CDMA_CDHNL>("LAFCDMACDHNLReport", *connection,
                                                            *dm, log);
        run(*report);
        const std::vector<std::string> l = lines(path(*report));
        ASSERT_EQ(l.size(), 8 + c.rows.size() + 12) << joined(l);
        EXPECT_EQ(l[7], "SYSTEM\tECP\tNUM\tANT\tSG\tPOS\tSYSTEM\tECP\tCELL\tANT\tSG\tCLASS\tDCS\t");
        EXPECT_EQ(std::vector<std::string>(l.begin() + 8, l.end() - 12), c.rows);
        EXPECT_EQ(std::vector<std::string>(l.end() - 12, l.end()),
                  block(13, static_cast<int>(c.rows.size())));
        EXPECT_EQ(sheetCheckWith(path(*report), "--older --titled"), "");
    }
}

TEST_F(HandoffTest, DefinitionVariants) {
    addDefinitions(
        definition("VtNoSecond", "<FIRST><COLUMN Name=\"A\"/><COLUMN/></FIRST>",
                   "<STOREDPROCS><CDHNL proc=\"vt_dh4\"/></STOREDPROCS>") +
        definition("VtNoElement", kHeadings, "") +
        definition("VtNoProc", kHeadings, "<STOREDPROCS><CDHNL/></STOREDPROCS>"));

    // Without second-row headings: an empty row 2 and no columns; the procedure still runs.
    HarnexLAF_CDMA_CDHNL noSecond("VtNoSecond", *connection, *dm, log);
    run(noSecond);
    const std::vector<std::string> l = lines(path(noSecond));
    ASSERT_EQ(l.size(), 8u + 3u + 12u);
    EXPECT_EQ(l[6], "A\t\t");
    EXPECT_EQ(l[7], "");
    EXPECT_EQ(l[13], "NumIndCols\t0");
    EXPECT_EQ(l[14], "NumIndRows\t3");
    EXPECT_EQ(calls(), std::vector<std::string>{"vt_dh4:1,7,105,2"});

    // A local number that is not a number passes 0 (set after the head, whose statements
    // take the local numbers as text).
    execute("DELETE FROM hrx_cfg_reports.call_log");
    HarnexLAF_CDMA_CDHNL notNumber("VtNoSecond", *connection, *dm, log);
    info->setActiveInstance(110111, 2);
    notNumber.configure(*info);
    notNumber.preBuild();
    execute("UPDATE cvn_instance_context SET localkey = 'x' WHERE instance_id = 1101");
    notNumber.buildReport();
    EXPECT_EQ(calls(), std::vector<std::string>{"vt_dh4:1,7,0,2"});
    execute("UPDATE cvn_instance_context SET localkey = '105' WHERE instance_id = 1101");

    // Without the procedure element: refused before any procedure request.
    execute("DELETE FROM hrx_cfg_reports.call_log");
    for (bool inverse : {false, true}) {
        SCOPED_TRACE(inverse);
        std::unique_ptr<HarnexLAFScenarioReport> report;
        if (inverse)
            report = std::make_unique<HarnexLAF_CDMA_InvCDHNL>("VtNoElement", *connection, *dm, log);
        else
            report = std::make_unique<HarnexLAF_CDMA_CDHNL>("VtNoElement", *connection, *dm, log);
        const size_t from = connection->requests().size();
        EXPECT_EQ(messageOf([&] { run(*report); }),
                  "Query definition VtNoElement has no STOREDPROCS.CDHNL element");
        EXPECT_EQ(procedureRequests(from), 0);
    }
    EXPECT_TRUE(calls().empty());

    // Without "proc": the name is the package and a point, and the look-up's own failure
    // comes out, as a direct call of that name gives it.
    HarnexLAF_CDMA_CDHNL noProc("VtNoProc", *connection, *dm, log);
    const std::string failure = messageOf([&] { run(noProc); });
    HarnexLAF_CDMA_CDHNL probe("VtNoProc", *connection, *dm, log);
    std::vector<int> ids{1, 7, 0, 2};
    const std::string direct =
        messageOf([&] { probe.executeStoredProc("", "HRX_CFG_Reports", &ids, nullptr); });
    EXPECT_NE(direct, "(no exception)");
    EXPECT_EQ(failure, direct);
    EXPECT_TRUE(calls().empty());
}

TEST_F(HandoffTest, FullDiskHasTheOneBlankMessage) {
    addDefinitions(definition("VtHandoff", kHeadings,
                              "<STOREDPROCS><CDHNL proc=\"vt_dh4\"/></STOREDPROCS>"));
    // The sheet's size and where its data rows start, from a run without a limit.
    HarnexLAF_CDMA_CDHNL whole("VtHandoff", *connection, *dm, log);
    run(whole);
    const std::vector<std::string> l = lines(path(whole));
    ASSERT_GT(l.size(), 9u);
    long size = 0, dataStart = 0;
    for (size_t i = 0; i < l.size(); ++i) {
        if (i == 8) dataStart = size;
        size += static_cast<long>(l[i].size()) + 1;
    }
    // Within the control block, and within the data rows (the later writes fail too).
    for (long limit : {size - 10, dataStart + 4}) {
        SCOPED_TRACE(limit);
        const tvtest::DiskFullRun child = tvtest::runWithFileSizeLimit(limit, [&]() -> std::string {
            info->setActiveInstance(110111, 2);
            HarnexLAF_CDMA_CDHNL report("VtHandoff", *connection, *dm, log);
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
}

}  // namespace
