#include "alarmreports/reportexecutor.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>

#include "alarmcore/alarmreportdef.h"
#include "alarmcore/alarmtask.h"
#include "alarmcore/reportdefcontainer.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "gwmodel/definition.h"
#include "gwmodel/gateway.h"
#include "hubclient/dsconnection.h"
#include "hubclient/xmlresponse.h"
#include "kit/collections.h"
#include "kitext/exception.h"
#include "kitext/smartptr.h"
#include "reportdefs/datetimescope.h"
#include "reportdefs/reportdef.h"
#include "serviceregistry/client.h"
#include "sysutil/socketaddress.h"
#include "sysutil/uniquename.h"
#include "threadkit/serverpool.h"
#include "tracelog/trace.h"

namespace {

const bool kTrace = std::getenv("CV_SA_REPORTEXECUTOR_TRACE") != nullptr;
const bool kTraceRequest = std::getenv("CV_SA_REPORTDEF_TRACE") != nullptr;
const bool kKeepLogs = std::getenv("CV_SA_KEEP_RG_LOGS") != nullptr;

RWEString envText(const char* name) {
    const char* v = std::getenv(name);
    return v ? RWEString(v) : RWEString();
}

void trace(const char* function, const RWEString& message) {
    if (kTrace) CvTraceStatic::output(function, message.data());
}

RWEString plus(int n) {
    return RWEString(std::string(static_cast<size_t>(n), '+').c_str());
}

// At most `limit` bytes of the file, opened without following a symbolic link; a file that
// cannot be read gives the empty text.
RWEString readLog(const RWEString& path, size_t limit) {
    std::string text;
    const int fd = ::open(path.data(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return RWEString();
    char buf[65536];
    bool more = false;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        const size_t room = limit - text.size();
        if (static_cast<size_t>(n) > room) {
            text.append(buf, room);
            more = true;
            break;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    if (more) text += "\n[truncated]";
    return RWEString(text.c_str(), text.size());
}

// The process manager's address as the report programs reach it.
RWEString processManagerAddress() {
    RWEString text = envText("PM_PORT");
    if (text.isNull()) text = envText("TEST_PM_PORT");
    SocketAddress address(text.data());
    // A bare service keeps its text as the service.
    if (!text.isNull() && text.first('@') == RW_NPOS) address.service(text);
    if (!address.isValid()) {
        const RWEString server = envText("CV_SERVER");
        address.host(server.isNull() ? RWEString("localhost") : server);
    }
    return address.address();
}

std::atomic<int> poolCounter{0};

}  // namespace

CvSaReportExecutor::CvSaReportExecutor(LogUser& log, RWEString rgdsService, RWEString fxdsService,
                                       RWEString rgLogFileDir, RWEString reportContextId,
                                       int rgTimeout, int poolSize, int loaderWaitTime,
                                       RWEString entityNameForDepend)
    : _log(log),
      _rgdsService(std::move(rgdsService)),
      _fxdsService(std::move(fxdsService)),
      _rgLogFileDir(std::move(rgLogFileDir)),
      _reportContextId(std::move(reportContextId)),
      _rgTimeout(rgTimeout),
      _poolSize(poolSize < 1 ? 1 : poolSize),
      _loaderWaitTime(loaderWaitTime),
      _entityNameForDepend(std::move(entityNameForDepend)),
      _poolName("CvSaReportExecutor." + RWEString(poolCounter.fetch_add(1) + 1)) {
    trace("CvSaReportExecutor::CvSaReportExecutor()", "Report Generator service = " + _rgdsService);
}

CvSaReportExecutor::~CvSaReportExecutor() {
    trace("CvSaReportExecutor::~CvSaReportExecutor()", "Shut down");
    joinStopper();
    CvServerPoolManager::common().destroy(_poolName);
}

void CvSaReportExecutor::startup() {
    trace("CvSaReportExecutor::startup()", "Pool size = " + RWEString(_poolSize));
    joinStopper();
    CvServerPoolManager::common().allocate(_poolName, _poolSize);
    _started = true;
}

void CvSaReportExecutor::joinStopper() {
    if (_stopper.joinable()) _stopper.join();
}

void CvSaReportExecutor::shutdown(int timeout) {
    trace("CvSaReportExecutor::shutdown()", "");
    _started = false;
    joinStopper();
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ended = done->get_future();
    const RWEString name = _poolName;
    // Closing the pool joins its workers; a limited wait leaves that to the stopper thread,
    // which the destructor joins.
    _stopper = std::thread([name, done] {
        CvServerPoolManager::common().destroy(name);
        done->set_value();
    });
    if (timeout < 0)
        ended.wait();
    else
        ended.wait_for(std::chrono::milliseconds(timeout));
}

void CvSaReportExecutor::writeToTaskLog(CvSaReportDef* def, const RWEString& function,
                                        const RWEString& message) {
    if (!def) return;
    RWOrdered tasks;
    def->getTasks(tasks);
    for (size_t i = 0; i < tasks.entries(); ++i)
        CvTraceStatic::output(function.data(), message.data(),
                              static_cast<CvSaTask*>(tasks.at(i))->getLogStream());
}

RWTIOUResult<CvSaReportResult> CvSaReportExecutor::runReport(CvSaReportDef* def) {
    if (!_started)
        throw CvException("CvSaReportExecutor::runReport: the executor has not been started");
    const RWEString message = "Enqueuing report " + RWEString(def->reportId()) +
                              " (SequenceNumber = " + RWEString(def->sequenceNumber()) + ")";
    trace("CvSaReportExecutor::runReport()", message);
    writeToTaskLog(def, "CvSaReportExecutor::runReport()", message);
    // doReport never throws. A report the pool drops unrun (it was stopped first) still
    // gets a result that owns the definition and names the failure.
    RWTIOUResult<CvSaReportResult> iou;
    const RWRunnable runnable = RWRunnableFunction::make(
        [this, def, iou] { iou.set(doReport(def)); },
        [def, iou](std::exception_ptr failure) {
            RWEString text = "unknown exception";
            try {
                if (failure) std::rethrow_exception(failure);
            } catch (const RWTHRxmsg& e) {
                text = e.why();
            } catch (...) {
            }
            iou.set(CvSaReportResult(new CvSaReportResultBody(def, new CvException(text))));
        });
    CvServerPoolManager::common().enqueue(_poolName, runnable);
    return iou;
}

CvSaReportResult CvSaReportExecutor::doReport(CvSaReportDef* def) {
    static const char* const fn = "CvSaReportExecutor::doReport()";
    const RWEString id(def->reportId());
    const RWEString type = def->getReportDefType();
    const auto say = [&](const RWEString& message) {
        trace(fn, message);
        writeToTaskLog(def, fn, message);
    };
    say("Running report " + id);
    // Created (mode 0600) in one exclusive step, so the report generator writes into a file
    // nothing else could have planted.
    TempFilename logName(_rgLogFileDir, "SA_", kKeepLogs ? 0 : 1);
    CvSaReportResult result;
    RWEString failure;
    try {
        SmartPtr<CvSaReportDefContainer> container(
            new CvSaReportDefContainer(new ReportDef(_log, id)));
        ReportDef& reportDef = *container->reportDef();
        def->populateReportDef(container);
        // The report programs read dsTimeout in seconds; the connection below keeps ms.
        reportDef.setTaskData(logName.filename(), "-", processManagerAddress(), _fxdsService, 0,
                              _rgTimeout / 1000, 0, _loaderWaitTime, _entityNameForDepend);
        reportDef.setContextId(_reportContextId);
        std::unique_ptr<CvXMLElement> query(new CvXMLElement(nullptr, "QUERY"));
        reportDefAsXML(reportDef, *query);
        const RWEString text = CvXMLio::writeToString(query.get());
        if (kTraceRequest) CvTraceStatic::output(fn, ("Report Query\n" + text).data());
        writeToTaskLog(def, "",
                       RWEString(fn) + "\n" + plus(25) + "REPORT QUERY " + type + plus(25) + "\n" +
                           text + "\n" + plus(22) + "END REPORT QUERY " + type + plus(22) + "\n");
        std::unique_ptr<DSConnection> connection(createRSConnection());
        say("Request sent to reportmaker for " + type);
        std::unique_ptr<CvXMLElement> answer(connection->executeQuery(*query));
        std::unique_ptr<CvGateway> gateway(getGateway(answer.get()));
        say("CvSaReportExecutor::doReport() Response received from reportmaker for " + type);
        writeReportDefToTaskLog(def, logName.filename());
        def->changePackageNames(gateway.get());
        result = CvSaReportResult(new CvSaReportResultBody(def, gateway.get()));
    } catch (const RWTHRxmsg& e) {
        failure = e.why();
    } catch (...) {
        failure = "unknown exception";
    }
    if (!result.getBody()) {
        const RWEString message =
            "Exception caught while running report " + id + "\nException: " + failure + "\n";
        CvTraceStatic::output(fn, message.data());
        writeToTaskLog(def, fn, message);
        writeReportDefToTaskLog(def, logName.filename());
        result = CvSaReportResult(new CvSaReportResultBody(def, new CvException(failure)));
    }
    say("Finished report " + id);
    return result;
}

void CvSaReportExecutor::reportDefAsXML(ReportDef& reportDef, CvXMLElement& query) {
    query.setAttribute("Type", "TRG", 1);
    CvXMLElement* response = query.appendElement("RESPONSE");
    response->setAttribute("Completed", "", 1);
    CvXMLElement* dataset = response->appendElement("DATASET");
    dataset->setAttribute("Separator", "|", 1);
    CvXMLElement* schema = dataset->appendElement("SCHEMA");
    CvXMLElement* data = dataset->appendElement("DATA");
    reportDef.xmlSchema(schema);
    reportDef.xmlData(data);
    if (DateTimeScope* scope = reportDef.dateTimeScope()) {
        scope->xmlSchema(schema);
        scope->xmlData(data);
    }
    reportDef.xmlQuery(&query);
}

DSConnection* CvSaReportExecutor::createRSConnection() {
    RWEString address = _rgdsService;
    if (const char* monitor = std::getenv("CvServiceMonitorPort")) {
        RWEString registry(monitor);
        if (registry.first('@') == RW_NPOS) registry += "@localhost";
        const RWEString best = CvServiceUser(registry, "RS").bestProvider();
        if (!best.isNull()) address = best;
    }
    trace("CvSaReportExecutor::createRSConnection()", "connecting to rsds " + address);
    return new DSConnection(address, _rgTimeout, _log, 1);
}

CvGateway* CvSaReportExecutor::getGateway(CvXMLElement* answer) {
    if (!answer) throw CvException("CvSaReportExecutor::getGateway: no answer");
    auto gateway = std::make_unique<CvGateway>();
    const RWEString text = CvXMLio::writeToString(answer, CvXMLio::XMLCompact);
    {
        CvXMLGatewayReader reader(gateway.get(), nullptr, _rgdsService);
        FlatXMLResponse response(&reader);
        response.parse(text, FlatXMLResponse::START);
    }
    return gateway.release();
}

CvXMLElement* CvSaReportExecutor::extractResponse(CvXMLElement* answer) {
    if (!answer) throw CvException("Unable to find Status tag in RepGen XML");
    CvXMLElement* status = answer->getNamedElement("Status");
    if (!status) throw CvException("Unable to find Status tag in RepGen XML");
    if (CvXMLElement* error = status->getNamedElement("ERROR"))
        throw CvException("DataServer error message : " + error->getAttribute("Message"));
    if (status->getChildCount() == 0) throw CvException("Report Generator Status block is empty");
    CvXMLElement* dataset = status->getNamedElement("DATASET");
    if (!dataset) throw CvException("Unable to find Status.DATASET tag in RepGen XML");
    status->removeChild(dataset);
    answer->appendChild(dataset);
    answer->removeChild(status);
    delete status;
    return answer;
}

void CvSaReportExecutor::writeReportDefToTaskLog(CvSaReportDef* def, const RWEString& fileName) {
    const RWEString type = def->getReportDefType();
    const RWEString text = readLog(fileName, maxLogCopy);
    writeToTaskLog(def, "",
                   "\n" + plus(27) + "REPORT LOG " + type + plus(27) + "\n" + text + "\n" +
                       plus(27) + "END REPORT LOG " + type + plus(28) + "\n");
    ::unlink(fileName.data());
}
