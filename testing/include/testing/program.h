// Child programs of the tests: run one to its end with both output streams drained and a
// time limit, or keep one running and read its lines with bounded waits; environment
// variables and descriptors changed for the life of an object; bounded waits.
#pragma once

#include <sys/types.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace tvtest {

// How long a test waits for a child or a condition before it fails; far above any need.
inline constexpr int kBoundMillis = 20000;

// The outcome of runProgram.
struct ProgramRun {
    bool started = false;
    bool timedOut = false;  // killed past its time limit
    int status = -1;        // exit status; -1 when it did not exit by itself
    int signal = 0;         // the signal that ended it, 0 when it exited
    std::string out;
    std::string err;
};

struct ProgramOptions {
    int limitMillis = 60000;  // a guard against a hanging child, not a measure of speed
    std::string input;        // written to its standard input, which then ends
    bool mergeErr = false;    // standard error into `out`, in order
};

// Runs args[0] (a path) with the arguments; reads both its output streams as they come
// (a child that fills one pipe never blocks) and kills it past the time limit.
ProgramRun runProgram(const std::vector<std::string>& args, const ProgramOptions& options = {});

// A program kept running: standard output on a pipe, standard error in `errFile` (when
// given) or on the same pipe. Ended (SIGTERM, later SIGKILL) with the object.
class Child {
  public:
    explicit Child(const std::vector<std::string>& args, const std::string& errFile = "");
    virtual ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return _pid; }
    bool running() const { return _pid > 0; }

    // The next line of output, or "" when none came within `seconds`.
    std::string readLine(int seconds);
    // Reads until `marker` has arrived (true), or the output ends or `seconds` pass.
    bool awaitText(const std::string& marker, int seconds);
    // Everything of the output up to its end (waiting at most `seconds`), then the exit
    // status (-1 when it had to be ended).
    int finish(int seconds, std::string* output);
    // Waits up to graceMs for the child to end, then ends it (SIGTERM, then SIGKILL after
    // 10 s); its exit status, -1 when it did not exit normally.
    int stop(int graceMs = 0);
    // The raw wait status of the last stop() (0 before).
    int waitStatus() const { return _waitStatus; }
    // The output read so far and not yet consumed by readLine or awaitText.
    std::string rest();

  private:
    bool readMore(int milliseconds);

    pid_t _pid = -1;
    int _out = -1;
    int _status = -1;
    int _waitStatus = 0;
    std::string _buffer;
};

// A null-terminated argument vector that owns its strings.
class Argv {
  public:
    Argv(std::initializer_list<std::string> args);
    explicit Argv(std::vector<std::string> args);
    char* const* get() { return _ptrs.data(); }

  private:
    std::vector<std::string> _strings;
    std::vector<char*> _ptrs;
};

// Everything up to end of file; fails the test when nothing arrives within the bound.
std::string readToEnd(int fd);
// Reaps the child within the bound (SIGKILL and a test failure otherwise); its wait status.
int reapChild(pid_t pid);

// True when `condition` holds within `millis`.
template <class F>
bool eventually(F condition, int millis = kBoundMillis);

// Sends one of the process's own descriptors (standard output or error) into a file for
// the life of the object: also what forked children and C library calls write there.
class DescriptorCapture {
  public:
    DescriptorCapture(int fd, const std::string& file);
    ~DescriptorCapture();
    DescriptorCapture(const DescriptorCapture&) = delete;
    DescriptorCapture& operator=(const DescriptorCapture&) = delete;

  private:
    int _fd;
    int _saved;
};

// Sets (or, with nullopt, unsets) an environment variable; the old state comes back.
class EnvVar {
  public:
    EnvVar(const char* name, std::optional<std::string> value);
    ~EnvVar();
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

  private:
    std::string _name;
    std::optional<std::string> _old;
};

void sleepMillis(int millis);
long long steadyMillis();

// The user id of "another local user" for the tests of what servers grant per user: nobody.
inline constexpr long kOtherUid = 65534;
// The command `args` run as that user (setpriv, which needs root: tests that use it skip
// themselves unless the test runs as root, see canRunAsOtherUser).
std::vector<std::string> asOtherUser(std::vector<std::string> args);
// The command `args` run as the local user `uid` (setpriv, as asOtherUser).
std::vector<std::string> asUser(long uid, std::vector<std::string> args);
// Moves this process, and what it starts from then on, into a network namespace of its own
// with its loopback up and every address of 10.9.0.0/24 local to it; empty when done, else
// why not (it needs root and the ip program).
std::string ownNetwork();
bool canRunAsOtherUser();
// The python3 that user may run: the tests' own one may lie in a folder only its owner
// reads (an installation of that user's), else the system's; empty when neither runs as
// that user, or when this process may not run a program as another user.
std::string otherUsersPython();
// Whether this process may itself switch to another user (it runs as root). The tests that
// need another local user skip themselves when canRunAsOtherUser, otherUsersPython or this
// answer false or empty; under TELVORA_OTHER_USER_REQUIRED=1 (CI sets it) each of them adds a
// failure to the calling test instead, so that a run where those tests could not run fails.
bool canSwitchUser();

template <class F>
bool eventually(F condition, int millis) {
    const long long deadline = steadyMillis() + millis;
    while (!condition()) {
        if (steadyMillis() >= deadline) return false;
        sleepMillis(5);
    }
    return true;
}

}  // namespace tvtest
