// The "#WARP" lines of the report columns and the mean-attempts column, written for one
// field over the gateway factory's dictionary (no database). The switches are read when the
// library loads: each setting is a test program of its own.
#pragma once

#include <memory>
#include <string>

#include "dictmodel/contexts.h"
#include "dictmodel/instancetable.h"
#include "enginefixture.h"
#include "gatewayfactoryfixture.h"
#include "gwmodel/gateway.h"
#include "perftable/tabledef.h"
#include "reportdefs/reportfielddef.h"
#include "testing/logsink.h"

namespace warplines {

class Engine : public enginetest::Engine {
  public:
    using ReportEngine::_entityContext;
    using enginetest::Engine::Engine;
};

// The log of addReportColumns and addBHValueColumn for the field "Calls" of an individual
// table (whose columns the empty gateway refuses).
inline std::string logged() {
    PRContextManagerHandle handle = rgf::dictionary();
    tvtest::SinkCapture log;
    enginetest::Options options;
    Engine engine(log, options, 0, nullptr);
    enginetest::Def& def = engine.define(log, "42");
    def.setContextId("3");
    def.setStrategy(2);
    engine._ddHandle = handle;
    engine._contextResolver = std::make_unique<EntityContextResolver>(handle, "3");
    engine._entityContext = handle.getBody()->findEntityContext("3", "7");
    def.addReportFieldDef(new ReportFieldDef(0, "Calls", "Calls", "Calls", "calls", "7", "Calls", "", "", "", 0, true));
    CvGateway gateway;
    PerformTableDef table("individual", &gateway, log, 0);
    engine.addReportColumns(&table, 2);
    engine.addBHValueColumn(&table, 2);
    return log.all();
}

}  // namespace warplines
