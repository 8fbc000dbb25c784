// CvSaClientServer: the listening socket of the alarm engine. Each accepted connection
// carries one SOFTALARM request, read once its frame is complete (on the job generator's
// dispatcher; a connection that has sent no complete frame within 10 s is closed without
// an answer). A valid request becomes a CvSaJob with one CvSaTask per TASK and goes to the
// generator's processJob; the job then owns the connection and answers on it. A rejected
// request is traced under "CvSaJobGenerator::run()" (the request's text cut to a few KB)
// and its connection closed.
//
//   <SOFTALARM><JOB Id="7" Time="2024/03/15 14:00:00"><TASK Id="11"/>...</JOB></SOFTALARM>
#pragma once

#include <memory>
#include <vector>

#include "alarminputs/input.h"
#include "kitext/getdate.h"
#include "kitext/rwestring.h"
#include "sockipc/socketstream.h"

class CvSaJobGenerator;
class CvXMLElement;
class CvSaClientConnection;

// What a request asks for.
struct CvSaJobRequest {
    RWEString id;  // empty: the job gets the next internal id
    GetDate time;
    std::vector<int> taskIds;  // the TASK elements with an Id, in order
};

class CvSaClientServer : public CvSaInput, public ServerSocketStream {
  public:
    // Listens on the service (name or port) at 127.0.0.1, or at the address CV_BIND_ADDRESS
    // names, registered with the dispatcher. CvException "Unable to monitor service ..."
    // when the socket cannot be set up.
    CvSaClientServer(CvSaJobGenerator& jobGenerator, const char* service, Dispatcher* dispatcher);
    ~CvSaClientServer() override;

    // Accepts one connection and registers it with the dispatcher.
    void readable() override;
    // A listening socket carries no frames: readable means a connection waits.
    bool gather() override { return true; }
    int64_t dueIn() const override { return -1; }
    // Frees the connections that are done.
    void dispatched() override;

    // Reads the request of the stream's connection (descriptor fd) once its frame is
    // there, builds the job and hands it over. Every failure is traced and closes fd
    // (through the job when one exists).
    void processConnection(ClientSocketStream& stream, int fd);
    // The request read from the stream, parsed (caller owns it); CvException with the
    // rejection text otherwise.
    CvXMLElement* getMessage(ClientSocketStream& stream);

    // The request text parsed and checked: the root, the first JOB, its TASKs and Time.
    static CvXMLElement* parseCommand(const RWEString& text);
    static CvSaJobRequest readRequest(const CvXMLElement& root);

    const RWEString& serviceName() const { return _serviceName; }
    // The port listened on.
    int port() const;
    // How long a connection may take to send its request.
    static constexpr int kRequestMillis = 10000;

  private:
    friend class CvSaClientConnection;
    void serve(CvSaClientConnection& connection);

    RWEString _serviceName;
    CvSaJobGenerator& _jobGenerator;
    std::vector<std::unique_ptr<CvSaClientConnection>> _connections;
};
