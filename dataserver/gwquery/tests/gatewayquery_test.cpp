// Gateway queries against gateways read from the test database (tables gq_bsc and gq_cell,
// a relation cell -> bsc) through definitions translated by scripts/xmldef: the data
// server on loopback with GATEWAY controllers, an independent Python client on its port,
// update events handed to the controller as the event server delivers them, and the
// change notices caught at the process's local event input.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dbext/dbmanager.h"
#include "domtree/xmlio.h"
#include "eventhub/eventgroup.h"
#include "eventhub/eventserver.h"
#include "gwinputs/eventinternal.h"
#include "gwmodel/events.h"
#include "gwmodel/gateway.h"
#include "gwmodel/package.h"
#include "gwquery/gatewaycontroller.h"
#include "gwquery/gatewayquery.h"
#include "gwquery/gatewayupdate.h"
#include "hubcore/dataserver.h"
#include "hubcore/dscontext.h"
#include "hubcore/querycontrollermanager.h"
#include "kit/db.h"
#include "kitext/exception.h"
#include "paramsets/configuration.h"
#include "paramsets/parameter.h"
#include "statusinfo/queryinformers.h"
#include "templstore/querystore.h"
#include "sysutil/formfile.h"
#include "sysutil/timer.h"
#include "testing/capture.h"
#include "testing/clock.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/parameters.h"
#include "testing/peer.h"
#include "testing/scratch.h"
#include "testing/thrown.h"
#include "testing/socket.h"

namespace {

using namespace std::string_literals;

// Collects the notices the scenario queries submit inside the process.
class Notices : public EventLocal {
  public:
    void addEvent(const CvEvent& event) override {
        std::lock_guard<std::mutex> hold(lock);
        texts.push_back(CvXMLio::writeToString(&event.getMessageObject()).str());
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> hold(lock);
        return std::exchange(texts, {});
    }
    ~Notices() override { resign(); }

    std::mutex lock;
    std::vector<std::string> texts;
};

std::string unescape(const std::string& json) {
    std::string out;
    for (size_t i = 0; i < json.size(); ++i) {
        if (json[i] == '\\' && i + 1 < json.size()) {
            const char c = json[++i];
            out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
        } else {
            out += json[i];
        }
    }
    return out;
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The OBJECT lines of a class, "Id:values" each (the values' tabs written as "|").
std::vector<std::string> objects(const std::string& text, const std::string& cls) {
    std::vector<std::string> out;
    const std::regex object("<OBJECT Id=\"([^\"]*)\" Class=\"" + cls +
                            "\"[^>]*>\\s*(?:<!\\[CDATA\\[)?([^<\\]]*)");
    for (std::sregex_iterator it(text.begin(), text.end(), object), end; it != end; ++it) {
        std::string values = (*it)[2].str();
        for (char& c : values)
            if (c == '\t') c = '|';
        out.push_back((*it)[1].str() + ":" + values);
    }
    return out;
}

class GatewayQueries : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        const std::string path = std::string(SCRIPTS_DIR) + ":" + std::getenv("PATH");
        setenv("PATH", path.c_str(), 1);
        admin = open().connection();
        ASSERT_TRUE(admin.isValid()) << admin.status().message();
        exec("DROP TABLE IF EXISTS gq_cell");
        exec("DROP TABLE IF EXISTS gq_bsc");
        exec("CREATE TABLE gq_bsc (id int, name varchar(20))");
        exec("CREATE TABLE gq_cell (id int, name varchar(20), bscid int)");
        exec("INSERT INTO gq_bsc VALUES (1, 'north'), (2, 'south')");
        exec("INSERT INTO gq_cell VALUES (1,'c1',1),(2,'c2',1),(3,'c3',1),(4,'c4',2),(5,'c5',2)");
        fast = dir.write("fast.xml", definition(""));
        slow = dir.write("slow.xml", definition(", pg_sleep(2)"));
        bad = dir.write("bad.xml", "(this is no definition");
    }
    void TearDown() override {
        stop();
        QueryControllerManager::destroyInstance();
        RWEDBManager::tidy();
    }

    void exec(const std::string& sql) {
        RWDBResult r = admin.executeSql(sql.c_str());
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }

    std::string definition(const std::string& cellSource) {
        const std::string login = "SID=\""s + std::string(tvtest::TestDatabase::instance().name()) +
                                  "\" User=\"" + std::string(tvtest::envText("DBUSER").data()) + "\"";
        return R"(<RESPONSE><DATASET Separator="|"><SCHEMA>
  <CLASS Name="BSC"><DATAMEMBER Name="Id" Type="INT"/><DATAMEMBER Name="NAME" Type="STRING"/>
    <INDEX Name="byId" Method="hashed" Constraint="unique"><DATAMEMBER Name="Id"/></INDEX></CLASS>
  <CLASS Name="CELL"><DATAMEMBER Name="Id" Type="INT"/><DATAMEMBER Name="NAME" Type="STRING"/>
    <DATAMEMBER Name="BSCID" Type="INT"/>
    <INDEX Name="byId" Method="hashed" Constraint="unique"><DATAMEMBER Name="Id"/></INDEX>
    <RELATIONDEF Name="bsc" To="BSC" Index="byId" Reverse="cells" Coupling="parent">
      <DATAMEMBER Name="BSCID"/></RELATIONDEF></CLASS>
</SCHEMA><REPOSITORY Type="DATABASE">
  <CLASS Name="BSC" )" + login + R"( Condition="FROM gq_bsc ORDER BY id">
    <DATAMEMBER Name="Id"/><DATAMEMBER Name="NAME"/></CLASS>
  <CLASS Name="CELL" )" + login + R"( Condition="FROM gq_cell)" + cellSource + R"( ORDER BY id">
    <DATAMEMBER Name="Id"/><DATAMEMBER Name="NAME"/><DATAMEMBER Name="BSCID"/></CLASS>
</REPOSITORY></DATASET></RESPONSE>)";
    }

    // The controllers of the configuration text, initialised, and the server on loopback.
    bool start(const std::string& entries) {
        FormFileEntry configuration;
        configuration.readFromString(("(DATASERVER " + entries + ")").c_str());
        QueryControllerManager& manager = QueryControllerManager::getInstance();
        EXPECT_GT(addGatewayControllers(configuration, manager), 0);
        server = std::make_unique<DataServer>("0", 0, 0);
        manager.setDataServer(*server);
        const bool ok = manager.initialise();
        serving = std::thread([this] { server->serveConnections(); });
        return ok;
    }
    // The server (and the connections' scenario items) goes before the controllers.
    void stop() {
        if (server) server->terminate();
        if (serving.joinable()) serving.join();
        server.reset();
    }
    GatewayQueryController& controller(const char* name) {
        auto* c = dynamic_cast<GatewayQueryController*>(
            QueryControllerManager::getInstance().controller(name));
        if (!c) throw CvException("no controller " + RWEString(name));
        return *c;
    }
    // The answers of the Python client to the steps, in order.
    std::vector<std::string> ask(const std::vector<std::string>& steps) {
        std::vector<std::string> args{std::to_string(server->port())};
        args.insert(args.end(), steps.begin(), steps.end());
        tvtest::PythonPeer peer(DS_CLIENT, args);
        std::vector<std::string> out;
        for (;;) {
            const std::string line = peer.readLine(60);
            if (line.rfind("ANSWER ", 0) != 0) {
                EXPECT_EQ(line, "END") << peer.rest();
                break;
            }
            out.push_back(unescape(line.substr(line.find(' ', 7) + 1)));
        }
        return out;
    }
    std::string one(const std::string& request) {
        std::vector<std::string> a = ask({"1:" + request});
        return a.empty() ? std::string() : a[0];
    }
    // One group of update events, delivered as the event server does.
    void deliver(GatewayQueryController& c, const std::vector<CvEvent*>& events) {
        EventGroup group;
        for (CvEvent* e : events) group.events().insert(e);
        c.processEventGroup(group, RWBitVec(events.size(), true));
    }
    static CvEvent* event(const char* id) {
        auto* e = new CvEvent;
        e->setId(id);
        return e;
    }

    tvtest::CurrentParameters parameters{""};
    tvtest::ScratchDir dir;
    RWDBConnection admin;
    std::string fast, slow, bad;
    std::unique_ptr<DataServer> server;
    std::thread serving;
};

const char* const cellQuery =
    R"(<QUERY Type="GATEWAY.A"><CLASS Name="C.*"><ID/><PARENT/><DATAMEMBER Name="NAME"/></CLASS></QUERY>)";

TEST_F(GatewayQueries, ClassesIdsParentsAndTheOlderForm) {
    ASSERT_TRUE(start("(GATEWAY.A " + fast + ")"));
    controller("GATEWAY.A").waitForLoad();

    const std::string cells = one(cellQuery);
    EXPECT_EQ(objects(cells, "CELL"),
              (std::vector<std::string>{"1:1|1|c1", "2:2|1|c2", "3:3|1|c3", "4:4|2|c4", "5:5|2|c5"}))
        << cells;
    EXPECT_EQ(count(cells, "<OBJECT "), 5);

    // Without CLASS every package; a Name matching both gives both, in gateway order.
    for (const char* request : {R"(<QUERY Type="GATEWAY.A"/>)",
                                R"(<QUERY Type="GATEWAY.A"><CLASS Name=".*C.*"/></QUERY>)"}) {
        const std::string all = one(request);
        EXPECT_EQ(objects(all, "BSC").size(), 2u) << all;
        EXPECT_EQ(objects(all, "CELL").size(), 5u) << all;
        EXPECT_LT(all.find("Class=\"BSC\""), all.find("Class=\"CELL\"")) << all;
    }

    const struct {
        const char* request;
        const char* message;
    } refused[] = {
        {R"(<QUERY Type="GATEWAY.A"><CLASS Name="["/></QUERY>)", "Invalid Name expression: ["},
        {R"(<QUERY Type="GATEWAY.A"><CLASS Name="X.*"/></QUERY>)", "No Package matches: X.*"},
        {R"(<QUERY Type="GATEWAY.A"><CLASS Name="BSC"><PARENT/></CLASS></QUERY>)",
         "No valid parent for factory BSC"},
        {R"(<QUERY Type="GATEWAY.A"><CLASS Name="CELL"/><REFRESH/></QUERY>)",
         "REFRESH request with no QueryId"},
        {R"(<QUERY Type="GATEWAY.A"><CLASS Name="CELL"/><REFRESH QueryId="nope"/></QUERY>)",
         "Refresh, Deregister or Clone request for unregistered query id"},
        {R"(<QUERY Type="GATEWAY.A"><CLASS Name="CELL"/><REGISTER_EVENTS QueryId="r"/></QUERY>)",
         "Client protocol error: no event output channel specified"},
    };
    for (const auto& c : refused) {
        const std::string answer = one(c.request);
        EXPECT_NE(answer.find("Status=\"Error\""), std::string::npos) << answer;
        EXPECT_NE(answer.find(c.message), std::string::npos) << c.request << "\n" << answer;
    }

    // The parenthesised form answers the rows of its XML form.
    FormFileEntry old;
    old.readFromString("(GATEWAY.A (PACKAGE CELL) (ITEMS (ITEM NAME)))");
    std::unique_ptr<CvXMLElement> translated(controller("GATEWAY.A").translateQuery(old, 0));
    ASSERT_TRUE(translated);
    const std::string xml = CvXMLio::writeToString(translated.get()).str();
    EXPECT_NE(xml.find("<CLASS Name=\"CELL\">"), std::string::npos) << xml;
    const std::string fromOld = one(xml);
    const std::string fromNew =
        one(R"(<QUERY Type="GATEWAY.A"><CLASS Name="CELL"><DATAMEMBER Name="NAME"/></CLASS></QUERY>)");
    EXPECT_EQ(objects(fromOld, "CELL").size(), 5u) << xml << "\n" << fromOld;
    EXPECT_EQ(objects(fromOld, "CELL"), objects(fromNew, "CELL"));

    // The informer names the definition file.
    auto* informer = dynamic_cast<GatewayQueryInformer*>(controller("GATEWAY.A").getInformer());
    ASSERT_NE(informer, nullptr);
    EXPECT_EQ(informer, controller("GATEWAY.A").getInformer());
    EXPECT_EQ(informer->getQueryData("GatewayDef").str(), fast);
}

TEST_F(GatewayQueries, QueriesWaitForTheLoadAndABadDefinitionFailsInitialisation) {
    EXPECT_EQ(DSGatewayHandlerImp::loaderThreads(), 1);  // CV_THREADPOOL_SIZE "abc"
    for (const char* text : {"abc", "0", "-3", "", "4x"})
        EXPECT_EQ(DSGatewayHandlerImp::threadCountOf(text), 1) << text;
    EXPECT_EQ(DSGatewayHandlerImp::threadCountOf("3"), 3);

    ASSERT_TRUE(start("(GATEWAY.A " + slow + ") (GATEWAY.B " + fast + ")"));
    const auto begun = std::chrono::steady_clock::now();
    // Sent during the 2-second load: answered after it, with every row.
    std::vector<std::string> answers =
        ask({"1:" + std::string(cellQuery),
             "2:" + std::regex_replace(std::string(cellQuery), std::regex("GATEWAY.A"), "GATEWAY.B")});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(1500));
    EXPECT_EQ(objects(answers[0], "CELL").size(), 5u) << answers[0];
    EXPECT_EQ(objects(answers[1], "CELL").size(), 5u) << answers[1];
    stop();
    QueryControllerManager::destroyInstance();

    tvtest::StreamCapture out(tvtest::StreamCapture::Out);
    tvtest::StreamCapture err(tvtest::StreamCapture::Err);
    EXPECT_FALSE(start("(GATEWAY.BAD " + bad + ")"));
    EXPECT_NE(out.text().find("Error: GATEWAY.BAD startup failed: "), std::string::npos)
        << out.text();
    EXPECT_NE((out.text() + err.text()).find("Initialization failed for controller - GATEWAY.BAD"),
              std::string::npos)
        << out.text() << err.text();
    // The controller and its handler's name still exist.
    EXPECT_EQ(controller("GATEWAY.BAD").gatewayHandler().name().str(), "GATEWAY_" + bad);
}

TEST_F(GatewayQueries, RegisteredQueriesAreNotifiedRefreshedClonedAndDropped) {
    Notices notices;
    ASSERT_TRUE(start("(GATEWAY.A " + fast + ")"));
    GatewayQueryController& c = controller("GATEWAY.A");
    c.waitForLoad();
    const std::string reg =
        R"(<QUERY Type="GATEWAY.A"><CLASS Name="CELL"><DATAMEMBER Name="NAME"/></CLASS><REGISTER_EVENTS QueryId="q1" EventId="chan1"/></QUERY>)";
    const std::string refresh =
        R"(<QUERY Type="GATEWAY.A"><CLASS Name="CELL"><DATAMEMBER Name="NAME"/></CLASS><REFRESH QueryId="q1"/></QUERY>)";
    const std::string clone =
        R"(<QUERY Type="GATEWAY.A"><CLASS Name="CELL"><DATAMEMBER Name="NAME"/></CLASS><CLONE_QUERY QueryId="q1" NewQueryId="q2"/></QUERY>)";
    const std::string deregister =
        R"(<QUERY Type="GATEWAY.A"><CLASS Name="CELL"><DATAMEMBER Name="NAME"/></CLASS><DEREGISTER_EVENTS QueryId="q1"/></QUERY>)";
    const std::string selfAimed =
        R"(<QUERY Type="GATEWAY.A"><CLASS Name="BSC"/><REGISTER_EVENTS QueryId="q9" EventId="CELL"/></QUERY>)";

    // One connection holds the registration for the whole exchange; the update runs while
    // the client sleeps between its steps.
    std::thread updater([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        exec("UPDATE gq_cell SET name = 'changed' WHERE id = 2");
        deliver(c, {event("CELL")});
        exec("UPDATE gq_cell SET name = 'again' WHERE id = 3");
        deliver(c, {event("CELL")});
    });
    const unsigned long loadsBefore = c.gateway().findPackage("CELL")->loadTime().seconds();
    std::vector<std::string> a = ask({"1:" + reg, "1:" + refresh, "sleep:4", "1:" + refresh,
                                      "1:" + clone, "1:" + deregister, "1:" + refresh,
                                      "1:" + selfAimed});
    updater.join();
    ASSERT_EQ(a.size(), 7u);
    EXPECT_EQ(objects(a[0], "CELL").size(), 5u) << a[0];
    // Nothing new straight after the registration: the refresh fails and sends nothing.
    EXPECT_NE(a[1].find("Status=\"Error\""), std::string::npos) << a[1];
    // The refresh after the updates: the changed rows only.
    const std::vector<std::string> changed = objects(a[2], "CELL");
    EXPECT_EQ(changed, (std::vector<std::string>{"2:changed", "3:again"})) << a[2];
    EXPECT_EQ(a[3].find("Status=\"Error\""), std::string::npos) << a[3];
    EXPECT_NE(a[4].find("<DONE/>"), std::string::npos) << a[4];
    EXPECT_NE(a[5].find("Refresh, Deregister or Clone request for unregistered query id"),
              std::string::npos)
        << a[5];
    EXPECT_NE(a[6].find("Client protocol error: no event output channel specified"),
              std::string::npos)
        << a[6];

    // One notice for the two updates (the second came before the refresh).
    const std::vector<std::string> sent = notices.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("Id=\"chan1\""), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find("objectChangeRatio=\"0.2\""), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find("<QUERY QueryId=\"q1\"/>"), std::string::npos) << sent[0];
    EXPECT_GT(c.gateway().findPackage("CELL")->loadTime().seconds(), loadsBefore);
}

// A connection holds at most DataServer.MaxRegistrations registrations: one more is
// refused, one under a held id replaces it.
TEST_F(GatewayQueries, RegistrationsPerConnectionAreBounded) {
    tvtest::CurrentParameters bound("(DataServer (STRING MaxRegistrations 2))");
    ASSERT_TRUE(start("(GATEWAY.A " + fast + ")"));
    controller("GATEWAY.A").waitForLoad();
    auto reg = [](const char* id) {
        return std::string("1:<QUERY Type=\"GATEWAY.A\"><CLASS Name=\"CELL\"><DATAMEMBER Name=\"NAME\"/></CLASS>"
                           "<REGISTER_EVENTS QueryId=\"") + id + "\" EventId=\"chan1\"/></QUERY>";
    };
    const std::vector<std::string> a = ask({reg("q1"), reg("q2"), reg("q3"), reg("q1")});
    ASSERT_EQ(a.size(), 4u);
    for (int i : {0, 1, 3}) EXPECT_EQ(objects(a[static_cast<size_t>(i)], "CELL").size(), 5u) << a[static_cast<size_t>(i)];
    EXPECT_NE(a[2].find("Too many registrations on this connection: at most 2"), std::string::npos) << a[2];
}

TEST_F(GatewayQueries, ObjectLimitCutsPlainAnswersOnly) {
    ASSERT_TRUE(start("(GATEWAY.A " + fast + ")"));
    controller("GATEWAY.A").waitForLoad();
    const std::string limited =
        R"(<QUERY Type="GATEWAY.A"><SET_VALUE Name="GATEWAY.A.ObjectLimit" Value="2"/><CLASS Name="CELL"/></QUERY>)";
    const std::string registered =
        R"(<QUERY Type="GATEWAY.A"><SET_VALUE Name="GATEWAY.A.ObjectLimit" Value="2"/><CLASS Name="CELL"/><REGISTER_EVENTS QueryId="q" EventId="chanL"/></QUERY>)";
    std::vector<std::string> a = ask({"1:" + limited, "1:" + limited, "1:" + registered});
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(objects(a[0], "CELL").size(), 2u) << a[0];
    EXPECT_EQ(objects(a[1], "CELL").size(), 2u) << a[1];
    EXPECT_EQ(objects(a[2], "CELL").size(), 5u) << a[2];

    // A limited request is never cached: two identical ones both run.
    std::unique_ptr<CvXMLElement> request(CvXMLio::elementFromString(limited.c_str(), nullptr));
    ASSERT_TRUE(request);
    GatewayQuery q(controller("GATEWAY.A"), "GATEWAY.A");
    q.readEntry(*request);
    EXPECT_EQ(q.objectLimit(), 2);
    EXPECT_EQ(q.noCache(), 1);
}

// An event addressed to the controller's gateway handler, carrying a DATASET.
CvEvent* datasetEvent(GatewayQueryController& c, const std::string& cls, const std::string& members,
                      const std::vector<std::string>& rows) {
    std::string xml = "<Event Id=\"" + c.gatewayHandler().name().str() +
                      "\"><DATASET Separator=\"|\"><SCHEMA><CLASS Name=\"" + cls + "\">" + members +
                      "</CLASS></SCHEMA><DATA>";
    for (const std::string& r : rows)
        xml += "<OBJECT Class=\"" + cls + "\"><![CDATA[" + r + "]]></OBJECT>";
    xml += "</DATA></DATASET></Event>";
    std::unique_ptr<CvXMLElement> e(CvXMLio::elementFromString(xml.c_str(), nullptr));
    if (!e) throw CvException("bad event XML");
    return new CvEvent(*e);
}

const char* const bscMembers = R"(<DATAMEMBER Name="Id"/><DATAMEMBER Name="NAME"/>)";
const char* const cellMembers =
    R"(<DATAMEMBER Name="Id"/><DATAMEMBER Name="NAME"/><DATAMEMBER Name="BSCID"/>)";
const char* const bscQuery =
    R"(<QUERY Type="GATEWAY.A"><CLASS Name="BSC"><DATAMEMBER Name="NAME"/></CLASS></QUERY>)";
const char* const cellNames =
    R"(<QUERY Type="GATEWAY.A"><CLASS Name="CELL"><DATAMEMBER Name="NAME"/></CLASS></QUERY>)";

TEST_F(GatewayQueries, AnEventGroupIsOneUpdateAndAFailingXmlUpdateIsSkipped) {
    ASSERT_TRUE(start("(GATEWAY.A " + fast + ")"));
    GatewayQueryController& c = controller("GATEWAY.A");
    c.waitForLoad();

    // Only package events: one update over CELL, locking CELL and its relation target.
    {
        RWTPtrOrderedVector<CvEvent> events;
        std::unique_ptr<CvEvent> cell(event("CELL")), other(event("OTHER"));
        events.insert(cell.get());
        events.insert(other.get());
        RWTPtrOrderedVector<DataQuery> made = c.makeQueries(events, RWBitVec(2, true));
        ASSERT_EQ(made.entries(), 1u);
        auto* update = dynamic_cast<GatewayUpdateQuery*>(made[0]);
        ASSERT_NE(update, nullptr);
        DataServerContext context(server.get(), nullptr, DataContent::XML, 1);
        EXPECT_EQ(update->id(context).str(), "GATEWAY_UPDATECELL");
        std::vector<RWEString> locked;
        update->packagesUsed(context, locked);
        EXPECT_EQ(locked, (std::vector<RWEString>{"CELL", "BSC"}));
        made.clearAndDestroy();
        events.clear();
        std::unique_ptr<CvEvent> none(event("OTHER"));
        events.insert(none.get());
        EXPECT_EQ(c.makeQueries(events, RWBitVec(1, true)).entries(), 0u);
    }

    // Asked before the update: the cached answer must not outlive it.
    EXPECT_EQ(objects(one(bscQuery), "BSC"), (std::vector<std::string>{"1:north", "2:south"}));
    exec("UPDATE gq_cell SET name = 'reloaded' WHERE id = 1");
    tvtest::StreamCapture err(tvtest::StreamCapture::Err);
    deliver(c, {event("CELL"), datasetEvent(c, "BSC", bscMembers, {"1|east", "2|west", "3|new"}),
                datasetEvent(c, "BSC", bscMembers + std::string("<DATAMEMBER Name=\"NOPE\"/>"),
                             {"1|x|y"}),
                datasetEvent(c, "CELL", cellMembers, {"1|c1|1", "9|c9|3"})});
    err.stop();
    EXPECT_NE(err.text().find("error executing update: Package BSC has no attribute named NOPE"),
              std::string::npos)
        << err.text();
    EXPECT_EQ(objects(one(bscQuery), "BSC"),
              (std::vector<std::string>{"1:east", "2:west", "3:new"}));
    // The reload came first, then the third update replaced CELL's rows.
    EXPECT_EQ(objects(one(cellNames), "CELL"), (std::vector<std::string>{"1:c1", "9:c9"}));
}

TEST_F(GatewayQueries, AFailingReloadStillAppliesTheXmlUpdates) {
    ASSERT_TRUE(start("(GATEWAY.A " + fast + ")"));
    GatewayQueryController& c = controller("GATEWAY.A");
    c.waitForLoad();
    const unsigned long before = c.gateway().findPackage("BSC")->loadTime().seconds();
    exec("ALTER TABLE gq_cell RENAME TO gq_cell_gone");
    // The reload's failure is passed on after the XML updates were applied.
    const std::string failure = tvtest::messageOf([&] {
        deliver(c, {event("CELL"), datasetEvent(c, "BSC", bscMembers, {"1|east", "2|west", "3|new"})});
    });
    EXPECT_NE(failure.find("gq_cell"), std::string::npos) << failure;
    exec("ALTER TABLE gq_cell_gone RENAME TO gq_cell");
    EXPECT_EQ(objects(one(bscQuery), "BSC"),
              (std::vector<std::string>{"1:east", "2:west", "3:new"}));
    EXPECT_GT(c.gateway().findPackage("BSC")->loadTime().seconds(), before);
}

TEST_F(GatewayQueries, EveryUpdateMovesTheLoadTime) {
    ASSERT_TRUE(start("(GATEWAY.A " + fast + ")"));
    GatewayQueryController& c = controller("GATEWAY.A");
    c.waitForLoad();
    CvPackage* cell = c.gateway().findPackage("CELL");
    DataServerContext context(server.get(), nullptr, DataContent::XML, 1);
    auto update = [&] {
        GatewayUpdateQuery q(c);
        q.addPackage(cell);
        std::unique_ptr<QueueLockGuard<QueueLock>> guard(c.queryLockGuard(context, &q, 1, 1));
        q.run(context);
        return cell->loadTime().seconds();
    };
    // Two updates within one second: the second one is stamped later.
    const unsigned long first = update();
    const unsigned long second = update();
    EXPECT_GT(second, first);

    // In the first millisecond of a second the wait is the whole second, not 0; a clock that
    // still did not move gives the earlier time plus one second.
    tvtest::CurrentParameters traced("(Trace (REAL GatewayUpdateQuery 1))");
    tvtest::FakeClock clock(2031, 1, 1, 12, 0, 0);
    clock.set(2031, 1, 1, 12, 0, 0, 100);
    const unsigned long x = RWTime::now().seconds();
    EXPECT_EQ(update(), x);  // later than the real load time: no wait
    tvtest::StreamCapture err(tvtest::StreamCapture::Err);
    EXPECT_EQ(update(), x + 1);
    err.stop();
    EXPECT_NE(err.text().find("two updates within a second, waiting 1000ms"), std::string::npos)
        << err.text();
    EXPECT_NE(err.text().find("Internal Error: not enough sleep."), std::string::npos) << err.text();
}

// The configuration of a controller, without a database: the definition file's default,
// the switches read at construction, the defaults it creates, its syntax rule and the
// predefined query files.
TEST(GatewayQueryConfiguration, EntriesSwitchesDefaultsAndQueryFiles) {
    tvtest::ScratchDir dir;
    auto make = [](const std::string& text) {
        FormFileEntry entry;
        entry.readFromString(text.c_str());
        return std::make_unique<GatewayQueryController>(entry);
    };
    tvtest::StreamCapture out(tvtest::StreamCapture::Out);
    EXPECT_EQ(make("(GATEWAY.X)")->getGatewayDefinitionFile().str(), "def.txt");
    EXPECT_FALSE(make("(GATEWAY.X)")->initialised());  // no def.txt here: startup failed

    const struct {
        const char* value;
        bool on;
    } virgin[] = {{"0", false}, {"-1", false}, {"abc", false}, {"1", true}, {"2", true}};
    for (const auto& v : virgin) {
        tvtest::CurrentParameters p("(GATEWAY.X (STRING AlwaysUseVirginConnections \""s + v.value +
                                    "\"))");
        EXPECT_EQ(make("(GATEWAY.X a)")->alwaysVirgin(), v.on) << v.value;
    }
    for (const char* type : {"merge", "APPEND", "Replace"}) {
        tvtest::CurrentParameters p("(GATEWAY.X (STRING PackageUpdaterType "s + type + "))");
        EXPECT_EQ(make("(GATEWAY.X a)")->updaterType().str(), type);
    }
    {
        tvtest::CurrentParameters p("(GATEWAY.X (STRING PackageUpdaterType bogus))");
        EXPECT_EQ(tvtest::messageOf([&] { make("(GATEWAY.X a)"); }),
                  "Unknown package updater type: bogus");
    }

    {
        tvtest::CurrentParameters p("");
        std::unique_ptr<GatewayQueryController> c = make("(GATEWAY.X a)");
        c->initializeConfig();
        for (const char* key : {"QueryForceRerun", "UseCharAsNull", "SpecialMembers", "AutoDatamembers"}) {
            Parameter* param = GlobalCurrentConfig->parameter(RWCString("GATEWAY.X.") + key, 0, 0);
            ASSERT_NE(param, nullptr) << key;
            EXPECT_EQ(param->valueAsString(nullptr).str(),
                      std::string(key) == "AutoDatamembers" ? "YES" : "NO")
                << key;
        }
        FormFileEntry syntax;
        syntax.readFromString("(SYNTAX (FIRST 0 0 0 1))");
        c->contributeSyntax(syntax);
        ASSERT_EQ(syntax.numberOfNodes(), 2);
        EXPECT_EQ(syntax.entry(1)->writeToString("").str().find("GATEWAY.* 1 1 0 -1"), 1u)
            << syntax.entry(1)->writeToString("");
    }

    // A QUERIES file that fails stops the ones after it and marks the controller unhealthy.
    const std::string good = dir.write("good.q", R"(<QUERIES><QUERY Type="GATEWAY.Q" Id="a"><CLASS Name="CELL"/></QUERY></QUERIES>)");
    const std::string later = dir.write("later.q", R"(<QUERIES><QUERY Type="GATEWAY.Q" Id="b"><CLASS Name="CELL"/></QUERY></QUERIES>)");
    std::unique_ptr<GatewayQueryController> q =
        make("(GATEWAY.Q a (QUERIES " + good + ") (QUERIES /nonexistent/q) (QUERIES " + later + "))");
    EXPECT_FALSE(q->initialised());
    RWOrdered ids;
    EXPECT_EQ(QueryStore::getInstance().getQueryIdsForType("GATEWAY.Q", ids), 1);
    ASSERT_EQ(ids.entries(), 1u);
    EXPECT_EQ(std::string(static_cast<RWCollectableString*>(ids[0])->data()), "a");
    ids.clearAndDestroy();
}

std::string freePort() { return std::to_string(tvtest::serverPort(SOCK_STREAM)); }

// The next line of the peer containing `marker`; empty when none came in time.
std::string lineWith(tvtest::Child& peer, const std::string& marker, int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        const std::string line = peer.readLine(1);
        if (line.find(marker) != std::string::npos) return line;
    }
    return std::string();
}

// The whole path: package names written into the event server's pipe input reach the
// controller as update events; the re-evaluated registration's notice goes out through
// the event server's service output to an independent event client.
TEST_F(GatewayQueries, PipeEventsUpdateAndNoticesReachTheEventClient) {
    tvtest::CurrentParameters events("(Events (REAL timeout 0))");
    const std::string in = dir.file("in.pipe");
    ASSERT_EQ(::mkfifo(in.c_str(), 0600), 0);
    const std::string port = freePort();
    if (!TimerServer::theTimerServer()) ThreadedTimerServer::make(1);
    EventServer eventServer;
    FormFileEntry config;
    ASSERT_TRUE(config.readFromString(
        ("(DATASERVER (EVENTS (INPUTS (PIPE " + in + ")) (OUTPUTS (SERVICE " + port + "))))").c_str()));
    ASSERT_TRUE(eventServer.readEntry(config));
    eventServer.start();
    ASSERT_TRUE(start("(GATEWAY.A " + fast + ")"));
    GatewayQueryController& c = controller("GATEWAY.A");
    c.waitForLoad();

    tvtest::PythonPeer eventClient(EVENT_CLIENT,
                                   {port, "connect=<CONNECT Hostname=\"h\" ProcessId=\"1\" Port=\"svc\" IdFilter=\"Y\" Filter=\"\"/>",
                                    "read=1", "until=19:60"});
    const std::string connected = lineWith(eventClient, "CONNECTED");
    std::smatch id;
    ASSERT_TRUE(std::regex_search(connected, id, std::regex("EventOutputId=\"([^\"]+)\""))) << connected;
    const std::string channel = id[1].str();

    const std::string body = R"(<CLASS Name="CELL"><DATAMEMBER Name="NAME"/></CLASS>)";
    tvtest::PythonPeer client(
        DS_CLIENT, {std::to_string(server->port()),
                    "1:<QUERY Type=\"GATEWAY.A\">" + body + "<REGISTER_EVENTS QueryId=\"q1\" EventId=\"" +
                        channel + "\"/></QUERY>",
                    "sleep:6",
                    "1:<QUERY Type=\"GATEWAY.A\">" + body + "<REFRESH QueryId=\"q1\"/></QUERY>"});
    const std::string registered = unescape(lineWith(client, "ANSWER 1"));
    EXPECT_EQ(objects(registered, "CELL").size(), 5u) << registered;

    exec("UPDATE gq_cell SET name = 'piped' WHERE id = 4");
    const auto written = tvtest::runProgram({"/bin/sh", "-c", "printf 'CELL\\n' >>\"$0\"", in});
    ASSERT_EQ(written.status, 0) << written.err;
    std::string notice = lineWith(eventClient, "FRAME 19");
    notice += lineWith(eventClient, "<QUERY", 5);  // the frame's text goes on over lines
    EXPECT_NE(notice.find("Id=\"" + channel + "\""), std::string::npos) << notice;
    EXPECT_NE(notice.find("QueryId=\"q1\""), std::string::npos) << notice;
    EXPECT_NE(notice.find("objectChangeRatio=\"0.2\""), std::string::npos) << notice;

    const std::string refreshed = unescape(lineWith(client, "ANSWER 1"));
    EXPECT_EQ(objects(refreshed, "CELL"), (std::vector<std::string>{"4:piped"})) << refreshed;
    EXPECT_EQ(lineWith(client, "END"), "END");

    stop();
    QueryControllerManager::destroyInstance();
    eventServer.terminate();
}

// An update of CELL write-locks CELL and BSC, its relation target: a BSC query waits for it.
TEST_F(GatewayQueries, AQueryOfARelatedPackageWaitsForTheUpdate) {
    ASSERT_TRUE(start("(GATEWAY.A " + fast + ")"));
    GatewayQueryController& c = controller("GATEWAY.A");
    c.waitForLoad();
    GatewayUpdateQuery update(c);
    update.addPackage(c.gateway().findPackage("CELL"));
    DataServerContext context(server.get(), nullptr, DataContent::XML, 1);
    std::unique_ptr<QueueLockGuard<QueueLock>> held(c.queryLockGuard(context, &update, 1, 1));
    std::atomic<bool> answered{false};
    std::string answer;
    std::thread asking([&] {
        answer = one(bscQuery);
        answered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(answered.load());
    held.reset();
    asking.join();
    EXPECT_EQ(objects(answer, "BSC").size(), 2u) << answer;
}

// Clients query CELL while reloads replace it: every answer is one loaded state whole, and
// each reload leaves a later load time.
TEST_F(GatewayQueries, AnswersDuringReloadsAreWholeStates) {
    ASSERT_TRUE(start("(GATEWAY.A " + fast + ")"));
    GatewayQueryController& c = controller("GATEWAY.A");
    c.waitForLoad();
    std::vector<std::string> steps;
    for (int i = 0; i < 25; ++i) steps.push_back("1:" + std::string(cellNames));
    steps.push_back("1:-" + std::string(cellNames));  // leaves in the middle of its answer
    std::vector<std::string> args{std::to_string(server->port())};
    args.insert(args.end(), steps.begin(), steps.end());
    std::vector<std::unique_ptr<tvtest::PythonPeer>> clients;
    for (int k = 0; k < 4; ++k) clients.push_back(std::make_unique<tvtest::PythonPeer>(DS_CLIENT, args));

    std::vector<unsigned long> loadTimes;
    for (int state = 1; state <= 4; ++state) {
        exec("UPDATE gq_cell SET name = 's" + std::to_string(state) + "-' || id");
        deliver(c, {event("CELL")});
        loadTimes.push_back(c.gateway().findPackage("CELL")->loadTime().seconds());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (size_t i = 1; i < loadTimes.size(); ++i) EXPECT_GT(loadTimes[i], loadTimes[i - 1]);

    const std::regex whole("([0-9]):(c[0-9]|s([0-9])-[0-9])");
    int answers = 0;
    for (auto& peer : clients) {
        for (;;) {
            const std::string line = peer->readLine(120);
            if (line.rfind("ANSWER ", 0) != 0) {
                EXPECT_EQ(line, "END") << peer->rest();
                break;
            }
            ++answers;
            const std::vector<std::string> rows = objects(unescape(line), "CELL");
            ASSERT_EQ(rows.size(), 5u) << line;
            std::set<std::string> states;
            for (const std::string& r : rows) {
                std::smatch m;
                ASSERT_TRUE(std::regex_match(r, m, whole)) << r;
                states.insert(m[3].str());
            }
            EXPECT_EQ(states.size(), 1u) << line;
        }
    }
    EXPECT_EQ(answers, 4 * 25);
}

}  // namespace
