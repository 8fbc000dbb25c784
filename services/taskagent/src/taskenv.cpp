#include "taskagent/taskenv.h"

#include <csignal>
#include <cstdlib>
#include <iostream>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kit/time.h"
#include "kitext/zlib.h"
#include "sockipc/dispatcher.h"
#include "sysutil/args.h"
#include "tracelog/output.h"
#include "tracelog/trace.h"
#include "kit/leadingnumber.h"

TaskEnv::TaskEnv(Selector* selector) : _selector(selector) {
    for (int sig : {SIGQUIT, SIGILL, SIGINT, SIGTERM, SIGABRT, SIGFPE}) signal(sig);
    std::signal(SIGPIPE, SIG_IGN);
    if (__envCVDevelopment.intValue() == 0) {
        signal(SIGSEGV);
        signal(SIGBUS);
    }
}

TaskEnv::~TaskEnv() {
    resign();
    tidy();
    closeLink();
}

void TaskEnv::tidy() {
    _killed = 1;
}

void TaskEnv::tidyAndDie(int sig) {
    tidy();
    dieBySignal(sig);
}

void TaskEnv::catch_quit() { tidyAndDie(SIGQUIT); }
void TaskEnv::catch_ill() { tidyAndDie(SIGILL); }
void TaskEnv::catch_int() { tidyAndDie(SIGINT); }
void TaskEnv::catch_term() { tidyAndDie(SIGTERM); }
void TaskEnv::catch_segv() { tidyAndDie(SIGSEGV); }
void TaskEnv::catch_bus() { tidyAndDie(SIGBUS); }
void TaskEnv::catch_other(int sig) { tidyAndDie(sig); }

int TaskEnv::startup(Args& args) {
    if (!parseArgs(args)) return ok();
    if (!startLogFile()) return ok();
    if (_socket < 0) {
        logError((preamble() + "Error. No argument supplied for parent task manager socket fd.\n")
                     .data(),
                 nullptr);
        return ok();
    }
    _link = std::make_unique<TalkerStream>(_socket, _selector, *this);
    // The stream owns the descriptor from now on; programs this task starts must not
    // inherit the link, or cvtm would not see it close when the task ends.
    _link->ownsfd = 1;
    if (_link->ok()) SocketBase::closeOnExec(_socket);
    if (!ok()) {
        closeLink();
        return ok();
    }
    const int ready = waitForMessage(1000);
    if (ready > 0) {
        const RWEString greeting = fetchMessage();
        log((preamble() + "Received greeting message from task manager: " + greeting + "\n").data(),
            2);
        return ok();
    }
    processListenError(ready);
    closeLink();
    return ok();
}

int TaskEnv::ok() {
    return !_killed && _link && _link->ok() ? 1 : 0;
}

void TaskEnv::log(const char* text, VerbosityLevel level) {
    if (level > _verbosity) return;
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    std::ostream& os = errorStream();
    if (text) os << text;
    os.flush();
}

ErrorResponse TaskEnv::logError(const char* text, const char*) {
    log(text, 1);
    return ErrorResponse(1, 0);
}

std::ostream& TaskEnv::errorStream() {
    std::ostream* file = fileStream();
    return file ? *file : std::cerr;
}

RWEString TaskEnv::preamble() {
    return RWTime::now().asString("%Y-%m-%d %H:%M:%S") + ": ";
}

int TaskEnv::send(RWEString text) {
    if (_link && ok() && !text.isNull()) _link->send(text);
    return ok();
}

int TaskEnv::parseArg(Arg& arg) {
    const RWEString& name = arg.name();
    const RWEString value = arg.value();
    if (name == "-socket") {
        if (value.isNull()) {
            logError((preamble() + "Error! -socket argument must have an associated file descriptor.\n")
                         .data(),
                     nullptr);
            return 0;
        }
        _socket = rwLeadingInt(value.data());
        return 1;
    }
    if (name == "-taskType") {
        _taskType = rwLeadingInt(value.data());
        return 1;
    }
    if (name == "-l") {
        _logFileName = value;
        return 1;
    }
    if (name == "-h" || name == "-?") {
        doUsage();
        std::cout.flush();
        std::cerr.flush();
        std::exit(0);
    }
    logError((preamble() + "Error! unrecognized parameter: " + name + " " + value).data(), nullptr);
    return 0;
}

int TaskEnv::parseArgs(Args& args) {
    for (size_t i = 0; i < args.entries(); ++i) {
        if (!parseArg(*args.argAt(i))) {
            _exitStatus = -1;
            return 0;
        }
    }
    return 1;
}

int TaskEnv::sendStatus(int first, int code, RWEString text) {
    RWEString line = RWEString(std::to_string(first)) + "|" + RWEString(std::to_string(code));
    if (!text.isNull()) line += "|" + text;
    return send(line);
}

int TaskEnv::waitForMessage(int milliseconds) {
    if (!_link || !ok()) return -1;
    const int ready = _link->select(static_cast<unsigned long>(milliseconds < 0 ? 0 : milliseconds));
    if (ready > 0 && _link->remoteEndClosed()) {
        _link->disconnect();
        return -1;
    }
    return ready < 0 ? -1 : ready;
}

RWEString TaskEnv::fetchMessage() {
    RWEString text;
    if (_link) *_link >> text;
    return text;
}

CvXMLElement* TaskEnv::fetchXML() {
    if (!_link || !ok()) return nullptr;
    char* payload = _link->getmsg();
    const Messagehdr header = _link->hdr;
    if (!payload && !_link->ok()) return nullptr;
    const std::unique_ptr<char[]> owned(payload);
    RWEString text;
    if (payload) text = RWEString(RWCString(payload, static_cast<size_t>(header.length)));
    if (header.type == static_cast<char>(MT_COMPRESSED)) {
        bool inflated = false;
        text = RWEString(ZLIB::decompress(text, 0, &inflated));
        if (!inflated) return nullptr;
    }
    return CvXMLio::elementFromString(text);
}

void TaskEnv::processListenError(int waitResult) {
    if (waitResult == 0)
        logError((preamble() + "Timed out waiting for data from cvtm\n").data(), nullptr);
    else if (waitResult < 0)
        logError((preamble() + "Broken connection waiting for data from cvtm\n").data(), nullptr);
}

void TaskEnv::loopback(bool echoPreamble) {
    if (!sendStatus(-1, kLoopback, "ECHO ECHo ECho Echo echo")) return;
    const int ready = waitForMessage(60000);
    if (ready > 0) {
        const RWEString echo = fetchMessage();
        log(((echoPreamble ? preamble() : RWEString()) + "Received loopback echo from task manager: " + echo + "\n").data(), 2);
        return;
    }
    processListenError(ready);
}

int TaskEnv::setExitStatus(int status) {
    const int previous = _exitStatus;
    _exitStatus = status;
    return previous;
}

int TaskEnv::startLogFile() {
    if (_logFileName.isNull()) return 1;
    return openLog(_logFileName.data(), false) ? 1 : 0;
}

void TaskEnv::closeLink() {
    _link.reset();
}
