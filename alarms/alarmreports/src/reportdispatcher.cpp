#include "alarmreports/reportdispatcher.h"

#include <cstdlib>

#include "alarmcore/alarmdef.h"
#include "alarmcore/alarmjob.h"
#include "alarmcore/alarmreportdef.h"
#include "alarmcore/alarmtask.h"
#include "alarmcore/taskproducer.h"
#include "kit/collections.h"
#include "kitext/exception.h"
#include "tracelog/trace.h"

namespace {

const bool kTrace = std::getenv("CV_SA_REPORTDISPATCHER_TRACE") != nullptr;

void trace(const char* function, const RWEString& message) {
    if (kTrace) CvTraceStatic::output(function, message.data());
}

}  // namespace

CvSaReportDispatcher::CvSaReportDispatcher(CvSaTaskProducer& output)
    : _output(output), _resultTrap(std::make_unique<RWTIOUTrap<CvSaReportResult>>()) {
    trace("CvSaReportDispatcher::CvSaReportDispatcher()", "");
}

CvSaReportDispatcher::~CvSaReportDispatcher() {
    trace("CvSaReportDispatcher::~CvSaReportDispatcher()", "Shut down");
    shutdown();
}

void CvSaReportDispatcher::startup() {
    trace("CvSaReportDispatcher::startup()", "");
    if (_workerThread.isValid()) return;
    _workerThread = RWThreadFunction::make([this] { run(); });
    _workerThread.start();
}

void CvSaReportDispatcher::shutdown() {
    if (!_workerThread.isValid()) return;
    _workerThread.requestCancellation(2000);
    _workerThread.join();
    _workerThread = RWThread();
}

void CvSaReportDispatcher::dispatch(const RWTIOUResult<CvSaReportResult>& result) {
    _resultTrap->setTrap(result);
}

void CvSaReportDispatcher::run() {
    trace("CvSaReportDispatcher::run()", "");
    for (;;) {
        RWTIOUResult<CvSaReportResult> ready;
        const bool got = _resultTrap->getNext(ready, 500);
        rwServiceCancellation();
        if (got) handle(ready);
    }
}

void CvSaReportDispatcher::handle(const RWTIOUResult<CvSaReportResult>& ready) {
    static const char* const fn = "CvSaReportDispatcher::run()";
    try {
        CvSaReportResult result = ready.redeem();
        result.setTaskResults();
        dispatchFinishedTasks(result);
    } catch (const RWCancellation&) {
        throw;
    } catch (const RWTHRxmsg& e) {
        // A report that never ran (its pool closed first) has no definition to name.
        CvTraceStatic::output(
            fn, ("A report result could not be handled: " + RWEString(e.why())).data());
    } catch (const std::exception& e) {
        CvTraceStatic::output(
            fn, ("A report result could not be handled: " + RWEString(e.what())).data());
    } catch (...) {
        CvTraceStatic::output(fn, "A report result could not be handled: unknown exception");
    }
}

void CvSaReportDispatcher::dispatchFinishedTasks(CvSaReportResult result) {
    static const char* const fn = "CvSaReportDispatcher::dispatchFinishedTasks";
    RWOrdered tasks(64);
    result.getReportDef()->getTasks(tasks);
    for (size_t i = 0; i < tasks.entries(); ++i) {
        auto* task = static_cast<CvSaTask*>(tasks.at(i));
        if (task->anyReportsPending() != 0) continue;
        const RWEString defId(task->alarmDefId());
        if (task->errorRunningReport() == 0) {
            const RWEString message = "Dispatched task " + defId;
            CvTraceStatic::output(fn, message.data(), task->getLogStream());
            trace("CvSaReportDispatcher::dispatchFinishedTasks()", message);
            _output.enqueueTask(task);
            continue;
        }
        const CvSaReportResult value = task->getValueReportResult();
        const CvSaReportResult historical = task->getHistoricalReportResult();
        CvException* e = value.getBody() ? value.exception() : nullptr;
        const bool fromValue = e != nullptr;
        if (!e && historical.getBody()) e = historical.exception();
        const RWEString name = task->alarmDef() ? task->alarmDef()->name : RWEString();
        const RWEString message =
            "An exception occurred when running " + RWEString(fromValue ? "value" : "historical") +
            " report for Alarm def " + defId + " (" + name + ")\n" +
            (e ? RWEString(e->why()) : RWEString("unknown failure")) + ". Deleting task\n";
        CvTraceStatic::output(fn, message.data());
        CvTraceStatic::output(fn, message.data(), task->getLogStream());
        CvSaJob::removeAndDestroy(task);
    }
}
