#include "childsupport.h"
#include "tracelog/output.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <ostream>

#include "tracelog/trace.h"

namespace sysutil {

int makePipe(int fds[2]) {
    return ::pipe2(fds, O_CLOEXEC);
}

void closeFd(int& fd) {
    if (fd != -1) {
        ::close(fd);
        fd = -1;
    }
}

ChildMessage::ChildMessage(const std::string& prefix, size_t room)
    : buf_(prefix.begin(), prefix.end()), prefixLen_(prefix.size()), len_(prefix.size()) {
    buf_.resize(prefix.size() + room);
}

void ChildMessage::append(const char* text) {
    while (text && *text && len_ < buf_.size()) buf_[len_++] = *text++;
}

void ChildMessage::appendInt(long value) {
    char digits[24];
    int n = 0;
    unsigned long v =
        value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    if (value < 0) digits[n++] = '-';
    while (n > 0 && len_ < buf_.size()) buf_[len_++] = digits[--n];
}

void ChildMessage::writeTo(int fd) {
    for (size_t done = 0; done < len_;) {
        const ssize_t w = ::write(fd, buf_.data() + done, len_ - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    len_ = prefixLen_;
}

void ChildMessage::exitWithError(int err) {
    appendInt(err);
    append(" (");
    append(cvErrnoText(err));
    append(")\n");
    writeTo(STDERR_FILENO);
    ::_exit(1);
}

int liftAbove(int fd, int floor) {
    return fd > floor ? fd : ::fcntl(fd, F_DUPFD_CLOEXEC, floor + 1);
}

ssize_t writeNoSignal(int fd, const void* data, size_t n) {
    sigset_t pipeSet, old, pending;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    const bool alreadyPending = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
    ssize_t r;
    do r = ::write(fd, data, n);
    while (r < 0 && errno == EINTR);
    const int err = errno;
    if (r < 0 && err == EPIPE && !alreadyPending) {
        // Take the SIGPIPE this write raised, so that it is not delivered on unblocking.
        const timespec zero{};
        while (::sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return r;
}

size_t writeAllNoSignal(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < n) {
        const ssize_t w = writeNoSignal(fd, p + done, n - done);
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    return done;
}

pid_t waitRetry(pid_t pid, int* status, int options) {
    pid_t r;
    do r = ::waitpid(pid, status, options);
    while (r < 0 && errno == EINTR);
    return r;
}

bool reapWithin(pid_t pid, int millis, int* status) {
    const timespec step{0, 5 * 1000 * 1000};
    for (int waited = 0;; waited += 5) {
        const pid_t r = waitRetry(pid, status, WNOHANG);
        if (r == pid) return true;
        if (r < 0 || waited >= millis) return false;
        ::nanosleep(&step, nullptr);
    }
}

bool interruptAndReap(pid_t pid, int graceMillis, int* status) {
    if (pid <= 0) return false;
    if (::kill(pid, SIGINT) == 0 && reapWithin(pid, graceMillis, status)) return true;
    ::kill(pid, SIGKILL);
    return waitRetry(pid, status, 0) == pid;
}

int exitCodeOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return -1;
}

}  // namespace sysutil
