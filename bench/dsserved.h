// The server side of the data-server benchmarks: one DataServer of the program on a free
// loopback port, serving on a thread of its own, with the benchmark's query controllers.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "hubcore/dataquery.h"
#include "hubcore/dataserver.h"
#include "hubcore/querycontroller.h"
#include "hubcore/querycontrollermanager.h"
#include "paramsets/configmanager.h"
#include "sysutil/formfile.h"

namespace dsbench {

// A controller of one query class under a query type.
template <class Q>
class Controller : public QueryController {
  public:
    explicit Controller(const char* type) : QueryController(type) {}
    DataQuery* newQuery() override { return new Q(_type); }
};

// `values`: the VALUES entries of the server's one parameter set; `controllers` are added
// before the server starts.
struct ServedDataServer {
    template <class... C>
    explicit ServedDataServer(const std::string& values, C*... controllers) {
        FormFileEntry sets;
        sets.readFromString(("(CONFIGURATIONS (DEFAULT b) (CONFIGURATION b (VALUES " + values + ")))").c_str());
        manager.readEntry(sets, 1, 1);
        manager.currentConfiguration("b", 1);
        (QueryControllerManager::getInstance().newController(controllers), ...);
        server = std::make_unique<DataServer>("0", 0, 0);
        server->initControllers();
        serving = std::thread([this] { server->serveConnections(); });
    }
    ~ServedDataServer() {
        server->terminate();
        serving.join();
    }
    ConfigurationManager manager;
    std::unique_ptr<DataServer> server;
    std::thread serving;
};

}  // namespace dsbench
