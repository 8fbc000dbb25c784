// A GATEWAY query through the data server: 100,000 cells under 1,000 BSCs (the gateway
// query path's fixture) asked with a filter and three data members by a DSConnection on
// loopback, answered by the gateway query controller (scenario query, read locks, DATASET
// text, the result stream); rows per second, to set against bench_gwqueries'
// walkAndDatasetText. And one update of CELL with 100 registered references on 10 queries:
// the update and the re-evaluation with its notices, against the reload alone.
#include <benchmark/benchmark.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "domtree/xmlio.h"
#include "eventhub/eventgroup.h"
#include "gwinputs/eventinternal.h"
#include "gwmodel/events.h"
#include "gwmodel/gateway.h"
#include "gwmodel/package.h"
#include "gwmodel/relations.h"
#include "gwquery/gatewaycontroller.h"
#include "gwquery/gatewayquery.h"
#include "gwquery/gatewayupdate.h"
#include "hubclient/dsconnection.h"
#include "hubcore/dataserver.h"
#include "hubcore/dscontext.h"
#include "hubcore/querycontrollermanager.h"
#include "paramsets/configmanager.h"
#include "sysutil/formfile.h"
#include "sysutil/loguser.h"

namespace {

constexpr int kCells = 100000;
constexpr int kBscs = 1000;

class QuietLog : public LogUser {
  public:
    void log(const char*, VerbosityLevel) override {}
    ErrorResponse logError(const char*, const char*) override { return ErrorResponse(1, 0); }
    std::ostream& errorStream() override { return std::cerr; }
    int currentExitStatus() override { return 0; }
};

// Drops the notices (the clients of a real server would get them).
class NoticeSink : public EventLocal {
  public:
    void addEvent(const CvEvent&) override { ++count; }
    ~NoticeSink() override { resign(); }
    std::atomic<long> count{0};
};

CvRowRef row(CvObjectBody* o) {
    return o->rowRef();
}

// The controller's gateway filled in place (its definition file does not exist).
struct Served {
    FormFileEntry entry;
    GatewayQueryController* controller = nullptr;
    std::unique_ptr<DataServer> server;
    std::thread serving;
    Served() {
        entry.readFromString("(GATEWAY.B /nonexistent/bench-definition)");
        controller = new GatewayQueryController(entry);
        CvGateway& g = controller->gateway();
        CvPackage* bsc = g.addPackage("BSC");
        CvPackage* cell = g.addPackage("CELL");
        bsc->addAttributeColumn("Id", INT);
        bsc->addIndex("byId", "unique", "hashed")->addField("Id");
        cell->addAttributeColumn("Id", INT);
        cell->addAttributeColumn("BSCID", INT);
        cell->addAttributeColumn("NAME", STRING);
        cell->addAttributeColumn("X", DOUBLE);
        cell->addIndex("byId", "unique", "hashed")->addField("Id");
        CvRelationSpec up("bsc", "BSC", "byId", "cells", 1, 0);
        up.addColumnName("BSCID");
        cell->addRelation(up);
        g.createRelationColumns();
        bsc->makeRoom(kBscs);
        for (int i = 0; i < kBscs; ++i) {
            const CvRowRef r = row(bsc->createManagedObject());
            bsc->column("Id")->segment(r.segment)->setInt(r.row, i);
        }
        cell->makeRoom(kCells);
        for (int i = 0; i < kCells; ++i) {
            const CvRowRef r = row(cell->createManagedObject());
            cell->column("Id")->segment(r.segment)->setInt(r.row, i);
            cell->column("BSCID")->segment(r.segment)->setInt(r.row, (i * 7) % kBscs);
            const std::string name = "cell-" + std::to_string(i);
            cell->column("NAME")->segment(r.segment)->setString(r.row, name.c_str());
            cell->column("X")->segment(r.segment)->setDouble(r.row, (i % 100) * 0.5);
        }
        g.buildIndexes();
        g.buildRelations();
        QueryControllerManager& manager = QueryControllerManager::getInstance();
        // Not init: that would load the gateway from its (missing) definition.
        controller->setConcurrency(4);
        manager.newController(controller);
        server = std::make_unique<DataServer>("0", 0, 0);
        manager.setDataServer(*server);
        serving = std::thread([this] { server->serveConnections(); });
    }
    std::string address() const { return std::to_string(server->port()) + "@127.0.0.1"; }
};

Served& served() {
    static Served* s = new Served;  // lives as long as the process
    return *s;
}

const char* const cellQuery =
    R"(<QUERY Type="GATEWAY.B"><CLASS Name="BSC"/><CLASS Name="CELL"><FILTER>X &lt; 45</FILTER>
       <DATAMEMBER Name="Id">Id</DATAMEMBER><DATAMEMBER Name="NAME">NAME</DATAMEMBER>
       <DATAMEMBER Name="X">X</DATAMEMBER></CLASS></QUERY>)";

void queryThroughTheServer(benchmark::State& state) {
    Served& s = served();
    QuietLog log;
    DSConnection connection(s.address().c_str(), 120000, log, 0);
    CvPackage* cell = s.controller->gateway().findPackage("CELL");
    unsigned long loaded = 3000000000UL;
    size_t bytes = 0;
    for (auto _ : state) {
        // A new load time: the answer is computed again, not served from the cache.
        RWTime t(++loaded);
        cell->setLoadTime(&t);
        const RWEString answer = connection.runQueryString(RWEString(cellQuery));
        bytes = answer.length();
        if (bytes < 1000) state.SkipWithError("short answer");
    }
    // The filter keeps 90 of every 100 cells; the BSCs are written too.
    const int64_t rows = kCells * 9 / 10;
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * rows);
}
BENCHMARK(queryThroughTheServer)->Unit(benchmark::kMillisecond)->UseRealTime();

// One CELL update of a gateway with `refs` registrations on 10 queries; with refs 0 the
// reload alone. The reload replaces CELL's objects from a DATASET of 1,000 cells.
void updateWithRegistrations(benchmark::State& state) {
    Served& s = served();
    NoticeSink notices;
    const int refs = static_cast<int>(state.range(0));
    DataServerContext context(s.server.get(), nullptr, DataContent::XML, 1);
    std::vector<std::unique_ptr<GatewayQuery>> held;
    for (int i = 0; i < refs; ++i) {
        const std::string request = "<QUERY Type=\"GATEWAY.B\"><CLASS Name=\"CELL\"><FILTER>X &lt; " +
                                    std::to_string(i % 10 + 1) + "</FILTER><DATAMEMBER Name=\"NAME\"/></CLASS>"
                                    "<REGISTER_EVENTS QueryId=\"r" + std::to_string(i) + "\" EventId=\"bench\"/></QUERY>";
        std::unique_ptr<CvXMLElement> e(CvXMLio::elementFromString(request.c_str(), nullptr));
        auto q = std::make_unique<GatewayQuery>(*s.controller, "GATEWAY.B");
        q->readEntry(*e);
        q->data(CacheData(RWEString("r"), CacheData::New, 0, nullptr));
        q->id(context);
        q->run(context);
        held.push_back(std::move(q));
    }
    int round = 0;
    for (auto _ : state) {
        // Every refresh notices a change: the references' pending flags are cleared.
        state.PauseTiming();
        for (auto& q : held) q->scenarioQueryRef(context)->run(s.controller->gateway(), 1);
        // New names each round, so that every registration sees a change.
        std::string dataset = "<Event Id=\"" + s.controller->gatewayHandler().name().str() +
                              "\"><DATASET Separator=\"|\"><SCHEMA><CLASS Name=\"CELL\"><DATAMEMBER Name=\"Id\"/>"
                              "<DATAMEMBER Name=\"BSCID\"/><DATAMEMBER Name=\"NAME\"/><DATAMEMBER Name=\"X\"/>"
                              "</CLASS></SCHEMA><DATA>";
        ++round;
        for (int i = 0; i < 1000; ++i)
            dataset += "<OBJECT Class=\"CELL\"><![CDATA[" + std::to_string(i) + "|" + std::to_string(i % kBscs) +
                       "|n" + std::to_string(round) + "-" + std::to_string(i) + "|1]]></OBJECT>";
        dataset += "</DATA></DATASET></Event>";
        std::unique_ptr<CvXMLElement> message(CvXMLio::elementFromString(dataset.c_str(), nullptr));
        state.ResumeTiming();
        EventGroup group;
        group.events().insert(new CvEvent(*message));
        s.controller->processEventGroup(group, RWBitVec(1, true));
    }
    state.counters["notices"] = static_cast<double>(notices.count.load());
}
BENCHMARK(updateWithRegistrations)->Arg(0)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
