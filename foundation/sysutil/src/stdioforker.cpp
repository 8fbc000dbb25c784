#include "sysutil/stdioforker.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <iostream>
#include <string>

#include "childsupport.h"
#include "kit/thread.h"
#include "kitext/exception.h"
#include "tracelog/output.h"
#include "tracelog/trace.h"

using sysutil::ChildMessage;

namespace {

CvEnvironment forkerTrace("FORKER_TRACE_NONPRODUCTION");

constexpr int kChildFdLimit = 1024;  // the range of fd_set

void traceLine(const RWEString& text) {
    cvWriteLine(std::cout, text);
}

void reportError(const RWEString& text) {
    cvWriteLine(std::cerr, text);
}

void closePair(int* p) {
    sysutil::closeFd(p[0]);
    sysutil::closeFd(p[1]);
}

// In a forked child: closes every descriptor from `low` up except the four in `keep`.
void closeFrom(int low, const int* keep) {
    int sorted[4];
    int n = 0;
    for (int i = 0; i < 4; ++i) {
        if (keep[i] < low) continue;
        int j = n++;
        for (; j > 0 && sorted[j - 1] > keep[i]; --j) sorted[j] = sorted[j - 1];
        sorted[j] = keep[i];
    }
    unsigned from = static_cast<unsigned>(low);
    for (int i = 0; i < n; ++i) {
        const unsigned kept = static_cast<unsigned>(sorted[i]);
        if (kept > from) ::syscall(SYS_close_range, from, kept - 1, 0);
        from = kept + 1;
    }
    ::syscall(SYS_close_range, from, ~0U, 0);
}

CvException queryFailure(const RWEString& message) {
    CvException e(message);
    e.originator("DataServer");
    e.context("System Query Execution Failure");
    return e;
}

}  // namespace

// ---- StdioForker ----

StdioForker::StdioForker() : _child(std::make_unique<sysutil::OwnedChild>()) {}

StdioForker::~StdioForker() {
    if (_childPid != -1) terminate();
}

void StdioForker::closeStdin() {
    sysutil::closeFd(_stdinFd);
}

void StdioForker::closeAll() {
    sysutil::closeFd(_stdinFd);
    sysutil::closeFd(_stdoutFd);
    sysutil::closeFd(_stderrFd);
    sysutil::closeFd(_otherFd);
}

// The child has ended (reaped here or elsewhere); -1 stands for a status nobody noted.
void StdioForker::ended(int waitStatus) {
    _exitStatus = waitStatus == -1 ? -1 : sysutil::exitCodeOf(waitStatus);
    _child->forget();
    _childPid = -1;
}

int StdioForker::kill(int sig, int wait) {
    if (_childPid == -1) return 0;
    closeAll();
    const bool sent = _child->signal(sig) == 0;
    int status = -1;
    if (_child->reapWithin(sent && wait ? -1 : 0, &status) != sysutil::OwnedChild::RUNNING)
        ended(status);
    _child->forget();
    _childPid = -1;
    return sent ? 1 : 0;
}

int StdioForker::waitForExit(int millis) {
    if (_childPid == -1) return 0;
    closeAll();
    int status = -1;
    if (_child->reapWithin(millis < 0 ? 0 : millis, &status) == sysutil::OwnedChild::RUNNING)
        return 0;
    ended(status);
    return 1;
}

bool StdioForker::childEnded() {
    return _childPid == -1 || _child->hasEnded();
}

int StdioForker::childEndFd() const {
    return _childPid == -1 ? -1 : _child->endFd();
}

int StdioForker::terminate() {
    if (_childPid == -1) return 0;
    closeAll();
    int status = -1;
    if (_ownGroup)
        _child->interruptGroupAndReap(sysutil::kStopGraceMillis, &status);
    else
        _child->interruptAndReap(sysutil::kStopGraceMillis, &status);
    ended(status);
    return 1;
}

int StdioForker::setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK | O_NDELAY) == -1) {
        reportError("ERROR: setting stdin flags failed for forked command");
        return 0;
    }
    return 1;
}

int StdioForker::makePipes(int* stdinPipe, int* stdoutPipe, int* stderrPipe, int* otherPipe,
                           int flags) {
    struct Wanted {
        int* pair;
        int bit;
        const char* label;
    } const wanted[] = {{stdinPipe, NO_STDIN, "FORKER_TRACE: stdinPipe = "},
                        {stdoutPipe, NO_STDOUT, "FORKER_TRACE: stdoutPipe = "},
                        {stderrPipe, NO_STDERR, "FORKER_TRACE: stderrPipe = "},
                        {otherPipe, NO_OTHER, "FORKER_TRACE: otherPipe = "}};
    int madeUpTo = 0;  // every requested pipe before wanted[madeUpTo] was made
    for (const Wanted& w : wanted) {
        if (flags & w.bit) continue;
        if (sysutil::makePipe(w.pair) != 0) {
            for (int i = 0; i < madeUpTo; ++i)
                if (!(flags & wanted[i].bit)) closePair(wanted[i].pair);
            return 0;
        }
        madeUpTo = static_cast<int>(&w - wanted) + 1;
        if (forkerTrace) traceLine(RWEString::format("%s%d %d", w.label, w.pair[0], w.pair[1]));
    }
    return madeUpTo > 0 ? 1 : 0;
}

int StdioForker::fork(const char* program, char* const* argv, int flags, fd_set* keepOpen) {
    if (_childPid != -1) return 0;
    fd_set keep;
    if (keepOpen)
        keep = *keepOpen;
    else
        FD_ZERO(&keep);
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, other[2] = {-1, -1};
    if (!makePipes(in, out, err, other, flags)) return 0;

    const std::string name = program ? program : "";
    const bool trace = forkerTrace;
    ChildMessage execFailed("Internal Error: Cannot exec subprocess, " + name + ", error no = ");
    ChildMessage dupFailed("ERROR: dup2 fd1=");
    ChildMessage dupTrace("StdioForker::fork() CHILD dup2 fd1=");
    ChildMessage closeTrace("FORKER_TRACE: CHILD closing FD = ");

    const pid_t pid = ::fork();
    if (pid < 0) {
        const int e = errno;
        reportError(RWEString("Internal Error. Unable to fork") + std::strerror(e));
        for (int* p : {in, out, err, other}) closePair(p);
        return 0;
    }
    if (pid == 0) {
        if (flags & OWN_GROUP) ::setpgid(0, 0);
        const int ends[4] = {in[0], out[1], err[1], other[1]};
        fd_set survivors = keep;  // the caller's descriptors and the child's pipe ends
        for (int end : ends)
            if (end >= 0 && end < kChildFdLimit) FD_SET(end, &survivors);
        for (int fd = 0; fd < kChildFdLimit; ++fd) {
            if (!FD_ISSET(fd, &survivors) && ::close(fd) == 0 && trace) {
                closeTrace.appendInt(fd);
                closeTrace.append("\n");
                closeTrace.writeTo(STDOUT_FILENO);
            }
        }
        closeFrom(kChildFdLimit, ends);
        // Every end is lifted above 3 before any is placed, so that placing one on its
        // number never overwrites another. The pipe ends themselves are close-on-exec.
        int lifted[4];
        for (int target = 0; target < 4; ++target)
            lifted[target] = ends[target] < 0 ? -1 : sysutil::liftAbove(ends[target], 3);
        for (int target = 0; target < 4; ++target) {
            if (ends[target] < 0) continue;
            const int from = lifted[target];
            if (::dup2(from, target) < 0) {
                const int e = errno;
                dupFailed.appendInt(from);
                dupFailed.append(" fd2=");
                dupFailed.appendInt(target);
                dupFailed.append("  ");
                dupFailed.append(cvErrnoText(e));
                dupFailed.append("\n");
                dupFailed.writeTo(STDERR_FILENO);
            } else if (trace) {
                dupTrace.appendInt(from);
                dupTrace.append(" fd2=");
                dupTrace.appendInt(target);
                dupTrace.append("\n");
                dupTrace.writeTo(STDOUT_FILENO);
            }
        }
        for (int fd = 0; fd < kChildFdLimit; ++fd)
            if (FD_ISSET(fd, &keep)) ::fcntl(fd, F_SETFD, 0);  // kept across the exec
        // The command starts as a program of its own: a server that blocks or ignores
        // SIGINT must not pass that on, or the time-out's SIGINT would not stop it.
        sysutil::resetSignals();
        ::execv(name.c_str(), argv);
        execFailed.exitWithError(errno);
    }
    // Set on both sides: whichever runs first, the group exists before either goes on.
    _ownGroup = (flags & OWN_GROUP) != 0;
    if (_ownGroup) ::setpgid(pid, pid);
    _childPid = pid;
    _child->adopt(pid);
    struct Parent {
        int* pair;
        int childEnd;
        int parentEnd;
        int* field;
        const char* label;
    } const ends[] = {
        {in, 0, 1, &_stdinFd, "FORKER_TRACE: PARENT closed stdinPipe[0] "},
        {out, 1, 0, &_stdoutFd, "FORKER_TRACE: PARENT closed stdoutPipe[1] "},
        {err, 1, 0, &_stderrFd, "FORKER_TRACE: PARENT closed stderrPipe[1] "},
        {other, 1, 0, &_otherFd, "FORKER_TRACE: PARENT closed otherPipe[1] "},
    };
    for (const Parent& p : ends) {
        if (p.pair[0] < 0) continue;
        const int closed = p.pair[p.childEnd];
        sysutil::closeFd(p.pair[p.childEnd]);
        if (trace) traceLine(RWEString(p.label) + RWEString(closed));
        *p.field = p.pair[p.parentEnd];
    }
    return 1;
}

// ---- StdioStringForker ----

StdioStringForker::~StdioStringForker() = default;

int StdioStringForker::makePipes(int* stdinPipe, int* stdoutPipe, int* stderrPipe, int* otherPipe,
                                 int flags) {
    const int made = StdioForker::makePipes(stdinPipe, stdoutPipe, stderrPipe, otherPipe, flags);
    if (made && !(flags & NO_STDIN)) setNonBlocking(stdinPipe[1]);
    return made;
}

int StdioStringForker::grabSome(int fd, RWEString& into) {
    char buf[5120];
    ssize_t n;
    do n = ::read(fd, buf, sizeof buf);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return 0;
    into.append(buf, static_cast<size_t>(n));
    return 1;
}

int StdioStringForker::writeSome(int fd, RWEString& from) {
    const ssize_t n = sysutil::writeNoSignal(fd, from.data(), from.length());
    if (n > 0) {
        from.remove(0, static_cast<size_t>(n));
        return 1;
    }
    return n == 0 || errno == EAGAIN || errno == EWOULDBLOCK ? 1 : 0;
}

void StdioStringForker::drain(bool& outOpen, bool& errOpen) {
    constexpr int limitMillis = 200;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMillis);
    while ((outOpen || errOpen) && std::chrono::steady_clock::now() < until) {
        pollfd fds[2] = {{outOpen ? stdoutFd() : -1, POLLIN, 0}, {errOpen ? stderrFd() : -1, POLLIN, 0}};
        const int n = ::poll(fds, 2, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        if (fds[0].revents && !grabSome(stdoutFd(), _stdoutText)) outOpen = false;
        if (fds[1].revents && !grabSome(stderrFd(), _stderrText)) errOpen = false;
    }
}

int StdioStringForker::go() {
    bool outOpen = stdoutFd() >= 0;
    bool errOpen = stderrFd() >= 0;
    const long millis = static_cast<long>(_timeoutSeconds) * 1000;
    const int timeout = millis < 0 ? 0 : millis > INT_MAX ? INT_MAX : static_cast<int>(millis);
    // Without a descriptor for the child's end it is looked at every 100 ms.
    const int endFd = _endWithChild ? childEndFd() : -1;
    const bool lookAtChild = _endWithChild && endFd < 0;
    auto lastActivity = std::chrono::steady_clock::now();
    for (;;) {
        if (stdinFd() >= 0 && _stdinText.isNull()) closeStdin();  // end of the child's input
        if (!outOpen && !errOpen && stdinFd() < 0 && (!_endWithChild || childEnded())) return 1;
        if (_endWithChild && childEnded()) {
            drain(outOpen, errOpen);
            return 1;
        }
        pollfd fds[4] = {{outOpen ? stdoutFd() : -1, POLLIN, 0},
                         {errOpen ? stderrFd() : -1, POLLIN, 0},
                         {stdinFd(), POLLOUT, 0},
                         {endFd, POLLIN, 0}};
        // A cancelled request stops waiting for its command (looked at every 200 ms).
        if (rwCancellationRequested()) {
            _cancelled = true;
            return 0;
        }
        const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - lastActivity)
                              .count();
        if (idle >= timeout) return 0;
        int wait = static_cast<int>(std::min<long long>(200, timeout - idle));
        if (lookAtChild) wait = std::min(wait, 100);
        const int n = ::poll(fds, 4, wait);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) continue;
        if (n < 0) return 0;
        lastActivity = std::chrono::steady_clock::now();
        if (fds[3].revents) continue;  // the child has ended: read what is left, then stop
        if (fds[2].revents && !writeSome(stdinFd(), _stdinText)) {
            // The child stopped reading: its remaining input is dropped.
            _stdinText = RWEString();
            closeStdin();
        }
        if (fds[0].revents && !grabSome(stdoutFd(), _stdoutText)) outOpen = false;
        if (fds[1].revents && !grabSome(stderrFd(), _stderrText)) errOpen = false;
    }
}

int StdioStringForker::forkCommand(const RWEString& command, const RWEString& stdinText,
                                   RWEString& stdoutText, RWEString& stderrText,
                                   int timeoutSeconds) {
    int exitStatus = 0;
    return forkCommand(command, stdinText, stdoutText, stderrText, timeoutSeconds, exitStatus);
}

int StdioStringForker::forkCommand(const RWEString& command, const RWEString& stdinText,
                                   RWEString& stdoutText, RWEString& stderrText, int timeoutSeconds,
                                   int& exitStatus) {
    StdioStringForker forker(timeoutSeconds);
    forker.stdinStringAppend(stdinText);
    std::string shell = "ksh", option = "-c", text = command.str();
    char* argv[] = {shell.data(), option.data(), text.data(), nullptr};
    if (!forker.fork("/usr/bin/ksh", argv, NO_OTHER, nullptr))
        throw queryFailure("Couldn't execute: " + command);
    if (!forker.go()) {
        if (forker.cancelled()) {
            // An abandoned request: the command is killed at once, so that the request's own
            // answer still reaches its client within the server's stop grace.
            forker.kill(SIGKILL, 1);
            exitStatus = forker.exitStatus();
            rwServiceCancellation();
        }
        forker.terminate();
        exitStatus = forker.exitStatus();
        RWEString message = "Query Timed out (no response for ";
        message.appendFormat(RWEString::formatInt, timeoutSeconds);
        throw queryFailure(message + " seconds)");
    }
    stdoutText = forker.stdoutString();
    stderrText = forker.stderrString();
    // Normally the command has ended with its output; one that lingers is stopped.
    if (!forker.waitForExit(sysutil::kStopGraceMillis)) forker.terminate();
    exitStatus = forker.exitStatus();
    return 1;
}
