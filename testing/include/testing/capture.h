// What the code under test writes on the process's standard streams, captured at the
// streams themselves (no descriptor games): std::cout, or std::cerr with std::clog and
// the trace lines. The streams' buffers change hands under the system's output lock, so
// a line that another thread writes under the lock lands whole on one side.
//
// Text written straight to a descriptor (a forked child, a signal handler, stdio) is not
// seen here: DescriptorCapture (testing/program.h) takes the descriptor instead.
#pragma once

#include <iosfwd>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace tvtest {

class StreamCapture {
  public:
    enum Which {
        Out,  // std::cout
        Err,  // std::cerr, std::clog and the installed log stream (the trace lines)
    };
    // Collects into the capture's own buffer: text() and take().
    explicit StreamCapture(Which which);
    // Sends the streams into `sink` (owned by the caller, outliving the capture) instead.
    StreamCapture(Which which, std::streambuf* sink);
    // Gives the streams their buffers back (see stop()).
    ~StreamCapture();
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;

    // What arrived so far in the own buffer.
    std::string text() const;
    // The same, and the buffer starts afresh.
    std::string take();
    // Gives the streams their buffers back now; text() stays readable. A stream whose
    // buffer the code under test replaced meanwhile is left as it is.
    void stop();

  private:
    std::stringbuf _own;
    std::streambuf* _sink;
    std::vector<std::pair<std::ostream*, std::streambuf*>> _saved;
};

// The two captures by name.
class CaptureStdout : public StreamCapture {
  public:
    CaptureStdout() : StreamCapture(Out) {}
};
class CaptureStderr : public StreamCapture {
  public:
    CaptureStderr() : StreamCapture(Err) {}
};

// The same as a pair of calls, for a capture that spans statements a scope cannot hold:
// captureStdout() starts one (ending an open one), capturedStdout() ends it and returns
// what arrived ("" when none was open). A capture still open when a test ends is ended.
void captureStdout();
std::string capturedStdout();
void captureStderr();
std::string capturedStderr();

}  // namespace tvtest
