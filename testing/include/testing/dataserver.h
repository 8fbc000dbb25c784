// The stand-in data server of the tests: testing/fake_dataserver.py (its scenarios are at
// its top), run as a Python peer on a free loopback port.
#pragma once

#include <string>
#include <vector>

#include "testing/peer.h"

namespace tvtest {

// The script playing one scenario, with the scenario's steps as further arguments.
class FakeDataServer {
  public:
    explicit FakeDataServer(const std::string& scenario,
                            const std::vector<std::string>& steps = {});
    bool started() const { return !port_.empty(); }
    // "<port>@127.0.0.1".
    std::string address() const { return port_ + "@127.0.0.1"; }

    // Waits for the scenario to end: true when it passed. `queries` gets the texts the
    // server received, log-ins included.
    bool finish(std::vector<std::string>* queries = nullptr);
    const std::string& report() const { return report_; }

  private:
    PythonPeer child_;
    std::string port_;
    std::string report_;
};

}  // namespace tvtest
