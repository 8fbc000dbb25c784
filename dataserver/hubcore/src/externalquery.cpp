#include "hubcore/externalquery.h"

#include <string>

#include "domtree/exceptionerror.h"
#include "domtree/xmlio.h"
#include "hubcore/dscontext.h"
#include "hubcore/querycontrollermanager.h"
#include "hubtrace.h"
#include "kit/collections.h"
#include "kitext/clienttext.h"
#include "kitext/exception.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "paramsets/paramrefs.h"
#include "paramsets/parameter.h"
#include "sysutil/formfile.h"

namespace {

hubcore::TraceLevel externalLevel("Trace.ExternalQuery", "Trace.DataQuery");

bool isExternalEntry(const RWCString& name) {
    static const std::string prefix = "EXTERNAL.";
    return name.length() > prefix.size() && name.str().compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// ---- ExternalQueryController

ExternalQueryController::ExternalQueryController(FormFileEntry& entry) : QueryController(RWEString(entry.name())) {
    FormFileEntry* command = entry.namedentry("COMMAND", 0);
    if (!command) {
        hubcore::trace("ExternalQueryController::ExternalQueryController()",
                       "ERROR: no COMMAND for " + _type.str() + "; every query of the type fails");
        return;
    }
    FormFileEntry copy(*command);
    CU::expandParameters(copy, 1, "STRING");
    _definition.command = CU::constructString(copy, 1, nullptr);
}

ExternalQueryController::~ExternalQueryController() = default;

void ExternalQueryController::initializeConfig() {
    if (GlobalCurrentConfig) {
        ensureParameterExists(*GlobalCurrentConfig, "STRING", (_type + ".QueryNoCache").data(), "YES");
        ensureParameterExists(*GlobalCurrentConfig, "STRING", (_type + ".CDATAWrap").data(), "NO");
    }
    QueryController::initializeConfig();
}

ExternalProcessManager* ExternalQueryController::getExternalProcessManager() {
    std::call_once(_managerOnce, [this] { _manager = std::make_unique<ExternalProcessManager>(); });
    return _manager.get();
}

DataQuery* ExternalQueryController::newQuery() {
    return new ExternalQuery(_type, *getExternalProcessManager(), _definition);
}

// ---- ExternalQuery

ExternalQuery::ExternalQuery(const RWEString& type, ExternalProcessManager& pool,
                             const ExternalProcessDef& definition)
    : DataQuery(type), _pool(pool), _definition(definition) {}

ExternalQuery::ExternalQuery(const ExternalQuery& other)
    : DataQuery(other), _pool(other._pool), _definition(other._definition), _timeout(other._timeout) {}

ExternalQuery::~ExternalQuery() = default;

void ExternalQuery::setValues() {
    DataQuery::setValues();
    const RWEString name = queryType() + ".QueryTimeout";
    if (configuration().parameter(name, 0, 1)) {
        const int value = configuration().parameterValueAsInt(name);
        if (value >= 1) _timeout = value;
    }
    if (externalLevel.on())
        hubcore::trace("ExternalQuery::setValues()", "Timeout: " + std::to_string(_timeout));
}

int ExternalQuery::run(DataServerContext& context) {
    return execute(context, CvXMLio::writeToString(&_request));
}

DataQuery* ExternalQuery::copy() const {
    return new ExternalQuery(*this);
}

int ExternalQuery::communicate(const RWEString& request, RWEString& response, RWEString& error) {
    _process->setTimeout(_timeout);
    return _process->communicate(request, response, error);
}

int ExternalQuery::execute(DataServerContext& context, RWEString request) {
    static const char* const where = "ExternalQuery::execute(..)";
    if (externalLevel.on()) hubcore::trace("ExternalQuery::execute(...)", specifier().str());
    if (!data().isValid()) return 0;
    // Taken here, inside the concurrency limit, and given back when the run ends: a query
    // waiting for its turn holds no program.
    _process = _pool.getExternalProcess(_definition);
    struct GiveBack {
        SmartPtr<ExternalProcess>& process;
        ~GiveBack() { process = static_cast<ExternalProcess*>(nullptr); }
    } giveBack{_process};
    _lastPid = _process->childPid();
    RWEString response, error;
    if (communicate(request, response, error)) {
        addRawString(context, response);
        return 1;
    }
    if (externalLevel.on()) hubcore::trace(where, "failed: " + kitext::loggedText(error).str());
    if (error.length() == 0) error = "External program gave no answer: " + _definition.command;
    ExceptionError::throwExceptionFromXML(error);
}

int addExternalControllers(QueryControllerManager& manager, FormFileEntry& serverEntry) {
    int added = 0;
    for (size_t i = 0; i < serverEntry.entries().entries(); ++i) {
        FormFileEntry* entry = serverEntry.entry(static_cast<int>(i));
        if (!entry || !isExternalEntry(entry->name())) continue;
        manager.newController(new ExternalQueryController(*entry));
        ++added;
    }
    return added;
}
