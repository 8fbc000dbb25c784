// The report query plug-in (trgplug.so.1): the query type TRG runs the report generator
// "reportmaker" without the controller's access lock.
#include "paramsets/tracelevel.h"
#include "plugload/pluginentry.h"
#include "queryplug/reportquery.h"

namespace {

ParameterTraceSwitch controllerTrace("Trace.QueryController", "Trace.TRGQueryController");
ParameterTraceSwitch queryTrace("Trace.DataQuery", "Trace.TRGQuery");

}  // namespace

struct TRGTraits {
    static constexpr const char* type = "TRG";
    static constexpr const char* syntax = "(TRG 0 0 0 1)";
    static constexpr const char* generator = "reportmaker";
    static constexpr bool lockless = true;
    static constexpr bool traceFailures = true;
    static constexpr const char* constructorName = "TRGQuery::TRGQuery()";
    static constexpr const char* destructorName = "TRGQuery::~TRGQuery()";
    static constexpr const char* setValuesName = "TRGQuery::setValues()";
    static constexpr const char* runName = "TRGQuery::run()";
    static constexpr const char* initializeConfigName = "TRGQueryController::initializeConfig()";
    static constexpr const char* noCacheText = "TRG.noCache cannot be false - being reset to true";
    static constexpr const char* noLoadText = "Warning: Could not load reportmaker.";
    static constexpr const char* noCreateText = "Warning: Could not create reportmaker object.";
    static constexpr const char* executingText = "reportmaker executing";
    static constexpr const char* finishedText = "reportmaker finished";
    static bool controllerOn() { return controllerTrace.on(); }
    static bool queryOn() { return queryTrace.on(); }
};

class TRGQuery : public queryplug::ReportQuery<TRGTraits> {
  public:
    using ReportQuery::ReportQuery;
    DataQuery* copy() const override { return new TRGQuery(*this); }
};

class TRGQueryController : public queryplug::ReportQueryController<TRGTraits, TRGQuery> {};

class TRGQueryCreator : public PluginCreator<TRGQueryController, QueryController> {};

TELVORA_PLUGIN_ENTRY_POINTS("trgplug", TRGQueryCreator)
