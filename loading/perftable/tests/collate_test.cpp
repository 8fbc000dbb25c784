// Building a table from a definition and collating the objects of gateway packages: the
// column layout, keys and their messages, duplicates, several packages, row validators,
// state initializers, trace lines and the loader's build.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "deftest.h"
#include "formula/expstate.h"
#include "formula/expstateinitializer.h"
#include "kitext/exception.h"
#include "perftable/columns.h"
#include "perftable/tabledef.h"
#include "testing/capture.h"
#include "testing/logsink.h"
#include "tracelog/trace.h"

using deftest::Network;
using deftest::rows;
using deftest::rowsInOrder;
using Texts = std::vector<std::string>;

namespace {

class CollateTest : public ::testing::Test {
  protected:
    void TearDown() override { trace.putEnv(nullptr); }

    PerformTable& table(PerformTableDef& d) { return *d.tableHandle()->table(); }
    size_t count(const char* text) { return log.count(text); }

    Network net;
    tvtest::SinkCapture log;
    CvEnvironment trace{"CV_TRACE_PERFORM_TABLE"};
};

// Refuses rows whose value cell `cell` holds `refused`; counts the questions.
class Refuse : public PerformRowValidator {
  public:
    Refuse(int cell, std::string refused) : _cell(cell), _refused(std::move(refused)) {}
    int isValid(PerformTableDef&, PerformTableRow& row, Filterable*) override {
        ++asked;
        if (throwAt && asked == throwAt) throw CvException("validator gave up");
        return row.isNull(_cell) || row.columnValue(_cell) != _refused.c_str() ? 1 : 0;
    }
    int asked = 0;
    int throwAt = 0;

  private:
    int _cell;
    std::string _refused;
};

TEST_F(CollateTest, ColumnsAndValueCells) {
    Network::add(net.cells, {{"Id", "c1"}, {"Name", "alpha"}, {"power", "5"}, {"Zone", "z1"}});
    Network::add(net.cells, {{"Id", "c2"}, {"Name", "beta"}});
    PerformColumnHeading1 heading("Cells");
    PerformTableDef def("T", &net.gateway, log, 0);
    ASSERT_EQ(def.addColumn("A", "Cell", "Id", 1, 0, 1, 0, 0, 0, nullptr), 1);
    ASSERT_EQ(def.addColumn("B", "Cell", "f({Name}, {power}, {Zone})", 0, 1, 0, 0, 0, 0, &heading),
              1);
    ASSERT_EQ(def.addColumn("C", "Cell", "'pm'", 0, 1, 0, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(def.buildTable(nullptr), 1);
    ASSERT_TRUE(def.isValid());

    const PerformTable& t = table(def);
    EXPECT_EQ(t.tableActionId(), "T");
    EXPECT_EQ(t.keyCount(), 1);
    ASSERT_EQ(t.columnCount(), 5);
    Texts names;
    for (int i = 0; i < t.columnCount(); ++i) names.push_back(t.columnName(i).str());
    EXPECT_EQ(names, (Texts{"A", "B", "B[1]", "B[2]", "C"}));
    EXPECT_EQ(t.isPrimaryKey(0), 1);
    EXPECT_EQ(t.performColumn(0)->tsFlag(), 1);
    EXPECT_EQ(t.pholderCount(1), 3);
    EXPECT_EQ(t.sqlStatement(1), "f({}, {}, {})");
    EXPECT_EQ(t.columnHeading(1, 3), "Cells");
    EXPECT_FALSE(t.performColumn(2)->defined());
    EXPECT_TRUE(t.isLiteral(4));
    EXPECT_EQ(t.literalValue(4), "'pm'");
    EXPECT_EQ(t.placeholderColumnCount(), 4);
    EXPECT_EQ(rows(t), (Texts{"c1: c1,alpha,5,z1", "c2: c2,beta,~,~"}));

    RWOrdered packages;
    def.collectPackageSet(packages);
    ASSERT_EQ(packages.entries(), 1u);
    EXPECT_EQ(packages.at(0), net.cells);
}

TEST_F(CollateTest, DuplicateKeysShareARow) {
    Network::add(net.cells, {{"Id", "c1"}, {"Zone", "z"}, {"Name", "a"}, {"power", "1"}});
    Network::add(net.cells, {{"Id", "c2"}, {"Zone", "z"}, {"Name", "a"}});
    Network::add(net.cells, {{"Id", "c3"}, {"Zone", "y"}, {"Name", "a"}, {"power", "3"}});
    PerformTableDef def("T", &net.gateway, log, 0);
    def.addColumn("zone", "Cell", "Zone", 1, 0, 0, 0, 0, 0, nullptr);
    def.addColumn("name", "Cell", "Name", 0, 0, 0, 0, 1, 0, nullptr);
    def.addColumn("id", "Cell", "Id", 0, 0, 0, 0, 0, 0, nullptr);
    def.addColumn("power", "Cell", "power", 0, 0, 0, 0, 0, 0, nullptr);
    def.buildTable(nullptr);
    // The second object's values win where it has them; its null power keeps the first's.
    EXPECT_EQ(rows(table(def)), (Texts{"y|a: y,a,c3,3", "z|a: z,a,c2,1"}));
    EXPECT_EQ(log.messages, (Texts{"DPK: Duplicate key evaluated in: T- z, a\n"}));
    EXPECT_EQ(log.levels, std::vector<int>{2});
}

TEST_F(CollateTest, NullAndBlankKeys) {
    Network::add(net.cells, {{"Id", "n%2"}, {"power", "1"}});
    Network::add(net.cells, {{"Id", "b1"}, {"Name", " "}, {"power", "2"}});
    Network::add(net.cells, {{"Id", "b2"}, {"Name", "  "}, {"power", "3"}});
    Network::add(net.cells, {{"Id", "ok"}, {"Name", "x"}, {"power", "4"}});
    for (int quiet : {0, 1}) {
        SCOPED_TRACE(quiet);
        log.messages.clear();
        PerformTableDef def("T", &net.gateway, log, quiet);
        def.addColumn("K", "Cell", "Name", 1, 0, 0, 0, 0, 0, nullptr);
        def.addColumn("P", "Cell", "power", 0, 0, 0, 0, 0, 0, nullptr);
        def.buildTable(nullptr);
        EXPECT_EQ(rows(table(def)), (Texts{"  :   ,3", " :  ,2", "x: x,4"}));
        Texts expected;
        // A marker inside an object's id is not filled.
        if (!quiet)
            expected.push_back(
                "PKN: Error - primary key is null for object n%2 in table/column: T/K.\n");
        expected.push_back("Create row failed.");
        expected.push_back(
            "PKS: Warning - <space> found as primary key for object b1 in table/column: T/K.\n");
        EXPECT_EQ(log.messages, expected);

        RWOrdered keys;
        Filterable blank = net.cells->filterable(1);
        EXPECT_EQ(def.fetchKeyFields(keys, &blank, nullptr), 1);
        Filterable none = net.cells->filterable(0);
        EXPECT_EQ(def.fetchKeyFields(keys, &none, nullptr), 0);
        ASSERT_EQ(keys.entries(), 2u);
        EXPECT_EQ(*static_cast<RWCollectableString*>(keys.at(0)), " ");
        EXPECT_EQ(*static_cast<RWCollectableString*>(keys.at(1)), "");
        keys.clearAndDestroy();
    }
}

TEST_F(CollateTest, WithoutKeyColumnsNoRows) {
    for (const char* id : {"a", "b", "c"}) Network::add(net.cells, {{"Id", id}});
    PerformTableDef def("T", &net.gateway, log, 0);
    def.addColumn("id", "Cell", "Id", 0, 0, 0, 0, 0, 0, nullptr);
    def.buildTable(nullptr);
    ASSERT_TRUE(def.isValid());
    EXPECT_EQ(table(def).rowCount(), 0);
    EXPECT_EQ(count("Create row failed."), 3u);
}

TEST_F(CollateTest, PackagesShareRowsByKey) {
    Network::add(net.cells, {{"Id", "c1"}, {"Zone", "north"}, {"power", "7"}});
    Network::add(net.cells, {{"Id", "c2"}, {"Zone", "south"}, {"power", "8"}});
    Network::add(net.sites, {{"Id", "s1"}, {"Zone", "south"}, {"height", "30"}});
    Network::add(net.sites, {{"Id", "s2"}, {"Zone", "east"}, {"height", "40"}});
    PerformTableDef def("T", &net.gateway, log, 0);
    def.addColumn("height", "Site", "height", 0, 0, 0, 0, 0, 0, nullptr);
    def.addColumn("zone", "Cell", "Zone", 1, 0, 0, 0, 0, 0, nullptr);
    def.addColumn("power", "Cell", "power", 0, 0, 0, 0, 0, 0, nullptr);
    def.buildTable(nullptr);
    // Site comes first in use, so its objects make the rows; the key column (a Cell
    // expression) is evaluated on them too, and the Cell objects find or add rows.
    EXPECT_EQ(rows(table(def)),
              (Texts{"east: 40,~,~", "north: ~,north,7", "south: 30,south,8"}));
    EXPECT_EQ(log.messages, (Texts{"DPK: Duplicate key evaluated in: T- south\n"}));
    RWOrdered packages;
    def.collectPackageSet(packages);
    ASSERT_EQ(packages.entries(), 2u);
    EXPECT_EQ(packages.at(0), net.sites);
}

TEST_F(CollateTest, ValidatorRemovesRowsAndRebuildsMatch) {
    Network::add(net.cells, {{"Id", "c1"}, {"Zone", "z"}, {"Name", "keep"}});
    Network::add(net.cells, {{"Id", "c2"}, {"Zone", "z"}, {"Name", "drop"}});
    Network::add(net.cells, {{"Id", "c3"}, {"Zone", "y"}, {"Name", "drop"}});
    Network::add(net.cells, {{"Id", "c4"}, {"Zone", "x"}, {"Name", "keep"}});
    Refuse refuse(1, "drop");
    CvExpState state;
    PerformTableDef def("T", &net.gateway, log, &refuse, &state, nullptr);
    def.addColumn("zone", "Cell", "Zone", 1, 0, 0, 0, 0, 0, nullptr);
    def.addColumn("name", "Cell", "Name", 0, 0, 0, 0, 0, 0, nullptr);
    def.buildTable(nullptr);
    // The row of z was filled by c1, then refused after c2 overwrote it.
    EXPECT_EQ(rows(table(def)), (Texts{"x: x,keep"}));
    EXPECT_EQ(def.rejectedRowCount(), 2);
    EXPECT_EQ(refuse.asked, 4);

    PerformTableHandle first(*def.tableHandle());
    def.buildTable(nullptr);
    EXPECT_NE(def.tableHandle()->table(), first.table());
    EXPECT_EQ(rows(table(def)), rows(*first.table()));
    EXPECT_EQ(def.rejectedRowCount(), 4);

    // The loader's build removes refused rows but keeps no count.
    CvGatewayPackageSource source(&net.gateway);
    PerformTableDef old("L", source, log, PerformTableDef::LoaderBuild, &refuse);
    old.addColumn("zone", "Cell", "Zone", 1, 0, 0, 0, 0, 0, nullptr);
    old.addColumn("name", "Cell", "Name", 0, 0, 0, 0, 0, 0, nullptr);
    old.buildTable(nullptr);
    EXPECT_EQ(rows(table(old)), (Texts{"x: x,keep"}));
    EXPECT_EQ(old.rejectedRowCount(), 0);
}

// Counts the objects it prepares and checks it gets the definition's state.
class Preparer : public CvExpStateInitializer {
  public:
    explicit Preparer(CvExpState* expected) : _expected(expected) {}
    void initialiseRun(CvExpState* state, Filterable* object) override {
        EXPECT_EQ(state, _expected);
        ids.push_back(object->idValue().str());
        if (ids.size() == 2 && fail) throw CvException("no state");
    }
    void terminateRun(CvExpState*, Filterable*) override { ADD_FAILURE(); }
    CvExpState* theState() override { return _expected; }
    Texts ids;
    bool fail = false;

  private:
    CvExpState* _expected;
};

TEST_F(CollateTest, ExceptionsPassOutAndTheDefinitionStaysUsable) {
    Network::add(net.cells, {{"Id", "c1"}, {"Zone", "z"}});
    Network::add(net.cells, {{"Id", "c2"}, {"Zone", "y"}});
    CvExpState state;
    Preparer preparer(&state);
    Refuse refuse(0, "none");
    refuse.throwAt = 1;
    PerformTableDef def("T", &net.gateway, log, &refuse, &state, &preparer);
    def.addColumn("zone", "Cell", "Zone", 1, 0, 0, 0, 0, 0, nullptr);
    try {
        def.buildTable(nullptr);
        ADD_FAILURE() << "the validator's exception must pass out";
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "validator gave up");
    }
    EXPECT_TRUE(def.isValid());
    EXPECT_EQ(table(def).rowCount(), 1);

    refuse.throwAt = 0;
    preparer.fail = true;
    EXPECT_THROW(def.buildTable(nullptr), CvException);
    preparer.fail = false;
    EXPECT_EQ(def.buildTable(nullptr), 1);
    EXPECT_EQ(rows(table(def)), (Texts{"y: y", "z: z"}));
    EXPECT_EQ(preparer.ids, (Texts{"c1", "c1", "c1", "c2"}));
}

TEST_F(CollateTest, TraceLines) {
    Network::add(net.cells, {{"Id", "c1"}, {"Zone", "z"}});
    PerformTableDef def("Traced", &net.gateway, log, 0);
    def.addColumn("zone", "Cell", "Zone", 1, 0, 0, 0, 0, 0, nullptr);
    def.addColumn("height", "Site", "height", 0, 0, 0, 0, 0, 0, nullptr);
    auto lines = [](const std::string& text, const char* what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    tvtest::CaptureStderr err;
    def.buildTable(nullptr);
    std::string text = err.take();
    EXPECT_EQ(lines(text, "PerformTableDef::buildTable"), 3u) << text;
    EXPECT_EQ(lines(text, "Traced"), 1u);
    EXPECT_EQ(lines(text, "collate tables..."), 1u);
    EXPECT_EQ(lines(text, "Build Table finished."), 1u);
    EXPECT_EQ(lines(text, "collateTable"), 0u);

    trace.putEnv("2");
    def.buildTable(nullptr);
    text = err.take();
    EXPECT_EQ(lines(text, "PerformTableDef::buildTable"), 3u);
    // Both packages, the empty Site too.
    EXPECT_EQ(lines(text, "PerformTableDef::collateTable"), 4u) << text;
    EXPECT_EQ(lines(text, "Collate finished."), 2u);

    PerformTableDef empty("Empty", &net.gateway, log, 0);
    empty.buildTable(nullptr);
    EXPECT_EQ(lines(err.take(), "PerformTableDef::buildTable"), 3u);
    EXPECT_EQ(table(empty).columnCount(), 0);
}

TEST_F(CollateTest, TheTableOutlivesItsDefinition) {
    Network::add(net.cells, {{"Id", "c1"}, {"Zone", "z"}, {"Name", "n"}, {"power", "2"}});
    PerformTableHandle kept;
    {
        PerformTableDef def("T", &net.gateway, log, 0);
        def.addColumn("zone", "Cell", "Zone", 1, 0, 0, 0, 0, 0, nullptr);
        def.buildTable(nullptr);
        kept = *def.tableHandle();
        def.spew(&*std::make_unique<Filterable>(net.cells->filterable(0)));
    }
    EXPECT_EQ(rows(*kept.table()), (Texts{"z: z"}));
    // Attribute order of the package: Id, Name, Zone, power.
    EXPECT_EQ(log.messages.back(), "c1\tn\tz\t2\n");
}

}  // namespace

// The loader's build with its values worked out on threads gives the table and the
// messages of one thread: repeated keys (the later object's values win where it has them),
// null and blank keys, missing values, rows the validator refuses, expressions of operators
// and literals, and an expression the threads leave alone (a function: one thread).
TEST_F(CollateTest, ValuesWorkedOutOnThreadsGiveTheTableOfOneThread) {
    for (int i = 0; i < 5000; ++i) {
        std::map<std::string, std::string> cells{{"Id", std::string("c").append(std::to_string(i))}};
        if (i % 97 != 5) cells["Name"] = i % 211 == 3 ? std::string(" ") : std::string("n").append(std::to_string(i % 3100));
        if (i % 7 != 0) cells["power"] = std::to_string(i % 13);
        cells["Zone"] = std::string("z").append(std::to_string(i % 5));
        Network::add(net.cells, cells);
    }
    struct Case {
        const char* name;
        const char* power;
    } cases[] = {{"attributes and operators", "power * 2 + 1"}, {"a function", "abs(power)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Texts tables[2];
        Texts messages[2];
        int asked = 0;  // attributes the threads were offered
        for (const int threads : {1, 4}) {
            log.messages.clear();
            Refuse refuse(2, "9");
            CvGatewayPackageSource source(&net.gateway);
            PerformTableDef def("L", source, log, PerformTableDef::LoaderBuild, &refuse);
            def.collateOnThreads(threads, [&asked](const FilterableCollection*, int) { return ++asked > 0; }, 1);
            ASSERT_EQ(def.addColumn("name", "Cell", "Name", 1, 0, 0, 0, 0, 0, nullptr), 1);
            ASSERT_EQ(def.addColumn("zone", "Cell", "Zone + \"-\" + Id", 0, 0, 0, 0, 0, 0, nullptr), 1);
            ASSERT_EQ(def.addColumn("power", "Cell", c.power, 0, 0, 0, 0, 0, 0, nullptr), 1);
            ASSERT_EQ(def.buildTable(nullptr), 1);
            tables[threads == 4] = rowsInOrder(table(def));
            messages[threads == 4] = log.messages;
        }
        EXPECT_EQ(tables[1], tables[0]);
        EXPECT_EQ(messages[1], messages[0]);
        // Some rows, some refused, some repeated keys, some null and blank keys.
        EXPECT_GT(tables[0].size(), 2500u);
        EXPECT_LT(tables[0].size(), 3100u);
        EXPECT_EQ(std::count_if(tables[0].begin(), tables[0].end(),
                                [](const std::string& row) { return row.rfind(" : ", 0) == 0; }),
                  1);
        size_t duplicates = 0, nulls = 0, blanks = 0;
        for (const std::string& m : messages[0]) {
            duplicates += m.rfind("DPK: ", 0) == 0;
            nulls += m.rfind("PKN: ", 0) == 0;
            blanks += m.rfind("PKS: ", 0) == 0;
        }
        EXPECT_GT(duplicates, 1000u);
        EXPECT_EQ(nulls, 52u);
        EXPECT_GT(blanks, 20u);
        if (std::string(c.name) != "a function") {
            EXPECT_GT(asked, 0);
        }
    }
}
