// The three forms of a message report's statement on the test database, through each
// template of the query-definition file: plain (with the row limit of ROW_NUMS=500, set for
// this program), summary and failure rate; and the statement run through CPFFromQuery.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "reportsupport/criteria.h"
#include "udrmaker/cpffromquery.h"
#include "udrmaker/cpfailhierarchymanager.h"
#include "cpfailfixture.h"

namespace {

using udrtest::RecordingLog;

class CPFailForms : public udrtest::MessageDb {
  protected:
    // The report: timstrin (sorted, ascending) and cfc with the criteria given, if any.
    void plan(CPFailHierarchyManager& m, const udrtest::MessageTable& t, CriteriaSet* onCfc) {
        noteMessageTable(m, t);
        m.setQueryDefinition(udrtest::queryOf(*root, t.reportType));
        m.addField(t.entity, t.table, "timstrin", 65, 0, nullptr, STRING);
        m.addField(t.entity, t.table, "CFC", 0, 0, onCfc, STRING);
    }
    std::string statement(CPFailHierarchyManager& m, const udrtest::MessageTable& t, bool summary, bool rate) {
        m.constructMainCommand("42", udrtest::kWindow, t.table, summary, rate);
        return m.command().getAttribute("Query").data();
    }

    std::unique_ptr<CvXMLElement> root = udrtest::readQueryDefinitions();
};

TEST_F(CPFailForms, PlainEndsWithItsCriteriaOrderAndLimit) {
    EXPECT_EQ(UDRHierarchyManager::rowLimit(), 500);
    for (const udrtest::MessageTable& t : udrtest::kMessageTables) {
        RecordingLog log;
        CPFailHierarchyManager m(log);
        CriteriaSet onCfc(2);
        CriteriaTokenParser(&onCfc).parse("= 5", 0);
        CriteriaTokenParser(&onCfc).parse("= 7", 1);
        plan(m, t, &onCfc);
        const std::string sql = statement(m, t, false, false);
        const std::string alias = std::string(t.table) + t.entity;
        const std::string tail = "\n where\n  (( " + alias + ".CFC = '5' ) or\n   ( " + alias +
                                 ".CFC = '7' ))\norder by\n  " + alias + ".timstrin ASC\nlimit 500";
        ASSERT_GE(sql.size(), tail.size());
        EXPECT_EQ(sql.substr(sql.size() - tail.size()), tail) << sql;
        EXPECT_EQ(rows(admin, sql), (std::vector<std::string>{"0704011015|5", "0704011220|7"})) << sql;

        // Without criteria: every message of the task's hours, no where.
        CPFailHierarchyManager all(log);
        plan(all, t, nullptr);
        const std::string every = statement(all, t, false, false);
        EXPECT_EQ(every.find(" where\n  ("), std::string::npos) << every;
        EXPECT_EQ(rows(admin, every),
                  (std::vector<std::string>{"0704011015|5", "0704011030|SMS", "0704011220|7"}))
            << every;
    }
}

TEST_F(CPFailForms, SummaryCountsTheMessagesMeetingTheCriteria) {
    for (const udrtest::MessageTable& t : udrtest::kMessageTables) {
        RecordingLog log;
        CPFailHierarchyManager m(log);
        CriteriaSet onCfc(2);
        CriteriaTokenParser(&onCfc).parse("= 5", 0);
        plan(m, t, &onCfc);
        const std::string sql = statement(m, t, true, false);
        EXPECT_EQ(sql.rfind("select\n'Summary Value = ' || count(*) || ' messages'\n", 0), 0u) << sql;
        // One aggregate row: no order by (refused beside count(*)), no limit.
        EXPECT_EQ(sql.find("order by"), std::string::npos) << sql;
        EXPECT_EQ(sql.find("limit"), std::string::npos) << sql;
        EXPECT_EQ(rows(admin, sql), (std::vector<std::string>{"Summary Value = 1 messages"})) << sql;
    }
}

TEST_F(CPFailForms, FailureRateSetsTheFailuresAgainstTheAttempts) {
    for (const udrtest::MessageTable& t : udrtest::kMessageTables) {
        RecordingLog log;
        CPFailHierarchyManager m(log);
        CriteriaSet onCfc(2);
        CriteriaTokenParser(&onCfc).parse("= 5", 0);
        plan(m, t, &onCfc);
        const std::string sql = statement(m, t, true, true);
        EXPECT_EQ(sql.find("order by"), std::string::npos) << sql;
        EXPECT_EQ(sql.find("limit"), std::string::npos) << sql;
        const std::string alias = std::string(t.table) + t.entity;
        EXPECT_NE(sql.find(" where\n  ( " + alias + ".CFC != 'SMS' )\n) y"), std::string::npos) << sql;
        EXPECT_EQ(rows(admin, sql),
                  (std::vector<std::string>{"Failures = 1NL|Total Attempts = 2NL|Failure Rate (%) =   50.00"}))
            << sql;
    }
    // No attempt in the task's hours.
    run("DELETE FROM hrx_cpf_message WHERE cfc <> 'SMS'");
    RecordingLog log;
    CPFailHierarchyManager m(log);
    CriteriaSet onCfc(2);
    CriteriaTokenParser(&onCfc).parse("= 5", 0);
    plan(m, udrtest::kMessageTables[0], &onCfc);
    const std::string sql = statement(m, udrtest::kMessageTables[0], true, true);
    EXPECT_EQ(rows(admin, sql), (std::vector<std::string>{"Failures = 0NL|Total Attempts = 0NL|Failure Rate (%) = 0"}))
        << sql;
}

TEST_F(CPFailForms, TheStatementRunsThroughTheBulkQuery) {
    RecordingLog log;
    CPFailHierarchyManager m(log);
    plan(m, udrtest::kMessageTables[0], nullptr);
    std::unique_ptr<CvXMLElement> request(UDRHierarchyManager::elementFromString(
        m.constructMainCommand("42", udrtest::kWindow, "hrx_cpf_message_vw", false, false)));
    CPFFromQuery q(admin, "UDRM", "%Y/%m/%d %H:%M:%S");
    EXPECT_EQ(q.arraySize(), 1000);
    EXPECT_EQ(q.dataSeparator(), '|');
    std::unique_ptr<CvXMLElement> answer(q.fetchXML(request.get()));
    ASSERT_NE(answer, nullptr);
    RWOrdered objects;
    answer->getNamedElements(objects, "DATA.OBJECT");
    std::vector<std::string> data;
    for (size_t i = 0; i < objects.entries(); ++i)
        data.emplace_back(static_cast<CvXMLElement*>(objects.at(i))->getCharacterDataString().data());
    EXPECT_EQ(data, (std::vector<std::string>{"0704011015|5", "0704011030|SMS", "0704011220|7"}));
}

}  // namespace
