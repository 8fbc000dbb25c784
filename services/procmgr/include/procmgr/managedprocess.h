// The managed processes of cvpm: CvManagedProcess, the base of every service and client
// manager (name, owner, attached client connection, RESPONSE lines), and
// CvManagedChildProcess, which starts one child program and signals, waits for and
// describes it.
#pragma once

#include "domtree/xmlparser.h"
#include "kit/collectable.h"
#include "kit/collections.h"
#include "kitext/rwestring.h"
#include "kitext/smartptr.h"

class ChildProcess;
class CvProcessConnection;
class CvProcessManager;
class CvXMLElement;

class CvManagedProcess : public RWCollectable {
  public:
    CvManagedProcess(const RWEString& name, CvProcessManager& owner);
    ~CvManagedProcess() override;
    CvManagedProcess(const CvManagedProcess&) = delete;
    CvManagedProcess& operator=(const CvManagedProcess&) = delete;

    virtual int start() { return 0; }
    virtual int stop() { return 0; }
    virtual int pause() { return 0; }
    virtual int kill() { return 0; }
    virtual int running() { return 0; }
    virtual int ready() { return running(); }
    // Whether the process its last start made has ended since (a start that can never
    // become ready).
    virtual int startedProcessEnded() { return 0; }
    // How the last child ended ("bad exit 1", "stopped by signal := 9"); empty before.
    virtual RWEString lastEnd() { return RWEString(); }
    virtual int halt() { return 0; }
    virtual int resume() { return 0; }
    virtual int suspend() { return 0; }
    virtual void requestStop() {}
    virtual int stopRequested() { return 0; }
    // stop(); the time-out is not used here.
    virtual int stopAndWait(int seconds);
    // Seconds the service is given to end after its stop() before it is killed, when it
    // needs longer than the stop action's 20 s and the shut-down's 30 s; 0 for none.
    virtual int stopSeconds() { return 0; }
    virtual int transient() { return 0; }
    virtual void processMessage(SmartPtr<CvXMLElement> message);
    // Attaches (answering the client with <RESPONSE Result="OK"/>) or, with null, detaches.
    virtual void setConnection(CvProcessConnection* connection);
    virtual int pid() { return _pid; }
    virtual void terminatedWithState(int status);
    virtual int matchesPID(int pid);
    virtual int matchesFD(int fd);
    virtual RWEString name() { return _name; }
    virtual RWEString activity() { return RWEString(); }
    virtual RWEString action() { return RWEString(); }
    virtual void send(const RWEString& message);
    virtual void sendFailure(const RWEString& message);
    virtual void sendDone(RWEString message);
    virtual void setTrace() {}
    virtual void clearTrace() {}
    virtual RWEString program() { return RWEString(); }
    // <RESPONSE Completed="..." Result="OK|ERROR" Message="..."/>, no line end.
    virtual RWEString xmlResponse(int ok, RWEString message);
    // Whether its client sends tables of data dependencies (loaders, reports): its
    // connection then takes messages larger than a command.
    virtual bool sendsDependTables() { return false; }
    // A message of its client that its connection could not read, with the reader's
    // message and the reason it stopped: a client that sends dependency tables is answered
    // with sendFailure when the message held more nodes than one may (a table it cannot
    // have taken); any other unreadable text gets no answer.
    virtual void unreadMessage(const RWEString& reason, CvXMLParser::StopReason stopped);

    RWEString lookup(const RWEString& key);
    RWEString passwordFile();
    int dsTimeout();
    CvProcessManager& processManager() { return _processManager; }
    int connected() const { return _connection ? 1 : 0; }
    int suspended() const { return _suspended; }
    CvProcessConnection* connection() const { return _connection; }
    void setPid(int pid) { _pid = pid; }
    // Why cvpm gave up on the service (a start that failed, restarts refused); empty while
    // it has not. The status table shows it while the service does not run.
    const RWEString& failure() const { return _failure; }
    // Line ends and tabs of the reason become blanks, so that it stays one row; 1 when the
    // reason changed.
    int setFailure(const RWEString& reason);
    void clearFailure() { _failure = RWEString(); }
    // The process manager's preamble, then the text (which ends with its own line break).
    void log(const RWEString& text);
    // The local time as "%Y-%m-%d %H:%M:%S".
    static RWEString timeString();
    // <RESPONSE Completed=".." Result="OK|ERROR|DONE">message</RESPONSE> without
    // indentation: 1 "OK", 0 "ERROR", any other code "DONE".
    static RWEString resultResponse(int code, const RWEString& message);

  protected:
    void sendLine(const RWEString& line);

    CvProcessConnection* _connection = nullptr;
    int _suspended = 0;

  private:
    CvProcessManager& _processManager;
    int _pid = -1;
    RWEString _name;
    RWEString _failure;
};

class CvManagedChildProcess : public CvManagedProcess {
  public:
    CvManagedChildProcess(RWEString name, CvProcessManager& owner);
    ~CvManagedChildProcess() override;

    // SIGTERM to the child; 0 without one.
    int stop() override;
    // The exit status the program documents after a termination signal, -1 when it has
    // none. A child that ends with a non-zero status after stop() sent it SIGTERM (with this
    // one, or another after a further signal of the shutdown) is logged as stopped by that
    // signal with its exit status, not as a bad exit.
    virtual int exitAfterTermination() { return -1; }
    // SIGKILL to the child; 0 without one.
    int kill() override;
    int running() override { return _child ? 1 : 0; }
    int startedProcessEnded() override { return _startedChildEnded; }
    RWEString lastEnd() override { return _lastEnd; }
    // SIGTERM, wait, SIGKILL, wait, then a failure; the result of stop().
    int stopAndWait(int seconds) override;
    int pid() override;
    void terminatedWithState(int status) override;
    int matchesPID(int pid) override;

    // Starts the program arguments[0] (along PATH) with the list as its argv; the list
    // (of collectable strings) stays the caller's. Raises CvException on failure.
    void fork(RWOrdered& arguments);
    // Sleeps one second at a time, reaping every ended child, until the child is gone or
    // `seconds` have passed on the monotonic clock.
    void waitForStop(int seconds);
    void logStart();
    ChildProcess* child() const { return _child; }
    // The rendezvous token of the current child (in its environment as CV_PM_TOKEN);
    // empty without a child.
    const RWEString& rendezvousToken() const { return _token; }
    // Whether `token` is the current child's token (never for an empty one).
    bool matchesToken(const RWEString& token) const;

  private:
    int signalChild(int signal, const char* what);

    ChildProcess* _child = nullptr;
    RWEString _token;
    int _startedChildEnded = 0;  // the child of the last fork has been reaped
    int _terminated = 0;         // stop() sent the current child SIGTERM
    RWEString _lastEnd;
};
