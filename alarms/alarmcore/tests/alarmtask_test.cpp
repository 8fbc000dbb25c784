// Alarm tasks: sequence numbers, the log file in CV_SA_LOG_DIR with its preamble (and
// appended to by a second task of the same ids), a log that cannot be opened, a null job,
// the pending and failed report counts, alarms, deregistering, and the end of a task.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "alarmcore/alarm.h"
#include "alarmcore/alarmjob.h"
#include "alarmcore/alarmtask.h"
#include "alarmsupport.h"
#include "gwmodel/gateway.h"
#include "kit/collections.h"
#include "kitext/exception.h"
#include "testing/capture.h"
#include "testing/scratch.h"
#include "testing/socket.h"
#include "testing/thrown.h"

using alarmtest::frames;

namespace {

std::string logDirectory() {
    const char* dir = std::getenv("CV_SA_LOG_DIR");
    return dir ? dir : "";
}

GetDate someTime() { return GetDate(RWTime(RWDate(2, 1, 2024), 10, 30, 0, RWZone::utc())); }

// A fresh file name in this program's log folder for each test.
struct LogFile {
    LogFile(int job, int task) : path(logDirectory() + "/SA_" + std::to_string(job) + "_" + std::to_string(task)) {
        std::filesystem::remove_all(path);
    }
    ~LogFile() { std::filesystem::remove_all(path); }
    std::string text() const { return tvtest::readText(path); }
    std::string path;
};

size_t count(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

}  // namespace

// Declared first: the process's first tasks.
TEST(AlarmTask, SequenceNumbersCountFromOneWhateverTheJob) {
    LogFile f1(101, 1), f2(102, 2);
    CvSaJob a(101, someTime()), b(102, someTime());
    auto* first = new CvSaTask(&a, 1, 1);
    auto* second = new CvSaTask(&b, 2, 2);
    a.addTask(first);
    b.addTask(second);
    EXPECT_EQ(first->sequenceNumber(), 1);
    EXPECT_EQ(second->sequenceNumber(), 2);
    EXPECT_EQ(CvSaTask::getNextSequenceNumber(), 3);
}

TEST(AlarmTask, TheLogFileAndItsPreamble) {
    LogFile file(7, 3);
    CvSaJob job(7, someTime());
    auto* task = new CvSaTask(&job, 5, 3);
    job.addTask(task);
    EXPECT_EQ(task->logFileName(), RWEString(file.path.c_str()));
    EXPECT_EQ(task->taskId(), 3);
    EXPECT_EQ(task->alarmDefId(), 5);
    EXPECT_EQ(task->job(), &job);
    EXPECT_EQ(task->hasFailed(), 1);
    EXPECT_EQ(task->alarmDef(), nullptr);
    const std::string text = file.text();
    const std::string banner = "\n" + std::string(20, '+') + "TASK LOG FILE" + std::string(46, '+') + "\nStart Time = ";
    EXPECT_NE(text.find(banner), std::string::npos) << text;
    EXPECT_NE(text.find("\nTask Id = 3\nJob Id = 7\nJob Time = " + std::string(someTime().time().asString().data()) +
                        "\n" + std::string(80, '+') + "\n"),
              std::string::npos)
        << text;
}

// A child the engine starts (the external alarm script) inherits no task log.
TEST(AlarmTask, TheLogIsClosedOnExec) {
    LogFile file(15, 3);
    CvSaJob job(15, someTime());
    job.addTask(new CvSaTask(&job, 3, 3));
    int found = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error).string() != file.path) continue;
        const int fd = std::stoi(entry.path().filename().string());
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_NE(::fcntl(fd, F_GETFL) & O_APPEND, 0);
        ++found;
    }
    EXPECT_EQ(found, 1);
}

TEST(AlarmTask, ASecondTaskOfTheSameIdsAppends) {
    LogFile file(8, 4);
    CvSaJob job(8, someTime());
    job.addTask(new CvSaTask(&job, 4, 4));
    CvSaTask* first = nullptr;
    {
        RWOrdered tasks;
        job.getTasks(tasks);
        first = static_cast<CvSaTask*>(tasks.at(0));
    }
    first->getLogStream() << "a line of the first task" << std::endl;
    job.removeTask(first);
    delete first;
    job.addTask(new CvSaTask(&job, 4, 4));
    const std::string text = file.text();
    EXPECT_EQ(count(text, "TASK LOG FILE"), 2u);
    const size_t line = text.find("a line of the first task");
    ASSERT_NE(line, std::string::npos);
    EXPECT_LT(line, text.find("Finished task 4\n"));
    EXPECT_LT(text.find("Finished task 4\n"), text.rfind("TASK LOG FILE"));
}

TEST(AlarmTask, ALogThatCannotBeOpenedRefusesTheTask) {
    LogFile file(9, 9);
    std::filesystem::create_directory(file.path);  // a folder where the file should be
    CvSaJob job(9, someTime());
    EXPECT_EQ(tvtest::messageOf([&] { CvSaTask task(&job, 9, 9); }), "File " + file.path + "could not open\n");
    EXPECT_EQ(job.numTasks(), 0);
}

// A link planted at a task log's name in the shared folder is never written through.
TEST(AlarmTask, ALinkAtTheLogNameRefusesTheTask) {
    LogFile file(9, 8);
    tvtest::ScratchDir elsewhere;
    const std::string victim = elsewhere.write("victim", "mine\n");
    std::filesystem::create_symlink(victim, file.path);
    CvSaJob job(9, someTime());
    EXPECT_EQ(tvtest::messageOf([&] { CvSaTask task(&job, 8, 8); }),
              "File " + file.path + " is a symbolic link: not opened\n");
    EXPECT_EQ(job.numTasks(), 0);
    EXPECT_EQ(tvtest::readText(victim), "mine\n");
}

TEST(AlarmTask, ANullJobIsRefusedAfterItsLine) {
    tvtest::CaptureStderr err;
    const std::string message = tvtest::messageOf([] { CvSaTask task(nullptr, 1, 1); });
    EXPECT_EQ(message.rfind("CvSaJob is null ", 0), 0u) << message;
    EXPECT_NE(err.take().find(message + "\n"), std::string::npos);
}

TEST(AlarmTask, PendingAndFailedReportResults) {
    LogFile file(10, 1);
    CvSaJob job(10, someTime());
    auto* task = new CvSaTask(&job, 1, 1);
    job.addTask(task);
    task->incrementReportCount();
    task->incrementReportCount();
    task->incrementReportCount();
    EXPECT_EQ(task->anyReportsPending(), 3);
    // An empty handle lowers the count without an error.
    task->setValueReportResult(CvSaReportResult());
    EXPECT_EQ(task->anyReportsPending(), 2);
    EXPECT_EQ(task->errorRunningReport(), 0);
    // A result of a failed run counts one error.
    CvSaReportResult failed(new CvSaReportResultBody(nullptr, new CvException("report failed")));
    task->setHistoricalReportResult(failed);
    EXPECT_EQ(task->anyReportsPending(), 1);
    EXPECT_EQ(task->errorRunningReport(), 1);
    EXPECT_EQ(task->getHistoricalReportResult().getBody(), failed.getBody());
    // A successful run's result is no error.
    CvGateway gateway;
    task->setValueReportResult(CvSaReportResult(new CvSaReportResultBody(nullptr, &gateway)));
    EXPECT_EQ(task->anyReportsPending(), 0);
    EXPECT_EQ(task->errorRunningReport(), 1);
    EXPECT_TRUE(task->getValueReportResult().isValid());
}

TEST(AlarmTask, AlarmsStayTheTasks) {
    LogFile file(11, 1);
    CvSaJob job(11, someTime());
    auto* task = new CvSaTask(&job, 1, 1);
    job.addTask(task);
    RWCollectableString already("x");
    RWOrdered out;
    out.insert(&already);
    EXPECT_EQ(task->getAlarms(out), 1);
    auto* raised = new CvSaAlarm(nullptr, 17, 2, &job, someTime());
    auto* cleared = new CvSaAlarm(nullptr, 17, 0, &job, someTime());
    task->addAlarm(raised);
    task->addAlarm(cleared);
    EXPECT_EQ(task->getAlarms(out), 3);
    EXPECT_EQ(out.at(1), raised);
    EXPECT_EQ(out.at(2), cleared);
    EXPECT_EQ(cleared->severity, 0);
    EXPECT_EQ(cleared->instanceId, 17);
    EXPECT_TRUE(cleared->additionalText.isNull());
    EXPECT_EQ(cleared->generationDate.time(), someTime().time());
}

TEST(AlarmTask, TheTaskOwnsItsDefinition) {
    LogFile file(12, 3);
    CvSaJob job(12, someTime());
    auto* task = new CvSaTask(&job, 3, 3);
    job.addTask(task);
    task->alarmDef(alarmtest::definition({}, {{17, "Calls", 3}}));
    task->alarmDef(alarmtest::definition({}));  // the one it replaces goes
    EXPECT_EQ(task->alarmDef()->numThresholds(), 0);
}

TEST(AlarmTask, DeregisteringTheLastTaskDeletesTheJob) {
    LogFile f1(13, 1), f2(13, 2);
    tvtest::Pair pair;
    auto* job = new CvSaJob(13, someTime());
    job->remoteClientFD(pair.releaseNear());
    auto* a = new CvSaTask(job, 1, 1);
    auto* b = new CvSaTask(job, 2, 2);
    job->addTask(a);
    job->addTask(b);
    a->deregisterTask();
    EXPECT_EQ(job->numTasks(), 1);
    a->setFailed(0);
    delete a;  // still reports to its job
    b->deregisterTask();  // the job goes
    EXPECT_EQ(b->job(), nullptr);
    delete b;
    const auto got = frames(pair.received());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NE(got[0].text.find("Task=\"1\">\n   <MSG Status=\"Task Finished\""), std::string::npos);
    EXPECT_NE(got[1].text.find("Task=\"0\">\n   <MSG Status=\"Job Finished\""), std::string::npos);
}

TEST(AlarmTask, AFailedTaskMarksItsJobFailed) {
    LogFile file(14, 1);
    CvSaJob job(14, someTime());
    auto* task = new CvSaTask(&job, 1, 1);
    job.addTask(task);
    job.removeTask(task);
    delete task;
    EXPECT_EQ(job.hasFailed(), 1);
    EXPECT_NE(file.text().find("Finished task 1\n"), std::string::npos);
}
