#include "hubcore/stdiomessageforker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "gwinputs/messagefactory.h"
#include "gwmessages/messagekinds.h"
#include "hubtrace.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "paramsets/parameter.h"
#include "sockipc/socket.h"

extern char** environ;

namespace {

hubcore::TraceLevel forkerLevel("Trace.StdioMessageForker", "Trace.ExternalProcess");
hubcore::TraceLevel logLevel(TraceParameters{"Trace.ExternalProcessLog"});

// How long a child asked to stop (SIGINT) has before it is killed.
constexpr int kStopGraceMillis = 2000;

long long nowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int pidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
#else
    (void)pid;
    return -1;
#endif
}

// Through the process descriptor where there is one, so that the signal reaches exactly
// the child even when a reaper took it and its id was given to another process.
int sendSignal(pid_t pid, int pidFd, int sig) {
#ifdef SYS_pidfd_send_signal
    if (pidFd >= 0) return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidFd, sig, nullptr, 0));
#endif
    return ::kill(pid, sig);
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// 1 when the descriptor has an event for `events` before the deadline, 0 when the time
// ran out, -1 when waiting failed.
int await(int fd, short events, long long deadline) {
    for (;;) {
        long long left = deadline - nowMillis();
        if (left < 0) left = 0;
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (r > 0) return 1;
        if (r == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

// 1 all n bytes read, 0 the time ran out, -1 end of stream or failure.
int readExact(int fd, char* buffer, size_t n, long long deadline) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, buffer + got, n - got);
        if (r > 0) {
            got += static_cast<size_t>(r);
        } else if (r == 0) {
            return -1;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            const int w = await(fd, POLLIN, deadline);
            if (w <= 0) return w;
        } else {
            return -1;
        }
    }
    return 1;
}

// 1 all written, 0 the time ran out, -1 failure (a child that went away: EPIPE, no signal).
int writeExact(int fd, const char* buffer, size_t n, long long deadline) {
    size_t put = 0;
    while (put < n) {
        const ssize_t w = ::send(fd, buffer + put, n - put, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w >= 0) {
            put += static_cast<size_t>(w);
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            const int r = await(fd, POLLOUT, deadline);
            if (r <= 0) return r;
        } else {
            return -1;
        }
    }
    return 1;
}

std::string logDirectory() {
    std::string dir;
    if (GlobalCurrentConfig) {
        if (Parameter* p = GlobalCurrentConfig->parameter(StdioMessageForker::LogDirectoryParameter, 0, 0))
            dir = p->valueAsString(nullptr).str();
    }
    if (dir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        dir = tmp && *tmp ? tmp : "/tmp";
        dir += "/telvora-extlog-" + std::to_string(::geteuid());
    }
    return dir;
}

// The folder made 0700 when missing; true when it is a folder of this account that no
// other account may enter.
bool privateFolder(const std::string& dir, std::string& why) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        why = "cannot make " + dir + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        why = "cannot read " + dir + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        why = dir + " is not a private folder of this account";
        return false;
    }
    return true;
}

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Lifts a descriptor above 2 (close-on-exec), so that placing the child's standard
// output and error never overwrites it.
bool liftAboveStdio(int& fd) {
    if (fd > 2) return true;
    const int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (lifted < 0) return false;
    ::close(fd);
    fd = lifted;
    return true;
}

struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        ::posix_spawnattr_destroy(&attributes);
        ::posix_spawn_file_actions_destroy(&actions);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

const char* const StdioMessageForker::StdinArg = "-i";
const char* const StdioMessageForker::StdoutArg = "-o";
const char* const StdioMessageForker::OUT_SUFFIX = ".out";
const char* const StdioMessageForker::SYSTRASH = "/dev/null";
const char* const StdioMessageForker::LogDirectoryParameter = "ExternalProcess.LogDirectory";

StdioMessageForker::StdioMessageForker(int timeout, const RWEString& command)
    : _command(command), _timeout(timeout) {
    if (command.length() == 0 && forkerLevel.level() >= 1)
        std::fprintf(stderr, "ERROR: Command of Null Length specified\n");
    if (timeout < 0) {
        if (forkerLevel.level() >= 1)
            std::fprintf(stderr, "ERROR: Invalid value set for timeout - %d.\n", timeout);
        _timeout = 300;
        if (forkerLevel.level() >= 1) std::fprintf(stderr, "Resetting timeout to - %d\n", _timeout);
    }
}

StdioMessageForker::~StdioMessageForker() {
    if (forkerLevel.level() >= 1) {
        char line[64];
        std::snprintf(line, sizeof line, "Destroying instance - 0x%lx",
                      static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)));
        hubcore::trace("StdioMessageForker::~StdioMessageForker(..)", line);
    }
    if (_childPid != -1) stop();
    resetState();
}

bool StdioMessageForker::initialise() {
    if (!_initialised) _initialised = startExternalProcess();
    return _initialised;
}

bool StdioMessageForker::isValid() {
    return _initialised && _childPid > 0 && _writeFd >= 0 && _readFd >= 0 &&
           !remoteEndClosed(_writeFd) && !remoteEndClosed(_readFd);
}

void StdioMessageForker::setTimeout(int seconds) {
    if (seconds > 0) {
        _timeout = seconds;
    } else if (forkerLevel.level() >= 1) {
        std::fprintf(stderr, "ERROR: invalid value specified for timeout - %d. Not set.\n", seconds);
    }
}

bool StdioMessageForker::kill(int signal) {
    if (_childPid == -1) return false;
    const bool sent = sendSignal(_childPid, _pidFd, signal) == 0;
    closeFd(_writeFd);
    closeFd(_readFd);
    closeFd(_pidFd);
    _childPid = -1;
    return sent;
}

void StdioMessageForker::disconnect() {
    if (_childPid != -1) stop();
}

void StdioMessageForker::stop() {
    if (_childPid == -1) return;
    const pid_t pid = _childPid;
    int pidFd = _pidFd;
    _pidFd = -1;  // kept here until the child has ended
    sendSignal(pid, pidFd, SIGINT);
    kill(0);  // closes the exchange's descriptors and forgets the child
    // A child that ignores SIGINT is killed after the grace. Its end is only looked at: the
    // process reaper collects it.
    auto ended = [&](int millis) {
        const long long deadline = nowMillis() + millis;
        for (;;) {
            siginfo_t info{};
            const int flags = WEXITED | WNOHANG | WNOWAIT;
            const int r = pidFd >= 0 ? ::waitid(P_PIDFD, static_cast<id_t>(pidFd), &info, flags)
                                     : ::waitid(P_PID, static_cast<id_t>(pid), &info, flags);
            if (r != 0 || info.si_pid != 0) return true;  // ended, or already reaped
            const long long left = deadline - nowMillis();
            if (left <= 0) return false;
            pollfd p{pidFd, POLLIN, 0};
            if (pidFd >= 0)
                ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 50)));
            else
                ::usleep(20000);
        }
    };
    if (!ended(kStopGraceMillis)) {
        if (forkerLevel.level() >= 1)
            hubcore::trace("StdioMessageForker::stop()", "child ignored SIGINT; killing it");
        sendSignal(pid, pidFd, SIGKILL);
        ended(5000);
    }
    closeFd(pidFd);
}

void StdioMessageForker::resetState() {
    delete _response;
    _response = nullptr;
    delete _error;
    _error = nullptr;
}

void StdioMessageForker::copyResults(RWEString& response, RWEString& error) {
    static const char* const where = "StdioMessageForker::copyResults(..)";
    if (_response) {
        if (_response->isValid())
            _response->asString(response, DataContent::XML);
        else if (forkerLevel.level() >= 1)
            hubcore::trace(where, "ERROR: Invalid Response Object");
    }
    if (_error) {
        if (_error->isValid())
            _error->asString(error, DataContent::XML);
        else if (forkerLevel.level() >= 1)
            hubcore::trace(where, "ERROR: Invalid Error Object");
    }
}

bool StdioMessageForker::parseCommandLine(const RWEString& command, RWEString& program,
                                          std::vector<std::string>& args) {
    const std::string& text = command.str();
    std::vector<std::string> pieces;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
        size_t end = i;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\n' && text[end] != '\r')
            ++end;
        if (end > i) pieces.push_back(text.substr(i, end - i));
        i = end;
    }
    if (pieces.empty()) return false;
    program = RWEString(pieces.front());
    args.assign(pieces.begin() + 1, pieces.end());
    return true;
}

bool StdioMessageForker::startExternalProcess() {
    RWEString program;
    std::vector<std::string> args;
    if (!parseCommandLine(_command, program, args)) {
        _startError = "Command of Null Length specified";
        return false;
    }
    if (forkerLevel.level() >= 2) {
        std::string line = "Executing the following command... " + program.str();
        for (const std::string& a : args) line += " " + a;
        hubcore::trace("StdioMessageForker::startExternalProcess()", line);
    }
    const bool started = fork(program, args);
    if (!started && forkerLevel.level() >= 1)
        hubcore::trace("StdioMessageForker::startExternalProcess()",
                       ("ERROR: Failed to execute the command - " + _command + " (" + _startError + ")").str());
    return started;
}

int StdioMessageForker::openOutput(const std::string& programName) {
    _logFile.clear();
    if (logLevel.level() == 0) return ::open(SYSTRASH, O_WRONLY | O_CLOEXEC);
    const std::string dir = logDirectory();
    std::string why;
    if (!privateFolder(dir, why)) {
        _startError = RWEString("Failed to redirect stdout and stderr of subprocess, " + programName + ": " + why);
        return -1;
    }
    const std::string suffix = "_" + programName + OUT_SUFFIX;
    std::string name = dir + "/XXXXXX" + suffix;
    const int fd = ::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) {
        _startError = RWEString("Failed to redirect stdout and stderr of subprocess, " + programName + ": " +
                                std::strerror(errno));
        return -1;
    }
    _logFile = name;
    if (forkerLevel.level() >= 2)
        hubcore::trace("StdioMessageForker::redirectOutput(..)", "Outfilename=" + name);
    return fd;
}

bool StdioMessageForker::fork(const RWEString& program, const std::vector<std::string>& args) {
    static const char* const where = "StdioMessageForker::fork()";
    if (_childPid != -1) return false;
    _startError = RWEString();
    int request[2] = {-1, -1}, answer[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, request) != 0) {
        _startError = RWEString(std::string("no socket pair: ") + std::strerror(errno));
        return false;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, answer) != 0) {
        _startError = RWEString(std::string("no socket pair: ") + std::strerror(errno));
        closeFd(request[0]);
        closeFd(request[1]);
        return false;
    }
    int childIn = request[0], childOut = answer[1];
    int output = -1;
    auto closeAll = [&] {
        for (int* fd : {&request[0], &request[1], &answer[0], &answer[1], &output}) closeFd(*fd);
    };
    if (!liftAboveStdio(request[0]) || !liftAboveStdio(answer[1]) ||
        ::fcntl(answer[0], F_SETFL, ::fcntl(answer[0], F_GETFL) | O_NONBLOCK) != 0 ||
        ::fcntl(request[1], F_SETFL, ::fcntl(request[1], F_GETFL) | O_NONBLOCK) != 0) {
        _startError = RWEString(std::string("ERROR: setting stdin flags failed for forked command: ") +
                                std::strerror(errno));
        closeAll();
        return false;
    }
    childIn = request[0];
    childOut = answer[1];
    output = openOutput(baseName(program.str()));
    if (output < 0) {
        if (_startError.isNull()) _startError = RWEString(std::string("cannot open ") + SYSTRASH);
        closeAll();
        return false;
    }
    // The child's ends go to 3 and 4, the lower one first: both are above 2 and the
    // higher one is above 3, so no end is overwritten before it is placed.
    const int low = std::min(childIn, childOut), high = std::max(childIn, childOut);
    const int inTarget = childIn == low ? 3 : 4, outTarget = childOut == low ? 3 : 4;
    std::vector<std::string> words;
    words.push_back(program.str());
    words.insert(words.end(), args.begin(), args.end());
    words.push_back(StdoutArg);
    words.push_back(std::to_string(outTarget));
    words.push_back(StdinArg);
    words.push_back(std::to_string(inTarget));
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    SpawnSetup setup;
    ::posix_spawn_file_actions_adddup2(&setup.actions, output, 1);
    ::posix_spawn_file_actions_adddup2(&setup.actions, output, 2);
    ::posix_spawn_file_actions_adddup2(&setup.actions, low, 3);
    ::posix_spawn_file_actions_adddup2(&setup.actions, high, 4);
    ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 5);
    // The server blocks the signals it waits for on its signal thread; the program gets
    // an empty mask and default actions, so that SIGINT stops it.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGPIPE, SIGALRM, SIGCHLD, SIGHUP, SIGUSR1, SIGUSR2})
        sigaddset(&defaults, sig);
    ::posix_spawnattr_setsigmask(&setup.attributes, &none);
    ::posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    ::posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.data(), &setup.actions, &setup.attributes, argv.data(), environ);
    closeFd(request[0]);
    closeFd(answer[1]);
    closeFd(output);
    if (rc != 0) {
        _startError = RWEString("Couldn't execute: " + _command.str() + " (" + std::strerror(rc) + ")");
        if (forkerLevel.level() >= 1) hubcore::trace(where, _startError.str());
        closeAll();
        return false;
    }
    _childPid = pid;
    _pidFd = pidfdOpen(pid);
    _writeFd = request[1];
    _readFd = answer[0];
    if (forkerLevel.level() >= 1)
        hubcore::trace(where, "started " + std::to_string(pid) + " for " + _command.str());
    return true;
}

bool StdioMessageForker::remoteEndClosed(int descriptor) const {
    if (descriptor < 0) return false;
    pollfd p{descriptor, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char byte;
    const ssize_t r = ::recv(descriptor, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (r > 0) return false;
    return r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

int StdioMessageForker::communicate(const RWEString& request, RWEString& response, RWEString& error) {
    std::unique_ptr<CvQueryRequest> message(CvMessageFactory::makeQueryRequest(request));
    if (!message) return 0;
    if (!message->isValid()) {
        error = "ERROR: Invalid Query Request - " + request;
        return 0;
    }
    return communicate(*message, response, error);
}

int StdioMessageForker::communicate(const CvMessage& message, RWEString& response, RWEString& error) {
    if (!initialise()) {
        error = "Invalid Message Communicator Object";
        if (!_startError.isNull()) error += " - " + _startError;
        return 0;
    }
    resetState();
    int result = 0;
    if (isValid()) {
        RWEString text;
        if (message.asString(text, DataContent::XML)) {
            std::string frame(8, '\0');
            frame[0] = message.getMessageHeader().type;
            const uint32_t length = htonl(static_cast<uint32_t>(text.length()));
            std::memcpy(&frame[4], &length, 4);
            frame += text.str();
            const int sent = writeExact(_writeFd, frame.data(), frame.size(), nowMillis() + 1000LL * _timeout);
            if (sent == 1 && isValid()) {
                result = getResponse();
            } else if (sent != 1) {
                // A child that does not take its request is stopped like one that does
                // not answer: a half-written frame would garble the next exchange.
                if (forkerLevel.level() >= 1)
                    hubcore::trace("StdioMessageForker::communicate(..)",
                                   "request not taken; stopping the child");
                stop();
            }
        }
    }
    copyResults(response, error);
    return result;
}

int StdioMessageForker::readFrame(int fd, int millis, CvMessage*& message) {
    message = nullptr;
    const long long deadline = nowMillis() + millis;
    char head[8];
    const int r = readExact(fd, head, sizeof head, deadline);
    if (r <= 0) return r;
    Messagehdr header;
    header.type = head[0];
    header.reserved[0] = head[1];
    header.reserved[1] = head[2];
    header.reserved[2] = head[3];
    uint32_t length = 0;
    std::memcpy(&length, head + 4, 4);
    length = ntohl(length);
    if (!header.isValid() || length < 1 || length > 0x7fffffffU ||
        static_cast<int64_t>(length) > SocketSettings::maxPayload())
        return -1;
    header.length = static_cast<int>(length);
    std::vector<char> payload(static_cast<size_t>(length) + 1, '\0');
    const int p = readExact(fd, payload.data(), length, deadline);
    if (p <= 0) return p == 0 ? 0 : -1;
    message = CvMessageFactory::resolveMessage(header, payload.data());
    return message ? 1 : -1;
}

int StdioMessageForker::getResponse() {
    static const char* const where = "StdioMessageForker::getResponse()";
    CvMessage* message = nullptr;
    const int r = readFrame(_readFd, 1000 * _timeout, message);
    if (r == 0) {
        // Kept, the child's late answer would be read as the next request's.
        if (forkerLevel.level() >= 1)
            hubcore::trace(where, "no answer within " + std::to_string(_timeout) +
                                      " seconds; stopping the child");
        stop();
        return 0;
    }
    if (r < 0 || !message) {
        if (forkerLevel.level() >= 1) hubcore::trace(where, "ERROR: NULL message object");
        stop();
        return 0;
    }
    if (dynamic_cast<CvQueryResponse*>(message)) {
        if (forkerLevel.level() >= 1) hubcore::trace(where, "Query response message received");
        _response = message;
        return 1;
    }
    if (dynamic_cast<CvQueryError*>(message)) {
        if (forkerLevel.level() >= 1) hubcore::trace(where, "Query Error message received");
        _error = message;
        return 0;
    }
    if (dynamic_cast<CvMessageError*>(message)) {
        if (forkerLevel.level() >= 1) hubcore::trace(where, "Error message received");
        _error = message;
        return 0;
    }
    if (forkerLevel.level() >= 1)
        hubcore::trace(where, "unrecognized message received - " +
                                  std::to_string(message->getMessageHeader().signedType()));
    delete message;
    stop();
    return 0;
}
