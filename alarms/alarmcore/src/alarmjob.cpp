#include "alarmcore/alarmjob.h"

#include <unistd.h>

#include <cstdlib>

#include "alarmcore/alarmtask.h"
#include "kit/collections.h"
#include "sockipc/socketstream.h"
#include "tracelog/trace.h"

namespace {

const bool jobTrace = std::getenv("CV_SA_JOB_TRACE") != nullptr;

RWEString logDirectory() {
    const char* dir = std::getenv("CV_SA_LOG_DIR");
    return dir ? RWEString(dir) : RWEString();
}
const RWEString fileDirectory = logDirectory();

RWMutexLock& internalIdLock() {
    static RWMutexLock* lock = new RWMutexLock;
    return *lock;
}
int nextInternalId = -1;

}  // namespace

int CvSaJob::getNextInternalId() {
    RWMutexLock::LockGuard guard(internalIdLock());
    return nextInternalId--;
}

CvSaJob::CvSaJob(const GetDate& jobDate) : CvSaJob(getNextInternalId(), jobDate) {}

CvSaJob::CvSaJob(int id, const GetDate& jobDate) : _jobDate(jobDate), _jobId(id) {
    if (jobTrace)
        CvTraceStatic::output("CvSaJob::CvSaJob()", RWEString("Id = ") + RWEString(_jobId) + ", Time = " +
                                                        RWEString(jobTime().asString("%Y/%m/%d %H:%M:%S")));
}

CvSaJob::~CvSaJob() {
    if (jobTrace)
        CvTraceStatic::output("CvSaJob::~CvSaJob()",
                              RWEString("Id = ") + RWEString(_jobId) + ", NumTasks = " + RWEString(numTasks()));
    // Each task sends its own final status and may mark the job failed.
    while (_tasks.entries() > 0) delete static_cast<CvSaTask*>(_tasks.removeAt(0));
    _holidays.clearAndDestroy();
    sendStatusMsg(_failed ? "Job Failed" : "Job Finished", 0, 0);
    if (_clientFD != -1) ::close(_clientFD);
}

void CvSaJob::addTask(CvSaTask* task) {
    if (task) _tasks.insert(task);
}

void CvSaJob::removeTask(CvSaTask* task) {
    for (size_t i = 0; i < _tasks.entries(); ++i) {
        if (_tasks.at(i) == task) {
            _tasks.removeAt(i);
            return;
        }
    }
}

int CvSaJob::getTasks(RWCollection& into) const {
    for (size_t i = 0; i < _tasks.entries(); ++i) into.insert(_tasks.at(i));
    return static_cast<int>(into.entries());
}

void CvSaJob::setHolidays(RWCollection& holidays) {
    _holidays.clearAndDestroy();
    const std::unique_ptr<RWIterator> it = holidays.newIterator();
    while (RWCollectable* holiday = (*it)()) _holidays.insert(holiday);
    holidays.clear();
}

int CvSaJob::getHolidays(RWCollection& into) const {
    for (size_t i = 0; i < _holidays.entries(); ++i) into.insert(_holidays.at(i));
    return static_cast<int>(into.entries());
}

void CvSaJob::sendStatusMsg(const RWEString& status, int exitCode, int taskId) {
    if (_clientFD == -1) return;
    RWEString text("<SOFTALARM Job=\"");
    text += RWEString(_jobId) + "\" Task=\"" + RWEString(taskId) + "\">\n";
    text += "   <MSG Status=\"" + status + "\"\n";
    text += "        ExitCode=\"" + RWEString(exitCode) + "\"/>\n";
    text += "</SOFTALARM>";
    write(text);
}

void CvSaJob::sendFileDir() {
    if (_clientFD == -1) return;
    write("<SOFTALARMDIR>\n\t<FILEDIR name=\"" + fileDirectory + "\"/>\n</SOFTALARMDIR>");
}

// One text frame over a stream that leaves the descriptor open; a failed write is not
// reported, the job goes on.
void CvSaJob::write(const RWEString& text) {
    RWMutexLock::LockGuard guard(_writeLock);
    ClientSocketStream stream(_clientFD, nullptr);
    stream << text.data();
}

void CvSaJob::removeAndDestroy(CvSaTask* task) {
    if (!task) return;
    CvSaJob* job = task->job();
    if (job) job->removeTask(task);
    delete task;
    if (job && job->numTasks() == 0) delete job;
}

CvSaJobProducer::CvSaJobProducer() = default;

CvSaJobProducer::~CvSaJobProducer() {
    // A running thread would go on reading the queue destroyed below.
    shutdown();
    while (CvSaJob* job = dequeueJob(0)) delete job;
}

void CvSaJobProducer::startup() {
    // One thread per producer: a second start while it runs would lose the first.
    if (_thread.isValid()) return;
    _thread = RWThreadFunction::make([this] { run(); });
    _thread.start();
}

void CvSaJobProducer::shutdown() {
    if (!_thread.isValid()) return;
    _thread.requestCancellation(2000);
    _thread.join();
    _thread = RWThread();
}

void CvSaJobProducer::enqueueJob(CvSaJob* job) { _queue.write(job); }

CvSaJob* CvSaJobProducer::dequeueJob(int wait) {
    CvSaJob* job = nullptr;
    if (!wait) return _queue.tryRead(job) ? job : nullptr;
    while (!_queue.read(job, 500)) rwServiceCancellation();
    return job;
}
