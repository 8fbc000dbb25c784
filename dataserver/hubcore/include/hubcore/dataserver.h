// DataServer: the data server of a process. So far it holds the server's result cache,
// which the controllers run their queries through, and its bound port.
#pragma once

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

  protected:
    void boundPort(int port) { _port = port; }

  private:
    DataCache _dataCache;
    int _port = -1;
};
