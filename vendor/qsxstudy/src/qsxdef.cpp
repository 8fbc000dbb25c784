#include "qsxstudy/qsxdef.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <thread>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubclient/xmlresponse.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "kitext/smartptr.h"
#include "kitext/tokenizer.h"
#include "qiface/xmlquery.h"
#include "qiface/xmlqueryinterface.h"
#include "qsxstudy/cell.h"
#include "qsxstudy/ecp.h"
#include "qsxstudy/ompservicemanager.h"
#include "qsxstudy/processrunner.h"
#include "qsxstudy/qsxconnection.h"
#include "qsxstudy/qsxlogstudy.h"
#include "qsxstudy/qsxprocessor.h"
#include "qsxstudy/qsxtask.h"
#include "qsxstudy/steeringfile.h"
#include "qsxstudy/stopcommand.h"
#include "qsxstudy/valuecheck.h"
#include "reportsupport/reportfilesubstitutions.h"
#include "spoolfile.h"
#include "sysutil/uniquename.h"
#include "tracelog/trace.h"

namespace {

RWEString num(long value) {
    return RWEString(std::to_string(value).c_str());
}

RWEString textOf(const CvException& e) {
    const char* why = e.why();
    return why ? RWEString(why) : RWEString();
}

// The processor's task-environment time stamp, "%Y-%m-%d %H:%M:%S: ".
RWEString stamp(QSXProcessor* proc) {
    return proc ? proc->TaskEnv::preamble() : QSXLogStudy().preamble();
}

// Removes exactly that member (not another of an equal key).
bool removeSame(RWOrdered& list, const RWCollectable* item) {
    const auto& items = list.items();
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i] == item) {
            list.removeAt(i);
            return true;
        }
    return false;
}

bool holdsSame(const RWOrdered& list, const RWCollectable* item) {
    for (RWCollectable* member : list)
        if (member == item) return true;
    return false;
}

// Runs one prepared request on the processor's database connection; an error answer is
// thrown. The answer's text.
RWEString execute(QSXProcessor* proc, CvXMLQuery& request) {
    if (!proc || !proc->localQuery) throw CvException("No database connection.");
    SmartPtr<CvXMLElement> answer(proc->localQuery->executeQuery(request));
    if (!answer.get()) throw CvException("No response from the database.");
    if (answer->getNodeName() == "ERROR") throw CvException(answer->getAttribute("Message"));
    return CvXMLio::writeToString(answer.get());
}

RWEString runSql(QSXProcessor* proc, const RWEString& sql) {
    CvXMLQuery request('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    request.addSql(sql, CvXMLQuery::_EMPTY);
    return execute(proc, request);
}

class Descriptor {
  public:
    explicit Descriptor(int fd) : _fd(fd) {}
    ~Descriptor() {
        if (_fd >= 0) ::close(_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return _fd; }
    int release() {
        const int fd = _fd;
        _fd = -1;
        return fd;
    }

  private:
    int _fd;
};

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Copies an opened source into the spool file (made just before); false on any failure.
bool copyInto(int source, const RWEString& spool) {
    Descriptor target(qsxspool::openForWriting(spool));
    if (target.get() < 0) return false;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(source, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        if (!writeAll(target.get(), buffer, static_cast<size_t>(n))) return false;
    }
    return ::close(target.release()) == 0;
}

// A key or user name that would leave its place in the extraction path.
bool pathPart(const RWEString& part) {
    return std::strchr(part.data(), '/') == nullptr && part != "..";
}

const bool kTrace = std::getenv("CV_QSX_DEFTRACE") != nullptr;

}  // namespace

BaseQSXDef::BaseQSXDef(const RWEString& id, LogUser& log)
    : RWCollectableString(id),
      _logUser(log),
      _startScriptName(RWEString("startQSX-") + id),
      _stopScriptName(RWEString("stopQSX-") + id),
      _createdAt(std::time(nullptr)) {}

BaseQSXDef::~BaseQSXDef() {
    ompServiceManager.reset();
    adoptListed();
    ecps.clear();
    placeHolderEcps.clear();
    startedEcps.clear();
    stoppedEcps.clear();
    retrievedEcps.clear();
    stopCommands.clearAndDestroy();
    _owned.clear();
    _ecpStore.clear();
}

bool BaseQSXDef::traceOn() {
    return kTrace;
}

int BaseQSXDef::configure(XMLQueryInterface*, int, LogUser&) { return 1; }
int BaseQSXDef::generateScript(QSXTask*, QSXProcessor*) { return 0; }
int BaseQSXDef::monitor(QSXTask*, QSXProcessor*) { return 0; }
int BaseQSXDef::terminate(QSXTask*, QSXProcessor*, const RWEString&, int) { return 0; }
int BaseQSXDef::run(QSXTask*, QSXProcessor*) { return 0; }
int BaseQSXDef::stop(QSXTask*, QSXProcessor*) { return 1; }
int BaseQSXDef::isStopCommand(QSXProcessor&) { return 0; }
void BaseQSXDef::updateDuration(int) {}
int BaseQSXDef::userStop(QSXTask*, QSXProcessor*) { return 0; }

int BaseQSXDef::taskIdNumber() const {
    return rwLeadingInt(data());
}

// --- ownership ------------------------------------------------------------------------

ECP* BaseQSXDef::adoptEcp(ECP* ecp) {
    if (ecp && _owned.insert(ecp).second) _ecpStore.emplace_back(ecp);
    return ecp;
}

void BaseQSXDef::adoptListed() {
    for (RWOrdered* list : {&ecps, &placeHolderEcps, &startedEcps, &stoppedEcps, &retrievedEcps})
        for (RWCollectable* item : *list) adoptEcp(static_cast<ECP*>(item));
}

void BaseQSXDef::releaseUnlisted() {
    adoptListed();
    std::vector<std::unique_ptr<ECP>> kept;
    for (std::unique_ptr<ECP>& ecp : _ecpStore) {
        bool listed = false;
        for (const RWOrdered* list : {&ecps, &placeHolderEcps, &startedEcps, &stoppedEcps, &retrievedEcps})
            listed = listed || holdsSame(*list, ecp.get());
        if (listed)
            kept.push_back(std::move(ecp));
        else
            _owned.erase(ecp.get());
    }
    _ecpStore.swap(kept);
}

// --- the network ------------------------------------------------------------------------

int BaseQSXDef::populateScenarioTable(const RWEString& entityName, QSXProcessor* proc) {
    try {
        CvXMLQuery request('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        request.startProcedure("cv_Dictionary_Schema.Parse_Scenario");
        request.addProcedureArg(CvXMLQuery::_INT, scenarioId(), CvXMLQuery::_EMPTY, true);
        request.addProcedureArg(CvXMLQuery::_STRING, entityName, CvXMLQuery::_EMPTY, true);
        request.endNode();
        execute(proc, request);
        return 1;
    } catch (CvException& e) {
        RWEString line = stamp(proc) + "Exception caught while populating scenario temp table (Scenario Id = " +
                         scenarioId() + ", Entity Name = " + entityName + "): " + textOf(e);
        const RWEString context = e.context();
        line += context.isNull() ? RWEString("\n") : "(" + context + ").\n";
        if (proc) proc->logError(line.data(), nullptr);
        const RWEString text = stamp(proc) + "Unable to populate scenario temp table: " + num(taskIdNumber());
        _logUser.logError((text + "\n").data(), nullptr);
        if (proc) {
            proc->setCurrentExitStatus(-1);
            proc->sendStatus(taskIdNumber(), 5, text);
        }
        return 0;
    }
}

void BaseQSXDef::configureECPs(QSXProcessor* proc) {
    ecps.clear();
    releaseUnlisted();
    ECPReader reader(ecps, scenarioId());
    const RWEString text = runSql(proc, reader.sql());
    if (proc && proc->longLogs) {
        std::cout << text.data() << std::endl;
    }
    XMLResponse(&reader).parse(text, FlatXMLResponse::START);
    adoptListed();
}

void BaseQSXDef::configureCells(QSXProcessor* proc) {
    CellReader reader(ecps);
    const struct {
        const char* section;
        RWEString sql;
    } passes[] = {{"Cells", reader.sql()}, {"Antennas", reader.antennaSql()}, {"VoiceLAFs", reader.voicelafSql()}};
    for (const auto& pass : passes) {
        reader.section = pass.section;
        const RWEString text = runSql(proc, pass.sql);
        XMLResponse(&reader).parse(text, FlatXMLResponse::START);
    }
}

void BaseQSXDef::addCells(const RWEString&, CvTokenizer& row) {
    std::unique_ptr<Cell> cell(new Cell(row));
    const RWCollectableString key(cell->systemId() + "-" + cell->ecpId());
    ECP* ecp = static_cast<ECP*>(ecps.find(&key));
    if (!ecp) {
        ecp = adoptEcp(new ECP(row));
        ecps.insert(ecp);
    }
    ecp->addCell(cell.release());
}

void BaseQSXDef::checkECPConfiguration(QSXProcessor* proc) {
    std::vector<ECP*> removed;
    for (RWCollectable* item : ecps.items()) {
        auto* ecp = static_cast<ECP*>(item);
        if (ecp->placeHolder() && !holdsSame(placeHolderEcps, ecp)) placeHolderEcps.insert(ecp);
        if (ecp->ompHostName().isNull()) {
            removed.push_back(ecp);
            if (!ecp->placeHolder())
                _logUser.log((stamp(proc) + "ERROR: Task " + num(taskIdNumber()) + ": Cannot start QSX study on ECP " +
                              ecp->fullKey() +
                              " because there is no RIV-UV associated with this ECP in the Telvora database.\n")
                                 .data(),
                             2);
        }
        if (!ecp->ompHostName().isNull() || ecp->placeHolder()) {
            if (ecp->ecpName().isNull()) ecp->ecpName(ecp->fullKey());
            if (ecp->systemName().isNull()) ecp->systemName(ecp->systemLocalKey());
        }
    }
    for (ECP* ecp : removed) removeSame(ecps, ecp);
    // What no list holds any more (ECPs without host that are no place holders) goes.
    releaseUnlisted();
}

int BaseQSXDef::configureOMPServices(const RWEString& dataService, int timeout, std::set<RWEString>& unreachable) {
    ompServiceManager.reset();
    ompServiceManager = std::make_unique<QSXOMPServiceManager>(dataService, timeout, _logUser);
    return ompServiceManager->configureOMPServices(ecps, unreachable);
}

int BaseQSXDef::configureOMPAdminServices(const RWEString& dataService, int timeout, RWOrdered& stopCommandList,
                                          std::set<RWEString>& unreachable) {
    ompServiceManager.reset();
    ompServiceManager = std::make_unique<QSXOMPServiceManager>(dataService, timeout, _logUser);
    return ompServiceManager->configureOMPAdminServices(stopCommandList, unreachable);
}

void BaseQSXDef::removeNotConnectedEnts(QSXProcessor* proc, std::set<RWEString>& unreachable, bool ecpMode,
                                        const RWEString& studyWord) {
    if (unreachable.empty()) return;
    if (ecpMode) {
        const std::vector<RWCollectable*> copy = ecps.items();
        for (RWCollectable* item : copy) {
            auto* ecp = static_cast<ECP*>(item);
            if (!unreachable.count(ecp->ompHostName())) continue;
            _logUser.log((stamp(proc) + "ERROR: Task " + num(taskIdNumber()) + ": Cannot start " + studyWord +
                          " on ECP " + ecp->fullKey() + "\n because the RIV-UV \"" + ecp->ompHostName() +
                          "\" is unreachable.\n")
                             .data(),
                         2);
            removeSame(ecps, ecp);
        }
        return;
    }
    const std::vector<RWCollectable*> copy = stopCommands.items();
    for (RWCollectable* item : copy) {
        auto* command = static_cast<StopCommand*>(item);
        if (!unreachable.count(command->ompHostName)) continue;
        _logUser.log(("Unable to execute stop command:\n" + command->command + "\n on unreachable RIV-UV \"" +
                      command->ompHostName + "\" left over by task " + command->taskId + "\n")
                         .data(),
                     2);
        removeSame(stopCommands, command);
        delete command;  // the list owned it
    }
}

// --- files ------------------------------------------------------------------------------

RWEString BaseQSXDef::getSpoolFileName(const RWEString& directory) {
    return UniqueFilename(directory, "QSX").filename();
}

RWEString BaseQSXDef::cleanName(const RWEString& name) {
    static const char kRun[] = "\\*?/:\"<>|";
    std::string out;
    out.reserve(name.length());
    bool inRun = false;
    for (size_t i = 0; i < name.length(); ++i) {
        char c = name.data()[i];
        if (c == '\x7f' || c == '\t' || c == '\r' || c == '\n') {
            out += '_';
            inRun = false;
            continue;
        }
        if (c != '\0' && std::strchr(kRun, c)) {
            if (!inRun) out += '_';
            inRun = true;
            continue;
        }
        inRun = false;
        out += c;
    }
    return RWEString(out.c_str(), out.size());
}

void BaseQSXDef::createSFGFile(ECP* ecp, QSXTask* task, QSXProcessor* proc) {
    const RWEString name = getSpoolFileName(proc->spoolDirectory());
    // The name was just made exclusively: a link planted under it is never followed.
    Descriptor fd(qsxspool::openForWriting(name));
    if (fd.get() < 0) throw CvException("Failed to open sfg spool file: \n");
    const RWEString text = "SYSTEM:" + ecp->systemName() + ":" + ecp->systemLocalKey() + "\r\nECP:" +
                           cleanName(ecp->ecpName()) + ":" + ecp->localKey() + "\r\nEXTENT:0:0:0:0\r\n";
    if (!writeAll(fd.get(), text.data(), text.length()) || ::close(fd.release()) != 0)
        throw CvException("Failed to write sfg spool file: \n");
    ecp->sfgFileName(name);
    proc->registerFile(*task, ecp->sfgFileName());
}

void BaseQSXDef::createFiles(ECP* ecp, QSXTask* task, QSXProcessor* proc) {
    QSXLogStudy writer;
    const RWEString id = num(taskIdNumber());
    writer.writeLog(_logUser, "TASK " + id + " *** Starting to Process Configuration Files for ECP " + ecp->fullKey() +
                                  " *** \n");
    QSXRunOptions options;
    options.limitSeconds = 3600;
    if (!proc->longLogs) {
        options.discardOutput = true;
        options.joinErrorToOutput = true;
    }
    const int status = QSXProcessRunner::run(
        {"qsxcfg.sh", "-sys", ecp->systemLocalKey().data(), "-ecp", ecp->localKey().data()}, options);
    if (status == 0) {
        const char* user = std::getenv("DBUSER");
        const RWEString dbUser = user ? RWEString(user) : RWEString();
        const bool placed = pathPart(dbUser) && pathPart(ecp->systemLocalKey()) && pathPart(ecp->localKey());
        // The hour stamp after the script ended.
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        char hour[32];
        std::strftime(hour, sizeof hour, "%y%m%d%H", &local);
        const RWEString base = "/var/tmp/" + dbUser + "/qsxcfg/data/SYSTEM:" + ecp->systemLocalKey() +
                               "-ECP:" + ecp->localKey() + "/" + hour;
        const struct {
            const char* suffix;
            bool efg;
        } files[] = {{".efg", true}, {".pfg", false}};
        for (const auto& f : files) {
            const RWEString path = base + f.suffix;
            Descriptor source(placed ? ::open(path.data(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1);
            struct stat st {};
            if (source.get() < 0 || ::fstat(source.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
                writer.writeLog(_logUser, f.efg ? path + " is not accessible.\n" : "Warning: " + path + " was not created.\n");
                continue;
            }
            UniqueFilename spoolName(proc->spoolDirectory(), "QSX");
            const RWEString spool = spoolName.filename();
            if (spool.isNull() || !copyInto(source.get(), spool)) {
                if (!spool.isNull()) spoolName.unlink();
                writer.writeLog(_logUser, "Failed Command -  cp " + path + " " + spool + "\n");
                continue;
            }
            if (f.efg) {
                ecp->efgFileName(spool);
                proc->registerFile(*task, ecp->efgFileName());
            } else {
                ecp->pfgFileName(spool);
                proc->registerFile(*task, ecp->pfgFileName());
            }
            ::unlink(path.data());
        }
    }
    writer.writeLog(_logUser, "TASK " + id + (status != 0 ? " *** Error" : " *** Successfully Finished") +
                                  " Processing configuration Files for ECP " + ecp->fullKey() + " *** \n");
}

void BaseQSXDef::studyFileSubstitutions() {
    const ReportFileSubstitutions substitutions(Id(), "Telvora", RWTime());
    _dataFile = substitutions.filename(_dataFile);
}

// --- status searches ----------------------------------------------------------------------

void BaseQSXDef::findStatus(const RWEString& logFile, const RWEString& ecpKey, int seconds,
                            const RWEString& searchText, QSXProcessor* proc) {
    const auto start = std::chrono::steady_clock::now();
    _lastStatus = 1;
    const std::string search = searchText.isNull()
                                   ? std::string(("TASK " + Id() + " - Return status for ECP " + ecpKey + ": ").data())
                                   : std::string(searchText.data(), searchText.length());
    Descriptor fd(::open(logFile.data(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw CvException(("Cannot open log file " + logFile).data());
    // The digit after the search text on this line: 0, 1 or -1.
    auto statusOf = [&search](const std::string& line) -> int {
        const size_t at = line.find(search);
        if (at == std::string::npos) return -1;
        for (size_t p = line.find(": ", at); p != std::string::npos; p = line.find(": ", p + 1))
            if (p + 2 < line.size() && (line[p + 2] == '0' || line[p + 2] == '1')) return line[p + 2] - '0';
        return -1;
    };
    std::string pending;  // the last line so far, without its line end yet
    char buffer[65536];
    for (;;) {
        bool grew = false;
        for (;;) {
            const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            grew = true;
            pending.append(buffer, static_cast<size_t>(n));
            size_t lineStart = 0;
            for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', lineStart)) {
                const int digit = statusOf(pending.substr(lineStart, end - lineStart));
                lineStart = end + 1;
                if (digit >= 0) {
                    _lastStatus = digit;
                    throw CvException("Found status ");
                }
            }
            pending.erase(0, lineStart);
        }
        // A line still being written counts once its digit is there.
        if (grew) {
            const int digit = statusOf(pending);
            if (digit >= 0) {
                _lastStatus = digit;
                throw CvException("Found status ");
            }
        }
        if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(seconds)) return;
        if (proc ? proc->waitOrTerminate(100) : (std::this_thread::sleep_for(std::chrono::milliseconds(100)), false))
            throw CvException("Status search ended by termination request");
        if (proc && proc->terminationRequested()) throw CvException("Status search ended by termination request");
    }
}

namespace {

// Seconds a status line may still take to reach the log.
constexpr int kStatusSeconds = 120;

int searched(BaseQSXDef& def, QSXProcessor* proc, ECP* ecp, const char* function, const RWEString& text) {
    if (BaseQSXDef::traceOn()) CvTraceStatic::output(function, "searching for status");
    // A program that ran in the foreground and has ended (or was ended at its limit) wrote
    // all it will write: its line is in the log now or never.
    const QSXConnection* connection =
        def.ompServiceManager ? def.ompServiceManager->findService(RWCollectableString(ecp->fullKey())) : nullptr;
    const int seconds = connection && connection->lastRunEnded() ? 0 : kStatusSeconds;
    try {
        def.findStatus(proc->logFileName(), ecp->fullKey(), seconds, text, proc);
    } catch (CvException& e) {
        if (BaseQSXDef::traceOn()) CvTraceStatic::output(function, (textOf(e) + num(def.lastStatus())).data());
    }
    return def.lastStatus();
}

}  // namespace

int BaseQSXDef::scriptStatus(QSXProcessor* proc, ECP* ecp) {
    return searched(*this, proc, ecp, "BaseQSXDef::scriptStatus", RWEString());
}

int BaseQSXDef::stopScriptStatus(QSXProcessor* proc, ECP* ecp) {
    return searched(*this, proc, ecp, "BaseQSXDef::stopScriptStatus",
                    "TASK " + Id() + " - Return stop status for ECP " + ecp->fullKey() + ": ");
}

int BaseQSXDef::stopDumpScriptStatus(QSXProcessor* proc, ECP* ecp, const RWEString& scriptWord) {
    return searched(*this, proc, ecp, "BaseQSXDef::stopDumpScriptStatus",
                    "TASK " + Id() + " - Return " + scriptWord + " script status for ECP " + ecp->fullKey() + ": ");
}

// --- retrieval ------------------------------------------------------------------------------

int BaseQSXDef::retrieve(QSXTask* task, QSXProcessor* proc) {
    QSXLogStudy writer;
    const RWEString id = num(taskIdNumber());
    const bool validName = qsxValidValue(_dataFile, QSX_NAME);
    for (RWCollectable* item : stoppedEcps.items()) {
        auto* ecp = static_cast<ECP*>(item);
        QSXConnection* connection =
            ompServiceManager ? ompServiceManager->findService(RWCollectableString(ecp->fullKey())) : nullptr;
        UniqueFilename spoolName(proc->spoolDirectory(), "QSX");
        const RWEString spool = spoolName.filename();
        ecp->spoolFileName(spool);
        const RWEString arguments = ":/omp-data/logs/" + type() + "/" + _dataFile + " " + spool + "\n";
        writer.writeLog(_logUser, "Executing command:\n " +
                                      (connection && connection->commandSet() ? connection->commandSet()->copyCommand()
                                                                              : RWEString()) +
                                      " " + (connection ? connection->hostName() : RWEString()) + arguments);
        // A data-file name that is no plain name is never handed to the host.
        int status = connection && validName && !spool.isNull() ? connection->runCopy(arguments) : 1;
        // The copy program keeps the owner-only mode of the file it found; the copy gets a new file's.
        if (status == 0 && !qsxspool::settleWritten(spool)) status = 1;
        if (status == 0) {
            // The source with its host, as the copy program was given it.
            writer.writeLog(_logUser, "TASK " + id + " ECP " + ecp->fullKey() + " executed copy command:\n" +
                                          connection->hostName() + arguments + "\n");
            proc->registerFile(*task, ecp->spoolFileName());
            if (_createFilesFlag) createFiles(ecp, task, proc);
            createSFGFile(ecp, task, proc);
            retrievedEcps.insert(ecp);
        } else {
            if (!spool.isNull()) spoolName.unlink();
            const RWEString text = "TASK " + id + ": ECP " + ecp->fullKey() + " Copy command failed: " + arguments;
            writer.writeLog(_logUser, text + "\n");
            proc->sendStatus(taskIdNumber(), 1002, text);
        }
    }
    if (retrievedEcps.entries() == 0) {
        const RWEString text = "TASK " + id + ": No files were created";
        writer.writeLog(_logUser, text + "\n");
        proc->setCurrentExitStatus(-1);
        proc->sendStatus(taskIdNumber(), 5, text);
        return 0;
    }
    for (RWCollectable* item : placeHolderEcps.items()) {
        auto* ecp = static_cast<ECP*>(item);
        if (_createFilesFlag) createFiles(ecp, task, proc);
        createSFGFile(ecp, task, proc);
        retrievedEcps.insert(ecp);
    }
    SteeringFile steering(retrievedEcps, task->steeringFile(), type(), *proc, _dataFile, _studyPath);
    steering.write();
    task->steeringWritten(true);
    const RWEString text = "TASK " + id + ": Created steering file " + task->steeringFile();
    writer.writeLog(_logUser, text + "\n");
    proc->sendStatus(taskIdNumber(), 4, "Study done " + text);
    return 1;
}

int BaseQSXDef::deleteStopCommands(QSXTask* task, QSXProcessor* proc) {
    return deleteStopCommands(task ? task->taskId() : taskIdNumber(), proc);
}

int BaseQSXDef::deleteStopCommands(int taskId, QSXProcessor* proc) {
    return deleteStopCommandRows(taskId, proc, {});
}

int BaseQSXDef::deleteStopCommandsKeepingFailed(QSXProcessor* processor) {
    if (_failedStopHosts.empty()) return deleteStopCommands(taskIdNumber(), processor);
    return deleteStopCommandRows(taskIdNumber(), processor, _failedStopHosts);
}

int BaseQSXDef::deleteStopCommandRows(int taskId, QSXProcessor* proc, const std::set<RWEString>& keptHosts) {
    const RWEString id = num(taskId);
    RWEString sql = "delete from qsx_stopcommands where task_id = :1";
    if (!keptHosts.empty()) {
        sql += " and omp_hostname not in (";
        int bind = 2;
        for (auto it = keptHosts.begin(); it != keptHosts.end(); ++it, ++bind)
            sql += RWEString(it == keptHosts.begin() ? ":" : ", :") + num(bind);
        sql += ")";
    }
    try {
        CvXMLQuery request('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        request.startOSQL(sql, CvXMLQuery::_EMPTY);
        request.addBindVariable(CvXMLQuery::_INT, id, CvXMLQuery::_EMPTY);
        for (const RWEString& host : keptHosts) request.addBindVariable(CvXMLQuery::_STRING, host, CvXMLQuery::_EMPTY);
        request.endNode();
        execute(proc, request);
    } catch (CvException& e) {
        const RWEString text = "Deleting stop commands from DB failed: " + textOf(e);
        if (proc) proc->sendStatus(-1, 1002, text);
        _logUser.log((stamp(proc) + "TASK " + id + ": " + text + "\n").data(), 2);
        return 0;
    }
    if (keptHosts.empty()) _logUser.log((stamp(proc) + "TASK " + id + ": Deleted stop commands.\n").data(), 2);
    for (const RWEString& host : keptHosts)
        _logUser.log(
            (stamp(proc) + "TASK " + id + ": Kept the stop commands of " + host + " for the administrative study.\n")
                .data(),
            2);
    return 1;
}

// --- value checks ---------------------------------------------------------------------------

bool BaseQSXDef::checkStudyValue(QSXProcessor* proc, const RWEString& column, const RWEString& value, int kind) {
    if (qsxValidValue(value, kind)) return true;
    const RWEString text = "Task " + num(taskIdNumber()) + ": Invalid value for " + column + ": " + value;
    _logUser.log((stamp(proc) + text + "\n").data(), 2);
    if (proc) {
        proc->setCurrentExitStatus(-1);
        proc->sendStatus(taskIdNumber(), 5, text);
    }
    return false;
}

void BaseQSXDef::removeInvalidKeys(QSXProcessor* proc) {
    const std::vector<RWCollectable*> copy = ecps.items();
    for (RWCollectable* item : copy) {
        auto* ecp = static_cast<ECP*>(item);
        if (!checkEcpValue(proc, ecp, "fullkey", ecp->fullKey(), QSX_NAME)) removeSame(ecps, ecp);
    }
    releaseUnlisted();
}

bool BaseQSXDef::checkEcpValue(QSXProcessor* proc, ECP* ecp, const RWEString& column, const RWEString& value,
                               int kind) {
    if (qsxValidValue(value, kind)) return true;
    const RWEString text =
        "Task " + num(taskIdNumber()) + ", ECP " + ecp->fullKey() + ": Invalid value for " + column + ": " + value;
    _logUser.log((stamp(proc) + text + "\n").data(), 2);
    if (proc) proc->sendStatus(taskIdNumber(), 1002, text);
    return false;
}
