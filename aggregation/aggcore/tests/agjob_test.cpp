// Jobs and tasks on the task manager's connection: internal ids, percentages, the block
// entries and the next-block search, the task log, the final statuses at destruction, the
// job and task queues, the generator's announcements and select loop.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "aggcore/agjob.h"
#include "agjobsupport.h"
#include "gwmodel/gateway.h"
#include "gwmodel/package.h"
#include "testing/scratch.h"
#include "testing/socket.h"
#include "testing/thrown.h"

namespace {

using agtest::readFrame;
using agtest::status;

RWTime jobTime() {
    return RWTime(3280000000UL);
}

// Runs first in this program: the internal ids start at -1.
TEST(AJob, InternalIdsCountDownAndAreNotScheduled) {
    CvAgJob a(jobTime()), b(jobTime()), c(jobTime());
    EXPECT_EQ(a.jobId(), -1);
    EXPECT_EQ(b.jobId(), -2);
    EXPECT_EQ(c.jobId(), -3);
    EXPECT_FALSE(a.isScheduled() || b.isScheduled() || c.isScheduled());
    EXPECT_FALSE(a.isRemoteClient());
}

TEST(Percentages, SinglePrecisionTruncated) {
    struct Case {
        int remaining, total, percent;
    };
    for (Case c : {Case{6, 10, 39}, Case{3, 5, 39}, Case{11, 20, 45}, Case{1, 3, 66},
                   Case{3, 10, 70}, Case{0, 0, 0}})
        EXPECT_EQ(CvAgTask::percentage(c.remaining, c.total), c.percent)
            << c.remaining << " of " << c.total;
}

class Tasks : public ::testing::Test {
  protected:
    tvtest::ScratchDir scratch{tvtest::ScratchDir::Enter};
};

TEST_F(Tasks, JobPercentGateAndTotals) {
    CvAgJob job(jobTime());
    int percent = -1;
    EXPECT_FALSE(job.jobPercentComplete(percent));
    EXPECT_EQ(percent, 0);
    auto* task = new CvAgTask(&job, 1);
    job.addTask(task);
    task->aggrDef(agtest::definition(1, 3));
    for (int b = 1; b <= 4; ++b) task->addExpectedResult(b);
    EXPECT_EQ(task->getTotalNumColumns(), 12);
    job.setTotalNumColumns();
    job.setTotalNumColumns();  // adds, without reset
    EXPECT_EQ(job.totalNumColumns(), 24);
    task->setFailed(0);
}

// 9, 12, 21, 22 percent: false, true, false, true.
TEST_F(Tasks, ReportGateOfTen) {
    CvAgJob job(jobTime());
    auto* task = new CvAgTask(&job, 1);
    job.addTask(task);
    task->aggrDef(agtest::definition(1, 100));
    RWTime start = jobTime(), end = jobTime();
    auto* def = new CvAgBlockDef(task, start, end);
    def->addTask(task);
    task->addExpectedResult(def->blockId());
    job.setTotalNumColumns();
    CvAgBlockResult result(new CvAgBlockResultBody(def, CvGatewayHandle(new CvGateway)));
    result.pushResultToTasks();
    std::vector<bool> answers;
    int finished = 0;
    for (int target : {9, 12, 21, 22}) {
        while (finished < target) {
            task->finishedBlock(result);
            ++finished;
        }
        int percent = 0;
        answers.push_back(job.jobPercentComplete(percent));
        EXPECT_EQ(percent, target);
    }
    EXPECT_EQ(answers, (std::vector<bool>{false, true, false, true}));
    task->setFailed(0);
}

TEST_F(Tasks, FinishedColumnsRemoveTheEntryAndCountRows) {
    CvAgJob job(jobTime());
    auto* task = new CvAgTask(&job, 1);
    job.addTask(task);
    task->aggrDef(agtest::definition(1, 3));
    RWTime start = jobTime(), end = jobTime();
    auto* def = new CvAgBlockDef(task, start, end);
    def->addTask(task);
    for (int b = 0; b < 4; ++b) task->addExpectedResult(def->blockId() + b);
    auto* gateway = new CvGateway;
    CvPackage* input = gateway->addPackage("CELL");
    for (int i = 0; i < 5; ++i) input->createManagedObject();
    CvAgBlockResult result(new CvAgBlockResultBody(def, CvGatewayHandle(gateway)));
    result.pushResultToTasks();
    EXPECT_NE(task->findBlockEntry(def->blockId()), nullptr);
    for (int i = 0; i < 3; ++i) task->finishedBlock(result);
    EXPECT_EQ(task->findBlockEntry(def->blockId()), nullptr);
    EXPECT_EQ(task->rowsProcessed(), 5);
    EXPECT_EQ(task->columnsStillToProcess(), 9);
    int percent = 0;
    task->reportPercentComplete(percent);
    EXPECT_EQ(percent, 25);
    task->setFailed(0);
}

TEST_F(Tasks, OrderedDataWaitsForTheMissingBlock) {
    for (int ordered : {1, 0}) {
        CvAgJob job(jobTime());
        auto* task = new CvAgTask(&job, 1);
        job.addTask(task);
        task->aggrDef(agtest::definition(1, 2, ordered));
        EXPECT_EQ(task->orderedDataRequired(), ordered);
        RWTime start = jobTime(), end = jobTime();
        std::vector<CvAgBlockResult> results;
        for (int i = 0; i < 3; ++i) {
            auto* def = new CvAgBlockDef(task, start, end);
            def->addTask(task);
            task->addExpectedResult(def->blockId());
            results.emplace_back(new CvAgBlockResultBody(def, CvGatewayHandle(new CvGateway)));
        }
        results[1].pushResultToTasks();
        results[2].pushResultToTasks();
        EXPECT_TRUE(task->anyBlocksPending());
        if (ordered) {
            EXPECT_FALSE(task->getNextBlock().isValid());
            EXPECT_FALSE(task->anyBlocksToProcess());
            results[0].pushResultToTasks();
            EXPECT_EQ(task->peekNextBlock().getBody(), results[0].getBody());
            EXPECT_EQ(task->getNextBlock().getBody(), results[0].getBody());
            EXPECT_EQ(task->getNextBlock().getBody(), results[1].getBody());
        } else {
            EXPECT_EQ(task->getNextBlock().getBody(), results[1].getBody());
        }
        task->setFailed(0);
    }
}

TEST_F(Tasks, FirstRecordedFailureWinsAndFailedLoadsReachTheTask) {
    CvAgJob job(jobTime());
    auto* task = new CvAgTask(&job, 1);
    job.addTask(task);
    task->aggrDef(agtest::definition(1, 1));
    RWTime start = jobTime(), end = jobTime();
    auto* def = new CvAgBlockDef(task, start, end);
    def->addTask(task);
    task->addExpectedResult(def->blockId());
    CvAgBlockResult failed(new CvAgBlockResultBody(def, new CvException("load failed")));
    failed.pushResultToTasks();
    CvException later("later");
    task->exception(later);
    ASSERT_NE(task->exception(), nullptr);
    EXPECT_EQ(std::string(task->exception()->why()), "load failed");
    EXPECT_TRUE(task->findBlockEntry(def->blockId())->hasResult());
    task->setFailed(0);
}

// The body, its gateway and its block stay until the last of three tasks lets go.
TEST_F(Tasks, ResultHandedToThreeTasksLivesUntilTheLastHandle) {
    CvAgJob job(jobTime());
    std::vector<CvAgTask*> tasks;
    for (int i = 1; i <= 3; ++i) {
        auto* t = new CvAgTask(&job, i);
        job.addTask(t);
        t->aggrDef(agtest::definition(i, 1));
        tasks.push_back(t);
    }
    RWTime start = jobTime(), end = jobTime();
    auto* def = new CvAgBlockDef(tasks[0], start, end);
    for (CvAgTask* t : tasks) {
        def->addTask(t);
        t->addExpectedResult(def->blockId());
    }
    auto* gateway = new CvGateway;
    gateway->addPackage("CELL")->createManagedObject();
    {
        CvAgBlockResult result(new CvAgBlockResultBody(def, CvGatewayHandle(gateway)));
        result.pushResultToTasks();
    }
    for (CvAgTask* t : tasks) {
        CvAgBlockResult taken = t->getNextBlock();
        ASSERT_TRUE(taken.isValid());
        EXPECT_EQ(taken.getBlockDef(), def);
        EXPECT_EQ(taken.getGateway().nObjects(), 1);
        t->finishedBlock(taken);
        EXPECT_EQ(t->rowsProcessed(), 1);
        t->setFailed(0);
    }
}

// A link planted at the log's name is never written through: the task is refused.
TEST_F(Tasks, ALinkAtTheLogNameRefusesTheTask) {
    tvtest::ScratchDir elsewhere;
    const std::string victim = elsewhere.write("victim", "mine\n");
    std::filesystem::create_symlink(victim, "AG_-1_8");
    CvAgJob job(-1, jobTime());
    EXPECT_EQ(tvtest::messageOf([&] { new CvAgTask(&job, 8); }),
              "Unable to open task log file .//AG_-1_8: it is a symbolic link");
    EXPECT_EQ(tvtest::readText(victim), "mine\n");
}

TEST_F(Tasks, LogPreambleAtTheDefaultPathAppends) {
    for (int run = 0; run < 2; ++run) {
        CvAgJob job(-1, jobTime());
        auto* task = new CvAgTask(&job, 7);
        job.addTask(task);
        EXPECT_EQ(std::string(task->logPath().data()), ".//AG_-1_7");
        task->setFailed(0);
    }
    std::ifstream in(".//AG_-1_7");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0], std::string(20, '+') + "TASK LOG FILE" + std::string(47, '+'));
    EXPECT_EQ(lines[0].size(), 80u);
    EXPECT_EQ(lines[0], lines[6]);
    EXPECT_EQ(lines[2], "Task Id = 7");
    EXPECT_EQ(lines[3], "Job Id = -1");
    EXPECT_EQ(lines[1].rfind("Start Time = ", 0), 0u);
    EXPECT_EQ(lines[4].rfind("Job Time = ", 0), 0u);
    EXPECT_EQ(lines[5], std::string(80, '+'));
}

TEST_F(Tasks, LogIsCloseOnExec) {
    CvAgJob job(jobTime());
    auto* task = new CvAgTask(&job, 3);
    job.addTask(task);
    int cloexec = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        auto target = std::filesystem::read_symlink(entry.path(), ec);
        if (!ec && target.filename() == "AG_" + std::to_string(job.jobId()) + "_3")
            cloexec = ::fcntl(std::stoi(entry.path().filename().string()), F_GETFD) & FD_CLOEXEC;
    }
    EXPECT_TRUE(cloexec);
    task->setFailed(0);
}

TEST_F(Tasks, DestroyingAJobWithAFailedTask) {
    tvtest::Pair pair;
    auto* job = new CvAgJob(1, jobTime());
    job->remoteClientFD(pair.releaseNear());
    job->addTask(new CvAgTask(job, 7));
    delete job;
    EXPECT_EQ(readFrame(pair.far).payload, status(1, 7, "Task Failed", 1));
    EXPECT_EQ(readFrame(pair.far).payload, status(1, 0, "Job Failed", 0));
    EXPECT_TRUE(agtest::endOfFile(pair.far));
}

// A write to a peer that has gone is dropped (no SIGPIPE) and leaves the descriptor to the
// job: a descriptor opened after that failure stays valid when the job closes its own.
TEST_F(Tasks, PeerGoneMidJob) {
    tvtest::Pair pair;
    auto* job = new CvAgJob(2, jobTime());
    job->remoteClientFD(pair.releaseNear());
    auto* task = new CvAgTask(job, 1);
    job->addTask(task);
    pair.closeFar();
    job->sendStatusMsg("Task Starting", 1, 1);
    job->sendStatusMsg("Task 1, 50% complete ", 1, 1);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    task->setFailed(0);
    CvAgJob::removeAndDestroy(task);  // the job ends with its last task
    EXPECT_NE(::fcntl(fds[0], F_GETFD), -1);
    EXPECT_NE(::fcntl(fds[1], F_GETFD), -1);
    ::close(fds[0]);
    ::close(fds[1]);
}

// Nothing calls it in the pipeline; a task whose job ended through it is destroyed safely.
TEST_F(Tasks, DeregisteredLastTaskEndsItsJob) {
    tvtest::Pair pair;
    auto* job = new CvAgJob(3, jobTime());
    job->remoteClientFD(pair.releaseNear());
    auto* task = new CvAgTask(job, 1);
    job->addTask(task);
    task->deregisterTask();
    EXPECT_EQ(readFrame(pair.far).payload, status(3, 0, "Job Finished", 0));
    EXPECT_TRUE(agtest::endOfFile(pair.far));
    EXPECT_EQ(task->job(), nullptr);
    delete task;
}

class Producer : public CvAgJobProducer {
  protected:
    void run() override {
        for (;;) delete dequeueJob(1);
    }
};

class TaskStage : public CvAgTaskProducer {
  protected:
    void run() override {
        for (;;) dequeueTask(1);
    }
};

TEST_F(Tasks, TaskQueueDrainsThroughTheJob) {
    tvtest::Pair pair;
    auto* job = new CvAgJob(9, jobTime());
    job->remoteClientFD(pair.releaseNear());
    auto* stage = new TaskStage;
    for (int t : {1, 2}) {
        auto* task = new CvAgTask(job, t);
        job->addTask(task);
        stage->enqueueTask(task);
    }
    delete stage;
    EXPECT_EQ(readFrame(pair.far).payload, status(9, 1, "Task Failed", 1));
    EXPECT_EQ(readFrame(pair.far).payload, status(9, 2, "Task Failed", 1));
    EXPECT_EQ(readFrame(pair.far).payload, status(9, 0, "Job Failed", 0));
    EXPECT_TRUE(agtest::endOfFile(pair.far));
}

TEST_F(Tasks, JobQueueDestroysQueuedJobs) {
    tvtest::Pair pair[2];
    auto* queue = new Producer;
    for (int j : {0, 1}) {
        auto* job = new CvAgJob(20 + j, jobTime());
        job->remoteClientFD(pair[j].releaseNear());
        queue->enqueueJob(job);
    }
    delete queue;
    for (int j : {0, 1}) {
        EXPECT_EQ(readFrame(pair[j].far).payload, status(20 + j, 0, "Job Finished", 0));
        EXPECT_TRUE(agtest::endOfFile(pair[j].far));
    }
}

TEST_F(Tasks, GeneratorAnnouncesBeforeQueueing) {
    tvtest::Pair pair;
    CvAgJobGenerator generator;
    EXPECT_EQ(generator.dequeueJob(0), nullptr);
    auto* job = new CvAgJob(5, jobTime());
    job->remoteClientFD(pair.releaseNear());
    for (int t : {3, 4}) job->addTask(new CvAgTask(job, t));
    generator.processJob(job);
    EXPECT_EQ(readFrame(pair.far).payload.rfind("<AGGREGATORDIR>", 0), 0u);
    EXPECT_EQ(readFrame(pair.far).payload, status(5, 0, "Job Starting", 1));
    EXPECT_EQ(readFrame(pair.far).payload, status(5, 3, "Task Starting", 1));
    EXPECT_EQ(readFrame(pair.far).payload, status(5, 4, "Task Starting", 1));
    EXPECT_EQ(generator.dequeueJob(0), job);
    delete job;
}

// Throws once from the select loop, then counts what it reads.
class Thrower : public Dispatchable {
  public:
    Thrower(Dispatcher* d, int fd) : Dispatchable(d), fd_(fd) { enregister(); }
    int fd() const override { return fd_; }
    int select(unsigned long) const override { return 1; }
    void readable() override {
        char c;
        if (::read(fd_, &c, 1) != 1) return;
        if (!thrown.exchange(true)) throw CvException("served socket failed");
        ++served;
    }
    std::atomic<bool> thrown{false};
    std::atomic<int> served{0};

  private:
    int fd_;
};

TEST_F(Tasks, SelectLoopSurvivesCvException) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        CvAgJobGenerator generator;
        Thrower thrower(&generator, fds[0]);
        generator.startup();
        (void)!::write(fds[1], "a", 1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!thrower.thrown && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        (void)!::write(fds[1], "b", 1);
        while (thrower.served == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(thrower.thrown);
        EXPECT_EQ(thrower.served, 1);
        generator.shutdown();
    }
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(Queues, EightProducersTwoConsumersEveryJobOnceInOrder) {
    Producer queue;
    constexpr int producers = 8, perProducer = 1000;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < perProducer; ++i)
                queue.enqueueJob(new CvAgJob(p * 10000 + i + 1, jobTime()));
        });
    std::atomic<int> taken{0};
    std::vector<std::vector<int>> seen(2);
    std::vector<std::thread> consumers;
    for (int c = 0; c < 2; ++c)
        consumers.emplace_back([&, c] {
            while (taken.fetch_add(1) < producers * perProducer) {
                CvAgJob* job = queue.dequeueJob(1);
                seen[static_cast<size_t>(c)].push_back(job->jobId());
                delete job;
            }
        });
    for (auto& t : threads) t.join();
    for (auto& t : consumers) t.join();
    std::map<int, int> count;
    for (const auto& s : seen) {
        std::map<int, int> last;
        for (int id : s) {
            ++count[id];
            EXPECT_LT(last[id / 10000], id % 10000 + 1)
                << "producer " << id / 10000 << " out of order";
            last[id / 10000] = id % 10000 + 1;
        }
    }
    EXPECT_EQ(count.size(), static_cast<size_t>(producers * perProducer));
    for (const auto& [id, n] : count) EXPECT_EQ(n, 1) << id;
}

TEST(Queues, WaitingStageEndsSoonAfterShutdown) {
    Producer stage;
    stage.startup();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = std::chrono::steady_clock::now();
    stage.shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(stage.isRunning());
}

}  // namespace
