// StdioForker: a child whose standard input, output, error and descriptor 3 are joined
// to pipes held by the parent. StdioStringForker: one command fed a text on standard
// input, with standard output and error collected under an inactivity time-out.
//
// The pipes are close-on-exec: a child inherits only its own ends (placed on 0-3) and
// the descriptors the caller asks to keep. Writing to a child that stopped reading fails
// with EPIPE; it never raises SIGPIPE.
#pragma once

#include <sys/select.h>

#include <memory>

#include "kitext/rwestring.h"

namespace sysutil {
class OwnedChild;
}

class StdioForker {
  public:
    // Bits of `flags` that leave a pipe out; OWN_GROUP starts the child as the leader of
    // a process group of its own, which terminate() then ends with it.
    enum { NO_STDIN = 1, NO_STDOUT = 2, NO_STDERR = 4, NO_OTHER = 8, OWN_GROUP = 16 };

    StdioForker();
    // A running child is stopped: its descriptors are closed, it gets SIGINT and, when it
    // has not ended after a short grace, SIGKILL; it is always reaped.
    virtual ~StdioForker();
    // One object per child: copies would close and signal it twice.
    StdioForker(const StdioForker&) = delete;
    StdioForker& operator=(const StdioForker&) = delete;

    // Closes the descriptors and sends `sig`. When it was sent, reaps the child (blocking
    // with `wait` non-zero, else only when it has already ended) and returns 1; else 0.
    // The object is idle afterwards either way.
    int kill(int sig, int wait);
    // Starts `program` (no PATH search) with `argv`; the descriptors in `keepOpen` stay
    // open in the child, every other one below 1024 and all above are closed. 1 when
    // the child was started; 0 while a child runs, when no pipe is asked for or one
    // cannot be made, or when the fork fails.
    int fork(const char* program, char* const* argv, int flags, fd_set* keepOpen);
    // Makes the pipes whose bit is clear in `flags` (close-on-exec); 1 on success, 0
    // (nothing left open) on failure or when none is asked for.
    virtual int makePipes(int* stdinPipe, int* stdoutPipe, int* stderrPipe, int* otherPipe,
                          int flags);
    virtual int setNonBlocking(int fd);

    // Waits at most `millis` for the child to end by itself, after closing the
    // descriptors; 1 when it ended (reaped here, or already by another reaper of the
    // process), 0 while it runs.
    int waitForExit(int millis);
    // SIGINT, a short grace, then SIGKILL; the child is reaped. 1 when a child ran. A
    // child that another reaper has collected is never signalled: its id may belong to
    // another process by now. A child started with OWN_GROUP gets the signals with every
    // process left in its group.
    int terminate();

    int childPid() const { return _childPid; }
    int stdinFd() const { return _stdinFd; }
    int stdoutFd() const { return _stdoutFd; }
    int stderrFd() const { return _stderrFd; }
    int otherFd() const { return _otherFd; }
    // The exit status of the last child reaped, 128 + the signal number when a signal
    // ended it, -1 when none was reaped or another reaper took it without noting its
    // status (ReapedChildren).
    int exitStatus() const { return _exitStatus; }

  protected:
    void closeStdin();
    // Whether the running child has ended (not reaped yet); true without a child.
    bool childEnded();
    // A descriptor that polls readable once the child has ended; -1 without one.
    int childEndFd() const;

  private:
    void closeAll();
    void ended(int waitStatus);

    std::unique_ptr<sysutil::OwnedChild> _child;
    int _childPid = -1;
    int _stdinFd = -1;
    int _stdoutFd = -1;
    int _stderrFd = -1;
    int _otherFd = -1;
    int _exitStatus = -1;
    bool _ownGroup = false;
};

class StdioStringForker : public StdioForker {
  public:
    explicit StdioStringForker(int timeoutSeconds) : _timeoutSeconds(timeoutSeconds) {}
    ~StdioStringForker() override;

    void stdinStringAppend(const RWEString& text) { _stdinText += text; }
    RWEString stdoutString() const { return _stdoutText; }
    RWEString stderrString() const { return _stderrText; }

    // Feeds the pending input (closing the child's input once it is all written) and
    // collects standard output and error until both have ended: 1. 0 when nothing
    // happened for the time-out or waiting failed. With endWithChild set, the end of the
    // child itself ends the collection too (what its output already holds is read), so
    // a process it left running with the output open does not hold the caller; while
    // the output is open the wait is for the child as well.
    // A cancellation of the calling kit work ends it too: 0, and cancelled() is true.
    int go();
    bool cancelled() const { return _cancelled; }
    void endWithChild(bool on) { _endWithChild = on; }
    // Also makes the parent's end of the input pipe non-blocking.
    int makePipes(int* stdinPipe, int* stdoutPipe, int* stderrPipe, int* otherPipe,
                  int flags) override;
    // One read of at most 5120 bytes appended to `into`; 1 when something was read.
    int grabSome(int fd, RWEString& into);
    // Offers all of `from` once and removes what was taken. 0 when the child stopped
    // reading or the write failed; 1 otherwise (also when nothing fitted).
    int writeSome(int fd, RWEString& from);

    // Runs `command` under /usr/bin/ksh with `stdinText` as input; the collected output
    // and error replace the two texts. Returns 1 whatever the command's exit status;
    // every failure raises CvException (originator "DataServer"). A command silent for
    // the time-out is stopped and reaped before the exception leaves.
    static int forkCommand(const RWEString& command, const RWEString& stdinText,
                           RWEString& stdoutText, RWEString& stderrText, int timeoutSeconds);
    // The same, also giving the command's exit status (128 + the signal number when a
    // signal ended it).
    static int forkCommand(const RWEString& command, const RWEString& stdinText,
                           RWEString& stdoutText, RWEString& stderrText, int timeoutSeconds,
                           int& exitStatus);

  private:
    RWEString _stdinText;
    RWEString _stdoutText;
    RWEString _stderrText;
    int _timeoutSeconds;
    bool _endWithChild = false;
    bool _cancelled = false;

    // Reads what the output pipes hold now, for at most a short while.
    void drain(bool& outOpen, bool& errOpen);
};
