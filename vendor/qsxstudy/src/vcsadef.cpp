#include "qsxstudy/vcsadef.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <string>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubclient/bulkinstanceloader.h"
#include "hubclient/dsconnection.h"
#include "kit/leadingnumber.h"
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

// The host's time stamp: `date \"+%Y/%m/%d %H:%M:%S:\"`.
const char* const kDateStamp = "`date \\\"+%Y/%m/%d %H:%M:%S:\\\"`";

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

VCSADef::VCSADef(const RWEString& id, LogUser& log) : BaseQSXDef(id, log) {}

VCSADef::~VCSADef() = default;

int VCSADef::configure(XMLQueryInterface* query, int taskId, LogUser&) {
    VCSADefReader(query, taskId).read(*this);
    studyFileSubstitutions();
    startStopTime();
    // A duration at the int limit stays there rather than wrapping round.
    _duration = _duration > INT_MAX - _minutesToStart ? INT_MAX : _duration + _minutesToStart;
    return 0;
}

// --- rows -----------------------------------------------------------------------------------

void VCSADef::addObject(const RWEString&, const RWEString&, CvTokenizer& row) {
    const RWEString& section = expected();
    if (section == "VCSADef")
        addVCSADef(row);
    else if (section == "Cells")
        addCells(Id(), row);
    else if (section == "Antennas")
        addAntenna(row);
    else if (section == "Carriers")
        addCarrier(row);
}

void VCSADef::addVCSADef(CvTokenizer& row) {
    row.next();  // the task id came with the constructor
    _jobId = row.next();
    _name = row.next();
    _scenarioId = row.next();
    _dataFile = row.next();
    _duration = number(row.next());
    _createFilesFlag = number(row.next());
    for (int& flag : _eventFlags) flag = number(row.next());
    _directionalSetupFlag = number(row.next());
    _carrierDataFlag = number(row.next());
    _singleDN = row.next();
    _studyPath = row.next();
    _pollingInterval = number(row.next());
    _retrieveDelay = number(row.next());
}

void VCSADef::addAntenna(CvTokenizer& row) {
    addChoice(row, true);
}

void VCSADef::addCarrier(CvTokenizer& row) {
    addChoice(row, false);
}

void VCSADef::addChoice(CvTokenizer& row, bool antenna) {
    const RWEString cellId = row.next();
    const RWEString ecpId = row.next();
    const RWEString systemId = row.next();
    const RWEString ecpKey = systemId + "-" + ecpId;
    const RWCollectableString probe(ecpKey);
    auto* ecp = static_cast<ECP*>(ecps.find(&probe));
    Cell* cell = ecp ? ecp->findCell(ecpKey + "-" + cellId) : nullptr;
    if (!cell) return;
    (antenna ? cell->antennaId : cell->carrierId) = row.next();
}

// --- times and texts ------------------------------------------------------------------------

void VCSADef::startStopTime() {
    const RWTime now;
    const int h = number(RWEString(now.asString("%H")));
    const int m = number(RWEString(now.asString("%M")));
    int hour = h;
    int minute;
    if (m < 10) {
        minute = 15;
    } else if (m < 25) {
        minute = 30;
    } else if (m < 40) {
        minute = 45;
    } else if (m < 55) {
        hour = h + 1;
        minute = 0;
    } else {
        hour = h + 1;
        minute = 15;
    }
    // Today's local midnight plus the start's minutes: from 23:40 on the start falls on
    // the next day (00:00 or 00:15) instead of an hour 24 of today.
    const RWTime midnight(RWDate(now), 0, 0, 0);
    _startTime = midnight.isValid() ? midnight + 60L * (hour * 60 + minute) : RWTime(0UL);
    _stopTime = _startTime.isValid() ? _startTime + 60L * _duration : RWTime(0UL);
    _minutesToStart = hour == h ? minute - m : minute - m + 60;
}

RWEString VCSADef::eventList() const {
    RWEString letters;
    for (int i = 0; i < 13; ++i)
        if (_eventFlags[i]) letters += RWEString(static_cast<char>('A' + i));
    return letters;
}

void VCSADef::startCommand(Cell* cell, int startedBefore, RWEString& out) {
    out = "/omp/bin/vcsa -sched -C " + cell->localKey;
    out += " -t " + RWEString(_startTime.asString("%H:%M")) + " " + RWEString(_stopTime.asString("%H:%M"));
    out += " -e " + eventList();
    if (!_singleDN.isNull()) out += " -d " + _singleDN;
    if (!cell->antennaId.isNull()) out += " -a " + cell->antennaId;
    out += " -P ";
    if (!cell->carrierId.isNull()) out += " -i " + decimal(_pollingInterval) + " -c " + cell->carrierId;
    out += startedBefore == 0 ? " -N " : " -A ";
    out += dataFile() + ";\n";
}

void VCSADef::verifyCommand(Cell* cell, RWEString& out) {
    // The verification decides the branch too: in a plain "then verify; else fail; fi" a
    // failed verification would pass unseen and the cell would count as started.
    out += "then ";
    out += "/omp/bin/vcsa -ver -C " + cell->localKey + " -A " + dataFile() + ";\n";
    out += "else false;\n";
    out += RWEString("fi || { echo \"\\n") + kDateStamp + " TASK " + Id() + ": Failed to start VCSA study on ECP " +
           cell->systemId() + "-" + cell->ecpId() + " Cell " + cell->localKey;
    out += ".\"; status=1; }; \n";
}

// --- start and stop ---------------------------------------------------------------------------

bool VCSADef::cellValuesValid(QSXProcessor* proc, ECP* ecp, Cell* cell) {
    if (!checkEcpValue(proc, ecp, "cellid", cell->localKey, QSX_DIGITS)) return false;
    if (!cell->antennaId.isNull() && !checkEcpValue(proc, ecp, "antennaid", cell->antennaId, QSX_DIGITS))
        return false;
    if (!cell->carrierId.isNull() && !checkEcpValue(proc, ecp, "carrierid", cell->carrierId, QSX_DIGITS))
        return false;
    return true;
}

int VCSADef::run(QSXTask* task, QSXProcessor* proc) {
    QSXLogStudy writer;
    const RWEString taskId = decimal(taskIdNumber());
    const RWEString id = Id();
    auto say = [&](const RWEString& text, int code) {
        writer.writeLog(logUser(), text + "\n");
        proc->sendStatus(taskIdNumber(), code, text);
    };
    // The study-level values of every ECP's program; a bad one fails the start.
    if (!checkStudyValue(proc, "datafile", dataFile(), QSX_NAME)) return 1;
    if (!_singleDN.isNull() && !checkStudyValue(proc, "singledn", _singleDN, QSX_DIGITS)) return 1;

    checkECPConfiguration(proc);
    std::set<RWEString> unreachable;
    int result = configureOMPServices(proc->fxDataService(), proc->dsTimeout(), unreachable);
    removeNotConnectedEnts(proc, unreachable, true, "QSX study");

    if (ecps.entries() == 0) {
        say("Task " + taskId + " - there are no ECP's with a configured OMP host name in the study definition.", 5);
    } else {
        result = 1;
        if (task) task->startProcessClock();
        for (RWCollectable* item : ecps.items()) {
            auto* ecp = static_cast<ECP*>(item);
            const RWEString fullKey = ecp->fullKey();
            if (!checkEcpValue(proc, ecp, "fullkey", fullKey, QSX_NAME)) continue;
            QSXConnection* connection =
                ompServiceManager ? ompServiceManager->findService(RWCollectableString(fullKey)) : nullptr;
            const RWEString prefix = "Task " + taskId + ", ECP " + fullKey + ": ";
            RWEString startList;
            RWEString script;
            int count = 0;
            RWSortedVector& cells = ecp->cellList();
            for (size_t c = 0; c < cells.entries(); ++c) {
                auto* cell = static_cast<Cell*>(cells(c));
                if (!cellValuesValid(proc, ecp, cell)) continue;
                ConstraintChecker checker(proc->localQuery, number(cell->instanceId), ecp->ompHostName(),
                                          "qsx.VCSA_Constraints");
                const int allowed = checker.check();
                if (allowed == 1) {
                    say(prefix + "VCSA scheduling constraint violated. " + "\n" +
                            "VCSA study is already running on cell " + cell->localKey + ".",
                        1002);
                    continue;
                }
                RWEString command;
                startCommand(cell, count, command);
                startList += command;
                script += "if " + command;
                verifyCommand(cell, script);
                ecp->startedCellList().insert(cell);
                if (allowed == 2)
                    say("WARNING: Task " + taskId + " - " + "When VCSA study starts on cell " +
                            RWEString(static_cast<const RWCString&>(*cell)) +
                            " more then 10 cells will be under study at the same time on this ECP. This is not "
                            "recommended, particularly under busy conditions.",
                        1002);
                ++count;
            }
            if (count == 0) {
                say("Task " + taskId + ": All cells are blocked by other VCSA studies on ECP " + fullKey + ".", 1002);
                continue;
            }
            script = "'status=0;\n" + script + qsxstatus::statusEcho(id, " - Return status for ECP ", fullKey, false) +
                     "exit $status;' \n";
            if (proc->longLogs)
                writer.writeLog(logUser(), connection, "Executing start script:\n\n", script);
            else
                writer.writeLog(logUser(), "Executing start script:\n\n" + startList);
            // An ECP without a connection runs nothing; its status search finds no line.
            if (connection) connection->runQuery(script);
            if (scriptStatus(proc, ecp) != 0) {
                const RWEString failed = "VCSA study failed for some cells.";
                writer.writeLog(logUser(), failed + "\n");
                startMessage(failed);
                removeFailedCells(proc, ecp);
                proc->sendStatus(taskIdNumber(), 1002, failed);
            }
            storeStopCommands(taskIdNumber(), ecp, proc);
            if (ecp->startedCellList().entries() == 0)
                say("Task " + taskId + ": All cells are blocked or failed to start on ECP " + fullKey + ".", 1002);
            else
                stoppedEcps.insert(ecp);
            result = 0;
        }
    }
    if (stoppedEcps.entries() == 0) result = 1;
    return result;
}

void VCSADef::removeFailedCells(QSXProcessor* proc, ECP* ecp) {
    std::ifstream file(proc->logFileName().data());
    if (!file) return;
    const std::string pattern =
        lower(std::string(("TASK " + Id() + ": Failed to start VCSA study on ECP " + ecp->fullKey() + " Cell ").data()));
    size_t offset = 0;
    std::string line;
    while (file >> std::ws, std::getline(file, line)) {
        // A failure line ends with the cell number's "."; the echo commands of a program
        // logged whole (long logs) hold the pattern too, but end otherwise.
        if (line.size() <= pattern.size() || line.back() != '.') continue;
        const std::string folded = lower(line);
        if (folded.find(pattern) == std::string::npos) continue;
        if (offset == 0) {
            const size_t at = folded.find(" cell ");
            if (at == std::string::npos) continue;
            offset = at + 6;
        }
        if (offset >= line.size()) continue;
        const std::string cellNumber = line.substr(offset, line.size() - 1 - offset);
        const RWEString key = ecp->fullKey() + "-" + RWEString(cellNumber.c_str());
        const RWCollectableString probe(key);
        if (!ecp->startedCellList().find(&probe)) continue;
        logUser().log((proc->TaskEnv::preamble() + "Removing cell " + key + "\n").data(), 2);
        ecp->startedCellList().remove(&probe);
    }
}

void VCSADef::storeStopCommands(int taskId, ECP* ecp, QSXProcessor* proc) {
    if (!proc || !proc->dataServer) throw CvException("No data server to store the stop commands.");
    const RWTime expires = RWTime() + 60L * duration();
    VCSAStopCommandMaker maker(taskId, expires, "N/A", "vcsa", ecp->ompHostName(), proc);
    auto it = ecp->startedCellList().newIterator();
    BulkInstanceLoader(*proc->dataServer, maker).bulkInsert(*it);
}

int VCSADef::stop(QSXTask*, QSXProcessor* proc) {
    return deleteStopCommands(taskIdNumber(), proc) ? 1 : 0;
}

// --- the reader -------------------------------------------------------------------------------

VCSADefReader::VCSADefReader(XMLQueryInterface* queryInterface, int taskId)
    : _queryInterface(queryInterface), _taskId(taskId) {}

VCSADefReader::~VCSADefReader() = default;

RWEString VCSADefReader::vcsaDefSQL() const {
    return "select active_task.task_id,active_task.job_id,qsx_tasklist.studyname,qsx_tasklist.scenarioid,"
           "qsx_vcsstudy.dataFile,qsx_tasklist.duration,decode(qsx_tasklist.createfiles, 'Y', 1, 0),"
           "decode(qsx_vcsstudy.eventa, 'Y', 1, 0),decode(qsx_vcsstudy.eventb, 'Y', 1, 0),"
           "decode(qsx_vcsstudy.eventc, 'Y', 1, 0),decode(qsx_vcsstudy.eventd, 'Y', 1, 0),"
           "decode(qsx_vcsstudy.evente, 'Y', 1, 0),decode(qsx_vcsstudy.eventf, 'Y', 1, 0),"
           "decode(qsx_vcsstudy.eventg, 'Y', 1, 0),decode(qsx_vcsstudy.eventh, 'Y', 1, 0),"
           "decode(qsx_vcsstudy.eventi, 'Y', 1, 0),decode(qsx_vcsstudy.eventj, 'Y', 1, 0),"
           "decode(qsx_vcsstudy.eventk, 'Y', 1, 0),decode(qsx_vcsstudy.eventl, 'Y', 1, 0),"
           "decode(qsx_vcsstudy.eventm, 'Y', 1, 0),decode(qsx_vcsstudy.directionalsetup, 'Y', 1, 0),"
           "decode(qsx_vcsstudy.carrierdata, 'Y', 1, 0),qsx_vcsstudy.singledn, qsx_vcsstudy.path, "
           "qsx_study.polling_interval, qsx_tasklist.retrieve_delay from active_task, qsx_study, qsx_vcsstudy, "
           "qsx_tasklist where active_task.SCHED_TASK_FK = qsx_study.id AND qsx_study.id = qsx_vcsstudy.id AND "
           "Active_Task.Task_Id = qsx_tasklist.Id AND Active_Task.Task_Id = " +
           decimal(_taskId);
}

RWEString VCSADefReader::cellsSQL() const {
    // The outer joins of the cell's ECP to its names and its qsx_faf row as LEFT JOINs.
    return "select s.instanceid, s.cellid, s.systemid, s.ecpid, t.fullkey, t.instance_id, t.localkey, "
           "f.omphostname, f.ompconnection, i.instance_name, si.instance_name, decode(f.f368, 'Y', 1, 0), "
           "decode(f.f121, 'Y', 1, 0), decode(f.f545, 'Y', 1, 0), decode(f.f430, 'Y', 1, 0), "
           "decode(f.f559, 'Y', 1, 0), decode(f.f161, 'Y', 1, 0), decode(f.f465, 'Y', 1, 0), "
           "decode(i.placehldr, 'y', 1, 0) from qsx_cell_list s "
           "join active_task a on s.qsx_list_id = a.SCHED_TASK_FK "
           "join cvn_instance_context c on s.instanceid = c.instance_id "
           "join cvn_instance_context t on t.instance_id = c.parentinstance_id "
           "join cvn_entity e on e.entity_id = t.entity_id and e.entity_name = 'ECP' "
           "join cvn_context cn on t.context_id = cn.context_id and cn.context_use = 'R' "
           "left join cvn_instance i on t.instance_id = i.instance_id "
           "left join cvn_instance si on t.parentinstance_id = si.instance_id "
           "left join qsx_faf f on f.instanceid = t.instance_id "
           "where a.Task_Id = " +
           decimal(_taskId);
}

RWEString VCSADefReader::antennasSQL() const {
    return "select s.cellid, s.ecpid, s.systemid, s.antennaid from qsx_antenna_list s, active_task a where "
           "s.selected = 'Y' and s.qsx_list_id = a.SCHED_TASK_FK and a.Task_Id = " +
           decimal(_taskId);
}

RWEString VCSADefReader::carriersSQL() const {
    return "select s.cellid, s.ecpid, s.systemid, s.carrierid from qsx_carrier_list s, active_task a where "
           "s.selected = 'Y' and s.qsx_list_id = a.SCHED_TASK_FK and a.Task_Id = " +
           decimal(_taskId);
}

void VCSADefReader::read(VCSADef& definition) {
    const bool longLogs = std::getenv("CV_LONG_LOGS") != nullptr;
    XMLResponse response(&definition);
    CvXMLQuery request('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    RWEString last;
    bool first = true;
    auto pass = [&](const char* section, const RWEString& sql) {
        definition.expect(section);
        if (!first) request.reset();
        first = false;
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
        pass("VCSADef", vcsaDefSQL());
        pass("Cells", cellsSQL());
        if (definition.directionalSetup()) pass("Antennas", antennasSQL());
        if (definition.carrierData()) pass("Carriers", carriersSQL());
    } catch (CvException& e) {
        e.context("processing: \"" + last + "\"");
        throw;
    }
}
