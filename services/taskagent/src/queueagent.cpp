#include "taskagent/queueagent.h"

#include "dbext/dbexception.h"
#include "dbext/dbmanager.h"
#include "kitext/exception.h"
#include "tracelog/trace.h"

namespace {

CvEnvironment traceSwitch("CV_TRACE_QUEUEAGENT");

void trace(const char* function, const RWEString& message) {
    if (traceSwitch.intValue()) CvTraceStatic::output(function, message.data());
}

const char* const kExecute = "QueueAgent::execute()";

}  // namespace

QueueAgent::QueueAgent(const RWDBDatabase& database, const RWDBConnection& connection,
                       const RWEString& procedureName)
    : _procedureName(procedureName), _database(database), _connection(connection) {}

QueueAgent::~QueueAgent() = default;

void QueueAgent::prepareParameters(RWDBStoredProc&) {}

void QueueAgent::processResult(RWDBResult&) {}

void QueueAgent::initialize() {
    if (_noParamLookup) {
        _proc = _database.storedProc(_procedureName, _connection, _params, RWDBColumn());
    } else {
        _proc = RWEDBManager::storedProc(_procedureName, _connection);
        _params = _proc.params(_connection);
    }
    trace("QueueAgent::initialize()", "Stored Procecedure initialized: " + _procedureName);
}

void QueueAgent::execute() {
    try {
        if (!_initialized) {
            initialize();
            _initialized = true;
        }
        trace(kExecute, "prepare...");
        prepareParameters(_proc);
        trace(kExecute, "execute...");
        RWDBResult result = _proc.execute(_connection);
        if (!result.status().isValid()) CvDBException::throwOnError(result.status());
        trace(kExecute, "fetch return params...");
        const RWDBStatus fetched = _proc.fetchReturnParams();
        if (!fetched.isValid()) CvDBException::throwOnError(fetched);
        trace(kExecute, "process...");
        processResult(result);
    } catch (CvException& e) {
        RWEString line = "executing Oracle stored proc: " + _procedureName;
        if (RWEString(e.why()).contains("INVALIDUSAGE"))
            line += " NOTICE: All ORACLE procedures require parameters.";
        e.context(line);
        e.traceMessage("QueueAgent::execute");
        trace(kExecute, e.asString());
        throw;
    }
}

QueueAgentNoParam::QueueAgentNoParam(const RWDBDatabase& database,
                                     const RWDBConnection& connection,
                                     const RWEString& procedureName)
    : QueueAgent(database, connection, procedureName) {
    _noParamLookup = true;
}

DBMSOutputAgent::DBMSOutputAgent(const RWDBDatabase& database, const RWDBConnection& connection,
                                 const RWEString& procedureName)
    : QueueAgent(database, connection, procedureName) {}

void DBMSOutputAgent::prepareParameters(RWDBStoredProc& proc) {
    // The same procedure object serves every call: bound once, its outputs land here.
    if (_bound) return;
    proc << &_line << &_status;
    _bound = true;
}

RWEString DBMSOutputAgent::process() {
    RWEString text;
    for (;;) {
        execute();
        if (_status != 0) return text;
        text += RWEString(_line) + "\n";
    }
}
