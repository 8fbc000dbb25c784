// The dictionary importer task program: one job of a dictionary import definition, started
// by the task manager. The main thread reads the job's definition and open tasks, marks
// them started and runs the parent import thread (CvDictImporterParent), which starts one
// reading thread per remote server (CvDictImporterChild) and imports their data one at a
// time. Every status line of every thread goes through updateStatus under the status lock.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kitext/rwestring.h"
#include "taskagent/taskenv.h"
#include "threadkit/signalhandler.h"

class Args;
class DSConnection;
class DSQueryResult;
class PMLink;
class Selector;

class CvDictImporter : public TaskEnv, public ThreadSignalHandlerClient {
  public:
    // Starts the signal thread at once: SIGHUP, SIGINT, SIGQUIT, SIGTERM and the user
    // signals reach the process only as an exit request (shouldExit).
    explicit CvDictImporter(Selector* selector);
    ~CvDictImporter() override;

    // The addresses from the environment, the task environment's start-up (raises
    // "TaskEnv::startup failed"), the process manager's link when PM_PORT is set.
    void processArguments(Args& args);
    // The job: start status, definition and tasks, the parent thread, the dispatch loop.
    // Failures are CvException; an exit request ends the job as failed.
    void run();
    // The job's final status (4 or 5 by the exit status) and the loopback echo; once.
    void sendFinalStatus();

    // One status line to the task manager under the status lock; its result. Lines of
    // the import threads are dropped once the job has been ended by an exit request.
    int updateStatus(int task, int code, const RWEString& text);
    // One transaction of status.update_status calls, one per open task (main thread).
    void updateTaskStatus(const RWEString& text, int code);
    void queryDDImportDef();
    void queryTaskIds();

    // TaskEnv
    void tidy() override;
    void doUsage() override;
    RWEString preamble() override;
    int parseArg(Arg& arg) override;
    void talkerMessage(RWEString message, TalkerStream* stream) override;
    // Terminal requests only ask the job to end (the loop then fails the job).
    void catch_quit() override;
    void catch_int() override;
    void catch_term() override;
    // Faults: tidy (its exception caught here), then death by the signal.
    void catch_ill() override;
    void catch_segv() override;
    void catch_bus() override;
    void catch_other(int sig) override;

    // ThreadSignalHandlerClient: records the signal, then requests the exit.
    int handleSignal(ThreadSignalHandler* handler, int signal) override;

    // What the import threads read; set before the parent starts, never changed later.
    int jobId() const { return _jobId; }
    int timeoutMs() const { return _timeoutMs; }
    const RWEString& dsAddress() const { return _dsAddress; }
    const DSQueryResult* importDef() const { return _importDef; }
    LogUser& logUser() { return *this; }

    // The signal that ended the job by an exit request; 0 when none did.
    int exitSignal() const { return _exitSignal; }
    // Ends the process by `sig` (default action), as the task manager must see it.
    [[noreturn]] static void endBySignal(int sig) { dieBySignal(sig); }
    int scheduleId() const { return _scheduleId; }
    bool exitWhenOrphaned() const { return _exitWhenOrphaned; }
    bool fromSnap() const { return _fromSnap; }
    const std::vector<RWEString>& taskIds() const { return _taskIds; }


  private:
    // Flushes the log and the standard streams and ends the process with `code` at once.
    [[noreturn]] void quickExit(int code);
    [[noreturn]] void tidyAndEnd(int sig);
    // Records the first signal and makes shouldExit() true (safe in a signal handler).
    void requestExit(int signal);
    bool orphaned(int initPid) const;
    // "Dictionary import failed" (5) for every task, on the connection's lock; a failure
    // of the update is traced.
    void markTasksFailed();

    int _scheduleId = 0;
    int _jobId = 0;
    int _timeoutMs = 0;
    bool _timeoutGiven = false;
    bool _exitWhenOrphaned = false;
    bool _fromSnap = false;
    DSConnection* _dsConnection = nullptr;
    PMLink* _pmLink = nullptr;
    DSQueryResult* _importDef = nullptr;
    RWEString _pmPort;
    RWEString _dsAddress;
    std::vector<RWEString> _taskIds;

    // The status lock: one status line at a time.
    std::mutex _statusLock;
    // Held by the main thread while it uses _dsConnection; tidy waits at most a second.
    std::timed_mutex _dsLock;
    std::atomic<bool> _dsBusy{false};  // the main thread holds _dsLock
    bool _stopping = false;  // under _statusLock
    bool _finalSent = false;
    std::atomic<int> _exitSignal{0};
    std::thread::id _mainThread;
    pid_t _startParent;

    ThreadSignalHandler _signalHandler;
};
