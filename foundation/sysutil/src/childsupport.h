// Support for starting and ending child processes: close-on-exec pipes, messages that a
// forked child assembles and writes without allocating or locking, placing descriptors
// in the child, writes that report a vanished reader as EPIPE instead of raising SIGPIPE,
// and bounded waits for a child's end.
#pragma once

#include <sys/types.h>

#include <iosfwd>

#include "kit/cstring.h"
#include "sysutil/childmessage.h"

namespace sysutil {

// pipe2 with O_CLOEXEC: 0 on success, -1 with errno.
int makePipe(int fds[2]);

// Closes a descriptor that is not -1 and sets it to -1.
void closeFd(int& fd);

// Child side: a duplicate of `fd` above `floor` (close-on-exec) when fd is at or below
// it, else fd itself. Lifting every source above the highest target first means that
// no dup2 of a later descriptor overwrites an earlier source.
int liftAbove(int fd, int floor);

// One write that reports a reader that went away as -1 with EPIPE instead of raising
// SIGPIPE; the calling thread's signal mask is restored afterwards. Interrupted writes
// are repeated.
ssize_t writeNoSignal(int fd, const void* data, size_t n);
// Writes all of the data with writeNoSignal; the bytes written (fewer on failure).
size_t writeAllNoSignal(int fd, const void* data, size_t n);

// Child side, before the exec: no signal blocked and every signal at its default action,
// whatever the parent blocked or ignored (a signal thread's mask, an ignored SIGINT or
// SIGPIPE); both would otherwise survive the exec. Async-signal-safe.
void resetSignals();

// waitpid, repeated while interrupted.
pid_t waitRetry(pid_t pid, int* status, int options);
// The exit status of a wait status, or 128 + the signal number for a killed child.
int exitCodeOf(int waitStatus);

// A child of this process named by its id and, where the system offers one, a process
// descriptor (pidfd). Waits and signals go through the descriptor, so they reach exactly
// that process: never another one that got the id after someone else reaped the child.
class OwnedChild {
  public:
    enum State { RUNNING, REAPED, GONE };  // GONE: reaped by someone else

    OwnedChild() = default;
    OwnedChild(const OwnedChild&) = delete;
    OwnedChild& operator=(const OwnedChild&) = delete;
    ~OwnedChild() { forget(); }

    // Takes the child just forked.
    void adopt(pid_t pid);
    // Closes the descriptor; the object names no child.
    void forget();
    pid_t pid() const { return _pid; }

    // Sends `sig` when the child is still this process's: 0, else -1 (ESRCH once gone).
    int signal(int sig);
    // Waits at most `millis` (negative: no limit) for the end. REAPED fills *status;
    // GONE fills it from ReapedChildren when a reaper noted it, else sets -1.
    State reapWithin(int millis, int* status);
    // SIGINT, at most `graceMillis` for the end, then SIGKILL and a wait; no signal once
    // the child is gone. The state reached (never RUNNING).
    State interruptAndReap(int graceMillis, int* status);
    // Whether the child has ended (or is gone), without reaping it.
    bool hasEnded();
    // A descriptor that polls readable once the child has ended; -1 without one.
    int endFd() const { return _pidFd; }
    // Sends `sig` to the child's process group (its id is the child's) while the child
    // is still this process's and unreaped, so the id cannot name another group: 0, else -1.
    int signalGroup(int sig);
    // SIGINT to the group, at most `graceMillis` for the child to end, SIGKILL to what is
    // left of the group, then the child is reaped as by interruptAndReap.
    State interruptGroupAndReap(int graceMillis, int* status);

  private:
    State waitOnce(int* status, bool block);

    pid_t _pid = -1;
    int _pidFd = -1;
};

// How long a child is given between SIGINT and SIGKILL.
inline constexpr int kStopGraceMillis = 2000;

}  // namespace sysutil
