#include "dbquery/dbquerycontroller.h"

#include <iostream>

#include "dbext/dbmanager.h"
#include "dbquery/oraclequery.h"
#include "hubcore/querycontrollermanager.h"
#include "kit/regexp.h"
#include "kitext/exception.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "paramsets/parameter.h"
#include "paramsets/tracelevel.h"
#include "statusinfo/queryinformers.h"
#include "sysutil/formfile.h"
#include "tracelog/trace.h"

#include "entrytext.h"

namespace {

ParameterTraceSwitch baseTrace("Trace.QueryController", "Trace.DbBaseQueryController");
ParameterTraceSwitch oracleTrace("Trace.QueryController", "Trace.OracleQueryController");

// The rule tree of a database controller's entry; the root is named after the controller.
const char* const kSyntax =
    "(xxxx 0 0 0 1"
    " (DATABASE 0 1 1 1 (STRING 1 1 0 1) (PARAMETER 1 1 0 1 (FORMAT 1 1 0 1)) (FILE 1 1 0 1))"
    " (USER 0 1 1 1 (STRING 1 1 0 1) (PARAMETER 1 1 0 1 (FORMAT 1 1 0 1)) (FILE 1 1 0 1))"
    " (PASSWORD 0 1 1 1 (STRING 1 1 0 1) (PARAMETER 1 1 0 1 (FORMAT 1 1 0 1)) (FILE 1 1 0 1)))";

}  // namespace

DbBaseQueryController::DbBaseQueryController(FormFileEntry& entry, const RWEString& name)
    : QueryController(name) {
    const RWEString database = dbquery::childText(entry, "DATABASE");
    const RWEString user = dbquery::childText(entry, "USER");
    // Built (its FILE items read) only to see that one is given; never kept.
    RWEString password = dbquery::childText(entry, "PASSWORD");
    const bool passwordGiven = !password.isNull();
    dbquery::wipe(password);
    if (!database.isNull() && !user.isNull() && passwordGiven) _definition = DbConnectionDef(database, user, RWEString());
}

DbBaseQueryController::~DbBaseQueryController() = default;

RWEString DbBaseQueryController::getDatabase() const {
    return _definition.sid();
}

RWEString DbBaseQueryController::getUser() const {
    return _definition.username();
}

RWEString DbBaseQueryController::getName() const {
    return type();
}

ConfigInformer* DbBaseQueryController::getInformer() {
    std::call_once(_informerOnce, [this] { _informer = std::make_unique<DbQueryInformer>(*this); });
    return _informer.get();
}

void DbBaseQueryController::initializeConfig() {
    if (baseTrace.on()) CvTraceStatic::output("DbBaseQueryController::initializeConfig()", "");
    if (GlobalCurrentConfig) {
        ensureParameterExists(*GlobalCurrentConfig, "STRING", (_type + ".QueryNoCache").data(), "YES");
        ensureParameterExists(*GlobalCurrentConfig, "STRING", (_type + ".DateTimeFormat").data(),
                              "%Y/%m/%d %H:%M:%S");
    }
    QueryController::initializeConfig();
}

void DbBaseQueryController::init(bool) {
    QueryController::init(false);
    if (baseTrace.on()) CvTraceStatic::output("DbBaseQueryController::init()", "");
    try {
        // Opened now and left idle in the pool for the first request.
        RWEDBManager::connection(_definition, 0);
    } catch (CvException& e) {
        RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
        std::cout << "Initial Oracle Connection (" << _definition.asString(0).data() << ") failed - " << std::endl
                  << e.asString().data() << std::endl;
    }
}

FormFileEntry* DbBaseQueryController::baseSyntaxElem() {
    auto* entry = new FormFileEntry();
    entry->readFromString(kSyntax);
    entry->name(_type);
    return entry;
}

OracleQueryController::OracleQueryController(FormFileEntry& entry)
    : DbBaseQueryController(entry, RWEString(entry.name())) {}

void OracleQueryController::contributeSyntax(FormFileEntry& syntax) {
    syntax.newentry(baseSyntaxElem(), -1);
}

DataQuery* OracleQueryController::newQuery() {
    try {
        return new OracleQuery(connectionDef(), _type);
    } catch (CvException& e) {
        if (oracleTrace.on()) CvTraceStatic::output("OracleQueryController::newQuery()", "Connection failed");
        RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
        std::cout << "Oracle Query connection failed: " << e.why() << std::endl;
        return nullptr;
    }
}

int addDatabaseControllers(FormFileEntry& configuration, QueryControllerManager& manager) {
    RWOrdered entries;
    configuration.namedentries(entries, RWCRegexp("DB.*"));
    for (size_t i = 0; i < entries.entries(); ++i)
        manager.newController(new OracleQueryController(*static_cast<FormFileEntry*>(entries[i])));
    return static_cast<int>(entries.entries());
}
