// Alarm jobs and job queues: the job time in both forms, holidays, tasks, the status and
// file-directory frames over a socket pair, and the queue's thread:
// first in first out, cancellation of a waiting read, and a producer destroyed while its
// thread runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "alarmcore/alarmjob.h"
#include "alarmcore/alarmtask.h"
#include "alarmsupport.h"
#include "kit/collections.h"
#include "kit/exceptions.h"
#include "testing/socket.h"

using alarmtest::frames;

namespace {

GetDate someTime() { return GetDate(RWTime(RWDate(2, 1, 2024), 10, 30, 0, RWZone::utc())); }

// The folder this program's environment names ("" without one).
std::string logDirectory() {
    const char* dir = std::getenv("CV_SA_LOG_DIR");
    return dir ? dir : "";
}

int deletedHolidays = 0;
struct Holiday : RWCollectableString {
    explicit Holiday(const char* text) : RWCollectableString(text) {}
    ~Holiday() override { ++deletedHolidays; }
};

std::string status(const std::string& job, const std::string& task, const std::string& text,
                   const std::string& exitCode) {
    return "<SOFTALARM Job=\"" + job + "\" Task=\"" + task + "\">\n   <MSG Status=\"" + text +
           "\"\n        ExitCode=\"" + exitCode + "\"/>\n</SOFTALARM>";
}

// A stage whose thread takes jobs with dequeueJob(1) into a list of the test's, and notes
// how its thread ended. It keeps only pointers to the test's state, read once, so that a
// thread still running while the base is destroyed touches nothing of the derived part.
class Stage : public CvSaJobProducer {
  public:
    Stage(std::vector<CvSaJob*>* taken, std::atomic<int>* cancelled, std::mutex* lock)
        : _taken(taken), _cancelled(cancelled), _lock(lock) {}

  protected:
    void run() override {
        std::vector<CvSaJob*>* taken = _taken;
        std::atomic<int>* cancelled = _cancelled;
        std::mutex* lock = _lock;
        try {
            for (;;) {
                CvSaJob* job = dequeueJob(1);
                std::lock_guard<std::mutex> guard(*lock);
                taken->push_back(job);
            }
        } catch (const RWCancellation&) {
            ++*cancelled;
            throw;
        }
    }

  private:
    std::vector<CvSaJob*>* _taken;
    std::atomic<int>* _cancelled;
    std::mutex* _lock;
};

struct StageState {
    std::vector<CvSaJob*> taken;
    std::atomic<int> cancelled{0};
    std::mutex lock;
    ~StageState() {
        for (CvSaJob* job : taken) delete job;
    }
    size_t count() {
        std::lock_guard<std::mutex> guard(lock);
        return taken.size();
    }
};

}  // namespace

TEST(AlarmJob, TheJobTimeAsKitTimeAndAsUnixTime) {
    const GetDate date(RWTime(2177452800UL + 86400UL));  // 1970-01-02 00:00:00 UTC
    CvSaJob job(1, date);
    EXPECT_EQ(job.jobTimeUnix(), 86400);
    EXPECT_EQ(job.jobTime().seconds(), 2177539200UL);
}

TEST(AlarmJob, SetHolidaysReplacesAndDestroysTheEarlierOnes) {
    deletedHolidays = 0;
    {
        CvSaJob job(1, someTime());
        RWOrdered first;
        first.insert(new Holiday("2006-12-25"));
        first.insert(new Holiday("2007-01-01"));
        job.setHolidays(first);
        EXPECT_EQ(first.entries(), 0u);
        RWOrdered second;
        second.insert(new Holiday("2008-12-25"));
        job.setHolidays(second);
        EXPECT_EQ(deletedHolidays, 2);
        RWCollectableString already("x");
        RWOrdered out;
        out.insert(&already);
        EXPECT_EQ(job.getHolidays(out), 2);
        EXPECT_EQ(*static_cast<RWCollectableString*>(out.at(1)), RWCString("2008-12-25"));
    }
    EXPECT_EQ(deletedHolidays, 3);
}

TEST(AlarmJob, TasksInOrderAndTheFramesOfTheirEnds) {
    tvtest::Pair pair;
    auto* job = new CvSaJob(12, someTime());
    job->remoteClientFD(pair.releaseNear());
    EXPECT_TRUE(job->isRemoteClient());
    auto* a = new CvSaTask(job, 31, 31);
    auto* b = new CvSaTask(job, 32, 32);
    auto* c = new CvSaTask(job, 33, 33);
    job->addTask(a);
    job->addTask(b);
    job->addTask(c);
    job->removeTask(c);
    EXPECT_EQ(job->numTasks(), 2);
    RWOrdered tasks;
    EXPECT_EQ(job->getTasks(tasks), 2);
    EXPECT_EQ(tasks.at(0), a);
    EXPECT_EQ(tasks.at(1), b);
    delete c;  // removed from its job, still reporting to it
    a->setFailed(0);
    job->sendFileDir();
    delete job;  // destroys a (finished) and b (failed)

    const auto got = frames(pair.received());
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].text, status("12", "33", "Task Failed", "1"));
    EXPECT_EQ(got[1].text, "<SOFTALARMDIR>\n\t<FILEDIR name=\"" + logDirectory() +
                               "\"/>\n</SOFTALARMDIR>");
    EXPECT_EQ(got[2].text, status("12", "31", "Task Finished", "1"));
    EXPECT_EQ(got[3].text, status("12", "32", "Task Failed", "1"));
    EXPECT_EQ(got[4].text, status("12", "0", "Job Failed", "0"));
    for (const auto& frame : got) {
        EXPECT_EQ(frame.type, 4);
        EXPECT_EQ(frame.header.substr(1, 3), std::string(3, '\0'));
    }
    for (const char* name : {"/SA_12_31", "/SA_12_32", "/SA_12_33"}) std::filesystem::remove(logDirectory() + name);
}

TEST(AlarmJob, WithoutADescriptorNothingIsWritten) {
    CvSaJob job(1, someTime());
    EXPECT_FALSE(job.isRemoteClient());
    job.sendStatusMsg("Job Starting", 1, 0);
    job.sendFileDir();
    EXPECT_EQ(job.remoteClientFD(), -1);
}

TEST(AlarmJobQueue, FirstInFirstOutAndAnEmptyQueueAnswersNull) {
    StageState state;
    Stage stage(&state.taken, &state.cancelled, &state.lock);
    EXPECT_EQ(stage.dequeueJob(0), nullptr);
    auto* first = new CvSaJob(1, someTime());
    auto* second = new CvSaJob(2, someTime());
    stage.enqueueJob(first);
    stage.enqueueJob(second);
    CvSaJob* a = stage.dequeueJob(0);
    CvSaJob* b = stage.dequeueJob(1);
    EXPECT_EQ(a, first);
    EXPECT_EQ(b, second);
    delete a;
    delete b;
}

TEST(AlarmJobQueue, TheThreadTakesWhatIsQueuedAndShutdownCancelsItsWait) {
    StageState state;
    Stage stage(&state.taken, &state.cancelled, &state.lock);
    stage.startup();
    stage.enqueueJob(new CvSaJob(1, someTime()));
    for (int i = 0; i < 500 && state.count() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(state.count(), 1u);
    // The thread waits in dequeueJob(1) again; the request is taken up there, well within
    // the 2000 ms shutdown grants.
    const auto start = std::chrono::steady_clock::now();
    stage.shutdown();
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(state.cancelled.load(), 1);
    RecordProperty("shutdown_ms", static_cast<int>(millis));
    stage.shutdown();  // nothing left to stop
}

// The destructor stops a running thread before the queue goes, and destroys what is
// still queued, each job sending its final status.
TEST(AlarmJobQueue, DestroyingAStartedProducerStopsItFirst) {
    StageState state;
    tvtest::Pair pair;
    {
        Stage stage(&state.taken, &state.cancelled, &state.lock);
        stage.startup();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(state.cancelled.load(), 1);
    {
        Stage stage(&state.taken, &state.cancelled, &state.lock);
        auto* job = new CvSaJob(5, someTime());
        job->remoteClientFD(pair.releaseNear());
        stage.enqueueJob(job);
    }
    const auto got = frames(pair.received());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, status("5", "0", "Job Finished", "0"));
    EXPECT_TRUE(state.taken.empty());
}
