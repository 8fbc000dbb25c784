#include "erplug/ertask.h"

#include "kitext/stringcollection.h"

const char* const ERTask::timeFormat = "%Y/%m/%d %H:%M:%S";

ERTask::ERTask(const RWEStringCollection& row)
    : RWCollectableString(row.getString(0)),
      jobId_(row.getString(1)),
      jobTime_(row.getTime(2, timeFormat)),
      state_(static_cast<State>(row.getInt(3))),
      remoteTaskId_(row.getString(4)),
      remoteJobId_(row.getString(5)),
      remoteScheduleId_(row.getString(6)),
      remoteRptGrpId_(row.getString(7)),
      remoteServerId_(row.getString(8)),
      remoteStatus_(row.getInt(9)),
      remoteMessage_(row.getString(10)),
      reportId_(row.getString(11)),
      reportPath_(row.getString(12)),
      firstAttemptTime_(row.getTime(13, timeFormat)),
      lastAttemptTime_(row.getTime(14, timeFormat)),
      attemptNumber_(row.getInt(15)) {}

ERTask::~ERTask() = default;

void ERTask::remoteStatus(int code) {
    remoteStatus_ = code;
    switch (code) {
        case 4:
            state_ = Collecting;
            break;
        case 5:
            state_ = Collecting;
            errorMessage(remoteMessage_);
            break;
        case 6:
            state_ = Collecting;
            errorMessage("Remote task was deleted!");
            break;
        default:
            break;
    }
}

void ERTask::errorMessage(RWEString text) {
    if (errorMessage_.isNull()) errorMessage_ = text;
}

void ERTask::setFinalState() {
    if (isTaskFinished()) return;
    state_ = remoteStatus_ == 4 ? Finished : Failed;
}

JobStatusCode ERTask::statusDetails(RWEString& text) const {
    switch (state_) {
        case Running:
        case Rerun:
            text = "Remote report running";
            return JobStatusRunning;
        case Collecting:
            text = "Collecting report results";
            return JobStatusRunning;
        case Finished:
            text = "Report finished";
            return JobStatusFinished;
        case Failed:
            text = errorMessage_.isNull() ? RWEString("Report failed") : errorMessage_;
            return JobStatusFailed;
        case Starting:
        default:
            // A task whose stored state is empty has not been placed yet either.
            text = attemptNumber_ == 0 ? "Starting report"
                                       : "Unable to connect to remote server, will try again later";
            return JobStatusRunning;
    }
}
