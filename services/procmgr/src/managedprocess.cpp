#include "procmgr/managedprocess.h"

#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <string>
#include <ctime>
#include <vector>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/exception.h"
#include "procmgr/dataconflict.h"
#include "procmgr/processmanager.h"
#include "sysutil/childprocess.h"
#include "tracelog/trace.h"

namespace {

CvEnvironment pmTrace("CVPMTRACE");

void traceLife(const char* function, const RWEString& name, const void* self) {
    if (!pmTrace.isSet()) return;
    const RWEString message =
        name + " " + RWEString::format("0x%lx", reinterpret_cast<unsigned long>(self));
    CvTraceStatic::output(function, message.data());
}

// A fresh token of 128 random bits in hexadecimal.
RWEString freshToken() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            throw CvException("unable to make a rendezvous token");
        }
    }
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return RWEString(text.c_str());
}

}  // namespace

// ---- CvManagedProcess ----

CvManagedProcess::CvManagedProcess(const RWEString& name, CvProcessManager& owner)
    : _processManager(owner), _name(name) {
    traceLife("CvManagedProcess::CvManagedProcess", _name, this);
}

CvManagedProcess::~CvManagedProcess() {
    traceLife("CvManagedProcess::~CvManagedProcess", _name, this);
}

int CvManagedProcess::stopAndWait(int) {
    return stop();
}

void CvManagedProcess::processMessage(SmartPtr<CvXMLElement>) {}

void CvManagedProcess::setConnection(CvProcessConnection* connection) {
    if (_connection && connection)
        throw CvException("CvManagedProcess already associated with a connection: " + name());
    _connection = connection;
    if (_connection) sendLine("<RESPONSE Result=\"OK\"/>");
}

void CvManagedProcess::terminatedWithState(int) {
    _connection = nullptr;
}

int CvManagedProcess::matchesPID(int pid) {
    if (pid == -1) return 0;
    return pid == _pid ? 1 : 0;
}

int CvManagedProcess::matchesFD(int fd) {
    if (fd < 0 || !_connection) return 0;
    return _connection->fd() == fd ? 1 : 0;
}

void CvManagedProcess::sendLine(const RWEString& line) {
    if (!_connection || !_connection->ok()) return;
    *_connection << line.data();
}

void CvManagedProcess::send(const RWEString& message) {
    if (!_connection || !_connection->ok()) return;
    sendLine(xmlResponse(1, message));
}

void CvManagedProcess::sendFailure(const RWEString& message) {
    if (!_connection || !_connection->ok()) return;
    sendLine(xmlResponse(0, message));
}

void CvManagedProcess::unreadMessage(const RWEString& reason, CvXMLParser::StopReason stopped) {
    if (!sendsDependTables() || stopped != CvXMLParser::TooManyNodes) return;
    const RWEString refusal = cvdependtable::tooLarge(reason);
    log("refused data dependencies: " + refusal + "\n");
    sendFailure(refusal);
}

void CvManagedProcess::sendDone(RWEString) {
    throw CvException("CvManagedProcess::sendDone(RWEString msg) - invalid object");
}

RWEString CvManagedProcess::xmlResponse(int ok, RWEString message) {
    return "<RESPONSE Completed=\"" + timeString() + "\" Result=\"" + (ok ? "OK" : "ERROR") +
           "\" Message=\"" + CvXMLio::makeXMLString(message) + "\"/>";
}

int CvManagedProcess::setFailure(const RWEString& reason) {
    RWEString text(reason);
    for (const char c : {'\n', '\r', '\t'}) text.transposeInPlace(c, ' ');
    if (text == _failure) return 0;
    _failure = text;
    return 1;
}

RWEString CvManagedProcess::lookup(const RWEString& key) {
    return _processManager.lookup(key);
}

RWEString CvManagedProcess::passwordFile() {
    return _processManager.passwordFile();
}

int CvManagedProcess::dsTimeout() {
    return _processManager.dsTimeout();
}

void CvManagedProcess::log(const RWEString& text) {
    _processManager.logError((CvProcessManager::preamble() + text).data(), nullptr);
}

RWEString CvManagedProcess::resultResponse(int code, const RWEString& message) {
    CvXMLElement response(nullptr, "RESPONSE");
    response.setAttribute("Completed", timeString(), 0);
    response.setAttribute("Result", code == 1 ? "OK" : code == 0 ? "ERROR" : "DONE", 0);
    response.appendText(message);
    return CvXMLio::writeToString(&response, CvXMLio::XMLCompact);
}

RWEString CvManagedProcess::timeString() {
    std::tm now = CvTraceStatic::getCurrentTimestamp();
    char buffer[20];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &now);
    return buffer;
}

// ---- CvManagedChildProcess ----

CvManagedChildProcess::CvManagedChildProcess(RWEString name, CvProcessManager& owner)
    : CvManagedProcess(name, owner) {}

CvManagedChildProcess::~CvManagedChildProcess() = default;

int CvManagedChildProcess::pid() {
    return _child ? _child->pid() : -1;
}

int CvManagedChildProcess::matchesPID(int pid) {
    if (!_child) return 0;
    return _child->pid() == pid ? 1 : 0;
}

void CvManagedChildProcess::fork(RWOrdered& arguments) {
    std::vector<RWCString> texts;
    for (RWCollectable* item : arguments) {
        auto* text = dynamic_cast<RWCollectableString*>(item);
        texts.push_back(text ? RWCString(*text) : RWCString());
    }
    std::vector<char*> argv;
    for (RWCString& t : texts) argv.push_back(const_cast<char*>(t.data()));
    argv.push_back(nullptr);

    const RWEString token = freshToken();
    _startedChildEnded = 0;
    _terminated = 0;
    _child = processManager().createManagedChild();
    const char* program = texts.empty() ? "" : texts.front().data();
    int started = 0;
    try {
        // The token goes into the child's environment only: cvpm keeps none of its own.
        _child->addEnvironment("CV_PM_TOKEN", token);
        started = texts.empty() ? 0 : _child->fork(program, argv.data(), 0);
    } catch (...) {
        delete _child;
        _child = nullptr;
        _token = RWEString();
        throw;
    }
    if (!started) {
        delete _child;
        _child = nullptr;
        _token = RWEString();
        throw CvException(RWEString("Failed fork when trying to start: ") + program);
    }
    _token = token;
}

bool CvManagedChildProcess::matchesToken(const RWEString& token) const {
    if (!_child || _token.isNull() || token.length() != _token.length()) return false;
    // Compared without an early end, so that the time taken tells nothing of the token.
    unsigned char difference = 0;
    for (size_t i = 0; i < _token.length(); ++i)
        difference |= static_cast<unsigned char>(token.data()[i] ^ _token.data()[i]);
    return difference == 0;
}

void CvManagedChildProcess::logStart() {
    log("(" + name() + ") started.\n");
}

int CvManagedChildProcess::signalChild(int signal, const char* what) {
    if (!_child) return 0;
    log("(" + name() + ") " + what + RWEString(_child->pid()) + "\n");
    _child->kill(signal);
    return 1;
}

int CvManagedChildProcess::stop() {
    const int sent = signalChild(SIGTERM, "Sending SIGTERM to child process: ");
    if (sent) _terminated = 1;
    return sent;
}

int CvManagedChildProcess::kill() {
    return signalChild(SIGKILL, "Sending SIGKILL to child process: ");
}

void CvManagedChildProcess::waitForStop(int seconds) {
    // Time limits are measured on the monotonic clock, so that a step of the wall clock
    // neither cuts the wait short nor stretches it.
    const auto begun = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    };
    if (!running() || elapsed() >= seconds) return;
    do {
        ::sleep(1);
        processManager().doWait();
        if (!running()) return;
    } while (elapsed() < seconds);
}

int CvManagedChildProcess::stopAndWait(int seconds) {
    if (!running()) return 0;
    log("(" + name() + ") Signalling process to stop...\n");
    const int r = stop();
    log("(" + name() + ") Waiting for process to stop...\n");
    waitForStop(seconds);
    if (running()) {
        kill();
        waitForStop(seconds);
        if (running()) throw CvException("Error. Failed when trying to stop/kill " + name());
    }
    return r;
}

void CvManagedChildProcess::terminatedWithState(int status) {
    CvManagedProcess::terminatedWithState(status);
    _suspended = 0;
    _child = nullptr;
    _startedChildEnded = 1;
    _token = RWEString();
    const int low = status & 0xff;
    const int next = (status >> 8) & 0xff;
    const int terminated = _terminated;
    _terminated = 0;
    RWEString description;
    // A child that stop() sent SIGTERM ended by the stop cvpm asked for, however it exits:
    // a program that ends with a status of its own on a termination signal (the sentry's
    // 5), or on the second one of a shutdown (a data server's 255), did not fail.
    if (low != 0 && next == 0)
        description = " stopped by signal := " + RWEString(status & 0x7f);
    else if (low == 0 && next != 0 && terminated)
        description = " stopped by signal := " + RWEString(SIGTERM) + " (exit " + RWEString(next) + ")";
    else if (low == 0)
        description = next != 0 ? "bad exit " + RWEString(next) : RWEString("clean exit");
    _lastEnd = description.stripWhiteSpace(RWCString::leading);
    log("(" + name() + ") process terminated: " + description + "\n");
}
