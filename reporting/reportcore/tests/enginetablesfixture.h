// The report engine's tables over the traffic fixture's loaded gateway on the private
// cluster (cells 101 and 102, four hourly rows each in "cell" and "cvn_cell",
// "ElementAndTime", "TimeAndElement", "All"), with a dictionary of the same entity (context
// 3, cell 7, drops in cvn_cell) and report names "North,A" and "South,B".
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "callfail/cpfailcount.h"
#include "dictmodel/aggregation.h"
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
#include "reportcore/clusterrows.h"
#include "reportcore/reportnamefinder.h"
#include "reportctl/reportcontrol.h"
#include "reportdefs/reportfielddef.h"
#include "testing/logsink.h"
#include "testing/thrown.h"
#include "testsupport/trafficmanagerfixture.h"
#include "trafficstore/reportgatewaydef.h"

namespace enginetables {

inline std::string text(const RWEString& t) { return std::string(t.data(), t.length()); }

// Context 3 with cell (7), whose drops (aggregation `code`) lie in cvn_cell; `entities` more
// entities of context 3 ("id|name", their context ids equal to their ids) and `attributes`
// more attribute records of cell in cvn_cell.
inline PRContextManagerHandle cellDictionary(const char* code = "S",
                                             const std::vector<std::string>& entities = {},
                                             const std::vector<std::string>& attributes = {}) {
    auto* m = new PRContextManager(0);
    PRContextManagerHandle handle(m);
    auto feed = [m](void (PRContextManagerBasic::*reader)(CvTokenizer&), const std::string& r) {
        CvStringTokenizer t(r.c_str(), '|', 0, '\x7f');
        (m->*reader)(t);
    };
    feed(&PRContextManagerBasic::addContext, "3|Traffic|R");
    std::vector<std::string> all = {"7|cell"};
    all.insert(all.end(), entities.begin(), entities.end());
    for (const std::string& e : all) feed(&PRContextManagerBasic::addEntity, e + "|0");
    m->buildShadowEntities();
    for (const std::string& e : all) {
        const std::string id = e.substr(0, e.find('|'));
        CvStringTokenizer t((id + "|" + id + "|3|").c_str(), '|', 0, '\x7f');
        m->addEntityContext(t, 0);
    }
    m->buildHubs();
    m->buildShadows();
    feed(&PRContextManagerBasic::addDictionarySummary, "0|N|none");
    {
        CvStringTokenizer t("10|7|cvn_cell|0||1|55|7|0", '|', 0, '\x7f');
        m->addDictionaryTable(t);
    }
    std::vector<std::string> records = {std::string("102|3|7|INT|drops|") + code + "|" + code + "|" + code +
                                        "|||10|drops|0|3"};
    records.insert(records.end(), attributes.begin(), attributes.end());
    for (const std::string& a : records) {
        CvStringTokenizer t(a.c_str(), '|', 0, '\x7f');
        m->addAttribute(t, nullptr);
    }
    m->buildPDCTable(1);
    return handle;
}

class Engine : public enginetest::Engine {
  public:
    using ReportEngine::_allContext;
    using ReportEngine::_cpFailCount;
    using ReportEngine::_cpFailTable;
    using ReportEngine::_cpFailTotalTable;
    using ReportEngine::_elementAndTimeContext;
    using ReportEngine::_entityContext;
    using ReportEngine::_gatewayDef;
    using ReportEngine::_individualTable;
    using ReportEngine::_individualTableMark;
    using ReportEngine::_nameFinder;
    using ReportEngine::_prunedInstances;
    using ReportEngine::_reportControl;
    using ReportEngine::_rgReapTables;
    using ReportEngine::_statusProvider;
    using ReportEngine::_timeAndElementContext;
    using ReportEngine::_totalTable;
    using ReportEngine::_totalTableMark;
    using ReportEngine::_trafficGatewayManager;
    using enginetest::Engine::Engine;
};

// The report names of the fixture's cells, in an "Instance" package of the gateway.
inline void addInstances(CvGateway& gateway,
                         const std::vector<std::pair<int, const char*>>& names = {{101, "North,A"}, {102, "South,B"}}) {
    CvPackage* p = gateway.addPackage("Instance");
    for (const char* c : {"instance_id", "parentinstance_id", "entity_id"}) p->addAttributeColumn(c, CvValue::toType("INT"));
    for (const char* c : {"reportName", "localkey", "name", "label"}) p->addAttributeColumn(c, CvValue::toType("STRING"));
    p->addIndex("Id", "unique", "hashed")->addField("instance_id");
    for (const auto& [id, name] : names) {
        CvObjectBody* o = p->createManagedObject();
        p->column("instance_id")->segment(o->rowRef().segment)->setInt(o->rowRef().row, id);
        p->column("entity_id")->segment(o->rowRef().segment)->setInt(o->rowRef().row, 7);
        p->column("reportName")->segment(o->rowRef().segment)->setString(o->rowRef().row, name);
    }
    p->buildIndexes();
}

// NUMHOURS 1 on every object of the report package.
inline void addHours(CvGateway& gateway) {
    CvPackage* cell = gateway.findPackage("cell");
    cell->addAttributeColumn("NUMHOURS", CvValue::toType("DOUBLE"));
    for (CvObjectBody* o : cell->objects().objects())
        cell->column("NUMHOURS")->segment(o->rowRef().segment)->setDouble(o->rowRef().row, 1.0);
}

struct Tables : tgm::Manager {
    void SetUp() override {
        tgm::Manager::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        widenData();
        if (HasFatalFailure()) return;
        writeScenario(12, cellIds());
        addRows();
        if (HasFatalFailure()) return;
        run = std::make_unique<tgm::ReportRun>(login());
        widenScope(run->scope);
        run->manager->setFocalEntityName("cell");
        beforeLoad();
        if (HasFatalFailure()) return;
        run->manager->load(nullptr);
        ASSERT_EQ(run->objects("cell"), cellObjects());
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
        addInstances(gateway, names);
        addHours(gateway);
        engine->_trafficGatewayManager = std::move(run->manager);
        engine->_bhDataManager = std::make_unique<BHDataManager>(BHDataManager::None);
        engine->createNameFinder();
    }
    // Rows a test adds to the fixture's tables before the load, and the objects of "cell"
    // then.
    virtual void addRows() {}
    virtual int cellObjects() const { return 8; }
    void TearDown() override {
        if (engine) {
            engine->_nameFinder.reset();
            engine->_trafficGatewayManager.reset();
        }
        engine.reset();
        run.reset();
        tgm::Manager::TearDown();
    }
    // A test's own scope and data, set after the run is made and before it is loaded.
    virtual void beforeLoad() {}
    ReportFieldDef* addField(const char* name, const char* expression = "drops") {
        auto* f = new ReportFieldDef(def->entries(), name, name, name, expression, "7", name, "", "", "", 0, true);
        def->addReportFieldDef(f);
        // As the field pass of the gateway build does.
        f->lookupAttributes(*engine->_contextResolver, 1);
        return f;
    }
    CvPackage* package(const char* name) { return engine->tsGateway()->findPackage(name); }
    // A wider fixture: more rows written before the load, more hours in the scope.
    virtual void widenData() {}
    virtual void widenScope(AbsoluteDateTimeScope&) {}
    std::vector<int> cellIds() const {
        std::vector<int> ids;
        for (const auto& n : names) ids.push_back(n.first);
        return ids;
    }

    PRContextManagerHandle handle = cellDictionary();
    tgm::Log log;
    enginetest::Options options{"12"};
    std::unique_ptr<tgm::ReportRun> run;
    std::unique_ptr<Engine> engine;
    enginetest::Def* def = nullptr;
    // The cells' report names.
    std::vector<std::pair<int, const char*>> names{{101, "North,A"}, {102, "South,B"}};
};


// The column names of a built table.
inline std::vector<std::string> columnNames(const PerformTableHandle& handle) {
    std::vector<std::string> out;
    const PerformTable* t = handle.table();
    for (int i = 0; t && i < t->columnCount(); ++i) out.push_back(text(t->columnName(i)));
    return out;
}

// The report's criteria on a field: "<template>|<field id>|<level from 1>|<criteria>".
inline void criteria(enginetest::Def& def, const char* field, const char* text) {
    CvStringTokenizer t((std::string("t|") + field + "|1|" + text).c_str(), '|', 0, '\x7f');
    def.addReportFilterDef(t);
}

// The objects of a package whose instance is `id`.
inline int objectsOf(CvPackage* p, int id) {
    int n = 0;
    for (CvObjectBody* o : p->objects().objects())
        if (Filterable(o).attrGet("instance_id").getInt() == id) ++n;
    return n;
}

}  // namespace enginetables

