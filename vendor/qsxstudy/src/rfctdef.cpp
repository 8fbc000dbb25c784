#include "qsxstudy/rfctdef.h"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <set>
#include <vector>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubclient/bulkinstanceloader.h"
#include "hubclient/dsconnection.h"
#include "kit/leadingnumber.h"
#include "kit/time.h"
#include "kitext/exception.h"
#include "kitext/smartptr.h"
#include "kitext/tokenizer.h"
#include "qiface/xmlquery.h"
#include "qiface/xmlqueryinterface.h"
#include "qsxstudy/cell.h"
#include "qsxstudy/constraintchecker.h"
#include "qsxstudy/ecp.h"
#include "qsxstudy/ompservicemanager.h"
#include "qsxstudy/qsxconnection.h"
#include "qsxstudy/qsxlogstudy.h"
#include "qsxstudy/qsxprocessor.h"
#include "qsxstudy/qsxtask.h"
#include "qsxstudy/statusline.h"
#include "qsxstudy/stopcommandmaker.h"
#include "qsxstudy/valuecheck.h"

namespace {

int number(const RWEString& text) {
    return rwLeadingInt(text.data());
}

RWEString decimal(int n) {
    return RWEString(n, RWEString::formatInt);
}

RWEString messageOf(const CvException& e) {
    const char* why = e.why();
    return why ? RWEString(why) : RWEString();
}

// The pieces around a command line that make it a program reporting its status line.
struct Wrapping {
    const char* head;
    bool lineBreak;  // an empty line before the status line
    const char* statusWord;
    const char* tail;
};

const char* const kStartTail = "exit $status;' & \n";
const char* const kEndTail = "exit $status;' \n";
const Wrapping kStart{" -n 2>&1 'if ", true, " - Return status for ECP ", kStartTail};
const Wrapping kStop{" 'if ", true, " - Return stop status for ECP ", kEndTail};
const Wrapping kDump{"'if ", false, " - Return dump script status for ECP ", kEndTail};

RWEString wrapped(const Wrapping& w, const RWEString& line, const RWEString& id, const RWEString& key) {
    return qsxstatus::wrappedCommand(w.head, line, id, w.statusWord, key, w.lineBreak, w.tail);
}

QSXConnection* connectionOf(BaseQSXDef& def, ECP* ecp) {
    return def.ompServiceManager ? def.ompServiceManager->findService(RWCollectableString(ecp->fullKey())) : nullptr;
}

// Runs a program on the ECP's host; 1 when the ECP has no connection.
int runOn(QSXConnection* connection, const RWEString& script) {
    return connection ? connection->runQuery(script) : 1;
}

}  // namespace

RFCTDef::RFCTDef(const RWEString& id, LogUser& log) : BaseQSXDef(id, log) {}

RFCTDef::~RFCTDef() = default;

int RFCTDef::configure(XMLQueryInterface* query, int taskId, LogUser&) {
    RFCTDefReader(query, taskId).read(*this);
    studyFileSubstitutions();
    return 0;
}

void RFCTDef::addObject(const RWEString&, const RWEString&, CvTokenizer& row) {
    const RWEString& kind = expected();
    if (kind == "RFCTDef")
        addRFCTDef(row);
    else if (kind == "ECPs")
        addECPs(row);
    else if (kind == "Cells")
        addCells(Id(), row);
}

void RFCTDef::addRFCTDef(CvTokenizer& row) {
    row.next();  // the task id came with the constructor
    _jobId = row.next();
    _name = row.next();
    _dataFile = row.next();
    _dn = row.next();
    _duration = number(row.next());
    _createFilesFlag = number(row.next());
    _tag = row.next();
    _dbm = number(row.next());
    _clearLog = number(row.next());
    _multipleDns = number(row.next());
    _useEcp = number(row.next());
    _pollingInterval = number(row.next());
    _studyPath = row.next();
    _r = number(row.next());
    _f = number(row.next());
}

void RFCTDef::addECPs(CvTokenizer& row) {
    ecps.append(adoptEcp(new ECP(row)));
}

// --- command texts ---------------------------------------------------------------------

RWEString RFCTDef::clearScript(ECP*) const {
    return RWEString(" /omp/bin/FTrfclear") + " -t " + _tag;
}

RWEString RFCTDef::stopScriptForOMP(ECP* ecp) const {
    RWEString line = "/omp/bin/FTrfstop";
    if (ecp->f465()) line += " -d " + _dn;
    return line;
}

void RFCTDef::startScript(ECP* ecp, RWEString& script, RWEString& command) const {
    RWEString line = "/omp/bin/FTrftrace";
    if (_useEcp) {
        line += " -n ";
    } else {
        line += " -c ";
        const RWSortedVector& cells = ecp->cellList();
        for (size_t i = 0; i < cells.entries(); ++i) line += static_cast<const Cell*>(cells(i))->localKey + " ";
    }
    line += "-d " + _dn + " -t " + _tag + " -i " + decimal(duration()) + " -p " + decimal(_pollingInterval);
    if (_r) line += " -R " + decimal(_r) + " ";
    if (_f) line += " -F " + decimal(_f) + " ";
    line += "\n";
    command = line;
    script += wrapped(kStart, line, Id(), ecp->fullKey());
}

void RFCTDef::stopScript(ECP* ecp, RWEString& script) const {
    script += wrapped(kStop, stopScriptForOMP(ecp) + "\n", Id(), ecp->fullKey());
}

void RFCTDef::dumpScript(ECP* ecp, RWEString& script, RWEString& command) const {
    const RWEString line = "/omp/bin/FTrfdump -x -d " + _dn + " -r " + "-t " + _tag + " -o " +
                           "/omp-data/logs/rfcall/" + dataFile() + " -D" + "\n";
    command = line;
    script = wrapped(kDump, line, Id(), ecp->fullKey());
}

// --- starting ------------------------------------------------------------------------------

int RFCTDef::run(QSXTask* task, QSXProcessor* proc) {
    QSXLogStudy study;
    const RWEString id = decimal(taskIdNumber());
    auto tell = [&](int code, const RWEString& text) {
        study.writeLog(_logUser, text + "\n");
        proc->sendStatus(taskIdNumber(), code, text);
    };
    // Values that go into the programs and into the stored stop command: a bad one starts
    // nothing.
    if (!checkStudyValue(proc, "tag", _tag, QSX_NAME) || !checkStudyValue(proc, "dn", _dn, QSX_DIGITS) ||
        !checkStudyValue(proc, "datafile", _dataFile, QSX_NAME))
        return 1;

    checkECPConfiguration(proc);
    std::set<RWEString> unreachable;
    int result = configureOMPServices(proc->fxDataService(), proc->dsTimeout(), unreachable);
    removeNotConnectedEnts(proc, unreachable, true, "QSX study");

    if (ecps.isEmpty()) {
        tell(5, "Task " + id + "- there are no ECP's with a configured OMP host name in the study definition.");
    } else {
        result = 1;
        const std::vector<RWCollectable*> list = ecps.items();
        for (RWCollectable* item : list) {
            auto* ecp = static_cast<ECP*>(item);
            QSXConnection* connection = connectionOf(*this, ecp);
            const RWEString prefix = "Task " + id + ", ECP " + ecp->fullKey() + ": ";
            if (ecp->f161() == 0) {
                tell(1002, prefix + "RF Calltrace (RFCT)" + " Feature is not active, can't run RFCT study.");
                continue;
            }
            bool valid = checkEcpValue(proc, ecp, "fullkey", ecp->fullKey(), QSX_NAME);
            if (!_useEcp) {
                const RWSortedVector& cells = ecp->cellList();
                for (size_t i = 0; valid && i < cells.entries(); ++i)
                    valid = checkEcpValue(proc, ecp, "cellid", static_cast<const Cell*>(cells(i))->localKey, QSX_DIGITS);
            }
            if (!valid) continue;

            const int instance = number(ecp->instanceId());
            int c = 0;
            int b = 0;
            if (ecp->f465() == 0) {
                c = ConstraintChecker(proc->localQuery, instance, ecp->ompHostName(), "qsx.RFCT_Constraints161").check();
            } else {
                ConstraintChecker dnChecker(proc->localQuery, instance, _dn, "qsx.RFCT_Constraints465");
                ConstraintChecker bandwidth(proc->localQuery, instance, decimal(_pollingInterval), "qsx.RFCT_Bandwidth");
                b = bandwidth.check();
                c = dnChecker.check();
            }
            if (c != 0 || b != 0) {
                RWEString reason;
                if (c == 1 && ecp->f465())
                    reason = "There is already an RFCT study running for the DN.";
                else if (c == 1)
                    reason = RWEString("There is already an RFCT study running on the ECP without the ") +
                             "CDMA Mulitple DN RF Call Trace (MDNRFCT)" + " Feature.";
                else if (c == 2)
                    reason = "There are already 10 RFCT studies running on the ECP.";
                else if (b == 1)
                    reason = "No RF Call Trace bandwidth available for desired start time.";
                else if (b == 2)
                    reason = "Error in the calculation of RF Call Trace bandwidth.";
                study.writeLog(_logUser, prefix + reason + "\n");
                continue;
            }

            if (_clearLog) {
                study.writeLog(_logUser, connection, "Executing clear log command:\n", clearScript(ecp));
                if (runOn(connection, clearScript(ecp)) != 0) study.writeLog(_logUser, "Failed to clear log.\n");
            }
            RWEString script;
            RWEString command;
            startScript(ecp, script, command);
            const RWEString header = "Executing start script:\n\n";
            if (proc->longLogs)
                study.writeLog(_logUser, connection, header, script);
            else
                study.writeLog(_logUser, header + command);
            runOn(connection, script);
            if (scriptStatus(proc, ecp) == 0) {
                startedEcps.insert(ecp);
                study.writeLog(_logUser, "Adding ECP " + ecp->fullKey() + " to stop list.\n");
                ecp->rfctStopScript(stopScriptForOMP(ecp));
                result = 0;
            } else {
                tell(1002, prefix + "Failed to execute start script.");
            }
        }
    }

    if (startedEcps.isEmpty()) {
        tell(5, "Task " + id + ": RFCT study start failed on all ECP's in the scenario.");
    } else {
        if (task) task->startProcessClock();
        storeStopCommands(taskIdNumber(), proc);
    }
    return result;
}

void RFCTDef::storeStopCommands(int taskId, QSXProcessor* proc) {
    if (!proc || !proc->dataServer) throw CvException("No data server to store the stop commands.");
    const RWTime expires = RWTime() + 60L * duration();
    RFCTStopCommandMaker maker(taskId, expires, "rfct", _dn, _pollingInterval, proc);
    auto it = startedEcps.newIterator();
    BulkInstanceLoader(*proc->dataServer, maker).bulkInsert(*it);
}

// --- stopping --------------------------------------------------------------------------------

void RFCTDef::dump(ECP* ecp, QSXProcessor* proc) {
    QSXLogStudy study;
    QSXConnection* connection = connectionOf(*this, ecp);
    RWEString script;
    RWEString command;
    dumpScript(ecp, script, command);
    const RWEString header = "Executing dump script:\n\n";
    if (proc->longLogs)
        study.writeLog(_logUser, connection, header, script);
    else
        study.writeLog(_logUser, header + command);
    runOn(connection, script);
    if (stopDumpScriptStatus(proc, ecp, "dump") == 0)
        stoppedEcps.insert(ecp);
    else
        study.writeLog(_logUser, "Task " + decimal(taskIdNumber()) + ", ECP " + ecp->fullKey() + " RFCT dump command failed.");
}

int RFCTDef::stop(QSXTask*, QSXProcessor* proc) {
    for (RWCollectable* item : startedEcps.items()) dump(static_cast<ECP*>(item), proc);
    deleteStopCommands(taskIdNumber(), proc);
    return startedEcps.isEmpty() ? 0 : 1;
}

int RFCTDef::userStop(QSXTask*, QSXProcessor* proc) {
    QSXLogStudy study;
    for (RWCollectable* item : startedEcps.items()) {
        auto* ecp = static_cast<ECP*>(item);
        QSXConnection* connection = connectionOf(*this, ecp);
        RWEString script;
        stopScript(ecp, script);
        std::cout << std::endl;
        const RWEString header = "Executing stop script:\n\n";
        if (proc->longLogs)
            study.writeLog(_logUser, connection, header, script);
        else
            study.writeLog(_logUser, header + stopScriptForOMP(ecp));
        runOn(connection, script);
        if (stopScriptStatus(proc, ecp) != 0)
            study.writeLog(_logUser, "Warning: Task " + decimal(taskIdNumber()) + ", ECP " + ecp->fullKey() +
                                         " has already stopped. \n");
        dump(ecp, proc);
    }
    deleteStopCommands(taskIdNumber(), proc);
    return startedEcps.isEmpty() ? 0 : 1;
}

void RFCTDef::updateDuration(int seconds) {
    _duration = seconds / 60;
}

int RFCTDef::isStopCommand(QSXProcessor& proc) {
    const RWEString preamble = proc.TaskEnv::preamble();
    CvXMLQuery request('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    request.startProcedure("is_stop_command");
    // The id is bound as the function's input argument.
    request.addProcedureArg("INT", Id(), "Id", true);
    request.endNode();
    try {
        if (!proc.localQuery) throw CvException("No database connection to ask.");
        SmartPtr<CvXMLElement> reply(proc.localQuery->executeQuery(request));
        if (!reply.get()) throw CvException("No response from the database.");
        if (reply->getNodeName() == "ERROR") {
            const RWEString text = preamble + "Failed executing XML/SQL query: " + reply->getAttribute("Message");
            proc.log((text + "\n").data(), 2);
            throw CvException(text);
        }
        int result = 0;
        const RWOrdered args = reply->getNamedElements("DATASET.ARG");
        for (size_t i = 0; i < args.entries(); ++i) {
            const auto* arg = static_cast<const CvXMLElement*>(args.at(i));
            if (arg->getAttribute("Name") != "ReturnValue") continue;
            const RWEString value = arg->getAttribute("Value");
            result = number(value);
            proc.log((preamble + "is_stop_command ReturnValue = " + value + "\n").data(), 2);
        }
        return result;
    } catch (CvException& e) {
        const RWEString text = preamble + "Failed calling stored prc: is_stop_command " + messageOf(e);
        e.context(text);
        proc.log((text + "\n").data(), 2);
        throw;
    }
}

// --- the reader --------------------------------------------------------------------------------

RFCTDefReader::RFCTDefReader(XMLQueryInterface* queryInterface, int taskId)
    : _queryInterface(queryInterface), _qsxId(taskId) {}

RFCTDefReader::~RFCTDefReader() = default;

RWEString RFCTDefReader::rfctDefSQL() const {
    return "select active_task.task_id,active_task.job_id,qsx_tasklist.studyname,qsx_tasklist.dataFile,"
           "qsx_tasklist.dn,qsx_tasklist.duration,decode(qsx_tasklist.createfiles, 'Y', 1, 0),qsx_rfcstudy.tag,"
           "decode(qsx_rfcstudy.dbm, 'Y', 1, 0),decode(qsx_rfcstudy.clearlog, 'Y', 1, 0),"
           "decode(qsx_rfcstudy.multipledns, 'Y', 1, 0),decode(qsx_rfcstudy.useecp, 'Y', 1, 0),"
           "qsx_tasklist.polling_interval,qsx_rfcstudy.path, qsx_rfcstudy.r, qsx_rfcstudy.f from active_task, "
           "qsx_study, qsx_rfcstudy, qsx_tasklist where active_task.SCHED_TASK_FK = qsx_study.id AND qsx_study.id = "
           "qsx_rfcstudy.id AND Active_Task.Task_Id = qsx_tasklist.Id AND Active_Task.Task_Id = " +
           decimal(_qsxId);
}

// The outer joins are written as LEFT JOINs; cvn_entity e stays joined by its name only.
RWEString RFCTDefReader::cellsSQL() const {
    return "select s.instanceid, s.cellid, s.systemid, s.ecpid, t.fullkey, t.instance_id, t.localkey, "
           "f.omphostname, f.ompconnection, ei.instance_name, si.instance_name, decode(f.f368, 'Y', 1, 0), "
           "decode(f.f121, 'Y', 1, 0), decode(f.f545, 'Y', 1, 0), decode(f.f430, 'Y', 1, 0), "
           "decode(f.f559, 'Y', 1, 0), decode(f.f161, 'Y', 1, 0), decode(f.f465, 'Y', 1, 0), "
           "decode(ei.placehldr, 'y', 1, 0)  from cvn_instance_context t "
           "left join cvn_instance ei on t.instance_id = ei.instance_id "
           "left join cvn_instance si on t.parentinstance_id = si.instance_id "
           "left join qsx_faf f on f.instanceid = t.instance_id, "
           "cvn_instance_context c, qsx_cell_list s, active_task a, cvn_entity e, cvn_context cn "
           "where t.instance_id = c.parentinstance_id and s.instanceid = c.instance_id and "
           "e.entity_id = t.entity_id and e.entity_name = 'ECP' and cn.context_use = 'R' and "
           "t.context_id = cn.context_id and s.qsx_list_id = a.SCHED_TASK_FK and a.Task_Id = " +
           decimal(_qsxId);
}

RWEString RFCTDefReader::ecpsSQL() const {
    return "select t.fullkey, t.instance_id, t.localkey, f.omphostname, f.ompconnection, i.instance_name, "
           "si.instance_name,  decode(f.f368, 'Y', 1, 0), decode(f.f121, 'Y', 1, 0), decode(f.f545, 'Y', 1, 0), "
           "decode(f.f430, 'Y', 1, 0), decode(f.f559, 'Y', 1, 0), decode(f.f161, 'Y', 1, 0), "
           "decode(f.f465, 'Y', 1, 0), decode(i.placehldr, 'y', 1, 0) from qsx_ecp_list s "
           "left join cvn_instance i on s.instanceid = i.instance_id "
           "left join qsx_faf f on f.instanceid = s.instanceid "
           "join cvn_instance_context t on t.instance_id = s.instanceid "
           "left join cvn_instance si on t.parentinstance_id = si.instance_id, "
           "active_task a, cvn_entity e, cvn_context cn where e.entity_name = 'ECP' and cn.context_use = 'R' and "
           "t.context_id = cn.context_id and s.qsx_list_id = a.SCHED_TASK_FK and a.Task_Id = " +
           decimal(_qsxId);
}

void RFCTDefReader::read(RFCTDef& definition) {
    const bool longLogs = std::getenv("CV_LONG_LOGS") != nullptr;
    XMLResponse response(&definition);
    CvXMLQuery request('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    RWEString last;
    auto ask = [&](const RWEString& section, const RWEString& sql) {
        definition.expect(section);
        request.addSql(sql, RWEString());
        if (!_queryInterface) throw CvException("No database connection to ask.");
        SmartPtr<CvXMLElement> answer(_queryInterface->executeQuery(request));
        if (!answer.get()) throw CvException("No response from the database.");
        last = CvXMLio::writeToString(answer.get());
        if (longLogs) std::cout << last.data() << "\n" << std::flush;
        if (answer->getNodeName() == "ERROR")
            throw CvException("Failed executing XML/SQL query: " + answer->getAttribute("Message"));
        response.parse(last, FlatXMLResponse::START);
    };
    try {
        ask("RFCTDef", rfctDefSQL());
        request.reset();
        if (definition.useECP())
            ask("ECPs", ecpsSQL());
        else
            ask("Cells", cellsSQL());
    } catch (CvException& e) {
        e.context("processing: \"" + last + "\"");
        throw;
    }
}
