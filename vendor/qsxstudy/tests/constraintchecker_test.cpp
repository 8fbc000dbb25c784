// The constraint checker: the stored functions of the private cluster through the
// in-process query server, and canned replies for shapes the server never produces.
#include "qsxstudy/constraintchecker.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "dbext/localxmlquery.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/exception.h"
#include "qiface/xmlqueryinterface.h"
#include "testing/capture.h"
#include "testing/database.h"
#include "testing/dblogin.h"

namespace {

std::string str(const RWCString& s) {
    return std::string(s.data(), s.length());
}

// Answers every request with a copy of one reply and keeps the requests' texts.
class CannedReply : public XMLQueryInterface {
  public:
    explicit CannedReply(const std::string& reply) : _reply(reply) {}
    CvXMLElement* executeQuery(CvXMLElement& query) override {
        requests.push_back(str(CvXMLio::writeToString(&query)));
        return CvXMLio::elementFromString(_reply.c_str());
    }
    std::vector<std::string> requests;

  private:
    std::string _reply;
};

// The ARG elements of a request, as text.
std::vector<std::string> argsOf(const std::string& request) {
    std::vector<std::string> out;
    for (size_t at = request.find("<ARG "); at != std::string::npos; at = request.find("<ARG ", at + 1))
        out.push_back(request.substr(at, request.find("/>", at) + 2 - at));
    return out;
}

class Constraints : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        admin = open().connection();
        ASSERT_TRUE(admin.isValid()) << admin.status().message();
        // ECP 107 with eleven cells 1701-1711, and ECP 108 with cell 1801.
        execute("DELETE FROM qsx_stopcommands");
        execute("DELETE FROM cvn_instance_context");
        execute("DELETE FROM qsx_rfct_bandwidth");
        execute("INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, parentinstance_id)"
                " SELECT c, 1, 3, CASE WHEN c < 1800 THEN 107 ELSE 108 END"
                " FROM (SELECT generate_series(1701, 1711) UNION ALL SELECT 1801) s (c)");
        DbConnectionDef def;
        def.sid(tvtest::TestDatabase::instance().name());
        def.username(tvtest::envText("DBUSER"));
        server = std::make_unique<LocalXMLQueryConnection>(def, "qsx");
    }
    void TearDown() override {
        server.reset();
        RWEDBManager::tidy();
    }
    void execute(const std::string& sql) {
        RWDBResult r = admin.executeSql(sql.c_str());
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }
    // A running study's row.
    void running(const std::string& type, int instance, const std::string& dn = "", int polling = 0,
                 const char* expired = "N") {
        execute("INSERT INTO qsx_stopcommands (task_id, instance_id, study_type, dn, pollinginterval, isexpired)"
                " VALUES (1, " + std::to_string(instance) + ", '" + type + "', '" + dn + "', " +
                std::to_string(polling) + ", '" + expired + "')");
    }
    int check(int instance, const char* value, const char* function) {
        return ConstraintChecker(server.get(), instance, value, function).check();
    }

    RWDBConnection admin;
    std::unique_ptr<LocalXMLQueryConnection> server;
};

TEST_F(Constraints, TheStoredFunctionsAnswerWhatTheStudiesCompare) {
    running("hom", 107);
    running("hom", 108, "", 0, "Y");  // marked expired: no longer counts
    for (int c = 1701; c <= 1710; ++c) running("vcsa", c);
    running("rfct", 107, "5551234", 60);
    running("rfct", 108, "5550000", 0);  // a trace whose interval cannot be worked with
    execute("INSERT INTO qsx_rfct_bandwidth (instanceid, polls_per_hour) VALUES (107, 120), (109, 1000), (110, 0)");
    for (const char* dn : {"d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9"}) running("rfct", 111, dn, 60);
    const struct {
        int instance;
        const char* value;
        const char* function;
        int result;
    } cases[] = {
        {107, "omp1", "qsx.HOM_Constraints", 1},
        {108, "omp1", "qsx.HOM_Constraints", 0},
        {1705, "omp1", "qsx.VCSA_Constraints", 1},
        {1711, "omp1", "qsx.VCSA_Constraints", 2},  // ten other cells of ECP 107 under study
        {1801, "omp1", "qsx.VCSA_Constraints", 0},
        {107, "omp1", "qsx.RFCT_Constraints161", 1},
        {109, "omp1", "qsx.RFCT_Constraints161", 0},
        {107, "5551234", "qsx.RFCT_Constraints465", 1},
        {107, "5559999", "qsx.RFCT_Constraints465", 0},
        {111, "5559999", "qsx.RFCT_Constraints465", 2},
        {107, "60", "qsx.RFCT_Bandwidth", 0},    // 60 + 60 polls an hour of 120
        {107, "59", "qsx.RFCT_Bandwidth", 1},    // one more poll than the budget
        {109, "1", "qsx.RFCT_Bandwidth", 1},
        {109, "0", "qsx.RFCT_Bandwidth", 2},
        {108, "60", "qsx.RFCT_Bandwidth", 0},    // no budget, no limit
        {110, "60", "qsx.RFCT_Bandwidth", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check(c.instance, c.value, c.function), c.result) << c.function << " " << c.instance << " " << c.value;
    execute("UPDATE qsx_rfct_bandwidth SET polls_per_hour = 100000 WHERE instanceid = 107");
    execute("INSERT INTO qsx_rfct_bandwidth (instanceid, polls_per_hour) VALUES (108, 100000)");
    EXPECT_EQ(check(108, "60", "qsx.RFCT_Bandwidth"), 2);  // a running trace without an interval
}

TEST_F(Constraints, TheResultIsTheLastReturnValueReadAsAtoiDoesAndOneWithoutAny) {
    execute("CREATE OR REPLACE FUNCTION qsx.answer_text(instanceid integer) RETURNS text"
            " LANGUAGE sql AS $$ SELECT 'abc'::text $$");
    execute("CREATE OR REPLACE FUNCTION qsx.answer_two(instanceid integer) RETURNS integer"
            " LANGUAGE sql AS $$ SELECT 2 $$");
    EXPECT_EQ(check(5, "", "qsx.answer_text"), 0);
    EXPECT_EQ(check(5, "", "qsx.answer_two"), 2);
    EXPECT_EQ(check(5, "", "qsx.HOM_Constraints"), 0);

    const struct {
        const char* reply;
        int result;
    } canned[] = {
        {"<RESPONSE/>", 1},
        {"<RESPONSE><DATASET><ARG Name=\"instanceId\" Value=\"5\"/></DATASET></RESPONSE>", 1},
        {"<RESPONSE><DATASET><ARG Name=\"ReturnValue\" Value=\"3\"/><ARG Name=\"ReturnValue\" Value=\"7x\"/>"
         "</DATASET></RESPONSE>",
         7},
        {"<RESPONSE><DATASET><ARG Name=\"ReturnValue\"/></DATASET></RESPONSE>", 0},
        {"<RESPONSE><ARG Name=\"ReturnValue\" Value=\"0\"/></RESPONSE>", 1},  // not under a DATASET
    };
    for (const auto& c : canned) {
        CannedReply reply(c.reply);
        EXPECT_EQ(ConstraintChecker(&reply, 5, "", "qsx.HOM_Constraints").check(), c.result) << c.reply;
    }
}

TEST(ConstraintRequests, OnlyTheFourNamesTakeASecondArgument) {
    const struct {
        int instance;
        const char* function;
        std::vector<std::string> args;
    } cases[] = {
        {107, "qsx.HOM_Constraints", {"<ARG Type=\"INT\" Value=\"107\" Name=\"instanceId\"/>"}},
        {0, "qsx.VCSA_Constraints",
         {"<ARG Type=\"INT\" Value=\"0\" Name=\"instanceId\"/>",
          "<ARG Type=\"STRING\" Value=\"v\" Name=\"ompHostName\"/>"}},
        {-5, "qsx.RFCT_Constraints465",
         {"<ARG Type=\"INT\" Value=\"-5\" Name=\"instanceId\"/>", "<ARG Type=\"STRING\" Value=\"v\" Name=\"dn\"/>"}},
        {1, "qsx.rfct_constraints465", {"<ARG Type=\"INT\" Value=\"1\" Name=\"instanceId\"/>"}},
        {1, "qsx.RFCT_Constraints", {"<ARG Type=\"INT\" Value=\"1\" Name=\"instanceId\"/>"}},
        {1, "qsx.RFCT_Bandwidth",
         {"<ARG Type=\"INT\" Value=\"1\" Name=\"instanceId\"/>",
          "<ARG Type=\"INT\" Value=\"v\" Name=\"pollingInterval\"/>"}},
        {1, "qsx.PLM1_6_Constraint",
         {"<ARG Type=\"INT\" Value=\"1\" Name=\"instanceId\"/>", "<ARG Type=\"INT\" Value=\"v\" Name=\"plmmode\"/>"}},
        {1, "qsx.PLM7_15_Constraint", {"<ARG Type=\"INT\" Value=\"1\" Name=\"instanceId\"/>"}},
    };
    for (const auto& c : cases) {
        CannedReply reply("<RESPONSE/>");
        ConstraintChecker(&reply, c.instance, "v", c.function).check();
        ASSERT_EQ(reply.requests.size(), 1u);
        EXPECT_NE(reply.requests[0].find(std::string("<PROCEDURE Name=\"") + c.function + "\">"), std::string::npos)
            << reply.requests[0];
        EXPECT_EQ(argsOf(reply.requests[0]), c.args) << c.function;
    }
}

TEST_F(Constraints, FailuresAreWrittenAndThrownWithTheFunctionsName) {
    // An ERROR reply: two lines, the second naming the function right before the message.
    CannedReply error("<ERROR Message=\"no such table\"/>");
    tvtest::CaptureStdout out;
    try {
        ConstraintChecker(&error, 5, "", "qsx.HOM_Constraints").check();
        ADD_FAILURE() << "no exception";
    } catch (const CvException& e) {
        EXPECT_EQ(str(e.why()), "Failed executing XML/SQL query: no such table");
        EXPECT_EQ(str(e.context()),
                  "Failed calling stored function: qsx.HOM_ConstraintsFailed executing XML/SQL query: no such table\n");
    }
    EXPECT_EQ(out.take(),
              "Failed executing XML/SQL query: no such table\n"
              "Failed calling stored function: qsx.HOM_ConstraintsFailed executing XML/SQL query: no such table\n");

    // A missing function: the query connection's failure passes on with the line.
    execute("ALTER FUNCTION qsx.hom_constraints(integer) RENAME TO hom_constraints_kept");
    std::string message;
    try {
        check(5, "", "qsx.HOM_Constraints");
        ADD_FAILURE() << "no exception";
    } catch (const CvException& e) {
        message = str(e.why());
        EXPECT_NE(str(e.context()).find("Failed calling stored function: qsx.HOM_Constraints" + message + "\n"),
                  std::string::npos)
            << str(e.context());
    }
    execute("ALTER FUNCTION qsx.hom_constraints_kept(integer) RENAME TO hom_constraints");
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(out.take(), "Failed calling stored function: qsx.HOM_Constraints" + message + "\n");
}

}  // namespace
