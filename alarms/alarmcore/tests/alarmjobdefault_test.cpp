// Alarm jobs and tasks in a fresh process without CV_SA_LOG_DIR: the internal ids, the
// task logs in "./", the exact status frames of a task's and its job's end, and the empty
// file directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "alarmcore/alarmjob.h"
#include "alarmcore/alarmtask.h"
#include "alarmsupport.h"
#include "testing/scratch.h"
#include "testing/socket.h"

using alarmtest::frames;

namespace {

GetDate someTime() { return GetDate(RWTime(RWDate(2, 1, 2024), 10, 30, 0, RWZone::utc())); }

}  // namespace

// Declared first: the process's first jobs without an id.
TEST(FreshProcess, InternalIdsAndTheFramesOfAFinishedTask) {
    tvtest::ScratchDir scratch(tvtest::ScratchDir::Enter);
    tvtest::Pair pair;
    auto* job = new CvSaJob(someTime());
    EXPECT_EQ(job->jobId(), -1);
    EXPECT_FALSE(job->isScheduled());
    {
        CvSaJob second(someTime());
        EXPECT_EQ(second.jobId(), -2);
        EXPECT_FALSE(second.isScheduled());
    }
    job->remoteClientFD(pair.releaseNear());
    auto* task = new CvSaTask(job, 3, 3);
    job->addTask(task);
    EXPECT_EQ(task->logFileName(), RWEString(".//SA_-1_3"));
    EXPECT_TRUE(std::filesystem::exists(scratch.file("SA_-1_3")));

    task->setFailed(0);
    CvSaJob::removeAndDestroy(task);  // the job goes with its last task

    const std::string received = pair.received();
    const auto got = frames(received);
    ASSERT_EQ(got.size(), 2u) << received;
    EXPECT_EQ(got[0].header, tvtest::bytes({4, 0, 0, 0, 0, 0, 0, 0x60}));
    EXPECT_EQ(got[0].text,
              "<SOFTALARM Job=\"-1\" Task=\"3\">\n   <MSG Status=\"Task Finished\"\n        ExitCode=\"1\"/>\n</SOFTALARM>");
    EXPECT_EQ(got[1].type, 4);
    EXPECT_EQ(got[1].text,
              "<SOFTALARM Job=\"-1\" Task=\"0\">\n   <MSG Status=\"Job Finished\"\n        ExitCode=\"0\"/>\n</SOFTALARM>");
    // The job closed the descriptor: the far end reads the end of the stream.
    char byte;
    EXPECT_EQ(::read(pair.far, &byte, 1), 0);
}

TEST(FreshProcess, AFailedTaskFailsItsJob) {
    tvtest::ScratchDir scratch(tvtest::ScratchDir::Enter);
    tvtest::Pair pair;
    auto* job = new CvSaJob(7, someTime());
    EXPECT_TRUE(job->isScheduled());
    job->remoteClientFD(pair.releaseNear());
    auto* task = new CvSaTask(job, 3, 3);
    job->addTask(task);
    EXPECT_EQ(task->logFileName(), RWEString(".//SA_7_3"));
    CvSaJob::removeAndDestroy(task);
    const auto got = frames(pair.received());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].text,
              "<SOFTALARM Job=\"7\" Task=\"3\">\n   <MSG Status=\"Task Failed\"\n        ExitCode=\"1\"/>\n</SOFTALARM>");
    EXPECT_EQ(got[1].text,
              "<SOFTALARM Job=\"7\" Task=\"0\">\n   <MSG Status=\"Job Failed\"\n        ExitCode=\"0\"/>\n</SOFTALARM>");
    EXPECT_NE(tvtest::readText(scratch.file("SA_7_3")).find("Finished task 3\n"), std::string::npos);
}

TEST(FreshProcess, TheFileDirectoryIsEmptyWithoutALogDirectory) {
    tvtest::Pair pair;
    CvSaJob job(8, someTime());
    job.remoteClientFD(pair.releaseNear());
    job.sendFileDir();
    const auto got = frames(pair.received());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "<SOFTALARMDIR>\n\t<FILEDIR name=\"\"/>\n</SOFTALARMDIR>");
}
