// Scenarios: the first-in first-out lock with real threads, the model, the store against an
// independent stand-in data server (Python), and a report's view over a small dictionary.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dictmodel/contextmanager.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubclient/dsconnection.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "scenedefs/reportscenario.h"
#include "scenedefs/scenariostore.h"
#include "testing/capture.h"
#include "testing/logsink.h"
#include "testing/peer.h"
#include "testing/scratch.h"
#include "threadkit/fifolock.h"

namespace {

const std::string kDir = TELVORA_SCENEDEFS_TESTS;

// Spins (yielding) until the condition holds: used to see that a thread is queued.
void until(const std::function<bool()>& condition) {
    while (!condition()) std::this_thread::yield();
}

std::string failure(const std::function<void()>& f, std::string* trace = nullptr) {
    try {
        f();
    } catch (const CvException& e) {
        if (trace) *trace = e.traceMessage().data();
        return e.why();
    }
    return "(nothing)";
}

}  // namespace

TEST(FifoLock, AWaitingWriterHoldsBackLaterReaders) {
    FiFoReadersWriterLock lock;
    std::mutex m;
    std::vector<std::string> order;
    auto record = [&](const char* who) {
        std::lock_guard<std::mutex> g(m);
        order.push_back(who);
    };
    std::unique_ptr<QueueLockGuard<QueueLock>> a(lock.lockGuard(0, 0));
    std::thread writer([&] {
        std::unique_ptr<QueueLockGuard<QueueLock>> w(lock.lockGuard(1, 0));
        record("W");
        EXPECT_EQ(lock.lockCount(), 1);
    });
    until([&] { return lock.waiting() == 1; });
    std::thread reader([&] {
        std::unique_ptr<QueueLockGuard<QueueLock>> b(lock.lockGuard(0, 0));
        record("B");
    });
    until([&] { return lock.waiting() == 2; });
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(lock.lockCount(), 1);
    a.reset();  // gives the grant back
    writer.join();
    reader.join();
    EXPECT_EQ(order, (std::vector<std::string>{"W", "B"}));
    EXPECT_EQ(lock.lockCount(), 0);

    // Consecutive readers are granted together.
    std::unique_ptr<QueueLockGuard<QueueLock>> r1(lock.lockGuard(0, 0)), r2(lock.lockGuard(0, 0));
    EXPECT_EQ(lock.lockCount(), 2);
    EXPECT_FALSE(r1->allows(lock));
}

TEST(ScenarioModel, HandlesEntitiesAndInstances) {
    Scenario scenario("5");
    {
        ScenarioHandle first(&scenario);
        ScenarioHandle second(first);
        EXPECT_EQ(scenario.userCount(), 1);
        first.detach();
        EXPECT_EQ(scenario.userCount(), 1);
        ScenarioHandle third;
        third = second;
        second = third;
        EXPECT_EQ(scenario.userCount(), 1);
    }
    EXPECT_EQ(scenario.userCount(), 0);

    ReportScenarioEntity* cells = scenario.addScenarioEntity("Cell");
    EXPECT_EQ(scenario.addScenarioEntity("Cell"), cells);
    EXPECT_EQ(cells->sqlInString(), "");
    for (const char* id : {"9", "10", "11"}) scenario.addToHash(cells->addInstance(id, 0, "d", "n", "l"));
    EXPECT_EQ(cells->sqlInString(), "10\t11\t9");
    EXPECT_EQ(cells->addInstance("12", 1, "", "", ""), nullptr);
    EXPECT_EQ(cells->addInstance("9", 0, "other", "", ""), nullptr);
    EXPECT_EQ(cells->sqlInString(), "10\t11\t9");
    EXPECT_EQ(cells->inScenario("12"), 0);
    EXPECT_EQ(cells->inScenario("9"), 1);
    EXPECT_EQ(scenario.scenarioInstance(9)->defaultName, "d");
    EXPECT_EQ(scenario.scenarioInstance(77), nullptr);
    std::ostringstream ok;
    EXPECT_EQ(cells->dumpIds(ok), 1);
    EXPECT_EQ(ok.str(), "10\n11\n9\n");
    std::ostringstream broken;
    broken.setstate(std::ios::badbit);
    EXPECT_EQ(cells->dumpIds(broken), 0);
}

namespace {

const char* const kNetworkClass =
    "<CLASS Name=\"Network\"><DATAMEMBER Name=\"Other\"/><DATAMEMBER Name=\"Placeholder\"/>"
    "<DATAMEMBER Name=\"Excluded\"/><DATAMEMBER Name=\"DefaultName\"/><DATAMEMBER Name=\"Name\"/>"
    "<DATAMEMBER Name=\"Label\"/><ID/></CLASS>";
const char* const kCellClass =
    "<CLASS Name=\"Cell\"><DATAMEMBER Name=\"Placeholder\"/><DATAMEMBER Name=\"DefaultName\"/>"
    "<DATAMEMBER Name=\"Name\"/></CLASS>";

std::string response(const std::string& inner) { return "<RESPONSE><DATASET Separator=\"|\">" + inner + "</DATASET></RESPONSE>"; }

std::string object(const char* id, const char* cls, const char* row) {
    return std::string("<OBJECT Id=\"") + id + "\" Class=\"" + cls + "\"><![CDATA[" + row + "]]></OBJECT>";
}

class ScenarioStore : public ::testing::Test {
  protected:
    void SetUp() override { ScenarioManager::instance().refreshScenarios(); }
    void TearDown() override { ScenarioManager::instance().refreshScenarios(); }
    // Starts the stand-in with these replies (texts), and a connection to it.
    void serve(const std::vector<std::string>& replies) {
        std::vector<std::string> files;
        for (size_t i = 0; i < replies.size(); ++i)
            files.push_back(dir.write("reply" + std::to_string(i) + ".xml", replies[i]));
        server = std::make_unique<tvtest::PythonPeer>(kDir + "/scenario_server.py", files);
        const std::string port = server->awaitPort();
        ASSERT_FALSE(port.empty());
        connection = std::make_unique<DSConnection>((port + "@127.0.0.1").c_str(), 5000, log, 1);
    }
    std::string nextQuery() {
        std::string line = server->readLine(10);
        return line.rfind("QUERY ", 0) == 0 ? line.substr(6) : "(no query: " + line + ")";
    }

    tvtest::ScratchDir dir;
    tvtest::SinkCapture log;
    std::unique_ptr<tvtest::PythonPeer> server;
    std::unique_ptr<DSConnection> connection;
};

}  // namespace

TEST_F(ScenarioStore, RepliesBecomeSharedScenarios) {
    const std::string two = response(std::string("<SCHEMA>") + kNetworkClass + kCellClass +
                                     "<PACKAGES_USED><![CDATA[ignored]]></PACKAGES_USED></SCHEMA><DATA>" +
                                     object("10", "Network", "x|0|0|dn|n|lbl") + object("11", "Network", "x|1|0|a|b|c") +
                                     object("20", "Cell", "0|cdn|cn") + object("12", "Network", "x|Y|0|d2|n2") +
                                     object("10", "Network", "x|0|0|again|again|again") + "</DATA>");
    serve({two, two});
    ScenarioManager& store = ScenarioManager::instance();
    ScenarioHandle first = store.fetchScenarioDef("5", "12", *connection);
    const std::string query = nextQuery();
    EXPECT_NE(query.find("RerunQuery=\"yes\""), std::string::npos) << query;
    EXPECT_NE(query.find("select query_text from cvq_query_text where query_id = 12 order by query_row"),
              std::string::npos)
        << query;
    Scenario* s = first.scenario();
    ASSERT_NE(s, nullptr);
    const ScenarioInstance* ten = s->scenarioInstance(10);
    ASSERT_NE(ten, nullptr);
    EXPECT_EQ(std::string(ten->defaultName.data()) + "/" + ten->name.data() + "/" + ten->label.data(), "dn/n/lbl");
    EXPECT_EQ(s->scenarioInstance(11), nullptr);  // a placeholder row
    ASSERT_NE(s->scenarioInstance(12), nullptr);  // "Y" is not "1"; a missing Label reads empty
    EXPECT_EQ(s->scenarioInstance(12)->label, "");
    // The class without Label does not take the previous class's position.
    ASSERT_NE(s->scenarioInstance(20), nullptr);
    EXPECT_EQ(std::string(s->scenarioInstance(20)->name.data()) + "/" + s->scenarioInstance(20)->label.data(), "cn/");

    // The same id with another query id: the stored scenario, no request.
    ScenarioHandle second = store.fetchScenarioDef("5", "13", *connection);
    EXPECT_EQ(second.scenario(), s);
    EXPECT_EQ(s->userCount(), 2);

    // The fixed gateway request for an empty query id.
    ScenarioHandle gateway = store.fetchScenarioDef("6", "", *connection);
    EXPECT_EQ(nextQuery(),
              "<QUERY Type='GATEWAY'>  <SET_VALUE Name='GATEWAY.SpecialMembers' Value='1'/> "
              "<SET_VALUE Name='GATEWAY.DataSeparator' Value='|'/></QUERY>");

    // A query id that is not an integer is refused before anything is sent.
    std::string trace;
    EXPECT_EQ(failure([&] { store.fetchScenarioDef("7", "12 or 1=1", *connection); }, &trace),
              "Invalid scenario query id: 12 or 1=1");
    EXPECT_EQ(trace, "ScenarioManager::fetchScenarioDef");
    // Scenario "-1" and CV_IGNORESCENARIO send nothing and fail in the parser.
    EXPECT_NE(failure([&] { store.fetchScenarioDef("-1", "12", *connection); }), "(nothing)");
    setenv("CV_IGNORESCENARIO", "", 1);
    EXPECT_NE(failure([&] { store.fetchScenarioDef("9", "12", *connection); }), "(nothing)");
    unsetenv("CV_IGNORESCENARIO");
    EXPECT_EQ(server->readLine(1), "");  // nothing more reached the server
}

TEST_F(ScenarioStore, BrokenRepliesRegisterNothing) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {response(std::string("<SCHEMA>") + kNetworkClass + "</SCHEMA><DATA></DATA>"),
         "Scenario (8/12) returned no data.\n"},
        {response("<SCHEMA><CLASS><DATAMEMBER Name=\"Name\"/></CLASS></SCHEMA>"), "Unrecognized entity name: "},
        {response("<SCHEMA><TABLE/></SCHEMA>"), "XML: Unexpected tag in SCHEMA: TABLE"},
        {response("<SCHEMA><CLASS Name=\"Cell\"><COLUMN/></CLASS></SCHEMA>"), "XML: Unexpected tag in CLASS: COLUMN"},
        {response(std::string("<SCHEMA>") + kCellClass + "</SCHEMA><DATA><ROW/></DATA>"),
         "XML: Unexpected tag in DATA: ROW"},
        {response(std::string("<SCHEMA>") + kCellClass + "</SCHEMA><DATA>" + object("1", "Site", "0|a|b") + "</DATA>"),
         "XML error. Unrecognised OBJECT (entity): Site"},
        {response(std::string("<SCHEMA>") + kCellClass + "</SCHEMA><DATA><![CDATA[0|a|b]]></DATA>"),
         "XML error. Unexpected CDATA: 0|a|b"},
        {"<RESPONSE><ERROR Message=\"ORA-00942: no such table\"/></RESPONSE>", "ORA-00942: no such table"},
    };
    std::vector<std::string> replies;
    for (const auto& c : cases) replies.push_back(c.first);
    replies.push_back(response(std::string("<SCHEMA>") + kCellClass + "</SCHEMA><DATA>" + object("1", "Cell", "0|a|b") +
                               "</DATA>"));
    serve(replies);
    for (const auto& c : cases) {
        std::string trace;
        EXPECT_EQ(failure([&] { ScenarioManager::instance().fetchScenarioDef("8", "12", *connection); }, &trace),
                  c.second);
        EXPECT_EQ(trace, "ScenarioManager::fetchScenarioDef") << c.second;
    }
    // Nothing was registered: the next fetch asks again and succeeds.
    ScenarioHandle h = ScenarioManager::instance().fetchScenarioDef("8", "12", *connection);
    ASSERT_NE(h.scenario(), nullptr);
    EXPECT_NE(h.scenario()->scenarioInstance(1), nullptr);
    for (size_t i = 0; i <= cases.size(); ++i) EXPECT_NE(nextQuery().find("query_id = 12"), std::string::npos);
}

// The rows as the data server writes them: a separator inside a value travels as DEL, and
// a "]]>" inside a value is split over two CDATA sections; each OBJECT is one row.
TEST(ScenarioReply, ReadsEscapedSeparatorsAndSplitSections) {
    Scenario scenario("31");
    ScenarioXML parser(&scenario);
    parser.parse(response(std::string("<SCHEMA>") + kNetworkClass + "</SCHEMA><DATA>" +
                          object("10", "Network", "x|0|0|dn|North\x7f" "East|a]]]><![CDATA[]>b") +
                          object("11", "Network", "x|0|0|d|n|l") + "</DATA>"),
                 FlatXMLResponse::START);
    EXPECT_EQ(parser.rows(), 2);
    const ScenarioInstance* ten = scenario.scenarioInstance(10);
    ASSERT_NE(ten, nullptr);
    EXPECT_EQ(std::string(ten->name.data()), "North|East");
    EXPECT_EQ(std::string(ten->label.data()), "a]]>b");
    ASSERT_NE(scenario.scenarioInstance(11), nullptr);
    EXPECT_EQ(std::string(scenario.scenarioInstance(11)->label.data()), "l");
}

TEST_F(ScenarioStore, RefreshWaitsForTheLastUser) {
    EXPECT_EQ(ScenarioManager::instance().refreshScenarios(), 1);  // nothing stored
    const std::string one =
        response(std::string("<SCHEMA>") + kCellClass + "</SCHEMA><DATA>" + object("1", "Cell", "0|a|b") + "</DATA>");
    serve({one, one});
    ScenarioManager& store = ScenarioManager::instance();
    auto held = std::make_unique<ScenarioHandle>(store.fetchScenarioDef("5", "12", *connection));
    Scenario* old = held->scenario();
    std::atomic<bool> done{false};
    std::thread refresher([&] {
        store.refreshScenarios();
        done = true;
    });
    until([&] { return old->lockWaiting() == 1; });  // the refresher waits for its write grant
    EXPECT_FALSE(done);
    // A fetch meanwhile reads a fresh definition.
    ScenarioHandle fresh = store.fetchScenarioDef("5", "12", *connection);
    EXPECT_NE(fresh.scenario(), old);
    for (int request = 0; request < 2; ++request) EXPECT_NE(nextQuery().find("query_id = 12"), std::string::npos);
    held.reset();  // the last user goes: the refresh ends and the old scenario is destroyed
    refresher.join();
    EXPECT_TRUE(done);
}

namespace {

// Network (a scenario entity) > Cell > Sector, and Other outside; two networks.
class Dictionary {
  public:
    Dictionary() {
        auto feed = [&](auto reader, const std::string& record) {
            CvStringTokenizer t(record.c_str(), '|', 0, '\x7f');
            (m.*reader)(t);
        };
        feed(&PRContextManagerBasic::addContext, "1|Traffic|R");
        for (const char* e : {"N|Network|1|||||", "C|Cell|0|||||", "S|Sector|0|||||", "X|Other|0|||||"})
            feed(&PRContextManagerBasic::addEntity, e);
        for (const char* r : {"N|N|1|", "C|C|1|N", "S|S|1|C", "X|X|1|"}) {
            CvStringTokenizer t(r, '|', 0, '\x7f');
            m.addEntityContext(t, 1);
        }
        for (const char* i : {"1|N||n1|n1", "2|N||n2|n2", "11|C|1|c11|c11", "12|C|1|c12|c12", "21|C|2|c21|c21",
                              "111|S|11|s111|s111", "112|S|11|s112|s112", "121|S|12|s121|s121", "211|S|21|s211|s211"})
            feed(&PRContextManagerBasic::addEntityInstance, i);
    }
    PRContextManager m{1};
    EntityManager entities{m, "1"};
};

std::set<std::string> ids(const RWOrdered& list) {
    std::set<std::string> out;
    for (RWCollectable* c : list.items()) out.insert(static_cast<RWCollectableString*>(c)->data());
    return out;
}

}  // namespace

TEST(ReportScenario, AnswersThroughTheDictionary) {
    Dictionary d;
    Scenario scenario("5");
    scenario.addToHash(scenario.addScenarioEntity("Network")->addInstance("1", 0, "", "", ""));
    ReportScenarioDef view(ScenarioHandle(&scenario), d.entities);

    RWOrdered sectors;
    EXPECT_EQ(view.getInScenarioInstances("S", sectors), 3);
    EXPECT_EQ(ids(sectors), (std::set<std::string>{"111", "112", "121"}));
    RWOrdered networks;
    EXPECT_EQ(view.getInScenarioInstances("N", networks), 1);
    EXPECT_EQ(view.isScenarioEntity("N"), 1);
    EXPECT_EQ(view.isScenarioEntity("C"), 0);
    EXPECT_EQ(view.nearestParent("S"), scenario.scenarioEntity("Network"));
    EXPECT_EQ(view.underScenario("111", "S"), 1);
    EXPECT_EQ(view.underScenario("211", "S"), 0);
    EXPECT_EQ(view.underScenario("1", "N"), 1);
    EXPECT_EQ(failure([&] { view.underScenario("999", "S"); }),
              "ReportScenarioDef::underScenario(). InstanceId not found in EntityInstance table. Consider restarting "
              "'dd' DataServer");
    EXPECT_EQ(failure([&] { view.nearestParent("X"); }),
              "Entity does not have any parent defined as a scenario entity: X");
    RWOrdered kept;
    kept.insert(sectors.items()[0]);
    EXPECT_NE(failure([&] { view.getInScenarioInstances("X", kept); }), "(nothing)");
    EXPECT_EQ(kept.entries(), 1u);

    std::unique_ptr<CvXMLElement> names(CvXMLio::elementFromString(
        "<R><DATASET><DATA><OBJECT><![CDATA[1|Network One]]></OBJECT><OBJECT><![CDATA[99|Nobody]]></OBJECT><OBJECT/>"
        "</DATA></DATASET></R>"));
    view.processInstanceNames(names.get());
    EXPECT_EQ(scenario.scenarioInstance(1)->displayName, "Network One");
    EXPECT_EQ(scenario.scenarioInstance(99), nullptr);
}

TEST(ReportScenario, ThreadsShareOneScenario) {
    Dictionary d;
    Scenario scenario("5");
    scenario.addToHash(scenario.addScenarioEntity("Network")->addInstance("1", 0, "", "", ""));
    ScenarioHandle shared(&scenario);
    std::unique_ptr<CvXMLElement> names(
        CvXMLio::elementFromString("<R><DATASET><DATA><OBJECT><![CDATA[1|Network One]]></OBJECT></DATA></DATASET></R>"));
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            ScenarioHandle mine(shared);
            ReportScenarioDef view(mine, d.entities);
            for (int round = 0; round < 200; ++round) {
                ReportScenarioEntity* cells = view.addScenarioEntity("C");
                cells->addInstance(std::to_string(t * 1000 + round).c_str(), 0, "", "", "");
                view.processInstanceNames(names.get());
                RWOrdered sectors;
                if (view.getInScenarioInstances("S", sectors) != 3) ++wrong;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong, 0);
    ASSERT_NE(scenario.scenarioEntity("Cell"), nullptr);
    RWOrdered cells;
    scenario.scenarioEntity("Cell")->getInstances(cells);
    EXPECT_EQ(cells.entries(), 1600u);
    EXPECT_EQ(scenario.scenarioInstance(1)->displayName, "Network One");
    EXPECT_EQ(scenario.userCount(), 1);
}
