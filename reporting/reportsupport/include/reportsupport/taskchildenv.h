// The base environment of a report task program: the common options of report children
// (-log, -sf, -rds, -v, -tt, -ms), a log file that takes over standard output and error,
// logging with a verbosity threshold and an exit status, and the process error handler.
#pragma once

#include <fstream>
#include <memory>

#include "kitext/rwestring.h"
#include "sysutil/errorhandler.h"
#include "sysutil/loguser.h"

class Arg;
class Args;

class TaskChildEnv : public Errorhandler, public LogUser {
  public:
    TaskChildEnv();
    ~TaskChildEnv() override;

    // Closes the log file; logging goes back to standard error.
    void tidy() override;

    void log(const char* text, VerbosityLevel level) override;
    // Logs at level 1; answers ErrorResponse(1, 0).
    ErrorResponse logError(const char* text, const char* detail) override;
    int currentExitStatus() override { return _exitStatus; }
    // Standard error until a log file is open.
    std::ostream& errorStream() override;
    // The local time "%Y/%m/%d %H:%M:%S: ".
    virtual RWEString preamble();
    virtual void doUsage() = 0;
    // The common options; others get "Error! Unrecognised argument: NAME VALUE\n" and 0.
    virtual int parseArg(Arg& arg);

    // Every argument through parseArg, stopping at the first refused one: then the exit
    // status -1, the bad-arguments line, the usage and 0.
    int parseArgs(Args& args);
    // Opens the -log file for appending and makes it the process log stream; 1 also
    // without a -log option, 0 (with the message on standard error) when it cannot be opened.
    int startLogFile();
    // The CV_DEVELOPMENT switch.
    int cvDevelopment() const;

  protected:
    RWEString _logFileName;
    RWEString _spoolFile;
    RWEString _dataServer;
    int _exitStatus = 0;
    int _trackTimes = 0;
    VerbosityLevel _verbosity = 2;

  private:
    void closeLog();

    std::unique_ptr<std::ofstream> _logFile;  // the open log file
    bool _registered = false;                 // it is the process log stream
};
