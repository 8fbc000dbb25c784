#include "qsxstudy/admindef.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <vector>

#include "hubclient/xmlresponse.h"
#include "kit/leadingnumber.h"
#include "qiface/transactionquery.h"
#include "qsxstudy/ecp.h"
#include "qsxstudy/ompservicemanager.h"
#include "qsxstudy/qsxconnection.h"
#include "qsxstudy/qsxlogstudy.h"
#include "qsxstudy/qsxprocessor.h"
#include "qsxstudy/qsxtask.h"
#include "qsxstudy/stopcommand.h"
#include "qsxstudy/valuecheck.h"
#include "studyquery.h"

using qsxquery::num;
using qsxquery::textOf;

namespace {

// The surveyed features in script order, with the setters of their flags.
struct Feature {
    int number;
    void (ECP::*set)(int);
};
const Feature kFeatures[7] = {{368, &ECP::f368}, {121, &ECP::f121}, {545, &ECP::f545}, {430, &ECP::f430},
                              {559, &ECP::f559}, {161, &ECP::f161}, {465, &ECP::f465}};

// The next line with its leading blanks, tabs and line ends passed over; false at the end.
bool nextLine(std::istream& in, std::string& line) {
    in >> std::ws;
    if (!in || in.peek() == std::char_traits<char>::eof()) return false;
    return static_cast<bool>(std::getline(in, line));
}

bool startsWith(const std::string& text, const std::string& head) {
    return text.compare(0, head.size(), head) == 0;
}

// The whole text, a NUL byte included, is checked.
bool valid(const std::string& text, int kind) {
    return qsxValidValue(RWEString(text.data(), text.size()), kind);
}

}  // namespace

const char* const AdminDef::kAdvice =
    "\nFAF numbers used by the OMP are one less than those used on\nHarnex-maintained web sites. OMP-based FAF "
    "numbers are used\nin this Telvora QSX log file. To obtain the correct FAF\nnumber and description for a "
    "feature that you need activated,\nuse the FAF description and FAF number to the right in the\ntable below in "
    "any correspondence with Harnex Technologies.\n";

const char* const AdminDef::kTable =
    "Telvora and\tFAF Description\t\t\t\t\t\tFAF Number Used\n"
    "/omp/bin/fastat\t\t\t\t\t\t\t\tby Customers and\n"
    "FAF Number\t\t\t\t\t\t\t\tHarnex Customer Support\n"
    "\n"
    "121\t\tSeries 2 SAT SINAD Induced Handoff (SAT SINAD IHO)\t\t122\n"
    "161\t\tRF Calltrace (RFCT)\t\t\t\t\t\t162\n"
    "368\t\tPLM Mode 5\t\t\t\t\t\t\t369\n"
    "430\t\tCDMA Handoff Matrix\t\t\t\t\t\t431\n"
    "465\t\tCDMA Multiple DN RF Call Trace (MDNRFCT)\t\t\t466\n"
    "545\t\tCDMA FER/PLM\t\t\t\t\t\t\t546\n"
    "559\t\tHandoff Matrix Enhancement for All Current Technologies (HEAT)\t560\n";

AdminDef::AdminDef(const RWEString& id, LogUser& log) : BaseQSXDef(id, log) {}

AdminDef::~AdminDef() = default;

int AdminDef::retrieve(QSXTask*, QSXProcessor*) { return 1; }

int AdminDef::configure(XMLQueryInterface* ds, int, LogUser&) {
    ecps.clear();
    RWOrdered read;
    ECPReader reader(read, scenarioId());
    XMLResponse response(&reader);
    const RWEString text = qsxquery::executeSql(ds, reader.sqlFAF());
    std::cout << text.data() << "\n" << std::flush;
    try {
        response.parse(text, FlatXMLResponse::START);
    } catch (...) {
        read.clearAndDestroy();
        throw;
    }
    for (RWCollectable* item : read) ecps.insert(adoptEcp(static_cast<ECP*>(item)));
    read.clear();
    return 0;
}

int AdminDef::gracePeriod() {
    const char* value = std::getenv("CV_QSX_GRACEPERIOD");
    return value ? rwLeadingInt(value) : 5;
}

int AdminDef::run(QSXTask* task, QSXProcessor* proc) {
    std::set<RWEString> unreachable;
    configureOMPServices(proc->fxDataService(), proc->dsTimeout(), unreachable);
    removeNotConnectedEnts(proc, unreachable, true, "OMP fastat script");
    purgeJob(proc->localQuery, proc->jobId());

    QSXLogStudy writer;
    if (ecps.isEmpty()) {
        logUser().logError("There are no ECP's configured in the qsx_faf table.\n", nullptr);
    } else {
        if (task) task->startProcessClock();
        for (RWCollectable* item : ecps.items()) {
            auto* ecp = static_cast<ECP*>(item);
            // The key travels inside the host's program text.
            if (!checkEcpValue(proc, ecp, "fullkey", ecp->fullKey(), QSX_NAME)) continue;
            QSXConnection* connection =
                ompServiceManager ? ompServiceManager->findService(RWCollectableString(ecp->fullKey())) : nullptr;
            if (!connection) continue;
            const unsigned code = static_cast<unsigned>(connection->runQuery(script(ecp))) >> 8;
            if (code == 0 || code == 1) {
                setFAF(proc, ecp);
                updateFAF(ecp, proc);
            } else {
                writer.writeLog(logUser(), "Execution of fastat script failed (" + num(code) + "). \n");
            }
        }
        std::cout << kAdvice << "\n" << std::flush;
        std::cout << kTable << "\n" << std::flush;
    }

    const int grace = gracePeriod();
    if (checkExpiredCommands(proc->localQuery, grace) == 0) {
        logUser().log("There are no expired commands in the qsx_stopcommands table. \n", 2);
    } else {
        loadStopCommands(proc);
        executeStopCommands(proc);
    }
    return 0;
}

RWEString AdminDef::script(ECP* ecp) {
    RWEString text = "'echo \"FAF for ECP \"";
    text += ecp->fullKey();
    text += "\n";
    for (const Feature& f : kFeatures) text += "/omp/bin/fastat " + num(f.number) + "\n";
    text += "'";
    return text;
}

void AdminDef::setFAF(QSXProcessor* proc, ECP* ecp) {
    const RWEString file = proc->logFileName();
    if (file.isNull()) return;
    std::ifstream in(file.data());
    if (!in) return;
    readFAF(in, *ecp);
}

void AdminDef::readFAF(std::istream& in, ECP& ecp) {
    const std::string marker = std::string("FAF for ECP ") + ecp.fullKey().data();
    std::string line;
    while (nextLine(in, line)) {
        if (line != marker) continue;
        for (const Feature& f : kFeatures) {
            if (!nextLine(in, line)) return;
            if (line.size() >= 21 && line.compare(15, 6, "ACTIVE") == 0) (ecp.*f.set)(1);
        }
    }
}

void AdminDef::updateFAF(ECP* ecp, QSXProcessor* proc) {
    QSXLogStudy writer;
    try {
        RWEString sql = "update qsx_faf set ";
        const int flags[7] = {ecp->f368(), ecp->f121(), ecp->f545(), ecp->f430(), ecp->f559(), ecp->f161(), ecp->f465()};
        for (int i = 0; i < 7; ++i) {
            const bool on = flags[i] != 0;
            sql += "f" + num(kFeatures[i].number) + " = ";
            sql += on ? "'Y'" : "'N'";
            sql += i < 6 ? "," : " ";
        }
        // The instance id is bound, never spliced.
        sql += "where instanceid = :1";
        TransactionQuery transaction(*proc->localQuery, 0);
        CvXMLQuery request('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        request.startOSQL(sql, CvXMLQuery::_EMPTY);
        request.addBindVariable(CvXMLQuery::_INT, ecp->instanceId(), CvXMLQuery::_EMPTY);
        request.endNode();
        qsxquery::execute(proc->localQuery, request);
        transaction.commit();
        logUser().log(("Updated FAF for " + ecp->fullKey() + ".\n").data(), 2);
        std::cout << "NOTE: If any needed FAF is INACTIVE, see FAF advice and table at end of file.\n";
    } catch (CvException&) {
        writer.writeLog(logUser(), "Updating of FAF failed for " + ecp->fullKey() + "\n");
        throw;
    }
}

void AdminDef::purgeJob(XMLQueryInterface* ds, int jobId) {
    CvXMLQuery request('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    request.startProcedure("RG_SetJobPurgeTime");
    request.addProcedureArg("INT", num(jobId), CvXMLQuery::_EMPTY, true);
    char value[64];
    std::snprintf(value, sizeof value, "%1.14G", 1.0 / 12.0);
    request.addProcedureArg("FLOAT", value, CvXMLQuery::_EMPTY, true);
    request.endNode();
    QSXLogStudy writer;
    try {
        logUser().log(("Executing RG_SetJobPurgeTime for job id " + num(jobId) + "\n").data(), 2);
        qsxquery::execute(ds, request);
        logUser().log("Done RG_SetJobPurgeTime.\n", 2);
    } catch (CvException& e) {
        writer.writeLog(logUser(), "Error in purge job: " + num(jobId) + "(" + e.asString() + ").\n");
    }
}

// --- expired stop commands -------------------------------------------------------------------

int AdminDef::checkExpiredCommands(XMLQueryInterface* ds, int grace) {
    std::cout << "\nChecking stop commands with grace period: " << grace << " minutes\n\n" << std::flush;
    CvXMLQuery request('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    request.startProcedure("qsx.expire_stopcommands");
    // The argument carries its value: one without would reach the function as NULL.
    request.addProcedureArg("INT", num(grace), "gracePeriod", true);
    request.endNode();
    try {
        if (!ds) throw CvException("No database connection.");
        SmartPtr<CvXMLElement> answer(ds->executeQuery(request));
        if (!answer.get()) throw CvException("No response from the database.");
        if (answer->getNodeName() == "ERROR") {
            const RWEString text = "Failed executing XML/SQL query: " + answer->getAttribute("Message");
            std::cout << text.data() << "\n" << std::flush;
            throw CvException(text);
        }
        int result = 0;
        const RWOrdered args = answer->getNamedElements("DATASET.ARG");
        for (size_t i = 0; i < args.entries(); ++i) {
            const auto* arg = static_cast<const CvXMLElement*>(args.at(i));
            if (arg->getAttribute("Name") != "ReturnValue") continue;
            const RWEString value = arg->getAttribute("Value");
            result = rwLeadingInt(value.data());
            std::cerr << "qsx.Expire_StopCommands ReturnValue = " << value.data() << "\n";
        }
        return result;
    } catch (CvException& e) {
        const RWEString text = "Failed calling stored function: qsx.Expire_StopCommands " + textOf(e);
        e.context(text);
        std::cout << text.data() << "\n" << std::flush;
        throw;
    }
}

void AdminDef::loadStopCommands(QSXProcessor* proc) {
    stopCommands.clearAndDestroy();
    StopCommandReader reader(stopCommands);
    XMLResponse response(&reader);
    const RWEString text = qsxquery::executeSql(proc->localQuery, StopCommandReader::sql());
    response.parse(text, FlatXMLResponse::START);
}

bool AdminDef::isKnownStopCommand(const std::string& text) {
    if (text == "N/A") return true;
    const std::string hom = "/omp/bin/PFhodisp -f -D /omp-data/logs/hom -o ";
    if (startsWith(text, hom)) return valid(text.substr(hom.size()), QSX_NAME);
    const std::string rfct = "/omp/bin/FTrfstop";
    if (text == rfct) return true;
    if (startsWith(text, rfct + " -d ")) return valid(text.substr(rfct.size() + 4), QSX_DIGITS);
    return isPLMStopCommand(text);
}

void AdminDef::executeStopCommands(QSXProcessor* proc) {
    std::set<RWEString> unreachable;
    configureOMPAdminServices(proc->fxDataService(), proc->dsTimeout(), stopCommands, unreachable);
    removeNotConnectedEnts(proc, unreachable, false, "QSX study");

    QSXLogStudy writer;
    std::vector<int> taskIds;
    for (RWCollectable* item : stopCommands.items()) {
        auto* command = static_cast<StopCommand*>(item);
        const int taskId = rwLeadingInt(command->taskId.data());
        bool seen = false;
        for (int id : taskIds) seen = seen || id == taskId;
        if (!seen) taskIds.push_back(taskId);
        QSXConnection* connection =
            ompServiceManager ? ompServiceManager->findService(RWCollectableString(command->id())) : nullptr;
        const std::string text(command->command.data(), command->command.length());
        const RWEString tail = " left over by task " + command->taskId + "\n";
        if (!isKnownStopCommand(text)) {
            // Only the texts this program stores run on a host.
            writer.writeLog(logUser(), connection, "Refused stop command:\n ",
                            command->command + "\n on OMP " + command->ompHostName + tail);
        } else if (text != "N/A") {
            const int status = connection ? connection->runQuery(command->command) : -1;
            if (status == 0)
                writer.writeLog(logUser(), connection, "Executed stop command:\n ",
                                command->command + "\n on OMP " + command->ompHostName + tail);
            else
                writer.writeLog(logUser(), connection, "Failed to execute stop command:\n ",
                                command->command + "\n on OMP " + command->ompHostName + "left over by task " +
                                    command->taskId + "\n");
        }
        writer.writeLog(logUser(), connection, "Removing from qsx_stopcommands command:\n ",
                        command->command + "\n for OMP " + command->ompHostName + tail);
        removeCommand(proc->localQuery, command);
    }
    while (!taskIds.empty()) {
        const int taskId = taskIds.back();
        taskIds.pop_back();
        updateExpiredJobStatus(proc->localQuery, taskId);
    }
}

void AdminDef::removeCommand(XMLQueryInterface* ds, StopCommand* command) {
    try {
        // The row id is bound, never spliced.
        CvXMLQuery request('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        request.startOSQL("delete from qsx_stopcommands where id = :1", CvXMLQuery::_EMPTY);
        request.addBindVariable(CvXMLQuery::_INT, command->id(), CvXMLQuery::_EMPTY);
        request.endNode();
        qsxquery::execute(ds, request);
    } catch (CvException& e) {
        logUser().log(("Deleting stop commands from DB failed: " + textOf(e) + "\n" + command->command +
                       "\n for OMP " + command->ompHostName + " left over by task " + command->taskId + "\n")
                          .data(),
                      2);
    }
}

void AdminDef::updateExpiredJobStatus(XMLQueryInterface* ds, int taskId) {
    const RWEString sql = "update task_status set message='Terminated by QSX Admin Job', ended=LOCALTIMESTAMP, " +
                          RWEString("status_code = ") + num(5) + ", COMPLETE_FLAG = 1 where task_id = " + num(taskId);
    try {
        if (!ds) throw CvException("No database connection.");
        TransactionQuery transaction(*ds, 0);
        qsxquery::executeSql(ds, sql);
        transaction.commit();
        logUser().log(("Updated Status Message for task " + num(taskId) + "\n").data(), 2);
    } catch (CvException&) {
        logUser().log(("Updating Status Message failed for task " + num(taskId) + "\n").data(), 2);
        throw;
    }
}
