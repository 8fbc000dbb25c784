// DataServer: the data server of a process: its result cache, which the controllers run
// their queries through, the listening data socket and the threads that serve the client
// connections within the connection limit, the health flag and the recycle request.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "hubcore/datacache.h"
#include "kitext/rwestring.h"
#include "kitext/smartptr.h"

class CvException;
class DataServerContext;
class MTServerSocketStream;
class ServerSocket;
namespace hubcore {
class ServiceClock;
}

class DataServer {
  public:
    // A server without a data socket (the controllers' own tests use it).
    DataServer();
    // Binds the first free port of `port` and the `portCount` ports after it, on
    // "DataServer.BindAddress" (default: SocketSettings::serviceAddress(), "0.0.0.0" for
    // every address), and takes the connection limit from the raised open-file limit, at
    // most "DataServer.MaxConnections" (1024).
    DataServer(const char* port, int portCount, int exitWhenOrphaned);
    DataServer(const DataServer&) = delete;
    DataServer& operator=(const DataServer&) = delete;
    // Stops serving (terminate) when that has not happened yet.
    virtual ~DataServer();

    DataCache& dataCache() { return _dataCache; }
    // The port of the data socket; -1 before a bind.
    int port() const { return _port; }
    // The descriptor of the data socket (negative when nothing is bound) and whether a
    // later port than the first was taken.
    int socketResult() const { return _socketResult; }
    bool portChanged() const { return _portChanged; }
    int connectionLimit() const { return _connectionLimit; }

    // The health flag: true from construction; once false the server stops serving and it
    // never becomes true again.
    bool happy() const { return _happy.load(); }
    void happy(bool value) {
        if (!value) _happy.store(false);
    }
    // Set by the recycle timer; the service loop then recycles an idle server.
    bool recycleServer() const { return _recycle.load(); }
    void recycleServer(bool value) {
        if (value) _recycle.store(true);
    }

    // One accept step: waits up to a second for a connection and starts its thread.
    void acceptStep();
    // Accept steps for as long as the server is happy.
    void serveConnections();
    // The main loop: accept steps, the orphan and fatal tests and the service states
    // ("ServiceIdleSeconds", "ServiceSizeLimitMb"), until the server is no longer happy.
    void monitorSocket();
    // The steady clock of the service states (tests step it).
    void serviceClock(hubcore::ServiceClock& clock) { _clock = &clock; }
    // Orderly stop: unhealthy, then every connection thread ends (an idle client gets
    // "Dataserver Shutdown") and is joined.
    virtual void terminate();
    // Joins the finished connection threads; answers the threads still serving.
    int cleanThreads();
    // Connections being served or waiting for their thread to be joined.
    int threadCount();

  protected:
    void boundPort(int port) { _port = port; }
    // Reads one request of a connection and answers it: an XML request goes to the
    // controller of its type and its result back on the stream. Throws DSSocketClosed when
    // the peer has gone.
    virtual void handleClientRequestSingle(MTServerSocketStream& stream,
                                           DataServerContext& context);
    // The error answer on the connection, in the client's format.
    void sendError(MTServerSocketStream& stream, DataServerContext& context, CvException& error);

  private:
    struct Connection {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    void handleClientRequest(int fd);

    DataCache _dataCache;
    int _port = -1;
    std::unique_ptr<ServerSocket> _listener;
    int _socketResult = -1;
    bool _portChanged = false;
    int _exitWhenOrphaned = 0;
    hubcore::ServiceClock* _clock = nullptr;
    int _connectionLimit = 0;
    std::atomic<int> _connectionsInUse{0};
    std::atomic<bool> _happy{true};
    std::atomic<bool> _recycle{false};
    std::atomic<bool> _terminated{false};
    std::mutex _threadsLock;
    std::list<Connection> _threads;
    std::mutex _contextsLock;
    std::vector<SmartPtr<DataServerContext>> _contexts;
};
