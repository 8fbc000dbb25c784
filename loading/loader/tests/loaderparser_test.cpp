// The loader parser base over a real data gateway: named arguments, the say buffer, the
// reset, and perform tables built from parsed objects and queued.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "loader/loaderparser.h"
#include "oldgateway/attribute.h"
#include "oldgateway/modelgateway.h"
#include "perftable/performtable.h"
#include "sysutil/erroraction.h"
#include "testing/logsink.h"
#include "testing/scratch.h"

namespace {

// The stream this program supplies: it only tells that it was made for the parser.
struct TestStream : ParserStream {
    using ParserStream::ParserStream;
    FileCracker* cracker() override { return nullptr; }
    int attach() override { return 1; }
    int attached() override { return 1; }
    ParseMark startOfParse() override { return {}; }
    ParseMark endOfParse(int) override { return {}; }
    void endOfLoad(ParseMark&, ParseMark&) override {}
};

struct Manager : LoaderDataManager {
    Manager() : LoaderDataManager(nullptr) {}
    std::vector<PerformTableHandle> queued;
    int dispatched = 0;
    int drops = 0;
    int queueTable(PerformTableHandle table) override {
        queued.push_back(table);
        return 1;
    }
    int dispatchTables() override { return ++dispatched; }
    void dropAllConnections() override { ++drops; }
};

struct Parser : LoaderParser {
    Parser(DataGatewayControl& g, Manager& m, TableLoadData* data)
        : LoaderParser(g, "loader1"), manager(m), data(data) {}
    Manager& manager;
    TableLoadData* data;
    int line = 17;
    RWEString getFilename() override { return RWEString("in.txt"); }
    int inputWaitTimeout() override { return 0; }
    TableLoadData* tableLoadData() override { return data; }
    int logsAreAlarms() override { return 0; }
    int repeatLogMsg() override { return 0; }
    RWEString cvcDateFormat() override { return RWEString(); }
    int seekTo() override { return 0; }
    std::time_t seekTime() override { return 0; }
    void release() override {}
    int lineNumber() override { return line; }
    int currentColumn() override { return 4; }
    int parseFile(const char*) override { return 1; }
    LoaderDataManager* loaderDataManager() override { return &manager; }
};

struct Fixture {
    tvtest::SinkCapture log;
    ActionOnError rules{&log};
    std::ostringstream out;
    DataGateway dg{log, rules, out};
    tvtest::ScratchDir dir;
    Manager manager;

    Fixture() {
        const std::string path = dir.file("dg.txt");
        std::ofstream(path) << "(package Cell 2 STRING)\n(package Other 1)\n";
        EXPECT_EQ(dg.buildGatewayStructure(path.c_str()), 1);
    }
};

}  // namespace

ParserStream* makeParserStream(ParserStreamClient& client) { return new TestStream(client); }

TEST(LoaderParser, NamedArgumentsAndReset) {
    Fixture f;
    Parser p(f.dg, f.manager, nullptr);
    ASSERT_NE(p.parserStream(), nullptr);
    EXPECT_EQ(p.cracker(), nullptr);
    EXPECT_EQ(std::string(p.parserStream()->getFilename().data()), "in.txt");

    RWOrdered initial;
    auto* site = new NamedArg(RWEString("SITE"));
    site->value(RWEString("north"));
    initial.insert(site);
    RWOrderedIterator it(initial);
    p.initialArguments(it);
    initial.clearAndDestroy();

    struct Case {
        const char* name;
        const char* expected;
    };
    p.addNamedArg(RWEString("LINE"), RWEString("99"));
    p.addNamedArg(RWEString("line"), RWEString("lower"));
    p.addNamedArg(RWEString("SITE"), RWEString("south"));
    for (const Case& c : {Case{"LINE", "17"}, Case{"COL", "4"}, Case{"line", "lower"}, Case{"SITE", "south"},
                          Case{"missing", ""}})
        EXPECT_EQ(std::string(p.namedArgValue(RWEString(c.name)).data()), c.expected) << c.name;
    p.resetArgs();
    for (const Case& c : {Case{"LINE", "17"}, Case{"line", ""}, Case{"SITE", "north"}})
        EXPECT_EQ(std::string(p.namedArgValue(RWEString(c.name)).data()), c.expected) << c.name;
}

TEST(LoaderParser, SayBufferFlushesWithItsPrefix) {
    Fixture f;
    Parser p(f.dg, f.manager, nullptr);
    p.sayToLog("count ");
    p.sayToLog(nullptr);
    p.sayToLog("12");
    EXPECT_EQ(p.flushSayBuffer(), 1);
    EXPECT_EQ(p.flushSayBuffer(), 1);
    ASSERT_EQ(f.log.messages.size(), 2u);
    EXPECT_EQ(f.log.messages[0], "PSA: count 12");
    EXPECT_EQ(f.log.messages[1], "PSA: ");
    p.dropAllConnections();
    EXPECT_EQ(f.manager.drops, 1);
}

TEST(LoaderParser, ResetEmptiesTheGatewayAndTheCursor) {
    Fixture f;
    Parser p(f.dg, f.manager, nullptr);
    ModelFactory* cell = p.findModelFactory("Cell");
    p.push(p.createDictionary(cell));
    p.attributeCursor(3);
    p.resetParser();
    EXPECT_EQ(p.attributeCursor(), 0);
    EXPECT_EQ(p.topOfStack(), nullptr);
    EXPECT_EQ(cell->heldObjects(), 0);
}

TEST(LoaderParser, BuildsQueuesAndDispatchesTables) {
    Fixture f;
    OldModelPackageSource source(f.dg.gateway());
    EXPECT_EQ(source.findPackage(RWEString("Cell")), f.dg.findModelFactory("Cell"));
    EXPECT_EQ(source.findPackage(RWEString("None")), nullptr);
    EXPECT_EQ(source.hasAttribute(f.dg.findModelFactory("Cell"), RWEString("f2")), 1);
    EXPECT_EQ(source.hasAttribute(f.dg.findModelFactory("Cell"), RWEString("f9")), 0);

    auto* data = new TableLoadData("cells");
    auto* cells = new PerformTableDef(RWEString("CELL15"), source, f.log, PerformTableDef::LoaderBuild);
    ASSERT_EQ(cells->addColumn("name", "Cell", "f0", 1, 0, 0, 0, 0, 0, nullptr), 1);
    ASSERT_EQ(cells->addColumn("value", "Cell", "f1", 0, 0, 0, 0, 0, 0, nullptr), 1);
    auto* others = new PerformTableDef(RWEString("OTHER"), source, f.log, PerformTableDef::LoaderBuild);
    ASSERT_EQ(others->addColumn("name", "Other", "f0", 1, 0, 0, 0, 0, 0, nullptr), 1);
    data->addTableDef(cells);
    data->addTableDef(others);
    ASSERT_EQ(f.manager.addTableLoadData(data), 1);
    EXPECT_EQ(f.manager.tableLoadData("cells"), data);
    EXPECT_EQ(f.manager.tableLoadData("cell"), nullptr);
    EXPECT_EQ(f.manager.addTableLoadData(new TableLoadData("cells")), 0);

    Parser p(f.dg, f.manager, data);
    ModelFactory* cell = p.findModelFactory("Cell");
    for (const char* name : {"a", "b"}) {
        ModelDictionary* o = p.createDictionary(cell);
        AttributeDef* f0 = cell->findAttributeDef(RWEString("f0"));
        AttributeDef* f1 = cell->findAttributeDef(RWEString("f1"));
        o->fetch(f0)->stringVal(*f0, name);
        o->fetch(f1)->stringVal(*f1, "7");
    }
    f.log.messages.clear();
    EXPECT_EQ(p.buildAndDispatchTables(), 1);
    EXPECT_EQ(f.log.count("Table          CELL15. Built    2 rows. Queueing for load...\n"), 1u) << f.log.all();
    EXPECT_EQ(f.log.count("Table           OTHER. Built    0 rows. Ignored.\n"), 1u) << f.log.all();
    ASSERT_EQ(f.manager.queued.size(), 1u);
    EXPECT_EQ(f.manager.queued[0]->rowCount(), 2);
    EXPECT_EQ(f.manager.dispatched, 1);
}
