// Running a PLM study on its hosts: one framed start script per ECP, the started elements
// confirmed from the program's log, the stop through the same frame and the retrieval.
#include <cctype>
#include <fstream>
#include <istream>
#include <string>

#include "domtree/xmlelement.h"
#include "kitext/exception.h"
#include "kitext/smartptr.h"
#include "qiface/transactionquery.h"
#include "qiface/xmlquery.h"
#include "qiface/xmlqueryinterface.h"
#include "qsxstudy/ecp.h"
#include "qsxstudy/ompservicemanager.h"
#include "qsxstudy/plmdef.h"
#include "qsxstudy/plmmode.h"
#include "qsxstudy/qsxconnection.h"
#include "qsxstudy/qsxlogstudy.h"
#include "qsxstudy/qsxprocessor.h"
#include "qsxstudy/qsxtask.h"
#include "qsxstudy/statusline.h"
#include "qsxstudy/valuecheck.h"
#include "sysutil/timeval.h"

namespace {

RWEString decimal(int n) {
    return RWEString(n, RWEString::formatInt);
}

// The status echo that ends both frames: the host's time stamp, the task, the word and the
// ECP, then the final status on the same line.
RWEString frameOf(const RWEString& id, const RWEString& ecpKey, const RWEString& body,
                  const char* statusWord) {
    const RWEString echo = qsxstatus::statusEcho(id, statusWord, ecpKey, false);
    return "'status=0;\n" + body + echo + "exit $status;' \n";
}

std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The line ends with `tail` once its trailing blanks are removed.
bool endsWith(const std::string& line, const std::string& tail) {
    size_t end = line.size();
    while (end > 0 && std::isspace(static_cast<unsigned char>(line[end - 1]))) --end;
    return end >= tail.size() && line.compare(end - tail.size(), tail.size(), tail) == 0;
}

// The base's line for an ECP whose host cannot be used.
void logUnreachable(LogUser& log, QSXProcessor* proc, int taskId, ECP* ecp) {
    log.log((proc->TaskEnv::preamble() + "ERROR: Task " + decimal(taskId) + ": Cannot start QSX study on ECP " +
             ecp->fullKey() + "\n because the RIV-UV \"" + ecp->ompHostName() + "\" is unreachable.\n")
                .data(),
            2);
}

}  // namespace

RWEString PLMDef::startFrame(const RWEString& id, const RWEString& ecpKey, const RWEString& script) {
    return frameOf(id, ecpKey, script, " - Return status for ECP ");
}

RWEString PLMDef::stopFrame(const RWEString& id, const RWEString& ecpKey, const RWEString& stopBlocks) {
    // A background stop block's status reaches the status line only through its pid; the
    // list starts empty, whatever the host's environment holds.
    return frameOf(id, ecpKey, "stop_pids=\"\";\n" + stopBlocks + "for p in $stop_pids; do wait $p || status=1; done;\n",
                   " - Return stop status for ECP ");
}

bool PLMDef::studyValuesValid(QSXProcessor* processor) {
    if (!checkStudyValue(processor, "tag", _tag, QSX_NAME)) return false;
    if (!checkStudyValue(processor, "datafile", _dataFile, QSX_NAME)) return false;
    for (RWCollectable* item : _modes) {
        const auto* mode = static_cast<const PLMMode*>(item);
        // These three may be empty: the mode then leaves the option out or empty.
        const struct {
            const char* column;
            const RWEString& value;
            int kind;
        } values[] = {{"carrier", mode->carrier, QSX_DIGITS},
                      {"serviceoption", mode->serviceoption, QSX_NAME},
                      {"generationtype", mode->generationtype, QSX_NAME}};
        for (const auto& v : values)
            if (v.value.length() > 0 && !checkStudyValue(processor, v.column, v.value, v.kind)) return false;
    }
    return true;
}

int PLMDef::run(QSXTask* task, QSXProcessor* processor) {
    QSXLogStudy writer;
    const RWEString id = Id();
    const int taskId = taskIdNumber();
    if (!studyValuesValid(processor)) return 1;
    {
        if (!processor->localQuery) throw CvException("No database connection.");
        TransactionQuery transaction(*processor->localQuery, 0);
        populateScenarioTable("VoiceLAF", processor);
        configureInstances(processor);
        transaction.commit();
    }
    if (ecps.entries() == 0) {
        _logUser.log((processor->preamble() + "ERROR: TASK " + decimal(taskId) +
                      " - cannot start PLM study because the scenario contains no ECPs.\n")
                         .data(),
                     2);
        return 1;
    }
    removeInvalidKeys(processor);
    checkECPConfiguration(processor);
    std::set<RWEString> failedHosts;
    const int configured = configureOMPServices(processor->fxDataService(), processor->dsTimeout(), failedHosts);
    removeNotConnectedEnts(processor, failedHosts, true, "QSX study");
    if (ecps.entries() == 0) {
        const RWEString text =
            "ERROR: TASK " + decimal(taskId) + " - there are no ECP's with a configured OMP host name in the scenario.";
        writer.writeLog(_logUser, text + "\n");
        processor->sendStatus(taskId, 5, text);
        return configured;
    }

    int result = 1;
    const std::vector<RWCollectable*> list = ecps.items();
    for (RWCollectable* item : list) {
        auto* ecp = static_cast<ECP*>(item);
        QSXConnection* connection =
            ompServiceManager ? ompServiceManager->findService(RWCollectableString(ecp->fullKey())) : nullptr;
        // A duplicate key or a refused host leaves the ECP without a connection.
        if (!connection) {
            logUnreachable(_logUser, processor, taskId, ecp);
            continue;
        }
        if (ecp->cellList().entries() == 0) {
            writer.writeLog(_logUser, "ERROR: TASK " + id +
                                          " - cannot start PLM studies because there are no cells for ECP " +
                                          ecp->fullKey() + " in this scenario.\n");
            continue;
        }
        const RWEString prefix = "TASK " + id + ", ECP " + ecp->fullKey() + ": ";
        _stopBlocks.clear();
        _stopCommands.clear();
        _stopScript = RWEString();
        _shortStopScript = RWEString();
        RWEString startScript;
        RWEString startCommands;
        std::vector<RWEString> expectedLines;
        for (RWCollectable* m : _modes)
            static_cast<PLMMode*>(m)->startScript(ecp, startScript, startCommands, expectedLines, processor, this);
        if (startScript.length() == 0) {
            const RWEString text = "No start scripts built for any modes. Check for constraint violation.";
            startMessage(text);
            writer.writeLog(_logUser, text + "\n");
            continue;
        }
        const RWEString framed = startFrame(id, ecp->fullKey(), startScript);
        if (processor->longLogs)
            writer.writeLog(_logUser, connection, "Executing start script:\n\n", framed);
        else
            writer.writeLog(_logUser, "Executing start script:\n\n" + startCommands);
        if (task) task->stopProcessClock();
        connection->runQuery(framed);
        if (task) task->startProcessClock();
        scriptStatus(processor, ecp);
        const int m = scanLogFile(processor, ecp->ompHostName(), expectedLines);
        const int n = static_cast<int>(expectedLines.size());
        if (m != 0) {
            ecp->plmStopScript(_stopScript);
            ecp->plmShortStopScript(_shortStopScript);
        }
        if (m == 0 && n != 0) {
            const RWEString text(n, "PLM study failed for all %d instances.");
            writer.writeLog(_logUser, prefix + text + "\n");
            startMessage(text);
            result = 4;
            continue;
        }
        if (m < n) {
            const RWEString text = "PLM study succeeded for " + decimal(m) + "/" + decimal(n) + " instances.";
            writer.writeLog(_logUser, prefix + text + "\n");
            startMessage(text);
            processor->sendStatus(taskId, 1002, text);
        } else {
            const RWEString text(n, "PLM study succeeded for all %d instances.");
            writer.writeLog(_logUser, prefix + text + "\n");
            processor->sendStatus(taskId, 1002, text);
        }
        startedEcps.insert(ecp);
        for (RWCollectable* mode : _modes)
            static_cast<PLMMode*>(mode)->storeStopCommands(ecp->ompHostName(), processor, this);
        result = 0;
    }
    return result;
}

int PLMDef::scanLogFile(QSXProcessor* processor, RWEString, std::vector<RWEString>& expectedLines) {
    const RWEString heading = processor->preamble() + "TASK " + decimal(taskIdNumber());
    Stopwatch watch(1);
    if (processor->longLogs)
        _logUser.log((heading + " - log file scan for successful RIV-UV FTplmstart commands completed in ").data(),
                     2);
    int count = 0;
    const RWEString& name = processor->logFileName();
    if (name.length() > 0) {
        std::ifstream file(name.data());
        if (file) count = confirmStarts(file, expectedLines);
    }
    if (processor->longLogs)
        _logUser.log((watch.minutesAndSeconds() + " seconds finding " + decimal(count) + " matches.\n").data(), 2);
    return count;
}

int PLMDef::confirmStarts(std::istream& log, const std::vector<RWEString>& expectedLines) {
    std::vector<std::string> kept;
    const std::string filter = lowered(std::string((": TASK " + Id() + ": Started PLM mode ").data()));
    std::string line;
    while (std::getline(log, line)) {
        size_t first = 0;
        while (first < line.size() && std::isspace(static_cast<unsigned char>(line[first]))) ++first;
        if (first == line.size()) continue;
        line.erase(0, first);
        if (lowered(line).find(filter) != std::string::npos) kept.push_back(line);
    }
    int count = 0;
    for (size_t i = 0; i < expectedLines.size(); ++i) {
        const std::string expected(expectedLines[i].data(), expectedLines[i].length());
        for (auto it = kept.begin(); it != kept.end(); ++it) {
            // The echo puts the full key last: a line that merely contains the expected
            // one may belong to a longer key (1-7-12-2-55 holds 1-7-12-2-5).
            if (!endsWith(*it, expected)) continue;
            if (i < _stopBlocks.size()) _stopScript += _stopBlocks[i];
            if (i < _stopCommands.size()) _shortStopScript += _stopCommands[i];
            kept.erase(it);
            ++count;
            break;
        }
    }
    return count;
}

int PLMDef::stop(QSXTask* task, QSXProcessor* processor) {
    QSXLogStudy writer;
    const RWEString id = Id();
    const std::vector<RWCollectable*> list = startedEcps.items();
    for (RWCollectable* item : list) {
        auto* ecp = static_cast<ECP*>(item);
        QSXConnection* connection =
            ompServiceManager ? ompServiceManager->findService(RWCollectableString(ecp->fullKey())) : nullptr;
        int status = 1;
        if (connection) {
            const RWEString script = stopFrame(id, ecp->fullKey(), ecp->plmStopScript());
            if (processor->longLogs)
                writer.writeLog(_logUser, connection, "Executing stop script:\n\n", script);
            else
                writer.writeLog(_logUser, "Executing stop script:\n\n" + ecp->plmShortStopScript());
            if (task) task->startProcessClock();
            connection->runQuery(script);
            status = stopScriptStatus(processor, ecp);
        }
        if (status != 0) {
            const RWEString text = "PLM stop command failed for some instances.";
            writer.writeLog(_logUser, text + "\n");
            startMessage(text);
            processor->sendStatus(taskIdNumber(), 1002, text);
            _failedStopHosts.insert(ecp->ompHostName());
        }
        stoppedEcps.insert(ecp);
    }
    return 1;
}

int PLMDef::retrieve(QSXTask* task, QSXProcessor* processor) {
    // The rows of a host whose stop failed stay for the administrative study: its
    // measurements still run.
    deleteStopCommandsKeepingFailed(processor);
    return BaseQSXDef::retrieve(task, processor);
}
