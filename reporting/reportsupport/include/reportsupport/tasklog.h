// Task logs: one appended log file per remote task that a task program drives, and the
// collection of a job's task logs looked up by task id.
#pragma once

#include <fstream>

#include "kit/collectable.h"
#include "kit/collections.h"
#include "kitext/rwestring.h"

// The string value is the task id: it decides equality, hash and order.
class CvTaskLog : public RWCollectableString {
  public:
    // Opens directory/prefix_jobId_taskId for appending. Throws CvException
    // "CvTaskLog::setLogStream | file open error: NAME" when it cannot, and for a prefix,
    // job id or task id other than letters, digits, "_", "." and "-" (or holding "..").
    CvTaskLog(const RWEString& directory, const RWEString& prefix, const RWEString& jobId,
              const RWEString& taskId);
    ~CvTaskLog() override;
    CvTaskLog(const CvTaskLog&) = delete;
    CvTaskLog& operator=(const CvTaskLog&) = delete;

    void setLogStream();
    // Whether a prefix, job id or task id may go into the file name: letters, digits, "_",
    // "." and "-" only, no "..".
    static bool safeName(const RWEString& text);
    // The banner: a line end, then the start time, task id, job id and job time between
    // lines of plus signs. Writes nothing itself.
    RWEString writeLogPreamble(const RWEString& jobTime);

    std::ofstream logStream;
    RWEString directory;
    RWEString prefix;
    RWEString jobId;
    RWEString fileName;
};

class CvTaskLogManager {
  public:
    CvTaskLogManager() = default;
    // Destroys every task log it holds.
    virtual ~CvTaskLogManager();
    CvTaskLogManager(const CvTaskLogManager&) = delete;
    CvTaskLogManager& operator=(const CvTaskLogManager&) = delete;

    // The first added with that task id, or null.
    virtual CvTaskLog* findTaskLog(RWEString taskId);
    virtual RWOrdered& getTaskLogs() { return _logs; }
    // Takes the task log over.
    virtual void add(CvTaskLog* log);
    // Takes out the first added with the same task id and hands it back (null when none).
    virtual CvTaskLog* remove(CvTaskLog* log);

  private:
    RWOrdered _logs;
};
