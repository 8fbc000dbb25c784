// TaskRunLock: one run of a report task at a time. The runs of a task share its work rows
// in the database (prepared at the start, deleted at the end), so a second run of a task
// that is still running waits for the first to end before it touches them, or is refused
// when the first does not end in time. The lock is a database advisory lock on a session of
// the run's own: it ends with the run, also when the run's process dies.
#pragma once

#include "kitext/smartptr.h"

class DbConnectionDef;
class LogUser;
class RWDBConnection;

class TaskRunLock {
  public:
    // Takes the lock of task `taskId`, waiting at most `waitSeconds` (at least one) while
    // another run holds it; the wait is logged. CvException when the other run did not end
    // in time. Without a database session the run goes on unlocked (logged): it has no work
    // rows either.
    TaskRunLock(const DbConnectionDef& database, int taskId, int waitSeconds, LogUser& log);
    // Releases the lock and ends the session.
    ~TaskRunLock();
    TaskRunLock(const TaskRunLock&) = delete;
    TaskRunLock& operator=(const TaskRunLock&) = delete;

    bool held() const { return _held; }

  private:
    bool tryLock();

    SmartPtr<RWDBConnection> _session;
    int _taskId;
    bool _held = false;
};
