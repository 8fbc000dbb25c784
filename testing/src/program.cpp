#include "testing/program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "testing/peer.h"

extern char** environ;

namespace tvtest {

namespace {

// Both ends of a pipe, closed with the object unless released.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    void closeRead() {
        if (read >= 0) ::close(read);
        read = -1;
    }
    void closeWrite() {
        if (write >= 0) ::close(write);
        write = -1;
    }
    bool ok() const { return read >= 0 && write >= 0; }
};

// posix_spawn file actions, destroyed with the object.
struct Actions {
    posix_spawn_file_actions_t a;
    Actions() { posix_spawn_file_actions_init(&a); }
    ~Actions() { posix_spawn_file_actions_destroy(&a); }
};

pid_t spawn(const std::vector<std::string>& args, Actions& actions) {
    if (args.empty()) return -1;
    Argv argv(args);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0].c_str(), &actions.a, nullptr, argv.get(), environ) != 0)
        return -1;
    return pid;
}

// Under TELVORA_OTHER_USER_REQUIRED=1 a test that would skip for want of another user fails.
void requireOtherUser(bool can, const char* what) {
    const char* required = std::getenv("TELVORA_OTHER_USER_REQUIRED");
    if (!can && required && std::string(required) == "1")
        ADD_FAILURE() << "TELVORA_OTHER_USER_REQUIRED=1, but this test cannot " << what
                      << " (it needs root, /usr/bin/setpriv, and a checkout and build tree that user "
                      << kOtherUid << " can read)";
}

}  // namespace

void sleepMillis(int millis) {
    std::this_thread::sleep_for(std::chrono::milliseconds(millis));
}

long long steadyMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::vector<std::string> asOtherUser(std::vector<std::string> args) {
    return asUser(kOtherUid, std::move(args));
}

std::vector<std::string> asUser(long uid, std::vector<std::string> args) {
    const std::string id = std::to_string(uid);
    std::vector<std::string> out{"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id,
                                 "--clear-groups", "--"};
    out.insert(out.end(), args.begin(), args.end());
    return out;
}

std::string ownNetwork() {
    if (::geteuid() != 0) return "a network namespace needs root";
    const char* ip = ::access("/usr/sbin/ip", X_OK) == 0 ? "/usr/sbin/ip" : "/sbin/ip";
    if (::access(ip, X_OK) != 0) return "no ip program";
    if (::unshare(CLONE_NEWNET) != 0) return std::string("no network namespace: ") + std::strerror(errno);
    for (const std::vector<std::string>& step :
         {std::vector<std::string>{ip, "link", "set", "lo", "up"},
          std::vector<std::string>{ip, "route", "add", "local", "10.9.0.0/24", "dev", "lo"}}) {
        const ProgramRun run = runProgram(step);
        if (run.status != 0) return "the namespace's network was not made: " + run.err;
    }
    return "";
}

bool canRunAsOtherUser() {
    // That user must also reach the tests' programs and scripts: a checkout in a private
    // folder is out of its reach, and its tests then skip.
    static const bool can = [] {
        if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) return false;
        std::vector<std::string> paths{"/proc/self/exe"};
        char exe[4096];
        const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0) return false;
        paths[0] = std::string(exe, static_cast<size_t>(n));
        if (const char* source = std::getenv("TELVORA_SOURCE_DIR")) paths.push_back(std::string(source) + "/CMakeLists.txt");
        for (const std::string& path : paths) {
            ProgramOptions options;
            options.limitMillis = kBoundMillis;
            if (runProgram(asOtherUser({"/usr/bin/test", "-r", path}), options).status != 0) return false;
        }
        return true;
    }();
    requireOtherUser(can, "run a program as another user");
    return can;
}

std::string otherUsersPython() {
    static const std::string found = [] {
        if (!canRunAsOtherUser()) return std::string();
        for (const std::string& python : {std::string(python3()), std::string("/usr/bin/python3")}) {
            ProgramOptions options;
            options.limitMillis = kBoundMillis;
            if (runProgram(asOtherUser({python, "-c", "pass"}), options).status == 0) return python;
        }
        return std::string();
    }();
    requireOtherUser(!found.empty(), "run python3 as another user");
    return found;
}

bool canSwitchUser() {
    const bool can = ::geteuid() == 0;
    requireOtherUser(can, "switch to another user");
    return can;
}

ProgramRun runProgram(const std::vector<std::string>& args, const ProgramOptions& options) {
    ProgramRun run;
    Pipe in, out, err;
    if (!in.ok() || !out.ok() || !err.ok()) {
        ADD_FAILURE() << "no pipes for " << (args.empty() ? "" : args[0]);
        return run;
    }
    Actions actions;
    posix_spawn_file_actions_adddup2(&actions.a, in.read, 0);
    posix_spawn_file_actions_adddup2(&actions.a, out.write, 1);
    posix_spawn_file_actions_adddup2(&actions.a, options.mergeErr ? out.write : err.write, 2);
    const pid_t pid = spawn(args, actions);
    in.closeRead();
    out.closeWrite();
    err.closeWrite();
    if (pid < 0) {
        ADD_FAILURE() << "cannot start " << (args.empty() ? "(no program)" : args[0]);
        return run;
    }
    run.started = true;
    if (options.input.empty()) in.closeWrite();
    if (in.write >= 0) ::fcntl(in.write, F_SETFL, O_NONBLOCK);

    // Standard input, output and error until both outputs end or the limit passes.
    size_t written = 0;
    const long long deadline = steadyMillis() + options.limitMillis;
    std::string* sinks[2] = {&run.out, &run.err};
    int* fds[2] = {&out.read, &err.read};
    while (out.read >= 0 || err.read >= 0) {
        const long long left = deadline - steadyMillis();
        if (left <= 0) {
            run.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd p[3] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}, {in.write, POLLOUT, 0}};
        if (::poll(p, 3, static_cast<int>(left)) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (*fds[i] < 0 || p[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(*fds[i], buffer, sizeof buffer);
            if (n > 0)
                sinks[i]->append(buffer, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR) {
                ::close(*fds[i]);
                *fds[i] = -1;
            }
        }
        if (in.write >= 0 && p[2].revents != 0) {
            const ssize_t n =
                ::write(in.write, options.input.data() + written, options.input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            if (n < 0 && errno != EAGAIN && errno != EINTR) in.closeWrite();
            if (written == options.input.size()) in.closeWrite();
        }
    }
    in.closeWrite();

    // The outputs may end before the child does: it still gets the rest of the limit.
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid, &status, WNOHANG)) == 0 && steadyMillis() < deadline) sleepMillis(2);
    if (r == 0) {
        run.timedOut = true;
        ::kill(pid, SIGKILL);
        r = ::waitpid(pid, &status, 0);
    }
    if (r == pid) {
        if (WIFEXITED(status) && !run.timedOut) run.status = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    }
    return run;
}

Child::Child(const std::vector<std::string>& args, const std::string& errFile) {
    Pipe out;
    if (!out.ok()) return;
    Actions actions;
    posix_spawn_file_actions_adddup2(&actions.a, out.write, 1);
    if (!errFile.empty())
        posix_spawn_file_actions_addopen(&actions.a, 2, errFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    else
        posix_spawn_file_actions_adddup2(&actions.a, out.write, 2);
    _pid = spawn(args, actions);
    out.closeWrite();
    _out = out.read;
    out.read = -1;
}

Child::~Child() {
    stop();
    if (_out >= 0) ::close(_out);
}

std::string Child::readLine(int seconds) {
    const long long deadline = steadyMillis() + seconds * 1000LL;
    for (;;) {
        const size_t nl = _buffer.find('\n');
        if (nl != std::string::npos) {
            std::string line = _buffer.substr(0, nl);
            _buffer.erase(0, nl + 1);
            return line;
        }
        const long long left = deadline - steadyMillis();
        if (left <= 0 || !readMore(static_cast<int>(left))) return "";
    }
}

bool Child::awaitText(const std::string& marker, int seconds) {
    const long long deadline = steadyMillis() + seconds * 1000LL;
    for (;;) {
        const size_t at = _buffer.find(marker);
        if (at != std::string::npos) {
            _buffer.erase(0, at + marker.size());
            return true;
        }
        const long long left = deadline - steadyMillis();
        if (left <= 0 || !readMore(static_cast<int>(left))) return false;
    }
}

std::string Child::rest() {
    std::string text;
    text.swap(_buffer);
    return text;
}

int Child::finish(int seconds, std::string* output) {
    const long long deadline = steadyMillis() + seconds * 1000LL;
    for (;;) {
        const long long left = deadline - steadyMillis();
        if (left <= 0 || !readMore(static_cast<int>(left))) break;
    }
    if (output) *output = _buffer;
    const long long left = deadline - steadyMillis();
    return stop(left > 0 ? static_cast<int>(left) : 0);
}

int Child::stop(int graceMs) {
    if (_pid <= 0) return _status;
    auto waitFor = [this](int& status, int ms) {
        for (int waited = 0;; waited += 10) {
            const pid_t r = ::waitpid(_pid, &status, WNOHANG);
            if (r != 0 || waited >= ms) return r;
            sleepMillis(10);
        }
    };
    int status = 0;
    pid_t r = waitFor(status, graceMs);
    if (r == 0) {
        ::kill(_pid, SIGTERM);
        r = waitFor(status, 10000);
    }
    if (r == 0) {
        ::kill(_pid, SIGKILL);
        r = ::waitpid(_pid, &status, 0);
    }
    _pid = -1;
    _waitStatus = status;
    _status = r > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return _status;
}

bool Child::readMore(int milliseconds) {
    if (_out < 0) return false;
    pollfd p{_out, POLLIN, 0};
    if (::poll(&p, 1, milliseconds) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::read(_out, buf, sizeof buf);
    if (n <= 0) return false;
    _buffer.append(buf, static_cast<size_t>(n));
    return true;
}

Argv::Argv(std::initializer_list<std::string> args) : Argv(std::vector<std::string>(args)) {}

Argv::Argv(std::vector<std::string> args) : _strings(std::move(args)) {
    for (auto& s : _strings) _ptrs.push_back(s.data());
    _ptrs.push_back(nullptr);
}

std::string readToEnd(int fd) {
    std::string text;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kBoundMillis) <= 0) {
            ADD_FAILURE() << "no end of file on descriptor " << fd;
            return text;
        }
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return text;
        text.append(buf, static_cast<size_t>(n));
    }
}

int reapChild(pid_t pid) {
    int status = 0;
    const long long deadline = steadyMillis() + kBoundMillis;
    while (steadyMillis() < deadline) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0) {
            ADD_FAILURE() << "child " << pid << " cannot be waited for";
            return -1;
        }
        sleepMillis(5);
    }
    ADD_FAILURE() << "child " << pid << " did not end";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

// Buffered text goes where it was meant to before the descriptor changes.
void flushAll() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
}

DescriptorCapture::DescriptorCapture(int fd, const std::string& file) : _fd(fd) {
    flushAll();
    _saved = ::dup(fd);
    const int f = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (f >= 0) {
        ::dup2(f, fd);
        ::close(f);
    } else {
        ADD_FAILURE() << "cannot open " << file;
    }
}

DescriptorCapture::~DescriptorCapture() {
    if (_saved < 0) return;
    flushAll();
    ::dup2(_saved, _fd);
    ::close(_saved);
}

EnvVar::EnvVar(const char* name, std::optional<std::string> value) : _name(name) {
    if (const char* old = std::getenv(name)) _old = old;
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

EnvVar::~EnvVar() {
    if (_old)
        ::setenv(_name.c_str(), _old->c_str(), 1);
    else
        ::unsetenv(_name.c_str());
}

}  // namespace tvtest
