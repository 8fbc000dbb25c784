// Dataserver programs on loopback, each over its own database: one or more "remote" ones over
// databases cloned from the template for the pair, "local" over the test program's database,
// with the remotes as its forwarding peers (DataServer.RemotePeers) and the inter-server log-in
// (DataServer.RemoteUser "system", password from CV_DS_REMOTE_PASSWORD). All accept the
// users "system" and the effective user with the password "s3cret"; while the pair lives,
// CV_DS_PASSWORD holds it, so a DSConnection of the test logs in to either server.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "testing/program.h"
#include "testing/scratch.h"

namespace tvtest {

// One dataserver child, its port read from the one frame it sends on its parent stream.
class DataServerChild {
  public:
    // `program`: the dataserver executable; `config`: its configuration file; `service`:
    // its -mainService (0: a free port).
    DataServerChild(const std::string& program, const std::string& config,
                    const std::string& errFile, const std::string& service = "0");
    ~DataServerChild();
    DataServerChild(const DataServerChild&) = delete;
    DataServerChild& operator=(const DataServerChild&) = delete;

    int port() const { return _port; }  // 0 when the server did not report one
    pid_t pid() const { return _child ? _child->pid() : -1; }
    std::string address() const { return std::to_string(_port) + "@127.0.0.1"; }
    // SIGTERM; the exit status.
    int stop();
    // SIGKILL: the server ends at once, whatever it is doing.
    void kill();

  private:
    std::unique_ptr<Child> _child;
    int _mine = -1;
    int _port = 0;
};

class DataServerPair {
  public:
    // `peers`: the local server's RemotePeers ("{remote}" stands for the first remote
    // server's port); empty means the remote servers' addresses.
    // `remotes`: how many remote servers, each over a database of its own (the first's
    // name ends in "_remote", the others' in "_remote2", "_remote3", ...).
    // `localSettings`: more "DataServer." settings of the local server, as parameter
    // entries ("(STRING MaxRequestNodes 1000)").
    explicit DataServerPair(const std::string& program, const std::string& peers = "",
                            int remotes = 1, const std::string& localSettings = "");
    ~DataServerPair();
    DataServerPair(const DataServerPair&) = delete;
    DataServerPair& operator=(const DataServerPair&) = delete;

    bool ok() const { return _error.empty(); }
    const std::string& error() const { return _error; }
    DataServerChild& local() { return *_local; }
    DataServerChild& remote(size_t i = 0) { return *_remotes.at(i); }
    const std::string& remoteDatabase(size_t i = 0) const { return _remoteDbs.at(i); }
    // Runs SQL on a remote database (psql, stops at the first error); "" or the error.
    std::string remoteSql(const std::string& sql, size_t i = 0) const;
    // What the servers wrote to their standard error so far.
    std::string logs() const;

  private:
    ScratchDir _dir;
    std::vector<std::unique_ptr<EnvVar>> _env;
    std::vector<std::string> _remoteDbs;
    std::string _error;
    std::vector<std::unique_ptr<DataServerChild>> _remotes;
    std::unique_ptr<DataServerChild> _local;
};

}  // namespace tvtest
