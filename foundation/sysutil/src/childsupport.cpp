#include "childsupport.h"
#include "tracelog/output.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <ostream>

#include "sysutil/reapedchildren.h"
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

void resetSignals() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int s = 1; s < NSIG; ++s)
        if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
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

void OwnedChild::adopt(pid_t pid) {
    forget();
    _pid = pid;
    // Close-on-exec by default. Without one (an old kernel) the id is used as it is.
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    _pidFd = fd >= 0 ? static_cast<int>(fd) : -1;
}

void OwnedChild::forget() {
    closeFd(_pidFd);
    _pid = -1;
}

int OwnedChild::signal(int sig) {
    if (_pid <= 0) {
        errno = ESRCH;
        return -1;
    }
    if (_pidFd >= 0)
        return static_cast<int>(::syscall(SYS_pidfd_send_signal, _pidFd, sig, nullptr, 0));
    // Without a descriptor: signal only while the id is still an unreaped child of ours.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        errno = ESRCH;
        return -1;
    }
    return ::kill(_pid, sig);
}

OwnedChild::State OwnedChild::waitOnce(int* status, bool block) {
    siginfo_t info{};
    const idtype_t kind = _pidFd >= 0 ? P_PIDFD : P_PID;
    const id_t id = _pidFd >= 0 ? static_cast<id_t>(_pidFd) : static_cast<id_t>(_pid);
    int r;
    do r = ::waitid(kind, id, &info, WEXITED | (block ? 0 : WNOHANG));
    while (r < 0 && errno == EINTR);
    if (r == 0 && info.si_pid == 0) return RUNNING;
    if (r == 0) {
        // The wait status that waitpid would have given.
        int ws = 0;
        if (info.si_code == CLD_EXITED)
            ws = (info.si_status & 0xff) << 8;
        else
            ws = (info.si_status & 0x7f) | (info.si_code == CLD_DUMPED ? 0x80 : 0);
        if (status) *status = ws;
        return REAPED;
    }
    // ECHILD: reaped elsewhere. Its status is known when a reaper of ours noted it.
    int noted = 0;
    const bool known = ReapedChildren::take(_pid, noted, 100);
    if (status) *status = known ? noted : -1;
    return GONE;
}

OwnedChild::State OwnedChild::reapWithin(int millis, int* status) {
    if (_pid <= 0) return GONE;
    if (millis < 0) return waitOnce(status, true);
    const timespec step{0, 5 * 1000 * 1000};
    for (int waited = 0;; waited += 5) {
        const State s = waitOnce(status, false);
        if (s != RUNNING || waited >= millis) return s;
        ::nanosleep(&step, nullptr);
    }
}

OwnedChild::State OwnedChild::interruptAndReap(int graceMillis, int* status) {
    State s = waitOnce(status, false);
    if (s != RUNNING) return s;
    if (signal(SIGINT) == 0) {
        s = reapWithin(graceMillis, status);
        if (s != RUNNING) return s;
    }
    if (signal(SIGKILL) != 0 && errno == ESRCH)
        return waitOnce(status, false) == REAPED ? REAPED : GONE;
    return waitOnce(status, true);
}

bool OwnedChild::hasEnded() {
    if (_pid <= 0) return true;
    siginfo_t info{};
    const idtype_t kind = _pidFd >= 0 ? P_PIDFD : P_PID;
    const id_t id = _pidFd >= 0 ? static_cast<id_t>(_pidFd) : static_cast<id_t>(_pid);
    int r;
    do r = ::waitid(kind, id, &info, WEXITED | WNOHANG | WNOWAIT);
    while (r < 0 && errno == EINTR);
    return r != 0 || info.si_pid != 0;
}

int OwnedChild::signalGroup(int sig) {
    // An unreaped child (a zombie too) keeps its id, and with it the group's, reserved.
    if (signal(0) != 0) return -1;
    return ::kill(-_pid, sig);
}

OwnedChild::State OwnedChild::interruptGroupAndReap(int graceMillis, int* status) {
    if (signalGroup(SIGINT) == 0) {
        const timespec step{0, 5 * 1000 * 1000};
        for (int waited = 0; waited < graceMillis && !hasEnded(); waited += 5) ::nanosleep(&step, nullptr);
        signalGroup(SIGKILL);
    }
    return interruptAndReap(graceMillis, status);
}

int exitCodeOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return -1;
}

}  // namespace sysutil
