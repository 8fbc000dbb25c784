// QSXProcessRunner: the one way the study program runs a program on its own host (the
// remote shells and copy programs). An argument vector, never a shell line; standard
// input /dev/null or a text fed whole; the child in a process group of its own with only
// descriptors 0, 1 and 2, killed by the kernel when the thread that started it ends (so when
// the program ends, also killed outright: no command of it runs on orphaned); a wait on
// exactly that child under an overall time limit; and a process-wide abort request that ends
// every running command.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct QSXRunOptions {
    // Seconds the command may run; at the limit its group gets SIGTERM, two seconds later
    // SIGKILL, and the run reads as failed. 0 or less: no limit.
    int limitSeconds = 0;
    // Written whole to the child's standard input (which then ends) when hasInput is set;
    // otherwise the child reads /dev/null.
    bool hasInput = false;
    std::string input;
    // Standard output to /dev/null instead of the runner's output descriptor.
    bool discardOutput = false;
    // Standard error to wherever standard output goes.
    bool joinErrorToOutput = false;
    // Returns 0 once the child started; the child is waited for (under the same limit)
    // and reaped by a thread of the runner, so it leaves no zombie.
    bool background = false;
};

class QSXProcessRunner {
  public:
    // Runs argv[0] (searched on PATH) with the arguments. 0 when it exited with status 0;
    // otherwise non-zero: its wait status, 127 << 8 when it could not be started, and
    // 1 << 8 when nothing ran because an abort is requested or argv is empty.
    static int run(const std::vector<std::string>& argv, const QSXRunOptions& options);

    // The descriptors a child gets as standard output and error (1 and 2 unless set); the
    // caller keeps them open while commands run.
    static void outputDescriptors(int out, int err);

    // Ends every running command's group (SIGTERM, SIGKILL two seconds later; the runs
    // read as failed) and makes later runs fail at once until clearAbort. Only sets a
    // flag and writes one byte to a pipe, so it may be called from any thread.
    static void requestAbort();
    static void clearAbort();
    static bool abortRequested();

    // Asked about five times a second while a foreground command runs (never from the
    // background waiters): true ends the command's group as the limit does, and the run
    // reads as failed. The caller's thread runs it; none when empty.
    static void interruptWhen(std::function<bool()> check);
    // A time every command must have ended by: a command still running then is ended as
    // at its limit, and none starts after it (the run reads as failed at once). None
    // when empty.
    static void endAllBy(std::optional<std::chrono::steady_clock::time_point> at);
};
