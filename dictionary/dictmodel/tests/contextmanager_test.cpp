// A dictionary built from its records: readers, field placement, hubs and shadows, the
// manager's questions, expression fixing, and the handle (also across a plug-in).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dictmodel/contextmanager.h"
#include "dictmodel/functionsets.h"
#include "dictmodel/records.h"
#include "dictmodel/tablesets.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "plugload/plugin.h"
#include "plugload/somanager.h"
#include "testing/capture.h"
#include "testing/scratch.h"

namespace {

template <class Reader>
void feed(PRContextManagerBasic& m, Reader reader, std::initializer_list<const char*> records) {
    for (const char* r : records) {
        CvStringTokenizer t(r, '|', 0, '\x7f');
        (m.*reader)(t);
    }
}

void entityContexts(PRContextManagerBasic& m, std::initializer_list<const char*> records) {
    for (const char* r : records) {
        CvStringTokenizer t(r, '|', 0, '\x7f');
        m.addEntityContext(t, 0);
    }
}

PREntityContext* field(PRContextManagerBasic& m, const std::string& record, PREntityContext* hint = nullptr) {
    CvStringTokenizer t(record.c_str(), '|', 0, '\x7f');
    return m.addAttribute(t, hint);
}

std::string thrown(const std::function<void()>& f) {
    try {
        f();
    } catch (const CvException& e) {
        return e.why();
    }
    return "(nothing thrown)";
}

// Context 1 with Switch > Bts > Cell, plus a CPF entity below Bts, shadows and hubs.
struct Loaded {
    explicit Loaded(int udr = 0) : m(udr) {
        feed(m, &PRContextManagerBasic::addContext, {"1|Traffic|R"});
        feed(m, &PRContextManagerBasic::addEntity,
             {"S|Switch|0", "B|Bts|0", "C|Cell|0|||||12", "F|CPF|0", "D|Dup|0"});
        m.buildShadowEntities();
        entityContexts(m, {"C|C|1|B", "B|B|1|S", "S|S|1|", "F|F|1|B", "D|D|1|S"});
        m.buildHubs();
        m.buildShadows();
        feed(m, &PRContextManagerBasic::addDictionarySummary, {"0|N|none", "7|D|none"});
        feed(m, &PRContextManagerBasic::addDictionaryTable,
             {"10|C|CELL_TAB|0||1|7|3|0", "11|C|CELLNTS_TAB|0||0|8|3|0", "12|D|CELL_DBH|0||1|9|3|0"});
        feed(m, &PRContextManagerBasic::addDictionaryFunction, {"500|sum(x)|H", "500|avg(x)|"});
    }
    PREntityContext* ec(const char* entityId) { return m.findEntityContext("1", entityId); }
    PRContextManager m;
};

}  // namespace

TEST(DictionaryReaders, EntityContextsInAnyOrder) {
    PRContextManager m(0);
    feed(m, &PRContextManagerBasic::addContext, {"1|Traffic|R"});
    feed(m, &PRContextManagerBasic::addEntity, {"A|Alpha|0", "B|Beta|0"});
    m.buildShadowEntities();
    entityContexts(m, {"B|B|1|A", "A|A|1|"});
    PREntityContext* a = m.findEntityContext("1", "A");
    PREntityContext* b = m.findEntityContext("1", "B");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->parent(), nullptr);
    EXPECT_EQ(b->parent(), a);
    for (PREntityContext* e : {a, b}) {
        EXPECT_EQ(e->nAttributes(), 4);
        EXPECT_NE(e->attributeFromName("LocalKey"), nullptr);
    }
    PREntityContext* ntsB = m.findEntityContext("1", "ntsB");
    ASSERT_NE(ntsB, nullptr);
    EXPECT_EQ(ntsB->parent(), m.findEntityContext("1", "ntsA"));
    m.buildShadows();
    EXPECT_EQ(ntsB->parent(), b);
    EXPECT_EQ(b->relation(3), ntsB);

    tvtest::CaptureStderr err;
    entityContexts(m, {"A|A|9|"});
    EXPECT_NE(err.text().find("Context not found: 9"), std::string::npos) << err.text();
    EXPECT_EQ(err.text().find("ntsA"), std::string::npos) << "no shadow record either";
    entityContexts(m, {"Q|Q|1|"});
    EXPECT_NE(err.text().find("Entity not found: Q"), std::string::npos);
}

TEST(DictionaryReaders, ParentCyclesAreRefused) {
    PRContextManager m(0);
    feed(m, &PRContextManagerBasic::addContext, {"1|Traffic|R"});
    feed(m, &PRContextManagerBasic::addEntity, {"X|X|0", "Y|Y|0"});
    tvtest::CaptureStderr err;
    entityContexts(m, {"X|X|1|Y", "Y|Y|1|X"});
    EXPECT_NE(err.text().find("Parent cycle refused: Y X"), std::string::npos) << err.text();
    PREntityContext* x = m.findEntityContext("1", "X");
    EXPECT_EQ(x->parent(), m.findEntityContext("1", "Y"));
    EXPECT_EQ(x->generation(), 1);
    EXPECT_EQ(x->labelDefinition(), "Y-X");

    feed(m, &PRContextManagerBasic::addEntityInstance, {"1|X|2|k1|1", "2|Y|1|k2|2"});
    EXPECT_NE(err.text().find("Parent cycle refused: 2 1"), std::string::npos) << err.text();
    EXPECT_EQ(m.entityInstance("1")->nameToEntity("none", "-"), "2-1");
}

TEST(DictionaryReaders, TablesFunctionsSummariesAndInstances) {
    PRContextManager m(0);
    feed(m, &PRContextManagerBasic::addDictionarySummary, {"0|N|none", "7||scope"});
    EXPECT_EQ(m.timeAggregation("7").type(), TimeAggNone);
    EXPECT_EQ(m.timeAggregation("99").type(), TimeAggNone);
    EXPECT_EQ(thrown([&] { feed(m, &PRContextManagerBasic::addDictionaryTable, {"5|E|T_TAB|99||1|3|2|0"}); }),
              "Error. Invalid summaryId \"99\" defined for table: \"T_TAB\"");
    feed(m, &PRContextManagerBasic::addDictionaryTable, {"5|E|T_TAB|0||1|3|2|0"});
    ASSERT_NE(m.findTableSet("5"), nullptr);
    EXPECT_EQ(m.tableName("5", "0"), "T_TAB");
    EXPECT_EQ(m.tableIsTimeSeries("T_TAB"), 1);
    EXPECT_EQ(m.tableIsTimeSeries("NONE"), 0);

    feed(m, &PRContextManagerBasic::addDictionaryFunction, {"500|sum(x)|", "500|max(x)|H"});
    EXPECT_EQ(m.findFunctionSet("500")->function(TimeAggNone), "sum(x)");
    EXPECT_EQ(m.functionName("500", "0"), "sum(x)");
    EXPECT_EQ(m.functionName("501", "0"), "");

    feed(m, &PRContextManagerBasic::addEntityInstance, {"2|Cell|1|k|3", "1|Switch||k|12"});
    PREntityInstance* cell = m.entityInstance("2");
    PREntityInstance* sw = m.entityInstance("1");
    ASSERT_TRUE(cell && sw);
    EXPECT_EQ(cell->parent(), sw);
    EXPECT_EQ(sw->entityId(), "Switch");
    EXPECT_EQ(sw->localKey(), "12");
    EXPECT_EQ(sw->children().entries(), 1u);
    EXPECT_EQ(cell->nameToEntity("Switch", "-"), "3");
    EXPECT_EQ(cell->instanceOfParentEntity("Switch"), "1");
    EXPECT_EQ(cell->parentEntityInstance("Nope"), nullptr);
    RWOrdered all;
    m.getAllInstances(all, "Cell");
    EXPECT_EQ(all.entries(), 1u);
}

TEST(FieldPlacement, OwnShadowAndTableEntityContexts) {
    Loaded d;
    PREntityContext* cell = d.ec("C");
    // A time-series table: the field goes to the table entity context below Cell.
    EXPECT_EQ(field(d.m, "101|1|C|INT|calls|S|S|S|Calls||10|calls_col|0|3"), cell);
    PREntityContext* table = d.ec("CELL");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->parent(), cell);
    EXPECT_EQ(table->single(), 1);
    EXPECT_NE(table->attributeFromName("calls"), nullptr);
    auto* calc = dynamic_cast<PRCalculationAttribute*>(cell->attributeFromName("calls"));
    ASSERT_NE(calc, nullptr);
    EXPECT_EQ(calc->calculation()->expressionText(), "protect(CELL.calls)");

    // Not a time series, database repository: on the shadow, reached as ntsCell.field.
    field(d.m, "102|1|C|INT|drops|S|S|S|||11|drops_col|0|3");
    PREntityContext* shadow = d.ec("ntsC");
    ASSERT_NE(shadow->attributeFromName("drops"), nullptr);
    auto* shadowCalc = dynamic_cast<PRCalculationAttribute*>(cell->attributeFromName("drops"));
    ASSERT_NE(shadowCalc, nullptr);
    EXPECT_EQ(shadowCalc->calculation()->expressionText(), "ntsCell.drops");
    // The same with an external repository: on the table entity context.
    field(d.m, "103|1|C|INT|ext|S|S|S|||11|ext_col|0|4");
    EXPECT_EQ(dynamic_cast<PRCalculationAttribute*>(cell->attributeFromName("ext"))->calculation()->expressionText(),
              "protect(CELLNTS.ext)");

    // CPF keeps its fields; an unknown table id stores the field without a table set.
    PREntityContext* cpf = d.ec("F");
    field(d.m, "104|1|F|INT|cpfcalls|S|S|S|||10|c|0|3");
    EXPECT_FALSE(cpf->attributeFromName("cpfcalls")->isCalculated());
    EXPECT_EQ(cpf->attributeFromName("cpfcalls")->tableId(), "10");
    field(d.m, "105|1|C|INT|loose|S|S|S|||404|c|0|3");
    EXPECT_EQ(cell->attributeFromName("loose")->tableId(), "");

    // An SQL field takes its function set; the errors.
    field(d.m, "500|1|C|DOUBLE|rate|A|A|A|||-|-|1|3");
    EXPECT_EQ(cell->attributeFromName("rate")->sqlExpression(TimeAggHour), "sum(x)");
    EXPECT_EQ(thrown([&] { field(d.m, "501|1|C|INT|bad|S|S|S|||-|-|1|3"); }),
              "Error! Invalid function (SQL) set for Field/Id: bad/501");
    EXPECT_EQ(thrown([&] { field(d.m, "502|1|C|INT|bad|S|S|S|||77|c|2|3"); }), "Table 77 not found for attribute bad");
    EXPECT_EQ(thrown([&] { field(d.m, "503|9|C|INT|bad|S|S|S|||10|c|0|3"); }),
              "PRContextManagerBasic::addAttribute config error- no context 9 for field bad");
    EXPECT_EQ(thrown([&] { field(d.m, "504|1|Z|INT|bad|S|S|S|||10|c|0|3"); }),
              "PRContextManagerBasic::addAttribute config error - no entity Z for field bad");

    // Two entities whose tables share a base name share one table entity context.
    field(d.m, "106|1|D|INT|dupcalls|S|S|S|||12|d|0|3");
    EXPECT_EQ(d.ec("CELL")->attributeFromName("dupcalls") != nullptr, true);
    EXPECT_EQ(d.ec("CELL")->parent(), cell);

    // A function field of a time-series table.
    field(d.m, "107|1|C|DOUBLE|ratio|A|A|A|||10|a/b|2|3");
    EXPECT_EQ(d.ec("CELL")->attributeFromName("ratio")->sqlExpression(TimeAggDay), "a/b");

    // The string form goes straight to the entity context, or traces.
    tvtest::CaptureStderr err;
    EXPECT_EQ(d.m.addAttribute("R", "cell", "agg", "INT", "S", "S", "S", "", "", nullptr, "", "9",
                               CvRepository::DATABASE, nullptr),
              cell);
    EXPECT_EQ(d.m.addAttribute("X", "Cell", "agg", "INT", "S", "S", "S", "", "", nullptr, "", "9",
                               CvRepository::DATABASE, cell),
              nullptr);
    EXPECT_NE(err.text().find("Could not find EC with  context=X entity=Cell to add attribute 'agg'"), std::string::npos);
}

TEST(FieldPlacement, TheUserDefinedReportDictionaryKeepsFieldsOnTheEntity) {
    Loaded d(1);
    field(d.m, "101|1|C|INT|calls|S|S|S|||10|calls_col|0|3");
    EXPECT_FALSE(d.ec("C")->attributeFromName("calls")->isCalculated());
    EXPECT_EQ(d.ec("CELL"), nullptr);
}

TEST(ContextManager, Questions) {
    Loaded d;
    EXPECT_EQ(d.m.separation("1", "Cell", "Cell"), 0);
    EXPECT_EQ(d.m.separation("1", "Cell", "Bts"), -1);
    EXPECT_EQ(d.m.separation("1", "Bts", "Cell"), 1);
    EXPECT_EQ(d.m.separation("1", "Cell", "CPF"), 2);
    EXPECT_EQ(thrown([&] { d.m.separation("99", "Cell", "Bts"); }), "No context found for id 99");
    EXPECT_EQ(thrown([&] { d.m.separation("1", "Nope", "Bts"); }), "Entity not found in dictionary: Nope");
    EXPECT_EQ(d.m.fieldExpression(d.ec("C"), d.ec("C"), "calls"), "calls");
    EXPECT_EQ(d.m.fieldExpression(d.ec("C"), d.ec("B"), "x"), "Bts.x");
    EXPECT_EQ(d.m.fieldExpression(d.ec("B"), d.ec("C"), "x"), "AGGR(Cell, x)");

    EXPECT_NE(d.m.addPDC("C", "1", "twice", "S", "S", "S", "", "", "1 + 1", 1, "9", nullptr), nullptr);
    EXPECT_EQ(d.m.addPDC("C", "1", "twice", "S", "S", "S", "", "", "2 + 2", 1, "9", nullptr), nullptr);
    EXPECT_EQ(d.m.addPDC("C", "9", "x", "S", "S", "S", "", "", "1", 1, "9", nullptr), nullptr);

    // Hubs: four hub entities, four hub entity contexts per context.
    PRContextManager two(0);
    feed(two, &PRContextManagerBasic::addContext, {"1|Traffic|R", "2|Config|C"});
    two.buildHubs();
    EXPECT_EQ(two.nEntities(), 4);
    for (const char* c : {"1", "2"}) {
        PREntityContext* tae = two.findTimeAndElement(c);
        ASSERT_NE(tae, nullptr);
        EXPECT_EQ(tae->context()->id(), c);
        EXPECT_EQ(tae->parent(), two.findAll(c));
        EXPECT_EQ(two.findElementAndTime(c)->parent(), two.findAll(c));
        EXPECT_EQ(two.findBHR(c)->parent(), nullptr);
        EXPECT_EQ(two.findBHR(c)->entity()->name(), "BusyHour");
        EXPECT_EQ(two.context(c[0] - '1')->entityContexts().entries(), 4);
    }

    field(d.m, "101|1|C|INT|cell|S|S|S|||404|c|0|3");
    EXPECT_NE(d.m.findAttribute("R", "CELL", "cell"), nullptr);
    EXPECT_EQ(d.m.findAttribute("r", "Cell", "cell"), nullptr);
    EXPECT_NE(d.m.findAttributeById("1", "C", "101"), nullptr);
    EXPECT_EQ(d.m.getEntityId("bts"), "B");
    EXPECT_EQ(d.m.getEntityName("nope"), "");
    EXPECT_EQ(d.m.entityForField("cell", d.ec("B")), d.ec("C"));

    RWOrdered tables;
    d.m.tablesForEntity(tables, "C");
    ASSERT_EQ(tables.entries(), 1u);
    EXPECT_EQ(*static_cast<RWCollectableString*>(tables.at(0)), RWCString("CELL_TAB"));
    tables.clearAndDestroy();

    EntityManager ids(d.m, "1");
    EXPECT_EQ(ids.entityFromId("C"), d.ec("C"));
    EXPECT_EQ(ids.entityFromId("Z"), nullptr);
    EXPECT_EQ(ids.baseEntityId("C"), "12");
    EXPECT_EQ(ids.baseEntityId("S"), "S");
    EXPECT_EQ(ids.baseEntityId("unknown"), "unknown");
}

TEST(ContextManager, FixExpressions) {
    Loaded d;
    PREntityContext* cell = d.ec("C");
    cell->addAttribute("a", INT, PRAggS, PRAggS, PRAggS, "", "", nullptr, "", "1", CvRepository::DATABASE);
    cell->addAttribute("b", INT, PRAggS, PRAggS, PRAggS, "", "", nullptr, "", "2", CvRepository::DATABASE);
    d.ec("B")->addAttribute("p", INT, PRAggS, PRAggS, PRAggS, "", "", nullptr, "", "3", CvRepository::DATABASE);
    d.m.addPDC("C", "1", "clean", "S", "S", "S", "", "", "a + b", 1, "", nullptr);
    d.m.addPDC("C", "1", "c1", "S", "S", "S", "", "", "a + p", 1, "", nullptr);
    d.m.addPDC("C", "1", "c2", "S", "S", "S", "", "", "sum ( a )", 1, "", nullptr);
    d.m.addPDC("C", "1", "c3", "S", "S", "S", "", "", "a  +  b", 1, "", nullptr);
    d.m.addPDC("C", "1", "c4", "S", "S", "S", "", "", "a + 'it''s' + p", 1, "", nullptr);
    tvtest::CaptureStderr err;
    d.m.fixExpressions();
    const std::string out = err.text();
    EXPECT_EQ(out.find("Cell.clean"), std::string::npos) << out;
    EXPECT_NE(out.find("-- Cell.c1 = a + pUPDATE cvd_dict_field SET field_calc_source = 'a + Bts.p' WHERE field_name "
                       "= 'c1' AND entity_id = 'C';"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("field_calc_source = 'whatIs(sum) ( a )'"), std::string::npos) << out;
    EXPECT_NE(out.find("field_calc_source = 'a + b' WHERE field_name = 'c3'"), std::string::npos) << out;
    EXPECT_NE(out.find("field_calc_source = 'a + ''it''''s'' + Bts.p'"), std::string::npos) << out;
}

// Line ends in a calculation's text or name stay inside the statement's comment line: no
// text of the dictionary reaches a line of the script of its own.
TEST(ContextManager, FixExpressionsKeepsEachStatementOnItsLine) {
    struct Case {
        const char* name;
        const char* expression;
    } cases[] = {
        {"evil1", "a\n;DELETE FROM cvd_dict_field;--"},
        {"evil2", "a\r;DELETE FROM cvd_dict_field;--"},
        {"evil3\r\n;DELETE FROM cvd_dict_field;--", "a + p"},
    };
    for (const Case& c : cases) {
        Loaded d;
        d.ec("C")->addAttribute("a", INT, PRAggS, PRAggS, PRAggS, "", "", nullptr, "", "1", CvRepository::DATABASE);
        d.ec("B")->addAttribute("p", INT, PRAggS, PRAggS, PRAggS, "", "", nullptr, "", "3", CvRepository::DATABASE);
        d.m.addPDC("C", "1", c.name, "S", "S", "S", "", "", c.expression, 1, "", nullptr);
        tvtest::CaptureStderr err;
        d.m.fixExpressions();
        const std::string out = err.text();
        const size_t start = out.find("-- Cell.evil");
        ASSERT_NE(start, std::string::npos) << out;
        const size_t end = out.find(";\n", start);
        ASSERT_NE(end, std::string::npos) << out;
        const std::string line = out.substr(start, end - start);
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << c.name << ": " << out;
        EXPECT_NE(line.find("DELETE FROM cvd_dict_field"), std::string::npos) << out;
    }
}

TEST(ContextManagerHandle, SharesAndDestroys) {
    EXPECT_EQ(PRContextManagerHandle().getBody(), nullptr);
    auto* manager = new PRContextManager(0);
    auto first = std::make_unique<PRContextManagerHandle>(manager);
    PRContextManagerHandle copy(*first);
    first.reset();
    EXPECT_EQ(copy.getBody(), manager);
    copy = copy;
    EXPECT_EQ(copy.getBody(), manager);
    EXPECT_EQ(manager->references(), 1);
    PRContextManagerHandle other(new PRContextManager(1));
    copy = other;  // the first dictionary goes with its last handle (the sanitizers watch)
    EXPECT_EQ(copy.getBody()->udrFlag(), 1);
}

TEST(ContextManagerHandle, AcrossAPlugIn) {
    tvtest::ScratchDir dir;
    const std::string log = dir.file("destroyed.log");
    setenv("CV_PLUGIN_DIR", DICT_PLUGIN_DIR, 1);
    setenv("DICTTEST_LOG", log.c_str(), 1);
    {
        SOCreator* creator = SOManager::instance().creator("dicttest");
        ASSERT_NE(creator, nullptr);
        std::unique_ptr<PRContextManagerHandle> made(static_cast<PRContextManagerHandle*>(creator->create()));
        PRContextManager* body = made->getBody();
        ASSERT_NE(body, nullptr);
        EXPECT_NE(body->findEntityContext("1", "C"), nullptr);
        PRContextManagerHandle mine(*made);
        made.reset();
        EXPECT_EQ(tvtest::readText(log), "");
        EXPECT_EQ(mine.getBody(), body);
    }
    EXPECT_EQ(tvtest::readText(log), "destroyed\n");
    SOManager::instanceCleanup();
    unsetenv("CV_PLUGIN_DIR");
    unsetenv("DICTTEST_LOG");
}
