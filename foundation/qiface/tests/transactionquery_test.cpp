#include "qiface/transactionquery.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/exception.h"
#include "qiface/xmlqueryinterface.h"
#include "testing/capture.h"

namespace {

// Records each request as text and answers from a script: an answer text, "" for a null
// answer, or "throw:<message>".
class ScriptedQueries : public XMLQueryInterface {
  public:
    CvXMLElement* executeQuery(CvXMLElement& query) override {
        sent.push_back(CvXMLio::writeToString(&query).str());
        std::string answer = "<RESPONSE><DONE/></RESPONSE>";
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        if (answer.rfind("throw:", 0) == 0) throw CvException(answer.substr(6).c_str());
        return answer.empty() ? nullptr : CvXMLio::elementFromString(answer.c_str());
    }
    std::vector<std::string> sent;
    std::deque<std::string> answers;
};

const std::string beginVirgin =
    "<QUERY Type=\"DB\">\n"
    "  <SET_VALUE Name=\"DB.ConnectionPolicy\" Value=\"virgin\"/>\n"
    "  <TRANSACTION Action=\"begin\"/>\n"
    "</QUERY>\n";
std::string request(const char* action) {
    return std::string("<QUERY Type=\"DB\">\n  <TRANSACTION Action=\"") + action +
           "\"/>\n</QUERY>\n";
}

TEST(TransactionQuery, BeginsOnConstructionAndRollsBackWhenDestroyedOpen) {
    ScriptedQueries q;
    {
        TransactionQuery t(q, 1);
        EXPECT_EQ(t.state(), TransactionQuery::BEGUN);
    }
    EXPECT_EQ(q.sent, (std::vector<std::string>{beginVirgin, request("rollback")}));
}

TEST(TransactionQuery, CommitEndsItAndNothingMoreIsSent) {
    ScriptedQueries q;
    {
        TransactionQuery t(q, 0);
        t.commit();
        EXPECT_EQ(t.state(), TransactionQuery::COMMITTED);
    }
    EXPECT_EQ(q.sent, (std::vector<std::string>{request("begin"), request("commit")}));
}

TEST(TransactionQuery, BadAnswersFailTheTransactionWithTheirTexts) {
    struct Case {
        const char* answer;
        const char* message;
    };
    for (const Case& c :
         {Case{"", "TransactionQuery() No XML response received from DataServer."},
          Case{"<OTHER/>",
               "TransactionQuery() Expected \"RESPONSE\" as main element in xml from DataServer."},
          Case{"throw:server said no", "server said no"}}) {
        ScriptedQueries q;
        TransactionQuery t(q, 0);
        q.answers.push_back(c.answer);
        try {
            t.commit();
            ADD_FAILURE() << "no failure for " << c.answer;
        } catch (const CvException& e) {
            EXPECT_STREQ(e.why(), c.message);
        }
        EXPECT_EQ(t.state(), TransactionQuery::FAILED);
        // A failed transaction sends nothing when it is destroyed.
        EXPECT_EQ(q.sent.size(), 2u);
    }
}

TEST(TransactionQuery, AFailingRollbackInTheDestructorIsTracedNotRaised) {
    ScriptedQueries q;
    tvtest::captureStderr();
    {
        TransactionQuery t(q, 0);
        q.answers.push_back("throw:database gone");
    }
    const std::string trace = tvtest::capturedStderr();
    EXPECT_NE(trace.find("TransactionQuery::~TransactionQuery()"), std::string::npos) << trace;
    EXPECT_NE(trace.find("database gone"), std::string::npos) << trace;
    EXPECT_NE(trace.find("During rollback()"), std::string::npos) << trace;
    EXPECT_EQ(q.sent.back(), request("rollback"));
}

TEST(TransactionQuery, AFailedBeginPassesOutOfTheConstructor) {
    ScriptedQueries q;
    q.answers.push_back("throw:no database");
    EXPECT_THROW(TransactionQuery(q, 0), CvException);
    EXPECT_EQ(q.sent.size(), 1u);
}

using TransactionQueryDeathTest = ::testing::Test;

TEST_F(TransactionQueryDeathTest, CallsInTheWrongStateAreInternalErrors) {
    ScriptedQueries q;
    TransactionQuery t(q, 0);
    EXPECT_DEATH(t.begin(0),
                 "INTERNAL ERROR! \\(TransactionQuery:[0-9]+\\).*Invalid begin state\\.");
    t.rollback();
    EXPECT_DEATH(t.commit(), "Invalid commit state\\.");
    EXPECT_DEATH(t.rollback(), "Invalid rollback state\\.");
}

}  // namespace
