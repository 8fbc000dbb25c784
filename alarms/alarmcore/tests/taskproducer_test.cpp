// Task queues and the task sink: reads that never wait, a waiting read that another
// thread's task ends, first in first out, a stage stopped while it waits, a producer
// destroyed with queued tasks, and the sink ending tasks and, with the last one, the job.
#include "alarmcore/taskproducer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "alarmcore/alarmjob.h"
#include "alarmcore/alarmtask.h"
#include "alarmsupport.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/socket.h"

using alarmtest::frames;

namespace {

GetDate someTime() {
    return GetDate(RWTime(RWDate(2, 1, 2024), 10, 30, 0, RWZone::utc()));
}

// A stage whose thread only waits on its own queue.
class Waiting : public CvSaTaskProducer {
  public:
    ~Waiting() override { shutdown(); }

  protected:
    void run() override {
        for (;;) enqueueTask(dequeueTask(1));
    }
};

// A plain queue: the stage's thread is never started.
class Queue : public CvSaTaskProducer {
  protected:
    void run() override {}
};

std::vector<std::string> statuses(const std::string& bytes) {
    std::vector<std::string> out;
    for (const auto& f : frames(bytes)) {
        const size_t at = f.text.find("Status=\"");
        out.push_back(at == std::string::npos
                          ? f.text
                          : f.text.substr(at + 8, f.text.find('"', at + 8) - at - 8));
    }
    return out;
}

TEST(CvSaTaskProducer, ReadWithoutWaitOnAnEmptyQueueIsNull) {
    Queue q;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(q.dequeueTask(0), nullptr);
    // Not one 500 ms step of the waiting read.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
}

TEST(CvSaTaskProducer, WaitingReadTakesTasksInOrderAsTheyCome) {
    auto* job = new CvSaJob(41, someTime());
    std::vector<CvSaTask*> tasks;
    for (int id : {1, 2, 3}) {
        tasks.push_back(new CvSaTask(job, id, id));
        job->addTask(tasks.back());
    }
    Queue q;
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (CvSaTask* t : tasks) q.enqueueTask(t);
    });
    std::vector<CvSaTask*> read;
    for (int i = 0; i < 3; ++i) read.push_back(q.dequeueTask(1));
    writer.join();
    EXPECT_EQ(read, tasks);
    EXPECT_EQ(q.dequeueTask(0), nullptr);
    delete job;
}

// The stop is taken up at the thread's next 500 ms step, well before the 2000 ms the
// request waits for an acknowledgement.
TEST(CvSaTaskProducer, ShutdownOfAWaitingStageEndsItsThread) {
    Waiting stage;
    stage.startup();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = std::chrono::steady_clock::now();
    stage.shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    EXPECT_EQ(stage.dequeueTask(0), nullptr);
}

// Tasks still queued leave through their job, marked failed: the client hears each task's
// end and "Job Failed" once, and the job goes with its last task.
TEST(CvSaTaskProducer, DestroyedWithQueuedTasksFailsTheirJobOnce) {
    tvtest::Pair pair;
    auto* job = new CvSaJob(42, someTime());
    job->remoteClientFD(pair.releaseNear());
    std::vector<CvSaTask*> tasks;
    for (int id : {5, 6, 7}) {
        tasks.push_back(new CvSaTask(job, id, id));
        job->addTask(tasks.back());
    }
    {
        Queue q;
        for (CvSaTask* t : tasks) q.enqueueTask(t);
    }
    std::string bytes;
    for (std::string more; !(more = pair.received()).empty();) bytes += more;
    const std::vector<std::string> got = statuses(bytes);
    ASSERT_EQ(got.size(), 4u) << bytes;
    EXPECT_EQ(got[3], "Job Failed");
    EXPECT_EQ(std::count(got.begin(), got.end(), std::string("Job Failed")), 1);
    char byte;
    EXPECT_EQ(::recv(pair.far, &byte, 1, MSG_DONTWAIT), 0) << "the connection is closed";
}

// The sink: every task gets its marker line right before its end, an earlier task of the
// job sends only its own end, and the last one ends the job and closes the connection.
TEST(CvSaTaskSink, EndsEachTaskAndTheJobWithItsLast) {
    // Task logs are appended to: start from none.
    for (const char* name : {"/SA_43_8", "/SA_43_9"})
        std::remove((std::string(std::getenv("CV_SA_LOG_DIR")) + name).c_str());
    tvtest::Pair pair;
    auto* job = new CvSaJob(43, someTime());
    job->remoteClientFD(pair.releaseNear());
    std::vector<CvSaTask*> tasks;
    for (int id : {8, 9}) {
        tasks.push_back(new CvSaTask(job, id, id));
        job->addTask(tasks.back());
    }
    std::vector<std::string> logs;
    for (CvSaTask* t : tasks) logs.push_back(t->logFileName().data());
    // The stage before the sink clears the failed marks, as the archive loader does.
    tasks[0]->setFailed(0);
    tasks[1]->setFailed(0);

    Queue input;
    CvSaTaskSink sink(input);
    sink.startup();
    input.enqueueTask(tasks[0]);
    const std::string first = pair.received();
    EXPECT_EQ(statuses(first), std::vector<std::string>{"Task Finished"});
    input.enqueueTask(tasks[1]);
    std::string rest;
    for (std::string more; !(more = pair.received()).empty();) rest += more;
    EXPECT_EQ(statuses(rest), (std::vector<std::string>{"Task Finished", "Job Finished"}));
    char byte;
    EXPECT_EQ(::recv(pair.far, &byte, 1, MSG_DONTWAIT), 0) << "the connection is closed";
    sink.shutdown();

    for (const std::string& log : logs) {
        const std::string text = tvtest::readText(log);
        const size_t marker = text.find("CvSaSnmpTrapSender::run() ");
        const size_t finished = text.find("Finished task");
        ASSERT_NE(marker, std::string::npos) << text;
        ASSERT_NE(finished, std::string::npos) << text;
        EXPECT_LT(marker, finished);
        // Nothing but the line's end between the marker and the task's own lines.
        EXPECT_EQ(text.find("CvSaSnmpTrapSender::run() ", marker + 1), std::string::npos);
    }
}

}  // namespace
