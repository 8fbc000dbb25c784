#include "procmgr/processmanager.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>

#include "dbext/dbconnectiondef.h"
#include "domtree/xmlio.h"
#include "kit/sync.h"
#include "kitext/exception.h"
#include "kitext/getdate.h"
#include "procmgr/actions.h"
#include "procmgr/dataconflict.h"
#include "procmgr/dataservermanager.h"
#include "procmgr/dscheck.h"
#include "procmgr/managedprocess.h"
#include "procmgr/pmclock.h"
#include "serviceregistry/monitor.h"
#include "sysutil/rollinglog.h"
#include "sysutil/version.h"
#include "tracelog/trace.h"
#include "kit/leadingnumber.h"

namespace {

CvPMSwitches& switchStore() {
    static CvPMSwitches switches;
    return switches;
}
bool switchesRecorded = false;

bool isSet(const char* name) {
    return std::getenv(name) != nullptr;
}

// The option's value read as a whole number of seconds, in milliseconds; text that is no
// number reads as 0, and numbers beyond the range of the result are held at its ends.
int secondsToMillis(const RWEString& text) {
    const RWLeadingInteger seconds = rwLeadingInteger(text.data(), INT_MIN / 1000, INT_MAX / 1000);
    if (!seconds.inRange) return seconds.value < 0 ? INT_MIN : INT_MAX;
    return static_cast<int>(seconds.value * 1000);
}

}  // namespace

CvTaskController::~CvTaskController() = default;

// ---- PMSelector ----

PMSelector::PMSelector(CvProcessManager& owner) : Selector(nullptr), pm(owner) {}

PMSelector::~PMSelector() = default;

void PMSelector::terminated(int pid, int status) {
    pm.terminated(pid, status);
}

// ---- CvProcessManagerSocket ----

RWEString CvProcessManagerSocket::bindAddress() {
    return SocketSettings::serviceAddress();
}

CvProcessManagerSocket::CvProcessManagerSocket(RWEString service, Dispatcher* dispatcher,
                                               CvProcessManager& owner)
    : ServerSocket(-1), Dispatchable(dispatcher), pm(owner) {
    const int descriptor = setup(service.data(), 0, bindAddress().data());
    SocketBase::fd = descriptor < 0 ? -1 : descriptor;
    if (SocketBase::fd >= 0) {
        SocketBase::closeOnExec(SocketBase::fd);
        enregister();
    }
}

CvProcessManagerSocket::~CvProcessManagerSocket() {
    unregister();
    if (spare >= 0) ::close(spare);
}

int CvProcessManagerSocket::select(unsigned long milliseconds) const {
    return SocketBase::select(milliseconds);
}

void CvProcessManagerSocket::shedWaitingClient() {
    ::close(spare);
    spare = -1;
    const int descriptor = ::accept4(SocketBase::fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (descriptor >= 0) ::close(descriptor);
    spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void CvProcessManagerSocket::readable() {
    // The descriptor a waiting client is closed on when none is free.
    if (spare < 0) spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Every connection waiting now (at most 64 a pass), so that clients connecting at once
    // do not wait a pass each.
    for (int taken = 0; taken < 64; ++taken) {
        int descriptor;
        do {
            descriptor = ::accept4(SocketBase::fd, nullptr, nullptr, SOCK_CLOEXEC);
        } while (descriptor < 0 && errno == EINTR);
        if (descriptor < 0) {
            const int error = errno;
            if (error != EMFILE && error != ENFILE) return;
            if (spare >= 0) shedWaitingClient();
            pm.shedForWantOfDescriptor(error);
        } else if (descriptor == 0) {
            ::close(descriptor);
            return;
        } else {
            const int on = 1;
            ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            pm.serveConnection(descriptor);
        }
        if (select(0) <= 0) return;
    }
}

// ---- CvProcessManager ----

void CvProcessManager::recordEnvironmentSwitches() {
    if (switchesRecorded) return;
    switchesRecorded = true;
    CvPMSwitches& s = switchStore();
    s.purify = isSet("PURIFY");
    s.thresholdWatch = isSet("CV_THRESHOLDWATCH");
    s.aggregator = isSet("CV_AGGREGATOR");
    s.sentry = isSet("CV_SENTRY");
    s.eventHandler = isSet("CV_EVENTHANDLER");
    s.disableTmRestart = isSet("CV_DISABLE_TM_RESTART");
    s.appServer = isSet("CV_TELVORA_APP_SERVER");
}

const CvPMSwitches& CvProcessManager::environmentSwitches() {
    return switchStore();
}

CvProcessManager::CvProcessManager()
    : ChildProcessManager(0),
      selector(*this),
      conflictTable(std::make_unique<CvDataConflict>(*this)),
      signalHandler(*this) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    signalHandler.startSignalThread();
}

CvProcessManager::~CvProcessManager() {
    // The signal thread ends first: it must not call into a half-destroyed object.
    signalHandler.stopSignalThread();
    // The actions go before the managers they point at.
    pendingActions.clearAndDestroy();
    activeActions.clearAndDestroy();
    delete currentAction;
    currentAction = nullptr;
    delete serverSocket;
    serverSocket = nullptr;
    connections.clearAndDestroy();
    managedProcesses.clearAndDestroy();
    conflictTable->clearAll();
    namedArgs.clear();
    systemMonitors.clearAndDestroy();
    rsPorts.clearAndDestroy();
    dsControllers.clearAndDestroy();
    if (serviceMonitor) {
        serviceMonitor->shutdownConditional();
        delete serviceMonitor;
        serviceMonitor = nullptr;
    }
    delete rollingLog;
    rollingLog = nullptr;
}

// ---- start-up ----

void CvProcessManager::startup(Args& args) {
    for (size_t i = 0; i < args.entries(); ++i) {
        const Arg* arg = args.argAt(i);
        const RWEString& option = arg->name();
        const RWEString value = arg->value();
        if (option == "-service") {
            serviceName = value;
        } else if (option == "-reset") {
            resetRequested = 1;
        } else if (option == "-ldir") {
            logDir = value;
        } else if (option == "-v") {
            verbose = 1;
        } else if (option == "-l") {
            logFile = value;
        } else if (option == "-lowVM") {
            lowVmPercent = std::atof(value.data());
        } else if (option == "-pf") {
            pwFile = value;
        } else if (option == "-trace") {
            traceEnabled = 1;
        } else if (option == "-CvServiceMonitorPort") {
            serviceMonitorPort = value;
        } else if (option == "-dsTimeout") {
            dsTimeoutMs = secondsToMillis(value);
            if (dsTimeoutMs < 1000) throw CvException("DataServer timeout cannot be less than 1s");
        } else {
            throw CvException("Error. Unrecognised argument: " + option);
        }
    }
    if (logFile.isNull()) throw CvException("No logfile argument. Use -l");
    if (serviceName.isNull()) throw CvException("No service argument. Use -service");
    startLog();
    for (const char* name : {"DBUSER", "DBSID", "FX_DS_PORT", "RS_DS_PORT", "ZANDOR_HOME",
                             "PM_LOGS", "RG_LOGS", "TASKLOG"})
        addNamedArg(name);
    if (pwFile.isNull()) pwFile = lookup("ZANDOR_HOME") + "/ds/fx/ds.connect";
    conflictTable->setOwnerLimitFromEnvironment();
    if (isSet("FX_ENABLE_PROBE")) setFXCheck(1);
    if (isSet("RS_ENABLE_PROBE")) setRSCheck(1);
    if (serviceMonitorPort.isNull()) {
        const char* port = std::getenv("CvServiceMonitorPort");
        if (port) serviceMonitorPort = port;
    }
    if (!serviceMonitorPort.isNull()) {
        serviceMonitor =
            new CvServiceMonitor(serviceMonitorPort, this, CvProcessManagerSocket::bindAddress());
        serviceMonitor->startup();
    }
}

void CvProcessManager::process() {
    setMaxFdLimit();
    initializeServerSocket();
    createMiddlewareManagers();
    createSystemMonitors();
    monitor();
}

void CvProcessManager::startLog() {
    rollingLog = new RollingLog("cvpm", logFile);
    rollingLog->checkForTomorrow();
}

void CvProcessManager::addNamedArg(const RWEString& name, const char* value) {
    std::unique_ptr<NamedArg>& slot = namedArgs[name.str()];
    if (!slot) slot = std::make_unique<NamedArg>(name);
    slot->value(value ? RWEString(value) : RWEString());
}

void CvProcessManager::addNamedArg(const RWEString& name) {
    const char* value = std::getenv(name.data());
    if (!value)
        throw CvException("Environment variable \"${" + name + "}\" not set.");
    addNamedArg(name, value);
}

RWEString CvProcessManager::lookup(const RWEString& name) const {
    const auto found = namedArgs.find(name.str());
    return found == namedArgs.end() ? RWEString() : found->second->value();
}

void CvProcessManager::setMaxFdLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        throw CvException("cvpm::cvpm(...) - couldn't get fd limits");
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        throw CvException("cvpm::cvpm(...) - couldn't set fd limits");
    log((preamble() + RWEString::format("set max fd to OS hard limit: %lld\n",
                                        static_cast<long long>(limit.rlim_max)))
            .data(),
        2);
    setConnectionBounds(limit.rlim_max == RLIM_INFINITY ? 1L << 30
                                                        : static_cast<long>(limit.rlim_max));
}

void CvProcessManager::setConnectionBounds(long descriptorLimit) {
    clientDescriptorLimit = std::max(0L, descriptorLimit - kReservedDescriptors);
    unproven.setPlaces(std::min(
        kUnprovenPlaces, std::max<size_t>(1, static_cast<size_t>(clientDescriptorLimit) / 2)));
}

void CvProcessManager::initializeServerSocket() {
    serverSocket = new CvProcessManagerSocket(serviceName, &selector, *this);
    if (serverSocket->fd() == -1) {
        delete serverSocket;
        serverSocket = nullptr;
        throw CvException("Unable to open socket for cvpm service: " + serviceName);
    }
    closeOnExec(serverSocket->fd());
    log((preamble() + "listening for clients on: " + serviceName + "\n").data(), 2);
}

void CvProcessManager::closeOnExec(int fd) {
    if (fd < 0) return;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags == -1) {
        if (traceEnabled) CvTraceStatic::output("cvpm::closeOnExec(fd)", "error getting flags");
        return;
    }
    if (::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == -1 && traceEnabled)
        CvTraceStatic::output("cvpm::closeOnExec(fd)", "error setting flags");
}

// ---- logging ----

RWEString CvProcessManager::preamble() {
    std::tm now = CvTraceStatic::getCurrentTimestamp();
    char buffer[20];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &now);
    return RWEString(buffer) + ": ";
}

std::ostream& CvProcessManager::errorStream() {
    return rollingLog ? rollingLog->errorStream() : std::cerr;
}

void CvProcessManager::log(const char* text, VerbosityLevel) {
    std::string suppressed;
    if (std::this_thread::get_id() == logSourceThread.load() && !logSource.empty()) {
        unsigned long refused = 0;
        if (!clientLogRates.admit(logSource, text ? std::strlen(text) : 0, refused)) return;
        if (refused > 0)
            suppressed = (preamble() + kitext::suppressedLines(refused).c_str() + " (" +
                          logSource.c_str() + ")\n")
                             .str();
    }
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    std::ostream& os = errorStream();
    os << suppressed << (text ? text : "");
    os.flush();
}

CvProcessManager::ClientLog::ClientLog(CvProcessManager& owner, std::string source)
    : pm(owner), previous(std::move(owner.logSource)), previousThread(owner.logSourceThread.load()) {
    pm.logSource = std::move(source);
    pm.logSourceThread = std::this_thread::get_id();
}

CvProcessManager::ClientLog::~ClientLog() {
    pm.logSource = std::move(previous);
    pm.logSourceThread = previousThread;
}

ErrorResponse CvProcessManager::logError(const char* text, const char*) {
    log(text, 2);
    return ErrorResponse(1, 0);
}

void CvProcessManager::timedLog(const RWEString& text) {
    logError((preamble() + text).data(), nullptr);
}

void CvProcessManager::setFXCheck(int on) {
    timedLog(on ? "fx probing enabled\n" : "fx probing disabled\n");
    fxProbing = on;
}

void CvProcessManager::setRSCheck(int on) {
    timedLog(on ? "rs probing enabled\n" : "rs probing disabled\n");
    rsProbing = on;
}

// ---- the loop ----

void CvProcessManager::logFailure(const char* what) {
    log((preamble() + "cvpm shutting down from failure...\n").data(), 2);
    if (what) log(what, 2);
}

void CvProcessManager::monitor() {
    try {
        while (running.load() && serverSocket && serverSocket->fd() >= 0) runPass(1000);
    } catch (const CvException& e) {
        logFailure((e.asString() + "\n").data());
        shutdown();
        log((preamble() + "cvpm shutdown complete.\n").data(), 2);
        throw;
    } catch (...) {
        logFailure(nullptr);
        shutdown();
        log((preamble() + "cvpm shutdown complete.\n").data(), 2);
        throw;
    }
    log((preamble() + "cvpm shutdown started...\n").data(), 2);
    shutdown();
    log((preamble() + "cvpm shutdown complete.\n").data(), 2);
}

void CvProcessManager::runPass(int ms) {
    if (rollingLog) rollingLog->checkForTomorrow();
    // While the conflict table gives memory back, a pass waits for nobody: the next slice
    // follows once the clients waiting have been served.
    dispatch(givingBack ? 0 : ms);
    checkProcessConnections();
    // Tables whose senders went quiet, then the memory the gone entries leave.
    const double now = CvPMClock::monotonicSeconds();
    conflictTable->dropStalledTables(now);
    givingBack = conflictTable->giveBackMemory(now);
    runSystemMonitors();
    processActions();
    checkForRestarts();
    if (stateChanged) updateClients();
    drainStatusClients();
}

void CvProcessManager::shutdown() {
    // A service that takes longer to end (the task manager, whose task programs end within
    // their bound) stops first, alone, while the services it uses still run; it is killed
    // when it has not ended in its time.
    for (RWCollectable* item : managedProcesses.items()) {
        auto* p = static_cast<CvManagedProcess*>(item);
        if (p->stopSeconds() <= 0 || !p->running()) continue;
        try {
            p->stopAndWait(p->stopSeconds());
        } catch (const CvException& e) {
            timedLog(e.asString() + "\n");
        }
    }
    for (RWCollectable* item : managedProcesses.items())
        static_cast<CvManagedProcess*>(item)->stop();
    if (numProcesses() < 1) return;
    log((preamble() + "shutting down middleware processes...\n").data(), 2);
    kill(SIGTERM);
    // The limit is measured on the monotonic clock: a step of the wall clock neither
    // shortens nor stretches the grace the children get.
    const auto begun = std::chrono::steady_clock::now();
    do {
        ::sleep(1);
        doWait();
        if (numProcesses() < 1) return;
    } while (std::chrono::steady_clock::now() - begun < std::chrono::seconds(30));
    log((preamble() + "forcing middleware shutdown...\n").data(), 2);
    kill(SIGKILL);
}

bool CvProcessManager::tableTurn(uint64_t waitingSince) const {
    if (tableTurnSpent >= kTableTurnSeconds) return false;
    return oldestTableWait == 0 || (waitingSince != 0 && waitingSince <= oldestTableWait);
}

int CvProcessManager::dispatch(int ms) {
    // A new turn for the table senders.
    ++pass;
    tableTurnSpent = 0;
    oldestTableWait = 0;
    for (RWCollectable* item : connections.items()) {
        const uint64_t since = static_cast<CvProcessConnection*>(item)->tableWaitingSince();
        if (since != 0 && (oldestTableWait == 0 || since < oldestTableWait)) oldestTableWait = since;
    }
    return selector.dispatch(ms);
}

void CvProcessManager::doWait() {
    selector.dowait();
}

void CvProcessManager::serveConnection(int fd) {
    closeOnExec(fd);
    // Descriptors are given lowest first: this one past the bound means that the clients
    // hold all but the reserve.
    if (fd >= clientDescriptorLimit) {
        ::close(fd);
        shedForWantOfDescriptor(0);
        return;
    }
    // Its peer first: a newcomer refused costs no more than its look-up and its close.
    sockipc::PeerIdentity identity = sockipc::peerIdentity(fd);
    const std::string peer = identity.key;
    const kitext::PeerPlaces::Id place = ++nextPlace;
    const kitext::PeerPlaces::Admission admission = unproven.enter(place, peer);
    using Entry = kitext::PeerPlaces::Entry;
    if (admission.entry == Entry::peerFull || admission.entry == Entry::full) {
        ::close(fd);
        const ClientLog client(*this, peer);
        timedLog(RWEString::format(
            admission.entry == Entry::peerFull
                ? "Connection refused - too many connections without a rendezvous from this "
                  "peer (%s: %zu, its share of %zu)\n"
                : "Connection refused - too many connections without a rendezvous (%s: %zu, "
                  "its share of %zu)\n",
            peer.c_str(), admission.peerHeld, admission.share));
        return;
    }
    if (admission.entry == Entry::replaced) {
        const auto gone = unprovenConnections.find(admission.gaveWay);
        if (gone != unprovenConnections.end()) {
            CvProcessConnection* loser = gone->second;
            unprovenConnections.erase(gone);
            const ClientLog client(*this, loser->logSource());
            timedLog(
                "Forcing connection to close: no rendezvous yet, its place given to a "
                "newcomer\n");
            loser->disconnect();
        }
    }
    auto connection = std::make_unique<CvProcessConnection>(fd, &selector, *this);
    connection->place = place;
    connection->peerSeen = std::move(identity);
    unprovenConnections[place] = connection.get();
    connections.append(connection.release());
}

void CvProcessManager::proven(CvProcessConnection* connection) {
    if (unproven.leave(connection->placeId())) unprovenConnections.erase(connection->placeId());
}

void CvProcessManager::shedForWantOfDescriptor(int error) {
    // One source for every such refusal: their lines are bounded together.
    const ClientLog client(*this, "descriptors");
    timedLog(RWEString::format(
        "Connection refused - no descriptor free for it (%s): %d of the descriptors are kept "
        "for cvpm's own checks\n",
        error != 0 ? std::strerror(error) : "the clients hold all but those",
        kReservedDescriptors));
}

void CvProcessManager::terminated(int pid, int status) {
    stateChanged = 1;
    ChildProcess* record = findProcess(pid);
    if (!record) {
        log((preamble() + RWEString::format("standalone process pid %d \n", pid)).data(), 2);
        return;
    }
    CvManagedProcess* process = findManagedProcessByPid(pid);
    if (!process) {
        // A record no managed process claims: logged as standalone and dropped, so that
        // the table does not keep a dead child.
        log((preamble() + RWEString::format("standalone process pid %d \n", pid)).data(), 2);
        delete record;
        return;
    }
    if (process == fxManager) {
        if (fxCheck) fxCheck->haltProbe();
    } else if (process == rsManager) {
        if (rsCheck) rsCheck->haltProbe();
    } else if (!rsManager) {
        testForControllerTermination(process);
    }
    process->terminatedWithState(status);
    delete record;
}

CvManagedProcess* CvProcessManager::findManagedProcessByPid(int pid) {
    for (RWCollectable* item : managedProcesses.items()) {
        auto* p = static_cast<CvManagedProcess*>(item);
        if (p->matchesPID(pid)) return p;
    }
    return nullptr;
}

CvManagedProcess* CvProcessManager::findManagedProcessByName(const RWEString& name) {
    for (RWCollectable* item : managedProcesses.items()) {
        auto* p = static_cast<CvManagedProcess*>(item);
        if (p->name() == name) return p;
    }
    return nullptr;
}

int CvProcessManager::handleSignal(ThreadSignalHandler* handler, int signal) {
    CvTraceStatic::output("CvProcessManager::signal",
                          RWEString::format("Signal %d received", signal).data());
    const int result = ThreadSignalHandlerClient::handleSignal(handler, signal);
    running.store(0);
    return result;
}

void CvProcessManager::terminateAllChildren() {
    stateChanged = 1;
    {
        RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
        errorStream() << preamble() << "Propagating shutdown to children...\n";
        errorStream().flush();
    }
    kill(SIGTERM);
}

void CvProcessManager::decodeExitStatus(ChildProcess*, int status) {
    const int low = status & 0xff;
    const int next = (status >> 8) & 0xff;
    RWEString message;
    if (low != 0 && next == 0)
        message = " stopped by signal := " + RWEString(status & 0x7f);
    else if (low == 0 && next == 0)
        message = " completed OK." + RWEString(next);
    else if (low == 0)
        message = " failed with exit status := " + RWEString(next);
    else
        throw CvException(
            "CvProcessManager::decodeExitStatus(ChildProcess* cp, int status): invalid exit "
            "status := " +
            RWEString(status));
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    errorStream() << preamble() << "Final Status := " << message << "\n";
    errorStream().flush();
}

void CvProcessManager::addManagedProcess(CvManagedProcess* process) {
    if (process) managedProcesses.append(process);
}

// ---- the data servers and the queue of actions ----

void CvProcessManager::addDataServerManager(CvDataServerManager* manager) {
    if (!manager) return;
    addManagedProcess(manager);
    if (manager->name() == "fx") fxManager = manager;
    if (manager->name() == "rs") rsManager = manager;
}

void CvProcessManager::addDSController(CvDSController* controller) {
    if (controller) dsControllers.append(controller);
}

int CvProcessManager::fxRunning() {
    return fxManager && fxManager->running() ? 1 : 0;
}

int CvProcessManager::rsRunning() {
    if (rsManager) return rsManager->running();
    if (rsPorts.isEmpty()) return 1;
    for (RWCollectable* item : dsControllers.items()) {
        CvDataServerManager* m = static_cast<CvDSController*>(item)->dsManager();
        if (m && m->running()) return 1;
    }
    return 0;
}

void CvProcessManager::clearDataConflict() {
    timedLog("checking data conflict table is empty.\n");
    if (conflictTable->clearAll())
        timedLog("removed data conflicts because there should not be any.\n");
}

// ---- steps of the loop ----

void CvProcessManager::testForControllerTermination(CvManagedProcess* process) {
    for (RWCollectable* item : dsControllers.items()) {
        auto* controller = static_cast<CvDSController*>(item);
        if (controller->dsManager() != process) continue;
        if (controller->dsChecker()) controller->dsChecker()->haltProbe();
        return;
    }
}

// ---- the program ----

void doUsage(const RWEString& message) {
    if (!message.isNull()) std::cerr << "\ncvpm: " << message << "\n\n";
    std::cerr << "Usage: cvpm -service {svc} -l {logfile} [ -lowVM {%free vm} ][ -dsTimeout {s} ]"
              << "\n";
    std::cerr.flush();
}

int cvpmMain(int argc, char** argv) {
    RWEZone zone;
    std::cout << versionString("cvpm", "%Y/%m/%d %H:%M:%S").data() << "\n" << std::flush;
    Args args(argc, argv);
    if (args.arg("-h")) {
        doUsage("");
        return 0;
    }
    // The usage is written once the process manager is gone: while its daily log lives,
    // the standard streams go into the log.
    RWEString failure;
    try {
        CvProcessManager pm;
        pm.startup(args);
        pm.process();
        return 0;
    } catch (const CvException& e) {
        failure = e.asString();
    } catch (const RWxmsg& m) {
        failure = CvException(m).asString();
    } catch (...) {
        failure = "Unknown exception";
    }
    doUsage(failure);
    return 255;
}
