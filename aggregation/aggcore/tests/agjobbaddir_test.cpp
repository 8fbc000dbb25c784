// Runs with CV_AG_LOG_DIR=notadir/sub (read at load), where notadir is a regular file: no
// task is made.
#include <gtest/gtest.h>

#include "aggcore/agjob.h"
#include "testing/scratch.h"
#include "testing/thrown.h"

namespace {

TEST(TaskLog, DirectoryUnderARegularFileRefusesTheTask) {
    tvtest::ScratchDir scratch(tvtest::ScratchDir::Enter);
    scratch.write("notadir", "a file");
    CvAgJob job(RWTime(3280000000UL));
    CvAgTask* made = nullptr;
    EXPECT_EQ(tvtest::messageOf([&] { made = new CvAgTask(&job, 7); }),
              "Unable to open task log file notadir/sub/AG_" + std::to_string(job.jobId()) + "_7");
    EXPECT_EQ(made, nullptr);
}

}  // namespace
