// The independent data server of the instance-name fetch (instancenames_peer.py) as a
// child process: its address, and its output once it has ended.
#pragma once

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "testing/cvpm.h"
#include "testing/peer.h"

namespace enginetest {

// The peer of one scenario; its output once it has ended.
class Peer {
  public:
    Peer(const std::string& mode, int failures, int connections)
        : _child(std::string(std::getenv("TELVORA_SOURCE_DIR") ? std::getenv("TELVORA_SOURCE_DIR")
                                                               : ".") +
                     "/reporting/reportcore/tests/instancenames_peer.py",
                 {mode, std::to_string(failures), std::to_string(connections)}),
          _port(_child.awaitPort()) {}
    std::string address() const { return _port + "@127.0.0.1"; }
    bool started() const { return !_port.empty(); }
    // Waits until the peer has query `n` (counted from 1).
    bool awaitQuery(int n, int seconds) {
        return _child.awaitText("QUERY " + std::to_string(n) + "\n", seconds);
    }
    // True when the peer passed; the lines of a kind ("Q", "N", "E") unquoted.
    bool finish() {
        std::string out;
        const int status = _child.finish(90, &out);
        report = out;
        size_t at = 0;
        for (size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
            const std::string line = out.substr(at, nl - at);
            if (line.size() > 2 && line[1] == ' ' && line[2] == '"')
                lines[line.substr(0, 1)].push_back(tvtest::FakeCvpm::unjson(line.substr(2)));
        }
        return status == 0 && out.find("\nok\n") != std::string::npos;
    }
    std::map<std::string, std::vector<std::string>> lines;
    std::string report;

  private:
    tvtest::PythonPeer _child;
    std::string _port;
};

}  // namespace enginetest
