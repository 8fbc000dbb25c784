#include "taskprograms/procenv.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "dbext/dbconnectiondef.h"
#include "dbext/localxmlquery.h"
#include "domtree/xmlelement.h"
#include "hubclient/dsconnection.h"
#include "hubclient/xmlresponse.h"
#include "kit/collections.h"
#include "kit/exceptions.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "kitext/smartptr.h"
#include "qiface/xmlquery.h"
#include "sysutil/args.h"

namespace {

constexpr int kProcedureWaitMs = 86400000;  // a procedure may run for a day
constexpr int kStatusWaitMs = 60000;

RWEString decimal(int value) {
    return RWEString(std::to_string(value));
}

}  // namespace

ProcEnv::ProcEnv(Selector* selector) : TaskProgramEnv(selector) {
    _dsTimeout = 900000;
}

ProcEnv::~ProcEnv() {
    _queryConnection.reset();
}

void ProcEnv::tidy() {
    tidyMsg(nullptr);
}

void ProcEnv::tidyMsg(const char* reason) {
    setExitStatus(-1);
    RWEString line = preamble() + "Terminating early";
    if (reason) line += RWEString(": ") + reason;
    log((line + ".\n").data(), 2);
    TaskEnv::tidy();
}

void ProcEnv::doUsage() {
    std::cerr << "usage: " << "runproc -socket {tmFD} -scheduleId {schedId} -jobId {jid} " << "-taskType {ttype}"
              << std::endl;
}

RWEString ProcEnv::preamble() {
    if (_logPrefix.isNull() && _jobId != -1) {
        char text[32];
        std::snprintf(text, sizeof text, "[%5d] ", _jobId);
        _logPrefix = RWEString("runproc: ") + text;
    }
    return _logPrefix + TaskEnv::preamble();
}

int ProcEnv::parseArg(Arg& arg) {
    const RWEString& name = arg.name();
    if (name == "-fromSnap") {
        _fromSnap = 1;
        return 1;
    }
    if (name == "-direct") {
        _connectionType = kDirect;
        return 1;
    }
    if (name == "-usefx") {
        _connectionType = kThroughFx;
        return 1;
    }
    return TaskProgramEnv::parseArg(arg);
}

int ProcEnv::startup(Args& args) {
    if (!TaskEnv::startup(args)) {
        setExitStatus(-1);
        return 0;
    }
    int result = 0;
    try {
        // A process manager that cannot be reached ends the run like any other start-up
        // failure instead of escaping as an uncaught exception.
        registerWithProcessManager("runproc", RWEString());
        if (!initFxServiceInfo() && _connectionType == kThroughFx) {
            logError((preamble() + "Environment variable CV_SERVER, FX_DS_PORT must be set.\n").data(), nullptr);
            setExitStatus(-1);
            return 0;
        }
        CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        query.startOSQL(taskConfigQuery(), CvXMLQuery::_EMPTY);
        query.addBindVariable(CvXMLQuery::_INT, decimal(_jobId), CvXMLQuery::_EMPTY);
        query.endNode();
        createConnection();
        const SmartPtr<CvXMLElement> answer(connection().executeQuery(query.element()));
        if (processTaskConfigQuery(answer.get())) result = process();
    } catch (const RWxmsg& e) {
        log((RWEString("Startup: Exception: ") + e.why() + "\n").data(), 2);
        setExitStatus(-1);
        return 0;
    }
    if (result == 0) setExitStatus(-1);
    return result;
}

int ProcEnv::initFxServiceInfo() {
    const int formed = formFxService();
    log((preamble() + "FX Service: " + _fxService + "\n").data(), 2);
    return formed;
}

RWEString ProcEnv::taskConfigQuery() const {
    if (_fromSnap)
        return "select program FROM tm_jobrun, rg_software WHERE     rg_software.id    = tm_jobrun.software_id "
               "AND tm_jobrun.job_id = :id";
    return "select program FROM active_job, rg_software WHERE     rg_software.id    = active_job.sched_fk AND "
           "active_job.job_id = :id";
}

int ProcEnv::configureTasks(const CvXMLElement& answer) {
    for (const RWEString& text : table1Rows(answer)) {
        log((preamble() + "PROCINFO: " + text + "\n").data(), 2);
        _procedureName = text;
    }
    return _procedureName.isNull() ? 0 : 1;
}

void ProcEnv::createConnection() {
    if (_connectionType == kDirect)
        createLocalConnection();
    else
        createFxConnection();
}

void ProcEnv::createFxConnection() {
    log((preamble() + "Connecting to FX.\n").data(), 2);
    auto ds = std::make_unique<DSConnection>(_fxService, _dsTimeout, logUser(), 1);
    if (!ds->ok()) throw CvException("Unable to establish ds connection");
    _queryConnection = std::move(ds);
}

void ProcEnv::createLocalConnection() {
    log((preamble() + "Using direct connection.\n").data(), 2);
    _queryConnection =
        std::make_unique<LocalXMLQueryConnection>(DbConnectionDef::fromEnvironment(), "runproc");
}

XMLQueryInterface& ProcEnv::connection() {
    if (!_queryConnection) throw CvException("Connection type must be specified.");
    return *_queryConnection;
}

void ProcEnv::setTimeout(int milliseconds) {
    if (auto* ds = dynamic_cast<DSConnection*>(_queryConnection.get())) ds->setReplyTimeout(milliseconds);
}

// A direct call runs in a transaction that only a live runproc commits: when runproc is
// killed, the server rolls the call's work back instead of committing it for a job that is
// recorded as failed. The call's statements are bounded by CV_RUNPROC_STATEMENT_TIMEOUT
// seconds (default a day; 0 for no bound).
int ProcEnv::statementTimeoutSeconds() {
    const char* text = std::getenv("CV_RUNPROC_STATEMENT_TIMEOUT");
    if (!text || !*text) return kDefaultStatementTimeout;
    const RWLeadingInteger n = rwLeadingInteger(text, 0, INT_MAX / 1000);
    if (!n.valid() || text[n.length] != '\0') {
        logError((preamble() + "Warning. CV_RUNPROC_STATEMENT_TIMEOUT is not a number of seconds: " +
                  text + "\n")
                     .data(),
                 nullptr);
        return kDefaultStatementTimeout;
    }
    return static_cast<int>(n.value);
}

void ProcEnv::endTransaction(const char* action) {
    CvXMLQuery end('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    end.addNode("TRANSACTION", false).setAttribute("Action", action, 0);
    const SmartPtr<CvXMLElement> answer(connection().executeQuery(end.element()));
}

int ProcEnv::process() {
    int r = 0;
    const bool direct = dynamic_cast<LocalXMLQueryConnection*>(_queryConnection.get()) != nullptr;
    bool open = false;
    try {
        CvXMLQuery call('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        if (direct) {
            call.startTransaction();
            const int seconds = statementTimeoutSeconds();
            call.addSql("SET LOCAL statement_timeout = " + decimal(seconds * 1000), CvXMLQuery::_EMPTY);
            open = true;
        }
        call.startProcedure(_procedureName);
        call.addProcedureArg(CvXMLQuery::_INT, decimal(_jobId), CvXMLQuery::_EMPTY, true);
        call.endNode();
        setActivity(_procedureName);
        setTimeout(kProcedureWaitMs);
        const SmartPtr<CvXMLElement> answer(connection().executeQuery(call.element()));
        if (!answer.get()) {
            logError((preamble() + "DB procedure call failed. No xml returned\n").data(), nullptr);
        } else if (answer->getNodeName() == "ERROR") {
            logError((preamble() + "DB procedure call failed: " + answer->getAttribute("Message") + "\n").data(),
                     nullptr);
        } else {
            // The procedure's own verdict does not undo what it wrote.
            if (open) endTransaction("commit");
            open = false;
            r = fetchReturnValue(*answer, logUser());
            fetchStatusForLog();
        }
    } catch (const RWxmsg& e) {
        logError((preamble() + "Failed in call to stored procedure: " + e.why() + "\n").data(), nullptr);
        r = 0;
    }
    if (open) {
        try {
            endTransaction("rollback");
        } catch (const RWxmsg&) {
            // The session went with the failure; so did its transaction.
        }
    }
    const RWEString text = r ? "Procedure call was successful" : "Procedure call failed";
    sendStatus(-1, r ? 4 : 5, text);
    logError((preamble() + text + "\n").data(), nullptr);
    sendFinalStatus();
    return r;
}

int ProcEnv::fetchReturnValue(const CvXMLElement& answer, LogUser& log) {
    RWOrdered args = answer.getNamedElements("DATASET.ARG");
    for (size_t i = 0; i < args.entries(); ++i) {
        const auto* arg = static_cast<const CvXMLElement*>(args.at(i));
        if (arg->getAttribute("Name") != "ReturnValue") continue;
        if (arg->getAttribute("Null") == "yes") return 1;  // a NULL return counts as success
        return rwLeadingInt(arg->getAttribute("Value").data());
    }
    log.logError("Unable to find return value\n", nullptr);
    return 0;
}

void ProcEnv::fetchStatusForLog() {
    try {
        CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        query.startOSQL("select nvl(task_id, -1), to_char(started, 'HH24:MI:SS'), to_char(ended, 'HH24:MI:SS'), "
                        "message from task_status where job_id = :id order by 1",
                        CvXMLQuery::_EMPTY);
        query.addBindVariable(CvXMLQuery::_INT, decimal(_jobId), CvXMLQuery::_EMPTY);
        query.endNode();
        setTimeout(kStatusWaitMs);
        const SmartPtr<CvXMLElement> answer(connection().executeQuery(query.element()));
        if (!answer.get()) return;
        int found = 0;
        searchForOracleErrors(*answer, &found);
        if (found == 1) setExitStatus(-1);
        CvXMLLogger(logUser()).dump(*answer);
    } catch (const RWxmsg& e) {
        logError((RWEString("Failed fetching task_status.message for log: ") + e.why() + "\n").data(), nullptr);
        setExitStatus(-1);
    }
}

void ProcEnv::searchForOracleErrors(const CvXMLElement& element, int* found) {
    if (*found == 1) return;
    int index = 0;
    while (const CvXMLCharacterData* text = element.getCharacterData(index)) {
        if (text->getData().contains("ORA-")) {
            *found = 1;
            return;
        }
    }
    index = 0;
    while (const CvXMLElement* child = element.getElement(index)) {
        searchForOracleErrors(*child, found);
        if (*found == 1) return;
    }
}

void ProcEnv::sendFinalStatus() {
    loopback(true);
}
