// The message report's template expansion and the pruned criteria of its failure rate
// (no database needed), and the plain form without a row limit on the test database.
// ROW_NUMS is unset in this program (cpfailforms_test sets it).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "reportsupport/criteria.h"
#include "testing/thrown.h"
#include "udrmaker/cpfailhierarchymanager.h"
#include "cpfailfixture.h"

namespace {

using udrtest::RecordingLog;

std::unique_ptr<CvXMLElement> definition(const char* xml) {
    return std::unique_ptr<CvXMLElement>(UDRHierarchyManager::elementFromString(xml));
}

TEST(CPFailCondition, PlaceholdersEachKindEverywhereThenTheAlias) {
    RecordingLog log;
    CPFailHierarchyManager m(log);
    m.noteRelation("7", "HRX_CPF_MESSAGE_VW", "", "", "", "", 0);
    auto q = definition(
        "<QUERY Name='CPFail Message' Select='from x where a = TASKID or b = TASKIDNL and ONLINE '>"
        "<PLACEHOLDERS><PLACEHOLDER Name='TASKID'/><PLACEHOLDER Name='NL'/><PLACEHOLDER Name='Foo'/>"
        "</PLACEHOLDERS></QUERY>");
    m.setQueryDefinition(q.get());
    EXPECT_EQ(m.queryDefinition(), q.get());
    EXPECT_EQ(m.condition("42x", "BETWEEN  a AND b", "hrx_cpf_message_vw"),
              "from x where a = 42 or b = 42\n and O\nINE HRX_CPF_MESSAGE_VW7");
    EXPECT_EQ(log.count("Warning: Foo unknown PLACEHOLDER in query definition file\n"), 1) << log.all();
    EXPECT_EQ(log.lines.size(), 1u) << log.all();
    // No digits give 0; a sign and blanks are read.
    EXPECT_EQ(m.condition("abc", "", "hrx_cpf_message_vw"), "from x where a = 0 or b = 0\n and O\nINE HRX_CPF_MESSAGE_VW7");
    EXPECT_EQ(m.condition(" -3", "", "hrx_cpf_message_vw"), "from x where a = -3 or b = -3\n and O\nINE HRX_CPF_MESSAGE_VW7");
}

TEST(CPFailCondition, InsertedTextIsSeenOnlyByTheLaterKinds) {
    RecordingLog log;
    CPFailHierarchyManager m(log);
    m.noteRelation("7", "HRX_CPF_MESSAGE_VW", "", "", "", "", 0);
    // Undeclared placeholders are replaced as well.
    auto q = definition("<QUERY Select='[DATETIMESCOPE] [MESSAGETABLE] '/>");
    m.setQueryDefinition(q.get());
    EXPECT_EQ(m.condition("42", "DATETIMESCOPE TASKID NL MESSAGETABLE", "hrx_cpf_message_vw"),
              "[DATETIMESCOPE 42 \n hrx_cpf_message_vw] [hrx_cpf_message_vw] HRX_CPF_MESSAGE_VW7");
    EXPECT_TRUE(log.lines.empty()) << log.all();
}

TEST(CPFailCondition, NoSelectOrNoDefinitionIsTheAliasAlone) {
    RecordingLog log;
    CPFailHierarchyManager m(log);
    m.noteRelation("7", "HRX_CPF_MESSAGE_VW", "", "", "", "", 0);
    EXPECT_EQ(m.condition("42", "w", "hrx_cpf_message_vw"), "HRX_CPF_MESSAGE_VW7");
    auto q = definition("<QUERY Name='x'/>");
    m.setQueryDefinition(q.get());
    EXPECT_EQ(m.condition("42", "w", "hrx_cpf_message_vw"), "HRX_CPF_MESSAGE_VW7");
}

TEST(CPFailCondition, ATableOutsideTheHierarchyIsRefused) {
    RecordingLog log;
    CPFailHierarchyManager m(log);
    m.noteRelation("8", "HRX_PCMD_MESSAGE", "", "", "", "", 0);
    auto q = definition("<QUERY Select='from MESSAGETABLE '/>");
    m.setQueryDefinition(q.get());
    EXPECT_EQ(tvtest::messageOf([&] { m.condition("42", "w", "hrx_cpf_message_vw"); }),
              "Named Table doesn't exist: hrx_cpf_message_vw");
    EXPECT_EQ(tvtest::messageOf([&] { m.prune("t1.CFC = 5", "hrx_cpf_message_vw"); }),
              "Named Table doesn't exist: hrx_cpf_message_vw");
    EXPECT_EQ(tvtest::messageOf([&] { m.constructMainCommand("42", "w", "", false, false); }),
              "Named Table doesn't exist: ");
}

TEST(CPFailPrune, ConditionsOfTheFailureClassAndItsQualifiers) {
    RecordingLog log;
    CPFailHierarchyManager m(log);
    m.noteRelation("1", "t", "", "", "", "", 0);
    struct Case {
        const char* text;
        const char* pruned;
    };
    const Case cases[] = {
        {"t1.CFC_QUAL = 3 and x = 1", "x = 1"},
        {"a = 1 and (t1.CFC = 5 or t1.CFC = 6) and b = 2", "a = 1 and t1.CFC != 'SMS' and b = 2"},
        {"a = 1 and not (t1.CFC = 5) and b = 2", "a = 1 and t1.CFC != 'SMS' and b = 2"},
        {"t1.CFC = 5", "t1.CFC != 'SMS'"},
        // A qualifier condition after the first left a dangling "and".
        {"x = 1 and t1.CFC_QUAL = 3", "x = 1"},
        {"x = 1 and t1.CFC_QUAL = 3 and y = 2", "x = 1 and y = 2"},
        {"t1.cfc = '5' and t1.cfc_qual = 3", "t1.CFC != 'SMS'"},
        {"t1.CFC = '5' and t1.CFC_QUAL = 3", "t1.CFC != 'SMS'"},
        {"t1.SEC_CFC_QUAL = 2 and t1.CFC = 'a and b'", "t1.CFC != 'SMS'"},
        {"t1.sec_cfc_qual in (1, 2) and t1.cdn = 'x'", "t1.cdn = 'x'"},
        // A range stays one condition; other columns, aliases and literals are not references.
        {"(t1.x >= 1 and t1.x < 5) and t1.CFC = 7", "(t1.x >= 1 and t1.x < 5) and t1.CFC != 'SMS'"},
        {"t1.CFCX = 1 and t10.CFC = 2 and t1.cdn = 't1.CFC'", "t1.CFCX = 1 and t10.CFC = 2 and t1.cdn = 't1.CFC'"},
        {"t2.x = 1", "t2.x = 1"},
        {"t1.CFC_QUAL = 3", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(m.prune(c.text, "t"), c.pruned) << c.text;
}

TEST(CPFailPrune, PrunedCriteriaKeepEveryPieceThatIsNotEmpty) {
    RecordingLog log;
    {
        // One entry: a short condition on another table stays.
        CPFailHierarchyManager m(log);
        m.noteRelation("1", "t", "", "", "", "", 0);
        m.noteRelation("2", "t", "1", "t", "x", "x", 0);
        CriteriaSet onX(1);
        CriteriaTokenParser(&onX).parse("= 1", 0);
        m.addField("2", "t", "x", 0, 0, &onX, INT);
        EXPECT_EQ(m.prunedcriteriaSQL("t"), "( t2.x = 1 )");
    }
    {
        // Two entries; one that prunes to nothing is left out.
        CPFailHierarchyManager m(log);
        m.noteRelation("1", "t", "", "", "", "", 0);
        CriteriaSet onCfc(1);
        CriteriaTokenParser(&onCfc).parse("= 5", 0);
        CriteriaTokenParser(&onCfc).parse("= 6", 1);
        CriteriaSet onQual(2);
        CriteriaTokenParser(&onQual).parse("= 3", 0);
        CriteriaTokenParser(&onQual).parse("= 4", 1);
        m.addField("1", "t", "cdn", 0, 0, &onCfc, STRING);
        m.addField("1", "t", "CFC_QUAL", 0, 0, &onQual, INT);
        EXPECT_EQ(m.criteriaSQL(), "(( t1.cdn = '5' and t1.CFC_QUAL = 3 ) or\n   ( t1.cdn = '6' and t1.CFC_QUAL = 4 ))");
        EXPECT_EQ(m.prunedcriteriaSQL("t"), "(( t1.cdn = '5' ) or\n   ( t1.cdn = '6' ))");
        CPFailHierarchyManager q(log);
        q.noteRelation("1", "t", "", "", "", "", 0);
        q.addField("1", "t", "CFC_QUAL", 0, 0, &onQual, INT);
        EXPECT_EQ(q.prunedcriteriaSQL("t"), "");
        CPFailHierarchyManager none(log);
        none.noteRelation("1", "t", "", "", "", "", 0);
        EXPECT_EQ(none.prunedcriteriaSQL("t"), "");
    }
}

class CPFailPlain : public udrtest::MessageDb {};

TEST_F(CPFailPlain, TheTasksMessagesInOrderWithoutALimit) {
    auto root = udrtest::readQueryDefinitions();
    for (const udrtest::MessageTable& t : udrtest::kMessageTables) {
        RecordingLog log;
        CPFailHierarchyManager m(log);
        noteMessageTable(m, t);
        m.setQueryDefinition(udrtest::queryOf(*root, t.reportType));
        m.addField(t.entity, t.table, "timstrin", 68, 0, nullptr, STRING);
        m.addField(t.entity, t.table, "cfc", 0, 0, nullptr, STRING);
        const RWEString xml = m.constructMainCommand("42", udrtest::kWindow, t.table, false, false);
        const std::string sql = m.command().getAttribute("Query").data();
        EXPECT_EQ(sql.find("limit"), std::string::npos) << sql;
        EXPECT_EQ(sql.find(" where\n  ("), std::string::npos) << sql;
        EXPECT_EQ(rows(admin, sql), (std::vector<std::string>{"0704011220|7", "0704011030|SMS", "0704011015|5"}))
            << sql;
        EXPECT_EQ(log.count("Main SQL Command: " + std::string(xml.data()) + "\n"), 1) << log.all();
    }
}

}  // namespace
