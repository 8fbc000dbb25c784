#include "sysutil/childprocess.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "childsupport.h"
#include "kitext/exception.h"
#include "tracelog/output.h"
#include "tracelog/trace.h"

using sysutil::ChildMessage;

namespace {

CvEnvironment managerTrace("CV_CHILDPROCESS_MANAGER_TRACE");

bool canRun(const RWEString& path) {
    return ::access(path.data(), R_OK | X_OK) == 0;
}

// "errno = <n> (<text>)", the second line of the parent's failure messages.
RWEString errnoLine(int err) {
    return RWEString::format("errno = %d (%s)", err, cvErrnoText(err));
}

void reportForkFailure(std::ostream& os, const RWEString& path, int err) {
    cvWriteLine(os, "Error: ChildProcess::fork(), name = " + path + " vfork returned -1, " +
                        errnoLine(err));
}

// The message a child writes when its exec fails, prepared before the fork.
ChildMessage execFailureMessage(const RWEString& path) {
    return ChildMessage("Error: ChildProcess::fork(), name = " + path.str() +
                        " execvp returned -1, errno = ");
}

// The pointers of an environment block (null-terminated), made before the fork.
std::vector<char*> environmentPointers(std::vector<std::string>& entries) {
    std::vector<char*> pointers;
    if (entries.empty()) return pointers;
    for (std::string& e : entries) pointers.push_back(e.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Child side: runs the program (searched along PATH), with the environment when one is
// given, or writes why not and exits with 1.
[[noreturn]] void execOrExit(const char* path, char* const* argv, ChildMessage& failed,
                             const std::vector<char*>& environment) {
    sysutil::resetSignals();
    if (environment.empty())
        ::execvp(path, argv);
    else
        ::execvpe(path, argv, environment.data());
    failed.exitWithError(errno);
}

}  // namespace

// ---- ChildProcess ----

ChildProcess::ChildProcess(ChildProcessManager* manager) : RWCollectableInt(-1), _manager(manager) {
    if (_manager) _manager->addProcess(this);
}

ChildProcess::~ChildProcess() {
    if (_manager) _manager->removeProcess(this);
}

int ChildProcess::checkFileExecutable(const char* path) {
    const RWEString name = path ? path : "";
    if (name.isNull()) {
        errno = ENOENT;
        return 0;
    }
    if (name[0] == '/' || (name.length() >= 3 &&
                           (name.view().substr(0, 2) == "./" || name.view().substr(0, 3) == "../")))
        return canRun(name) ? 1 : 0;

    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    if (!cwd)
        throw CvException(RWEString("Failed to get Current Working Directory: ") +
                          cvErrnoText(errno));
    const char* env = std::getenv("PATH");
    const RWEString searchPath = env ? env : "";
    int lastError = ENOENT;
    size_t start = 0;
    while (start <= searchPath.length()) {
        size_t end = searchPath.first(':', start);
        if (end == RW_NPOS) end = searchPath.length();
        const RWEString entry(searchPath.data() + start, end - start);
        start = end + 1;
        if (entry.isNull()) continue;
        const RWEString candidate = (entry[0] == '/' || entry[0] == '.')
                                        ? entry + "/" + name
                                        : RWEString(cwd.get()) + "/" + entry + "/" + name;
        if (canRun(candidate)) return 1;
        lastError = errno;
    }
    errno = lastError;
    return 0;
}

void ChildProcess::reportNotExecutable(const char* path, int err) {
    cvWriteLine(errorStream(),
                RWEString("Error: ChildProcess::fork() unable to find/execute file ") + path +
                    "\n" + errnoLine(err));
}

int ChildProcess::fork(const char* path, char* const* argv, int wait) {
    setName(path);
    if (managerTrace) {
        RWEString args;
        for (char* const* a = argv; a && *a; ++a) args += RWEString(*a) + " ";
        CvTraceStatic::output("ChildProcess::fork()", args.data());
    }
    if (!checkFileExecutable(path)) {
        reportNotExecutable(path, errno);
        return 0;
    }
    ChildMessage execFailed = execFailureMessage(_name);
    std::vector<std::string> entries = childEnvironment();
    const std::vector<char*> environment = environmentPointers(entries);
    const pid_t pid = ::fork();
    if (pid < 0) {
        reportForkFailure(errorStream(), _name, errno);
        return 0;
    }
    if (pid == 0) {
        execOrExit(path, argv, execFailed, environment);
    }
    setPid(pid);
    if (wait) waitForDeath();
    return 1;
}

void ChildProcess::addEnvironment(const RWEString& name, const RWEString& value) {
    const std::string prefix = name.str() + "=";
    _environment.erase(std::remove_if(_environment.begin(), _environment.end(),
                                      [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }),
                       _environment.end());
    _environment.push_back(prefix + value.str());
}

std::vector<std::string> ChildProcess::childEnvironment() const {
    std::vector<std::string> entries;
    if (_environment.empty()) return entries;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& added : _environment)
            if (added.rfind(name, 0) == 0) replaced = true;
        if (!replaced) entries.push_back(entry);
    }
    entries.insert(entries.end(), _environment.begin(), _environment.end());
    return entries;
}

int ChildProcess::kill(int signal) {
    if (pid() <= 0) return 0;
    return ::kill(pid(), signal) == 0 ? 1 : 0;
}

int ChildProcess::running() {
    return pid() > 0 ? 1 : 0;
}

void ChildProcess::died() {
    setPid(-1);
}

std::ostream& ChildProcess::errorStream() {
    return _manager ? _manager->errorStream() : std::cerr;
}

int ChildProcess::waitForDeath() {
    if (pid() == -1) return 1;
    for (;;) {
        const pid_t r = ::waitpid(pid(), nullptr, 0);
        if (r == pid() || (r < 0 && errno != EINTR)) break;
    }
    setPid(-1);
    return 1;
}

// ---- ChildProcessManager ----

ChildProcessManager::ChildProcessManager(int killOnDestroy) : _killOnDestroy(killOnDestroy) {}

ChildProcessManager::~ChildProcessManager() {
    if (_killOnDestroy) ChildProcessManager::kill(SIGTERM);
    // Each child's destructor calls removeProcess, so walk a copy.
    const std::vector<ChildProcess*> children = _children;
    for (ChildProcess* c : children) delete c;
}

int ChildProcessManager::kill(int signal) {
    int sent = 0;
    for (ChildProcess* c : _children) sent += c->kill(signal);
    return sent;
}

int ChildProcessManager::numProcesses() {
    return static_cast<int>(_children.size());
}

int ChildProcessManager::numProcessesRunning() {
    return static_cast<int>(std::count_if(_children.begin(), _children.end(),
                                          [](ChildProcess* c) { return c->running() == 1; }));
}

void ChildProcessManager::addProcess(ChildProcess* child) {
    _children.push_back(child);
}

void ChildProcessManager::removeProcess(ChildProcess* child) {
    const auto it = std::find(_children.begin(), _children.end(), child);
    if (it != _children.end()) _children.erase(it);
}

ChildProcess* ChildProcessManager::createManagedChild() {
    return new ChildProcess(this);
}

std::ostream& ChildProcessManager::errorStream() {
    return std::cerr;
}

int ChildProcessManager::removeByPID(int pid) {
    ChildProcess* child = findProcess(pid);
    if (!child) return 0;
    delete child;
    return 1;
}

ChildProcess* ChildProcessManager::findProcess(int pid) {
    for (ChildProcess* c : _children)
        if (c->pid() == pid) return c;
    return nullptr;
}

// ---- pipe children ----

ReadPipeChildProcess::ReadPipeChildProcess(ChildProcessManager* manager)
    : ReadPipeChildProcess(manager, 0) {}

ReadPipeChildProcess::ReadPipeChildProcess(ChildProcessManager* manager, int mode)
    : ChildProcess(manager), _pipeMode(mode) {}

ReadPipeChildProcess::~ReadPipeChildProcess() {
    closeReadPipe();
    closeWritePipe();
}

WritePipeChildProcess::WritePipeChildProcess(ChildProcessManager* manager)
    : ReadPipeChildProcess(manager, 1) {}

ReadWritePipeChildProcess::ReadWritePipeChildProcess(ChildProcessManager* manager)
    : ReadPipeChildProcess(manager, 2) {}

void ReadPipeChildProcess::closeReadPipe() {
    sysutil::closeFd(_readPipe);
}

void ReadPipeChildProcess::closeWritePipe() {
    sysutil::closeFd(_writePipe);
}

int ReadPipeChildProcess::fork(const char* path, char* const* argv, int) {
    setName(path);
    closeReadPipe();
    closeWritePipe();
    setPid(-1);
    if (!checkFileExecutable(path)) {
        reportNotExecutable(path, errno);
        return 0;
    }
    const bool wantOutput = _pipeMode == 0 || _pipeMode == 2;
    const bool wantInput = _pipeMode == 1 || _pipeMode == 2;
    int out[2] = {-1, -1};  // A: the child's standard output and error
    int in[2] = {-1, -1};   // B: the child's standard input
    if (wantOutput && sysutil::makePipe(out) != 0) {
        const int err = errno;
        cvWriteLine(errorStream(),
                    "Error: PipeChildProcess::fork() unable to create read pipe for file " +
                        name() + "\n" + errnoLine(err));
        return 0;
    }
    if (wantInput && sysutil::makePipe(in) != 0) {
        const int err = errno;
        cvWriteLine(errorStream(),
                    "Error: PipeChildProcess::fork() unable to  create write pipe for file " +
                        name() + "\n" + errnoLine(err));
        sysutil::closeFd(out[0]);
        sysutil::closeFd(out[1]);
        return 0;
    }
    ChildMessage execFailed = execFailureMessage(name());
    std::vector<std::string> entries = childEnvironment();
    const std::vector<char*> environment = environmentPointers(entries);
    const pid_t pid = ::fork();
    if (pid < 0) {
        reportForkFailure(errorStream(), name(), errno);
        for (int* fd : {&out[0], &out[1], &in[0], &in[1]}) sysutil::closeFd(*fd);
        return 0;
    }
    if (pid == 0) {
        // Every pipe end is close-on-exec; only the copies on 0-2 survive the exec.
        const int outEnd = wantOutput ? sysutil::liftAbove(out[1], 2) : -1;
        const int inEnd = wantInput ? sysutil::liftAbove(in[0], 2) : -1;
        if (outEnd >= 0) {
            ::dup2(outEnd, STDOUT_FILENO);
            ::dup2(outEnd, STDERR_FILENO);
        }
        if (inEnd >= 0) ::dup2(inEnd, STDIN_FILENO);
        execOrExit(path, argv, execFailed, environment);
    }
    sysutil::closeFd(out[1]);
    sysutil::closeFd(in[0]);
    _readPipe = out[0];
    _writePipe = in[1];
    setPid(pid);
    return 1;
}

// ---- Chat ----

std::atomic<Chat*> Chat::chatter{nullptr};

namespace {

// Appends `value` formatted as one printf integer conversion; async-signal-safe.
size_t formatInt(char* out, size_t room, long value, char conv, bool left, bool zero, bool plus,
                 int width) {
    char digits[32];
    int n = 0;
    const bool negative = (conv == 'd' || conv == 'i') && value < 0;
    unsigned long v = negative ? 0UL - static_cast<unsigned long>(value)
                      : (conv == 'd' || conv == 'i')
                          ? static_cast<unsigned long>(value)
                          : static_cast<unsigned long>(static_cast<unsigned>(value));
    const unsigned base = (conv == 'x' || conv == 'X') ? 16 : conv == 'o' ? 8 : 10;
    const char* set = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    if (conv == 'c') {
        digits[n++] = static_cast<char>(value);
    } else {
        do {
            digits[n++] = set[v % base];
            v /= base;
        } while (v && n < 30);
    }
    const char sign = negative ? '-' : (plus && (conv == 'd' || conv == 'i')) ? '+' : 0;
    const int body = n + (sign ? 1 : 0);
    const int pad = width > body ? width - body : 0;
    size_t len = 0;
    auto put = [&](char c) {
        if (len < room) out[len++] = c;
    };
    if (!left && !zero)
        for (int i = 0; i < pad; ++i) put(' ');
    if (sign) put(sign);
    if (!left && zero)
        for (int i = 0; i < pad; ++i) put('0');
    while (n > 0) put(digits[--n]);
    if (left)
        for (int i = 0; i < pad; ++i) put(' ');
    return len;
}

// printf with the four progress values as integer arguments; async-signal-safe.
size_t formatProgress(char* out, size_t room, const char* format, const long values[4]) {
    size_t len = 0;
    int next = 0;
    for (const char* p = format; *p && len < room; ++p) {
        if (*p != '%') {
            out[len++] = *p;
            continue;
        }
        const char* start = p++;
        if (*p == '%') {
            out[len++] = '%';
            continue;
        }
        bool left = false, zero = false, plus = false;
        for (; *p == '-' || *p == '0' || *p == '+' || *p == ' ' || *p == '#'; ++p) {
            left = left || *p == '-';
            zero = zero || *p == '0';
            plus = plus || *p == '+';
        }
        int width = 0;
        for (; *p >= '0' && *p <= '9'; ++p) width = width < 1000 ? width * 10 + (*p - '0') : width;
        while (*p == 'l' || *p == 'h') ++p;
        const char conv = *p;
        if (conv && std::string_view("diuxXoc").find(conv) != std::string_view::npos) {
            const long v = next < 4 ? values[next] : 0;
            ++next;
            len += formatInt(out + len, room - len, v, conv, left, zero, plus, width);
        } else {
            // Not an integer conversion: written as it stands.
            for (const char* q = start; q <= p && *q && len < room; ++q) out[len++] = *q;
        }
        if (!*p) break;
    }
    return len;
}

}  // namespace

Chat::Chat(const char* format, int second, int intervalSeconds, int enabledFlag)
    : progress{0, second, 0, 0},
      enabled(enabledFlag),
      _progressFormat(format),
      _previous(chatter.exchange(this)) {
    struct sigaction sa {};
    sa.sa_handler = &Chat::chatfn;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGALRM, &sa, &_savedHandler);
    itimerval t{};
    t.it_value.tv_usec = 250000;
    t.it_interval.tv_sec = intervalSeconds > 0 ? intervalSeconds : 0;
    ::setitimer(ITIMER_REAL, &t, &_savedTimer);
}

Chat::~Chat() {
    chatter.store(_previous);
    ::sigaction(SIGALRM, &_savedHandler, nullptr);
    ::setitimer(ITIMER_REAL, &_savedTimer, nullptr);
}

void Chat::chatfn(int) {
    const int savedErrno = errno;
    Chat* c = chatter.load();
    if (c && c->enabled && c->_progressFormat) {
        const long values[4] = {c->progress[0], c->progress[1], c->progress[2], c->progress[3]};
        char line[512];
        const size_t n = formatProgress(line, sizeof line, c->_progressFormat, values);
        for (size_t done = 0; done < n;) {
            const ssize_t w = ::write(STDERR_FILENO, line + done, n - done);
            if (w <= 0) break;
            done += static_cast<size_t>(w);
        }
    }
    errno = savedErrno;
}
