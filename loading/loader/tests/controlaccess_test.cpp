// The access classes of the control packages, read from the control gateway's real files
// (definition file, template, ASCII repository): flags, insert modes, the requeue rule,
// defaults of missing values and attributes, validity under the configuration sets, and
// the grouping of LoaderControl rows by LoaderAction.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "controlfixture.h"
#include "loader/controlaccess.h"
#include "oldgateway/modeldictionary.h"
#include "oldgateway/modelfactory.h"
#include "oldgateway/modelgateway.h"

namespace {

using ldtest::ControlFixture;
using ldtest::row;

// The control gateway of the fixture folder, started and loaded.
struct Gateway {
    std::ostringstream log;
    std::unique_ptr<ModelGateWay> gw;

    explicit Gateway(const ControlFixture& f) : gw(std::make_unique<ModelGateWay>(f.def().c_str(), log)) {
        EXPECT_TRUE(gw->readStatus());
        gw->startup();
        gw->loadAttributeDictionarys();
    }
    ModelFactory& package(const char* name) {
        auto* p = dynamic_cast<ModelFactory*>(gw->findByName(name));
        EXPECT_NE(p, nullptr) << name;
        return *p;
    }
    static ModelDictionary* object(ModelFactory& p, const char* id) {
        auto* o = dynamic_cast<ModelDictionary*>(p.findById(id));
        EXPECT_NE(o, nullptr) << id;
        return o;
    }
};

TEST(ControlAccess, TheFixtureGatewayReadsEveryPackage) {
    ControlFixture f;
    Gateway g(f);
    EXPECT_EQ(g.log.str(), "");
    EXPECT_EQ(g.gw->attributeFactoryCount(), 13);

    ModelFactory& dt = g.package("DatabaseTable");
    const DatabaseTableAccess table(dt);
    ModelDictionary* o = Gateway::object(dt, "dt01");
    EXPECT_EQ(table.isValid(), 1);
    EXPECT_EQ(table.objectId(o), "dt01");
    EXPECT_EQ(table.userId(o), "admin");
    EXPECT_EQ(table.transactionTime(o).seconds(), 0UL);
    EXPECT_EQ(table.tableName(o), "cell_15");
    EXPECT_EQ(table.password(o), "******");
    EXPECT_EQ(table.calendarVariableName(o), "CAL15");
    EXPECT_EQ(table.insertMode(o), InsertUpdate);
    EXPECT_EQ(table.factTableName(o), "cvd_cell_15");
    EXPECT_EQ(table.requeue(o), 1);

    ModelFactory& lc = g.package("LoaderControl");
    const LoaderControlAccess control(lc, "1.4");
    EXPECT_EQ(control.isValid(), 1);
    ModelDictionary* c = Gateway::object(lc, "lc01");
    EXPECT_EQ(control.tableLoadId(c), "cell15");
    EXPECT_EQ(control.loaderSequenceNumber(c), 1);
    EXPECT_EQ(control.tableActionId(c), "ta01");
    EXPECT_EQ(control.columnName(c), "cell_id");
    EXPECT_EQ(control.sourcePackage(c), "Cell");

    ModelFactory& ac = g.package("ActionControl");
    const ActionControlAccess action(ac);
    ModelDictionary* a = Gateway::object(ac, "ac01");
    EXPECT_EQ(action.actionType(a), "db");
    EXPECT_EQ(action.actionSequenceNumber(a), 1);
    EXPECT_EQ(action.calendarVariable(a), "dt01");  // the actionKey text

    EXPECT_EQ(LoaderAccess(g.package("Loader")).dataGatewayId(Gateway::object(g.package("Loader"), "cell15")),
              "datagw.def");
    EXPECT_EQ(SentryAccess(g.package("Sentry")).isValid(), 1);
    EXPECT_EQ(CommanderAccess(g.package("Commander")).isValid(), 1);
    EXPECT_EQ(CommanderActionAccess(g.package("CommanderAction")).isValid(), 1);
    EXPECT_EQ(ArgumentAccess(g.package("Argument")).isValid(), 1);
    EXPECT_EQ(ActionOnErrorAccess(g.package("ActionOnError")).isValid(), 1);
    EXPECT_EQ(ParserStateAccess(g.package("ParserState")).isValid(), 1);
    EXPECT_EQ(LoadActionAccess(g.package("LoadAction")).isValid(), 1);
    EXPECT_EQ(LoadActionAccess13(g.package("LoadAction")).isValid(), 0);
    ModelFactory& ps = g.package("ParserState");
    EXPECT_EQ(ParserStateAccess(ps).tokenSourceString(Gateway::object(ps, "ps01")), "field");
}

// One read of one row: the text written into the row's field, and what the access answers.
struct Read {
    const char* value;
    int expected;
};

TEST(ControlAccess, ReadsOfFlagsInsertModesRequeueAndMissingValues) {
    ControlFixture f;
    const std::vector<Read> insertModes = {
        {"IU", 1}, {"InsertUpdate", 1}, {"insertupdate", 0}, {"iu", 0}, {"UI", 2},   {"UpdateInsert", 2},
        {"I", 3},  {"Insert", 3},       {"U", 4},            {"Update", 4}, {"1", 0}, {"", 0},
    };
    const std::vector<Read> requeues = {
        {"n", 1}, {"No", 1}, {"", 1}, {"Y", 1}, {"00", 1}, {"N", 0}, {"0", 0},
    };
    std::string tables, controls;
    auto id = [](const char* prefix, size_t i) { return prefix + std::to_string(100 + i); };
    for (size_t i = 0; i < insertModes.size(); ++i)
        tables += row({id("im", i).c_str(), "", "", "t", "s", "u", "******", "", insertModes[i].value, "m", "h",
                       "fact", "c", "Y"});
    for (size_t i = 0; i < requeues.size(); ++i)
        tables += row({id("rq", i).c_str(), "", "", "t", "s", "u", "******", "", "IU", "m", "h", "fact", "c",
                       requeues[i].value});
    // Flags by exact letter; the last row has neither flags nor a sequence number.
    const char* flagTexts[] = {"KT", "kt", "UDITSK", "XKx", ""};
    for (size_t i = 0; i < std::size(flagTexts); ++i)
        controls += row({id("fl", i).c_str(), "", "", "cell15", i + 1 < std::size(flagTexts) ? "7" : "", "ta01",
                         "col", "EXPR", "x", "Cell", flagTexts[i]});
    f.write("DatabaseTable.dat", tables);
    f.write("LoaderControl.dat", controls);
    Gateway g(f);
    ModelFactory& dt = g.package("DatabaseTable");
    const DatabaseTableAccess table(dt);
    for (size_t i = 0; i < insertModes.size(); ++i)
        EXPECT_EQ(table.insertMode(Gateway::object(dt, id("im", i).c_str())), insertModes[i].expected)
            << "insertMode \"" << insertModes[i].value << '"';
    for (size_t i = 0; i < requeues.size(); ++i)
        EXPECT_EQ(table.requeue(Gateway::object(dt, id("rq", i).c_str())), requeues[i].expected)
            << "requeue \"" << requeues[i].value << '"';

    ModelFactory& lc = g.package("LoaderControl");
    const LoaderControlAccess control(lc, "1.4");
    using Flag = int (LoaderControlAccess::*)(ModelDictionary*) const;
    const Flag flags[] = {&LoaderControlAccess::keyFlag, &LoaderControlAccess::sqlFlag,   &LoaderControlAccess::tsFlag,
                          &LoaderControlAccess::idFlag,  &LoaderControlAccess::dbKeyFlag, &LoaderControlAccess::uniqueFlag};
    // K S T I D U
    const std::vector<std::vector<int>> expected = {
        {1, 0, 1, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1}, {1, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}};
    for (size_t i = 0; i < std::size(flagTexts); ++i) {
        ModelDictionary* o = Gateway::object(lc, id("fl", i).c_str());
        std::vector<int> got;
        for (Flag fl : flags) got.push_back((control.*fl)(o));
        EXPECT_EQ(got, expected[i]) << "keyFlag \"" << flagTexts[i] << '"';
    }
    EXPECT_EQ(control.loaderSequenceNumber(Gateway::object(lc, "fl100")), 7);
    EXPECT_EQ(control.loaderSequenceNumber(Gateway::object(lc, "fl104")), -1);
    // A read of no object gives the defaults.
    EXPECT_EQ(control.loaderSequenceNumber(nullptr), -1);
    EXPECT_EQ(control.columnName(nullptr), "");
}

TEST(ControlAccess, MissingAttributesGiveDefaultsAndDecideValidity) {
    struct Case {
        const char* what;
        const char* from;  // template text replaced ...
        const char* to;    // ... by this
        std::function<void(Gateway&)> check;
        std::string dataFile = "";  // a data file replaced to fit, or none
        std::string data = "";
    };
    const std::vector<Case> cases = {
        {"LoaderControl with dbTableRef", "  STRING tableActionId\n  STRING columnName",
         "  STRING dbTableRef\n  STRING columnName",
         [](Gateway& g) {
             ModelFactory& lc = g.package("LoaderControl");
             EXPECT_EQ(LoaderControlAccess(lc, "1.3").isValid(), 1);
             EXPECT_EQ(LoaderControlAccess(lc, "1.4").isValid(), 0);
             EXPECT_EQ(LoaderControlAccess(lc, "1.5").isValid(), 0);
             EXPECT_EQ(LoaderControlAccess(lc, "1.3").tableActionId(Gateway::object(lc, "lc01")), "ta01");
         }},
        {"LoaderControl with tableActionId", "", "",
         [](Gateway& g) {
             ModelFactory& lc = g.package("LoaderControl");
             EXPECT_EQ(LoaderControlAccess(lc, "1.4").isValid(), 1);
             EXPECT_EQ(LoaderControlAccess(lc, "1.3").isValid(), 0);
             const LoaderControlAccess unknown(lc, "1.5");
             EXPECT_EQ(unknown.isValid(), 0);
             EXPECT_EQ(unknown.columnName(Gateway::object(lc, "lc01")), "");
             EXPECT_EQ(unknown.sourceType(Gateway::object(lc, "lc01")), "EXPR");
         }},
        {"DatabaseTable without calendarVariable", "  STRING calendarVariable\n", "",
         [](Gateway& g) {
             ModelFactory& dt = g.package("DatabaseTable");
             const DatabaseTableAccess table(dt);
             EXPECT_EQ(table.isValid(), 1);
             ModelDictionary* o = Gateway::object(dt, "dt01");
             EXPECT_EQ(table.calendarVariableName(o), "");
             EXPECT_EQ(table.insertMode(o), InsertUpdate);
             EXPECT_EQ(table.requeue(o), 0);
         },
         "DatabaseTable.dat",
         row({"dt01", "", "", "cell_15", "telvora", "telvora", "******", "IU", "m", "h", "f", "c", "N"})},
        {"DatabaseTable without requeue", "  STRING requeue\n", "",
         [](Gateway& g) {
             ModelFactory& dt = g.package("DatabaseTable");
             const DatabaseTableAccess table(dt);
             EXPECT_EQ(table.isValid(), 0);
             EXPECT_EQ(table.requeue(Gateway::object(dt, "dt01")), 1);
         },
         "DatabaseTable.dat",
         row({"dt01", "", "", "cell_15", "telvora", "telvora", "******", "C", "IU", "m", "h", "f", "c"})},
        {"LoadAction of configuration set 1.3",
         "  STRING dbTableRef\n  STRING executionMode\n  STRING executable\n  STRING arguments\n}\nPACKAGE ActionControl",
         "  STRING tableLoadId\n  STRING tableName\n  INT sequenceNumber\n  STRING prePost\n  STRING executionMode\n"
         "  STRING executable\n  STRING arguments\n}\nPACKAGE ActionControl",
         [](Gateway& g) {
             ModelFactory& la = g.package("LoadAction");
             EXPECT_EQ(LoadActionAccess13(la).isValid(), 1);
             EXPECT_EQ(LoadActionAccess(la).isValid(), 0);
             ModelDictionary* o = Gateway::object(la, "la01");
             EXPECT_EQ(LoadActionAccess13(la).sequenceNumber(o), 0);  // its field is empty
             EXPECT_EQ(LoadActionAccess13(la).prePost(o), "POST");
             EXPECT_EQ(LoadActionAccess(la).loadActionId(o), "la01");
             EXPECT_EQ(LoadActionAccess13(la).sequenceNumber(Gateway::object(la, "la02")), 3);
         },
         "LoadAction.dat",
         row({"la01", "", "", "cell15", "cvd_cell_15", "", "POST", "unix", "/bin/true", ""}) +
             row({"la02", "", "", "cell15", "cvd_cell_15", "3", "PRE", "unix", "/bin/true", ""})},
        {"LoadAction of 1.3 without sequenceNumber", "  STRING dbTableRef\n  STRING executionMode",
         "  STRING dbTableRef\n  STRING prePost\n  STRING executionMode",
         [](Gateway& g) {
             ModelFactory& la = g.package("LoadAction");
             const LoadActionAccess13 old(la);
             EXPECT_EQ(old.isValid(), 0);
             EXPECT_EQ(old.sequenceNumber(Gateway::object(la, "la01")), 0);
             EXPECT_EQ(old.tableName(Gateway::object(la, "la01")), "");
             EXPECT_EQ(old.prePost(Gateway::object(la, "la01")), "PRE");
         },
         "LoadAction.dat",
         row({"la01", "", "", "dt01", "PRE", "unix", "/bin/true", ""})},
        {"ActionControl without actionSequenceNumber", "  INT actionSequenceNumber\n", "",
         [](Gateway& g) {
             ModelFactory& ac = g.package("ActionControl");
             EXPECT_EQ(ActionControlAccess(ac).actionSequenceNumber(Gateway::object(ac, "ac01")), -1);
             EXPECT_EQ(ActionControlAccess(ac).actionType(Gateway::object(ac, "ac01")), "db");
         },
         "ActionControl.dat",
         row({"ac01", "", "", "ta01", "db", "dt01"})},
        {"Sentry without argId", "  STRING argId\n", "",
         [](Gateway& g) { EXPECT_EQ(SentryAccess(g.package("Sentry")).isValid(), 0); }},
        {"ActionOnError without action", "  STRING codePattern\n  STRING action\n", "  STRING codePattern\n",
         [](Gateway& g) { EXPECT_EQ(ActionOnErrorAccess(g.package("ActionOnError")).isValid(), 0); }},
        {"ParserState without tokenSource", "  STRING tokenSource\n", "",
         [](Gateway& g) { EXPECT_EQ(ParserStateAccess(g.package("ParserState")).isValid(), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ControlFixture f;
        if (*c.from) f.edit("control.tpl", c.from, c.to);
        if (!c.dataFile.empty()) f.write(c.dataFile, c.data);
        Gateway g(f);
        c.check(g);
    }
}

TEST(ControlAccess, LoaderActionGroupsRowsAndRefusesDuplicates) {
    ControlFixture f;
    f.write("LoaderControl.dat", row({"r01", "", "", "cell15", "1", "ta01", "calls", "EXPR", "calls", "Cell", "K"}) +
                                     row({"r02", "", "", "cell15", "1", "ta01", "calls", "EXPR", "other", "Cell", ""}) +
                                     row({"r03", "", "", "cell15", "1", "ta02", "calls", "EXPR", "x", "Cell", "T"}) +
                                     row({"r04", "", "", "cell15", "1", "ta01", "drops", "EXPR", "y", "Cell", "S"}));
    Gateway g(f);
    ModelFactory& lc = g.package("LoaderControl");
    LoaderControlAccess access(lc, "1.4");
    LoaderAction group(1, &access);
    EXPECT_EQ(group.tableActionId(), "");
    EXPECT_EQ(group.addControlField(Gateway::object(lc, "r01")), 1);
    EXPECT_EQ(group.tableActionId(), "ta01");
    EXPECT_EQ(group.addControlField(Gateway::object(lc, "r02")), 0);  // same column, same table action
    EXPECT_EQ(group.addControlField(Gateway::object(lc, "r03")), 1);  // same column, other table action
    EXPECT_EQ(group.addControlField(Gateway::object(lc, "r04")), 1);
    EXPECT_EQ(group.tableActionId(), "ta01");
    ASSERT_EQ(group.entries(), 3);
    EXPECT_EQ(group.loaderSequenceNumber(), 1);
    EXPECT_EQ(group.field(1)->tableActionId(), "ta02");
    EXPECT_EQ(group.field(2)->columnName(), "drops");

    LoaderControlField* kept = group.findField("ta01", "calls");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept, group.field(0));
    EXPECT_EQ(kept->sourceExpression(), "calls");  // the first row's, not the refused one's
    EXPECT_EQ(kept->keyFlag(), 1);
    EXPECT_EQ(group.findField("ta02", "calls")->tsFlag(), 1);
    EXPECT_EQ(group.findField("ta01", "nosuch"), nullptr);
    EXPECT_EQ(group.findField(nullptr, nullptr), nullptr);

    // A copy holds copies of the fields in the same order and refuses the same rows.
    std::unique_ptr<LoaderAction> copy(group.clone());
    ASSERT_EQ(copy->entries(), 3);
    EXPECT_NE(copy->field(0), group.field(0));
    EXPECT_EQ(copy->field(2)->sqlFlag(), 1);
    EXPECT_EQ(copy->tableActionId(), "ta01");
    EXPECT_EQ(copy->addControlField(Gateway::object(lc, "r02")), 0);

    // Identity: column name first, then the table-action id; null texts are empty.
    const LoaderControlField a("ta02", "calls", nullptr, nullptr), b("ta01", "drops", nullptr, nullptr);
    const LoaderControlField x2("ta02", "x", nullptr, nullptr), x1("ta01", "x", nullptr, nullptr);
    const LoaderControlField nullId(nullptr, "x", nullptr, nullptr), emptyId("", "x", nullptr, nullptr);
    EXPECT_LT(a.compareTo(&b), 0);
    EXPECT_GT(x2.compareTo(&x1), 0);
    EXPECT_TRUE(nullId.isEqual(&emptyId));
    EXPECT_EQ(nullId.hash(), emptyId.hash());
    EXPECT_EQ(LoaderControlField(nullptr, nullptr, nullptr, nullptr).sourceType(), "");
}

}  // namespace
