// The publisher's frame in process: options and defaults, the log prefix, and the
// statements it sends to the local data server (a stand-in over the test's database that
// records every request).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "docpublisher/publisher.h"
#include "entbridge/remoteserver.h"
#include "hubclient/dsconnection.h"
#include "kit/db.h"
#include "kitext/smartptr.h"
#include "qiface/xmlquery.h"
#include "sysutil/args.h"
#include "testing/capture.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/logsink.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "standintest.h"

namespace {

std::string str(const RWCString& s) { return std::string(s.data(), s.length()); }

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Parses the options as the start-up does, without the link.
void parse(CvDocPublisher& publisher, std::vector<std::string> words) {
    std::vector<char*> argv;
    std::string name = "docpublisher";
    argv.push_back(name.data());
    for (std::string& w : words) argv.push_back(w.data());
    Args args(static_cast<int>(argv.size()), argv.data());
    for (size_t i = 0; i < args.entries(); ++i) EXPECT_EQ(publisher.parseArg(*args.argAt(i)), 1);
}

}  // namespace

TEST(PublisherOptions, IdsAndTimeOutStartSetAndTheOptionsChangeThem) {
    struct Case {
        std::optional<std::string> dsTimeout;
        std::vector<std::string> words;
        int jobId, scheduleId, timeoutMs, fromSnap;
    };
    const Case cases[] = {
        {std::nullopt, {}, -1, -1, 600000, 0},
        {std::string("30"), {}, -1, -1, 30000, 0},
        {std::string("x"), {}, -1, -1, 600000, 0},
        {std::nullopt, {"-jobId", "7", "-scheduleId", "3", "-timeout", "60"}, 7, 3, 60000, 0},
        {std::string("30"), {"-fromSnap", "-exitWhenOrphaned", "-jobId", "12x"}, 12, -1, 30000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.empty() ? std::string("none") : c.words.front());
        tvtest::EnvVar timeout("PM_DS_TIMEOUT", c.dsTimeout);
        CvDocPublisher publisher(nullptr);
        parse(publisher, c.words);
        EXPECT_EQ(publisher.jobId, c.jobId);
        EXPECT_EQ(publisher.scheduleId, c.scheduleId);
        EXPECT_EQ(publisher.timeOut(), c.timeoutMs);
        EXPECT_EQ(publisher.fromSnap, c.fromSnap);
        EXPECT_EQ(publisher.exitWhenOrphaned, 1);
    }
}

TEST(PublisherOptions, PrefixUsageAndAddress) {
    CvDocPublisher publisher(nullptr);
    publisher.jobId = 42;
    EXPECT_EQ(str(publisher.preamble()).rfind("docpublisher: [   42] ", 0), 0u) << str(publisher.preamble());
    tvtest::CaptureStderr err;
    publisher.doUsage();
    EXPECT_EQ(err.take(), "usage: docpublisher  -scheduleId {schedId} -jobId {jid} -fromSnap\n");
    publisher.fxPort = "6001";
    publisher.server = "fxhost";
    EXPECT_EQ(str(publisher.service()), "6001@fxhost");
    publisher.jobId = 7;
    const std::string query = str(publisher.exportDefQuery());
    EXPECT_NE(query.find("ea_export_snap.job_id = 7 and   ea_export_server_snap.job_id = 7 and "
                         "task_status.task_id = ea_export_server_snap.task_id and task_status.status_code "
                         "not in (sched_general.sc_done(), sched_general.sc_failed())"),
              std::string::npos)
        << query;
}

namespace {

class PublisherStatements : public StandInTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        start({"DELETE FROM task_status", "DELETE FROM task_status_history", "DELETE FROM ea_export_status"});
        publisher = std::make_unique<CvDocPublisher>(nullptr);
        publisher->jobId = 7;
        publisher->exportDefId = "1";
        publisher->dsConnection = std::make_unique<DSConnection>(server->address().c_str(), 20000, log, 1);
    }
    void TearDown() override {
        publisher.reset();
        StandInTest::TearDown();
    }
    std::string sent() {
        std::string all;
        for (const std::string& q : server->queries()) all += q + "\n";
        return all;
    }

    std::unique_ptr<CvDocPublisher> publisher;
};

}  // namespace

TEST_F(PublisherStatements, TaskStatusIsOneRequestForAllTasksAndNoneWithoutTasks) {
    const size_t before = server->queries().size();
    publisher->updateTaskStatus("Document export started", 1000);
    EXPECT_EQ(server->queries().size(), before) << "nothing is sent without task ids";
    publisher->taskIds.append(new RWCollectableString("71"));
    publisher->taskIds.append(new RWCollectableString("72"));
    publisher->updateTaskStatus("Document export started", 1000);
    ASSERT_EQ(server->queries().size(), before + 1) << sent();
    const std::string request = server->queries().back();
    EXPECT_EQ(count(request, "Action=\"begin\""), 1u) << request;
    EXPECT_EQ(count(request, "status.update_status"), 2u) << request;
    EXPECT_EQ(count(request, "Action=\"commit\""), 1u) << request;
    EXPECT_LT(request.find("begin"), request.find("status.update_status"));
    EXPECT_LT(request.rfind("status.update_status"), request.find("commit"));
    EXPECT_EQ(column("SELECT concat_ws('|', job_id, task_id, status_code, message) FROM task_status ORDER BY task_id"),
              (std::vector<std::string>{"7|71|1000|Document export started", "7|72|1000|Document export started"}));
}

TEST_F(PublisherStatements, TheExportStatusIsRecordedAndItsFailureOnlyTraced) {
    CvRemoteServerConnection four("4", "127.0.0.1", "1", "60", "ops", "");
    publisher->exportStartTime = RWTime::now();
    publisher->updateExportStatus(&four);
    EXPECT_EQ(column("SELECT concat_ws('|', remote_server_id, ea_export_id) FROM ea_export_status"),
              std::vector<std::string>{"4|1"});
    EXPECT_EQ(column("SELECT (last_export >= localtimestamp - interval '1 minute')::text FROM ea_export_status"),
              std::vector<std::string>{"true"});
    server->answerError("refused for the test");
    tvtest::CaptureStdout out;
    tvtest::CaptureStderr err;
    publisher->updateExportStatus(&four);
    const std::string text = out.take() + err.take();
    EXPECT_NE(text.find("CvDocPublisher::updateExportStatus()"), std::string::npos) << text;
    EXPECT_NE(text.find("Exception caught:"), std::string::npos) << text;
}
