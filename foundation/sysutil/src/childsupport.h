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

// waitpid, repeated while interrupted.
pid_t waitRetry(pid_t pid, int* status, int options);
// Waits at most `millis` for pid to end and reaps it; true when reaped.
bool reapWithin(pid_t pid, int millis, int* status);
// SIGINT, at most `graceMillis` for the end, then SIGKILL; the child is always reaped
// unless it is no child of the caller. True when it was reaped here.
bool interruptAndReap(pid_t pid, int graceMillis, int* status);
// The exit status of a wait status, or 128 + the signal number for a killed child.
int exitCodeOf(int waitStatus);

// How long a child is given between SIGINT and SIGKILL.
inline constexpr int kStopGraceMillis = 2000;

}  // namespace sysutil
