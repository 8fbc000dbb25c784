// GeneratorEnv: the logging side of one report generator run (reportmaker, udrmaker):
// the LogUser operations of LogUserEnv, the run's own log file (opened for appending and
// never installed as the process log stream: a data server runs many reports at once),
// the failure reason lines and the start-of-run line.
#pragma once

#include "kitext/rwestring.h"
#include "sysutil/loguser.h"

class GeneratorEnv : public LogUserEnv {
  public:
    // programName starts the preamble: "<programName>: <local time>: ".
    explicit GeneratorEnv(const RWEString& programName);
    ~GeneratorEnv() override;

    // "REASONTEXT:" + reasonId() + ":" + reason + "\n" through logError; the reason is kept.
    void logReason(const RWEString& reason);
    const RWEString& lastReason() const { return _lastReason; }

    // An empty path: 1, nothing opened. Otherwise opens the file for appending, private
    // to this run (CvLogEnv::openLog(path, false)), and answers whether that worked. A
    // link or anything but a regular file is not opened (0).
    int openRunLog(const RWEString& path);

    // prefix + id + "\n": to standard error under the output lock (flushed), then through
    // logError (the run's log when it is open).
    void announce(const RWEString& prefix, const RWEString& id);

    int errorCode() const { return _exitStatus; }
    void setExitStatus(int status) { _exitStatus = status; }

  protected:
    // The task id written into reason lines.
    virtual RWEString reasonId() const = 0;

  private:
    RWEString _lastReason;
};
