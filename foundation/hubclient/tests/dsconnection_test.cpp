// The data-server connection against a stand-in data server (a Python script on
// loopback), and its text builders.
#include "hubclient/dsconnection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "domtree/xmlelement.h"
#include "hubclient/xmlresponse.h"
#include "hubtest.h"
#include "kitext/exception.h"
#include "kitext/stringcollection.h"
#include "kitext/tokenizer.h"
#include "kitext/zlib.h"
#include "domtree/secretmask.h"
#include "sysutil/formfile.h"
#include "testing/logsink.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/socket.h"
#include "testing/thrown.h"
#include "tracelog/trace.h"

namespace {

using hubtest::FakeDataServer;
using tvtest::messageOf;
using tvtest::SinkCapture;

// Keeps each object's values as one line "id:v1,v2".
class Rows : public XMLResponseTarget {
  public:
    void addObject(const RWEString& id, const RWEString&, CvTokenizer& values) override {
        std::string line = id.str() + ":";
        for (int i = 0; i < 2; ++i) line += (i ? "," : "") + values.next().str();
        rows.push_back(line);
    }
    std::vector<std::string> rows;
};

TEST(DSConnection, LogsInQueriesAndReadsCompressedErrorAndLaterAnswers) {
    FakeDataServer server("session");
    ASSERT_TRUE(server.started());
    SinkCapture log;
    DSConnection ds(server.address(), 10000, log, 1);
    EXPECT_TRUE(ds.ok());
    EXPECT_EQ(ds.sessionId(), "S-17");
    EXPECT_EQ(ds.queryNumber(), 1);
    EXPECT_EQ(ds.username(), "system");

    // The answer comes zlib-compressed, behind a ping frame and a pause.
    const RWEString answer =
        ds.runQueryString(DSConnection::dataServerQuery("select name, carriers from cell", 0, "|"));
    Rows rows;
    XMLResponse(&rows).parse(answer, FlatXMLResponse::START);
    EXPECT_EQ(rows.rows, (std::vector<std::string>{"1:north,3", "2:south|,1"}));
    EXPECT_TRUE(ds.ok());

    // An ERROR answer is raised with its message and closes the connection.
    EXPECT_EQ(messageOf([&] { delete ds.runQuery("<QUERY Type=\"DB\"/>"); }),
              "ORA-00942: table or view does not exist");
    EXPECT_FALSE(ds.ok());

    // The next query opens a new session, logging in again.
    std::unique_ptr<CvXMLElement> done(ds.runQuery("<QUIT/>"));
    EXPECT_EQ(done->getNodeName(), "RESPONSE");
    EXPECT_EQ(ds.queryNumber(), 5);
    ds.clearConnection();
    EXPECT_TRUE(server.finish()) << server.report();
}

TEST(DSConnection, ASilentServerTimesOutWithTheQueryNumber) {
    FakeDataServer server("silent");
    ASSERT_TRUE(server.started());
    SinkCapture log;
    DSConnection ds(server.address(), 300, log, 1);
    EXPECT_EQ(messageOf([&] { delete ds.runQuery("<QUERY Type=\"DB\"/>"); }),
              "Timed out waiting for response (#2) from DataServer: " + server.address() + "\n");
    EXPECT_FALSE(ds.ok());
    EXPECT_TRUE(server.finish()) << server.report();
}

// An abort from another thread ends a connection's wait for a silent server at once (its
// reply time-out is two minutes), and refuses every later connection made with it.
TEST(DSConnection, AnAbortEndsAWaitAndRefusesNewConnections) {
    FakeDataServer server("silent");
    ASSERT_TRUE(server.started());
    SinkCapture log;
    auto abort = std::make_shared<DSConnectionAbort>();
    DSConnection ds(server.address(), 120000, log, 1, abort);
    std::atomic<bool> ended{false};
    std::string failure;
    std::thread waiting([&] {
        failure = messageOf([&] { delete ds.runQuery("<QUERY Type=\"DB\"/>"); });
        ended = true;
    });
    abort->abort();
    EXPECT_TRUE(abort->aborted());
    const bool endedInTime = tvtest::eventually([&] { return ended.load(); }, 60000);
    waiting.join();
    EXPECT_TRUE(endedInTime);
    EXPECT_NE(failure, "(no exception)");
    EXPECT_FALSE(ds.ok());
    FakeDataServer other("silent");
    ASSERT_TRUE(other.started());
    EXPECT_EQ(messageOf([&] { DSConnection again(other.address(), 1000, log, 1, abort); }),
              "Connection to DataServer " + other.address() + " aborted");
}

TEST(DSConnection, WithoutTheKeepFlagThereIsNoLoginAndEachAnswerClosesTheConnection) {
    FakeDataServer server("nokeep");
    ASSERT_TRUE(server.started());
    SinkCapture log;
    DSConnection ds(server.address(), 10000, log, 0);
    EXPECT_EQ(ds.sessionId(), "");
    for (int n = 1; n <= 2; ++n) {
        const std::string query = "<QUERY Type=\"SYSTEM\" N=\"" + std::to_string(n) + "\"/>";
        std::unique_ptr<CvXMLElement> answer(ds.runQuery(query.c_str()));
        EXPECT_EQ(answer->getNamedElement("DONE")->getAttribute("N"), std::to_string(n).c_str());
        EXPECT_FALSE(ds.ok());
        EXPECT_EQ(ds.queryNumber(), n);
    }
    EXPECT_TRUE(server.finish()) << server.report();
}

TEST(DSConnection, TracesMaskPasswordSettingsAndOversizedAnswersAreRefused) {
    CvEnvironment("DS_QUERYTRACE").putEnv("1");
    CvEnvironment("DS_DATATRACE").putEnv("1");
    FakeDataServer server("record");
    ASSERT_TRUE(server.started());
    SinkCapture log;
    DSConnection ds(server.address(), 10000, log, 1);
    const RWEString query =
        "<QUERY Type=\"DB\"><SET_VALUE Name=\"DB.Password\" Value=\"s3cret\"/>"
        "<SET_VALUE Name='DB.User' Value='scott'/><SQL Query=\"select 1\"/></QUERY>";
    ds.send(query);
    ASSERT_GE(log.messages.size(), 4u);  // login and its answer, the query and its answer
    const std::string& traced = log.messages[2];
    EXPECT_EQ(traced, std::string(42, '=') + "\n" + maskSecrets(query).str() + "\n" +
                          std::string(42, '=') + "\n");
    EXPECT_EQ(traced.find("s3cret"), std::string::npos);
    EXPECT_NE(traced.find("Value='scott'"), std::string::npos);
    EXPECT_EQ(log.levels[2], 2);
    CvEnvironment("DS_QUERYTRACE").putEnv("0");
    CvEnvironment("DS_DATATRACE").putEnv("0");

    // An answer that inflates past the cap is a decompression failure.
    const size_t cap = ZLIB::decompressionLimit();
    ZLIB::decompressionLimit(1000);
    EXPECT_EQ(messageOf([&] { ds.send("<QUERY big answer/>"); }), "ZLIB decompression failure");
    ZLIB::decompressionLimit(cap);
    EXPECT_FALSE(ds.ok());

    ds.send("<QUIT/>");
    ds.clearConnection();
    std::vector<std::string> queries;
    EXPECT_TRUE(server.finish(&queries)) << server.report();
    ASSERT_EQ(queries.size(), 5u);
    EXPECT_EQ(queries[1], query.str());  // the server gets the password unmasked
}

TEST(DSConnection, LoginAnswersWithoutResponseOrDoneAreRefused) {
    FakeDataServer server("refusals");
    ASSERT_TRUE(server.started());
    SinkCapture log;
    EXPECT_EQ(messageOf([&] { DSConnection ds(server.address(), 10000, log, 1); }),
              "DSConnection::DSConnection(). Expected RESPONSE as main element in xml from "
              "DataServer.");
    EXPECT_EQ(messageOf([&] { DSConnection ds(server.address(), 10000, log, 1); }),
              "DSConnection::DSConnection(). Expected DONE element in xml from DataServer.");
    EXPECT_TRUE(server.finish()) << server.report();
}

TEST(DSConnection, AnswersLookedForWithoutWaitingAndBrokenAnswers) {
    FakeDataServer server("answers");
    ASSERT_TRUE(server.started());
    SinkCapture log;
    DSConnection ds(server.address(), 10000, log, 1);
    ASSERT_TRUE(ds.ok());

    // Nothing can have come yet: the server answers only after the second query.
    ds.sendQuery("<QUERY N=\"1\"/>");
    EXPECT_EQ(ds.checkForResponse(), "");
    EXPECT_EQ(ds.checkForXMLResponse(), nullptr);
    ds.sendQuery("<QUERY N=\"2\"/>");
    RWEString first;
    for (int i = 0; i < 2000 && first.isNull(); ++i) {
        first = ds.checkForResponse();
        if (first.isNull()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(first, "<RESPONSE><DONE N=\"1\"/></RESPONSE>");
    std::unique_ptr<CvXMLElement> second;
    for (int i = 0; i < 2000 && !second; ++i) {
        second.reset(ds.checkForXMLResponse());
        if (!second) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(second);
    EXPECT_EQ(second->getNamedElement("DONE")->getAttribute("N"), "2");

    // The older parenthesised form of a query.
    FormFileEntry query("QUERY", 1, 1);
    query.addvalue("DB");
    query.newentry("SQL", "select 1");
    EXPECT_EQ(ds.runQuery(query), "<RESPONSE><DONE F=\"1\"/></RESPONSE>");

    EXPECT_EQ(messageOf([&] { delete ds.runQuery("<QUERY N=\"3\"/>"); }),
              "ZLIB decompression failure");
    EXPECT_FALSE(ds.ok());
    const std::string malformed = messageOf([&] { delete ds.runQuery("<QUERY N=\"4\"/>"); });
    EXPECT_EQ(malformed.rfind("DataServer response error: ", 0), 0u) << malformed;
    EXPECT_GT(malformed.size(), std::string("DataServer response error: ").size());
    EXPECT_EQ(messageOf([&] { delete ds.runQuery("<QUERY N=\"5\"/>"); }),
              "Null response from DataServer.");
    EXPECT_FALSE(ds.ok());
    EXPECT_TRUE(server.finish()) << server.report();
}

TEST(DSConnection, NoServerMeansNoConnection) {
    const tvtest::DeadPort dead;
    SinkCapture log;
    const std::string address = dead.text() + "@127.0.0.1";
    EXPECT_EQ(messageOf([&] { DSConnection ds(address.c_str(), 1000, log, 1); }),
              "Cannot connect to DataServer: " + address);
}

TEST(DSConnectionText, QueryBuilders) {
    EXPECT_EQ(DSConnection::xmlSelect("select a from t where b < 'c'"),
              "<SQL Query=\"select a from t where b &lt; &apos;c&apos;\"/>");
    EXPECT_EQ(DSConnection::dataServerQuery("select 1 from t where a<b", 1, nullptr),
              "<QUERY Type=\"DB\" RerunQuery=\"yes\"><SQL Query=\"select 1 from t where "
              "a&lt;b\"/> </QUERY>");
    EXPECT_EQ(DSConnection::dataServerQuery("select 1", 0, "|"),
              "<QUERY Type=\"DB\">\n  <SET_VALUE Name='DB.DataSeparator' Value='|'/><SQL "
              "Query=\"select 1\"/> </QUERY>");
    // The separator is escaped too: it may not end the attribute.
    EXPECT_EQ(DSConnection::dataServerQuery("s", 0, "'"),
              "<QUERY Type=\"DB\">\n  <SET_VALUE Name='DB.DataSeparator' Value='&apos;'/><SQL "
              "Query=\"s\"/> </QUERY>");
    EXPECT_EQ(DSConnection::dataServerProcedure("<PROC Name=\"p\"/>"),
              "<QUERY Type=\"DB\"> <PROC Name=\"p\"/> </QUERY>");

    RWEStringCollection fields;
    EXPECT_EQ(DSConnection::splitCData(fields, "a  \tb\t\tc "), 4);
    EXPECT_EQ(fields[0], "a");
    EXPECT_EQ(fields[2], "");
    EXPECT_EQ(fields[3], "c");
}

TEST(DSConnectionText, SecretsAreMaskedInSetValueEntries) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case& c : {
             Case{"<SET_VALUE Name=\"DB.Password\" Value=\"pw\"/>",
                  "<SET_VALUE Name=\"DB.Password\" Value=\"********\"/>"},
             Case{"<SET_VALUE Value='x y' Name='REMOTE_PASSWD'/> <SET_VALUE Name='A' Value='b'/>",
                  "<SET_VALUE Value='********' Name='REMOTE_PASSWD'/> <SET_VALUE Name='A' "
                  "Value='b'/>"},
             Case{"<SET_VALUE\n  Name = 'dbpassword'\n  Value = \"p'w\" ></SET_VALUE>",
                  "<SET_VALUE\n  Name = 'dbpassword'\n  Value = \"********\" ></SET_VALUE>"},
             Case{"<SET_VALUES Name='PASSWORD' Value='kept'/>",
                  "<SET_VALUES Name='PASSWORD' Value='kept'/>"},
             Case{"<SET_VALUE Name='PASSWORD' Value=unquoted/> tail", "<SET_VALUE ********> tail"},
             Case{"<SET_VALUE Name='PASSWORD' Value='never closed", "<SET_VALUE ********"},
             Case{"no settings at all", "no settings at all"},
         }) {
        EXPECT_EQ(maskSecrets(c.in), c.out) << c.in;
    }
}

}  // namespace
