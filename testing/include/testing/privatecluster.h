// A PostgreSQL cluster of the test's own (db/cluster in a fresh folder under /tmp), for tests
// that stop and start the server. While it lives PGHOST and PGPORT name it, so the test
// database (testing/database.h) is cloned from its template when first opened after it and
// every child program connects to it. It stops and goes with the object.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "testing/program.h"

namespace tvtest {

class PrivateCluster {
  public:
    // Makes and starts the cluster; error() says why when it could not, also when the test
    // database of this process already lives on another server (run such a test in a
    // process of its own, as CTest does).
    PrivateCluster();
    ~PrivateCluster();
    PrivateCluster(const PrivateCluster&) = delete;
    PrivateCluster& operator=(const PrivateCluster&) = delete;

    bool ok() const { return _error.empty(); }
    const std::string& error() const { return _error; }
    const std::string& folder() const { return _dir; }

    // db/cluster stop (a fast shutdown: every session ends) and start; "" or the failure.
    std::string stop();
    std::string start();
    std::string restart();

  private:
    std::string cluster(const std::string& verb);

    std::string _dir;
    std::string _error;
    std::string _user = "telvora";
    std::optional<std::string> _password;
    std::unique_ptr<EnvVar> _extproc;
    std::unique_ptr<EnvVar> _host;
    std::unique_ptr<EnvVar> _port;
};

}  // namespace tvtest
