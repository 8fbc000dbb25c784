// The publisher's task logs: one per export task (remote server of the definition), file
// $CV_EAPUB_LOG_DIR/EAP_<job>_<task>, found by the task id.
#pragma once
#include "kit/collections.h"
#include "kitext/rwestring.h"
#include "reportsupport/tasklog.h"

class CvDocPublisher;
class DSQueryResult;

class CvEATaskLogManager : public CvTaskLogManager {
  public:
    // For every export definition row: tells the row's remote server its task id and
    // opens the task's log with its banner. A row whose server is not among the
    // connections gets the task's failure line and no log; the answer is then false. A
    // task id the task log refuses (an odd file name) fails that task alone the same way.
    bool createTaskLogs(CvDocPublisher& publisher, DSQueryResult* rows, RWOrdered& connections,
                        RWEString jobId);
};
