// DataServer: the data server of a process. So far it holds the server's result cache,
// which the controllers run their queries through, its bound port, its health flag and
// its recycle request.
#pragma once

#include <atomic>

#include "hubcore/datacache.h"

class DataServer {
  public:
    DataServer() = default;
    DataServer(const DataServer&) = delete;
    DataServer& operator=(const DataServer&) = delete;
    virtual ~DataServer() = default;

    DataCache& dataCache() { return _dataCache; }
    // The port of the data socket; -1 before a bind.
    int port() const { return _port; }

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

  protected:
    void boundPort(int port) { _port = port; }

  private:
    DataCache _dataCache;
    int _port = -1;
    std::atomic<bool> _happy{true};
    std::atomic<bool> _recycle{false};
};
