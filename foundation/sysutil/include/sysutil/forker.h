// Running a program as a child without a manager: Forker runs it and waits for it,
// Forkernowait starts it and returns at once. Both do their work in the constructor,
// write failures to standard error under the output lock and never throw.
#pragma once

#include <memory>

class Forker {
  public:
    // Runs `path` (searched along PATH) with the null-terminated `argv` and waits for
    // exactly that child. With `closeStdio` non-zero the child's descriptors 0-2 are
    // /dev/null; the caller's own stay as they are.
    Forker(const char* path, char* const* argv, int closeStdio);

    // 0 when the program ran and exited with status 0; -1 when it could not be started,
    // could not be waited for, or ended otherwise (exitStatus() tells how).
    int status = 0;

    // The program's exit status, 128 + the signal number when a signal ended it, or -1
    // when it never ran.
    int exitStatus() const { return _exitStatus; }

  private:
    int _exitStatus = -1;
};

class Forkernowait {
  public:
    // forkit(path, {path, null}, handler).
    Forkernowait(const char* path, void (*handler)(int));
    // Ends no child.
    ~Forkernowait();
    Forkernowait(const Forkernowait&) = delete;
    Forkernowait& operator=(const Forkernowait&) = delete;

    // Starts `path` (searched along PATH) and returns at once; `pid` holds the child's
    // id or -1. A non-null `handler` becomes the SIGCHLD handler and reaps the child;
    // with a null one the disposition is left alone and the child is reaped here, on a
    // thread of its own, so that no zombie stays and no other waiter is disturbed.
    void forkit(const char* path, char* const* argv, void (*handler)(int));

    // SIGTERM to the child: 0 when sent, -1 when there is no child or it has ended (for
    // a child reaped here, a reused process id is never signalled).
    int kill();

    int pid = -1;

    struct Watch;

  private:
    std::shared_ptr<Watch> _watch;
};
