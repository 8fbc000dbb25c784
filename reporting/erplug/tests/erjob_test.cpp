// Enterprise jobs: their tasks and remote jobs, the state worked out from the tasks, the
// status texts, failing, and the job log in a scratch folder.
#include "erplug/erjob.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "erplug/erremotejob.h"
#include "erplug/ertask.h"
#include "kit/collections.h"
#include "taskrows.h"
#include "testing/capture.h"
#include "testing/scratch.h"
#include "testing/thrown.h"

namespace {

using ertest::newTask;
using ertest::Row;

// The job's tasks, one per state ("" keeps the row's default).
void addTasks(ERJob& job, const std::vector<std::string>& states) {
    int id = 11;
    for (const std::string& state : states) {
        Row r{.task = std::to_string(id), .state = state};
        r.jobTime = "2026/12/01 10:00:" + std::to_string(10 + id);
        ++id;
        job.addTask(newTask(r));
    }
}

TEST(ERJob, OneRemoteJobPerServerInOrderOfFirstAppearance) {
    struct Case {
        std::vector<std::string> servers;
        std::vector<std::string> remoteJobs;
        std::vector<size_t> tasks;  // per remote job
    };
    const Case cases[] = {
        {{"7", "9", "7"}, {"7", "9"}, {2, 1}},
        {{"", "5", ""}, {"", "5"}, {2, 1}},
        {{}, {}, {}},
    };
    for (const Case& c : cases) {
        const tvtest::ScratchDir dir;
        ERJob job("42");
        job.openLogFile(dir.file("job.log").c_str());
        int id = 11;
        for (const std::string& server : c.servers)
            job.addTask(newTask({.task = std::to_string(id++), .server = server}));
        job.createRemoteJobs();
        ASSERT_EQ(job.remoteJobCount(), c.remoteJobs.size());
        RWOrdered remotes;
        EXPECT_EQ(job.getRemoteJobs(remotes), static_cast<int>(c.remoteJobs.size()));
        std::string::size_type at = 0;
        const std::string log = tvtest::readText(dir.file("job.log"));
        for (size_t i = 0; i < c.remoteJobs.size(); ++i) {
            auto* remote = static_cast<ERRemoteJob*>(remotes.at(i));
            EXPECT_EQ(remote->serverId(), c.remoteJobs[i].c_str());
            EXPECT_EQ(remote->job(), &job);
            EXPECT_EQ(remote->entries(), c.tasks[i]);
            EXPECT_EQ(job.findRemoteJob(c.remoteJobs[i].c_str()), remote);
            const std::string line = "ERJob::addRemoteJob()";
            at = log.find(line, at);
            ASSERT_NE(at, std::string::npos) << log;
            at += line.size();
            const std::string::size_type eol = log.find('\n', at);
            EXPECT_EQ(log.substr(eol - 11 - c.remoteJobs[i].size(), 11 + c.remoteJobs[i].size()),
                      "ServerId = " + c.remoteJobs[i]);
        }
        EXPECT_EQ(log.find("ERJob::addRemoteJob()", at), std::string::npos) << log;
        RWOrdered tasks;
        ASSERT_EQ(job.getTasks(tasks), static_cast<int>(c.servers.size()));
        for (size_t i = 0; i < tasks.entries(); ++i) {
            auto* task = static_cast<ERTask*>(tasks.at(i));
            ASSERT_NE(task->remoteJob(), nullptr);
            EXPECT_EQ(task->remoteJob()->serverId(), task->remoteServerId());
            EXPECT_EQ(task->remoteJob()->findTask(task->taskId()), task);
        }
    }
}

TEST(ERJob, SecondGroupingAddsEveryTaskAgain) {
    ERJob job("42");
    addTasks(job, {"1", "1"});
    job.createRemoteJobs();
    job.createRemoteJobs();
    ASSERT_EQ(job.remoteJobCount(), 1u);
    EXPECT_EQ(job.findRemoteJob("7")->entries(), 4u);
    EXPECT_EQ(job.findRemoteJob("8"), nullptr);
}

TEST(ERJob, StateFromTheTasks) {
    struct Case {
        std::vector<std::string> states;
        ERJob::State state;
        bool finished;
        bool failed;
        int rerun;  // index of the task whose job time rerunTask answers, -1 for none
    };
    const Case cases[] = {
        {{}, ERJob::Cleaning, true, false, -1},
        {{"4", "5"}, ERJob::Cleaning, true, true, -1},
        {{"1", "6", "1"}, ERJob::Running, false, false, 1},
        {{"1", "1"}, ERJob::Starting, false, false, -1},
        {{"4", "2"}, ERJob::Running, false, false, -1},
        {{"3", "6", "6"}, ERJob::Running, false, false, 1},
        {{"5", "1"}, ERJob::Starting, false, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.states));
        ERJob job("42");
        job.state(ERJob::Failed);  // worked out anew
        addTasks(job, c.states);
        job.workoutState();
        EXPECT_EQ(job.state(), c.state);
        EXPECT_EQ(job.isJobFinished() != 0, c.finished);
        EXPECT_EQ(job.didJobFail() != 0, c.failed);
        if (c.rerun < 0) {
            EXPECT_FALSE(job.rerunTask().isValid());
        } else {
            RWOrdered tasks;
            job.getTasks(tasks);
            EXPECT_EQ(job.rerunTask(), static_cast<ERTask*>(tasks.at(c.rerun))->jobTime());
            EXPECT_TRUE(job.rerunTask().isValid());
        }
    }
}

TEST(ERJob, WithoutTasks) {
    ERJob job("42");
    job.createRemoteJobs();
    EXPECT_EQ(job.remoteJobCount(), 0u);
    EXPECT_TRUE(job.isJobFinished());
    EXPECT_EQ(job.numRemoteJobsToSchedule(), 0);
    EXPECT_EQ(job.rerunTask().seconds(), 0u);
    for (int s = ERJob::Starting; s <= ERJob::Finished; ++s) {
        job.state(static_cast<ERJob::State>(s));
        EXPECT_FALSE(job.didJobFail()) << s;
    }
    job.state(ERJob::Failed);
    EXPECT_TRUE(job.didJobFail());
}

TEST(ERJob, RemoteJobsToSchedule) {
    ERJob job("42");
    job.addTask(newTask({.task = "11", .server = "7"}));
    job.addTask(newTask({.task = "12", .remoteSchedule = "300", .server = "8"}));
    job.addTask(newTask({.task = "13", .state = "4", .server = "9"}));
    job.addTask(newTask({.task = "14", .server = "10"}));
    job.createRemoteJobs();
    // 8 is scheduled and 9 finished: 7 and 10 are left.
    EXPECT_EQ(job.numRemoteJobsToSchedule(), 2);
    job.findRemoteJob("10")->scheduleId("301");
    EXPECT_EQ(job.numRemoteJobsToSchedule(), 1);
}

TEST(ERJob, StatusDetails) {
    struct Case {
        ERJob::State state;
        const char* message;
        const char* text;
        JobStatusCode code;
    };
    const Case cases[] = {
        {ERJob::Starting, "", "Starting reports", JobStatusStarting},
        {ERJob::Running, "", "Remote reports running", JobStatusRunning},
        {ERJob::Cleaning, "", "Cleaning remote servers", JobStatusRunning},
        {ERJob::Finished, "", "Reports finished", JobStatusFinished},
        {ERJob::Failed, "", "One or more reports failed", JobStatusFailed},
        {ERJob::Failed, "disk full", "disk full", JobStatusFailed},
        {ERJob::Running, "disk full", "Remote reports running", JobStatusRunning},
    };
    EXPECT_EQ(JobStatusStarting, 1000);
    EXPECT_EQ(JobStatusRunning, 1002);
    EXPECT_EQ(JobStatusFinished, 4);
    EXPECT_EQ(JobStatusFailed, 5);
    for (const Case& c : cases) {
        ERJob job("42");
        job.state(c.state);
        job.errorMessage(c.message);
        RWEString text = "earlier text";
        EXPECT_EQ(job.statusDetails(text), c.code) << c.text;
        EXPECT_EQ(text, c.text);
    }
}

TEST(ERJob, FailingKeepsEachTasksFirstMessage) {
    ERJob job("42");
    addTasks(job, {"2", "1"});
    RWOrdered tasks;
    job.getTasks(tasks);
    auto* first = static_cast<ERTask*>(tasks.at(0));
    auto* second = static_cast<ERTask*>(tasks.at(1));
    first->errorMessage("y");
    job.errorMessage("earlier");
    job.failJobAndTasks("x");
    EXPECT_EQ(first->errorMessage(), "y");
    EXPECT_EQ(second->errorMessage(), "x");
    EXPECT_EQ(first->state(), ERTask::Failed);
    EXPECT_EQ(second->state(), ERTask::Failed);
    EXPECT_EQ(job.errorMessage(), "x");
    EXPECT_EQ(job.state(), ERJob::Failed);
    EXPECT_TRUE(job.didJobFail());
    job.errorMessage("z");  // replaces
    EXPECT_EQ(job.errorMessage(), "z");
}

TEST(ERJob, IdIsAnExactKey) {
    ERJob job("Ab");
    EXPECT_EQ(job.jobId(), "Ab");
    const RWCollectableString same("Ab");
    const RWCollectableString other("ab");
    EXPECT_TRUE(job.isEqual(&same));
    EXPECT_FALSE(job.isEqual(&other));
    EXPECT_EQ(job.hash(), same.hash());
    addTasks(job, {"1"});
    EXPECT_NE(job.findTask("11"), nullptr);
    EXPECT_EQ(job.findTask("011"), nullptr);
    EXPECT_EQ(job.findTask(""), nullptr);
}

std::string today() {
    return RWTime::now().asString("%Y/%m/%d").data();
}

TEST(ERJob, LogFileAppendsTheBannerAndTheJobLines) {
    const tvtest::ScratchDir dir;
    const std::string path = dir.write("cvtm-X-42.log", "old content\n");
    const std::string before = today();
    ERJob job("42");
    job.openLogFile(path.c_str());
    const std::string after = today();
    job.setOverrides("1", "2", "3");
    job.setMachineDetails("dom", "box");
    job.addTask(newTask({.task = "17"}));
    job.addRemoteJob(new ERRemoteJob(&job, "9"));

    const std::string log = tvtest::readText(path);
    const std::string stars(60, '*');
    const std::string head = "old content\n" + stars + "\nJob  : 42\nTime : ";
    ASSERT_EQ(log.substr(0, head.size()), head) << log;
    const std::string time = log.substr(head.size(), 19);
    EXPECT_TRUE(time.substr(0, 10) == before || time.substr(0, 10) == after) << time;
    EXPECT_EQ(time.size(), 19u);
    EXPECT_EQ(log.substr(head.size() + 19, 62), "\n" + stars + "\n");

    const std::string lines = log.substr(head.size() + 19 + 62);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"ERJob::setOverrides()", "Scenario = '1', DTScope = '2', Destination = '3'"},
        {"ERJob::setMachineDetails()", "Domain = 'dom', Machine = 'box'"},
        {"ERJob::addTask()", "Task = 17"},
        {"ERJob::addRemoteJob()", "ServerId = 9"},
    };
    std::string::size_type at = 0;
    for (const auto& [function, message] : expected) {
        const std::string::size_type f = lines.find(function + " ", at);
        ASSERT_NE(f, std::string::npos) << function << "\n" << lines;
        const std::string::size_type eol = lines.find('\n', f);
        ASSERT_NE(eol, std::string::npos);
        const std::string line = lines.substr(f, eol - f);
        EXPECT_EQ(line.substr(line.size() - message.size() - 1), "|" + message) << line;
        at = eol;
    }
    EXPECT_EQ(lines.size(), at + 1) << lines;  // nothing else, one line each
    EXPECT_EQ(job.overrideScenarioId(), "1");
    EXPECT_EQ(job.overrideDTScopeId(), "2");
    EXPECT_EQ(job.overrideDestinationId(), "3");
    EXPECT_EQ(job.domain(), "dom");
    EXPECT_EQ(job.machineName(), "box");
}

TEST(ERJob, NewLogFileIsCreated) {
    const tvtest::ScratchDir dir;
    const std::string path = dir.file("new.log");
    {
        ERJob job("7");
        job.openLogFile(path.c_str());
    }
    const std::string log = tvtest::readText(path);
    EXPECT_EQ(log.substr(0, 70), std::string(60, '*') + "\nJob  : 7\n") << log;
}

// A job whose log is not open, or failed to open, discards its lines: they neither fail
// nor go to the trace output or anywhere else.
TEST(ERJob, LinesOfAJobWithoutALogGoNowhere) {
    const tvtest::ScratchDir dir;
    const std::string path = dir.file("missing/cvtm-X-42.log");
    tvtest::CaptureStderr err;
    ERJob job("42");
    job.addTask(newTask({.task = "16"}));  // before any log
    EXPECT_EQ(tvtest::messageOf([&] { job.openLogFile(path.c_str()); }),
              "Unable to create job log file: " + path);
    job.addTask(newTask({.task = "17"}));
    job.setOverrides("1", "2", "3");
    job.setMachineDetails("dom", "box");
    job.createRemoteJobs();
    job.logLine("ERManager::runReports()", "Job = 42");
    err.stop();
    EXPECT_EQ(err.text().find("ERJob::"), std::string::npos) << err.text();
    EXPECT_EQ(err.text().find("ERManager::"), std::string::npos) << err.text();
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
    EXPECT_EQ(job.taskCount(), 2u);
    EXPECT_EQ(job.overrideScenarioId(), "1");
    EXPECT_EQ(job.remoteJobCount(), 1u);

    // A log opened later takes the lines from then on.
    const std::string later = dir.file("later.log");
    job.openLogFile(later.c_str());
    job.setOverrides("4", "5", "6");
    const std::string log = tvtest::readText(later);
    EXPECT_NE(log.find("Scenario = '4'"), std::string::npos) << log;
    EXPECT_EQ(log.find("Scenario = '1'"), std::string::npos) << log;
}

// The manager's table and the queued steps share a job through handles: dropping the
// table's handle leaves the job whole for the step that still holds one, and the last
// handle frees it, with its tasks and remote jobs, once (the sanitizers watch).
TEST(ERJob, LastHandleFreesTheJob) {
    const tvtest::ScratchDir dir;
    ERJobHandle table(new ERJob("42"));
    table->openLogFile(dir.file("job.log").c_str());
    addTasks(*table, {"1", "2"});
    table->createRemoteJobs();
    ERJobHandle step = table;
    EXPECT_EQ(step.references(), 2);
    table = nullptr;
    EXPECT_EQ(step.references(), 1);
    step->workoutState();
    EXPECT_EQ(step->state(), ERJob::Running);
    step->findRemoteJob("7")->failTasks("gone");
    EXPECT_TRUE(step->didJobFail());
    step->logLine("ERManager::finishJob()", "Job = 42");
    step = nullptr;
    EXPECT_NE(tvtest::readText(dir.file("job.log")).find("Job = 42"), std::string::npos);
}

}  // namespace
