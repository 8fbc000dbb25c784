// LogUser: the logging interface a program offers the libraries it drives.
// LogUserEnv: the ready-made program environment with a log file, a start banner,
// time-stamped lines and a per-option argument hook.
#pragma once

#include <iosfwd>

#include "kitext/rwestring.h"
#include "sysutil/errorresponse.h"
#include "tracelog/logstream.h"

class Arg;
class Args;

// Lower is more important: errors at 1, time-stamped progress lines at 2.
using VerbosityLevel = int;

class LogUser {
  public:
    virtual ~LogUser() = default;
    // Writes `text` when `level` is wanted.
    virtual void log(const char* text, VerbosityLevel level) = 0;
    virtual ErrorResponse logError(const char* text, const char* detail) = 0;
    virtual std::ostream& errorStream() = 0;
    virtual int currentExitStatus() = 0;
};

class LogUserEnv : public LogUser, public CvLogEnv {
  public:
    explicit LogUserEnv(const RWEString& programName);
    ~LogUserEnv() override;

    // Writes the text unchanged (no prefix, no newline) under the output lock and
    // flushes, unless `level` is above the verbosity threshold.
    void log(const char* text, VerbosityLevel level) override;
    // Logs the text at level 1; go on 1, error recorded 0.
    ErrorResponse logError(const char* text, const char* detail) override;
    // The log file once startLogFile opened one, otherwise standard error.
    std::ostream& errorStream() override;
    int currentExitStatus() override { return _exitStatus; }

    // Hands every option to parseArg, in command-line order; 1 when each was accepted.
    int parseArgs(Args& args);
    // Accepts no option: raises CvException "<preamble>Unrecognized argument - <word>(<value>)".
    // Program environments handle their own options (returning 1) and pass the rest here.
    virtual int parseArg(Arg& arg);

    // Opens `name` for appending, installs it as the process log stream and writes the
    // start banner. An empty name keeps logging on standard error. Raises CvException
    // when the file cannot be opened.
    void startLogFile(const RWEString& name);
    // "<program>: <local time %Y-%m-%d %H:%M:%S>: ", the time from the kit's clock.
    RWEString preamble() const;
    // Logs preamble() + text at level 2.
    void timedLog(const RWEString& text);

    const RWEString& programName() const { return _programName; }
    const RWEString& logFileName() const { return _logFileName; }
    VerbosityLevel verbosity() const { return _verbosity; }

  protected:
    int _exitStatus = 0;
    VerbosityLevel _verbosity = 2;

  private:
    RWEString _programName;
    RWEString _logFileName;
};
