// The command server and the job generator with an independent client in Python on
// loopback: the answers of a job in order, a request that comes a moment after the
// connect, internal job ids, the rejected requests, many clients at once, a failure
// after the job exists, the children of the process, and the generator's stop.
#include "alarminputs/clientserver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "alarminputs/jobgenerator.h"
#include "domtree/xmlelement.h"
#include "enginestages.h"
#include "testing/capture.h"
#include "testing/program.h"
#include "testing/socket.h"
#include "testing/thrown.h"

using alarminputstest::Client;
using alarminputstest::Pipeline;
using alarminputstest::runClients;
using alarminputstest::status;

namespace {

const char* const kJob7 =
    "<SOFTALARM><JOB Id=\"7\" Time=\"2024/03/15 14:00:00\"><TASK Id=\"11\"/><TASK "
    "Id=\"12\"/></JOB></SOFTALARM>";

std::string logDirectory() {
    const char* dir = std::getenv("CV_SA_LOG_DIR");
    return dir ? dir : "";
}

std::vector<std::string> job7Answers() {
    return {"<SOFTALARMDIR>\n\t<FILEDIR name=\"" + logDirectory() + "\"/>\n</SOFTALARMDIR>",
            status(7, 0, "Job Starting", 1),
            status(7, 11, "Task Starting", 1),
            status(7, 12, "Task Starting", 1),
            status(7, 11, "Task Finished", 1),
            status(7, 12, "Task Finished", 1),
            status(7, 0, "Job Finished", 0)};
}

// The whole exchange of a job, sent at once and 300 ms after the connect (the request is
// read when its frame has arrived, not at the accept).
TEST(CvSaClientServer, AnswersAJobInOrderAndCloses) {
    Pipeline engine;
    for (const double delay : {0.0, 0.3}) {
        std::vector<Client> clients(1);
        clients[0].text = kJob7;
        clients[0].delay = delay;
        runClients(SOFTALARM_CLIENT, engine.port(), clients);
        EXPECT_EQ(clients[0].frames, job7Answers()) << "delay " << delay;
        EXPECT_TRUE(clients[0].eof) << "delay " << delay;
    }
}

TEST(CvSaClientServer, JobsWithoutIdGetInternalIds) {
    Pipeline engine;
    for (const int expected : {-1, -2}) {
        std::vector<Client> clients(1);
        clients[0].text =
            "<SOFTALARM><JOB Time=\"2024/03/15 14:00:00\"><TASK Id=\"0\"/><TASK Id=\"12abc\"/>"
            "<TASK/><TASK Id=\"\"/></JOB><JOB Id=\"99\" Time=\"x\"/></SOFTALARM>";
        runClients(SOFTALARM_CLIENT, engine.port(), clients);
        ASSERT_EQ(clients[0].frames.size(), 7u);
        EXPECT_EQ(clients[0].frames[1], status(expected, 0, "Job Starting", 1));
        // TASK Id="0" is task 0 and "12abc" is 12; the others are skipped; the second JOB is not
        // read.
        EXPECT_EQ(clients[0].frames[2], status(expected, 0, "Task Starting", 1));
        EXPECT_EQ(clients[0].frames[3], status(expected, 12, "Task Starting", 1));
        EXPECT_EQ(clients[0].frames[6], status(expected, 0, "Job Finished", 0));
    }
}

// Each rejected request: the connection closes with no frame, the trace holds the reason,
// and the next client is served.
TEST(CvSaClientServer, RejectedRequestsCloseWithoutAnswer) {
    struct Case {
        const char* text;
        const char* mode;
        std::string traced;
    };
    const std::vector<Case> cases = {
        {"", "none", "Unable to read client command"},
        {"<SOFTALARM><JOB", "whole", "Invalid XML encountered while reading command.\n"},
        {"<OTHER/>", "whole", "Invalid command format received.\n<OTHER/>"},
        {"<SOFTALARM><TASK Id=\"1\"/></SOFTALARM>", "whole", "No JOB found in client request"},
        {"<SOFTALARM><JOB Id=\"1\" Time=\"2024/03/15 14:00:00\"/></SOFTALARM>", "whole",
         "No SOFTALARM entries found in client request"},
        {"<SOFTALARM><JOB Id=\"1\"><TASK Id=\"1\"/></JOB></SOFTALARM>", "whole",
         "Invalid time specified in client request job time is NULL"},
        {"<SOFTALARM><JOB Id=\"1\" Time=\"yesterday\"><TASK Id=\"1\"/></JOB></SOFTALARM>", "whole",
         "Invalid time specified in client request yesterday"},
        {"<SOFTALARM><JOB Id=\"1\" Time=\"2004/02/30 00:00:00\"><TASK Id=\"1\"/></JOB></SOFTALARM>", "whole",
         "Invalid time specified in client request 2004/02/30 00:00:00"},
        {"<SOFTALARM><JOB Id=\"1\" Time=\"2004/02/29 00:00:00\"><TASK Id=\"2147483648\"/></JOB></SOFTALARM>",
         "whole", "Invalid task id specified in client request 2147483648"},
        {"<SOFTALARM><JOB Id=\"-2147483649\" Time=\"2004/02/29 00:00:00\"><TASK Id=\"1\"/></JOB></SOFTALARM>",
         "whole", "Invalid job id specified in client request -2147483649"},
    };
    Pipeline engine;
    for (const Case& c : cases) {
        tvtest::CaptureStderr trace;
        std::vector<Client> clients(1);
        clients[0].text = c.text;
        clients[0].mode = c.mode;
        runClients(SOFTALARM_CLIENT, engine.port(), clients);
        EXPECT_TRUE(clients[0].frames.empty()) << c.text;
        if (std::string(c.mode) != "none") {
            EXPECT_TRUE(clients[0].eof) << c.text;
        }
        EXPECT_TRUE(tvtest::eventually(
            [&] { return trace.text().find(c.traced) != std::string::npos; }, 5000))
            << c.text << "\n"
            << trace.text();
        EXPECT_NE(trace.text().find("CvSaJobGenerator::run()"), std::string::npos) << trace.text();

        std::vector<Client> next(1);
        next[0].text = kJob7;
        runClients(SOFTALARM_CLIENT, engine.port(), next);
        EXPECT_EQ(next[0].frames, job7Answers()) << "after " << c.text;
    }
}

// Ten clients at once, one that sends nothing, one that trickles its frame byte by byte
// and one that closes right after sending: every complete request is served in the order
// its frame completed, the silent one is closed after 10 s, and the answers to the gone
// client are dropped.
TEST(CvSaClientServer, ManyClientsAtOnce) {
    Pipeline engine;
    std::vector<Client> clients;
    for (int i = 0; i < 10; ++i) {
        Client c;
        c.text = "<SOFTALARM><JOB Id=\"" + std::to_string(100 + i) +
                 "\" Time=\"2024/03/15 14:00:00\"><TASK Id=\"1\"/></JOB></SOFTALARM>";
        clients.push_back(c);
    }
    Client silent;
    silent.mode = "silent";
    clients.push_back(silent);
    Client trickle;
    trickle.mode = "trickle";
    trickle.text =
        "<SOFTALARM><JOB Id=\"200\" Time=\"2024/03/15 14:00:00\"><TASK "
        "Id=\"1\"/></JOB></SOFTALARM>";
    clients.push_back(trickle);
    Client gone;
    gone.mode = "close";
    gone.delay = 0.2;
    gone.text =
        "<SOFTALARM><JOB Id=\"300\" Time=\"2024/03/15 14:00:00\"><TASK "
        "Id=\"1\"/></JOB></SOFTALARM>";
    clients.push_back(gone);

    runClients(SOFTALARM_CLIENT, engine.port(), clients, 90);
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(clients[i].frames.size(), 5u) << i;
        EXPECT_EQ(clients[i].frames[4], status(100 + i, 0, "Job Finished", 0));
        EXPECT_TRUE(clients[i].eof);
    }
    EXPECT_TRUE(clients[10].frames.empty());
    EXPECT_TRUE(clients[10].eof);
    EXPECT_GE(clients[10].eofSeconds, 9.5);
    ASSERT_EQ(clients[11].frames.size(), 5u);
    EXPECT_EQ(clients[11].frames[4], status(200, 0, "Job Finished", 0));

    // The gone client's job ran too; the trickled one completed last.
    const std::vector<int> order = engine.pass.jobIds();
    ASSERT_EQ(order.size(), 12u);
    EXPECT_EQ(order.back(), 200);
    EXPECT_NE(std::find(order.begin(), order.end(), 300), order.end());
    // The engine goes on serving.
    std::vector<Client> next(1);
    next[0].text = kJob7;
    runClients(SOFTALARM_CLIENT, engine.port(), next);
    EXPECT_EQ(next[0].frames, job7Answers());
}

// The first task log cannot be opened (a folder in its place): the job, already made,
// fails; the client hears "Job Failed", never "Job Finished", and the connection closes.
TEST(CvSaClientServer, FailureAfterTheJobExistsAnswersJobFailed) {
    const std::string blocked = logDirectory() + "/SA_50_1";
    ASSERT_EQ(::mkdir(blocked.c_str(), 0755), 0);
    Pipeline engine;
    tvtest::CaptureStderr trace;
    std::vector<Client> clients(1);
    clients[0].text =
        "<SOFTALARM><JOB Id=\"50\" Time=\"2024/03/15 14:00:00\"><TASK Id=\"1\"/><TASK Id=\"2\"/>"
        "</JOB></SOFTALARM>";
    runClients(SOFTALARM_CLIENT, engine.port(), clients);
    ::rmdir(blocked.c_str());
    ASSERT_FALSE(clients[0].frames.empty());
    EXPECT_EQ(clients[0].frames.back(), status(50, 0, "Job Failed", 0));
    for (const std::string& f : clients[0].frames)
        EXPECT_EQ(f.find("Job Finished"), std::string::npos) << f;
    EXPECT_TRUE(clients[0].eof);
    EXPECT_TRUE(engine.pass.jobIds().empty());
    std::vector<Client> next(1);
    next[0].text = kJob7;
    runClients(SOFTALARM_CLIENT, engine.port(), next);
    EXPECT_EQ(next[0].frames, job7Answers());
}

// The request checks without a connection (an id beyond the int range is refused: the
// table of rejected requests).
TEST(CvSaClientServer, ReadRequest) {
    std::unique_ptr<CvXMLElement> root(CvSaClientServer::parseCommand(
        "<SOFTALARM><OTHER/><JOB Id=\" 42\" Time=\"2024/03/15 14:00:00\"><TASK Id=\"2147483647\"/>"
        "<TASK Id=\"-3\"/></JOB></SOFTALARM>"));
    const CvSaJobRequest request = CvSaClientServer::readRequest(*root);
    EXPECT_EQ(request.id, " 42");
    EXPECT_EQ(request.taskIds, (std::vector<int>{2147483647, -3}));
    EXPECT_EQ(RWEString(request.time.time().asString("%Y%m%d%H%M%S")), "20240315140000");
}

// The generator's dispatcher reaps no child: a popen child's status stays with pclose.
TEST(CvSaJobGenerator, LeavesChildrenToWhoStartedThem) {
    Pipeline engine;
    FILE* child = ::popen("exit 3", "r");
    ASSERT_NE(child, nullptr);
    // Several passes of the dispatcher end meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const int status = ::pclose(child);
    ASSERT_NE(status, -1) << "the child was reaped by someone else";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

// The stop is noticed at the end of the current pass of at most 1000 ms, before the
// 2000 ms the stop waits for its acknowledgement.
TEST(CvSaJobGenerator, NoticesAStop) {
    Pipeline engine;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = std::chrono::steady_clock::now();
    engine.generator.shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
}

// Jobs are taken from the loopback address only, unless CV_BIND_ADDRESS names another.
TEST(CvSaClientServer, ListensOnLoopbackUnlessConfigured) {
    struct Case {
        std::optional<std::string> setting;
        const char* address;
    };
    for (const Case& c : {Case{std::nullopt, "127.0.0.1"}, Case{std::string(""), "127.0.0.1"},
                          Case{std::string("0.0.0.0"), "0.0.0.0"}}) {
        tvtest::EnvVar bind("CV_BIND_ADDRESS", c.setting);
        CvSaJobGenerator generator;
        CvSaClientServer server(generator, "0", &generator);
        const sockaddr_in local = tvtest::localAddress(server.fd());
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
        EXPECT_STREQ(text, c.address) << c.setting.value_or("(unset)");
    }
}

TEST(CvSaClientServer, ListeningOnATakenPortFails) {
    Pipeline engine;
    CvSaJobGenerator other;
    const std::string message =
        tvtest::messageOf([&] { CvSaClientServer taken(other, engine.port().c_str(), &other); });
    EXPECT_EQ(message.rfind("Unable to monitor service " + engine.port() + " (", 0), 0u) << message;
}

}  // namespace
