// The controller manager: order, look-up by type and by request, initialisation that stops
// at the first failure, the server handed to every controller, the load questions without a
// service monitor.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "domtree/xmlio.h"
#include "hubcore/dataquery.h"
#include "hubcore/dataserver.h"
#include "hubcore/dscontext.h"
#include "hubcore/querycontroller.h"
#include "hubcore/querycontrollermanager.h"
#include "kit/exceptions.h"
#include "kitext/exception.h"
#include "serviceregistry/client.h"
#include "serviceregistry/monitor.h"
#include "sysutil/formfile.h"
#include "testing/capture.h"
#include "testing/program.h"
#include "tracelog/trace.h"

namespace {

std::unique_ptr<CvXMLElement> parse(const std::string& text) {
    RWEString error;
    std::unique_ptr<CvXMLElement> e(CvXMLio::elementFromString(text, &error));
    EXPECT_TRUE(e) << error << " in " << text;
    return e;
}

// Notes each init; `failInit` makes the controller report itself not initialised.
class NotedController : public QueryController {
  public:
    NotedController(const char* type, std::vector<std::string>& inits, bool failInit = false)
        : QueryController(type), _inits(inits), _fail(failInit) {}
    DataQuery* newQuery() override { return new DataQuery(_type); }
    void init(bool registerEvents) override {
        _inits.push_back(_type.str());
        QueryController::init(registerEvents);
        if (_fail) _initialised = false;
    }

  private:
    std::vector<std::string>& _inits;
    bool _fail;
};

struct Manager {
    Manager() : manager(QueryControllerManager::getInstance()) {}
    ~Manager() { QueryControllerManager::destroyInstance(); }
    QueryControllerManager& manager;
    std::vector<std::string> inits;
};

TEST(QueryControllerManager, TypesAreListedAndFoundInOrder) {
    Manager m;
    EXPECT_EQ(m.manager.getQueryTypes(), "");
    for (const char* type : {"ADMIN", "SYSTEM", "USER"})
        m.manager.newController(new NotedController(type, m.inits));
    EXPECT_EQ(m.manager.getQueryTypes(), "ADMIN SYSTEM USER");
    EXPECT_EQ(m.manager.controllerCount(), 3);
    ASSERT_TRUE(m.manager.controller(RWEString("system")));
    EXPECT_EQ(m.manager.controller(RWEString("system"))->type(), "SYSTEM");
    EXPECT_EQ(m.manager.controller(RWEString("NOPE")), nullptr);
    EXPECT_EQ(m.manager.controller(2)->type(), "USER");
    EXPECT_THROW(m.manager.controller(3), RWBoundsErr);

    DataServerContext context(nullptr, nullptr, DataContent::XML, 1);
    EXPECT_EQ(m.manager.controllerForQuery(*parse(R"(<QUERY Type="User"/>)"), context)->type(),
              "USER");
    const struct {
        const char* request;
        const char* message;
    } refused[] = {
        {R"(<QUERY Type="nope"/>)", "query type not configured on server: nope"},
        {R"(<QUERY/>)", "query type not configured on server: "},
    };
    for (const auto& r : refused) {
        try {
            m.manager.controllerForQuery(*parse(r.request), context);
            FAIL() << r.request;
        } catch (const CvException& e) {
            EXPECT_STREQ(e.why(), r.message);
        }
    }
    FormFileEntry entry, lower;
    entry.readFromString("(SYSTEM q)");
    lower.readFromString("(system q)");
    EXPECT_EQ(m.manager.controllerForQuery(entry)->type(), "SYSTEM");
    EXPECT_EQ(m.manager.controllerForQuery(lower), nullptr);
}

TEST(QueryControllerManager, AnUnauthorisedMatchEndsTheSearch) {
    Manager m;
    m.manager.newController(new NotedController("SYSTEM", m.inits));
    m.manager.newController(new NotedController("system", m.inits));
    DataServerContext refused(nullptr, nullptr, DataContent::XML, 0);
    try {
        m.manager.controllerForQuery(*parse(R"(<QUERY Type="SYSTEM"/>)"), refused);
        FAIL();
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "Not authorized for query");
    }
}

TEST(QueryControllerManager, InitialisationStopsAtTheFirstFailure) {
    {
        Manager none;
        EXPECT_TRUE(none.manager.initialise());
    }
    Manager m;
    m.manager.newController(new NotedController("A", m.inits));
    m.manager.newController(new NotedController("B", m.inits, true));
    m.manager.newController(new NotedController("C", m.inits));
    tvtest::StreamCapture err(tvtest::StreamCapture::Err);
    EXPECT_FALSE(m.manager.initialise());
    EXPECT_EQ(m.inits, (std::vector<std::string>{"A", "B"}));
    EXPECT_NE(err.text().find("Initialization failed for controller - B"), std::string::npos)
        << err.text();
}

TEST(QueryControllerManager, EveryControllerGetsTheServer) {
    Manager m;
    DataServer server;
    auto* early = new NotedController("EARLY", m.inits);
    m.manager.newController(early);
    m.manager.setDataServer(server);
    auto* late = new NotedController("LATE", m.inits);
    m.manager.newController(late);
    EXPECT_EQ(&early->dataServer(), &server);
    EXPECT_EQ(&late->dataServer(), &server);
    EXPECT_EQ(&late->dataCache(), &server.dataCache());
}

// A stop requested by a signal goes through the controllers on its own thread while the
// start-up may still be adding them.
TEST(QueryControllerManager, ControllersAddedWhileAStopGoesThroughThem) {
    Manager m;
    std::atomic<bool> adding{true};
    std::thread stopper([&] {
        while (adding.load()) {
            m.manager.terminate();
            EXPECT_GE(m.manager.getThreadCount(), 0);
            m.manager.cleanupThreads();
        }
    });
    for (int i = 0; i < 2000; ++i) {
        RWEString type("T");
        type += std::to_string(i).c_str();
        m.manager.newController(new QueryController(type));
    }
    adding.store(false);
    stopper.join();
    EXPECT_EQ(m.manager.controllerCount(), 2000);
    EXPECT_EQ(m.manager.controller(1999)->type(), "T1999");
}

TEST(QueryControllerManager, WithoutAServiceMonitorTheLoadIsZero) {
    Manager m;
    DataServer server;
    m.manager.setDataServer(server);
    EXPECT_EQ(m.manager.getServiceProvider(), nullptr);
    EXPECT_EQ(m.manager.serviceLoad(), 0);
    EXPECT_TRUE(m.manager.canBeTerminated());
    EXPECT_FALSE(m.manager.mustBeTerminated());
    m.manager.suspendServices();
    EXPECT_EQ(m.manager.getThreadCount(), 0);
    EXPECT_FALSE(m.manager.hostname().isNull());
}

// A server bound to a given port, as the accept socket reports it.
class BoundServer : public DataServer {
  public:
    explicit BoundServer(int port) { boundPort(port); }
};

TEST(QueryControllerManager, TheServerRegistersAsRSWithTheServiceMonitor) {
    CvServiceMonitor monitor{"0"};
    monitor.startup();
    ASSERT_TRUE(tvtest::eventually([&] { return monitor.boundPort() > 0; }));
    CvEnvironment variable("CvServiceMonitorPort");
    variable.putEnv(std::to_string(monitor.boundPort()).c_str());
    Manager m;
    BoundServer server(4711);
    EXPECT_EQ(m.manager.getServiceProvider(), nullptr);  // no server yet
    m.manager.setDataServer(server);
    CvServiceProvider* provider = m.manager.getServiceProvider();
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(provider->name(), "RS");
    EXPECT_EQ(provider->identity(), "4711@" + m.manager.hostname().str());
    EXPECT_EQ(m.manager.getServiceProvider(), provider);
    EXPECT_FALSE(m.manager.mustBeTerminated());
    EXPECT_TRUE(tvtest::eventually([&] {
        std::unique_ptr<CvXMLElement> list(monitor.listServices());
        return list && CvXMLio::writeToString(list.get()).index("Name=\"RS\"") != RW_NPOS;
    }));
    variable.getEnv();  // back to the process environment
}

}  // namespace
