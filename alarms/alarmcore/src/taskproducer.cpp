#include "alarmcore/taskproducer.h"

#include <cstdlib>
#include <exception>

#include "alarmcore/alarmjob.h"
#include "alarmcore/alarmtask.h"
#include "kit/exceptions.h"
#include "kitext/exception.h"
#include "kitext/rwestring.h"
#include "tracelog/trace.h"

namespace {
const bool sinkTrace = std::getenv("CV_SA_TASKSINK_TRACE") != nullptr;
}  // namespace

CvSaTaskProducer::CvSaTaskProducer() = default;

CvSaTaskProducer::~CvSaTaskProducer() {
    // A running thread would go on reading the queue destroyed below.
    shutdown();
    while (CvSaTask* task = dequeueTask(0)) failTask(task);
}

void CvSaTaskProducer::startup() {
    if (_thread.isValid()) return;
    _thread = RWThreadFunction::make([this] { run(); });
    _thread.start();
}

void CvSaTaskProducer::shutdown() {
    if (!_thread.isValid()) return;
    _thread.requestCancellation(2000);
    _thread.join();
    _thread = RWThread();
}

void CvSaTaskProducer::enqueueTask(CvSaTask* task) {
    _queue.write(task);
}

CvSaTask* CvSaTaskProducer::dequeueTask(int wait) {
    CvSaTask* task = nullptr;
    if (!wait) return _queue.tryRead(task) ? task : nullptr;
    while (!_queue.read(task, 500)) rwServiceCancellation();
    return task;
}

std::vector<CvSaTask*> CvSaTaskProducer::dequeueBatch() {
    std::vector<CvSaTask*> batch;
    batch.reserve(64);
    for (CvSaTask* task = dequeueTask(1); task; task = dequeueTask(0)) batch.push_back(task);
    return batch;
}

void CvSaTaskProducer::failTask(CvSaTask* task) {
    if (!task) return;
    if (CvSaJob* job = task->job()) job->setFailed(1);
    CvSaJob::removeAndDestroy(task);
}

CvSaTaskSink::CvSaTaskSink(CvSaTaskProducer& input) : _input(input) {
    if (sinkTrace) CvTraceStatic::output("CvSaTaskSink::CvSaTaskSink()", "");
}

CvSaTaskSink::~CvSaTaskSink() {
    if (sinkTrace) CvTraceStatic::output("CvSaTaskSink::~CvSaTaskSink()", "");
    shutdown();
}

void CvSaTaskSink::run() {
    if (sinkTrace) CvTraceStatic::output("CvSaTaskSink::run()", "");
    for (;;) {
        // Cancellation is honoured before a task is taken, never between taking and
        // handling it, so a task taken always reaches its end.
        rwServiceCancellation();
        CvSaTask* task = _input.dequeueTask(1);
        if (!task) continue;
        try {
            if (sinkTrace)
                CvTraceStatic::output("CvSaTaskSink::run()",
                                      ("Deleting Task " + RWEString(task->taskId())).data());
            CvTraceStatic::output("CvSaSnmpTrapSender::run() ", "", task->getLogStream());
        } catch (const RWCancellation&) {
            throw;
        } catch (const CvException& e) {
            CvTraceStatic::output("CvSaTaskSink::run()", e.asString().data());
            if (task->job()) task->job()->setFailed(1);
        } catch (const std::exception& e) {
            CvTraceStatic::output("CvSaTaskSink::run()", e.what());
            if (task->job()) task->job()->setFailed(1);
        }
        CvSaJob::removeAndDestroy(task);
    }
}
