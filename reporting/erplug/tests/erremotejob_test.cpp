// Remote jobs: the share of a job on one remote server, with its tasks (from rows as the
// manager's task query gives them), the attempt bookkeeping, and the activities announced
// to a stand-in process manager (testing/fake_cvpm.py) on loopback.
#include "erplug/erremotejob.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "erplug/erjob.h"
#include "erplug/erpmlink.h"
#include "erplug/ertask.h"
#include "kit/collections.h"
#include "taskrows.h"
#include "testing/capture.h"
#include "testing/cvpm.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {

using ertest::newTask;
using ertest::Row;

// A job with a log in a scratch folder and one remote job per server of its tasks.
struct Job {
    explicit Job(const std::vector<Row>& rows) : job(std::make_unique<ERJob>("42")) {
        job->openLogFile(logPath.c_str());
        for (const Row& r : rows) job->addTask(newTask(r));
        job->createRemoteJobs();
    }
    ERRemoteJob& remote(const char* server = "7") { return *job->findRemoteJob(server); }
    ERTask& task(const char* id) { return *job->findTask(id); }
    std::string log() const { return tvtest::readText(logPath); }

    tvtest::ScratchDir dir;
    std::string logPath = dir.file("cvtm-X-42.log");
    std::unique_ptr<ERJob> job;
};

TEST(ERRemoteJob, FirstTaskGivesTheIdsAndAttempts) {
    Job j({{.task = "11",
            .remoteTask = "501",
            .remoteJob = "502",
            .remoteSchedule = "503",
            .remoteGroup = "504",
            .firstAttempt = "2026/12/01 10:21:00",
            .lastAttempt = "2026/12/01 10:25:00",
            .attempt = "2"},
           {.task = "12",
            .remoteTask = "601",
            .remoteJob = "602",
            .remoteSchedule = "603",
            .remoteGroup = "604",
            .firstAttempt = "2026/12/02 10:21:00",
            .lastAttempt = "2026/12/02 10:25:00",
            .attempt = "5"}});
    ERRemoteJob& r = j.remote();
    EXPECT_EQ(r.entries(), 2u);
    EXPECT_EQ(r.jobId(), "502");
    EXPECT_EQ(r.scheduleId(), "503");
    EXPECT_EQ(r.reportGroupId(), "504");
    EXPECT_EQ(r.firstAttemptTime().asString(ERTask::timeFormat), "2026/12/01 10:21:00");
    EXPECT_EQ(r.lastAttemptTime().asString(ERTask::timeFormat), "2026/12/01 10:25:00");
    EXPECT_EQ(r.attemptNumber(), 2);
    EXPECT_TRUE(r.hasBeenScheduled());
    EXPECT_FALSE(r.needsToBeScheduled());
    // The second task keeps its own values.
    EXPECT_EQ(j.task("12").attemptNumber(), 5);
    EXPECT_EQ(j.task("12").remoteJobId(), "602");
}

TEST(ERRemoteJob, ConnectionDetails) {
    struct Case {
        int timeout;
        int kept;
    };
    for (const Case& c : {Case{0, 600}, Case{-5, 600}, Case{30, 30}}) {
        ERRemoteJob r(nullptr, "7");
        EXPECT_EQ(r.timeout(), 600);
        r.setConnectionDetails("hostA", "6001", "ops", "3", c.timeout, 45, 4);
        EXPECT_EQ(r.timeout(), c.kept) << c.timeout;
        EXPECT_EQ(r.address(), "ops:6001@hostA");
        EXPECT_EQ(r.hostName(), "hostA");
        EXPECT_EQ(r.portNumber(), "6001");
        EXPECT_EQ(r.userName(), "ops");
        EXPECT_EQ(r.scenarioId(), "3");
        EXPECT_EQ(r.reportTimeout(), 45);
        EXPECT_EQ(r.attemptsAllowed(), 4);
        EXPECT_EQ(r.serverId(), "7");
        EXPECT_EQ(r.job(), nullptr);
    }
}

TEST(ERRemoteJob, AttemptsGoToEveryTask) {
    Job j({{.task = "11"}, {.task = "12"}});
    ERRemoteJob& r = j.remote();
    const RWTime first = RWTime::now() - 3600;
    const RWTime last = RWTime::now();
    r.attemptNumber(3);
    r.firstAttemptTime(first);
    r.lastAttemptTime(last);
    EXPECT_EQ(r.attemptNumber(), 3);
    EXPECT_EQ(r.firstAttemptTime(), first);
    EXPECT_EQ(r.lastAttemptTime(), last);
    for (const char* id : {"11", "12"}) {
        EXPECT_EQ(j.task(id).attemptNumber(), 3) << id;
        EXPECT_EQ(j.task(id).firstAttemptTime(), first) << id;
        EXPECT_EQ(j.task(id).lastAttemptTime(), last) << id;
    }
}

TEST(ERRemoteJob, FailTasksKeepsAnEarlierMessage) {
    Job j({{.task = "11", .state = "2"}, {.task = "12", .state = "3"}});
    j.task("11").errorMessage("earlier");
    j.remote().failTasks("m");
    EXPECT_EQ(j.task("11").errorMessage(), "earlier");
    EXPECT_EQ(j.task("12").errorMessage(), "m");
    EXPECT_EQ(j.task("11").state(), ERTask::Failed);
    EXPECT_EQ(j.task("12").state(), ERTask::Failed);
    EXPECT_TRUE(j.remote().isJobFinished());
}

TEST(ERRemoteJob, WithoutTasks) {
    ERRemoteJob r(nullptr, "7");
    EXPECT_TRUE(r.isJobFinished());
    EXPECT_TRUE(r.hasRemoteDetails());
    EXPECT_FALSE(r.needsToBeScheduled());
    EXPECT_FALSE(r.hasBeenScheduled());
    EXPECT_EQ(r.findTaskByRemoteId(""), nullptr);
    RWOrdered tasks;
    EXPECT_EQ(r.getTasks(tasks), 0);
}

TEST(ERRemoteJob, SchedulingFinishingAndRemoteDetails) {
    Job j({{.task = "11", .remoteTask = "501", .remoteJob = "502"},
           {.task = "12", .remoteJob = "502"}});
    ERRemoteJob& r = j.remote();
    EXPECT_TRUE(r.needsToBeScheduled());
    EXPECT_FALSE(r.isJobFinished());
    EXPECT_FALSE(r.hasRemoteDetails());  // task 12 has only the remote job id
    j.task("12").remoteTaskId("601");
    EXPECT_TRUE(r.hasRemoteDetails());
    r.scheduleId("300");
    EXPECT_FALSE(r.needsToBeScheduled());
    r.scheduleId("");
    j.task("11").state(ERTask::Finished);
    j.task("12").state(ERTask::Failed);
    EXPECT_TRUE(r.isJobFinished());
    EXPECT_FALSE(r.needsToBeScheduled());
}

TEST(ERRemoteJob, FindsTasks) {
    Job j({{.task = "11", .remoteTask = "501"},
           {.task = "12", .remoteTask = "501"},
           {.task = "13", .remoteTask = "5010"}});
    ERRemoteJob& r = j.remote();
    EXPECT_EQ(r.findTaskByRemoteId("501"), &j.task("11"));  // the first
    EXPECT_EQ(r.findTaskByRemoteId("5010"), &j.task("13"));
    EXPECT_EQ(r.findTaskByRemoteId("50"), nullptr);
    EXPECT_EQ(r.findTaskByRemoteId("501 "), nullptr);
    EXPECT_EQ(r.findTaskByRemoteId(""), nullptr);
    EXPECT_EQ(r.findTask("12"), &j.task("12"));
    EXPECT_EQ(r.findTask("14"), nullptr);
    RWOrdered tasks;
    tasks.insert(new RWCollectableString("already there"));
    EXPECT_EQ(r.getTasks(tasks), 4);
    EXPECT_EQ(tasks.at(1), &j.task("11"));
    delete tasks.at(0);
}

TEST(ERRemoteJob, LogFileFlag) {
    ERRemoteJob r(nullptr, "7");
    EXPECT_EQ(r.gotLogFile(), 0);
    for (const auto& [given, kept] : {std::pair{5, 1}, {0, 0}, {-1, 1}, {1, 1}}) {
        r.gotLogFile(given);
        EXPECT_EQ(r.gotLogFile(), kept) << given;
    }
}

TEST(ERRemoteJob, NoActivityLinkWithoutPMPort) {
    const tvtest::EnvVar port("PM_PORT", std::nullopt);
    Job j({{.task = "11"}});
    tvtest::CaptureStderr err;
    j.remote().setActivity("42, ops:6001@hostA");
    j.remote().setActivity("again");
    err.stop();
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(j.log().find("ERRemoteJob::"), std::string::npos) << j.log();
}

const std::string connectOf(const std::string& taskId) {
    return "<CONNECT Type=\"transient\" Process=\"erm\" TaskId=\"" + taskId + "\"/>\n";
}

const std::string activityOf(const std::string& report) {
    return "<COMMAND Type=\"Name\" Report=\"" + report + "\"/>\n";
}

std::vector<std::string> texts(const std::vector<tvtest::CvpmFrame>& frames) {
    std::vector<std::string> result;
    for (const tvtest::CvpmFrame& f : frames) result.push_back(f.text);
    return result;
}

// One link per remote job, made on the first activity and reused; the task id of the
// first task identifies it; the link is closed once when the remote job goes.
TEST(ERRemoteJob, ActivitiesGoThroughOneLink) {
    tvtest::FakeCvpm cvpm;
    const tvtest::EnvVar port("PM_PORT", cvpm.port());
    const tvtest::EnvVar server("CV_SERVER", std::nullopt);  // the link goes to localhost
    {
        Job j({{.task = "11"}, {.task = "12"}});
        j.remote().setActivity("42, ops:6001@hostA");
        j.remote().setActivity("a \"b\" <c> & 'd'");
        j.remote().setActivity("");
        EXPECT_EQ(j.log().find("Exception"), std::string::npos) << j.log();
    }
    EXPECT_EQ(texts(cvpm.frames()),
              (std::vector<std::string>{connectOf("11"), activityOf("42, ops:6001@hostA"),
                                        activityOf("a &quot;b&quot; &lt;c&gt; &amp; &apos;d&apos;"),
                                        activityOf("")}));
}

// A remote job without tasks connects with an empty task id; CV_SERVER names the host.
// tidy() closes the link, and the next activity makes a new one.
TEST(ERRemoteJob, LinkWithoutTasksAndAfterTidy) {
    tvtest::FakeCvpm cvpm({"--clients", "2"});
    const tvtest::EnvVar port("PM_PORT", cvpm.port());
    const tvtest::EnvVar server("CV_SERVER", "127.0.0.1");
    {
        ERRemoteJob r(nullptr, "9");
        r.setActivity("first");
        r.tidy();
        r.tidy();
        r.setActivity("second");
    }
    std::string out;
    EXPECT_EQ(texts(cvpm.frames(&out)),
              (std::vector<std::string>{connectOf(""), activityOf("first"), connectOf(""),
                                        activityOf("second")}));
    size_t closed = 0;
    for (size_t at = out.find("\nEND"); at != std::string::npos; at = out.find("\nEND", at + 1))
        ++closed;
    EXPECT_EQ(closed, 2u) << out;
}

// With the process manager gone every activity costs one failed attempt, written to the
// trace output and the job log; nothing is raised.
TEST(ERRemoteJob, FailedActivitiesAreLoggedNotRaised) {
    std::string gone;
    {
        tvtest::FakeCvpm cvpm;
        gone = cvpm.port();
        cvpm.stop();
    }
    const tvtest::EnvVar port("PM_PORT", gone);
    const tvtest::EnvVar server("CV_SERVER", "127.0.0.1");
    Job j({{.task = "11"}});
    tvtest::CaptureStderr err;
    EXPECT_NO_THROW(j.remote().setActivity("42, ops:6001@hostA"));
    EXPECT_NO_THROW(j.remote().setActivity("again"));
    err.stop();
    const std::string log = j.log();
    const std::string head = "ERRemoteJob::setActivity()";
    size_t lines = 0;
    for (size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
        ++lines;
        EXPECT_EQ(log.compare(log.find('|', at + head.size()) + 1, 18, "Exception caught:\n"), 0)
            << log;
    }
    EXPECT_EQ(lines, 2u) << log;
    EXPECT_NE(log.find("Failed to establish connection to cvpm service: " + gone + "@127.0.0.1"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Broken connection to: " + gone + "@127.0.0.1"), std::string::npos) << log;
    EXPECT_NE(err.text().find(head), std::string::npos) << err.text();
    EXPECT_NE(err.text().find("Exception caught:"), std::string::npos) << err.text();
}

TEST(ERPMLink, ConnectionCarriesTheTaskIdOnly) {
    for (const char* id : {"11", ""}) {
        ERPMLink link("erm", "1@127.0.0.1", id);
        EXPECT_EQ(link.process(), "erm");
        EXPECT_EQ(link.type(), "transient");
        EXPECT_EQ(link.taskId(), id);
        CvXMLElement connect(nullptr, "CONNECT");
        link.appendConnectionAttributes(connect);
        EXPECT_EQ(CvXMLio::writeToString(&connect),
                  std::string("<CONNECT TaskId=\"") + id + "\"/>\n");
    }
}

}  // namespace
