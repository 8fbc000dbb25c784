// The one stand-in process manager of the tests: testing/fake_cvpm.py (its usage is at
// its top), run as a Python peer on a free loopback port; and the real cvpm program on a
// loopback port, with no service started.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "testing/peer.h"
#include "testing/program.h"

namespace tvtest {

// One text frame the stand-in received.
struct CvpmFrame {
    double at;  // seconds after the connection
    std::string text;
};

class FakeCvpm : public PythonPeer {
  public:
    // The stand-in's arguments (options, then its answers); waits for its port.
    explicit FakeCvpm(const std::vector<std::string>& args = {});

    static const char* script();
    const std::string& port() const { return _port; }
    // The port and "@127.0.0.1": what a client connects to.
    std::string address() const { return _port + "@127.0.0.1"; }
    // Waits for the stand-in to end (its clients closed) and answers every frame it
    // received, in order; its whole output goes to `output` when given. A stand-in that
    // did not end well fails the test.
    std::vector<CvpmFrame> frames(std::string* output = nullptr);

    // The next line the stand-in prints within `seconds`: a FRAME line's text, any other
    // line ("CLOSE", "END") as it stands; "" when none came.
    std::string next(int seconds);

    // The text of a FRAME line's JSON string (the escapes Python writes for latin-1).
    static std::string unjson(const std::string& json);
    // "--push" before each step: the stand-in's steps after its connect answer.
    static std::vector<std::string> pushing(const std::vector<std::string>& steps);

  private:
    std::string _port;
};

// The program `cvpm` (a path) serving a free loopback port, its daily log and its settings'
// folders in `folder`, RS_DS_PORT empty (no report data server) and the fx probe off;
// waits until it listens (a start that fails fails the test). Ended with the object.
class RealCvpm {
  public:
    RealCvpm(const std::string& cvpm, const std::string& folder);
    const std::string& port() const { return _port; }
    // The program's process id.
    int pid() const { return _child->pid(); }
    // The daily log so far.
    std::string log() const;

  private:
    std::string _folder;
    std::string _port;
    std::unique_ptr<Child> _child;
};

}  // namespace tvtest
