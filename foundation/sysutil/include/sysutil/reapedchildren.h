// The ends of children that a process-wide reaper collected (the dispatcher's pass, the
// signal handler's SIGCHLD routing). An owner of a child whose own wait finds the child
// gone learns its exit status here instead of guessing, and knows never to signal that
// id again: it may already name another process.
#pragma once

class ReapedChildren {
  public:
    // Notes that `pid` ended with the wait status `status`. The table keeps the most
    // recent ends only (a few hundred).
    static void record(int pid, int status);
    // The wait status noted for pid, removed from the table; false when none is noted
    // within `graceMillis` (a reaper notes its child just after its wait returned).
    static bool take(int pid, int& status, int graceMillis = 0);
};
