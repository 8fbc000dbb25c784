#include "qsxstudy/qsxprocessor.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "dbext/dbconnectiondef.h"
#include "dbext/localxmlquery.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubclient/dsconnection.h"
#include "hubclient/xmlresponse.h"
#include "kit/db.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "kitext/smartptr.h"
#include "pmlink/pmlink.h"
#include "qiface/transactionquery.h"
#include "qiface/xmlquery.h"
#include "qsxstudy/processrunner.h"
#include "qsxstudy/qsxconnection.h"
#include "qsxstudy/qsxdef.h"
#include "qsxstudy/qsxtask.h"
#include "sysutil/args.h"
#include "sysutil/version.h"

namespace {

RWEString num(long long value) {
    return RWEString(std::to_string(value));
}

RWEString textOf(const CvException& e) {
    const char* why = e.why();
    return why ? RWEString(why) : RWEString();
}

const char* const kTerminated = "terminated by signals/exceptions";
const char* const kRFCallTrace = "RF Call Trace Study";
const char* const kPLM = "PLM Study";
const char* const kAdmin = "ADMIN";
// How long the signal handler's thread waits for the main thread's emergency end.
constexpr int kTerminationWaitSeconds = 30;
// Of that wait, what the emergency end keeps after its remote commands for the ends of the
// commands it had to stop (SIGKILL two seconds after SIGTERM), the deletes and the statuses.
constexpr int kTidyTailSeconds = 5;
// Of that tail, what it keeps after its database steps for the statuses.
constexpr int kTidyStatusSeconds = 3;
constexpr int kEchoWaitMillis = 10000;

}  // namespace

// The read end of the wake pipe on the selector: a byte there is a caught signal's request.
class QSXProcessor::WakePipe : public Dispatchable {
  public:
    WakePipe(Dispatcher* dispatcher, int fd) : Dispatchable(dispatcher), _fd(fd) { enregister(); }
    ~WakePipe() override { unregister(); }
    int fd() const override { return _fd; }
    int select(unsigned long milliseconds) const override {
        pollfd p{_fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(milliseconds));
        return r > 0 ? 1 : r;
    }
    void readable() override {
        char buffer[64];
        while (::read(_fd, buffer, sizeof buffer) > 0) {
        }
    }

  private:
    int _fd;
};

// Marks the task whose work runs for the mark's life, and what that work is ("start",
// "stop", "retrieval"...): a terminate request for that task ends the remote command the work
// waits on at once, but while the work is the task's stop, which ends the study on its host,
// only once the stop's own bound has passed; a request for another task of the job ends it
// once that bound has passed, whatever the work. The mark before it comes back afterwards. A
// stop made for a terminate request has the request from its start.
class QSXProcessor::WorkingOn {
  public:
    WorkingOn(QSXProcessor& processor, int taskId, const char* work, bool stopping = false,
              bool forRequest = false)
        : _processor(processor),
          _before{processor._workingTask, processor._workingWhat, processor._workingStop, processor._askedAt,
                  processor._askedFor, processor._workCut} {
        processor._workingTask = taskId;
        processor._workingWhat = work;
        processor._workingStop = stopping;
        processor._askedAt.reset();
        processor._askedFor.reset();
        if (stopping && forRequest) {
            processor._askedAt = std::chrono::steady_clock::now();
            processor._askedFor = taskId;
        }
        processor._workCut = false;
    }
    ~WorkingOn() {
        _processor._workingTask = _before.task;
        _processor._workingWhat = _before.what;
        _processor._workingStop = _before.stop;
        _processor._askedAt = _before.askedAt;
        _processor._askedFor = _before.askedFor;
        _processor._workCut = _before.cut;
    }
    WorkingOn(const WorkingOn&) = delete;
    WorkingOn& operator=(const WorkingOn&) = delete;

  private:
    QSXProcessor& _processor;
    struct {
        std::optional<int> task;
        const char* what;
        bool stop;
        std::optional<std::chrono::steady_clock::time_point> askedAt;
        std::optional<int> askedFor;
        bool cut;
    } _before;
};

// Cancels the statement running on a database session at a time, and with it every later
// one of the session, unless released before: the bound of the emergency end's database
// steps, and of a statement the end found running, when the server does not answer (a lock
// held, a server stopping).
class QSXProcessor::SessionCut {
  public:
    SessionCut(std::optional<RWDBConnection> session, std::chrono::steady_clock::time_point at) {
        if (!session) return;
        try {
            _thread = std::thread([this, session = std::move(*session), at] {
                std::unique_lock<std::mutex> lock(_lock);
                if (!_wake.wait_until(lock, at, [this] { return _released; })) session.close();
            });
        } catch (const std::system_error&) {
            // No thread: the steps run under the clients' own limits.
        }
    }
    ~SessionCut() {
        {
            std::lock_guard<std::mutex> lock(_lock);
            _released = true;
        }
        _wake.notify_all();
        if (_thread.joinable()) _thread.join();
    }
    SessionCut(const SessionCut&) = delete;
    SessionCut& operator=(const SessionCut&) = delete;

  private:
    std::mutex _lock;
    std::condition_variable _wake;
    bool _released = false;
    std::thread _thread;  // last: it uses the members above
};

QSXRequest QSXRequest::parse(const RWEString& message) {
    QSXRequest request;
    const std::string text(message.data(), message.length());
    std::vector<std::string> fields;
    std::string field;
    for (char c : text) {
        if (c == '|' || c == '\n') {
            fields.push_back(field);
            field.clear();
            if (fields.size() == 3) break;
        } else {
            field += c;
        }
    }
    if (fields.size() < 3) fields.push_back(field);
    if (!fields.empty()) request.taskId = rwLeadingInt(fields[0].c_str());
    if (fields.size() > 1) request.code = rwLeadingInt(fields[1].c_str());
    if (fields.size() > 2) request.text = RWEString(fields[2]);
    return request;
}

QSXProcessor::QSXProcessor(Selector* selector)
    : TaskEnv(selector), _mainThread(std::this_thread::get_id()) {
    if (::pipe2(_wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) _wakeFds[0] = _wakeFds[1] = -1;
}

QSXProcessor::~QSXProcessor() {
    // No signal reaches this object once its members go.
    resign();
    QSXProcessRunner::interruptWhen({});
    _sessionCut.reset();
    _wakeReader.reset();
    _runQueue.clear();
    _runningTasks.clear();
    _stoppedTasks.clear();
    _tasks.clearAndDestroy();
    _dataServer.reset();
    _localQueryConnection.reset();
    _pmLink.reset();
    for (int& fd : _wakeFds) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

void QSXProcessor::adoptLocalQuery(std::unique_ptr<LocalXMLQueryConnection> query) {
    _localQueryConnection = std::move(query);
    localQuery = _localQueryConnection.get();
}

void QSXProcessor::adoptDataServer(std::unique_ptr<DSConnection> server) {
    _dataServer = std::move(server);
    dataServer = _dataServer.get();
}

void QSXProcessor::setDirectories(const RWEString& spool, const RWEString& logs) {
    _spoolDirectory = spool;
    _logDirectory = logs;
}

// --- options and start-up --------------------------------------------------------------

int QSXProcessor::parseArg(Arg& arg) {
    const RWEString& name = arg.name();
    int* field = nullptr;
    if (name == "-jobId")
        field = &_jobId;
    else if (name == "-scheduleId")
        field = &_scheduleId;
    else if (name == "-fxPort")
        field = &_fxPort;
    else if (name == "-cvpmPort")
        field = &_cvpmPort;
    else if (name == "-dsTimeout")
        field = &_dsTimeout;
    if (!field) return TaskEnv::parseArg(arg);
    const RWEString value = arg.value();
    // atoi's reading (text without digits is 0), but a number beyond int is refused.
    const RWLeadingInteger number = rwLeadingInteger(value.data());
    if (!number.inRange) {
        logError((preamble() + "Error! unrecognized parameter: " + name + " " + value).data(), nullptr);
        return 0;
    }
    if (field == &_dsTimeout) {
        long long ms = number.value * 1000LL;
        if (ms < 1000) ms = 1000;
        if (ms > INT_MAX) ms = INT_MAX;
        _dsTimeout = static_cast<int>(ms);
    } else {
        *field = static_cast<int>(number.value);
    }
    return 1;
}

void QSXProcessor::doUsage() {
    std::cerr << "usage: qsx -fxport {port} -cvpmPort {port} " << std::endl;
    std::cerr << "           -scheduleId {sid} -jobId {jid} " << std::endl;
    std::cerr << "           [ -dsTimeout {seconds} ] -taskType 40 " << std::endl;
    std::cerr << "           -l {logfile} -socket 12 " << std::endl;
    std::cerr << "       qsx -terminateStopWait " << std::endl;
    std::cerr << std::endl;
}

RWEString QSXProcessor::preamble() {
    char job[32];
    std::snprintf(job, sizeof job, "[job %5d] ", _jobId);
    return RWEString("qsx: ") + job + TaskEnv::preamble();
}

void QSXProcessor::redirectStandardStreams() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    const RWEString& file = logFileName();
    // Appended through descriptors 2 and 1, so that every program started from here
    // inherits the log there.
    const struct {
        int fd;
        const char* name;
    } streams[] = {{STDERR_FILENO, "stderr"}, {STDOUT_FILENO, "stdout"}};
    for (const auto& s : streams) {
        const int fd = file.isNull() ? -1 : ::open(file.data(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        const int error = errno;
        if (fd < 0 || ::dup2(fd, s.fd) < 0) {
            const int why = fd < 0 ? (file.isNull() ? ENOENT : error) : errno;
            log((RWEString("WARNING: Failed to redirect ") + s.name + " to " + file + " -- " +
                 (why ? std::strerror(why) : ""))
                    .data(),
                2);
        }
        if (fd >= 0 && fd != s.fd) ::close(fd);
    }
}

namespace {

bool takesValue(const RWEString& name) {
    for (const char* option : {"-jobId", "-scheduleId", "-fxPort", "-cvpmPort", "-dsTimeout", "-socket", "-taskType", "-l"})
        if (name == option) return true;
    return false;
}

// A dash, digits and nothing else.
bool negativeNumber(const RWEString& word) {
    if (word.length() < 2 || word.data()[0] != '-') return false;
    for (size_t i = 1; i < word.length(); ++i)
        if (word.data()[i] < '0' || word.data()[i] > '9') return false;
    return true;
}

}  // namespace

void QSXProcessor::joinNegativeValues(Args& args) {
    for (size_t i = 1; i < args.entries();) {
        Arg* previous = args.argAt(i - 1);
        Arg* word = args.argAt(i);
        if (!takesValue(previous->name()) || previous->numberOfValues() != 0 || !negativeNumber(word->name())) {
            ++i;
            continue;
        }
        previous->addValue(word->name());
        for (int v = 0; v < word->numberOfValues(); ++v)
            previous->addValue(RWEString(static_cast<const RWCString&>(word->values()[v])));
        args.removeAt(i);
        delete word;
    }
}

int QSXProcessor::startLink(Args& args) {
    joinNegativeValues(args);
    if (selector() && _wakeFds[0] >= 0 && !_wakeReader)
        _wakeReader = std::make_unique<WakePipe>(selector(), _wakeFds[0]);
    // A terminate request for the task whose work runs ends the remote command it waits on.
    QSXProcessRunner::interruptWhen([this] { return terminateRequestWaiting(); });
    return TaskEnv::startup(args);
}

int QSXProcessor::startup(Args& args) {
    longLogs = std::getenv("CV_LONG_LOGS") != nullptr;
    if (const char* spool = std::getenv("RG_SPOOLDIR")) _spoolDirectory = spool;
    if (const char* logs = std::getenv("RG_LOGS")) _logDirectory = logs;
    const char* server = std::getenv("CV_SERVER");
    _serverName = server ? server : "";

    const int result = startLink(args);

    std::cout << versionString("qsx", "%Y/%m/%d %H:%M:%S").data() << std::endl;
    redirectStandardStreams();
    // The connections' settings of this job, a refused one said in its log.
    QSXConnection::readEnvironment();

    if (_cvpmPort != 0) _cvpmService = num(_cvpmPort) + "@" + _serverName;
    try {
        log(("Connecting to cvpm service " + _cvpmService + "\n").data(), 2);
        _pmLink = std::make_unique<PMLink>("qsx", _cvpmService, "transient");
        _pmLink->connect();
        _pmLink->setActivity("QSX job " + num(_jobId));
    } catch (const CvException& e) {
        logError(("Couldn't connect to cvpm.\n" + textOf(e)).data(), nullptr);
        tidy();
    }
    serveTerminationRequest();
    if (!result) return 0;

    log((preamble() + "QSX job starting." + "\n").data(), 2);
    try {
        _fxDataService = num(_fxPort) + "@" + _serverName;
        adoptDataServer(std::make_unique<DSConnection>(_fxDataService, _dsTimeout, *this, 1));
        adoptLocalQuery(std::make_unique<LocalXMLQueryConnection>(DbConnectionDef::fromEnvironment(), "qsx"));
        TransactionQuery transaction(*localQuery, 0);
        fetchQSXTasks();
        configureQSXDefs();
        createRunQueue();
        transaction.commit();
    } catch (const CvException& e) {
        logError(("Error in configuring QSX task: \n" + textOf(e)).data(), nullptr);
        tidy();
    }
    return 1;
}

// --- the three start-up steps ----------------------------------------------------------

void QSXProcessor::fetchQSXTasks() {
    log((preamble() + "Fetching QSX tasks.\n").data(), 2);
    _runQueue.clear();
    _runningTasks.clear();
    _stoppedTasks.clear();
    _tasks.clearAndDestroy();
    QSXTaskReader reader(_tasks, _jobId, _logDirectory, _spoolDirectory);
    XMLResponse response(&reader);
    CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    query.addSql(reader.sql(), RWEString());
    if (!localQuery) throw CvException("No database connection for the QSX tasks.");
    const std::unique_ptr<CvXMLElement> answer(localQuery->executeQuery(query));
    if (!answer) throw CvException("No response from the database.");
    response.parse(CvXMLio::writeToString(answer.get()), FlatXMLResponse::START);
}

void QSXProcessor::configureQSXDefs() {
    log((preamble() + "Configuring QSX definitions.\n").data(), 2);
    for (RWCollectable* item : _tasks) {
        QSXTask* task = static_cast<QSXTask*>(item);
        sendStatus(task->taskId(), 1000, "Loading study definition");
        task->configureQSXDef(localQuery, task->taskId(), *this);
    }
}

void QSXProcessor::createRunQueue() {
    log((preamble() + "Creating run queue.\n").data(), 2);
    for (RWCollectable* item : _tasks) {
        QSXTask* task = static_cast<QSXTask*>(item);
        _runQueue.push_back(task);
        registerSteeringFile(*task);
        log((preamble() + "Adding task: " + num(task->taskId()) + " (" + task->category() + ")" + "\n").data(),
            2);
    }
    if (_tasks.entries() == 0) logError((preamble() + "Failing. No tasks to run for QSX group.\n").data(), nullptr);
}

// --- the run loop ----------------------------------------------------------------------

void QSXProcessor::run() {
    serveTerminationRequest();
    while (ok() && !completed()) {
        workOnActionList();
        serveTerminationRequest();
        deliverPendingRequests();
        if (selector()) selector()->dispatch(500);
        serveTerminationRequest();
    }
}

void QSXProcessor::workOnActionList() {
    deliverPendingRequests();
    if (completed()) return;
    if (!started()) {
        log((preamble() + "Starting next task in group.\n").data(), 2);
        QSXTask* task = _runQueue.front();
        _runQueue.pop_front();
        int result = 0;
        {
            const WorkingOn work(*this, task->taskId(), "start");
            result = task->run(this);
        }
        serveTerminationRequest();
        if (result == 0) {
            _runningTasks.insert(task);
            RWEString text = "QSX generation started ";
            if (!task->startMessage().isNull()) text += "with some failures. Check log file for details.";
            sendStatus(task->taskId(), 1000, text);
            return;
        }
        sendStatus(task->taskId(), 5,
                   result == 4 ? "PLM study failed for all instances." : "Failed to start QSX generation.");
        logError((preamble() + "Error. Failed when trying to start QSX task: " + num(task->taskId()) + "\n").data(),
                 nullptr);
        setExitStatus(-1);
        taskEnded(*task);
        return;
    }
    if (running()) checkRunningTasks();
    // A request read while a stop waited on its host comes before the retrievals.
    deliverPendingRequests();
    if (stopped()) checkRetrievableTasks();
}

int QSXProcessor::checkRunningTasks() {
    // A copy: a task leaves the list as soon as its stop has run, so that a signal's end
    // right after it finds the task stopped, not running.
    const std::vector<RWCollectable*> items = _runningTasks.items();
    for (RWCollectable* item : items) {
        QSXTask* task = static_cast<QSXTask*>(item);
        if (static_cast<long long>(task->processDuration()) < task->duration() * 60LL) continue;
        try {
            const WorkingOn work(*this, task->taskId(), "stop", true);
            task->stop(this);
            _stoppedTasks.insert(task);
        } catch (const CvException& e) {
            const RWEString text = "QSX report: " + num(task->taskId()) + " failed in stop: " + textOf(e);
            logError((text + "\n").data(), nullptr);
            sendStatus(task->taskId(), 4, text);
            taskEnded(*task);
        }
        _runningTasks.remove(task);
        serveTerminationRequest();
    }
    return 1;
}

int QSXProcessor::checkRetrievableTasks() {
    const std::vector<RWCollectable*> items = _stoppedTasks.items();
    for (RWCollectable* item : items) {
        QSXTask* task = static_cast<QSXTask*>(item);
        if (static_cast<long long>(task->processDuration()) <
            (static_cast<long long>(task->duration()) + task->retrieveDelay()) * 60LL)
            continue;
        try {
            const WorkingOn work(*this, task->taskId(), "retrieval");
            task->retrieve(this);
            // The administrative study retrieves nothing and sends no end of its own: its
            // task ends here, so that it is not left running once the group is done.
            if (task->category() == kAdmin) sendStatus(task->taskId(), 4, "Study done TASK " + num(task->taskId()));
        } catch (const CvException& e) {
            const RWEString text = "QSX report: " + num(task->taskId()) + " failed in retrieve: " + textOf(e);
            logError((text + "\n").data(), nullptr);
            setExitStatus(-1);
            sendStatus(task->taskId(), 4, text);
        }
        if (currentExitStatus() == 0 && !task->startMessage().isNull())
            sendStatus(task->taskId(), 4, "Warning: Study done with failures. Check log file.");
        taskEnded(*task);
        _stoppedTasks.remove(task);
        serveTerminationRequest();
    }
    return 1;
}

// --- requests of the task manager ------------------------------------------------------

void QSXProcessor::talkerMessage(RWEString message, TalkerStream*) {
    const QSXRequest request = QSXRequest::parse(message);
    if (request.code == 3) terminateTask(request.taskId, request.text);
}

ErrorResponse QSXProcessor::logError(const char* text, const char* detail) {
    const size_t length = text ? std::strlen(text) : 0;
    if (length == 0 || text[length - 1] == '\n') return TaskEnv::logError(text, detail);
    return TaskEnv::logError((std::string(text) + "\n").c_str(), detail);
}

QSXTask* QSXProcessor::findTask(int taskId) const {
    const RWCollectableInt key(taskId);
    return static_cast<QSXTask*>(_tasks.find(&key));
}

bool QSXProcessor::queued(QSXTask* task) const {
    for (QSXTask* t : _runQueue)
        if (t == task) return true;
    return false;
}

void QSXProcessor::removeFromQueue(QSXTask* task) {
    for (auto it = _runQueue.begin(); it != _runQueue.end(); ++it) {
        if (*it == task) {
            _runQueue.erase(it);
            return;
        }
    }
}

void QSXProcessor::terminateTask(int taskId, const RWEString& text) {
    QSXTask* task = findTask(taskId);
    if (!task) {
        logError((preamble() + "Info. Task for termination not a member of this group:- " + num(taskId) + "\n").data(),
                 nullptr);
        return;
    }
    const WorkingOn work(*this, taskId, "termination");
    if (task->category() == kRFCallTrace && task->isStopCommand(this)) {
        stopTask(taskId, text);
        return;
    }
    setExitStatus(-1);
    // A PLM study's rows of a host whose stop failed stay for the administrative study.
    if (queued(task)) {
        removeFromQueue(task);
    } else if (_runningTasks.find(task)) {
        try {
            const WorkingOn stopping(*this, taskId, "stop", true, true);
            task->stop(this);
            if (task->category() == kPLM) task->deleteStopCommandsKeepingFailed(this);
        } catch (const CvException& e) {
            logError((preamble() + textOf(e)).data(), nullptr);
        }
        _runningTasks.remove(task);
    } else if (_stoppedTasks.find(task)) {
        if (task->category() == kPLM) task->deleteStopCommandsKeepingFailed(this);
        _stoppedTasks.remove(task);
    }
    sayKeptStopCommands(*task);
    logError((preamble() + "Info. Terminated task " + num(taskId) + ": " + text + "\n\n").data(), nullptr);
    sendStatus(taskId, 5, text);
    dropUnwrittenSteeringFile(*task);
    _tasks.remove(task);
    delete task;
}

void QSXProcessor::sayKeptStopCommands(QSXTask& task) {
    // The stop commands of hosts whose stop did not end stay: said before the task's end.
    BaseQSXDef* def = task.qsxDef();
    if (!def || def->failedStopHosts().empty()) return;
    RWEString hosts;
    for (const RWEString& host : def->failedStopHosts()) hosts += (hosts.isNull() ? "" : ", ") + host;
    sendStatus(task.taskId(), 1002, "Kept the stop commands of " + hosts + " for the administrative study.");
}

void QSXProcessor::stopTask(int taskId, const RWEString&) {
    QSXTask* task = findTask(taskId);
    if (!task) return;
    if (queued(task)) {
        removeFromQueue(task);
        log((preamble() + "QSX task: " + num(taskId) + "stopped as requested by user. But it has not started yet.\n")
                .data(),
            2);
        sendStatus(taskId, 4, "Can't stop task that hasn't started yet");
        dropUnwrittenSteeringFile(*task);
        _tasks.remove(task);
        delete task;
    } else if (_runningTasks.find(task)) {
        sendStatus(taskId, 1000, "Stopping in progress.");
        log((preamble() + "QSX task: " + num(taskId) + " stopped by user.\n").data(), 2);
        try {
            const WorkingOn work(*this, taskId, "user stop");
            task->userStop(this);
        } catch (const CvException& e) {
            logError((preamble() + textOf(e)).data(), nullptr);
        }
        _stoppedTasks.insert(task);
        _runningTasks.remove(task);
        if (task->qsxDef()) task->qsxDef()->updateDuration(task->processDuration());
    } else if (_stoppedTasks.find(task)) {
        log((preamble() + "QSX task: " + num(taskId) +
             " stopped as requested by user. But task is already stopped and is waiting on retrieve delay.\n")
                .data(),
            2);
    }
}

// --- the end of the job ----------------------------------------------------------------

void QSXProcessor::tidy() {
    if (std::this_thread::get_id() == _mainThread) tidySteps();
    // The signal handler's thread: the main thread ends the job; the caller then ends the
    // process by the signal, also when the main thread did not answer in time.
    std::unique_lock<std::mutex> lock(_termLock);
    if (!_termRequested.load()) {
        _termDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(kTerminationWaitSeconds);
        cutSessionBy(_termDeadline - std::chrono::seconds(kTidyStatusSeconds));
    }
    _termRequested = true;
    // A remote command running on the main thread ends now.
    QSXProcessRunner::requestAbort();
    if (_wakeFds[1] >= 0) (void)!::write(_wakeFds[1], "t", 1);
    _termWake.wait_for(lock, std::chrono::seconds(kTerminationWaitSeconds), [this] { return _termDone; });
    lock.unlock();
    TaskEnv::tidy();
}

void QSXProcessor::serveTerminationRequest() {
    if (_termRequested.load() && std::this_thread::get_id() == _mainThread) tidySteps();
}

bool QSXProcessor::terminateRequestWaiting() {
    if (std::this_thread::get_id() != _mainThread) return false;
    while (ok() && waitForMessage(0) > 0) _pendingRequests.push_back(fetchMessage());
    if (!_workingTask) return false;
    bool asked = false;
    std::optional<int> other;  // a task of the job, not the working one, that a request names
    for (const RWEString& message : _pendingRequests) {
        const QSXRequest request = QSXRequest::parse(message);
        if (request.code != 3) continue;
        if (request.taskId == *_workingTask)
            asked = true;
        else if (!other && findTask(request.taskId))
            other = request.taskId;
    }
    // Work other than a stop gives way to a request for its own task at once. A stop goes on
    // while its hosts answer; but every work of the job, a stop too, waits on a terminate
    // request of a task of the job, this one's or another's, only for the stop's bound.
    if (asked && !_workingStop) return true;
    const auto now = std::chrono::steady_clock::now();
    if ((asked || other) && !_askedAt) {
        _askedAt = now;
        _askedFor = asked ? *_workingTask : *other;
    }
    if (!_askedAt) return false;
    const int bound = QSXConnection::settings().terminateStopWait;
    if (now - *_askedAt < std::chrono::seconds(bound)) return false;
    if (!_workCut) {
        _workCut = true;
        const RWEString which = _askedFor && *_askedFor != *_workingTask
                                    ? "the terminate request for task " + num(*_askedFor)
                                    : RWEString("its terminate request");
        logError((preamble() + "Info. The " + _workingWhat + " of task " + num(*_workingTask) + " did not end within " +
                  num(bound) + " s of " + which + ": its remote commands are ended.\n")
                     .data(),
                 nullptr);
    }
    return true;
}

void QSXProcessor::deliverPendingRequests() {
    while (!_pendingRequests.empty()) {
        const RWEString message = _pendingRequests.front();
        _pendingRequests.pop_front();
        talkerMessage(message, nullptr);
    }
}

bool QSXProcessor::waitOrTerminate(int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!_termRequested.load()) {
        if (terminateRequestWaiting()) return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p{_wakeFds[0], POLLIN, 0};
        ::poll(&p, _wakeFds[0] >= 0 ? 1 : 0, static_cast<int>(left > 100 ? 100 : left));
    }
    return true;
}

void QSXProcessor::cutSessionBy(std::chrono::steady_clock::time_point at) {
    if (_sessionCut) return;
    std::optional<RWDBConnection> session;
    try {
        if (_localQueryConnection) session = _localQueryConnection->getConnection();
    } catch (const CvException&) {
        // No session opened: nothing to cut.
    }
    _sessionCut = std::make_unique<SessionCut>(std::move(session), at);
}

void QSXProcessor::tidySteps() {
    bool bySignal = false;
    std::chrono::steady_clock::time_point deadline;
    {
        std::lock_guard<std::mutex> lock(_termLock);
        bySignal = _termRequested.load();
        // An end reached by a failure keeps the bound of a signal's.
        deadline = bySignal ? _termDeadline
                            : std::chrono::steady_clock::now() + std::chrono::seconds(kTerminationWaitSeconds);
        if (_inTidy) {
            // A failure inside the emergency end itself.
            std::cout.flush();
            std::cerr.flush();
            std::exit(-1);
        }
        _inTidy = true;
        if (!bySignal) cutSessionBy(deadline - std::chrono::seconds(kTidyStatusSeconds));
    }
    // The stops below must run, each remote command only until the time the end must keep
    // for itself, and the database steps only until the time the statuses need, so that
    // every task's end and the job's are sent within the bound, whatever the hosts and the
    // database do.
    QSXProcessRunner::clearAbort();
    const auto commandsEnd = deadline - std::chrono::seconds(kTidyTailSeconds);
    QSXProcessRunner::endAllBy(commandsEnd);
    setExitStatus(-1);
    logError((preamble() + "Error: Receiving signals/exceptions to terminate the job.\n").data(), nullptr);
    const std::vector<RWCollectable*> items = _tasks.items();
    for (RWCollectable* item : items) {
        QSXTask* task = static_cast<QSXTask*>(item);
        // A task that has ended keeps the status it ended with.
        if (_endedTasks.count(task->taskId())) continue;
        // A PLM study's stop leaves its rows to the retrieval: a stop that succeeded
        // deletes them here (those of hosts whose stop failed stay).
        try {
            if (_runningTasks.find(task)) {
                task->stop(this);
                if (std::chrono::steady_clock::now() >= commandsEnd)
                    logError((preamble() + "Info. The stop of task " + num(task->taskId()) + " did not end within " +
                              num(kTerminationWaitSeconds - kTidyTailSeconds) + " s of the " +
                              (bySignal ? "signal" : "failure") + ": its remote commands are ended.\n")
                                 .data(),
                             nullptr);
                if (task->category() == kPLM) task->deleteStopCommandsKeepingFailed(this);
            } else if (_stoppedTasks.find(task) && task->category() == kPLM) {
                task->deleteStopCommandsKeepingFailed(this);
            }
        } catch (const CvException& e) {
            logError((preamble() + textOf(e) + "\n").data(), nullptr);
        }
        sayKeptStopCommands(*task);
        dropUnwrittenSteeringFile(*task);
        log((preamble() + "Terminating task: " + num(task->taskId()) + "\n").data(), 2);
        sendStatus(task->taskId(), 5, kTerminated);
    }
    log((preamble() + "Terminating job: " + num(_jobId) + "\n").data(), 2);
    sendStatus(-1, 5, kTerminated);
    TaskEnv::tidy();
    std::cout.flush();
    std::cerr.flush();
    if (!bySignal) std::exit(-1);
    {
        std::lock_guard<std::mutex> lock(_termLock);
        _termDone = true;
    }
    _termWake.notify_all();
    // The signal handler's thread ends the process by the signal.
    for (;;) ::pause();
}

int QSXProcessor::waitForEcho(int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        serveTerminationRequest();
        const int ready = waitForMessage(0);
        if (ready != 0) return ready;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) return 0;
        pollfd p[2] = {{socketDescriptor(), POLLIN, 0}, {_wakeFds[0], POLLIN, 0}};
        ::poll(p, _wakeFds[0] >= 0 ? 2 : 1, static_cast<int>(left));
    }
}

void QSXProcessor::sendFinalStatus() {
    if (currentExitStatus() != 0)
        sendStatus(-1, 5, RWEString("QSX group failed. ") + "Some studies may have failed.");
    else
        sendStatus(-1, 4, "QSX group done.");
    if (!sendStatus(-1, kLoopback, "ECHO ECHo ECho Echo echo")) return;
    const int ready = waitForEcho(kEchoWaitMillis);
    if (ready > 0) {
        const RWEString echo = fetchMessage();
        log(("Received loopback echo from task manager: " + echo + "\n").data(), 2);
        return;
    }
    processListenError(ready);
}

// --- file registration -----------------------------------------------------------------

void QSXProcessor::registerThrough(const char* procedure, const char* what, QSXTask& task, const RWEString& file) {
    try {
        CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        query.startProcedure(procedure);
        query.addProcedureArg(CvXMLQuery::_INT, num(task.taskId()), CvXMLQuery::_EMPTY, true);
        query.addProcedureArg(CvXMLQuery::_STRING, file, CvXMLQuery::_EMPTY, true);
        query.endNode();
        if (!localQuery) throw CvException("No database connection.");
        SmartPtr<CvXMLElement> answer(localQuery->executeQuery(query));
        answer.detachCountedPtr();
    } catch (CvException& e) {
        logError((RWEString("Exception caught while registering ") + what + file + " for task: " +
                  num(task.taskId()) + " (" + textOf(e) + " )\n")
                     .data(),
                 nullptr);
        throw;
    }
}

void QSXProcessor::registerSteeringFile(QSXTask& task) {
    registerThrough("QSX_UpdateSpoolFile", "steering file: ", task, task.steeringFile());
}

void QSXProcessor::registerFile(QSXTask& task, const RWEString& file) {
    registerThrough("Task_AddFile", "file: ", task, file);
}

void QSXProcessor::taskEnded(QSXTask& task) {
    dropUnwrittenSteeringFile(task);
    _endedTasks.insert(task.taskId());
}

void QSXProcessor::dropUnwrittenSteeringFile(QSXTask& task) {
    const RWEString file = task.steeringFile();
    if (task.steeringWritten() || file.isNull()) return;
    ::unlink(file.data());
    try {
        CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        query.startOSQL("delete from task_filename where taskid = :1 and filename = :2", CvXMLQuery::_EMPTY);
        query.addBindVariable(CvXMLQuery::_INT, num(task.taskId()), CvXMLQuery::_EMPTY);
        query.addBindVariable(CvXMLQuery::_STRING, file, CvXMLQuery::_EMPTY);
        query.endNode();
        if (!localQuery) throw CvException("No database connection.");
        SmartPtr<CvXMLElement> answer(localQuery->executeQuery(query));
        if (answer.get() && answer->getNodeName() == "ERROR") throw CvException(answer->getAttribute("Message"));
        log((preamble() + "TASK " + num(task.taskId()) + ": Removed the unwritten steering file " + file + "\n").data(), 2);
    } catch (CvException& e) {
        logError((preamble() + "Exception caught while unregistering steering file: " + file + " for task: " +
                  num(task.taskId()) + " (" + textOf(e) + " )\n")
                     .data(),
                 nullptr);
    }
    task.steeringFile(RWEString());
}

// --- the selector and the program ------------------------------------------------------

QSXSelector::QSXSelector(QSXProcessor& processor) : Selector(nullptr), _processor(processor) {}

void QSXSelector::terminated(int, int) {}
