#include "qsxstudy/homdef.h"

#include <cstdlib>
#include <iostream>
#include <set>

#include "hubclient/bulkinstanceloader.h"
#include "hubclient/dsconnection.h"
#include "kit/leadingnumber.h"
#include "kit/time.h"
#include "kitext/tokenizer.h"
#include "qiface/transactionquery.h"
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
#include "reportsupport/reportfilesubstitutions.h"
#include "studyquery.h"

using qsxquery::num;

namespace {

int number(const RWEString& text) {
    return rwLeadingInt(text.data());
}

const char* const kHandoffMatrix = "CDMA Handoff Matrix";
const char* const kHeat = "Handoff Matrix Enhancement for All Current Technologies (HEAT)";

}  // namespace

const int HOMDef::FAF430 = 1008;
const int HOMDef::NOFAFS = 1039;

HOMDef::HOMDef(const RWEString& id, LogUser& log) : BaseQSXDef(id, log) {}

HOMDef::~HOMDef() = default;

int HOMDef::configure(XMLQueryInterface* query, int taskId, LogUser&) {
    HOMDefReader(query, taskId).read(*this);
    studyFileSubstitutions();
    currentStudyFileSubstitutions();
    return 0;
}

void HOMDef::addObject(const RWEString& id, const RWEString&, CvTokenizer& row) {
    addHOMDef(id, row);
}

void HOMDef::addHOMDef(RWEString, CvTokenizer& row) {
    row.next();  // the task id came with the constructor
    _jobId = row.next();
    _name = row.next();
    _scenarioId = row.next();
    _dataFile = row.next();
    _duration = number(row.next());
    _createFilesFlag = number(row.next());
    _hommode = number(row.next());
    for (int* type : {&_toamps, &_fromamps, &_totdmaamps, &_totdma, &_semisoft, &_hard, &_tocdmaamps,
                      &_semisoftprimary, &_softprimary, &_softadd, &_softdrop})
        *type = number(row.next());
    _studyPath = row.next();
    _collectdata = number(row.next());
    _startonfail = number(row.next());
    _curstddatafile = row.next();
    _curstdpath = row.next();
    if (_hommode == 0) {
        _handoffTypeMask = (_toamps ? 1 : 0) + (_fromamps ? 2 : 0) + (_totdmaamps ? 4 : 0) + (_totdma ? 8 : 0) +
                           (_hard ? 16 : 0) + (_tocdmaamps ? 32 : 0) + (_semisoftprimary ? 64 : 0) +
                           (_softprimary ? 128 : 0) + (_softadd ? 256 : 0) + (_softdrop ? 512 : 0) +
                           (_semisoft ? 1024 : 0);
    }
}

void HOMDef::currentStudyFileSubstitutions() {
    const ReportFileSubstitutions substitutions(Id(), "Telvora", RWTime());
    _curstddatafile = substitutions.filename(_curstddatafile);
}

// --- the programs run on the host -----------------------------------------------------------

RWEString HOMDef::wrapped(const RWEString& command, bool newlineEcho, const char* phrase, ECP* ecp,
                          const char* ending) const {
    return qsxstatus::wrappedCommand("'if ", command, Id(), phrase, ecp->fullKey(), newlineEcho,
                                     RWEString("exit $status;'") + ending);
}

void HOMDef::startScript(ECP* ecp, RWEString& script, RWEString& command) {
    command = "/omp/bin/PFhostaton -t " + num(duration());
    if (_hommode == 0)
        command += " -s " + num(_handoffTypeMask) + " ";
    else if (_hommode == 1)
        command += " -w TDMA ";
    else
        command += " -w CDMA";
    command += "\n";
    script = wrapped(command, true, " - Return status for ECP ", ecp, "  \n");
}

RWEString HOMDef::stopScriptPlain() {
    return "/omp/bin/PFhodisp -f -D " + RWEString("/omp-data/logs/hom") + " -o " + dataFile();
}

void HOMDef::stopScript(ECP* ecp, RWEString& script) {
    script = wrapped(stopScriptPlain() + "\n", true, " - Return stop status for ECP ", ecp, " \n");
}

void HOMDef::currentStudyStopScript(ECP* ecp, RWEString& script, RWEString& command) {
    command = "/omp/bin/PFhodisp -s -f -D " + _curstdpath + " -o " + _curstddatafile + "\n";
    script = wrapped(command, false, " - Return current study stop script status for ECP ", ecp, " \n");
}

// --- features ------------------------------------------------------------------------------

bool HOMDef::fafCheck(const RWEString& prefix, ECP* ecp, QSXLogStudy& writer) {
    if (_hommode < 0) return true;
    if (_hommode == 0) {
        if ((_handoffTypeMask & FAF430) == 0 || ecp->f430()) return true;
        writer.writeLog(logUser(), prefix + ": For CDMA HOM studies, the " + kHandoffMatrix +
                                       " Feature must be active.\n");
        return false;
    }
    if (_hommode == 1) {
        if (ecp->f559()) return true;
        writer.writeLog(logUser(), prefix + ": For HEAT TDMA HOM studies, the " + kHeat + " Feature must be active.\n");
        return false;
    }
    RWEString text = prefix + ": For HEAT CDMA HOM studies, two features must be active.\n";
    if (!ecp->f430()) text += RWEString(kHandoffMatrix) + " Feature is not active.\n";
    if (!ecp->f559()) text += RWEString(kHeat) + " Feature is not active.\n";
    if (ecp->f430() && ecp->f559()) return true;
    writer.writeLog(logUser(), text);
    return false;
}

// --- start and stop ------------------------------------------------------------------------

bool HOMDef::valuesValid(QSXProcessor* proc) {
    // Each value lands inside the single-quoted program: only plain names and paths go.
    if (!checkStudyValue(proc, "datafile", _dataFile, QSX_NAME)) return false;
    if (!_collectdata) return true;
    return checkStudyValue(proc, "curstddatafile", _curstddatafile, QSX_NAME) &&
           checkStudyValue(proc, "curstdpath", _curstdpath, QSX_PATH);
}

int HOMDef::run(QSXTask* task, QSXProcessor* proc) {
    const int taskId = taskIdNumber();
    const RWEString id = num(taskId);
    if (!valuesValid(proc)) return 1;
    {
        TransactionQuery transaction(*proc->localQuery, 0);
        populateScenarioTable("ECP", proc);
        configureECPs(proc);
        transaction.commit();
    }
    if (ecps.isEmpty()) {
        logUser().log((proc->TaskEnv::preamble() + "ERROR: Task " + id +
                       " - the HOM study cannot start because the scenario contains no ECPs.\n")
                          .data(),
                      2);
        return 1;
    }
    removeInvalidKeys(proc);
    checkECPConfiguration(proc);
    std::set<RWEString> unreachable;
    const int configured = configureOMPServices(proc->fxDataService(), proc->dsTimeout(), unreachable);
    removeNotConnectedEnts(proc, unreachable, true, "QSX study");

    QSXLogStudy writer;
    if (ecps.isEmpty()) {
        const RWEString text =
            "ERROR: Task " + id + " - there are no ECP's with a configured OMP host name in the scenario.";
        writer.writeLog(logUser(), text + "\n");
        proc->sendStatus(taskId, 5, text);
        return configured;
    }

    int result = 1;
    for (RWCollectable* item : ecps.items()) {
        auto* ecp = static_cast<ECP*>(item);
        const RWEString prefix = "Task " + id + ", ECP " + ecp->fullKey();
        QSXConnection* connection =
            ompServiceManager ? ompServiceManager->findService(RWCollectableString(ecp->fullKey())) : nullptr;
        if (!connection) continue;
        if (!fafCheck(prefix, ecp, writer)) continue;
        ConstraintChecker checker(proc->localQuery, number(ecp->instanceId()), ecp->ompHostName(),
                                  "qsx.HOM_Constraints");
        if (checker.check() != 0) {
            writer.writeLog(logUser(),
                            prefix + ": HOM scheduling constraint violated.\nHOM study already running on the ECP.\n");
            continue;
        }
        RWEString script, command;
        if (_collectdata) {
            currentStudyStopScript(ecp, script, command);
            const RWEString text = prefix + ":  Executing stop command:\n\n";
            if (proc->longLogs)
                writer.writeLog(logUser(), connection, text, script);
            else
                writer.writeLog(logUser(), text + command);
            connection->runQuery(script);
            if (stopDumpScriptStatus(proc, ecp, "current study stop") != 0) {
                writer.writeLog(logUser(), "Current study stop command failed\n");
                if (_startonfail) {
                    writer.writeLog(logUser(), prefix +
                                                   ": HOM current study stop command failed.\nHOM study will not be "
                                                   "started for this ECP.\n");
                    continue;
                }
            }
        }
        startScript(ecp, script, command);
        const RWEString text = prefix + ": Executing start command:\n\n";
        if (proc->longLogs)
            writer.writeLog(logUser(), connection, text, script);
        else
            writer.writeLog(logUser(), text + command);
        connection->runQuery(script);
        if (scriptStatus(proc, ecp) == 0) {
            startedEcps.insert(ecp);
            result = 0;
        } else {
            writer.writeLog(logUser(), prefix + ": HOM start command failed.\n");
        }
    }
    if (task) task->startProcessClock();
    if (startedEcps.isEmpty()) {
        const RWEString text = "Task " + id + ": HOM study start failed on all ECP's in the scenario.";
        writer.writeLog(logUser(), text + "\n");
        proc->sendStatus(taskId, 5, text);
    } else {
        storeStopCommands(taskId, proc);
    }
    return result;
}

int HOMDef::stop(QSXTask*, QSXProcessor* proc) {
    const int taskId = taskIdNumber();
    QSXLogStudy writer;
    int result = 0;
    for (RWCollectable* item : startedEcps.items()) {
        auto* ecp = static_cast<ECP*>(item);
        QSXConnection* connection =
            ompServiceManager ? ompServiceManager->findService(RWCollectableString(ecp->fullKey())) : nullptr;
        RWEString script;
        stopScript(ecp, script);
        const RWEString text = "Executing hom stop command:\n\n";
        if (proc->longLogs)
            writer.writeLog(logUser(), connection, text, script);
        else
            writer.writeLog(logUser(), text + stopScriptPlain() + "\n");
        if (connection) connection->runQuery(script);
        if (connection && stopScriptStatus(proc, ecp) == 0) {
            stoppedEcps.insert(ecp);
            result = 1;
        } else {
            writer.writeLog(logUser(), "TASK " + num(taskId) + ", ECP " + ecp->fullKey() +
                                           " HOM stop/data collection command failed.\n");
            // The study may still run there: its stop command stays for the administrative study.
            _failedStopHosts.insert(ecp->ompHostName());
        }
    }
    deleteStopCommandsKeepingFailed(proc);
    return result;
}

void HOMDef::storeStopCommands(int taskId, QSXProcessor* proc) {
    if (!proc || !proc->dataServer) throw CvException("No data server to store the stop commands.");
    const RWTime expires = RWTime() + 60L * duration();
    StopCommandMaker maker(taskId, expires, stopScriptPlain(), "hom", proc);
    auto it = startedEcps.newIterator();
    BulkInstanceLoader(*proc->dataServer, maker).bulkInsert(*it);
}

// --- the reader -----------------------------------------------------------------------------

HOMDefReader::HOMDefReader(XMLQueryInterface* queryInterface, int qsxId)
    : _queryInterface(queryInterface), _qsxId(qsxId) {}

HOMDefReader::~HOMDefReader() = default;

RWEString HOMDefReader::homDefSQL() const {
    return "select active_task.task_id,active_task.job_id,qsx_tasklist.studyname,qsx_tasklist.scenarioid,"
           "qsx_homstudy.dataFile,qsx_tasklist.duration,decode(qsx_tasklist.createfiles, 'Y', 1, 0),"
           "qsx_homstudy.hommode,decode(qsx_homstudy.toamps, 'Y', 1, 0),decode(qsx_homstudy.fromamps, 'Y', 1, 0),"
           "decode(qsx_homstudy.totdmaamps, 'Y', 1, 0),decode(qsx_homstudy.totdma, 'Y', 1, 0),"
           "decode(qsx_homstudy.semisoft, 'Y', 1, 0),decode(qsx_homstudy.hard, 'Y', 1, 0),"
           "decode(qsx_homstudy.tocdmaamps, 'Y', 1, 0),decode(qsx_homstudy.semisoftprimary, 'Y', 1, 0),"
           "decode(qsx_homstudy.softprimary, 'Y', 1, 0),decode(qsx_homstudy.softadd, 'Y', 1, 0),"
           "decode(qsx_homstudy.softdrop, 'Y', 1, 0), qsx_homstudy.path, decode(qsx_homstudy.collectdata, 'Y', 1, "
           "0), decode(qsx_homstudy.startonfail, 'Y', 1, 0), qsx_homstudy.curstddatafile, qsx_homstudy.curstdpath "
           "from active_task, qsx_study, qsx_homstudy, qsx_tasklist where active_task.SCHED_TASK_FK = "
           "qsx_study.id AND qsx_study.id = qsx_homstudy.id AND Active_Task.Task_Id = qsx_tasklist.Id AND "
           "Active_Task.Task_Id = " +
           num(_qsxId);
}

void HOMDefReader::read(HOMDef& definition) {
    const bool longLogs = std::getenv("CV_LONG_LOGS") != nullptr;
    XMLResponse response(&definition);
    RWEString text;
    try {
        CvXMLQuery request('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        request.addSql(homDefSQL(), RWEString());
        text = qsxquery::execute(_queryInterface, request);
        if (longLogs) std::cout << text.data() << std::endl;
        response.parse(text, FlatXMLResponse::START);
    } catch (CvException& e) {
        e.context("processing: \"" + text + "\"");
        throw;
    }
}
