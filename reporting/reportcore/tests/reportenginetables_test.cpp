// The report engine's individual, summary and total tables over the traffic fixture's loaded
// gateway on the private cluster (cells 101 and 102, four hourly rows each in "cell" and
// "cvn_cell", "ElementAndTime", "TimeAndElement", "All"), with a dictionary of the same
// entity (context 3, cell 7, drops in cvn_cell) and report names "North,A" and "South,B".
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "callfail/cpfailcount.h"
#include "dictmodel/contextmanager.h"
#include "dictmodel/contexts.h"
#include "dictmodel/instancetable.h"
#include "enginefixture.h"
#include "formula/expression.h"
#include "gwmodel/gateway.h"
#include "gwmodel/package.h"
#include "kitext/tokenizer.h"
#include "perftable/columns.h"
#include "perftable/handles.h"
#include "perftable/performtable.h"
#include "perftable/placeholder.h"
#include "perftable/row.h"
#include "perftable/tabledef.h"
#include "reportcore/bhdatamanager.h"
#include "reportcore/reportnamefinder.h"
#include "reportctl/reportcontrol.h"
#include "reportdefs/reportfielddef.h"
#include "testing/logsink.h"
#include "testing/thrown.h"
#include "testsupport/trafficmanagerfixture.h"
#include "trafficstore/reportgatewaydef.h"

namespace {

std::string text(const RWEString& t) { return std::string(t.data(), t.length()); }

// Context 3 with cell (7), whose drops (aggregation `code`) lie in cvn_cell.
PRContextManagerHandle cellDictionary(const char* code = "S") {
    auto* m = new PRContextManager(0);
    PRContextManagerHandle handle(m);
    auto feed = [m](void (PRContextManagerBasic::*reader)(CvTokenizer&), const std::string& r) {
        CvStringTokenizer t(r.c_str(), '|', 0, '\x7f');
        (m->*reader)(t);
    };
    feed(&PRContextManagerBasic::addContext, "3|Traffic|R");
    feed(&PRContextManagerBasic::addEntity, "7|cell|0");
    m->buildShadowEntities();
    {
        CvStringTokenizer t("7|7|3|", '|', 0, '\x7f');
        m->addEntityContext(t, 0);
    }
    m->buildHubs();
    m->buildShadows();
    feed(&PRContextManagerBasic::addDictionarySummary, "0|N|none");
    {
        CvStringTokenizer t("10|7|cvn_cell|0||1|55|7|0", '|', 0, '\x7f');
        m->addDictionaryTable(t);
    }
    const std::string attribute = std::string("102|3|7|INT|drops|") + code + "|" + code + "|" + code + "|||10|drops|0|3";
    CvStringTokenizer t(attribute.c_str(), '|', 0, '\x7f');
    m->addAttribute(t, nullptr);
    m->buildPDCTable(1);
    return handle;
}

class Engine : public enginetest::Engine {
  public:
    using ReportEngine::_allContext;
    using ReportEngine::_cpFailCount;
    using ReportEngine::_elementAndTimeContext;
    using ReportEngine::_entityContext;
    using ReportEngine::_gatewayDef;
    using ReportEngine::_individualTable;
    using ReportEngine::_individualTableMark;
    using ReportEngine::_nameFinder;
    using ReportEngine::_prunedInstances;
    using ReportEngine::_reportControl;
    using ReportEngine::_rgReapTables;
    using ReportEngine::_timeAndElementContext;
    using ReportEngine::_totalTable;
    using ReportEngine::_totalTableMark;
    using ReportEngine::_trafficGatewayManager;
    using enginetest::Engine::Engine;
};

// The report names of the fixture's cells, in an "Instance" package of the gateway.
void addInstances(CvGateway& gateway) {
    CvPackage* p = gateway.addPackage("Instance");
    for (const char* c : {"instance_id", "parentinstance_id", "entity_id"}) p->addAttributeColumn(c, CvValue::toType("INT"));
    for (const char* c : {"reportName", "localkey", "name", "label"}) p->addAttributeColumn(c, CvValue::toType("STRING"));
    p->addIndex("Id", "unique", "hashed")->addField("instance_id");
    for (const auto& [id, name] : {std::pair{101, "North,A"}, std::pair{102, "South,B"}}) {
        CvObjectBody* o = p->createManagedObject();
        p->column("instance_id")->segment(o->rowRef().segment)->setInt(o->rowRef().row, id);
        p->column("entity_id")->segment(o->rowRef().segment)->setInt(o->rowRef().row, 7);
        p->column("reportName")->segment(o->rowRef().segment)->setString(o->rowRef().row, name);
    }
    p->buildIndexes();
}

// NUMHOURS 1 on every object of the report package.
void addHours(CvGateway& gateway) {
    CvPackage* cell = gateway.findPackage("cell");
    cell->addAttributeColumn("NUMHOURS", CvValue::toType("DOUBLE"));
    for (CvObjectBody* o : cell->objects().objects())
        cell->column("NUMHOURS")->segment(o->rowRef().segment)->setDouble(o->rowRef().row, 1.0);
}

struct Tables : tgm::Manager {
    void SetUp() override {
        tgm::Manager::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        writeScenario();
        run = std::make_unique<tgm::ReportRun>(login());
        run->manager->setFocalEntityName("cell");
        run->manager->load(nullptr);
        ASSERT_EQ(run->objects("cell"), 8);
        engine = std::make_unique<Engine>(log, options, 0, nullptr);
        def = &engine->define(log, "42");
        def->setContextId("3");
        def->setEntityId("7");
        def->setStrategy(2);
        def->setTimeAggregation(TimeAggHour);
        engine->_ddHandle = handle;
        engine->_contextResolver = std::make_unique<EntityContextResolver>(handle, "3");
        PRContextManager* m = handle.getBody();
        engine->_entityContext = m->findEntityContext("3", "7");
        engine->_allContext = m->findAll("3");
        engine->_elementAndTimeContext = m->findElementAndTime("3");
        engine->_timeAndElementContext = m->findTimeAndElement("3");
        CvGateway& gateway = run->manager->gateway();
        addInstances(gateway);
        addHours(gateway);
        engine->_trafficGatewayManager = std::move(run->manager);
        engine->_bhDataManager = std::make_unique<BHDataManager>(BHDataManager::None);
        engine->createNameFinder();
    }
    void TearDown() override {
        if (engine) {
            engine->_nameFinder.reset();
            engine->_trafficGatewayManager.reset();
        }
        engine.reset();
        run.reset();
        tgm::Manager::TearDown();
    }
    ReportFieldDef* addField(const char* name, const char* expression = "cvn_cell.drops") {
        auto* f = new ReportFieldDef(def->entries(), name, name, name, expression, "7", name, "", "", "", 0, true);
        def->addReportFieldDef(f);
        return f;
    }
    CvPackage* package(const char* name) { return engine->tsGateway()->findPackage(name); }

    PRContextManagerHandle handle = cellDictionary();
    tgm::Log log;
    enginetest::Options options{"12"};
    std::unique_ptr<tgm::ReportRun> run;
    std::unique_ptr<Engine> engine;
    enginetest::Def* def = nullptr;
};

}  // namespace

TEST_F(Tables, IndividualTableOfATimeAndElementReportWithSplitKeys) {
    addField("Drops");
    def->_outputOptions.splitKey = "Region,1,Cluster,2";
    ASSERT_EQ(engine->prepareIndividualTable(), 1) << log.all();
    ASSERT_TRUE(engine->_individualTable);
    EXPECT_EQ(engine->_individualTableMark, 1);
    EXPECT_EQ(def->splitKeyCount(), 2);
    EXPECT_NE(log.all().find("Preparing Individual Report Table...\n"), std::string::npos);
    const PerformTable* table = engine->_individualTable->table();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->rowCount(), 8);
    std::vector<std::string> columns;
    for (int i = 0; i < table->columnCount(); ++i) columns.push_back(text(table->columnName(i)));
    ASSERT_EQ(columns.size(), 6u) << log.all();
    EXPECT_EQ(columns[0], "InstanceId");
    EXPECT_EQ(columns[1], "TSTAMP");
    EXPECT_EQ(columns[3], "__rgRegion1");
    EXPECT_EQ(columns[4], "__rgCluster2");
    EXPECT_EQ(columns[5], "Column 5");
    EXPECT_EQ(text(table->columnHeading(3, 0)), "Region");
    EXPECT_EQ(text(table->columnHeading(4, 0)), "Cluster");
    // Cell values from the instances' report names.
    PerformRowHandle north = table->fetchFirstRow("101", 0);
    ASSERT_TRUE(north.isValid());
    EXPECT_EQ(text(north->columnValue(3)), "=\"A\"") << log.all();
    EXPECT_NE(log.all().find("#WARP\tDrops\t"), std::string::npos) << log.all();
    // No criteria: nothing rejected, every row counts.
    EXPECT_DOUBLE_EQ(engine->confidenceFactor(), 1.0);
}
