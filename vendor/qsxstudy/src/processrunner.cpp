#include "qsxstudy/processrunner.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "sysutil/reapedchildren.h"

extern char** environ;

namespace {

constexpr int kFailedStart = 127 << 8;
constexpr int kNotRun = 1 << 8;
constexpr long long kKillGraceMillis = 2000;

// Process-wide state, never destroyed: background waiters may still use it at exit.
struct RunnerState {
    std::atomic<int> out{1};
    std::atomic<int> err{2};
    std::atomic<bool> abort{false};
    std::atomic<long long> endBy{-1};  // steady-clock milliseconds, -1: none
    int abortPipe[2] = {-1, -1};
    RunnerState() {
        if (::pipe2(abortPipe, O_CLOEXEC | O_NONBLOCK) != 0) abortPipe[0] = abortPipe[1] = -1;
    }
};

RunnerState& state() {
    static auto* s = new RunnerState;
    return *s;
}

long long millisOf(std::chrono::steady_clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

long long nowMillis() {
    return millisOf(std::chrono::steady_clock::now());
}

// Whether the time every command must have ended by has come.
bool pastEndBy(long long now) {
    const long long endBy = state().endBy.load();
    return endBy >= 0 && now >= endBy;
}

// A descriptor closed with its owner.
class Fd {
  public:
    explicit Fd(int fd = -1) : _fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return _fd; }
    int release() {
        const int fd = _fd;
        _fd = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (_fd >= 0) ::close(_fd);
        _fd = fd;
    }

  private:
    int _fd;
};

// The file posix_spawnp would run for `name`: a name with a slash as it is, otherwise the
// first executable regular file of that name in the folders of PATH. Empty when none.
std::string onPath(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    const std::string folders = path ? path : "/bin:/usr/bin";
    for (size_t start = 0;;) {
        const size_t end = folders.find(':', start);
        const std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string candidate(folder.empty() ? "." : folder.c_str());
        candidate.append("/").append(name);
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos) return {};
        start = end + 1;
    }
}

// What the child is made of, prepared before the fork: the child itself only makes calls
// that are safe between fork and exec in a process with threads.
struct ChildPlan {
    pid_t parent = 0;
    const char* program = nullptr;
    char* const* argv = nullptr;
    int in = -1;           // the child's standard input; -1: /dev/null
    int out = -1;          // -1: /dev/null
    int err = -1;          // -1: whatever standard output is
    int report = -1;       // where an errno goes when the child cannot become the program
};

// The child's end when it cannot become the program: its errno on the report's pipe.
[[noreturn]] void failChild(int report) {
    const int why = errno;
    [[maybe_unused]] const ssize_t w = ::write(report, &why, sizeof why);
    ::_exit(127);
}

[[noreturn]] void becomeChild(const ChildPlan& plan) {
    const auto fail = [&plan] { failChild(plan.report); };
    // A group of its own, ended with the program: the child dies with its parent's thread,
    // also when that one is killed outright; a parent already gone before the request counts.
    if (::setpgid(0, 0) != 0) fail();
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
    if (::getppid() != plan.parent) ::_exit(127);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &byDefault, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) fail();
    const int in = plan.in >= 0 ? plan.in : ::open("/dev/null", O_RDONLY);
    const int out = plan.out >= 0 ? plan.out : ::open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0) fail();
    if (::dup2(plan.err >= 0 ? plan.err : 1, 2) < 0) fail();
    // Only 0, 1 and 2 pass the exec (the report's pipe closes with it).
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        rlimit files {};
        const rlim_t last = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                                ? std::min<rlim_t>(files.rlim_cur, 1 << 20)
                                : 1 << 16;
        for (int fd = 3; static_cast<rlim_t>(fd) < last; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    ::execve(plan.program, plan.argv, environ);
    failChild(plan.report);
}

// Whether `pid` has ended (a zombie, not yet reaped). Sets `gone` when it is no child of
// ours any more: another reaper of the process took it.
bool ended(pid_t pid, bool& gone) {
    siginfo_t info{};
    for (;;) {
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
            return info.si_pid == pid;
        if (errno == EINTR) continue;
        gone = true;
        return false;
    }
}

int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno == EINTR) continue;
        int noted = 0;
        return ReapedChildren::take(pid, noted, 1000) ? noted : kNotRun;
    }
    return status;
}

// Waits for the child `pid` (leader of its own group), feeding `input` to `inFd` when it
// is open, under the limit and the abort request; its wait status, never 0 when it had to
// be ended.
std::function<bool()>& interruptCheck() {
    static std::function<bool()> check;
    return check;
}

int waitFor(pid_t pid, int inFdRaw, const std::string& input, int limitSeconds, bool interruptible) {
    RunnerState& s = state();
    Fd inFd(inFdRaw);
    Fd pidFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    const long long start = nowMillis();
    const long long limitAt =
        limitSeconds > 0 ? start + static_cast<long long>(limitSeconds) * 1000 : -1;
    long long killAt = -1;  // set once the group got SIGTERM
    bool killed = false;
    bool forced = false;
    size_t written = 0;

    auto terminate = [&] {
        forced = true;
        ::kill(-pid, SIGTERM);
        killAt = nowMillis() + kKillGraceMillis;
        inFd.reset();
    };

    for (;;) {
        bool gone = false;
        if (ended(pid, gone)) {
            // The leader is a zombie still holding the group's id: end what else of the
            // group lives, then reap it.
            ::kill(-pid, SIGKILL);
            const int status = reap(pid);
            return forced && status == 0 ? kNotRun : status;
        }
        if (gone) {
            int noted = 0;
            if (!ReapedChildren::take(pid, noted, 1000)) return kNotRun;
            return forced && noted == 0 ? kNotRun : noted;
        }

        const long long now = nowMillis();
        const bool interrupted = interruptible && killAt < 0 && interruptCheck() && interruptCheck()();
        if (killAt < 0 && (s.abort.load() || interrupted || (limitAt >= 0 && now >= limitAt) || pastEndBy(now))) {
            terminate();
            continue;
        }
        if (killAt >= 0 && !killed && now >= killAt) {
            ::kill(-pid, SIGKILL);
            killed = true;
        }

        long long wait = pidFd.get() >= 0 ? (interruptible && interruptCheck() ? 200 : 1000) : 20;
        if (killAt < 0 && limitAt >= 0) wait = std::min(wait, limitAt - now);
        if (killAt < 0 && s.endBy.load() >= 0) wait = std::min(wait, s.endBy.load() - now);
        if (killAt >= 0 && !killed) wait = std::min(wait, killAt - now);
        wait = std::max<long long>(wait, 1);

        pollfd fds[3];
        nfds_t n = 0;
        int pidIx = -1, abortIx = -1, inIx = -1;
        if (pidFd.get() >= 0) {
            pidIx = static_cast<int>(n);
            fds[n++] = pollfd{pidFd.get(), POLLIN, 0};
        }
        if (killAt < 0 && s.abortPipe[0] >= 0) {
            abortIx = static_cast<int>(n);
            fds[n++] = pollfd{s.abortPipe[0], POLLIN, 0};
        }
        if (inFd.get() >= 0) {
            inIx = static_cast<int>(n);
            fds[n++] = pollfd{inFd.get(), POLLOUT, 0};
        }
        const int ready = ::poll(fds, n, static_cast<int>(wait));
        if (ready <= 0) continue;
        // The pid descriptor and the abort byte only wake the loop: the child's state and
        // the flag are what count, and the byte stays until clearAbort.
        (void)pidIx;
        (void)abortIx;
        if (inIx >= 0 && (fds[inIx].revents & (POLLOUT | POLLERR | POLLHUP))) {
            if (fds[inIx].revents & POLLOUT) {
                const size_t chunk = std::min<size_t>(input.size() - written, 65536);
                const ssize_t put = ::send(inFd.get(), input.data() + written, chunk,
                                           MSG_NOSIGNAL | MSG_DONTWAIT);
                if (put > 0) written += static_cast<size_t>(put);
                else if (put < 0 && errno != EAGAIN && errno != EINTR) inFd.reset();
            } else {
                inFd.reset();  // the reader went away
            }
            if (inFd.get() >= 0 && written >= input.size()) inFd.reset();  // end of input
        }
    }
}

}  // namespace

int QSXProcessRunner::run(const std::vector<std::string>& argv, const QSXRunOptions& options) {
    RunnerState& s = state();
    if (argv.empty() || argv[0].empty() || s.abort.load() || pastEndBy(nowMillis())) return kNotRun;

    // Private copies of the output descriptors, so that the child's 1 and 2 come out right
    // whichever of them the descriptors are.
    Fd out(::fcntl(s.out.load(), F_DUPFD_CLOEXEC, 3));
    Fd err(::fcntl(s.err.load(), F_DUPFD_CLOEXEC, 3));
    if (out.get() < 0 || err.get() < 0) return kFailedStart;

    // Standard input from a socket pair when there is input: written without SIGPIPE.
    Fd inParent, inChild;
    if (options.hasInput) {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return kFailedStart;
        inParent.reset(sv[0]);
        inChild.reset(sv[1]);
        ::shutdown(sv[0], SHUT_RD);
    }

    const std::string program = onPath(argv[0]);
    if (program.empty()) return kFailedStart;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // The child's errno comes back on this pipe when it cannot become the program; the exec
    // closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return kFailedStart;
    Fd reportRead(report[0]), reportWrite(report[1]);
    ChildPlan plan;
    plan.parent = ::getpid();
    plan.program = program.c_str();
    plan.argv = args.data();
    plan.in = options.hasInput ? inChild.get() : -1;
    plan.out = options.discardOutput ? -1 : out.get();
    plan.err = options.joinErrorToOutput ? -1 : err.get();
    plan.report = reportWrite.get();

    const pid_t pid = ::fork();
    if (pid < 0) return kFailedStart;
    if (pid == 0) becomeChild(plan);
    reportWrite.reset();
    inChild.reset();
    int why = 0;
    ssize_t got;
    while ((got = ::read(reportRead.get(), &why, sizeof why)) < 0 && errno == EINTR) {
    }
    if (got > 0) {
        reap(pid);
        return kFailedStart;
    }

    const int inFd = inParent.release();
    if (options.background) {
        try {
            std::thread([pid, inFd, input = options.input, limit = options.limitSeconds] {
                waitFor(pid, inFd, input, limit, false);
            }).detach();
            return 0;
        } catch (const std::exception&) {
            // No thread for the wait: wait here rather than leave the child unreaped.
        }
    }
    return waitFor(pid, inFd, options.input, options.limitSeconds, true);
}

void QSXProcessRunner::interruptWhen(std::function<bool()> check) {
    interruptCheck() = std::move(check);
}

void QSXProcessRunner::endAllBy(std::optional<std::chrono::steady_clock::time_point> at) {
    state().endBy.store(at ? millisOf(*at) : -1);
}

void QSXProcessRunner::outputDescriptors(int out, int err) {
    state().out.store(out);
    state().err.store(err);
}

void QSXProcessRunner::requestAbort() {
    RunnerState& s = state();
    if (!s.abort.exchange(true) && s.abortPipe[1] >= 0) {
        const char b = 'a';
        [[maybe_unused]] const ssize_t w = ::write(s.abortPipe[1], &b, 1);
    }
}

void QSXProcessRunner::clearAbort() {
    RunnerState& s = state();
    s.abort.store(false);
    char buffer[64];
    if (s.abortPipe[0] >= 0)
        while (::read(s.abortPipe[0], buffer, sizeof buffer) > 0) {
        }
}

bool QSXProcessRunner::abortRequested() {
    return state().abort.load();
}
