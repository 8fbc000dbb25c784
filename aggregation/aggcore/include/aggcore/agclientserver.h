// CvAgClientServer: the aggregator's command port. It listens on a named service (on the
// address of CV_BIND_ADDRESS, 127.0.0.1 when unset), accepts one connection per command,
// reads one framed AGGREGATOR document and hands the job it names, with the connection,
// to the job generator, which reports the job's progress on it. Commands are gathered
// without blocking by the dispatcher's loop, each within 10 s of its accept, so a slow or
// silent client delays no other. A bad command is traced (the command's text cut to a few
// KB) and its connection closed.
//
//   <AGGREGATOR><JOB Id="42" Time="2004/01/02 03:04:05"><TASK Id="1"/>...</JOB></AGGREGATOR>
//
// Trace switch (read at load, on when set): CV_AG_CLIENTSERVER_TRACE.
#pragma once

#include <chrono>
#include <list>
#include <memory>

#include "kit/collectable.h"
#include "kitext/rwestring.h"
#include "sockipc/socketstream.h"

class CvAgJobGenerator;
class CvAgClientServer;
class CvXMLElement;

// One accepted connection until its command is read: gathers the frame as it arrives and
// is served once it is complete, the connection ends or its deadline passes.
class CvAgCommandConnection : public ClientSocketStream {
  public:
    CvAgCommandConnection(int fd, Dispatcher* dispatcher, CvAgClientServer& server,
                          std::chrono::milliseconds wait);

    bool gather() override;
    int64_t dueIn() const override;
    void readable() override;

    // Ends the stream: closes the descriptor while the stream still owns it, else only
    // forgets it. Afterwards the server may destroy the object.
    void finish();
    bool finished() const { return finished_; }
    bool expired() const;

  private:
    CvAgClientServer& server_;
    std::chrono::steady_clock::time_point deadline_;
    bool finished_ = false;
};

class CvAgClientServer : public RWCollectable, public ServerSocketStream {
  public:
    // How long a client may take from its accept to the end of its command.
    static constexpr int kCommandWaitMs = 10000;

    // Listens on the service (a name or a port number, "0" for any free port) and registers
    // with the dispatcher; CvException "Unable to monitor service ..." when it cannot.
    CvAgClientServer(CvAgJobGenerator& generator, const char* service, Dispatcher* dispatcher);
    // Closes the connections still waiting for their command.
    ~CvAgClientServer() override;

    // Reaps the connections that are done; true when a connection waits to be accepted.
    bool gather() override;
    int64_t dueIn() const override;
    // Accepts one connection and lets the dispatcher gather its command.
    void readable() override;

    // Serves a connection whose command is complete, ended or late; failures are traced
    // and close the connection unless a job already owns it.
    void serve(CvAgCommandConnection& connection);
    // Reads the command and hands its job to the generator.
    void processConnection(ClientSocketStream& stream);
    // The command's tree (owned by the caller), never null: CvException instead.
    CvXMLElement* getMessage(ClientSocketStream& stream);

    RWEString serviceName() const { return service_; }
    // The bound port.
    int port() const;
    int pendingConnections() const { return static_cast<int>(connections_.size()); }
    // CV_BIND_ADDRESS when set and not empty, else "127.0.0.1".
    static RWEString listenAddress();

  private:
    void reap();

    RWEString service_;
    CvAgJobGenerator& generator_;
    std::list<std::unique_ptr<CvAgCommandConnection>> connections_;
};
