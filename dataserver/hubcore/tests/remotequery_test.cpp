// Forwarding a request to an independent Python stand-in of the other data server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubcore/remotequery.h"
#include "kitext/exception.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "sysutil/formfile.h"
#include "testing/capture.h"
#include "testing/peer.h"
#include "testing/socket.h"
#include "testing/thrown.h"

namespace {

struct Remote {
    explicit Remote(const std::string& scenario) : peer(FAKE_DATASERVER, {"forward", scenario}) {
        port = peer.awaitPort();
        EXPECT_FALSE(port.empty());
    }
    // The frames the peer received, once it has ended.
    std::vector<std::string> received() {
        std::string out;
        peer.finish(30, &out);
        std::vector<std::string> texts;
        size_t at = 0;
        while ((at = out.find("RECV \"", at)) != std::string::npos) {
            const size_t end = out.find('\n', at);
            texts.push_back(out.substr(at + 6, end - at - 7));
            at = end;
        }
        return texts;
    }
    tvtest::PythonPeer peer;
    std::string port;
};

// The answer's text, or the message of what executing the query raised.
std::string forward(const std::string& scenario, int timeout = 5) {
    Remote remote(scenario);
    RemoteQueryExecutor executor("127.0.0.1", remote.port.c_str(), timeout);
    return tvtest::messageOf([&] {
        executor.login("u", "p");
        SmartPtr<CvXMLElement> answer = executor.executeQuery("<QUERY Type=\"SYSTEM\"/>");
        throw CvException(("answer " + CvXMLio::writeToString(answer.get())).data());
    });
}

}  // namespace

TEST(RemoteQueryExecutor, LoginIsEscapedAndNoTraceLineHoldsThePassword) {
    ConfigurationManager manager;
    FormFileEntry sets;
    ASSERT_TRUE(sets.readFromString(
        "(CONFIGURATIONS (DEFAULT t) (CONFIGURATION t (VALUES (Trace (REAL All 0) (REAL DataServer 0)))))"));
    manager.readEntry(sets, 1, 1);
    manager.currentConfiguration("t", 1);
    GlobalCurrentConfig->setParameterFromString("Trace.DataServer", RWEString("1"), 1, 1);
    tvtest::CaptureStderr traced;
    Remote remote("answer");
    {
        RemoteQueryExecutor executor("127.0.0.1", remote.port.c_str(), 5);
        EXPECT_EQ(executor.login("u<", "p&q"), 1);
        executor.executeQuery("<QUERY Type=\"SYSTEM\" RemotePassword=\"p&q\"><SET_VALUE Name=\"Db.Password\" Value=\"p&q\"/></QUERY>");
    }
    const auto frames = remote.received();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], "<QUERY Type=\\\"USER\\\"> <LOGIN Name=\\\"u&lt;\\\" Password=\\\"p&amp;q\\\"/> </QUERY>");
    const std::string lines = traced.text();
    EXPECT_NE(lines.find("attempting login as"), std::string::npos);
    EXPECT_NE(lines.find("string = "), std::string::npos);
    EXPECT_EQ(lines.find("p&q"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("p&amp;q"), std::string::npos) << lines;
    GlobalCurrentConfig->setParameterFromString("Trace.DataServer", RWEString("0"), 1, 1);
}

TEST(RemoteQueryExecutor, AnswersAndFailuresByScenario) {
    const std::string good = "answer <RESPONSE>";
    struct Case {
        const char* scenario;
        std::string expected;  // the whole message, or its start for an answer
        int timeout;
    };
    for (const Case& c : std::vector<Case>{
             {"answer", good, 5},
             {"error", "boom", 5},
             {"errornomessage", "", 5},
             {"notice", good, 5},          // the answer after the notice is kept
             {"noticeonly", "Query failed: notice", 1},
             {"markers", good, 5},
             {"zlib", good, 5},
             {"corrupt", "ZLIB decompression failure", 5},
             {"nothing", "RemoteQueryExecutor::executeQuery unable to complete dataserver query", 1},
             {"close", "RemoteQueryServer connection broken", 5},
             {"silent", "Unable to log into remote server", 1},
             {"notxml", "RemoteQueryExecutor: ", 5},
         }) {
        const std::string got = forward(c.scenario, c.timeout);
        if (c.expected == good || std::string(c.scenario) == "notxml")
            EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.scenario << ": " << got;
        else
            EXPECT_EQ(got, c.expected) << c.scenario;
        if (c.expected == good) {
            EXPECT_NE(got.find("cell&amp;1"), std::string::npos) << got;
        }
    }
}

TEST(RemoteQueryExecutor, AClosedPortFailsTheLogin) {
    tvtest::DeadPort dead;
    RemoteQueryExecutor executor("127.0.0.1", dead.text().c_str(), 1);
    EXPECT_EQ(executor.connected(), 0);
    RWEString answer;
    EXPECT_EQ(executor.read(answer, 0), -1);
    EXPECT_EQ(tvtest::messageOf([&] { executor.login("u", "p"); }),
              "RemoteQueryExecutor::login bad dataserver connection");
    EXPECT_EQ(tvtest::messageOf([&] { executor.executeQuery("<QUERY/>"); }),
              "RemoteQueryExecutor::executeQuery, DataServer socket lost!");
}

TEST(RemoteQueryExecutor, ATimeOutOfZeroFailsTheLoginUnlessTheAnswerIsThere) {
    Remote remote("slow");
    RemoteQueryExecutor executor("127.0.0.1", remote.port.c_str(), 0);
    EXPECT_EQ(tvtest::messageOf([&] { executor.login("u", "p"); }), "Unable to log into remote server");
}
