// The stand-in operations host of the study tests: a private OpenSSH server on 127.0.0.1
// and a free port, run as an unprivileged user, with recording client wrappers first on
// PATH and fake programs under its "/omp/bin/".
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace tvtest {

class Child;
class EnvVar;
struct OpsHostFolder;

// One recorded call of a client wrapper: its pid and its argument vector (without the
// program name).
struct ClientCall {
    pid_t pid = 0;
    std::vector<std::string> args;
};

class OpsHost {
  public:
    // Generates host and client keys, writes the server's and the client's configuration,
    // starts /usr/sbin/sshd -D -e -f (under root as the postgres user, through runuser) and
    // waits until it listens. Throws std::runtime_error when it cannot.
    OpsHost();
    // Stops the server by its pid; PATH comes back.
    ~OpsHost();
    OpsHost(const OpsHost&) = delete;
    OpsHost& operator=(const OpsHost&) = delete;

    // The fixture's folder: "/omp/bin/" and "/omp-data/" on the host map to
    // root() + "/omp/bin/" and root() + "/omp-data/".
    const std::string& root() const { return _root; }
    int port() const { return _port; }

    // A further host alias on 127.0.0.1 at `port` (a silent peer, say).
    void addHost(const std::string& alias, int port);
    // A fake program root()/omp/bin/<name>, run by /bin/dash: it appends its arguments as
    // one line to root()/calls/program.<name>, then runs `body` (shell text; "$ROOT" is
    // the fixture's folder).
    void addProgram(const std::string& name, const std::string& body);
    // Writes a file under root()/omp-data/ (readable by the server's user); its path.
    std::string writeData(const std::string& relative, const std::string& bytes);
    // The exit status of the rsh and rcp stubs (0 until set).
    void stubStatus(const std::string& name, int status);

    // Every original command the host received, in order; "sh -s" is followed by the
    // program read from its standard input.
    std::vector<std::string> remoteCommands() const;
    // Every call of the wrapper `name` ("ssh", "scp", "rsh", "rcp").
    std::vector<ClientCall> calls(const std::string& name) const;
    // The argument lines of the fake program `name`.
    std::vector<std::string> programCalls(const std::string& name) const;
    // Forgets what was recorded so far.
    void clearRecords();

    // A host that stops answering: every process of the server (the listener and each
    // session's processes) gets SIGSTOP, so new connections hang before the banner and
    // open ones get no answer to anything; resume() sends SIGCONT. The destructor resumes.
    void stall();
    void resume();
    // While held, the host records each command it receives but starts none (a copy or a
    // program then waits at its beginning); release() lets them run.
    void hold();
    void release();
    // A variable in the environment of every command the host runs.
    void remoteEnv(const std::string& name, const std::string& value);

  private:
    void writeClientConfig();
    void own(const std::string& path) const;
    std::vector<pid_t> serverProcesses() const;
    bool _stalled = false;

    std::unique_ptr<OpsHostFolder> _folder;  // removed last, after the server stopped
    std::string _root;
    std::string _user;
    uid_t _uid = 0;
    gid_t _gid = 0;
    int _port = 0;
    int _downFd = -1;
    int _downPort = 0;
    std::vector<std::pair<std::string, int>> _hosts;
    std::unique_ptr<Child> _server;
    std::unique_ptr<EnvVar> _path;
};

}  // namespace tvtest
