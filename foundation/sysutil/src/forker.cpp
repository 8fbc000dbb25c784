#include "sysutil/forker.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <system_error>
#include <thread>

#include "childsupport.h"
#include "kitext/rwestring.h"
#include "tracelog/output.h"

using sysutil::ChildMessage;

namespace {

void report(const RWEString& text) {
    cvWriteLine(std::cerr, text);
}

// Reads the error number that a child whose exec failed sends back; 0 when the exec
// succeeded (the close-on-exec pipe closed without data).
int readExecError(int fd) {
    int err = 0;
    size_t got = 0;
    while (got < sizeof err) {
        const ssize_t n = ::read(fd, reinterpret_cast<char*>(&err) + got, sizeof err - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got == sizeof err ? err : 0;
}

}  // namespace

Forker::Forker(const char* path, char* const* argv, int closeStdio) {
    const RWEString file = path ? path : "";
    status = 0;
    // The default disposition, so that no SIGCHLD handler of the program reaps the child
    // first and a disposition of "ignore" does not make the wait fail.
    struct sigaction deflt {
    }, saved{};
    deflt.sa_handler = SIG_DFL;
    sigemptyset(&deflt.sa_mask);
    const bool restore = ::sigaction(SIGCHLD, &deflt, &saved) == 0;

    int devNull = closeStdio ? ::open("/dev/null", O_RDWR | O_CLOEXEC) : -1;
    int execReport[2] = {-1, -1};
    if (sysutil::makePipe(execReport) != 0) execReport[0] = execReport[1] = -1;

    const pid_t pid = ::fork();
    if (pid == 0) {
        if (closeStdio) {
            const int null = devNull >= 0 ? sysutil::liftAbove(devNull, 2) : -1;
            for (int fd = 0; fd < 3; ++fd) {
                if (null >= 0)
                    ::dup2(null, fd);
                else
                    ::close(fd);
            }
        }
        ::execvp(file.data(), argv);
        const int err = errno;
        if (execReport[1] >= 0) (void)!::write(execReport[1], &err, sizeof err);
        ::_exit(1);
    }
    sysutil::closeFd(devNull);
    sysutil::closeFd(execReport[1]);
    if (pid < 0) {
        const int err = errno;
        status = -1;
        report("Internal Error: Forker::Forker, file = " + file +
               " fork returned -1, errno = " + RWEString(err));
    } else {
        const int execError = execReport[0] >= 0 ? readExecError(execReport[0]) : 0;
        int waitStatus = 0;
        if (sysutil::waitRetry(pid, &waitStatus, 0) != pid) {
            const int err = errno;
            status = -1;
            report("Internal Error: Forker::Forker, file = " + file +
                   " wait returned -1, errno = " + RWEString(err));
        } else if (execError) {
            status = -1;
            report("Internal Error: Forker::Forker, file = " + file +
                   " execvp returned -1, errno = " + RWEString(execError));
        } else {
            _exitStatus = sysutil::exitCodeOf(waitStatus);
            if (_exitStatus != 0) status = -1;
        }
    }
    sysutil::closeFd(execReport[0]);
    if (restore) ::sigaction(SIGCHLD, &saved, nullptr);
}

// The end of a child that Forkernowait reaps itself. The reaper first waits without
// reaping, marks the child ended under the lock and only then reaps it, so kill(),
// which checks the mark under the same lock, never signals a reused process id.
struct Forkernowait::Watch {
    explicit Watch(pid_t p) : pid(p) {}
    void reap() {
        siginfo_t info{};
        int r;
        do r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
        while (r < 0 && errno == EINTR);
        std::lock_guard<std::mutex> guard(lock);
        ended = true;
        if (r == 0) sysutil::waitRetry(pid, nullptr, 0);
    }
    const pid_t pid;
    std::mutex lock;
    bool ended = false;
};

Forkernowait::Forkernowait(const char* path, void (*handler)(int)) {
    char* argv[] = {const_cast<char*>(path), nullptr};
    forkit(path, argv, handler);
}

Forkernowait::~Forkernowait() = default;

void Forkernowait::forkit(const char* path, char* const* argv, void (*handler)(int)) {
    const RWEString file = path ? path : "";
    _watch.reset();
    if (handler) {
        struct sigaction sa {};
        sa.sa_handler = handler;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
        ::sigaction(SIGCHLD, &sa, nullptr);
    }
    std::fflush(nullptr);
    ChildMessage execFailed("Internal Error: Forkernowait::forkit. Cannot exec subprocess, " +
                            file.str() + ", error no = ");
    pid = ::fork();
    if (pid == 0) {
        ::execvp(file.data(), argv);
        execFailed.appendInt(errno);
        execFailed.append("\n");
        execFailed.writeTo(STDERR_FILENO);
        ::_exit(1);
    }
    if (pid < 0) {
        const int err = errno;
        pid = -1;
        report("Internal Error: Forkernowait::forkit. Cannot fork subprocess, " + file +
               ", errno = " + RWEString(err));
        return;
    }
    if (handler) return;
    auto watch = std::make_shared<Watch>(pid);
    try {
        std::thread([watch] { watch->reap(); }).detach();
        _watch = watch;
    } catch (const std::system_error&) {
        report("Internal Error: Forkernowait::forkit. Cannot watch subprocess, " + file);
    }
}

int Forkernowait::kill() {
    if (pid < 1) return -1;
    if (!_watch) return ::kill(pid, SIGTERM);
    std::lock_guard<std::mutex> guard(_watch->lock);
    if (_watch->ended) {
        errno = ESRCH;
        return -1;
    }
    return ::kill(pid, SIGTERM);
}
