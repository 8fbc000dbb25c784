#include "sysutil/sharedmemory.h"

#include <gtest/gtest.h>
#include <sys/shm.h>
#include <sys/stat.h>

#include <cstring>
#include <sstream>
#include <string>

#include "sysutil/olist.h"
#include "testing/logsink.h"
#include "testing/scratch.h"
#include "tracelog/logstream.h"
#include "tracelog/trace.h"

using tvtest::ScratchDir;
using tvtest::writeText;

namespace {

bool segmentExists(int id) {
    shmid_ds ds{};
    return ::shmctl(id, IPC_STAT, &ds) == 0;
}

class ShareTest : public ::testing::Test {
  protected:
    void SetUp() override { CvLogStream::setstream(&log_); }
    void TearDown() override {
        CvLogStream::setstream(nullptr);
        trace_.putEnv(nullptr);
    }

    ScratchDir dir_{ScratchDir::Enter};
    std::ostringstream log_;  // standard output and error
    CvEnvironment trace_{"AF_SHARE_TRACE"};
};

}  // namespace

TEST_F(ShareTest, KeyIsMadeFromInodeAndName) {
    const std::string path = dir_.file("ab");
    writeText(path, "x");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    const long key = Share::genkey(path.c_str());
    EXPECT_EQ((key >> 24) & 0xFF, 0x4E | ((static_cast<long>(st.st_ino) >> 24) & 0xFF));
    EXPECT_EQ((key >> 16) & 0xC3, 0xC3) << "'a' + 'b' is 0xC3";
    EXPECT_EQ(key & 0xFFFF, static_cast<long>(st.st_ino) & 0xFFFF);
    EXPECT_EQ(Share::genkey("ab"), key) << "the same file by a relative path";
    EXPECT_EQ(Share::genkey(dir_.file("missing").c_str()), -1);
}

TEST_F(ShareTest, LastHandleDetachesAndRemovesTheSegment) {
    const std::string path = dir_.file("segment");
    writeText(path, "x");
    trace_.putEnv("1");
    auto* first = new Share(path.c_str(), 4096);
    ASSERT_EQ(first->isvalid(), 1);
    EXPECT_EQ(first->isnew(), 1);
    EXPECT_EQ(first->filename(), path.c_str());
    const int id = first->info()->shmId;
    shmid_ds ds{};
    ASSERT_EQ(::shmctl(id, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u);
    std::strcpy(first->address(), "shared");

    auto* second = new Share(path.c_str(), 4096);
    EXPECT_EQ(second->info(), first->info());
    EXPECT_EQ(Share::findInfoInCache(first->key()), first->info());
    EXPECT_STREQ(second->address(), "shared");
    EXPECT_EQ(second->info()->refCount, 2);

    log_.str("");
    delete first;
    EXPECT_EQ(second->info()->refCount, 1);
    EXPECT_TRUE(segmentExists(id));
    EXPECT_NE(log_.str().find("AF_SHARE_TRACE: Reference Count for " + path + " = 1"),
              std::string::npos)
        << log_.str();
    delete second;
    EXPECT_FALSE(segmentExists(id));
    EXPECT_EQ(Share::findInfoInCache(Share::genkey(path.c_str())), nullptr);
    EXPECT_NE(log_.str().find("AF_SHARE_TRACE: Trying to unload " + path + " from shared memory"),
              std::string::npos);
}

TEST_F(ShareTest, HandleWithoutRecordAndTidy) {
    trace_.putEnv("1");
    {
        Share none(dir_.file("missing").c_str(), 4096);
        EXPECT_EQ(none.info(), nullptr);
        EXPECT_EQ(none.key(), 0);
        EXPECT_EQ(none.address(), nullptr);
        EXPECT_EQ(none.isvalid(), 0);
        EXPECT_EQ(none.filename(), "");
    }
    EXPECT_EQ(log_.str(), "AF_SHARE_TRACE: Share::~Share(UNKOWN)\n");

    const std::string path = dir_.file("segment");
    writeText(path, "x");
    new Share(path.c_str(), 1024);
    auto* other = new Share(path.c_str(), 1024);
    const int id = other->info()->shmId;
    EXPECT_EQ(Share::_list.count(), 2);
    Share::tidy();
    EXPECT_EQ(Share::_list.count(), 0);
    EXPECT_EQ(Share::_infoCache.count(), 0);
    EXPECT_FALSE(segmentExists(id));
}
