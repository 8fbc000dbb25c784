// The user-defined report query plug-in (udrplug.so.1): the query type UDR runs the
// generator "udrmaker" under the base's access lock.
#include "paramsets/tracelevel.h"
#include "plugload/pluginentry.h"
#include "queryplug/reportquery.h"

namespace {

ParameterTraceSwitch controllerTrace("Trace.QueryController", "Trace.UDRQueryController");
ParameterTraceSwitch queryTrace("Trace.DataQuery", "Trace.UDRQuery");

}  // namespace

struct UDRTraits {
    static constexpr const char* type = "UDR";
    static constexpr const char* syntax = "(UDR 0 0 0 1)";
    static constexpr const char* generator = "udrmaker";
    static constexpr bool lockless = false;
    static constexpr bool traceFailures = false;
    static constexpr const char* constructorName = "UDRQuery::UDRQuery()";
    static constexpr const char* destructorName = "UDRQuery::~UDRQuery()";
    static constexpr const char* setValuesName = "UDRQuery::setValues()";
    static constexpr const char* runName = "UDRQuery::run()";
    static constexpr const char* initializeConfigName = "UDRQueryController::initializeConfig()";
    static constexpr const char* noCacheText = "UDR.noCache cannot be false- being reset to true";
    static constexpr const char* noLoadText = "";
    static constexpr const char* noCreateText = "";
    static constexpr const char* executingText = "udrmaker executing";
    static constexpr const char* finishedText = "udrmaker finished";
    static bool controllerOn() { return controllerTrace.on(); }
    static bool queryOn() { return queryTrace.on(); }
};

class UDRQuery : public queryplug::ReportQuery<UDRTraits> {
  public:
    using ReportQuery::ReportQuery;
    DataQuery* copy() const override { return new UDRQuery(*this); }
};

class UDRQueryController : public queryplug::ReportQueryController<UDRTraits, UDRQuery> {};

class UDRQueryCreator : public PluginCreator<UDRQueryController, QueryController> {};

TELVORA_PLUGIN_ENTRY_POINTS("udrplug", UDRQueryCreator)
