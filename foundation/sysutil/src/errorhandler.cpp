#include "sysutil/errorhandler.h"
#include "sysutil/reapedchildren.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "childsupport.h"
#include "sysutil/bus.h"
#include "tracelog/output.h"
#include "tracelog/trace.h"

namespace {

// Defined at all (any value) switches the signal traces on.
CvEnvironment traceSignal("TRACE_SIGNAL");

void trace(const std::string& line) {
    if (traceSignal.isSet()) cvWriteLine(std::cout, line);
}

// How long a thread that hit a hardware fault waits for the clean-up before it dies.
constexpr int kFaultWaitMillis = 30000;
// Set in a record for a hardware fault: its thread waits for an acknowledgement.
constexpr unsigned char kFaultBit = 0x80;

bool isFaultSignal(int sig) {
    return sig == SIGSEGV || sig == SIGBUS || sig == SIGILL;
}

// The pipes and thread that carry recorded signals out of signal context. One per
// process, never destroyed; a process forked from the owner gets a new one when it
// routes signals itself.
struct Relay {
    pid_t owner = 0;
    std::atomic<pid_t> thread{0};
    int recordRead = -1;
    int recordWrite = -1;
    int ackRead = -1;
    int ackWrite = -1;
};

std::atomic<Relay*> theRelay{nullptr};

// Held while an operation runs on theApp, so that theApp is not cleared under it.
std::recursive_mutex& routingLock() {
    static auto* lock = new std::recursive_mutex;  // never destroyed: used by any thread
    return *lock;
}

std::mutex& relaySetupLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

// Signal context: the default action for sig once the handler returns.
void takeDefaultAction(int sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
}

long monotonicMillis() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

// Signal context: waits (bounded) for the relay to acknowledge a fault record.
void awaitAcknowledgement(const Relay& r) {
    const long deadline = monotonicMillis() + kFaultWaitMillis;
    for (;;) {
        const long left = deadline - monotonicMillis();
        if (left <= 0) return;
        pollfd p{r.ackRead, POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        unsigned char ack;
        if (::read(r.ackRead, &ack, 1) == 1) return;
    }
}

// Signal context: hands the signal to the relay thread. Only async-signal-safe calls.
void record(int sig, bool fault) {
    Relay* r = theRelay.load();
    const bool foreign = r && r->owner != ::getpid();
    if (!r || foreign || (fault && ::gettid() == r->thread.load())) {
        // No relay of this process, or the relay itself faulted: nothing can clean up.
        if (fault || foreign) takeDefaultAction(sig);
        return;
    }
    const unsigned char rec = static_cast<unsigned char>(sig) | (fault ? kFaultBit : 0);
    ssize_t n;
    do n = ::write(r->recordWrite, &rec, 1);
    while (n < 0 && errno == EINTR);
    if (!fault) return;
    if (n == 1) awaitAcknowledgement(*r);
    // The faulting instruction cannot be resumed.
    takeDefaultAction(sig);
}

void relayHandler(int sig, siginfo_t* info, void*) {
    const int savedErrno = errno;
    // A fault raised by the hardware has a positive code; a sent signal does not.
    record(sig, isFaultSignal(sig) && info && info->si_code > 0);
    errno = savedErrno;
}

// The operation of each routed signal; any other signal cleans up and exits with 0.
const std::pair<int, void (Errorhandler::*)()> kRoutes[] = {
    {SIGINT, &Errorhandler::catch_int},   {SIGQUIT, &Errorhandler::catch_quit},
    {SIGILL, &Errorhandler::catch_ill},   {SIGBUS, &Errorhandler::catch_bus},
    {SIGSEGV, &Errorhandler::catch_segv}, {SIGPIPE, &Errorhandler::catch_pipe},
    {SIGTERM, &Errorhandler::catch_term}, {SIGCHLD, &Errorhandler::catch_chld},
};

// Runs the operation for one recorded signal on theApp.
void route(int sig) {
    trace("TRACE_SIGNAL: Errorhandler signalCB() - Caught signal " + std::to_string(sig));
    std::lock_guard<std::recursive_mutex> hold(routingLock());
    Errorhandler* app = Errorhandler::theApp.load();
    if (!app) return;
    for (const auto& [signal, operation] : kRoutes) {
        if (signal == sig) {
            (app->*operation)();
            return;
        }
    }
    app->catch_other(sig);
}

void serve(Relay* r) {
    r->thread.store(::gettid());
    for (;;) {
        unsigned char rec;
        const ssize_t n = ::read(r->recordRead, &rec, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1) return;
        route(rec & ~kFaultBit);
        if (rec & kFaultBit) {
            const unsigned char ack = 1;
            while (::write(r->ackWrite, &ack, 1) < 0 && errno == EINTR) {
            }
        }
    }
}

// The relay of this process, started on first use; null when it cannot be made.
Relay* relay() {
    std::lock_guard<std::mutex> hold(relaySetupLock());
    Relay* r = theRelay.load();
    if (r && r->owner == ::getpid()) return r;
    int records[2];
    int acks[2];
    if (sysutil::makePipe(records) != 0) return nullptr;
    if (sysutil::makePipe(acks) != 0) {
        ::close(records[0]);
        ::close(records[1]);
        return nullptr;
    }
    // Signal context never blocks on a full pipe; the ack reader polls first.
    ::fcntl(records[1], F_SETFL, O_NONBLOCK);
    ::fcntl(acks[0], F_SETFL, O_NONBLOCK);
    auto* fresh = new Relay;  // never destroyed: the handler may use it at any time
    fresh->owner = ::getpid();
    fresh->recordRead = records[0];
    fresh->recordWrite = records[1];
    fresh->ackRead = acks[0];
    fresh->ackWrite = acks[1];
    try {
        std::thread(serve, fresh).detach();
    } catch (const std::system_error&) {
        for (int fd : {records[0], records[1], acks[0], acks[1]}) ::close(fd);
        delete fresh;
        return nullptr;
    }
    theRelay.store(fresh);
    return fresh;
}

void writeFatalNewFailed() {
    static const char text[] = "Fatal Error : new failed\n";
    std::cout.flush();
    (void)!::write(STDOUT_FILENO, text, sizeof text - 1);
}

}  // namespace

std::atomic<Errorhandler*> Errorhandler::theApp{nullptr};

Errorhandler::Errorhandler() {
    theApp.store(this);
    std::set_new_handler(newhandler);
}

Errorhandler::~Errorhandler() {
    resign();
}

void Errorhandler::resign() {
    std::lock_guard<std::recursive_mutex> hold(routingLock());
    Errorhandler* self = this;
    theApp.compare_exchange_strong(self, nullptr);
}

void Errorhandler::tidyMsg(const char* message) {
    if (message && *message) cvWriteLine(std::cerr, message);
    tidy();
}

void Errorhandler::catch_quit() {
    tidyAndExit();
}

void Errorhandler::catch_int() {
    tidyAndExit();
}

void Errorhandler::catch_term() {
    tidyAndExit();
}

void Errorhandler::catch_pipe() {
    tidyAndExit();
}

void Errorhandler::catch_other(int) {
    tidyAndExit();
}

void Errorhandler::catch_ill() {
    tidyAndDie(SIGILL);
}

void Errorhandler::catch_segv() {
    tidyAndDie(SIGSEGV);
}

void Errorhandler::catch_bus() {
    tidyAndDie(SIGBUS);
}

void Errorhandler::tidyAndExit() {
    tidy();
    exitFromSignal(0);
}

void Errorhandler::tidyAndDie(int sig) {
    tidy();
    dieBySignal(sig);
}

void Errorhandler::catch_chld() {
    trace("=> TRACE_SIGNAL: Errorhandler::catch_chld()...");
    waitForChildren();
}

void Errorhandler::newfailed() {
    tidy();
    std::exit(1);
}

void Errorhandler::signal(int sig) {
    trace("TRACE_SIGNAL: Errorhandler::signal() - preparing to catch " + std::to_string(sig));
    if (sig <= 0 || sig >= NSIG) return;
    if (!relay()) {
        const std::string why = "Errorhandler::signal() cannot route signal " +
                                std::to_string(sig) + ": " + cvErrnoText(errno);
        cvWriteLine(std::cerr, why.c_str());
        return;
    }
    struct sigaction sa {};
    sa.sa_sigaction = relayHandler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    ::sigaction(sig, &sa, nullptr);
}

void Errorhandler::waitForChildren() {
    trace("=> TRACE_SIGNAL: Errorhandler::waitForChildren()...");
    for (;;) {
        int status = 0;
        const pid_t pid = sysutil::waitRetry(-1, &status, WNOHANG);
        if (pid <= 0) break;
        trace("== TRACE_SIGNAL: Errorhandler::waitForChildren() disposed of: " +
              std::to_string(pid) + "(exited with: " + std::to_string(status) + ")");
        childHasDied(pid, status);
    }
    trace("<= TRACE_SIGNAL: Errorhandler::waitForChildren()");
}

void Errorhandler::childHasDied(int pid, int status) {
    ReapedChildren::record(pid, status);
    childBus().notifyChildDeath(pid, status);
}

void Errorhandler::reapProcesses() {
    std::lock_guard<std::recursive_mutex> hold(routingLock());
    if (Errorhandler* app = theApp.load()) app->waitForChildren();
}

ChildBus& Errorhandler::childBus() {
    static auto* bus = new ChildBus("Errorhandler::childBus");  // never destroyed
    return *bus;
}

void Errorhandler::exitFromSignal(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::clog.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

void Errorhandler::dieBySignal(int sig) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

void signalCB(int sig) {
    const int savedErrno = errno;
    record(sig, false);
    errno = savedErrno;
}

void newhandler() {
    // A clean-up that itself runs out of memory must not recurse.
    static std::atomic<bool> entered{false};
    if (entered.exchange(true)) {
        writeFatalNewFailed();
        ::_exit(1);
    }
    {
        std::lock_guard<std::recursive_mutex> hold(routingLock());
        if (Errorhandler* app = Errorhandler::theApp.load())
            app->newfailed();
        else
            writeFatalNewFailed();
    }
    std::exit(1);
}
