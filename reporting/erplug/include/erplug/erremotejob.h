// ERRemoteJob: the share of a local enterprise job that runs on one remote server: the
// job's tasks there (held, not owned), how to reach the server, the ids the server gave
// the share, the attempt bookkeeping, and the process-manager link through which the
// plug-in announces its activities for the share (owned, made on first use). It is a
// collectable string whose text is the remote server id.
#pragma once

#include <memory>

#include "kit/collectable.h"
#include "kit/time.h"
#include "kitext/ordered.h"
#include "kitext/rwestring.h"

class ERJob;
class ERPMLink;
class ERTask;
class RWCollection;

class ERRemoteJob : public RWCollectableString {
  public:
    ERRemoteJob(ERJob* job, RWEString serverId);
    // Closes and deletes the link; the tasks stay the job's.
    ~ERRemoteJob() override;
    ERRemoteJob(const ERRemoteJob&) = delete;
    ERRemoteJob& operator=(const ERRemoteJob&) = delete;

    RWEString serverId() const { return RWEString(static_cast<const RWCString&>(*this)); }
    ERJob* job() const { return job_; }

    // The reply time-out changes only for a positive `timeout`.
    void setConnectionDetails(RWEString host, RWEString port, RWEString user, RWEString scenario,
                              int timeout, int rptTimeout, int attempts);
    // Appends without looking for duplicates. The first task also gives the remote job
    // its schedule, report group and remote job ids and its attempt data.
    void addTask(ERTask* task);
    ERTask* findTask(RWEString taskId) const;
    // The first task whose remote task id is exactly the text, or null.
    ERTask* findTaskByRemoteId(RWEString remoteTaskId) const;
    // Inserts the tasks in order; the entries of `c` afterwards.
    int getTasks(RWCollection& c) const;
    size_t entries() const { return tasks_.entries(); }

    // "user:port@host".
    RWEString address() const;
    // Each is true without tasks.
    int isJobFinished() const;
    int hasRemoteDetails() const;
    int hasBeenScheduled() const { return !scheduleId_.isNull(); }
    int needsToBeScheduled() const { return !hasBeenScheduled() && !isJobFinished(); }

    RWEString jobId() const { return jobId_; }
    void jobId(RWEString id) { jobId_ = id; }
    RWEString scheduleId() const { return scheduleId_; }
    void scheduleId(RWEString id) { scheduleId_ = id; }
    RWEString reportGroupId() const { return reportGroupId_; }
    void reportGroupId(RWEString id) { reportGroupId_ = id; }
    RWEString hostName() const { return hostName_; }
    RWEString portNumber() const { return portNumber_; }
    RWEString userName() const { return userName_; }
    RWEString scenarioId() const { return scenarioId_; }
    int timeout() const { return timeout_; }
    int reportTimeout() const { return reportTimeout_; }
    int attemptsAllowed() const { return attemptsAllowed_; }

    // Each setter also sets the same value in every task.
    RWTime firstAttemptTime() const { return firstAttemptTime_; }
    void firstAttemptTime(RWTime time);
    RWTime lastAttemptTime() const { return lastAttemptTime_; }
    void lastAttemptTime(RWTime time);
    int attemptNumber() const { return attemptNumber_; }
    void attemptNumber(int n);

    // Offers the message to every task (a task keeps an earlier one) and fails it.
    void failTasks(RWEString message);
    // Tells the process manager, through the link made on first use, what the plug-in
    // does for this share. Without PM_PORT nothing is sent. Failures are written to the
    // trace output and the job's log, never raised.
    void setActivity(RWEString text);

    int gotLogFile() const { return gotLogFile_; }
    void gotLogFile(int fetched) { gotLogFile_ = fetched ? 1 : 0; }
    // Deletes the link, if any.
    void tidy();

  private:
    ERJob* job_;
    std::unique_ptr<ERPMLink> link_;
    RWEOrdered tasks_;
    RWEString jobId_;
    RWEString hostName_;
    RWEString portNumber_;
    RWEString userName_;
    RWEString scheduleId_;
    RWEString reportGroupId_;
    RWEString scenarioId_;
    int timeout_ = 600;
    int reportTimeout_ = 0;
    int attemptsAllowed_ = 0;
    int gotLogFile_ = 0;
    RWTime firstAttemptTime_;
    RWTime lastAttemptTime_;
    int attemptNumber_ = 0;
};
