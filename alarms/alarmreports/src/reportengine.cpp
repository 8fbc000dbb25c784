#include "alarmreports/reportengine.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "alarmcore/alarmjob.h"
#include "alarmcore/alarmtask.h"
#include "alarmreports/historicalreportdef.h"
#include "alarmreports/reportdispatcher.h"
#include "alarmreports/reportexecutor.h"
#include "alarmreports/valuereportdef.h"
#include "domtree/xmlelement.h"
#include "kit/collections.h"
#include "kit/thread.h"
#include "kitext/exception.h"
#include "kitext/ordered.h"
#include "kitext/smartptr.h"
#include "qiface/xmlquery.h"
#include "qiface/xmlqueryinterface.h"
#include "tracelog/trace.h"

namespace {

const bool kTrace = std::getenv("CV_SA_REPORTENGINE_TRACE") != nullptr;

void trace(const char* function, const RWEString& message) {
    if (kTrace) CvTraceStatic::output(function, message.data());
}

// The definition equal to `def` in the sorted collection, or null.
CvSaReportDef* findEqual(RWESortedVector& sorted, CvSaReportDef* def) {
    for (size_t i = 0; i < sorted.entries(); ++i)
        if (sorted.at(i)->isEqual(def)) return static_cast<CvSaReportDef*>(sorted.at(i));
    return nullptr;
}

bool listed(const RWEOrdered& defs, const RWCollectable* def) {
    for (size_t i = 0; i < defs.entries(); ++i)
        if (defs.at(i) == def) return true;
    return false;
}

}  // namespace

CvSaReportEngine::CvSaReportEngine(XMLQueryInterface* connection, CvSaReportExecutor& executor,
                                   CvSaJobProducer& jobQueue)
    : _localConnection(connection), _jobQueue(jobQueue), _executor(executor) {
    trace("CvSaReportEngine::CvSaReportEngine()", "");
}

CvSaReportEngine::~CvSaReportEngine() {
    trace("CvSaReportEngine::~CvSaReportEngine()", "Shut down");
    shutdown();
}

void CvSaReportEngine::writeToTaskLog(CvSaReportDef* def, const RWEString& function,
                                      const RWEString& message) {
    RWOrdered tasks;
    def->getTasks(tasks);
    for (size_t i = 0; i < tasks.entries(); ++i)
        CvTraceStatic::output(function.data(), message.data(),
                              static_cast<CvSaTask*>(tasks.at(i))->getLogStream());
}

void CvSaReportEngine::run() {
    trace("CvSaReportEngine::run()", "");
    for (;;) {
        CvSaJob* job = _jobQueue.dequeueJob(1);
        rwServiceCancellation();
        processJob(job);
    }
}

void CvSaReportEngine::processJob(CvSaJob* job) {
    if (!job) return;
    RWOrdered tasks(64);
    job->getTasks(tasks);
    RWEOrdered reportDefs(64);
    try {
        collateValueReports(reportDefs, job, tasks);
        collateHistoricalReports(reportDefs, job, tasks);
    } catch (const RWTHRxmsg& e) {
        // No report of the job has started: the job fails and the engine takes the next.
        for (size_t i = 0; i < reportDefs.entries(); ++i) delete reportDefs.at(i);
        CvTraceStatic::output("CvSaReportEngine::run()",
                              ("Job " + RWEString(job->jobId()) + " failed: " + e.why()).data());
        for (size_t i = 0; i < tasks.entries(); ++i) {
            auto* task = static_cast<CvSaTask*>(tasks.at(i));
            CvTraceStatic::output("CvSaReportEngine::run()", e.why(), task->getLogStream());
            CvSaTaskProducer::failTask(task);
        }
        return;
    }
    runReports(reportDefs, tasks);
}

void CvSaReportEngine::collateValueReports(RWEOrdered& reportDefs, CvSaJob* job, RWOrdered& tasks) {
    RWESortedVector sorted(64);
    for (size_t i = 0; i < tasks.entries(); ++i) {
        auto* task = static_cast<CvSaTask*>(tasks.at(i));
        auto* def = new CvSaValueReportDef(task);
        if (CvSaReportDef* found = findEqual(sorted, def)) {
            delete def;
            def = static_cast<CvSaValueReportDef*>(found);
        } else {
            sorted.insert(def);
            def->setReportTime(job->jobTime());
            reportDefs.append(def);
        }
        def->addTask(task);
    }
    for (size_t i = 0; i < sorted.entries(); ++i) {
        auto* def = static_cast<CvSaReportDef*>(sorted.at(i));
        const RWEString message =
            "Value report defintion generated. Id = " + RWEString(def->reportId());
        trace("CvSaReportEngine::collateValueReports()", message);
        writeToTaskLog(def, "CvSaReportEngine::collateValueReports()", message);
    }
}

void CvSaReportEngine::collateHistoricalReports(RWEOrdered& reportDefs, CvSaJob* job,
                                                RWOrdered& tasks) {
    static const char* const fn = "CvSaReportEngine::collateHistoricalReports()";
    RWESortedVector sorted(64);
    try {
        for (size_t i = 0; i < tasks.entries(); ++i) {
            auto* task = static_cast<CvSaTask*>(tasks.at(i));
            auto* def = new CvSaHistoricalReportDef(task);
            if (CvSaReportDef* found = findEqual(sorted, def)) {
                delete def;
                def = static_cast<CvSaHistoricalReportDef*>(found);
            } else {
                sorted.insert(def);
                def->setReportTime(job->jobTime());
            }
            def->addTask(task);
        }
        int running = 0;
        for (size_t i = 0; i < sorted.entries(); ++i) {
            auto* def = static_cast<CvSaReportDef*>(sorted.at(i));
            if (def->needsToRun()) {
                def->setReportId(getNewTaskId(job->jobId()));
                reportDefs.append(def);
                ++running;
                const RWEString message =
                    "Historical report defintion generated. Id = " + RWEString(def->reportId());
                trace(fn, message);
                writeToTaskLog(def, fn, message);
            } else {
                def->setTaskResults(CvSaReportResult());
                sorted.removeAt(i--);
                delete def;
            }
        }
        if (running == 0)
            trace(fn, "No historical reports are required for Job " + RWEString(job->jobId()));
    } catch (...) {
        for (size_t i = 0; i < sorted.entries(); ++i)
            if (!listed(reportDefs, sorted.at(i))) delete sorted.at(i);
        throw;
    }
}

void CvSaReportEngine::runReports(RWEOrdered& reportDefs, RWOrdered& tasks) {
    static const char* const fn = "CvSaReportEngine::runReports()";
    const RWEString message = RWEString(static_cast<int>(reportDefs.entries())) + " reports to run";
    trace(fn, message);
    for (size_t i = 0; i < tasks.entries(); ++i)
        CvTraceStatic::output(fn, message.data(),
                              static_cast<CvSaTask*>(tasks.at(i))->getLogStream());
    std::vector<CvSaReportDef*> defs;
    for (size_t i = 0; i < reportDefs.entries(); ++i)
        defs.push_back(static_cast<CvSaReportDef*>(reportDefs.at(i)));
    std::sort(defs.begin(), defs.end(), [](const CvSaReportDef* a, const CvSaReportDef* b) {
        return CvSaReportDef::sequenceSortFunc(a, b) < 0;
    });
    for (CvSaReportDef* def : defs) {
        RWTIOUResult<CvSaReportResult> future = _executor.runReport(def);
        if (_dispatcher) _dispatcher->dispatch(future);
    }
}

int CvSaReportEngine::getNewTaskId(int jobId) {
    CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    query.addDateTimeFormat("RWTime");
    query.startTransaction();
    query.startProcedure("sa_snap.sa_new_taskid");
    query.addProcedureArg(CvXMLQuery::_INT, RWEString(jobId), CvXMLQuery::_EMPTY, true);
    query.endNode();
    query.endTransaction();
    if (!_localConnection) throw CvException("CvSaReportEngine:No new task_id returned");
    const SmartPtr<CvXMLElement> answer(_localConnection->executeQuery(query));
    if (!answer.get()) throw CvException("CvSaReportEngine:No new task_id returned");
    RWOrdered args;
    answer->getNamedElements(args, "DATASET.ARG");
    if (args.entries() == 0) throw CvException("CvSaReportEngine:No new task_id returned");
    // The answer lists one ARG per argument, then the return value.
    if (args.entries() < 2)
        throw CvException("CvSaReportEngine:No new task_id returned (a single ARG)");
    const RWEString value = static_cast<CvXMLElement*>(args.at(1))->getAttribute("Value");
    char* end = nullptr;
    const long id = std::strtol(value.data(), &end, 10);
    if (value.isNull() || *end != '\0')
        throw CvException("CvSaReportEngine:New task_id is not a number: " + value);
    return static_cast<int>(id);
}
