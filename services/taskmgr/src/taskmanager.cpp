#include "taskmgr/taskmanager.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kit/collections.h"
#include "kit/time.h"
#include "kitext/clienttext.h"
#include "kitext/tokenizer.h"
#include "mailsend/ipesmtp.h"
#include "sysutil/pathname.h"
#include "sysutil/rollinglog.h"
#include "sysutil/socketaddress.h"
#include "taskmgr/schedagents.h"
#include "taskmgr/statusmessage.h"
#include "taskmgr/taskaction.h"
#include "taskmgr/taskmessenger.h"
#include "taskmgr/taskqueue.h"
#include "tracelog/output.h"
#include "tracelog/trace.h"
#include "kit/leadingnumber.h"

namespace {

const char* const kJobFailedToRun = "Job failed to run";

bool noProgram(const RWEString& program) {
    return program.isNull() || program == "NULL";
}

// A task type's command: the program and the options it is started with, split at blanks
// and tabs, each word with its ${VARIABLE} references expanded; a word that expands to
// nothing is dropped (so "-cvpm ${PM_PORT}" without PM_PORT is "-cvpm" alone).
std::vector<std::string> commandWords(const RWEString& command) {
    std::vector<std::string> words;
    const std::string& text = command.str();
    size_t at = 0;
    while (at < text.size()) {
        const size_t start = text.find_first_not_of(" \t", at);
        if (start == std::string::npos) break;
        size_t end = text.find_first_of(" \t", start);
        if (end == std::string::npos) end = text.size();
        const RWEString word = Pathname(text.substr(start, end - start).c_str()).pathname();
        if (!word.isNull()) words.push_back(word.str());
        at = end;
    }
    return words;
}

bool plainAddressChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '_' || c == '+' || c == '-';
}

// Letters, digits, ".", "_", "+", "-" and one "@" between two non-empty parts; no
// leading "-", so that no address reads as an option.
bool plainAddress(const std::string& a) {
    const size_t at = a.find('@');
    if (at == std::string::npos || at == 0 || at + 1 == a.size()) return false;
    if (a.find('@', at + 1) != std::string::npos || a[0] == '-') return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (i != at && !plainAddressChar(a[i])) return false;
    return true;
}

// CV_SMTP_SERVER is host[:port].
void mailServer(RWEString& host, int& port) {
    const char* setting = std::getenv("CV_SMTP_SERVER");
    std::string server = setting && *setting ? setting : "localhost:25";
    port = 25;
    const size_t colon = server.rfind(':');
    if (colon != std::string::npos) {
        port = rwLeadingInt(server.c_str() + colon + 1);
        server.resize(colon);
    }
    host = server.c_str();
}

RWEString mailSender() {
    const char* from = std::getenv("CV_MAIL_FROM");
    if (from && *from) return from;
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    return RWEString("cvtm@") + host;
}

}  // namespace

// ---- the selector, the child and its stream ----

TMSelector::~TMSelector() = default;

void TMSelector::terminated(int pid, int status) {
    _owner.terminated(pid, status);
}

TaskChildProcess::TaskChildProcess(TaskManager& owner, Dispatcher* dispatcher,
                                   ChildProcessManager* manager)
    : SocketStreamChildProcess(dispatcher, manager), _owner(owner) {
    // A task program does not outlive its task manager: its work would go on unrecorded.
    endWithParent();
    // What a program starts is ended with it when it outlives its bound on the stop.
    leadOwnGroup();
}

TaskChildProcess::~TaskChildProcess() = default;

void TaskChildProcess::setIds(int scheduleId, int jobId, int taskType) {
    _scheduleId = scheduleId;
    _jobId = jobId;
    _taskType = taskType;
}

SocketStream* TaskChildProcess::createSocketStream(int fd) {
    return new TaskSocketStream(*this, fd, dispatcher());
}

void TaskChildProcess::process(RWEString message) {
    // A task program's text is logged cut to a few KB and its size.
    cvWriteLine(std::cout, "cvtm: " + _owner.timeString() + ": RCVD: " + kitext::loggedText(message));
    int taskId = 0;
    int code = 0;
    RWEString text;
    if (!TaskManager::parseStatusLine(message, taskId, code, text)) {
        RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
        std::ostream& os = _owner.errorStream();
        os << "cvtm: Error. Badly formatted message from child task: \n"
           << "<MSG>" << kitext::loggedText(message) << "</MSG>\n";
        os.flush();
        return;
    }
    _owner.guardedChildMessage(taskId, code, text, this);
}

void TaskChildProcess::drain() {
    for (int i = 0; i < 100000; ++i) {
        SocketStream* s = stream();
        if (!s || !s->ok() || s->select(0) <= 0) return;
        s->readable();
    }
}

TaskSocketStream::TaskSocketStream(TaskChildProcess& owner, int fd, Dispatcher* dispatcher)
    : ClientSocketStream(fd, dispatcher), _owner(owner) {
    ownsfd = 1;
}

TaskSocketStream::~TaskSocketStream() = default;

void TaskSocketStream::readable() {
    RWEString text;
    *this >> text;
    if (!text.isNull()) _owner.process(text);
}

// ---- the core ----

TaskManager::TaskManager(TaskMessenger& messenger, RollingLog& log, RWCollection& taskActions,
                         const DbConnectionDef& connection, const RWEString& logDirectory)
    : ChildProcessManager(0),
      _messenger(messenger),
      _selector(*this),
      _logDirectory(logDirectory),
      _taskActions(taskActions),
      _connectionDef(connection),
      _log(log) {}

TaskManager::~TaskManager() {
    // The children go before the selector their streams are registered with.
    while (numProcesses() > 0) delete process(0);
}

ChildProcess* TaskManager::createManagedChild() {
    return new TaskChildProcess(*this, &_selector, this);
}

std::ostream& TaskManager::errorStream() {
    return _log.errorStream();
}

int TaskManager::dispatch(int milliseconds) {
    return _selector.dispatch(milliseconds);
}

RWEString TaskManager::timeString() const {
    return RWTime::now().asString("%Y-%m-%d %H:%M:%S");
}

RWEString TaskManager::preamble() const {
    return "cvtm: " + timeString() + ": ";
}

void TaskManager::logLine(const RWEString& text) {
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    std::ostream& os = errorStream();
    os << preamble() << text << "\n";
    os.flush();
}

void TaskManager::record(int jobId, int taskId, int pid, int code, const RWEString& text) {
    _messenger.process(QueueMessage(new StatusMessage(jobId, taskId, pid, code, text)));
}

TaskAction* TaskManager::taskAction(int taskType) {
    RWCollectableInt key(taskType);
    return static_cast<TaskAction*>(_taskActions.find(&key));
}

TaskChildProcess* TaskManager::tcpFromJobId(int jobId) {
    for (int i = 0; i < numProcesses(); ++i) {
        auto* child = static_cast<TaskChildProcess*>(process(i));
        if (child->jobId() == jobId) return child;
    }
    return nullptr;
}

RWEString TaskManager::processTM_Internal(const RWEString& request) {
    return _messenger.runQuery(request);
}

void TaskManager::processTaskMessage(QueueMessage message) {
    auto* task = dynamic_cast<TaskMessage*>(message.detail());
    if (!task) throw CvException("Unable to cast to TaskMessage");
    if (!processTaskMsgInternal(*task))
        throw CvException("Unknown message code '" + RWEString(task->messageCode()) +
                          "' for jobId = " + RWEString(task->jobId()) + "\n");
}

bool TaskManager::processTaskMsgInternal(const TaskMessage& m) {
    cvWriteLine(std::cout, preamble() + " <TTP:" + RWEString(m.taskType()) + "> <MCD:" +
                               RWEString(m.messageCode()) + "> <SID:" +
                               RWEString(m.scheduleId()) + "> <JID:" + RWEString(m.jobId()) +
                               "> <TID:" + RWEString(m.taskId()) + "> <SFK:" +
                               RWEString(m.schedFK()) + ">");
    switch (m.messageCode()) {
        case 2:
            terminateJob(m);
            return true;
        case 3:
        case 4:
            terminateTask(m);
            return true;
        case 0:
        case 1:
            break;
        default:
            return false;
    }
    if (m.jobId() < 0) return true;
    TaskAction* action = taskAction(m.taskType());
    if (!action) {
        const RWEString text =
            "Program Error. No TaskAction for task type: " + RWEString(m.taskType());
        updateFailedJobStatus(m.jobId(), text, kJobFailedToRun);
        throw CvException(text);
    }
    if (action->triggerAgent()) action->triggerAgent()->fire(m.jobId());
    const RWEString program = action->program();
    if (noProgram(program)) return true;
    std::vector<std::string> words = commandWords(program);
    const RWEString expanded = words.empty() ? RWEString() : RWEString(words[0].c_str());
    if (words.size() == 1 && isServiceAddress(expanded)) {
        SocketAddress address(expanded.data());
        if (address.isValid()) {
            sendTask(m, address, program);
            return true;
        }
    }
    if (numProcesses() >= _maxChildren) {
        const RWEString text =
            "Tried spawning too many children. Current max = " + RWEString(_maxChildren);
        updateFailedJobStatus(m.jobId(), text, kJobFailedToRun);
        throw ChildLimitReached(text);
    }
    if (!words.empty()) words.erase(words.begin());
    startTask(m, expanded, words);
    return true;
}

bool TaskManager::hasRoomFor(int taskType) {
    if (numProcesses() < _maxChildren) return true;
    TaskAction* action = taskAction(taskType);
    if (!action || noProgram(action->program())) return true;
    const std::vector<std::string> words = commandWords(action->program());
    return words.size() == 1 && isServiceAddress(RWEString(words[0].c_str()));
}

bool TaskManager::parseStatusLine(const RWEString& message, int& taskId, int& code,
                                  RWEString& text) {
    RWETokenizer tokens(message);
    const RWEString first(tokens("|\n"));
    const RWEString second(tokens("|\n"));
    if (first.isNull() || second.isNull()) return false;
    // The text is what follows both tokens and their two separators as counted, also
    // when delimiters led the line.
    const size_t skip = first.length() + second.length() + 2;
    text = message.length() > skip ? RWEString(message.str().substr(skip).c_str()) : RWEString();
    taskId = rwLeadingInt(first.data());
    code = rwLeadingInt(second.data());
    return true;
}

bool TaskManager::isServiceAddress(const RWEString& program) {
    const std::string& text = program.str();
    const size_t at = text.find('@');
    if (at == std::string::npos || at == 0 || at + 1 == text.size()) return false;
    const std::string service = text.substr(0, at);
    const std::string host = text.substr(at + 1);
    const auto plain = [](const std::string& s) {
        return s.find_first_of("/ \t\n") == std::string::npos;
    };
    return plain(service) && plain(host);
}

int TaskManager::startTask(const TaskMessage& m, const RWEString& path,
                           const std::vector<std::string>& options) {
    auto* child = static_cast<TaskChildProcess*>(createManagedChild());
    child->setIds(m.scheduleId(), m.jobId(), m.taskType());
    const RWEString logFile = makeLogFileName(m);
    std::vector<std::string> words{path.str()};
    words.insert(words.end(), options.begin(), options.end());
    words.insert(words.end(), {"-scheduleId", std::to_string(m.scheduleId()), "-jobId",
                               std::to_string(m.jobId()), "-taskType",
                               std::to_string(m.taskType())});
    if (!logFile.isNull()) {
        words.push_back("-l");
        words.push_back(logFile.str());
    }
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    if (child->fork(path.data(), argv.data(), 0) && child->send("cvtm.greetings")) {
        record(m.jobId(), -1, child->pid(), 1000, "Started " + path);
        return 1;
    }
    // A program that started but could not be greeted is not left running unseen.
    if (child->pid() > 0) child->kill(SIGKILL);
    delete child;
    const RWEString text = "Failed to run program: " + path;
    updateFailedJobStatus(m.jobId(), text, kJobFailedToRun);
    throw CvException(text);
}

RWEString TaskManager::makeLogFileName(const TaskMessage& m) {
    if (_logDirectory.isNull()) return RWEString();
    const RWEString name =
        "cvtm-" + RWEString(m.taskType()) + "-" + RWEString(m.jobId()) + ".log";
    const RWEString path = Pathname(_logDirectory.data(), name.data()).pathname();
    // Built as elements, so that any character of the path arrives as written.
    CvXMLElement request(nullptr, "PROCEDURE");
    request.setAttribute("Name", "Job_AddFile", 1);
    CvXMLElement* job = request.appendElement("ARG");
    job->setAttribute("Type", "INT", 1);
    job->setAttribute("Value", RWEString(m.jobId()), 1);
    CvXMLElement* file = request.appendElement("ARG");
    file->setAttribute("Type", "STRING", 1);
    file->setAttribute("Value", path, 1);
    processTM_Internal(CvXMLio::writeToString(&request));
    return path;
}

// ---- the task link ----

void TaskManager::guardedChildMessage(int taskId, int code, const RWEString& text,
                                      TaskChildProcess* child) {
    _messenger.guarded([&] { processChildMessage(taskId, code, text, child); });
}

void TaskManager::processChildMessage(int taskId, int code, const RWEString& text,
                                      TaskChildProcess* child) {
    if (code == 1001) {
        const RWEString answer = _messenger.runQuery(text);
        if (!answer.isNull() && !child->send(answer))
            logLine("TM_Internal: Unable to send response.");
        return;
    }
    if (code == 1003) {
        if (!child->send(text)) logLine("TM_LoopBack: Unable to send echo: " + kitext::loggedText(text));
        return;
    }
    record(child->jobId(), taskId, child->pid(), code, text);
}

void TaskManager::sendToChild(int jobId, const RWEString& text) {
    if (TaskChildProcess* child = tcpFromJobId(jobId)) child->send(text);
}

void TaskManager::sendToTask(int, const RWEString& text) {
    for (int i = 0; i < numProcesses(); ++i) {
        auto* child = static_cast<TaskChildProcess*>(process(i));
        logLine("Sending task msg to job " + RWEString(child->jobId()) + ": " + text);
        child->send(text);
    }
}

RWEString TaskManager::handOffRequest(const TaskMessage& m) {
    return "<CVTM MessageCode=\"" + RWEString(m.messageCode()) + "\"> <TASK Type=\"" +
           RWEString(m.taskType()) + "\" Id=\"" + RWEString(m.taskId()) +
           "\"/> <SCHEDULE Id=\"" + RWEString(m.scheduleId()) + "\" SchedFK =\"" +
           RWEString(m.schedFK()) + "\"/> <JOB Id =\"" + RWEString(m.jobId()) +
           "\"/> </CVTM>";
}

void TaskManager::sendTask(const TaskMessage& m, SocketAddress& address,
                           const RWEString& program) {
    const RWEString request = handOffRequest(m);
    const RWEString where = address.service() + "@" + address.host();
    ClientSocketStream stream(address.service().data(), address.host().data(), nullptr, 1);
    if (stream.fd() < 0) {
        const RWEString error = stream.sock ? RWEString(stream.sock->getErrorMessage()) : "";
        throw CvException(error + where);
    }
    stream.timeout = 5000;
    stream << request.data();
    if (stream.failed()) throw CvException("Error sending command to " + where);
    std::unique_ptr<CvXMLElement> answer(getMessage(stream));
    if (answer->getAttribute("received") == "no")
        throw CvException("Failed send Task to: " + program + "\n");
    stream.disconnect();
}

CvXMLElement* TaskManager::getMessage(ClientSocketStream& stream) {
    RWEString text;
    stream >> text;
    // A read that timed out leaves the text empty with the stream still good.
    if (stream.failed() || text.isNull()) throw CvException("Unable to read client message");
    RWEString error;
    CvXMLElement* element = CvXMLio::elementFromString(text, &error, kitext::kPmCommandNodes);
    if (!element)
        throw CvException("Invalid XML encountered while reading message.\n" + error + "\n" +
                          kitext::loggedText(text));
    if (element->getNodeName() != "CVTM") {
        delete element;
        throw CvException("Invalid message received.\n" + kitext::loggedText(text));
    }
    return element;
}

// ---- ends and terminations ----

void TaskManager::terminated(int pid, int waitStatus) {
    auto* child = static_cast<TaskChildProcess*>(findProcess(pid));
    if (!child) return;
    std::unique_ptr<TaskChildProcess> owned(child);
    // Lines the program sent just before it ended are recorded before its end.
    child->drain();
    _messenger.guarded([&] { updateStatusTerminated(child, waitStatus); });
}

void TaskManager::updateStatusTerminated(TaskChildProcess* child, int status) {
    {
        RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
        std::ostream& os = errorStream();
        os << RWEString::format("%sChild process %d (jobId=%d) exited with status %d",
                                preamble().data(), child->pid(), child->jobId(), status)
           << "\n";
        os.flush();
    }
    const int low = status & 0xff;
    const int high = (status >> 8) & 0xff;
    RWEString text;
    int code = 5;
    if (low == 0 && high == 0) {
        text = child->name() + " completed OK.";
        code = 4;
    } else if (low == 0) {
        text = child->name() + " failed with exit status := " + RWEString(high);
    } else if (high == 0) {
        text = child->name() + " stopped by signal := " + RWEString(status & 0x7f);
    } else {
        throw CvException(
            "TaskManager::updateStatusTerminated(TaskChildProcess* tcp, int status): invalid "
            "exit status := " +
            RWEString(status) + "\n");
    }
    const int jobId = child->jobId();
    record(jobId, -1, -1, code, text);
    logLine("Final Status := " + text);
    if (TaskAction* action = taskAction(child->taskType())) {
        if (action->endAgent()) action->endAgent()->fire(jobId, status);
        taskEndNotification(action, jobId, status);
    }
    if (status != 0) _messenger.snipe(jobId, status);
}

RWEString TaskManager::mailBody(int jobId, int waitStatus, const RWEString& time) {
    const std::string rule(40, '=');
    RWEString body = "Job (" + RWEString(jobId) + ") finished at \"" + time +
                     "\" returning exit code: " + RWEString(waitStatus) + ".\n";
    body += "\n";
    body += rule.c_str();
    body += "\n";
    body += waitStatus == 0 ? std::string(18, ' ') + "SUCCESSFUL\n"
                            : std::string(20, ' ') + "FAILED\n";
    body += rule.c_str();
    body += "\n.\n";
    return body;
}

void TaskManager::mailRecipients(const RWEString& text, std::vector<RWEString>& accepted,
                                 std::vector<RWEString>& rejected) {
    RWETokenizer items(text);
    for (;;) {
        const RWEString item(items(" \t\n,"));
        if (item.isNull()) return;
        (plainAddress(item.str()) ? accepted : rejected).push_back(item);
    }
}

void TaskManager::taskEndNotification(TaskAction* action, int jobId, int waitStatus) {
    const RWEString recipients = action->emailNotification();
    if (recipients.isNull()) return;
    std::vector<RWEString> accepted, rejected;
    mailRecipients(recipients, accepted, rejected);
    for (const RWEString& r : rejected) logLine("Error. Invalid mail recipient ignored: " + r);
    if (accepted.empty()) return;
    // A mail that cannot go out is reported; the job's end stands.
    try {
        RWEString host;
        int port = 25;
        mailServer(host, port);
        IPESmtp smtp;
        smtp.setMailServer(host);
        smtp.setMailPort(port);
        smtp.setFrom(mailSender());
        smtp.initMessage();
        for (const RWEString& r : accepted) smtp.addTo(r);
        smtp.setText(mailBody(jobId, waitStatus, timeString()));
        smtp.send();
    } catch (const CvException& e) {
        logLine("Error. Unable to send job completion notification: " + e.asString());
    }
}

void TaskManager::terminateJob(const TaskMessage& m) {
    terminateChild(m.schedFK());
    record(m.schedFK(), -1, -1, 5, "Group terminated by user/system");
}

void TaskManager::terminateChild(int jobId) {
    TaskChildProcess* child = tcpFromJobId(jobId);
    if (!child) {
        logLine("Warning. Terminate Job. No such child for jobId: " + RWEString(jobId));
        return;
    }
    logLine("SENDING SIGTERM to process for jobId := " + RWEString(jobId));
    child->kill(SIGTERM);
}

void TaskManager::terminateTask(const TaskMessage& m) {
    sendToTask(m.taskId(), RWEString(m.schedFK()) + "|" + RWEString(m.messageCode()) +
                               "|Terminate requested by user/system");
}

int TaskManager::propagateShutdown() {
    logLine("Propagating shutdown to children...");
    for (int i = 0; i < numProcesses(); ++i) {
        auto* child = static_cast<TaskChildProcess*>(process(i));
        logLine("Task Manager shutdown is terminating jobId := " + RWEString(child->jobId()));
        child->kill(SIGTERM);
    }
    return numProcesses();
}

void TaskManager::failRunningJobs() {
    // Only what did not end by itself within its bound: an end that was reaped kept what
    // its program reported. Every one is killed before any row is written, so that a
    // failing row leaves none running.
    std::vector<std::pair<int, int>> left;  // job id, process id
    for (int i = 0; i < numProcesses(); ++i) {
        auto* child = static_cast<TaskChildProcess*>(process(i));
        if (child->pid() <= 0) continue;
        logLine("Task Manager shutdown is killing the process group of jobId := " +
                RWEString(child->jobId()) + ": it did not end in time");
        left.emplace_back(child->jobId(), child->pid());
        if (!child->killGroup(SIGKILL)) child->kill(SIGKILL);
        child->waitForDeath();
    }
    for (const auto& [job, pid] : left) record(job, -1, pid, 5, "cvtm shut down before job completed");
}

void TaskManager::cleanSchedulerTables() {
    logLine("Resetting scheduler tables (clean_tm_tables)...");
    processTM_Internal("<PROCEDURE Name='clean_tm_tables'/>");
}

void TaskManager::updateFailedJobStatus(int jobId, const RWEString& message,
                                        const RWEString& taskStatusText) {
    _messenger.updateTaskStatus(jobId, 5, taskStatusText);
    record(jobId, -1, -1, 5, message);
}

void TaskManager::updateSniped(int jobId, int status) {
    _messenger.snipe(jobId, status);
}
