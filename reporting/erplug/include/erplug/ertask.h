// ERTask: the local record of one enterprise report task that runs on a remote server,
// made from one row of the manager's task query. It is a collectable string whose text
// is the task id, so collections compare, hash and find tasks by id. Each task has its
// own mutex; no operation here takes it.
#pragma once

#include "erplug/jobstatuscode.h"
#include "kit/collectable.h"
#include "kit/sync.h"
#include "kit/time.h"
#include "kitext/rwestring.h"

class ERJob;
class ERRemoteJob;
class RWEStringCollection;

class ERTask : public RWCollectableString, private RWTMonitor<RWMutexLock> {
  public:
    // The values stored in ea_reporttasklist.taskstate. A row with an empty state reads
    // as 0, which is none of them.
    enum State : int {
        Starting = 1,
        Running = 2,
        Collecting = 3,
        Finished = 4,
        Failed = 5,
        Rerun = 6,
    };

    // The time format of the row's three times.
    static const char* const timeFormat;

    // A row of 16 values: task id, job id, job time, state, remote task id, remote job
    // id, remote schedule id, remote report group id, remote server id, remote status,
    // remote message, report id, report path, first and last attempt time, attempt
    // number. Numbers are read with atoi (empty is 0), times with timeFormat (empty is a
    // zero time). A shorter row raises CvException.
    explicit ERTask(const RWEStringCollection& row);
    ~ERTask() override;
    ERTask(const ERTask&) = delete;
    ERTask& operator=(const ERTask&) = delete;

    RWEString taskId() const { return RWEString(static_cast<const RWCString&>(*this)); }
    ERJob* job() const { return job_; }
    void job(ERJob* job) { job_ = job; }
    ERRemoteJob* remoteJob() const { return remoteJob_; }
    void remoteJob(ERRemoteJob* remoteJob) { remoteJob_ = remoteJob; }

    RWEString jobId() const { return jobId_; }
    RWTime jobTime() const { return jobTime_; }
    State state() const { return state_; }
    void state(State state) { state_ = state; }

    RWEString remoteTaskId() const { return remoteTaskId_; }
    void remoteTaskId(RWEString id) { remoteTaskId_ = id; }
    RWEString remoteJobId() const { return remoteJobId_; }
    void remoteJobId(RWEString id) { remoteJobId_ = id; }
    RWEString remoteScheduleId() const { return remoteScheduleId_; }
    void remoteScheduleId(RWEString id) { remoteScheduleId_ = id; }
    RWEString remoteRptGrpId() const { return remoteRptGrpId_; }
    void remoteRptGrpId(RWEString id) { remoteRptGrpId_ = id; }
    RWEString remoteServerId() const { return remoteServerId_; }
    RWEString remoteMessage() const { return remoteMessage_; }
    void remoteMessage(RWEString message) { remoteMessage_ = message; }
    int remoteStatus() const { return remoteStatus_; }
    // Stores the code; 4, 5 and 6 move the task to Collecting, 5 offering the remote
    // message and 6 "Remote task was deleted!" as error message.
    void remoteStatus(int code);

    RWEString reportId() const { return reportId_; }
    RWEString reportPath() const { return reportPath_; }

    RWEString errorMessage() const { return errorMessage_; }
    // Kept only while the task has no message: the first reason stays.
    void errorMessage(RWEString text);

    RWTime firstAttemptTime() const { return firstAttemptTime_; }
    void firstAttemptTime(RWTime time) { firstAttemptTime_ = time; }
    RWTime lastAttemptTime() const { return lastAttemptTime_; }
    void lastAttemptTime(RWTime time) { lastAttemptTime_ = time; }
    int attemptNumber() const { return attemptNumber_; }
    void attemptNumber(int n) { attemptNumber_ = n; }

    int isTaskFinished() const { return state_ == Finished || state_ == Failed; }
    int didTaskFail() const { return state_ == Failed; }
    // Both the remote job id and the remote task id are known.
    int hasRemoteDetails() const { return !remoteJobId_.isNull() && !remoteTaskId_.isNull(); }
    // A task not yet Finished or Failed becomes Finished on remote status 4, else Failed.
    void setFinalState();
    // Replaces `text` with the text of the state and answers its code. A state outside
    // 1 to 6 (an empty stored state) is answered as Starting.
    JobStatusCode statusDetails(RWEString& text) const;

    RWMutexLock& mutex() const { return monitor(); }

  private:
    ERJob* job_ = nullptr;
    ERRemoteJob* remoteJob_ = nullptr;
    RWEString jobId_;
    RWTime jobTime_;
    State state_;
    RWEString remoteTaskId_;
    RWEString remoteJobId_;
    RWEString remoteScheduleId_;
    RWEString remoteRptGrpId_;
    RWEString remoteServerId_;
    int remoteStatus_;
    RWEString remoteMessage_;
    RWEString reportId_;
    RWEString reportPath_;
    RWEString errorMessage_;
    RWTime firstAttemptTime_;
    RWTime lastAttemptTime_;
    int attemptNumber_;
};
