// Runs with CV_AG_LOG_DIR=scratch/agcs (read at load): the aggregator's command port with
// independent Python clients on loopback: a good command's frames on its own connection
// and its job at the next stage, bad commands closed with their trace, clients that stay
// silent or trickle their command, many clients at once.
#include "aggcore/agclientserver.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "agclientserversupport.h"
#include "kitext/exception.h"
#include "kitext/getdate.h"
#include "sockipc/dispatcher.h"
#include "sockipc/socket.h"
#include "testing/capture.h"
#include "testing/peer.h"
#include "testing/program.h"

namespace {

const std::string kGood =
    "<AGGREGATOR><JOB Id=\"42\" Time=\"2004/01/02 03:04:05\"><TASK Id=\"1\"/><TASK Id=\"2\"/>"
    "</JOB></AGGREGATOR>";

class CommandPort : public ::testing::Test {
  protected:
    void SetUp() override { std::filesystem::create_directories("scratch/agcs"); }
};

TEST_F(CommandPort, GoodCommandIsAnsweredOnItsConnection) {
    agtest::CommandServer s;
    const auto clients = s.run({"send:" + kGood});
    ASSERT_EQ(clients.size(), 1u);
    const std::vector<std::string>& frames = clients[0];
    ASSERT_GE(frames.size(), 5u);
    EXPECT_EQ(frames[0],
              "FRAME <AGGREGATORDIR>\\n\t<FILEDIR name=\"scratch/agcs\"/>\\n</AGGREGATORDIR>");
    EXPECT_EQ(frames[1], agtest::statusLine(42, 0, "Job Starting", 1));
    EXPECT_EQ(frames[2], agtest::statusLine(42, 1, "Task Starting", 1));
    EXPECT_EQ(frames[3], agtest::statusLine(42, 2, "Task Starting", 1));
    EXPECT_EQ(frames.back(), "EOF");
    const auto jobs = s.seen();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].id, 42);
    EXPECT_EQ(jobs[0].tasks, 2);
    EXPECT_EQ(jobs[0].time, GetDate("2004/01/02 03:04:05", "%Y/%m/%d %H:%M:%S").time());
}

// Without Id the job gets an internal id; without Time it is timed at reception; TASKs
// without Id are skipped and a second JOB is ignored.
TEST_F(CommandPort, DefaultsOfTheJob) {
    agtest::CommandServer s;
    const RWTime before = RWTime::now();
    const auto clients =
        s.run({"send:<AGGREGATOR><JOB><TASK Id=\"5\"/><TASK/></JOB><JOB Id=\"9\"/></AGGREGATOR>",
               "send:<AGGREGATOR><JOB Id=\"3\"><TASK/></JOB></AGGREGATOR>"});
    const RWTime after = RWTime::now();
    ASSERT_EQ(clients.size(), 2u);
    auto jobs = s.seen();
    ASSERT_EQ(jobs.size(), 2u);
    if (jobs[0].id == 3) std::swap(jobs[0], jobs[1]);
    EXPECT_LT(jobs[0].id, 0);
    EXPECT_EQ(jobs[0].tasks, 1);
    EXPECT_GE(jobs[0].time.seconds(), before.seconds());
    EXPECT_LE(jobs[0].time.seconds(), after.seconds());
    EXPECT_EQ(jobs[1].id, 3);
    EXPECT_EQ(jobs[1].tasks, 0);
}

// Ids are read as their leading integer, the int limits included.
TEST_F(CommandPort, IdsAtTheIntLimitsAreTaken) {
    agtest::CommandServer s;
    const auto clients = s.run({"send:<AGGREGATOR><JOB Id=\" 2147483647xyz\"><TASK Id=\"-2147483648\"/></JOB></AGGREGATOR>"});
    ASSERT_EQ(clients.size(), 1u);
    ASSERT_GE(clients[0].size(), 3u);
    EXPECT_EQ(clients[0][1], agtest::statusLine(INT_MAX, 0, "Job Starting", 1));
    EXPECT_EQ(clients[0][2], agtest::statusLine(INT_MAX, INT_MIN, "Task Starting", 1));
    const auto jobs = s.seen();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].id, INT_MAX);
}

// Each bad command closes its connection without a frame, with its report in the trace;
// the next good command is served.
TEST_F(CommandPort, BadCommandsAreClosedWithTheirTrace) {
    struct Case {
        std::string spec;
        std::string trace;
    };
    const std::vector<Case> cases = {
        {"send:<AGGREGATOR><JOB", "Invalid XML encountered while reading command."},
        {"send:<aggregator><JOB Id=\"1\"><TASK Id=\"1\"/></JOB></aggregator>",
         "Invalid command format received.\n<aggregator>"},
        {"send:<AGGREGATOR/>", "No JOB found in client request"},
        {"send:<AGGREGATOR><JOB Id=\"1\"/></AGGREGATOR>",
         "No AGGREGATOR entries found in client request"},
        {"send:<AGGREGATOR><JOB Time=\"yesterday\"><TASK Id=\"1\"/></JOB></AGGREGATOR>",
         "Invalid time specified in client request yesterday"},
        // Read by the C library as 1 March: a day February does not have.
        {"send:<AGGREGATOR><JOB Time=\"2004/02/30 00:00:00\"><TASK Id=\"1\"/></JOB></AGGREGATOR>",
         "Invalid time specified in client request 2004/02/30 00:00:00"},
        {"send:<AGGREGATOR><JOB Id=\"99999999999\"><TASK Id=\"1\"/></JOB></AGGREGATOR>",
         "Invalid job id specified in client request 99999999999 (beyond the integer range)"},
        {"send:<AGGREGATOR><JOB Id=\"-2147483649\"><TASK Id=\"1\"/></JOB></AGGREGATOR>",
         "Invalid job id specified in client request -2147483649 (beyond the integer range)"},
        {"send:<AGGREGATOR><JOB Id=\"7\"><TASK Id=\"1\"/><TASK Id=\"4294967296\"/></JOB></AGGREGATOR>",
         "Invalid task id specified in client request 4294967296 (beyond the integer range)"},
        {"close", "Unable to read client command"},
    };
    agtest::CommandServer s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        tvtest::StreamCapture err(tvtest::StreamCapture::Err);
        const auto clients = s.run({c.spec, "send:" + kGood});
        ASSERT_EQ(clients.size(), 2u);
        if (c.spec != "close") {
            EXPECT_EQ(clients[0], std::vector<std::string>{"EOF"});
        }
        EXPECT_NE(err.text().find(c.trace), std::string::npos) << err.text();
        ASSERT_FALSE(clients[1].empty());
        EXPECT_EQ(clients[1][1], agtest::statusLine(42, 0, "Job Starting", 1));
    }
    EXPECT_EQ(s.seen().size(), cases.size());
}

// A silent client holds no one up; it is closed after its 10 s as a late command. Twenty
// clients at once, good and bad mixed, one trickling its command a byte a second.
TEST_F(CommandPort, SlowClientsDelayNoOther) {
    agtest::CommandServer s;
    tvtest::StreamCapture err(tvtest::StreamCapture::Err);
    std::vector<std::string> specs = {"silent", "trickle:" + kGood};
    for (int i = 0; i < 18; ++i) {
        const std::string id = std::to_string(100 + i);
        specs.push_back(i % 3 == 2   ? "raw:garbage" + id
                        : i % 3 == 1 ? "send:<AGGREGATOR/>"
                                     : "send:<AGGREGATOR><JOB Id=\"" + id +
                                           "\"><TASK Id=\"1\"/></JOB></AGGREGATOR>");
    }
    const auto clients = s.run(specs);
    ASSERT_EQ(clients.size(), specs.size());
    EXPECT_EQ(clients[0], std::vector<std::string>{"EOF"});
    EXPECT_EQ(clients[1], std::vector<std::string>{"EOF"});
    int good = 0;
    for (size_t i = 2; i < specs.size(); ++i) {
        SCOPED_TRACE(specs[i]);
        const int n = static_cast<int>(i) - 2;
        ASSERT_FALSE(clients[i].empty());
        EXPECT_EQ(clients[i].back(), "EOF");
        if (n % 3 == 0) {
            ++good;
            ASSERT_GE(clients[i].size(), 2u);
            EXPECT_EQ(clients[i][1], agtest::statusLine(100 + n, 0, "Job Starting", 1));
        } else {
            EXPECT_EQ(clients[i].size(), 1u);
        }
    }
    EXPECT_EQ(static_cast<int>(s.seen().size()), good);
    EXPECT_NE(err.text().find("Invalid XML encountered while reading command.\n"),
              std::string::npos);
    EXPECT_EQ(s.server->port() > 0, true);
}

// While the server accepts nothing (its dispatcher is not run), 64 clients connecting one
// after another all get through: the listen queue holds them all. A client the queue has no
// room for waits for its connect (3 s here), and the count stops there.
TEST(CommandPortSetUp, ClientsConnectingAtOnceAllWaitInTheQueue) {
    CvAgJobGenerator generator;
    Selector selector;
    CvAgClientServer server(generator, "0", &selector);
    const char* script = R"(
import socket, sys
held = []
for i in range(64):
    s = socket.socket()
    s.settimeout(3)
    try:
        s.connect(('127.0.0.1', int(sys.argv[1])))
    except OSError:
        break
    held.append(s)
print(len(held))
)";
    const tvtest::ProgramRun run =
        tvtest::runProgram({tvtest::python3(), "-c", script, std::to_string(server.port())});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "64\n");
}

TEST(CommandPortSetUp, ListensOnTheBindAddress) {
    {
        tvtest::EnvVar unset("CV_BIND_ADDRESS", std::nullopt);
        EXPECT_EQ(CvAgClientServer::listenAddress(), "127.0.0.1");
        agtest::CommandServer s;
        EXPECT_EQ(SocketSettings::bindAddress(), "127.0.0.1");
    }
    tvtest::EnvVar bad("CV_BIND_ADDRESS", std::string("203.0.113.7"));
    CvAgJobGenerator generator;
    Selector selector;
    try {
        CvAgClientServer server(generator, "0", &selector);
        ADD_FAILURE() << "listened on an address the host lacks";
    } catch (CvException& e) {
        EXPECT_EQ(std::string(e.why()).find("Unable to monitor service 0 ("), 0u) << e.why();
    }
    SocketSettings::bindAddress("");
}

}  // namespace
