// Runs with CV_AG_LOG_DIR=scratch/ag (read at load): the directory message and the first
// status frame of job 42, byte for byte.
#include <gtest/gtest.h>

#include "aggcore/agjob.h"
#include "agjobsupport.h"
#include "testing/socket.h"

namespace {

TEST(JobFrames, DirectoryMessageAndJobStarting) {
    tvtest::Pair pair;
    auto* job = new CvAgJob(42, RWTime(3280000000UL));
    EXPECT_TRUE(job->isScheduled());
    job->remoteClientFD(pair.releaseNear());
    job->sendFileDir();
    job->sendStatusMsg("Job Starting", 1, 0);
    agtest::Frame dir = agtest::readFrame(pair.far);
    EXPECT_EQ(dir.payload, "<AGGREGATORDIR>\n\t<FILEDIR name=\"scratch/ag\"/>\n</AGGREGATORDIR>");
    agtest::Frame starting = agtest::readFrame(pair.far);
    EXPECT_EQ(starting.header, std::string("\x04\x00\x00\x00\x00\x00\x00\x61", 8));
    EXPECT_EQ(starting.payload,
              "<AGGREGATOR Job=\"42\" Task=\"0\">\n   <MSG Status=\"Job Starting\"\n        "
              "ExitCode=\"1\"/>\n</AGGREGATOR>");
    delete job;
    EXPECT_EQ(agtest::readFrame(pair.far).payload, agtest::status(42, 0, "Job Finished", 0));
    EXPECT_TRUE(agtest::endOfFile(pair.far));
}

}  // namespace
