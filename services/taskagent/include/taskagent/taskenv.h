// TaskEnv: the environment of a task program that the task manager (cvtm) starts. It
// parses the shared options, keeps the log, catches the signals and holds the task's end
// of the link to cvtm: one inherited stream socket carrying framed text messages.
#pragma once
#include <iosfwd>
#include <memory>

#include "kitext/rwestring.h"
#include "sockipc/socketstream.h"
#include "sysutil/errorhandler.h"
#include "sysutil/loguser.h"
#include "tracelog/logstream.h"

class Arg;
class Args;
class CvXMLElement;
class Selector;

class TaskEnv : public Errorhandler, public LogUser, public Talker, public CvLogEnv {
  public:
    // The status codes cvtm treats itself: run an XML query, echo the text back.
    static constexpr int kQueryRequest = 1001;
    static constexpr int kLoopback = 1003;
    static constexpr int kTaskTypeUnset = -1;

    // Catches SIGQUIT, SIGILL, SIGINT, SIGTERM, SIGABRT, SIGFPE (and SIGSEGV, SIGBUS
    // unless CV_DEVELOPMENT is on); ignores SIGPIPE.
    explicit TaskEnv(Selector* selector);
    ~TaskEnv() override;

    // Sets the killed flag; task programs release their own work and call this one.
    void tidy() override;
    // Each caught signal: tidy(), then the process dies by that signal, so that cvtm
    // records the signal instead of a successful end.
    void catch_quit() override;
    void catch_ill() override;
    void catch_int() override;
    void catch_term() override;
    void catch_segv() override;
    void catch_bus() override;
    void catch_other(int sig) override;

    // Parses the options, opens the log and the link, awaits the greeting (1 s).
    virtual int startup(Args& args);
    // 1 while not killed and the link is usable.
    virtual int ok();
    virtual int doMaintenance() { return 1; }
    // Writes the text unchanged under the output lock when level <= verbosity (2).
    void log(const char* text, VerbosityLevel level) override;
    // Logs the text at level 1; the second argument is not used.
    ErrorResponse logError(const char* text, const char* detail) override;
    int currentExitStatus() override { return _exitStatus; }
    // The open log, or standard error.
    std::ostream& errorStream() override;
    virtual void doUsage() = 0;
    // "%Y-%m-%d %H:%M:%S: " in local time.
    virtual RWEString preamble();
    // One type-4 frame; nothing for an empty text or an unusable link. Returns ok().
    virtual int send(RWEString text);
    // "-socket", "-taskType", "-l", "-h"/"-?"; 0 for anything else.
    virtual int parseArg(Arg& arg);

    // parseArg for every option in order; 0 (exit status -1) at the first rejected one.
    int parseArgs(Args& args);
    // "first|code" and, for a non-empty text, "|text"; the result of send.
    int sendStatus(int first, int code, RWEString text);
    // >0 a message can be read, 0 time-out, -1 error, broken or no link, or not usable.
    int waitForMessage(int milliseconds);
    // The next message's text (blocking); empty without a link.
    RWEString fetchMessage();
    // The next frame (type 4, or zlib-compressed type 5) parsed as XML; the caller owns
    // the element. Null without a link, on a failed read or for text that does not parse.
    CvXMLElement* fetchXML();
    // Logs the time-out (0) or broken-link (<0) error of a wait.
    void processListenError(int waitResult);
    // The closing exchange: "-1|1003|ECHO ECHo ECho Echo echo", then the echo (60 s); the
    // line of the echo received begins with preamble() unless `echoPreamble` is false.
    void loopback(bool echoPreamble = true);

    int setExitStatus(int status);
    int errorCode() { return currentExitStatus(); }
    // 1 when no log is named, else whether it opened (for appending).
    int startLogFile();

    void setSelector(Selector* selector) { _selector = selector; }
    Selector* selector() const { return _selector; }
    int taskType() const { return _taskType; }
    int killed() const { return _killed; }
    int socketDescriptor() const { return _socket; }
    const RWEString& logFileName() const { return _logFileName; }

  protected:
    // Drops the link (closing the descriptor).
    void closeLink();

    Selector* _selector;
    RWEString _logFileName;
    int _taskType = kTaskTypeUnset;
    int _socket = -1;
    int _exitStatus = 0;
    VerbosityLevel _verbosity = 2;
    volatile int _killed = 0;
    std::unique_ptr<TalkerStream> _link;

  private:
    [[noreturn]] void tidyAndDie(int sig);
};
