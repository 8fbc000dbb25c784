// A child program joined to its parent by a private stream socket pair. The child's
// command line ends with "-socket" and the number of its end; the parent's end is a
// socket stream registered with the given dispatcher, owned by this object and
// close-on-exec, so no other child inherits it and the child sees end-of-file when the
// parent lets go. Both directions carry framed messages.
#pragma once

#include <memory>

#include "kitext/rwestring.h"
#include "sysutil/childprocess.h"

class Dispatcher;
class SocketStream;

class SocketStreamChildProcess : public ChildProcess {
  public:
    SocketStreamChildProcess(Dispatcher* dispatcher, ChildProcessManager* manager);
    // Deletes the stream (closing the parent's end), then leaves the manager.
    ~SocketStreamChildProcess() override;

    Dispatcher* dispatcher() const { return _dispatcher; }

    // Starts `name` (searched along PATH) with the entries of `args` (null-terminated;
    // when empty, the name alone), then "-socket" and the child's descriptor number. 1
    // when started (with `wait` non-zero: once it has ended), 0 on any failure, which is
    // reported on errorStream(). A stream of an earlier child is replaced.
    int fork(const char* name, char* const* args, int wait) override;
    // The parent's stream over `descriptor`; default a ClientSocketStream on the
    // dispatcher. fork() makes the stream own the descriptor.
    virtual SocketStream* createSocketStream(int descriptor);

    // One text frame; 1 when sent. 0 without a stream or for an empty text; a failed
    // send drops the stream.
    int send(RWEString text);
    // Reads the next frame's text (at once: nothing pending leaves `text` unchanged).
    // 1 while the stream is good afterwards; otherwise the stream is dropped and 0.
    int receive(RWEString& text);
    // Waits up to `timeout` ms (negative counts as 0) for a frame and returns its text;
    // empty when the connection turned out closed (the stream is then dropped). Raises
    // CvException "No connection to child.", "Timed out waiting for data on stream." or
    // "Broken connection waiting for data on stream.".
    RWEString waitForMessage(int timeout);

    // Children started from now on are killed (SIGKILL) when this process dies, also when
    // it is killed itself; a child whose parent had already gone by its start ends at once.
    void endWithParent() { _endWithParent = true; }
    // Children started from now on lead a process group of their own, so that what they
    // start can be ended with them (killGroup) without reaching this process.
    void leadOwnGroup() { _ownGroup = true; }
    // `signal` to the child's process group while the child is not reaped; 1 when sent.
    int killGroup(int signal);

  protected:
    // The parent's stream; null before the first start and after a failure.
    SocketStream* stream() const { return _stream.get(); }

  private:
    // A failed stream (already dropped from its dispatcher) is kept until the next failure
    // or the end: the failing call may come from that stream's own handler, which the
    // dispatcher goes on using once the handler returns.
    void retireStream();

    Dispatcher* _dispatcher;
    std::unique_ptr<SocketStream> _stream;
    std::unique_ptr<SocketStream> _retired;
    bool _endWithParent = false;
    bool _ownGroup = false;
};
