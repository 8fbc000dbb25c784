#include "qsxstudy/qsxtask.h"

#include <cmath>
#include <string>

#include "kit/collections.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "qsxstudy/admindef.h"
#include "qsxstudy/homdef.h"
#include "qsxstudy/plmdef.h"
#include "qsxstudy/qsxdef.h"
#include "qsxstudy/rfctdef.h"
#include "qsxstudy/vcsadef.h"
#include "sysutil/uniquename.h"

namespace {

RWEString num(int value) {
    return RWEString(std::to_string(value));
}

struct Category {
    const char* name;
    QSXDefCreator creator;
};

// The five categories in the order they are compared; each study definition registers
// its creator under its own.
Category* categoryTable() {
    static Category table[5] = {{QSXTask::kCategories[0],
                                 [](const RWEString& id, LogUser& log) -> BaseQSXDef* { return new HOMDef(id, log); }},
                                {QSXTask::kCategories[1],
                                 [](const RWEString& id, LogUser& log) -> BaseQSXDef* { return new PLMDef(id, log); }},
                                {QSXTask::kCategories[2],
                                 [](const RWEString& id, LogUser& log) -> BaseQSXDef* { return new RFCTDef(id, log); }},
                                {QSXTask::kCategories[3],
                                 [](const RWEString& id, LogUser& log) -> BaseQSXDef* { return new VCSADef(id, log); }},
                                {QSXTask::kCategories[4],
                                 [](const RWEString& id, LogUser& log) -> BaseQSXDef* { return new AdminDef(id, log); }}};
    return table;
}

}  // namespace

const char* const QSXTask::kCategories[5] = {"HOM Study", "PLM Study", "RF Call Trace Study",
                                             "VCSA Study", "ADMIN"};

bool QSXTask::registerQSXDef(const RWEString& category, QSXDefCreator creator) {
    Category* table = categoryTable();
    for (int i = 0; i < 5; ++i) {
        if (category == table[i].name) {
            table[i].creator = std::move(creator);
            return true;
        }
    }
    return false;
}

QSXTask::QSXTask(CvTokenizer& row, const RWEString& logDirectory, const RWEString& spoolDirectory)
    : RWCollectableInt(rwLeadingInt(row.next().data())) {
    _category = row.next();
    _qsxId = rwLeadingInt(row.next().data());
    makeFileNames(logDirectory, spoolDirectory);
}

QSXTask::QSXTask(int taskId, const RWEString& category, int qsxId, const RWEString& logDirectory,
                 const RWEString& spoolDirectory, int maxProcessSize, int maxRunDuration)
    : RWCollectableInt(taskId),
      _category(category),
      _qsxId(qsxId),
      _maxProcessSize(maxProcessSize),
      _maxRunDuration(maxRunDuration) {
    makeFileNames(logDirectory, spoolDirectory);
}

QSXTask::~QSXTask() = default;

void QSXTask::makeFileNames(const RWEString& logDirectory, const RWEString& spoolDirectory) {
    // The name is made by creating the file (mode 0600) in one exclusive step, so nobody
    // can have planted a file or link under it.
    const UniqueFilename steering(spoolDirectory, "QSX");
    if (steering.filename().isNull()) return;
    _steeringFile = steering.filename();
    _logFile = logDirectory + "/qsx-" + num(taskId()) + ".log";
}

void QSXTask::setQSXDef(BaseQSXDef* def) {
    _qsxDef.reset(def);
}

void QSXTask::resetProcessClock() {
    _processClock.stop();
    _processClock.reset();
}

int QSXTask::roundSeconds(double seconds) {
    const double rounded = seconds > 0 ? seconds + 0.5 : seconds - 0.5;
    if (!(rounded < 2147483647.0)) return 2147483647;
    if (!(rounded > -2147483648.0)) return -2147483647 - 1;
    return static_cast<int>(rounded);
}

int QSXTask::processDuration() {
    return roundSeconds(_processClock.timeElapsed());
}

int QSXTask::configureQSXDef(XMLQueryInterface* query, int taskId, LogUser& log) {
    setQSXDef(getQSXDef(num(taskId), log));
    _qsxDef->configure(query, taskId, log);
    return 0;
}

BaseQSXDef* QSXTask::getQSXDef(const RWEString& taskIdText, LogUser& log) {
    Category* table = categoryTable();
    for (int i = 0; i < 5; ++i) {
        if (_category != table[i].name) continue;
        if (table[i].creator) {
            BaseQSXDef* def = table[i].creator(taskIdText, log);
            if (def) return def;
        }
        // A known category whose definition this build does not hold.
        const RWEString text = "No study definition available for QSX task id: " + num(taskId());
        log.log(text.data(), 2);
        log.log("\n", 2);
        log.log(_category.data(), 2);
        log.log("\n", 2);
        throw CvException(text.data());
    }
    const RWEString text = "Invalid category name requested for QSX task id: " + num(taskId());
    log.log(text.data(), 2);
    log.log("\n", 2);
    log.log(_category.data(), 2);
    log.log("\n", 2);
    throw CvException(text.data());
}

BaseQSXDef& QSXTask::def() const {
    if (!_qsxDef) throw CvException(("QSX task " + num(taskId()) + " has no study definition").data());
    return *_qsxDef;
}

int QSXTask::run(QSXProcessor* proc) { return def().run(this, proc); }
int QSXTask::stop(QSXProcessor* proc) { return def().stop(this, proc); }
int QSXTask::retrieve(QSXProcessor* proc) { return def().retrieve(this, proc); }
void QSXTask::monitor(QSXProcessor* proc) { def().monitor(this, proc); }
int QSXTask::userStop(QSXProcessor* proc) { return def().userStop(this, proc); }
int QSXTask::isStopCommand(QSXProcessor* proc) { return proc ? def().isStopCommand(*proc) : 0; }
int QSXTask::deleteStopCommands(QSXProcessor* proc) { return def().deleteStopCommands(this, proc); }
int QSXTask::deleteStopCommandsKeepingFailed(QSXProcessor* proc) { return def().deleteStopCommandsKeepingFailed(proc); }
RWEString QSXTask::startMessage() const { return _qsxDef ? _qsxDef->startMessage() : RWEString(); }
int QSXTask::duration() const { return _qsxDef ? _qsxDef->duration() : 0; }
int QSXTask::retrieveDelay() const { return _qsxDef ? _qsxDef->retrieveDelay() : 0; }

QSXTaskReader::QSXTaskReader(RWOrdered& tasks, int jobId, const RWEString& logDirectory,
                             const RWEString& spoolDirectory)
    : _tasks(tasks), _jobId(jobId), _logDirectory(logDirectory), _spoolDirectory(spoolDirectory) {}

RWEString QSXTaskReader::sql() const {
    return "select Active_task.Task_Id, qsx_tasklist.studytype, Active_Task.Sched_Task_Fk from "
           "Active_Task, qsx_tasklist where Active_Task.job_Id = " +
           num(_jobId) +
           " and qsx_tasklist.id = Active_Task.Task_Id order by Active_Task.Task_Id";
}

void QSXTaskReader::addObject(const RWEString&, const RWEString&, CvTokenizer& row) {
    _tasks.insert(new QSXTask(row, _logDirectory, _spoolDirectory));
}
