// The main statement on the test database: the task's rows in their sort order, the
// criteria condition, a lone table without conditions, quoted literals, the answer written
// through writeResults, and the task's tables prepared by rg_util.prepareUDRReportTables.
// ROW_NUMS is unset in this program (statementlimit_test sets it).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dbext/hierarchysqltable.h"
#include "dbext/xmlfromquery.h"
#include "kitext/exception.h"
#include "reportsupport/criteria.h"
#include "csvreadback.h"
#include "testing/thrown.h"
#include "udrfixture.h"

namespace {

class Statement : public udrtest::UdrDb {
  protected:
    void SetUp() override {
        UdrDb::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* sql : {
                 "INSERT INTO rg_dtscope VALUES (42, '2024-03-01 10:00', 1), (42, '2024-03-01 11:00', 2),"
                 " (43, '2024-03-01 12:00', 3)",
                 "INSERT INTO rg_scenario (task_id, instance_id, entity_id) VALUES (42, 101, 3), (43, 102, 3)",
                 "INSERT INTO fact_cell VALUES ('2024-03-01 10:00', 101, 5), ('2024-03-01 11:00', 101, 7),"
                 " ('2024-03-01 10:00', 102, 9), ('2024-03-01 12:00', 101, 11)",
                 "INSERT INTO fact_sector VALUES ('2024-03-01 10:00', 201, 1), ('2024-03-01 11:00', 201, 2),"
                 " ('2024-03-01 11:00', 202, 3), ('2024-03-01 12:00', 201, 4)"})
            run(sql);
        configureDictionary();
    }

    // The planned two-table report: a (no sort) and b (descending).
    void plan(UDRHierarchyManager& m, CriteriaSet* onA = nullptr, CriteriaSet* onB = nullptr) {
        noteGraph(m);
        m.addField("3", "fact_cell", "a", 0, 0, onA, INT);
        m.addField("4", "fact_sector", "b", 68, 0, onB, INT);
        m.addTables("42");
        m.trimHierarchy();
    }
    std::string query(UDRHierarchyManager& m, const char* task = "42") {
        m.constructMainCommand(task, "", "", false, false);
        return m.command().getAttribute("Query").data();
    }
    // The rows the manager writes for its own statement, through the SQL request.
    std::string written(UDRHierarchyManager& m, const char* delimiter = ",", int spreadsheet = 0) {
        std::unique_ptr<CvXMLElement> request(
            UDRHierarchyManager::elementFromString(m.constructMainCommand("42", "", "", false, false)));
        XMLFromQuery q(admin, "udr");
        SmartPtr<CvXMLElement> answer(q.fetchXML(request.get()));
        EXPECT_NE(answer.get(), nullptr);
        CvXMLElement* data = answer->getNamedElement("DATASET");
        std::ostringstream out;
        m.writeResults(out, data ? SmartPtr<CvXMLElement>(new CvXMLElement(*data)) : answer, delimiter,
                       spreadsheet);
        return out.str();
    }
};

TEST_F(Statement, TheTasksRowsInTheirSortOrder) {
    udrtest::RecordingLog log;
    UDRHierarchyManager m(log);
    plan(m);
    const std::string sql = query(m, "42abc");
    EXPECT_NE(sql.find("rg_dtscope9999.task_id = 42"), std::string::npos) << sql;
    EXPECT_NE(sql.find("rg_scenario.task_id = 42"), std::string::npos) << sql;
    EXPECT_NE(sql.find("\norder by\n  fact_sector4.b DESC"), std::string::npos) << sql;
    EXPECT_EQ(sql.find("limit"), std::string::npos) << sql;
    EXPECT_EQ(sql.find("rownum"), std::string::npos) << sql;
    EXPECT_EQ(rows(admin, sql), (std::vector<std::string>{"7|3", "7|2", "5|1"})) << sql;
    EXPECT_NE(log.all().find("Main SQL Command: <SQL Query="), std::string::npos) << log.all();
    EXPECT_EQ(written(m), "7,3\n7,2\n5,1\n");
    EXPECT_NE(log.all().find("Writing results: rows: 3\n"), std::string::npos);
}

TEST_F(Statement, ALoneTableWithoutConditionsIsValidSql) {
    udrtest::RecordingLog log;
    run("INSERT INTO cfg_cell VALUES (1, 'z'), (2, 'y')");
    // Neither a scenario table (entity 8 is not in the dictionary) nor rg_dtscope: no WHERE.
    UDRHierarchyManager lone(log);
    lone.noteRelation("8", "cfg_cell", "", "", "", "", 0);
    lone.addField("8", "cfg_cell", "label", 65, 0, nullptr, STRING);
    lone.addTables("42");
    lone.trimHierarchy();
    const std::string sql = query(lone);
    EXPECT_EQ(sql.find("where"), std::string::npos) << sql;
    EXPECT_EQ(rows(admin, sql), (std::vector<std::string>{"y", "z"})) << sql;
}

TEST_F(Statement, CriteriaRowsAreAlternativesAndSortsKeepTheirOrder) {
    udrtest::RecordingLog log;
    UDRHierarchyManager m(log);
    CriteriaSet a(1);
    CriteriaTokenParser(&a).parse("> 5", 0);
    CriteriaTokenParser(&a).parse("< 6", 1);
    CriteriaSet b(2);
    CriteriaTokenParser(&b).parse("in (3, 1)", 0);
    plan(m, &a, &b);
    const std::string a1 = a.test(0)->sql("fact_cell3.a", INT).data();
    const std::string a2 = a.test(1)->sql("fact_cell3.a", INT).data();
    const std::string b1 = b.test(0)->sql("fact_sector4.b", INT).data();
    EXPECT_EQ(m.criteriaSQL(), "(( " + a1 + " and " + b1 + " ) or\n   ( " + a2 + " ))");
    const std::string sql = query(m);
    EXPECT_EQ(rows(admin, sql), (std::vector<std::string>{"7|3", "5|1"})) << sql;

    // Sorts 68 then 65.
    UDRHierarchyManager s(log);
    noteGraph(s);
    s.addField("3", "fact_cell", "a", 68, 0, nullptr, INT);
    s.addField("4", "fact_sector", "b", 65, 0, nullptr, INT);
    s.addField("4", "fact_sector", "instance_id", 0, 0, nullptr, INT);
    EXPECT_EQ(s.sorts(), "  fact_cell3.a DESC,\n  fact_sector4.b ASC");
    EXPECT_EQ(s.fields(), "  fact_cell3.a,\n  fact_sector4.b,\n  fact_sector4.instance_id");
    EXPECT_EQ(s.criteriaSQL(), "");

    // Rows whose tests were all missing are dropped: one row only.
    UDRHierarchyManager gaps(log);
    noteGraph(gaps);
    CriteriaSet late(1);
    CriteriaTokenParser(&late).parse("> 1", 2);
    gaps.addField("3", "fact_cell", "a", 0, 0, &late, INT);
    EXPECT_EQ(gaps.criteriaSQL(), "( " + std::string(late.test(2)->sql("fact_cell3.a", INT).data()) + " )");
    EXPECT_EQ(gaps.criteriaEntries().size(), 1u);
}

TEST_F(Statement, AQuotedLiteralStaysOneLiteral) {
    run("ALTER TABLE fact_cell ADD COLUMN code text");
    run("UPDATE fact_cell SET code = 'c' || a");
    udrtest::RecordingLog log;
    UDRHierarchyManager m(log);
    CriteriaSet code(1);
    // The parser takes no quote inside a literal; a template's value may hold one.
    code.add(new CriteriaTestRelational(1, CRITERIA_EQ, "x' or '1'='1", "= x' or '1'='1"), 0);
    noteGraph(m);
    m.addField("3", "fact_cell", "code", 0, 0, &code, STRING);
    m.addTables("42");
    m.trimHierarchy();
    const std::string sql = query(m);
    EXPECT_NE(sql.find("'x'' or ''1''=''1'"), std::string::npos) << sql;
    EXPECT_EQ(rows(admin, sql), std::vector<std::string>{}) << sql;
}

TEST_F(Statement, WrittenValuesSpreadsheetFormsAndQuotes) {
    udrtest::RecordingLog log;
    UDRHierarchyManager m(log);
    noteGraph(m);
    for (const char* c : {"c1", "c2", "c3", "c4", "c5", "c6"}) m.addField("3", "fact_cell", c, 0, 0, nullptr, STRING);
    auto answer = [](const std::vector<std::string>& rows) {
        auto* root = new CvXMLElement(nullptr, "DATASET");
        CvXMLElement* data = root->appendElement("DATA");
        for (const std::string& r : rows) data->appendElement("OBJECT")->appendCharacterData(RWEString(r.c_str()));
        return SmartPtr<CvXMLElement>(root);
    };
    const std::string row = "007\t0.5\t0\t0.\ta,b\tx\x7fy";
    std::ostringstream sheet;
    m.writeResults(sheet, answer({row}), ",", 1);
    EXPECT_EQ(sheet.str(), "=\"007\",0.5,0,=\"0.\",\"a,b\",x\ty\n");
    std::ostringstream plain;
    m.writeResults(plain, answer({row, "say \"hi\",\tline\nend\t\t\t\t"}), ",", 0);
    EXPECT_EQ(plain.str(), "007,0.5,0,0.,\"a,b\",x\ty\n\"say \"\"hi\"\",\",\"line\nend\",,,,\n");
    std::ostringstream tabs;
    m.writeResults(tabs, answer({"a,b\t01"}), "|", 0);
    EXPECT_EQ(tabs.str(), "a,b|01\n");
    EXPECT_EQ(log.all().find("Warning: Report exceeded"), std::string::npos);
}

TEST_F(Statement, HostileValuesReadBackWholeWithACsvReader) {
    udrtest::RecordingLog log;
    UDRHierarchyManager m(log);
    noteGraph(m);
    m.addField("3", "fact_cell", "c1", 0, 0, nullptr, STRING);
    m.addField("3", "fact_cell", "c2", 0, 0, nullptr, STRING);
    auto* root = new CvXMLElement(nullptr, "DATASET");
    CvXMLElement* data = root->appendElement("DATA");
    std::vector<std::vector<std::string>> expected;
    for (const std::string& v : udrtest::hostileValues()) {
        // Built by appends (GCC's -O3 -Wrestrict misreads a concatenation of temporaries).
        std::string tail = "k";
        tail += std::to_string(expected.size());
        std::string cell = v;
        std::replace(cell.begin(), cell.end(), '\t', '\x7f');
        cell += '\t';
        cell += tail;
        data->appendElement("OBJECT")->appendCharacterData(RWEString(cell.c_str()));
        expected.push_back({v, tail});
    }
    SmartPtr<CvXMLElement> answer(root);
    for (const char* delimiter : {",", ";", "|", "\t"})
        for (int spreadsheet : {0, 1}) {
            std::ostringstream out;
            m.writeResults(out, answer, delimiter, spreadsheet);
            EXPECT_EQ(udrtest::csvRows(out.str(), delimiter), expected)
                << "delimiter " << delimiter << " spreadsheet " << spreadsheet << ":\n" << out.str();
        }
}

TEST_F(Statement, LargeReportsAreWrittenWholeWithTheWarning) {
    udrtest::RecordingLog log;
    UDRHierarchyManager m(log);
    noteGraph(m);
    m.addField("3", "fact_cell", "a", 0, 0, nullptr, INT);
    for (int n : {65535, 65536}) {
        auto* root = new CvXMLElement(nullptr, "DATASET");
        CvXMLElement* data = root->appendElement("DATA");
        for (int i = 0; i < n; ++i) data->appendElement("OBJECT")->appendCharacterData(RWEString(i));
        log.lines.clear();
        std::ostringstream out;
        m.writeResults(out, SmartPtr<CvXMLElement>(root), ",", 0);
        const std::string text = out.str();
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), n);
        EXPECT_EQ(text.substr(text.size() - 6), std::to_string(n - 1) + "\n");
        EXPECT_EQ(log.count("Writing results: rows: " + std::to_string(n) + "\n"), 1) << log.all();
        EXPECT_EQ(log.count("Warning: Report exceeded 65536 rows. Report will be downloaded as a text file.\n"),
                  n == 65536 ? 1 : 0);
    }
}

TEST_F(Statement, PrepareBasicFillsTheTasksHourlyScopeAndInstances) {
    for (const char* sql : {
             "DELETE FROM rg_dtscope", "DELETE FROM rg_scenario",
             "INSERT INTO pm_dtscope (id, scopetype, includecurrent, includeholidays, holidaysonly, sundays,"
             " mondays, tuesdays, wednesdays, thursdays, fridays, saturdays, timeunit, howmanyunits) VALUES"
             " (3, 'R', 'N', 'Y', 'N', 'Y', 'Y', 'Y', 'Y', 'Y', 'Y', 'Y', 'D', 1)",
             "INSERT INTO rg_tasklist (id, dtscopeid) VALUES (42, 3)",
             "INSERT INTO active_task (task_id, job_id) VALUES (42, 420)",
             "INSERT INTO active_job (job_id, job_time) VALUES (420, '2024-03-06 10:30')",
             "INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, fullkey, localkey) VALUES"
             " (101, 1, 3, '101', '101'), (102, 1, 3, '102', '102'), (201, 1, 4, '201', '201'),"
             " (501, 2, 5, '501', '501')",
             "INSERT INTO cv_frequency (frequency_id, tag, seconds) VALUES (93, 'day', 86400)"
             " ON CONFLICT DO NOTHING"})
        run(sql);
    udrtest::RecordingLog log;
    UDRHierarchyManager m(log);
    plan(m);
    RWDBConnection c = open().connection();
    c.beginTransaction();
    // A daily frequency left in the session does not make the report's periods daily.
    c.executeSql("SELECT rg_common.initialize()");
    c.executeSql("INSERT INTO rg_frequency_tmp VALUES (93)");
    // Nor does an entity list left by an earlier report (Sector 4) widen the instances.
    c.executeSql("INSERT INTO cvda_entitylist_tmp VALUES (4)");
    m.prepareBasic("42", c);
    c.commitTransaction();
    EXPECT_EQ(log.count("Add Entity Id: 3\n"), 1) << log.all();
    EXPECT_EQ(log.count("Executing stored proc rg_util.prepareUDRReportTables...\n"), 1);
    EXPECT_EQ(log.count("stored proc rg_util.prepareUDRReportTables done\n"), 1);
    const std::vector<std::string> hours =
        rows(admin, "SELECT to_char(tstamp, 'YYYY-MM-DD HH24:MI') FROM rg_dtscope WHERE task_id = 42 ORDER BY 1");
    ASSERT_EQ(hours.size(), 24u);
    EXPECT_EQ(hours.front(), "2024-03-05 00:00");
    EXPECT_EQ(hours[1], "2024-03-05 01:00");
    EXPECT_EQ(hours.back(), "2024-03-05 23:00");
    EXPECT_EQ(rows(admin, "SELECT instance_id || ':' || entity_id FROM rg_scenario WHERE task_id = 42 ORDER BY 1"),
              (std::vector<std::string>{"101:3", "102:3"}));
}

TEST_F(Statement, AFailingProcedureIsLoggedAndRaisedWithItsContext) {
    udrtest::RecordingLog log;
    UDRHierarchyManager m(log);
    plan(m);
    // Task 77 has no instance in its scenario: the procedure raises.
    RWDBConnection c = open().connection();
    c.beginTransaction();
    std::string context;
    try {
        m.prepareBasic("77", c);
        ADD_FAILURE() << "no exception";
    } catch (const CvException& e) {
        context = e.asString().data();
    }
    c.rollbackTransaction();
    EXPECT_NE(context.find("UDR: Executing stored proc rg_util.prepareUDRReportTables "), std::string::npos)
        << context;
    EXPECT_NE(context.find("no instance"), std::string::npos) << context;
    bool failed = false;
    for (const std::string& l : log.lines) failed |= l.rfind("Failed ", 0) == 0 && l.find("no instance") != std::string::npos;
    EXPECT_TRUE(failed) << log.all();
}

}  // namespace
