// Socket and gateway-server actions against stand-in servers (command_server.py) on
// loopback, and the command repository over a gateway server's answers.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "gatewaytest.h"
#include "oldgateway/appgateway.h"
#include "oldgateway/attribute.h"
#include "oldgateway/commandaction.h"
#include "oldgateway/commandrepository.h"
#include "oldgateway/gwcommands.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "sysutil/formfile.h"
#include "testing/capture.h"
#include "testing/peer.h"
#include "testing/scratch.h"

using namespace gwtest;

namespace {

std::string serverScript() {
    const char* root = std::getenv("TELVORA_SOURCE_DIR");
    return std::string(root ? root : ".") + "/loading/oldgateway/tests/command_server.py";
}

class Servers : public ::testing::Test {
  protected:
    Servers() : _saved(GlobalCurrentConfig) { GlobalCurrentConfig = &params; }
    ~Servers() override {
        GlobalCurrentConfig = _saved;
        CommandAction::receiveTimeout(1200);
    }

    // A stand-in playing `script`; its address "port@127.0.0.1" into `address`. Without a
    // port nothing else can run: callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void serve(const std::string& script, std::string& address) {
        dir.write("script", script);
        server = std::make_unique<tvtest::PythonPeer>(serverScript(), std::vector<std::string>{dir.file("script")});
        const std::string port = server->awaitPort();
        ASSERT_FALSE(port.empty()) << "the stand-in server " << serverScript() << " gave no port";
        address = port + "@127.0.0.1";
    }
    // The commands of a file, writing to log and errors.
    GWCommand* read(const std::string& text) {
        std::istringstream in(text);
        EXPECT_TRUE(commands.read(in));
        GWCommand* c = commands.command(commands.commandCount() - 1);
        c->logStream(log);
        c->errorStream(errors);
        return c;
    }
    std::string got() { return server->readLine(10); }

    CVConfiguration params{RWEString("test")};
    tvtest::ScratchDir dir;
    std::unique_ptr<tvtest::PythonPeer> server;
    GWCommands commands;
    std::ostringstream log, errors;

  private:
    CVConfiguration* _saved;
};

std::string conversation(const std::string& server, const std::string& more = "") {
    return "(DATACOMMANDS (COMMAND talk (ACTIONS (SERVER " + server +
           " (SEND hello) (RECEIVE ok) (RECEIVE_PACKAGE p)" + more + "))))";
}

TEST_F(Servers, ConversationFetchesCompressedData) {
    std::string address;
    ASSERT_NO_FATAL_FAILURE(serve("recv\nsend 7 progress\nsend 6 ignored\nsend 4 ok\nrecv\nsendz a\\tb\\n\n", address));
    GWCommand* c = read(conversation(address));
    EXPECT_EQ(c->factoryFilled(), RWEString("p"));
    EXPECT_TRUE(c->execute()) << errors.str();
    EXPECT_EQ(c->result(), RWEString("a\tb\n"));
    EXPECT_EQ(log.str(), "progress\nReceived: ok\n");
    EXPECT_EQ(got(), "GOT hello");
    EXPECT_EQ(got(), "GOT SEND_DATA");
    EXPECT_EQ(errors.str(), "");
}

TEST_F(Servers, AddressIsBuiltWhenTheActionRuns) {
    std::string address;
    ASSERT_NO_FATAL_FAILURE(serve("recv\nsend 4 ok\nrecv\nsend 4 data\n", address));
    GWCommand* c = read(conversation("(CONNECT $Srv.Address)"));
    EXPECT_TRUE(c->valid());
    params.setParameterFromString("Srv.Address", address.c_str(), 0, 1);
    EXPECT_TRUE(c->execute()) << errors.str();
    EXPECT_EQ(c->result(), RWEString("data"));
    EXPECT_EQ(c->runId(), RWEString("talk" + address));
}

TEST_F(Servers, ErrorTextsAndMismatchesFailTheReceive) {
    std::string address;
    ASSERT_NO_FATAL_FAILURE(serve("recv\nsend 0 no such service\naccept\nrecv\nsend 4 nok\n", address));
    GWCommand* c = read(conversation(address));
    EXPECT_FALSE(c->execute());
    EXPECT_EQ(errors.str(), "no such service\nERROR: RECEIVE failed\n");
    errors.str("");
    EXPECT_FALSE(c->execute());
    EXPECT_EQ(errors.str(), "ERROR - failed to receive <ok>, and got <nok>.\nERROR: RECEIVE failed\n");
    EXPECT_EQ(log.str(), "");
}

TEST_F(Servers, MarkerDropsTheMessageAfterTheData) {
    std::string address;
    ASSERT_NO_FATAL_FAILURE(serve("recv\nsend 4 ok\nrecv\nsend 8 mark\nsend 4 data\nsend 4 dropped\nsend 4 next\n", address));
    GWCommand* c = read(conversation(address, " (RECEIVE)"));
    EXPECT_TRUE(c->execute()) << errors.str();
    EXPECT_EQ(c->result(), RWEString("data"));
    EXPECT_EQ(log.str(), "Received: ok\nReceived: next\n");
}

TEST_F(Servers, PackageRefusedByTheServerLeavesNoResult) {
    std::string address;
    ASSERT_NO_FATAL_FAILURE(serve("recv\nsend 4 ok\nrecv\nsend 0 nothing for you\n", address));
    GWCommand* c = read(conversation(address));
    c->result("earlier");
    EXPECT_TRUE(c->execute());
    EXPECT_EQ(c->result(), RWEString("earlier"));
    EXPECT_EQ(errors.str(), "nothing for you\n");
}

// A frame header announcing a negative length is no empty message: the conversation is
// out of step, the receive fails and nothing is stored.
TEST_F(Servers, NegativeFrameLengthFailsTheReceive) {
    std::string address;
    ASSERT_NO_FATAL_FAILURE(serve("recv\nsend 4 ok\nrecv\nsendhead 4 -5\nsend 4 late\n", address));
    GWCommand* c = read(conversation(address));
    c->result("earlier");
    EXPECT_FALSE(c->execute());
    EXPECT_EQ(c->result(), RWEString("earlier"));
    EXPECT_EQ(errors.str(), "ERROR: invalid frame (length -5) received from server " + address +
                                "\nERROR: connection to server failed\n");
}

TEST_F(Servers, SilentServerFailsWithinTheTimeOut) {
    CommandAction::receiveTimeout(1);
    std::string address;
    ASSERT_NO_FATAL_FAILURE(serve("recv\n", address));
    GWCommand* c = read(conversation(address));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(c->execute());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(errors.str(), "ERROR: no response from server " + address + " for 1 seconds\nERROR: RECEIVE failed\n");

    // A server that is not there.
    errors.str("");
    server.reset();
    EXPECT_FALSE(c->execute());
    EXPECT_EQ(errors.str(), "ERROR: Couldn't open socket " + address + "\n");
}

TEST_F(Servers, QueryTopEntryFollowsTheCondition) {
    auto cells = makePackage("cells { STRING Id }", std::cerr);
    GatewayServerAction action(nullptr, "cells", "svc");
    EXPECT_EQ(action.address().service(), RWEString("svc"));
    EXPECT_FALSE(action.address().host().isNull());
    struct Case {
        const char* condition;
        const char* gateway;
        const char* package;
        bool valid;
    };
    for (const Case& k : {Case{"from GATEWAY2.cells", "GATEWAY2", "cells", true},
                          Case{" \tfrom \tcellz ", "GATEWAY", "cellz", true},
                          Case{"from GATEWAY2", "GATEWAY2", "cells", true},
                          Case{"cells", "GATEWAY", "cells", false},
                          Case{"from GATEWAY3.x.y", "GATEWAY3", "x", false}}) {
        cells->condition(k.condition);
        tvtest::CaptureStderr err;
        std::unique_ptr<FormFileEntry> top = action.basicEntry(*cells);
        EXPECT_EQ(top->name(), RWCString(k.gateway)) << k.condition;
        EXPECT_EQ(top->namedentry("PACKAGE", 0)->string(0), RWCString(k.package)) << k.condition;
        EXPECT_EQ(err.take().empty(), k.valid) << k.condition;
    }
}

// A gateway of two packages loaded from one gateway server.
class GatewayServer : public Servers {
  protected:
    std::unique_ptr<AppGateWay> gateway(const std::string& address) {
        dir.write("cells.tpl",
                  "PACKAGE cells {\n  STRING Id\n  STRING name ALIAS \"nm\"\n  INT n\n  STRING skip NOREAD\n}\n"
                  "CONDITION \"from GATEWAY2.cells\"\n"
                  "PACKAGE bad {\n  STRING Id ALIAS \"ident\"\n}\n");
        dir.write("repo", "cells GATEWAYSERVER " + address + "\nbad GATEWAYSERVER " + address + "\n");
        dir.write("g.def", "TEMPLATE cells.tpl\nREPOSITORYFILE repo\n");
        auto g = std::make_unique<AppGateWay>(dir.file("g.def").c_str(), std::cerr, 0);
        g->startup();
        return g;
    }
    std::unique_ptr<FormFileEntry> query(const std::string& file) {
        auto e = std::make_unique<FormFileEntry>();
        e->readFromString(tvtest::readText(dir.file(file)).c_str());
        return e;
    }
    static std::vector<std::string> values(FormFileEntry* e) {
        std::vector<std::string> out;
        for (int i = 0; e && i < e->numberOfStrings(); ++i) out.emplace_back(e->string(i).data());
        return out;
    }
};

const char* const answer = "send 4 (METADATA (COMPLETED \"12/01/01 10:00:00\") (PACKAGES_USED a b))\\nc1\\tx\\t5\\nc2\\ty\\t6\\n";

TEST_F(GatewayServer, LoadsAndQueriesAgainWithTheCurrentIds) {
    Switch charAsNull("GATEWAY_USE_CHAR_AS_NULL", "1");
    std::string address;
    ASSERT_NO_FATAL_FAILURE(serve(std::string("recv ") + dir.file("q1") + "\n" + answer + "\naccept\nrecv " +
                                      dir.file("q2") + "\nsend 4 (METADATA (COMPLETED \"12/01/02 11:00:00\"))\n", address));
    auto g = gateway(address);
    AttributeFactory* cells = g->findByName("cells");
    const char* filter = "(n > 1) && name == \"a b\"";
    params.setParameterFromString("System.cells.LoadFilter", filter, 0, 1);
    GWCommand* c = cells->defaultCommand();
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->needsUpdate(cells));
    g->loadAttributeDictionary(RWEString("cells"));
    EXPECT_EQ(ids(*cells), (std::vector<std::string>{"c1", "c2"}));
    EXPECT_STREQ(cells->findById("c2")->attribute("name")->getString(), "y");
    EXPECT_EQ(cells->loadMethod(), RWEString("command: GatewayServer:" + address));
    EXPECT_EQ(c->runId(), RWEString("GatewayServer:" + address + filter));
    EXPECT_EQ(cells->loadDetails(), c->runId() + " SERVER_COMPLETED:12/01/01 10:00:00");
    EXPECT_TRUE(cells->updateOnEvent(RWEString("b")));
    EXPECT_FALSE(c->needsUpdate(cells));
    EXPECT_FALSE(cells->commandRerunRequired());

    std::unique_ptr<FormFileEntry> q1 = query("q1");
    EXPECT_EQ(q1->name(), RWCString("GATEWAY2"));
    EXPECT_EQ(values(q1->namedentry("PACKAGE", 0)), (std::vector<std::string>{"cells"}));
    EXPECT_EQ(values(q1->namedentry("SET_VALUE", 0)), (std::vector<std::string>{"GATEWAY2.UseCharAsNull", "yes"}));
    EXPECT_EQ(q1->namedentry("CURRENT_IDS", 0), nullptr);  // never loaded
    EXPECT_EQ(values(q1->namedentry("FILTER", 0)), (std::vector<std::string>{filter}));
    RWOrdered items;
    q1->namedentry("ITEMS", 0)->namedentries(items, "ITEM");
    std::vector<std::string> names;
    for (RWCollectable* i : items) names.push_back(values(static_cast<FormFileEntry*>(i))[0]);
    EXPECT_EQ(names, (std::vector<std::string>{"Id", "nm", "n"}));

    // Run again: the query carries the last completion and the ids held.
    EXPECT_TRUE(c->execute());
    std::unique_ptr<FormFileEntry> q2 = query("q2");
    EXPECT_EQ(values(q2->namedentry("LASTRUN", 0)), (std::vector<std::string>{"12/01/01 10:00:00"}));
    EXPECT_EQ(values(q2->namedentry("CURRENT_IDS", 0)), (std::vector<std::string>{"c1", "c2"}));
    EXPECT_TRUE(c->result().index("12/01/02") != RW_NPOS);
}

TEST_F(GatewayServer, DeleteListsApplyOnlyAfterALoadOfTheSameRun) {
    const std::string update = "send 4 (METADATA (DELETE_ALL))\\nc1\\tx\\t5\\n";
    std::string address;
    ASSERT_NO_FATAL_FAILURE(serve("recv\n" + std::string(answer) + "\naccept\nrecv\n" + update + "\naccept\nrecv\n" + update + "\n", address));
    auto g = gateway(address);
    AttributeFactory* cells = g->findByName("cells");
    g->loadAttributeDictionary(RWEString("cells"));
    ASSERT_EQ(ids(*cells), (std::vector<std::string>{"c1", "c2"}));
    GWCommand* c = cells->defaultCommand();

    DictionaryList adds, deletes, updates;
    {
        Repository repository(std::make_unique<CommandRepository>(c));
        cells->readToUpdateAll(repository, adds, deletes, updates);
        EXPECT_EQ(repository.hasDeleteList(), 1);
    }
    cells->endOfDictionaryBuild();
    EXPECT_EQ(ids(*cells), (std::vector<std::string>{"c1"}));
    EXPECT_EQ(adds.size(), 1u);  // everything went first: c1 comes back as new
    EXPECT_TRUE(updates.empty());

    // After a load of another run the delete list is ignored: c1 is an update.
    cells->loadDetails("another run");
    {
        Repository repository(std::make_unique<CommandRepository>(c));
        cells->readToUpdateAll(repository, adds, deletes, updates);
        EXPECT_EQ(repository.hasDeleteList(), 0);
    }
    cells->endOfDictionaryBuild();
    EXPECT_EQ(ids(*cells), (std::vector<std::string>{"c1"}));
    EXPECT_TRUE(adds.empty());
    EXPECT_EQ(updates.size(), 1u);
    EXPECT_EQ(cells->loadDetails(), c->runId());
}

TEST_F(GatewayServer, AliasOnTheIdFailsTheCommandAfterTheQuery) {
    std::string address;
    ASSERT_NO_FATAL_FAILURE(serve("recv\nsend 4 x\n", address));
    auto g = gateway(address);
    AttributeFactory* bad = g->findByName("bad");
    tvtest::CaptureStderr err;
    g->loadAttributeDictionary(RWEString("bad"));
    EXPECT_EQ(got().rfind("GOT (GATEWAY", 0), 0u);
    const std::string text = err.take();
    EXPECT_NE(text.find("Error: Alias cannot be applied to Id Attribute loaded from Gateway Server (package bad)\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(bad->loadMethod(), RWEString("FAILED command: GatewayServer:" + address));
}

}  // namespace
