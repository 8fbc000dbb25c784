// The probe's connection against an independent Python data-server peer: one short poll
// per call, a partial frame kept between polls, the answers it rejects and the log-in it
// sends under the data-server password rule.
#include "procmgr/probeconnection.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "pmfixture.h"
#include "sysutil/loguser.h"
#include "testing/socket.h"
#include "testing/thrown.h"

using pmtest::PMFixture;
using tvtest::EnvVar;
using tvtest::eventually;
using tvtest::messageOf;

namespace {

class ProbeConnectionTest : public PMFixture {
  protected:
    // A peer in the scenario, recording into "queries"; its address.
    std::string peer(const char* scenario) {
        peer_ = std::make_unique<tvtest::PythonPeer>(
            std::string(PEER_DIR) + "/ds_peer.py",
            std::vector<std::string>{"0", scenario, dir_.file("queries")});
        return peer_->awaitPort() + "@127.0.0.1";
    }
    // Polls until an answer or an exception arrives; the exception's text or the answer.
    std::string answer(CvDSConnection& c) {
        std::string out;
        EXPECT_TRUE(eventually([&] {
            try {
                std::unique_ptr<CvXMLElement> e(c.waitForXML());
                if (!e) return false;
                out = CvXMLio::writeToString(e.get()).data();
            } catch (const CvException& x) {
                out = "!" + std::string(x.why());
            }
            return true;
        }));
        return out;
    }
    std::unique_ptr<tvtest::PythonPeer> peer_;
};

TEST_F(ProbeConnectionTest, APollOfASilentPeerReturnsNothingAtOnce) {
    const std::string address = peer("silent");
    CvDSConnection c(address, 1, *pm_);
    EXPECT_EQ(c.ok(), 1);
    EXPECT_EQ(c.service(), address);
    c.sendQuery("<QUERY Type=\"ADMIN\"/>");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(c.waitForXML(), nullptr);
    EXPECT_EQ(c.sendCount(), 1);
}

TEST_F(ProbeConnectionTest, AFrameThatTricklesInIsAssembledAcrossPollsWithoutWaitingForIt) {
    const std::string address = peer("trickle");
    CvDSConnection c(address, 1, *pm_);
    c.sendQuery("<QUERY Type=\"ADMIN\"/>");
    // The answer comes one byte a second; a poll that waited for the rest of the frame
    // would take a second or more.
    double longest = 0;
    int polls = 0;
    std::unique_ptr<CvXMLElement> e;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!e && std::chrono::steady_clock::now() < deadline) {
        const auto t0 = std::chrono::steady_clock::now();
        e.reset(c.waitForXML());
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        longest = std::max(longest, took);
        ++polls;
        if (polls > 3 && !e) {
            // Past the header: only part of the frame is there.
            ::usleep(20000);
        }
    }
    // Only 5 s of a 60-byte answer: it is still partial, and no poll waited for it.
    EXPECT_EQ(e, nullptr);
    EXPECT_GT(polls, 100);
    EXPECT_LT(longest, 0.9);
    EXPECT_EQ(c.ok(), 1);
}

TEST_F(ProbeConnectionTest, AnswersAreReadOrRejectedWithTheirTexts) {
    const struct {
        const char* scenario;
        std::string expected;
    } cases[] = {
        {"healthy", "<RESPONSE>"},
        {"type5", "<RESPONSE>"},
        {"error", "!DataServer error message : probe refused"},
        {"garbage", "!DataServer response error: "},
        {"close", "!No response from DataServer."},
    };
    std::string plain;
    for (const auto& k : cases) {
        CvDSConnection c(peer(k.scenario), 1, *pm_);
        c.sendQuery("<QUERY Type=\"ADMIN\"/>");
        const std::string got = answer(c);
        EXPECT_EQ(got.rfind(k.expected, 0), 0u) << k.scenario << ": " << got;
        if (std::string(k.scenario) == "healthy") plain = got;
        if (std::string(k.scenario) == "type5") {
            EXPECT_EQ(got, plain) << "inflated first";
        }
        if (std::string(k.scenario) == "close") {
            EXPECT_EQ(c.ok(), 0);
            EXPECT_EQ(messageOf([&] { c.waitForXML(); }),
                      "no connection to DataServer: " + c.service());
            EXPECT_EQ(messageOf([&] { c.sendQuery("x"); }),
                      "no connection to DataServer: " + c.service());
            EXPECT_EQ(messageOf([&] { c.login(); }), "no connection to DataServer: " + c.service());
        }
    }
}

TEST_F(ProbeConnectionTest, TheLoginAnswerMustBeAResponseHoldingDone) {
    const struct {
        const char* scenario;
        std::string error;
    } cases[] = {
        {"healthy", ""},
        {"donetop",
         "CvDSConnection::CvDSConnection(). Expected RESPONSE as main element in xml from "
         "DataServer."},
        {"nodone",
         "CvDSConnection::CvDSConnection(). Expected DONE element in response from DataServer."},
    };
    for (const auto& k : cases) {
        CvDSConnection c(peer(k.scenario), 1, *pm_);
        c.login();
        int r = 0;
        std::string error;
        ASSERT_TRUE(eventually([&] {
            try {
                r = c.tryLoginResponse();
            } catch (const CvException& x) {
                error = x.why();
                return true;
            }
            return r == 1;
        }));
        EXPECT_EQ(error, k.error) << k.scenario;
        EXPECT_EQ(c.sessionId(), k.error.empty() ? "S-17" : "") << k.scenario;
    }
}

TEST_F(ProbeConnectionTest, TheLoginFollowsTheDataServerPasswordRule) {
    tvtest::writeText(dir_.file("pw"), "from-file\n");
    ::chmod(dir_.file("pw").c_str(), 0600);
    const struct {
        std::optional<std::string> password, file;
        std::string sent;
    } cases[] = {
        {std::nullopt, std::nullopt,
         "<QUERY Type=\\\"USER\\\"><LOGIN Name=\\\"system\\\"/></QUERY>"},
        {"s\"e<c", std::nullopt,
         "<QUERY Type=\\\"USER\\\"><LOGIN Name=\\\"system\\\" "
         "Password=\\\"s&quot;e&lt;c\\\"/></QUERY>"},
        {std::nullopt, dir_.file("pw"),
         "<QUERY Type=\\\"USER\\\"><LOGIN Name=\\\"system\\\" "
         "Password=\\\"from-file\\\"/></QUERY>"},
    };
    for (const auto& k : cases) {
        EnvVar pw("CV_DS_PASSWORD", k.password);
        EnvVar file("CV_DS_PASSWORD_FILE", k.file);
        std::filesystem::remove(dir_.file("queries"));
        CvDSConnection c(peer("healthy"), 1, *pm_);
        EXPECT_EQ(c.username(), "system");
        c.login();
        ASSERT_TRUE(eventually([&] { return c.tryLoginResponse() == 1; }));
        EXPECT_EQ(recorded("queries"), "{\"conn\": 1, \"text\": \"" + k.sent + "\"}\n");
    }
    // The requests are traced (DS_QUERYTRACE, set for this program by its build), the
    // password only masked.
    const std::string log = logText();
    EXPECT_EQ(log.find("from-file"), std::string::npos);
    EXPECT_EQ(log.find("s&quot;e&lt;c"), std::string::npos);
    if (std::getenv("DS_QUERYTRACE")) {
        EXPECT_NE(log.find("\n" + std::string(42, '=') + "\n<QUERY Type=\"USER\"><LOGIN "
                           "Name=\"system\" Password=\"********\"/></QUERY>\n" +
                           std::string(42, '=') + "\n"),
                  std::string::npos)
            << log;
    }
}

TEST_F(ProbeConnectionTest, ARefusedPortIsReportedAndTheStreamIsCloseOnExec) {
    tvtest::DeadPort dead;
    const std::string address = dead.text() + "@127.0.0.1";
    EXPECT_EQ(messageOf([&] { CvDSConnection c(address, 1, *pm_); }),
              "Cannot connect to DataServer: " + address);
    CvDSConnection::closeOnExec(-1);
    EXPECT_EQ(messageOf([] { CvDSConnection::closeOnExec(999999); }),
              "CvDSConnection::closeOnExec(fd): error getting flags");
    CvDSConnection a(peer("silent"), 1, *pm_);
    CvDSConnection b(a.service(), 1, *pm_);
    EXPECT_TRUE(a == b);
}

}  // namespace
