// Child programs started by fork and exec, the table of one owner's children, children
// joined to the parent by pipes, and a progress line printed from the interval timer.
//
// The manager neither reaps children nor handles SIGCHLD: the owner notices that a child
// ended and calls died() on it or deletes it. Every descriptor this file creates is
// close-on-exec, so a child inherits only the pipe ends placed on its descriptors 0-2.
#pragma once

#include <signal.h>
#include <sys/time.h>

#include <atomic>
#include <iosfwd>
#include <string>
#include <vector>

#include "kit/collectable.h"
#include "kitext/rwestring.h"

class ChildProcessManager;

// One child program; compares and hashes as its process id.
class ChildProcess : public RWCollectableInt {
  public:
    // Registers with the manager (which then owns this object) when one is given.
    explicit ChildProcess(ChildProcessManager* manager = nullptr);
    // Leaves the manager; neither signals nor waits for the process.
    ~ChildProcess() override;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `path` (searched along PATH) with the null-terminated `argv`. 1 when a child
    // was created (and, with `wait` non-zero, has ended), 0 when nothing was started.
    // Raises CvException when the working directory cannot be read.
    virtual int fork(const char* path, char* const* argv, int wait);
    // Sends `signal` when a process is known; 1 when it was sent.
    virtual int kill(int signal);
    // 1 while a process id is held; the object does not notice the end by itself.
    virtual int running();
    virtual void died();
    virtual std::ostream& errorStream();

    int pid() const { return value(); }
    RWEString name() const { return _name; }
    // The children started from now on get NAME=value in their environment, on top of
    // (or in place of) the parent's; the parent's own environment is left alone.
    void addEnvironment(const RWEString& name, const RWEString& value);
    ChildProcessManager* manager() const { return _manager; }
    // Waits for the process to end (no status kept); 1.
    int waitForDeath();

    // 1 when `path` can be found (directly for "/x", "./x", "../x", else along PATH,
    // relative entries taken from the working directory) and is readable and executable.
    // Leaves errno at the last failure when it returns 0.
    static int checkFileExecutable(const char* path);

  protected:
    void setPid(int pid) { value(pid); }
    void setName(const char* path) { _name = path ? path : ""; }
    // The message of a program that cannot be found or run, on errorStream().
    void reportNotExecutable(const char* path, int err);
    // The environment a child gets ("NAME=value" entries); empty without additions, when
    // the child simply inherits the parent's.
    std::vector<std::string> childEnvironment() const;

  private:
    RWEString _name;
    ChildProcessManager* _manager;
    std::vector<std::string> _environment;
};

// The children of one owner, in registration order; it owns them.
class ChildProcessManager {
  public:
    explicit ChildProcessManager(int killOnDestroy = 0);
    // With killOnDestroy, SIGTERM to every child first; then deletes every child object.
    virtual ~ChildProcessManager();
    ChildProcessManager(const ChildProcessManager&) = delete;
    ChildProcessManager& operator=(const ChildProcessManager&) = delete;

    // The number of children that were signalled.
    virtual int kill(int signal);
    virtual int numProcesses();
    virtual int numProcessesRunning();
    virtual void addProcess(ChildProcess* child);
    // Removes this very object (identity); unknown children are ignored.
    virtual void removeProcess(ChildProcess* child);
    virtual ChildProcess* createManagedChild();
    // Where the children write their failure messages: standard error here.
    virtual std::ostream& errorStream();

    // Deletes the first child with this process id; 1 when one was found.
    int removeByPID(int pid);
    ChildProcess* findProcess(int pid);
    // The caller keeps index below numProcesses().
    ChildProcess* process(int index) { return _children[static_cast<size_t>(index)]; }

  private:
    std::vector<ChildProcess*> _children;
    int _killOnDestroy;
};

// A child whose standard output and standard error come back on one pipe (mode 0);
// the subclasses pipe its standard input (mode 1) or both (mode 2).
class ReadPipeChildProcess : public ChildProcess {
  public:
    explicit ReadPipeChildProcess(ChildProcessManager* manager = nullptr);
    ~ReadPipeChildProcess() override;

    // As ChildProcess::fork with the pipes; never waits (`wait` is ignored). Pipes of an
    // earlier start that are still open are closed first.
    int fork(const char* path, char* const* argv, int wait) override;

    int readPipe() const { return _readPipe; }
    int writePipe() const { return _writePipe; }
    void closeReadPipe();
    void closeWritePipe();

  protected:
    ReadPipeChildProcess(ChildProcessManager* manager, int mode);

  private:
    int _readPipe = -1;
    int _writePipe = -1;
    int _pipeMode;
};

class WritePipeChildProcess : public ReadPipeChildProcess {
  public:
    explicit WritePipeChildProcess(ChildProcessManager* manager = nullptr);
};

class ReadWritePipeChildProcess : public ReadPipeChildProcess {
  public:
    explicit ReadWritePipeChildProcess(ChildProcessManager* manager = nullptr);
};

// Prints `format` with the four progress values to standard error 0.25 s after
// construction and then every `intervalSeconds` (once when it is 0), from SIGALRM and
// the real-time interval timer. Objects nest: the last one made prints and must be the
// first destroyed. The handler only formats integers into a stack buffer and writes it.
class Chat {
  public:
    // `format` is kept, not copied: %d, %i, %u, %x, %X, %o and %c (with flags and width)
    // take the four values in turn; %% is a percent sign.
    Chat(const char* format, int second, int intervalSeconds, int enabled);
    ~Chat();
    Chat(const Chat&) = delete;
    Chat& operator=(const Chat&) = delete;

    static void chatfn(int);

    // Updated freely by the owner, read by the handler.
    volatile sig_atomic_t progress[4];
    volatile sig_atomic_t enabled;

    static std::atomic<Chat*> chatter;

  private:
    const char* _progressFormat;
    itimerval _savedTimer{};
    Chat* _previous;
    struct sigaction _savedHandler {};
};
