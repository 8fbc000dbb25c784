// The data-server host of the tests: process control first, the parameter file's DEFAULT
// set current, one DataServer, the test controllers, the configuration entry, then run.
//   hubcore_host [-params FILE] [-port SERVICE] [-ports N] [-orphan] CONFIG
// Exit 2: the configuration could not be read (message on standard error); exit 3: the
// server is not usable after construction; else 0 after the orderly termination.
//
// Test controllers: ECHO answers its request's XML text; SLOW waits (at cancellation
// points) for the file SLOW.File or SLOW.Millis milliseconds, then answers "run N" with N
// the process-wide count of its runs; FAIL raises its Message (attribute, else the
// parameter FAIL.Message); GATEWAY answers "gateway " and its request's XML text.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "domtree/xmlio.h"
#include "hubcore/dataquery.h"
#include "hubcore/dataserver.h"
#include "hubcore/externalquery.h"
#include "hubcore/processcontrol.h"
#include "hubcore/querycontroller.h"
#include "hubcore/querycontrollermanager.h"
#include "hubcore/serverstream.h"
#include "hubcore/systemquery.h"
#include "hubcore/userquery.h"
#include "kit/thread.h"
#include "kitext/exception.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "sysutil/formfile.h"

namespace {

std::atomic<int> slowRuns{0};

RWEString parameter(DataQuery& q, const char* name) {
    RWEString text;
    q.configuration().parameterValueAsString(name, text, nullptr);
    return text;
}

// Answers the request as it came (before its SET_VALUE parts went into its parameters).
class EchoQuery : public DataQuery {
  public:
    using DataQuery::DataQuery;
    int readEntry(CvXMLElement& request) override {
        _received = CvXMLio::writeToString(&request);
        return DataQuery::readEntry(request);
    }
    int run(DataServerContext&) override {
        data().append(queryType() == "GATEWAY" ? "gateway " + _received : _received);
        return 1;
    }

  private:
    RWEString _received;
};

class SlowQuery : public DataQuery {
  public:
    SlowQuery(const RWEString& type, DataServer* server) : DataQuery(type), _server(server) {}
    int run(DataServerContext&) override {
        const RWEString file = parameter(*this, "SLOW.File");
        const RWEString millis = parameter(*this, "SLOW.Millis");
        const auto until =
            std::chrono::steady_clock::now() +
            std::chrono::milliseconds(millis.isNull() ? 0 : std::atol(millis.data()));
        // Cancellation points: the wait ends when the server stops.
        for (;;) {
            rwServiceCancellation();
            if (_server && !_server->happy()) throw DSServerStopping();
            if (!file.isNull() ? access(file.data(), F_OK) == 0
                               : std::chrono::steady_clock::now() >= until)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(file.isNull() ? 1 : 5));
        }
        data().append("run " + std::to_string(++slowRuns));
        return 1;
    }

  private:
    DataServer* _server;
};

class FailQuery : public DataQuery {
  public:
    using DataQuery::DataQuery;
    int run(DataServerContext&) override {
        RWEString message = request().getAttribute("Message");
        if (message.isNull()) message = parameter(*this, "FAIL.Message");
        throw CvException(message.isNull() ? RWEString("FAIL") : message);
    }
};

// The parenthesised form: the first value names the request (ECHO) or its stored query.
std::string rules(const char* type, const char* firstValue) {
    return std::string("(ENTRY ") + type + " QUERY (STRINGS (ATTRIBUTE " + firstValue +
           " all)) (SUBENTRIES (ENTRY ID QueryId)"
           " (ENTRY SET_VALUE SET_VALUE (STRINGS (ATTRIBUTE Name) (ATTRIBUTE Value all)))"
           " (ENTRY .*)))";
}

template <class Query>
class TestController : public QueryController {
  public:
    TestController(const char* type, const char* firstValue) : QueryController(type) {
        setTranslationRules(rules(type, firstValue).c_str());
    }
    DataQuery* newQuery() override {
        if constexpr (std::is_same_v<Query, SlowQuery>)
            return new SlowQuery(_type, &dataServer());
        else
            return new Query(_type);
    }
    // Its stored queries may hold anything.
    void contributeSyntax(FormFileEntry& syntax) override {
        FormFileEntry* queries = syntax.namedentry("QUERIES", 0);
        if (!queries) return;
        auto* rule = new FormFileEntry;
        rule->readFromString(("(" + _type.str() + " 0 -1 0 -1 (.* 0 -1 0 -1 recurse))").c_str());
        queries->newentry(rule, -1);
    }
};

// ---- Controller wiring -------------------------------------------------------------
// The one place where the host's controllers are made, in the server's wiring order:
// SYSTEM first, then the gateway controllers, then USER (for a CLIENTS entry), then one
// EXTERNAL.* controller per entry. The test controllers stand in the gateway step.
void addQueryControllers(FormFileEntry& config, DataServer& server) {
    QueryControllerManager& manager = QueryControllerManager::getInstance();
    // 1. SYSTEM.
    addSystemController(manager);
    // 6. The gateway step: the test controllers.
    server.newController(new TestController<EchoQuery>("ECHO", "Name"));
    server.newController(new TestController<SlowQuery>("SLOW", "Id"));
    server.newController(new TestController<FailQuery>("FAIL", "Message"));
    server.newController(new TestController<EchoQuery>("GATEWAY", "Name"));
    // 8. USER for a CLIENTS entry.
    UserQueryController::addFromConfiguration(config);
    // 9. EXTERNAL.*, one per entry.
    addExternalControllers(manager, config);
}
// ---- end of the controller wiring ---------------------------------------------------

int usage() {
    std::cerr << "usage: hubcore_host [-params FILE] [-port SERVICE] [-ports N] [-orphan] CONFIG\n";
    return 2;
}

bool readForm(const std::string& path, FormFileEntry& entry) {
    std::ifstream in(path);
    bool empty = false;
    return in && entry.readWhole(in, empty) && !empty;
}

}  // namespace

int main(int argc, char** argv) {
    ProcessControl::getInstance();
    std::string params, port = "0", config;
    int ports = 0, orphan = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-params" && i + 1 < argc) {
            params = argv[++i];
        } else if (a == "-port" && i + 1 < argc) {
            port = argv[++i];
        } else if (a == "-ports" && i + 1 < argc) {
            ports = std::atoi(argv[++i]);
        } else if (a == "-orphan") {
            orphan = 1;
        } else if (config.empty() && a[0] != '-') {
            config = a;
        } else {
            return usage();
        }
    }
    if (config.empty()) return usage();

    ConfigurationManager manager;
    FormFileEntry sets;
    if (params.empty()) {
        sets.readFromString("(CONFIGURATIONS (DEFAULT host) (CONFIGURATION host (VALUES)))");
    } else if (!readForm(params, sets)) {
        std::cerr << "hubcore_host: cannot read parameter file " << params << "\n";
        return 2;
    }
    manager.readEntry(sets, 1, 1);

    int status = 0;
    {
        std::unique_ptr<DataServer> server;
        try {
            server = std::make_unique<DataServer>(port.c_str(), ports, orphan);
        } catch (CvException& e) {
            std::cerr << "hubcore_host: " << e.why() << "\n";
            return 3;
        }
        if (!server->happy()) return 3;
        FormFileEntry entry;
        if (!readForm(config, entry)) {
            std::cerr << "hubcore_host: cannot read configuration " << config << "\n";
            return 2;
        }
        addQueryControllers(entry, *server);
        try {
            server->readEntry(entry);
        } catch (CvException& e) {
            std::cerr << e.why() << "\n";
            return 2;
        }
        server->configFileName(config.c_str());
        std::printf("hubcore_host: port %d\n", server->port());
        std::fflush(stdout);
        server->run();
        ProcessControl::requestTerminate(true);
    }
    ProcessControl::releaseInstance();
    return status;
}
