#include "sysutil/filelock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "testing/logsink.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "tracelog/logstream.h"

using tvtest::kBoundMillis;
using tvtest::reapChild;
using tvtest::ScratchDir;

namespace {

// Another process holding a write lock on the whole file until release().
class LockHolder {
  public:
    explicit LockHolder(const std::string& path) {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(release_) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release_[1]);
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
            struct flock fl {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            const char ok = (fd >= 0 && ::fcntl(fd, F_SETLK, &fl) == 0) ? 'y' : 'n';
            (void)!::write(ready[1], &ok, 1);
            char c;
            (void)!::read(release_[0], &c, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release_[0]);
        char ok = 0;
        pollfd p{ready[0], POLLIN, 0};
        if (::poll(&p, 1, kBoundMillis) == 1 && ::read(ready[0], &ok, 1) == 1) locked_ = ok == 'y';
        ::close(ready[0]);
    }
    ~LockHolder() { release(); }

    void release() {
        if (pid_ <= 0) return;
        ::close(release_[1]);
        reapChild(pid_);
        pid_ = -1;
    }
    bool locked() const { return locked_; }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
    bool locked_ = false;
};

volatile sig_atomic_t keepTrying = 1;
void giveUp(int) {
    keepTrying = 0;
}

class FileLockTest : public ::testing::Test {
  protected:
    void SetUp() override { CvLogStream::setstream(&err_); }
    void TearDown() override { CvLogStream::setstream(nullptr); }

    ScratchDir dir_{ScratchDir::Enter};
    std::ostringstream err_;
};

}  // namespace

TEST_F(FileLockTest, LockHeldByAnotherProcessIsRefusedAndNamesItsHolder) {
    const std::string path = dir_.file("lock");
    LockHolder holder(path);
    ASSERT_TRUE(holder.locked());

    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    FileDesLocker locker(fd);
    EXPECT_EQ(locker.isValid(), 1);
    EXPECT_EQ(locker.getLock(F_WRLCK), 0);
    EXPECT_EQ(locker.getLock(F_RDLCK), 0);
    EXPECT_EQ(locker.testLock(F_WRLCK), holder.pid());
    EXPECT_EQ(locker.haveLock(F_WRLCK), 0);

    // A waiting FileLock is given up through its flag from a signal handler. The timer
    // repeats, so the flag is cleared even when the first expiry came before the wait.
    struct sigaction sa {
    }, saved{};
    sa.sa_handler = giveUp;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGALRM, &sa, &saved);
    itimerval every{{0, 200000}, {0, 200000}}, off{};
    ::setitimer(ITIMER_REAL, &every, nullptr);
    {
        FileLock waiting(path.c_str(), 1, &keepTrying);
        ::setitimer(ITIMER_REAL, &off, nullptr);
        EXPECT_EQ(waiting.goodFile(), 1);
        EXPECT_EQ(waiting.lock(), FileLock::NONE);
    }
    ::sigaction(SIGALRM, &saved, nullptr);
    EXPECT_EQ(err_.str(), "");

    holder.release();
    EXPECT_EQ(locker.testLock(F_WRLCK), 0);
    EXPECT_EQ(locker.getLock(F_WRLCK), 1);
    EXPECT_EQ(locker.haveLock(F_WRLCK), 0) << "the platform reports only other processes";
    EXPECT_EQ(locker.unlock(), 1);
    ::close(fd);
}

TEST_F(FileLockTest, LocksCanBeTakenChangedAndReleased) {
    const std::string path = dir_.file("lock");
    {
        FileLock lock(path.c_str(), 0);
        EXPECT_EQ(lock.goodFile(), 1);
        EXPECT_EQ(lock.lock(), FileLock::SHARED);
        EXPECT_EQ(lock.getLock(1), 1);
        EXPECT_EQ(lock.lock(), FileLock::EXCLUSIVE);
        lock.releaseLock();
        EXPECT_EQ(lock.lock(), FileLock::NONE);
        EXPECT_EQ(lock.getLock(1), 1);
    }
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << "the lock file stays";
    // The lock went with the object: another process can take it now.
    LockHolder holder(path);
    EXPECT_TRUE(holder.locked());
}

TEST_F(FileLockTest, UnopenableOrLinkedPathGivesNoLockAndNoMessage) {
    const std::string target = dir_.file("target");
    const std::string link = dir_.file("link");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    for (const std::string& path : {dir_.file("missing/lock"), link}) {
        SCOPED_TRACE(path);
        FileLock lock(path.c_str(), 1);
        EXPECT_EQ(lock.goodFile(), 0);
        EXPECT_EQ(lock.lock(), FileLock::NONE);
        EXPECT_EQ(lock.getLock(1), 0);
    }
    EXPECT_NE(::access(target.c_str(), F_OK), 0) << "the link was not followed";
    EXPECT_EQ(err_.str(), "");
}

TEST_F(FileLockTest, DescriptorLockerWithoutDescriptorSaysSo) {
    FileDesLocker locker(-1);
    EXPECT_EQ(locker.isValid(), 0);
    EXPECT_EQ(locker.unlock(), 0);
    EXPECT_EQ(locker.getLock(F_WRLCK), 0);
    const std::string line =
        "ERROR (internal): FileDesLocker::getLock(..) file descriptor not set\n";
    EXPECT_EQ(err_.str(), line + line);
}

TEST_F(FileLockTest, WaitGivenUpUnderARestartingHandlerEndsWithoutAHiddenLock) {
    const std::string path = dir_.file("lock");
    LockHolder holder(path);
    ASSERT_TRUE(holder.locked());
    // A handler installed by signal(): interrupted waits restart. The holder lets go
    // soon after the flag is cleared, when a wait that missed the flag would be granted.
    const auto savedHandler = ::signal(SIGALRM, giveUp);
    keepTrying = 1;
    std::thread releaser([&holder] {
        while (keepTrying) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        holder.release();
    });
    itimerval once{{0, 0}, {0, 300000}}, off{};
    ::setitimer(ITIMER_REAL, &once, nullptr);
    {
        FileLock waiting(path.c_str(), 1, &keepTrying);
        ::setitimer(ITIMER_REAL, &off, nullptr);
        keepTrying = 0;  // the releaser goes on even if the timer fired before the wait
        releaser.join();
        EXPECT_EQ(waiting.lock(), FileLock::NONE);
        // lock() tells the truth: another process can take the lock now.
        LockHolder next(path);
        EXPECT_TRUE(next.locked()) << "the given-up wait holds the lock after all";
    }
    ::signal(SIGALRM, savedHandler);
    EXPECT_EQ(err_.str(), "");
}

TEST_F(FileLockTest, LockGrantedWhileWaitingWithAFlagIsRecorded) {
    const std::string path = dir_.file("lock");
    LockHolder holder(path);
    ASSERT_TRUE(holder.locked());
    volatile sig_atomic_t flag = 1;
    std::thread releaser([&holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        holder.release();
    });
    FileLock waiting(path.c_str(), 1, &flag);
    releaser.join();
    EXPECT_EQ(waiting.lock(), FileLock::EXCLUSIVE);
    LockHolder next(path);
    EXPECT_FALSE(next.locked());
}
