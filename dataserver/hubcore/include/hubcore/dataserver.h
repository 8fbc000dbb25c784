// DataServer: the data server of a process. So far it holds the server's result cache,
// which the controllers run their queries through.
#pragma once

#include "hubcore/datacache.h"

class DataServer {
  public:
    DataServer() = default;
    DataServer(const DataServer&) = delete;
    DataServer& operator=(const DataServer&) = delete;
    virtual ~DataServer() = default;

    DataCache& dataCache() { return _dataCache; }

  private:
    DataCache _dataCache;
};
