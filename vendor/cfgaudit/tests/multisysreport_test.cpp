// The multi-system base with an audit of the test's own (a stub procedure in
// hrx_cfg_reports that logs its call and fills a result table, count queries of the test's
// query set) over the fixture network and three more Systems and ECPs, run as the report
// program runs it: the instance table loaded and ordered, the procedure's rows counted for
// the Systems, the nine-line header, and the stops before any sheet. The program runs with
// TIME_TRACE set.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cfgaudit/multisysreport.h"
#include "cfgauditbase/harnexreportinfo.h"
#include "dictmodel/instances.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "qiface/transactionquery.h"
#include "reportsupport/reportgatewaybuilder.h"
#include "testing/capture.h"
#include "testing/thrown.h"
#include "tracelog/trace.h"
#include "vendortestsupport/reportdb.h"
#include "vendortestsupport/reportrun.h"

namespace {

using tvtest::messageOf;

// Each placeholder that must be replaced once appears a second time inside a length()
// test: replaced, it would no longer be four (three) characters long.
const char* const kQuerySet =
    "<QUERYSET><QUERY Name=\"MSysAudit\"/>"
    "<QUERY Name=\"MSysCount\" Select=\"select count(*) from vt_msys_result where system_key in "
    "%ids and length('%ids') = 4\"/>"
    "<QUERY Name=\"MultiSysScenario_CountEcp\" Select=\"select count(*) from %tbl where "
    "ecp_instance_id = %id and length('%tbl') = 4 and length('%id') = 3\"/>"
    "<QUERY Name=\"MultiSysScenario_CountEcpTmp\" Select=\"select sys, ecp, n from %tbl where "
    "length('%tbl') = 4 order by sys, ecp\"/>"
    "<QUERY Name=\"MSysDetail\" Select=\"select sys, ecp, n from vt_off order by sys, ecp\">"
    "<FIELDS><FIELD Name=\"sys\"/><FIELD Name=\"ecp\"/><FIELD Name=\"n\"/></FIELDS></QUERY>"
    "<QUERY Name=\"ScenarioReportEcpLoadTime\" Select=\"select to_char(load_time, "
    "'YYYY-MM-DD HH24:MI:SS') from hrx_cfg_ecp_load where instance_id = %instance order by "
    "load_time desc\"/>"
    "</QUERYSET>";

class TestMultiSys : public HarnexMultiSysScenarioReport {
  public:
    using HarnexMultiSysScenarioReport::HarnexMultiSysScenarioReport;
    RWEString procedureName() override { return "hrx_cfg_reports.vt_msys"; }
    RWEString procedureResultName() override { return "MSysCount"; }
    RWEString emptyErrorMessage() override { return "No multi-system findings"; }
    void buildReport() override {
        newStream();
        populationLabel = "Non-Recip";
        populationTable = reportTable.c_str();
        sheetTitle = "Off System";
        findingLabel = "Off-Sys";
        findingTable = "vt_off";
        generateHeader();
        headerEnd = CR_RptHeaderEnd;
        if (checkTotalRecords("\nnone\n", 2) != 0) {
            colHeader1Start = colHeader2Start = colHeader3Start = 10;
            output("SYS\tECP\tN\nNUM\tNUM\tN\n");
            NumIndRows = outputQueryByName("MSysDetail", *currentStream()) + 2;
            NumIndCols = 3;
        }
        generateControlInfo();
    }
    // The instance ids in the order held.
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (RWCollectable* c : _instances)
            out.push_back(static_cast<PREntityInstance*>(c)->id().str());
        return out;
    }
    size_t localKeyCount() const { return _localKeys.entries(); }
    std::string reportTable = "vt_pop";
    int headerEnd = 0;
};

// Forwards to the fixture's connection; the reply to a request whose text names `marker`
// passes through `rewrite` (which owns it and answers the reply to give). Replies that the
// in-process server does not make (a short row, no row element) come in this way.
class RewriteReply : public XMLQueryInterface {
  public:
    using Rewrite = std::function<CvXMLElement*(CvXMLElement*)>;
    RewriteReply(XMLQueryInterface& next, std::string marker, Rewrite rewrite)
        : _next(next), _marker(std::move(marker)), _rewrite(std::move(rewrite)) {}
    CvXMLElement* executeQuery(CvXMLElement& query) override {
        CvXMLElement* reply = _next.executeQuery(query);
        if (CvXMLio::writeToString(&query).str().find(_marker) == std::string::npos) return reply;
        return _rewrite(reply);
    }

  private:
    XMLQueryInterface& _next;
    std::string _marker;
    Rewrite _rewrite;
};

// A reply of the given rows, one OBJECT each.
std::string reply(const std::vector<std::string>& rows) {
    std::string objects;
    for (const std::string& r : rows) objects += "<OBJECT Class=\"Table1\">" + r + "</OBJECT>";
    return "<RESPONSE><DATASET><DATA>" + objects + "</DATA></DATASET></RESPONSE>";
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The lines that start with the prefix.
std::vector<std::string> starting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& l : linesOf(text))
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}

size_t position(const std::vector<std::string>& ids, const std::string& id) {
    for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == id) return i;
    return ids.size();
}

class MultiSysTest : public tvtest::ReportDb {
  protected:
    void SetUp() override {
        ReportDb::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* sql :
             {// System 300 (key 10) with ECP 301; ECPs 111 (1-1) and 113 (1-3) of System
              // 100; ECP 120 without a System.
              "INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, "
              "parentinstance_id, fullkey, localkey) VALUES (300, 1, 1, NULL, '10', '10'), "
              "(301, 1, 2, 300, '10-1', '1'), (111, 1, 2, 100, '1-1', '1'), "
              "(113, 1, 2, 100, '1-3', '3'), (120, 1, 2, NULL, '9-1', '1')",
              "INSERT INTO pm_scenario_instance (scenario_id, entity_id, instance_id) VALUES "
              "(7, 1, 100), (7, 1, 200), (7, 1, 300), (8, 2, 111), (8, 2, 113), (12, 2, 120)",
              "INSERT INTO hrx_cfg_ecp_load VALUES (111, '2004-05-01 08:00:00')",
              "CREATE TABLE IF NOT EXISTS hrx_cfg_reports.call_log (proc text, arg integer)",
              "DELETE FROM hrx_cfg_reports.call_log",
              "CREATE TABLE IF NOT EXISTS vt_msys_seed (scenario_id integer, system_key integer)",
              "DELETE FROM vt_msys_seed",
              "INSERT INTO vt_msys_seed SELECT 7, k FROM unnest(array[1, 1, 1, 2, 2, 10, 5, 5]) k",
              "INSERT INTO vt_msys_seed SELECT 8, 1 FROM generate_series(1, 12)",
              "CREATE TABLE IF NOT EXISTS vt_msys_result (system_key integer)",
              "DELETE FROM vt_msys_result",
              "CREATE OR REPLACE FUNCTION hrx_cfg_reports.vt_msys(integer) RETURNS void "
              "LANGUAGE sql AS $$ INSERT INTO hrx_cfg_reports.call_log VALUES ('vt_msys', $1); "
              "DELETE FROM vt_msys_result; INSERT INTO vt_msys_result SELECT system_key FROM "
              "vt_msys_seed WHERE scenario_id = $1 $$",
              "CREATE TABLE IF NOT EXISTS vt_pop (ecp_instance_id integer, grp text)",
              "DELETE FROM vt_pop", "INSERT INTO vt_pop SELECT 111, 'a' FROM generate_series(1, 4)",
              "INSERT INTO vt_pop SELECT 113, CASE WHEN g <= 4 THEN 'a' ELSE 'b' END FROM "
              "generate_series(1, 6) g",
              "CREATE TABLE IF NOT EXISTS vt_off (sys integer, ecp integer, n integer)",
              "DELETE FROM vt_off", "INSERT INTO vt_off VALUES (1, 1, 3), (1, 3, 2)"}) {
            execute(sql);
        }
        useQuerySet(kQuerySet);
        report = std::make_unique<TestMultiSys>("MSysAudit", *connection, *dm, log);
    }
    void TearDown() override {
        report.reset();
        ReportDb::TearDown();
    }
    std::unique_ptr<HarnexReportInfo> info(const std::string& scenarioId) {
        tvtest::TaskNames names;
        names.scenarioId = scenarioId;
        names.reportFolder = "Audits";
        names.reportName = "Weekly";
        names.templateName = "Multi Audit";
        return tvtest::taskInfo(names);
    }
    tvtest::ReportRun run(const std::string& scenarioId) {
        auto i = info(scenarioId);
        return tvtest::runReport(*report, *dm, *connection, *i);
    }
    // Only the instance table, from canned rows.
    void load(const std::vector<std::string>& rows) {
        report = std::make_unique<TestMultiSys>("MSysAudit", *connection, *dm, log);
        connection->answerNext(reply(rows));
        report->buildInstanceTable();
    }
    std::string sheet(int index) { return report->nameForFileIndex(index).str(); }
    std::unique_ptr<TestMultiSys> report;
};

TEST_F(MultiSysTest, InstanceTableKeepsFiveValueRowsInSystemAndEcpOrder) {
    tvtest::CaptureStdout out;
    load({"11|2|1-3|3|1", "12|2|1-1|1|1", "1|1|1|1|", "9|2|2-7|7|2", "5|2|1-4|4", "6|2|1-5|5|1|x"});
    EXPECT_EQ(starting(out.text(), "scenario instance: "),
              (std::vector<std::string>{
                  "scenario instance: 11:2:1-3:3:1", "scenario instance: 12:2:1-1:1:1",
                  "scenario instance: 1:1:1:1:", "scenario instance: 9:2:2-7:7:2"}));
    const std::vector<std::string> ids = report->ids();
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_LT(position(ids, "12"), position(ids, "11"));
    EXPECT_EQ(ids.back(), "9");
    EXPECT_LT(position(ids, "1"), ids.size());
    EXPECT_EQ(report->localKeyCount(), 4u);
    EXPECT_EQ(report->getLocalKey("11"), "3");
    EXPECT_EQ(report->getLocalKey("1"), "1");
    const std::string sent = connection->requests().back();
    EXPECT_NE(sent.find("select instance_id, entity_id, fullkey, localkey, parentinstance_id from "
                        "cvda_scenario_instance_tmp"),
              std::string::npos)
        << sent;
}

TEST_F(MultiSysTest, OrderByTheSystemNumberThenTheLocalKey) {
    struct Case {
        std::vector<std::string> rows;
        std::vector<std::string> order;
    } cases[] = {
        {{"1|2|10-3|3|", "2|2|9-7|7|"}, {"2", "1"}},  // numbers, not text
        {{"1|2|2-11|11|", "2|2|2-5|5|"}, {"2", "1"}},
        {{"1|2|1-1|1|", "2|2|x-1|1|"}, {"2", "1"}},  // no leading digits: 0
        {{"1|1|3|3|", "2|2|2-9|9|"}, {"2", "1"}},    // no "-": the whole key
        // Beyond the int range: saturated, never wrapped by a difference.
        {{"1|2|99999999999-1|1|", "2|2|5-1|1|"}, {"2", "1"}},
        {{"1|2|1-9|2147483647|", "2|2|1-8|-2147483648|"}, {"2", "1"}},
        {{"1|2|1-9|99999999999|", "2|2|1-8|-99999999999|", "3|2|1-7|0|"}, {"2", "3", "1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows[0] + " " + c.rows[1]);
        tvtest::CaptureStdout out;
        load(c.rows);
        EXPECT_EQ(report->ids(), c.order);
    }
}

TEST_F(MultiSysTest, ARepeatedInstanceIdKeepsItsFirstLocalKey) {
    tvtest::CaptureStdout out;
    load({"5|2|1-3|3|100", "5|2|1-4|4|100", "7|1|1|1|"});
    EXPECT_EQ(report->ids().size(), 3u);
    EXPECT_EQ(report->localKeyCount(), 2u);
    EXPECT_EQ(report->getLocalKey("5"), "3");
    EXPECT_EQ(messageOf([&] { report->getLocalKey("77"); }),
              "No system local key find for ECP instance: 77");
}

TEST_F(MultiSysTest, AFailingInstanceQueryNamesTheTable) {
    connection->failNext("relation gone");
    try {
        report->buildInstanceTable();
        ADD_FAILURE() << "no exception";
    } catch (const CvException& e) {
        EXPECT_EQ(std::string(e.why()), "relation gone");
        EXPECT_TRUE(e.context().contains("Failed building instance table.")) << e.asString();
    }
    EXPECT_TRUE(report->ids().empty());
}

TEST_F(MultiSysTest, CountsTheProcedureRowsOfTheScenarioSystems) {
    tvtest::CaptureStdout out;
    __envCVDevelopment.putEnv("1");
    const tvtest::ReportRun done = run("7");  // Systems 100, 200, 300: keys 1, 2, 10
    __envCVDevelopment.putEnv("0");
    EXPECT_EQ(select("select proc || ':' || arg from hrx_cfg_reports.call_log"),
              (std::vector<std::string>{"vt_msys:7"}));
    const std::string counted = select(
        "select count(*) from vt_msys_result where system_key in (select localkey::int from "
        "cvn_instance_context where instance_id in (100, 200, 300))")[0];
    EXPECT_EQ(report->populationTotal, std::stoi(counted));
    bool sent = false;
    for (const std::string& r : connection->requests())
        sent = sent || r.find("system_key in (1,2,10) and length(") != std::string::npos;
    EXPECT_TRUE(sent) << "the count statement holds the Systems' keys in instance order";

    const std::string text = out.text();
    EXPECT_EQ(starting(text, "scenario instance: ").size(),
              std::stoul(select("select count(*) from cvda_scenario_instance_tmp")[0]));
    EXPECT_EQ(starting(text, "Executing stored pr"),
              (std::vector<std::string>{"Executing stored proc hrx_cfg_reports.vt_msys",
                                        "Executing stored prc done. "}));
    const std::vector<std::string> timing = starting(text, "TIME_TRACE: ");
    for (const char* expected :
         {"TIME_TRACE: Executing stored procedure hrx_cfg_reports.vt_msys in ",
          "TIME_TRACE: Populating cvda_scenario_instance_tmp table in ",
          "TIME_TRACE: stored proc MSysCount in ", "TIME_TRACE: generate header data in "}) {
        SCOPED_TRACE(expected);
        int found = 0;
        for (const std::string& l : timing)
            if (l.rfind(expected, 0) == 0) {
                ++found;
                EXPECT_TRUE(std::regex_match(l.substr(std::string(expected).size()),
                                             std::regex(R"(\d\d:\d\d)")))
                    << l;
            }
        EXPECT_EQ(found, 1);
    }
    EXPECT_EQ(sheetCheck(sheet(0), true), "");
    EXPECT_NE(done.steeringText.find("NA_file1\t" + sheet(0)), std::string::npos)
        << done.steeringText;
}

TEST_F(MultiSysTest, StopsBeforeAnySheet) {
    const char* const noRow =
        "<QUERY Name=\"MSysCount\" Select=\"select count(*) from vt_msys_result where system_key "
        "in %ids having count(*) > 0\"/>";
    struct Case {
        const char* scenario;
        const char* setup;
        const char* countQuery;  // in place of MSysCount when set
        const char* message;
        bool userMessage;  // a ReportMessageException with the context PREBUILD
        bool counted;      // the count statement was sent
    } cases[] = {
        {"7", "DELETE FROM vt_msys_seed", nullptr, "No multi-system findings", true, true},
        {"7", "DELETE FROM vt_msys_seed", noRow, "No multi-system findings", true, true},
        // Its ECP has no System: nothing to count.
        {"12", "", nullptr, "No multi-system findings", true, false},
        {"7", "UPDATE cvn_instance_context SET localkey = '1;drop' WHERE instance_id = 200",
         nullptr, "Not an integer for an SQL statement: \"1;drop\"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        if (*c.setup) execute(c.setup);
        std::string set = kQuerySet;
        if (c.countQuery) {
            const size_t at = set.find("<QUERY Name=\"MSysCount\"");
            set.replace(at, set.find("/>", at) + 2 - at, c.countQuery);
        }
        useQuerySet(set);
        report = std::make_unique<TestMultiSys>("MSysAudit", *connection, *dm, log);
        const size_t before = connection->requests().size();
        tvtest::CaptureStdout out;
        try {
            run(c.scenario);
            ADD_FAILURE() << "no exception";
        } catch (const ReportMessageException& e) {
            EXPECT_TRUE(c.userMessage) << e.asString();
            EXPECT_EQ(std::string(e.why()), c.message);
            EXPECT_TRUE(e.context().contains("PREBUILD")) << e.asString();
        } catch (const CvException& e) {
            EXPECT_FALSE(c.userMessage) << e.asString();
            EXPECT_EQ(std::string(e.why()), c.message);
        }
        EXPECT_EQ(dm->entries(), 0) << "no file";
        bool counted = false;
        for (size_t i = before; i < connection->requests().size(); ++i)
            counted = counted ||
                      connection->requests()[i].find("vt_msys_result where") != std::string::npos;
        EXPECT_EQ(counted, c.counted) << "a refused key stops before the count is sent";
    }
}

TEST_F(MultiSysTest, ACountReplyWithoutACountReadsZero) {
    // The count request's reply replaced by each of these in turn.
    std::optional<std::string> canned;
    RewriteReply counts(*connection, "from vt_msys_result", [&](CvXMLElement* reply) {
        delete reply;
        return canned ? CvXMLio::elementFromString(RWEString(canned->c_str())) : nullptr;
    });
    struct Case {
        std::optional<std::string> reply;
        int count;
    } cases[] = {
        {reply({"42|x"}), 42},
        {reply({"0"}), 0},
        {reply({}), 0},  // no row
        {std::string("<RESPONSE><DATASET><DATA><OBJECT/></DATA></DATASET></RESPONSE>"), 0},
        {std::string(
             "<RESPONSE><DATASET><DATA><OBJECT><X>5</X></OBJECT></DATA></DATASET></RESPONSE>"),
         0},
        {std::string("<RESPONSE/>"), 0},
        {std::nullopt, 0},
    };
    auto i = info("7");
    TransactionQuery transaction(*connection, 0);
    tvtest::CaptureStdout out;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply ? *c.reply : "no reply");
        canned = c.reply;
        report = std::make_unique<TestMultiSys>("MSysAudit", counts, *dm, log);
        report->configure(*i);
        if (c.count == 0) {
            try {
                report->preBuild();
                ADD_FAILURE() << "no exception";
            } catch (const ReportMessageException& e) {
                EXPECT_EQ(std::string(e.why()), "No multi-system findings");
                EXPECT_TRUE(e.context().contains("PREBUILD")) << e.asString();
            }
        } else {
            report->preBuild();
            EXPECT_EQ(report->populationTotal, c.count);
        }
    }
}

TEST_F(MultiSysTest, TheNineHeaderLines) {
    // The sheet count answers one short row "1|3" after the table's rows (the detail
    // query over the same table keeps its own rows).
    RewriteReply shortRow(*connection, "from vt_off where", [](CvXMLElement* reply) {
        CvXMLElement* data = reply ? reply->getNamedElement("DATASET.DATA") : nullptr;
        const CvXMLElement* first = data ? data->getNamedElement("OBJECT") : nullptr;
        if (first) {
            CvXMLElement* object = data->appendElement("OBJECT");
            object->setAttribute("Class", first->getAttribute("Class"), 1);
            object->appendText("1|3");
        }
        return reply;
    });
    report = std::make_unique<TestMultiSys>("MSysAudit", shortRow, *dm, log);
    {
        tvtest::CaptureStdout out;
        run("8");  // ECPs 111 (1-1) and 113 (1-3) of System 100 (key 1)
    }
    EXPECT_EQ(report->populationTotal,
              std::stoi(select("select count(*) from vt_msys_seed where scenario_id = 8")[0]));
    const std::vector<std::string> l = lines(sheet(0));
    ASSERT_GE(l.size(), 10u);
    EXPECT_TRUE(std::regex_match(
        l[0],
        std::regex(R"(Telvora Config Report {19}Runtime: \w{3} \w{3} \d\d \d\d:\d\d:\d\d \d{4})")))
        << l[0];
    EXPECT_EQ(l[1], "Report Folder:    Audits                   Report Name: Weekly");
    EXPECT_EQ(l[2], "Scenario Folder: Scenarios                Scenario: Network");
    EXPECT_EQ(l[3], "System:ECP:Date/Time of Data:  1:1:" +
                        select("select to_char(max(load_time), 'YYYY-MM-DD HH24:MI:SS') from "
                               "hrx_cfg_ecp_load where instance_id = 111")[0] +
                        "   1:3:");
    const auto pop = [&](const char* ecp) {
        return select(std::string("select count(*) from vt_pop where ecp_instance_id = ") + ecp)[0];
    };
    EXPECT_EQ(l[4], "System:ECP:Non-Recip:  1:1:" + pop("111") + "   1:3:" + pop("113") +
                        "         Total: " + std::to_string(report->populationTotal));
    EXPECT_EQ(l[4], "System:ECP:Non-Recip:  1:1:4   1:3:6         Total: 12");
    EXPECT_EQ(l[5], "Multi Audit - Off System");
    EXPECT_EQ(l[6], "");
    // Line 8 from the same rows; the short row adds nothing.
    std::string finding = "System:ECP:Off-Sys:  ";
    int total = 0;
    for (const std::string& row :
         select("select sys || ':' || ecp || ':' || n from vt_off order by sys, ecp")) {
        finding += row + "   ";
        total += std::stoi(row.substr(row.rfind(':') + 1));
    }
    EXPECT_EQ(l[7], finding + "      Total: " + std::to_string(total));
    EXPECT_EQ(l[7], "System:ECP:Off-Sys:  1:1:3   1:3:2         Total: 5");
    EXPECT_EQ(l[8], "");
    EXPECT_EQ(report->findingTotal, total);
    EXPECT_EQ(report->headerEnd, 5);
    EXPECT_EQ(sheetCheck(sheet(0), true), "");
}

TEST_F(MultiSysTest, HeaderCountRowsAndRefusedTables) {
    // ECP 113's rows in two groups: its count query answers two rows, listed twice.
    std::string grouped = kQuerySet;
    const std::string from = "length('%id') = 3\"/>";
    grouped.replace(grouped.find(from), from.size(),
                    "length('%id') = 3 group by grp order by grp\"/>");
    useQuerySet(grouped);
    {
        tvtest::CaptureStdout out;
        run("8");
    }
    std::string line5 = "System:ECP:Non-Recip:  ";
    for (const auto& [ecp, key] : {std::pair<const char*, const char*>{"111", "1"}, {"113", "3"}})
        for (const std::string& n :
             select(std::string("select count(*) from vt_pop where ecp_instance_id = ") + ecp +
                    " group by grp order by grp"))
            line5 += std::string("1:") + key + ":" + n + "   ";
    const std::vector<std::string> l = lines(sheet(0));
    ASSERT_GE(l.size(), 5u);
    EXPECT_EQ(l[4], line5 + "      Total: " + std::to_string(report->populationTotal));
    EXPECT_EQ(l[4], "System:ECP:Non-Recip:  1:1:4   1:3:4   1:3:2         Total: 12");

    // A report table that is not a plain name is refused before any count request.
    useQuerySet(kQuerySet);
    newDataManager();
    report = std::make_unique<TestMultiSys>("MSysAudit", *connection, *dm, log);
    report->reportTable = "vt_pop where 1=1 --";
    const size_t before = connection->requests().size();
    tvtest::CaptureStdout out;
    EXPECT_NE(messageOf([&] { run("8"); }).find("vt_pop where 1=1 --"), std::string::npos);
    for (size_t i = before; i < connection->requests().size(); ++i)
        EXPECT_EQ(connection->requests()[i].find("ecp_instance_id"), std::string::npos);
}

}  // namespace
