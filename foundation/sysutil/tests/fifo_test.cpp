#include "sysutil/fifo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tracelog/logstream.h"
#include "testing/scratch.h"

namespace {

class FifoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = scratch_.str();
        pipe_ = dir_ + "/pipe";
        ASSERT_EQ(mkfifo(pipe_.c_str(), 0600), 0);
        CvLogStream::setstream(&err_);
    }
    void TearDown() override {
        CvLogStream::setstream(nullptr);
    }
    tvtest::ScratchDir scratch_;
    std::string dir_, pipe_;
    std::ostringstream err_;
};

}  // namespace

TEST_F(FifoTest, OpenChecksThePipeAndReportsFailures) {
    const std::string plain = dir_ + "/plain";
    std::ofstream(plain) << "x";
    const std::string missing = dir_ + "/missing";
    const struct {
        std::string path;
        int flags;
        std::string message;
    } cases[] = {
        {plain, O_RDONLY, "Error: Pipe file " + plain + " must be a named pipe\n"},
        {pipe_, O_WRONLY | O_NONBLOCK,
         "Error: Cannot open pipe file " + pipe_ + " (Pipe has no reader process)\n"},
        {missing, O_WRONLY | O_NONBLOCK,
         "Error: Cannot open pipe file " + missing + " (No such file or directory)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        err_.str("");
        Fifo f(c.path.c_str(), c.flags, 1, 0666);
        EXPECT_EQ(f.fd(), -1);
        EXPECT_EQ(f.name(), c.path.c_str());
        EXPECT_EQ(err_.str(), c.message);
        EXPECT_EQ(f.select(0), -1);
        err_.str("");
        EXPECT_EQ(f.open(c.path.c_str(), c.flags, 0, 0666), 0);
        EXPECT_EQ(err_.str(), "");  // quiet without report
    }
    EXPECT_NE(access(missing.c_str(), F_OK), 0);  // never created
}

TEST_F(FifoTest, WaitsForData) {
    Fifo reader(pipe_.c_str(), O_RDWR | O_NONBLOCK, 1, 0666);
    ASSERT_GT(reader.fd(), 0);
    EXPECT_NE(fcntl(reader.fd(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(reader.select(150), 0);

    Fifo writer(pipe_.c_str(), O_WRONLY | O_NONBLOCK, 1, 0666);  // now there is a reader
    ASSERT_GT(writer.fd(), 0);
    ASSERT_EQ(write(writer.fd(), "event\n", 6), 6);
    EXPECT_EQ(reader.select(150000), 1);
    char buf[16];
    EXPECT_EQ(read(reader.fd(), buf, sizeof buf), 6);

    reader.close();
    EXPECT_EQ(reader.fd(), -1);
    EXPECT_EQ(reader.select(100000), -1);
    EXPECT_EQ(reader.open(pipe_.c_str(), O_RDWR, 1, 0666), 1);  // opened again

    Fifo adopted;
    adopted.attach(0, nullptr);
    EXPECT_EQ(adopted.fd(), 0);
    EXPECT_EQ(adopted.name(), "");
    adopted.close();  // descriptor 0 is never closed
    EXPECT_EQ(adopted.fd(), 0);
    adopted.attach(-1, "none");
}
