// StdioMessageForker: one external program run as a child, spoken to with framed
// messages over two socket pairs: the child reads requests on the descriptor after "-i"
// and writes one answer per request on the one after "-o" (both after its configured
// arguments). Each exchange sends one query request (kind 100) and waits at most the
// time-out for one framed answer: 101 a response, 102 a query error and 0 an error keep
// the child; a disconnect (3), any other kind, an unreadable frame and a time-out stop it
// (SIGINT, then SIGKILL after a grace), so that an answer that comes late is never read as
// the next one's.
//
// The child gets only descriptors 0 to 2 and the two socket ends; standard input is the
// server's, standard output and error go to "/dev/null", or with Trace.ExternalProcessLog
// set to a new 0600 file in the private folder ExternalProcess.LogDirectory. The program
// starts with posix_spawn (no shell, no PATH search); nothing is prepared in the child.
// The forker never waits for its child: the process reaper collects it. One exchange at
// a time; no lock of its own.
#pragma once

#include <string>
#include <vector>

#include "kitext/rwestring.h"

class CvMessage;

class StdioMessageForker {
  public:
    static const char* const StdinArg;    // "-i"
    static const char* const StdoutArg;   // "-o"
    static const char* const OUT_SUFFIX;  // ".out"
    static const char* const SYSTRASH;    // "/dev/null"
    // The parameter naming the log folder; default a folder under the temporary folder.
    static const char* const LogDirectoryParameter;  // "ExternalProcess.LogDirectory"

    // Keeps the command and the time-out (a negative one becomes 300); starts nothing.
    StdioMessageForker(int timeout, const RWEString& command);
    StdioMessageForker(const StdioMessageForker&) = delete;
    StdioMessageForker& operator=(const StdioMessageForker&) = delete;
    // A running child gets SIGINT.
    virtual ~StdioMessageForker();

    // Starts the child when no start has succeeded yet; whether one has.
    virtual bool initialise();
    // Started, a child, both descriptors open and neither far end closed.
    virtual bool isValid();
    // One exchange: 1 with the response's XML text, 0 with the error's text (empty after
    // a time-out, a lost child or a refused answer).
    virtual int communicate(const RWEString& request, RWEString& response, RWEString& error);
    virtual int communicate(const CvMessage& message, RWEString& response, RWEString& error);

    // A value above 0 is taken.
    void setTimeout(int seconds);
    int timeout() const { return _timeout; }
    // Sends the signal, closes both descriptors and forgets the child; whether it was sent.
    bool kill(int signal);
    // Stops the child: SIGINT, and SIGKILL when it has not ended after two seconds; it has
    // ended when this returns (the process reaper collects it).
    void stop();
    void disconnect();
    void resetState();
    void copyResults(RWEString& response, RWEString& error);

    // Splits at blanks, tabs and newlines (no quoting, no shell); false when empty.
    static bool parseCommandLine(const RWEString& command, RWEString& program,
                                 std::vector<std::string>& args);
    // Makes the socket pairs and starts the child; false when one exists or on failure.
    bool fork(const RWEString& program, const std::vector<std::string>& args);

    int childPid() const { return _childPid; }
    const RWEString& command() const { return _command; }
    // Why the last start failed; empty after a good one.
    const RWEString& startError() const { return _startError; }
    // The log file of the running child; empty when its output goes to "/dev/null".
    const std::string& logFile() const { return _logFile; }

    // Reads one frame from `fd` within `millis` into a new message (the caller's):
    // 1 a message, 0 the time ran out, -1 the frame was bad or cut short, or the end came.
    static int readFrame(int fd, int millis, CvMessage*& message);

  protected:
    virtual bool startExternalProcess();
    // 1 a response, 0 otherwise.
    virtual int getResponse();
    bool remoteEndClosed(int descriptor) const;

  private:
    // Opens the child's output: the log file or "/dev/null"; -1 on failure.
    int openOutput(const std::string& programName);

    int _childPid = -1;
    int _pidFd = -1;
    int _writeFd = -1;
    int _readFd = -1;
    bool _initialised = false;
    CvMessage* _response = nullptr;
    CvMessage* _error = nullptr;
    RWEString _command;
    int _timeout;
    RWEString _startError;
    std::string _logFile;
};
