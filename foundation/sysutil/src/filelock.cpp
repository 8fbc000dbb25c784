#include "sysutil/filelock.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "childsupport.h"
#include "tracelog/output.h"

namespace {

struct flock wholeFile(short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    return fl;
}

void releaseOn(int fd) {
    struct flock fl = wholeFile(F_UNLCK);
    ::fcntl(fd, F_SETLK, &fl);
}

}  // namespace

// ---- FileDesLocker ----

FileDesLocker::~FileDesLocker() {
    if (_fd >= 0) releaseOn(_fd);
}

void FileDesLocker::fd(int descriptor) {
    if (_fd >= 0) releaseOn(_fd);
    _fd = descriptor;
}

int FileDesLocker::getLock(int lockType) {
    if (_fd < 0) {
        cvWriteLine(std::cerr,
                    "ERROR (internal): FileDesLocker::getLock(..) file descriptor not set");
        return 0;
    }
    struct flock fl = wholeFile(static_cast<short>(lockType));
    return ::fcntl(_fd, F_SETLK, &fl) == 0 ? 1 : 0;
}

int FileDesLocker::unlock() {
    return getLock(F_UNLCK);
}

int FileDesLocker::testLock(int lockType) const {
    struct flock fl = wholeFile(static_cast<short>(lockType));
    if (::fcntl(_fd, F_GETLK, &fl) != 0) return -1;
    return fl.l_type == F_UNLCK ? 0 : static_cast<int>(fl.l_pid);
}

int FileDesLocker::haveLock(int lockType) const {
    struct flock fl = wholeFile(static_cast<short>(lockType));
    if (::fcntl(_fd, F_GETLK, &fl) != 0 || fl.l_type == F_UNLCK) return 0;
    return fl.l_pid == ::getpid() ? 1 : 0;
}

// ---- FileLock ----

FileLock::FileLock(const char* path, int exclusive, volatile sig_atomic_t* keepTrying)
    : _name(path ? path : ""), _keepTrying(keepTrying) {
    _fd = ::open(_name.data(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (_fd >= 0) getLock(exclusive);
}

FileLock::~FileLock() {
    if (_fd == -1) return;
    if (_lock != NONE) releaseLock();
    ::close(_fd);
}

int FileLock::request(short type) {
    struct flock fl = wholeFile(type);
    if (_keepTrying) *_keepTrying = 1;
    errno = 0;
    if (type == F_UNLCK || !_keepTrying) {
        // An unlock never waits; without a flag the wait has no end but the grant.
        while (::fcntl(_fd, type == F_UNLCK ? F_SETLK : F_SETLKW, &fl) != 0 && errno == EINTR)
            errno = 0;
    } else {
        // A wait that the flag can end: the flag is looked at every few milliseconds, so
        // giving up does not depend on the signal interrupting a system call (a handler
        // installed with restarting calls would not). A lock granted is always kept and
        // recorded, whatever the flag says by then.
        const timespec step{0, 10 * 1000 * 1000};
        for (;;) {
            if (::fcntl(_fd, F_SETLK, &fl) == 0) return 1;
            if (errno == EINTR) {
                errno = 0;
                continue;
            }
            if (errno != EAGAIN && errno != EACCES) break;
            errno = 0;
            if (!*_keepTrying) return 0;
            ::nanosleep(&step, nullptr);
        }
    }
    if (errno != 0) {
        logError();
        return 0;
    }
    return 1;
}

int FileLock::getLock(int exclusive) {
    if (_fd == -1) return 0;
    if (_lock != NONE) releaseLock();
    if (!request(exclusive ? F_WRLCK : F_RDLCK)) return 0;
    _lock = exclusive ? EXCLUSIVE : SHARED;
    return 1;
}

void FileLock::releaseLock() {
    if (_fd == -1 || _lock == NONE) return;
    if (request(F_UNLCK)) _lock = NONE;
}

void FileLock::logError() const {
    cvWriteLine(std::cerr, RWEString(std::strerror(errno)) + ": " + _name);
}
