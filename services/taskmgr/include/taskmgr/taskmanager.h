// The task manager core: starts a task's program as a child joined by a socket pair
// (TaskChildProcess, the manager's end a TaskSocketStream), or hands the task to a
// socket service; reads the children's status lines (TMSelector), records their ends,
// mails the job's recipients and snipes failed jobs; terminates running work.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "dbext/dbconnectiondef.h"
#include "kitext/exception.h"
#include "kitext/rwestring.h"
#include "sockipc/dispatcher.h"
#include "sockipc/socketchild.h"
#include "sockipc/socketstream.h"
#include "sysutil/childprocess.h"
#include "taskagent/queuemessage.h"

class CvXMLElement;
class RollingLog;
class RWCollection;
class SocketAddress;
class TaskAction;
class TaskManager;
class TaskMessage;
class TaskMessenger;

// A start refused because the task manager runs its most children: the job is recorded
// as failed; the dequeue pass moves on to the next task type instead of counting it as a
// failure of the queue.
class ChildLimitReached : public CvException {
  public:
    explicit ChildLimitReached(const RWEString& message) : CvException(message) {}
};

class TMSelector : public Selector {
  public:
    explicit TMSelector(TaskManager& owner) : _owner(owner) {}
    ~TMSelector() override;
    // Hands every reaped child to the task manager.
    void terminated(int pid, int status) override;

  private:
    TaskManager& _owner;
};

class TaskChildProcess : public SocketStreamChildProcess {
  public:
    TaskChildProcess(TaskManager& owner, Dispatcher* dispatcher, ChildProcessManager* manager);
    ~TaskChildProcess() override;

    void setIds(int scheduleId, int jobId, int taskType);
    int scheduleId() const { return _scheduleId; }
    int jobId() const { return _jobId; }
    int taskType() const { return _taskType; }

    // The manager's end of the link: a TaskSocketStream.
    SocketStream* createSocketStream(int fd) override;
    // One message of the task program: the trace line, then "task|code|text".
    void process(RWEString message);
    // Serves what the program sent and the manager has not read yet (its last lines
    // before it ended), without waiting.
    void drain();

  private:
    int _scheduleId = -1;
    int _jobId = -1;
    int _taskType = -1;
    TaskManager& _owner;
};

class TaskSocketStream : public ClientSocketStream {
  public:
    // Owns and closes the descriptor.
    TaskSocketStream(TaskChildProcess& owner, int fd, Dispatcher* dispatcher);
    ~TaskSocketStream() override;
    // One message; a non-empty text goes to the owner.
    void readable() override;

  private:
    TaskChildProcess& _owner;
};

class TaskManager : public ChildProcessManager {
  public:
    static constexpr int kMaxChildren = 50;

    TaskManager(TaskMessenger& messenger, RollingLog& log, RWCollection& taskActions,
                const DbConnectionDef& connection, const RWEString& logDirectory);
    ~TaskManager() override;

    ChildProcess* createManagedChild() override;
    std::ostream& errorStream() override;

    // One selector pass: the number of ready descriptors, 0 on time-out, -1 on failure.
    int dispatch(int milliseconds);
    // Every dequeued message; raises CvException for a code without meaning and for
    // every task that cannot be started.
    void processTaskMessage(QueueMessage message);
    bool processTaskMsgInternal(const TaskMessage& message);
    // Starts `path` with the command's `options`, then the job's options.
    int startTask(const TaskMessage& message, const RWEString& path,
                  const std::vector<std::string>& options = {});
    RWEString makeLogFileName(const TaskMessage& message);
    TaskAction* taskAction(int taskType);
    // False when a task of the type would start a child and the child limit is reached:
    // its queue entries then wait until a place frees.
    bool hasRoomFor(int taskType);
    TaskChildProcess* tcpFromJobId(int jobId);
    TaskChildProcess* tcpFromTaskId(int) { return nullptr; }
    RWEString processTM_Internal(const RWEString& request);
    RWEString preamble() const;
    RWEString timeString() const;

    // The task link. guardedChildMessage runs processChildMessage as one unit of the
    // messenger, so that a failing row undoes only that line.
    void guardedChildMessage(int taskId, int code, const RWEString& text,
                             TaskChildProcess* child);
    void processChildMessage(int taskId, int code, const RWEString& text, TaskChildProcess* child);
    void sendToChild(int jobId, const RWEString& text);
    void sendToTask(int id, const RWEString& text);
    void sendTask(const TaskMessage& message, SocketAddress& address, const RWEString& program);
    CvXMLElement* getMessage(ClientSocketStream& stream);

    // Ends of children and terminations.
    void terminated(int pid, int waitStatus);
    void updateStatusTerminated(TaskChildProcess* child, int waitStatus);
    void terminateJob(const TaskMessage& message);
    void terminateTask(const TaskMessage& message);
    void terminateChild(int jobId);
    // The stop: SIGTERM to every child; the number of children.
    int propagateShutdown();
    // What still runs after its bound: its job recorded as not completed, its process
    // group killed (SIGKILL) and the child reaped.
    void failRunningJobs();
    void cleanSchedulerTables();
    void taskEndNotification(TaskAction* action, int jobId, int waitStatus);
    void updateFailedJobStatus(int jobId, const RWEString& message,
                               const RWEString& taskStatusText);
    void updateSniped(int jobId, int status);

    // A status line "task|code|text": the first two tokens at "|" or newline (leading
    // ones skipped), the text after their lengths plus two characters; false when either
    // token is empty. Numbers as atoi reads them.
    static bool parseStatusLine(const RWEString& message, int& taskId, int& code,
                                RWEString& text);
    // The text of a program is handed off when it is service@host with a port number or
    // a service name (no "/") before the "@" and no "/" after it.
    static bool isServiceAddress(const RWEString& program);
    // The hand-off request of a task message.
    static RWEString handOffRequest(const TaskMessage& message);
    // The body of the job-end mail.
    static RWEString mailBody(int jobId, int waitStatus, const RWEString& time);
    // The recipients of a recipient text (split at blanks and commas); others go to
    // `rejected`.
    static void mailRecipients(const RWEString& text, std::vector<RWEString>& accepted,
                               std::vector<RWEString>& rejected);

  private:
    void logLine(const RWEString& text);
    void record(int jobId, int taskId, int pid, int code, const RWEString& text);

    TaskMessenger& _messenger;
    TMSelector _selector;
    RWEString _logDirectory;
    int _maxChildren = kMaxChildren;
    RWCollection& _taskActions;
    DbConnectionDef _connectionDef;
    RollingLog& _log;
};
