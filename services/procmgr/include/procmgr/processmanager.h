// The process manager of cvpm: start-up from the options and the environment, the daily
// log, the listening client socket, the one loop over the client connections, the reaping
// of the children it started, the signal thread and the shut-down.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "kit/collections.h"
#include "kit/slistqueue.h"
#include "kitext/lograte.h"
#include "kitext/peerplaces.h"
#include "kitext/rwestring.h"
#include "kitext/smartptr.h"
#include "sockipc/dispatcher.h"
#include "sockipc/peer.h"
#include "sockipc/socket.h"
#include "sockipc/socketstream.h"
#include "sysutil/args.h"
#include "sysutil/childprocess.h"
#include "sysutil/loguser.h"
#include "threadkit/signalhandler.h"

class CvAction;
class CvDataConflict;
class DbConnectionDef;
class CvDataServerManager;
class CvDSCheck;
class CvDSController;
class CvManagedProcess;
class CvProcessManager;
class CvServerMonitor;
class CvServiceMonitor;
class CvXMLElement;
class RollingLog;

// What the load/report conflict table asks of the process manager.
class CvTaskController {
  public:
    virtual ~CvTaskController();
    virtual void stopTask(int taskId) = 0;
    virtual CvXMLElement* runQuery(RWEString sql) = 0;
};

// The select loop of the process manager; reaped children go to its terminated().
class PMSelector : public Selector {
  public:
    explicit PMSelector(CvProcessManager& owner);
    ~PMSelector() override;
    void terminated(int pid, int status) override;
    void preselect() override {}
    void postselect() override {}

  private:
    CvProcessManager& pm;
};

// One client connection: one framed XML message per readable(), handed to the bound
// managed process or, before the client identified itself, to the process manager.
class CvProcessConnection : public ServerSocketStream, public RWCollectable {
  public:
    CvProcessConnection(int fd, Dispatcher* dispatcher, CvProcessManager& owner);
    ~CvProcessConnection() override;

    void readable() override;
    // A whole frame to read; a client that sends dependency tables waits for its turn of
    // the pass (CvProcessManager::tableTurn).
    bool gather() override;
    // Binds the connection; a process whose client sends dependency tables lets it take
    // larger messages from then on.
    void setManagedProcess(CvManagedProcess* p);
    CvManagedProcess* managedProcess() const { return boundProcess; }

    // What one message may hold: its frame payload and inflated text in bytes, and its
    // XML nodes. Before the CONNECT, and from most clients, a message is a small command;
    // loaders and reports also send tables of data dependencies, two nodes a row.
    struct Bound {
        int64_t bytes;
        long nodes;
    };
    static const Bound commandBound;
    static const Bound dependTableBound;
    // When the connection was accepted, on the monotonic clock of CvPMClock.
    double openedAt() const { return opened; }
    // The pass since which its client's message has waited for a table turn; 0 for none.
    uint64_t tableWaitingSince() const { return tableWait; }
    // Whether process `pid` holds the client's end of this connection: a client on this
    // host whose descriptors cvpm may read (its own user's, or any when cvpm is root). With
    // `unchecked`, set when cvpm had no descriptor free to look (the answer is then false,
    // through no fault of the client).
    bool heldBy(int pid, bool* unchecked = nullptr) const;
    // Who is at the other end: for a client on this host the user owning its socket (the
    // kernel's word, not the client's); looked up once.
    const sockipc::PeerIdentity& peer() const;
    // Whether the client's socket is owned by cvpm's own (effective) user.
    bool ofOwnUser() const;
    // Its place among the connections before their rendezvous, and among those of other
    // users than cvpm's (CvProcessManager's unproven and other users' places).
    kitext::PeerPlaces::Id placeId() const { return place; }
    // Whose lines its client's messages cause (CvProcessManager::ClientLog): a table
    // sender by the pid it proved as it bound, any other client by its peer; empty for the
    // connection of a service cvpm started.
    std::string logSource() const;

  private:
    const Bound& messageBound() const;

    friend class CvProcessManager;
    CvProcessManager& pm;
    CvManagedProcess* boundProcess = nullptr;
    double opened;
    kitext::PeerPlaces::Id place = 0;
    uint64_t tableWait = 0;
    mutable std::optional<sockipc::PeerIdentity> peerSeen;
};

// The listening client socket, on the loopback address unless CV_BIND_ADDRESS names
// another; its descriptor is -1 when the set-up failed.
class CvProcessManagerSocket : public ServerSocket, public Dispatchable {
  public:
    CvProcessManagerSocket(RWEString service, Dispatcher* dispatcher, CvProcessManager& owner);
    ~CvProcessManagerSocket() override;

    int fd() const override { return SocketBase::fd; }
    int select(unsigned long milliseconds) const override;
    // Accepts the connections waiting (at most 64) and hands each descriptor of 1 or more
    // to serveConnection. With no descriptor free, a waiting client is taken on a spare one
    // and closed at once, so that the loop does not spin on it; that is logged within a
    // bound, the client never blamed.
    void readable() override;

    // The address every listening service binds: CV_BIND_ADDRESS when set and not
    // empty, else "127.0.0.1".
    static RWEString bindAddress();

  private:
    // Takes the next waiting client on the spare descriptor and closes it; the spare is
    // opened again.
    void shedWaitingClient();
    CvProcessManager& pm;
    int spare = -1;
};

// Which optional services exist: whether each variable was set (any value) when the
// program was loaded; recorded once by the program before main.
struct CvPMSwitches {
    bool purify = false;
    bool thresholdWatch = false;
    bool aggregator = false;
    bool sentry = false;
    bool eventHandler = false;
    bool disableTmRestart = false;
    bool appServer = false;
};

class CvProcessManager : public ChildProcessManager,
                         public LogUser,
                         public CvTaskController,
                         public ThreadSignalHandlerClient {
  public:
    // Ignores SIGPIPE and starts the signal thread.
    CvProcessManager();
    ~CvProcessManager() override;
    CvProcessManager(const CvProcessManager&) = delete;
    CvProcessManager& operator=(const CvProcessManager&) = delete;

    // Reads PURIFY, CV_THRESHOLDWATCH, CV_AGGREGATOR, CV_SENTRY, CV_EVENTHANDLER,
    // CV_DISABLE_TM_RESTART and CV_TELVORA_APP_SERVER, in this order; later calls change
    // nothing.
    static void recordEnvironmentSwitches();
    static const CvPMSwitches& environmentSwitches();

    // ---- start-up ----
    void startup(Args& args);
    // The file limit, the socket, the services and monitors, then the loop.
    void process();
    void startLog();
    void addNamedArg(const RWEString& name, const char* value);
    void addNamedArg(const RWEString& name);
    RWEString lookup(const RWEString& name) const;
    int dsTimeout() const { return dsTimeoutMs; }
    void setMaxFdLimit();
    void initializeServerSocket();
    void closeOnExec(int fd);

    // ---- logging ----
    // "%Y-%m-%d %H:%M:%S: " of the local time.
    static RWEString preamble();
    std::ostream& errorStream() override;
    // Lines written on the thread of an open ClientLog are its client's: at most
    // kClientLogBytesPerSecond of them a client, after a burst of kClientLogBurstBytes;
    // past that they are counted, and its next line written is preceded by "N lines
    // suppressed (<source>)".
    void log(const char* text, VerbosityLevel level) override;
    ErrorResponse logError(const char* text, const char* detail) override;
    void timedLog(const RWEString& text);
    static constexpr size_t kClientLogBytesPerSecond = kitext::kProcessClientLines.bytesPerSecond;
    static constexpr size_t kClientLogBurstBytes = kitext::kProcessClientLines.burstBytes;
    // For its life, what is logged on this thread is caused by the client `source` (an
    // empty source: by none); scopes nest.
    class ClientLog {
      public:
        ClientLog(CvProcessManager& pm, std::string source);
        ~ClientLog();
        ClientLog(const ClientLog&) = delete;
        ClientLog& operator=(const ClientLog&) = delete;

      private:
        CvProcessManager& pm;
        std::string previous;
        std::thread::id previousThread;
    };
    int currentExitStatus() override { return exitStatus; }

    // ---- probe switches and settings ----
    void setFXCheck(int on);
    void setRSCheck(int on);
    int runFXCheck() const { return fxProbing; }
    int runRSCheck() const { return rsProbing; }
    RWEString passwordFile() const { return pwFile; }

    // ---- the loop ----
    void monitor();
    // One pass of the loop: up to `ms` of dispatch, the connections, the monitors, the
    // action queue, the restarts and the status clients.
    void runPass(int ms);
    // Each pass (each dispatch) reads the messages of the clients that send dependency
    // tables for about kTableTurnSeconds (at least one), those that have waited longest
    // first; the others keep theirs for a later pass, so that the loop answers every other
    // client meanwhile.
    static constexpr double kTableTurnSeconds = 0.05;
    // Whether a table sender's connection, waiting since pass `waitingSince` (0: not
    // waiting), reads its message in this pass.
    bool tableTurn(uint64_t waitingSince) const;
    uint64_t passNumber() const { return pass; }
    // The time a table sender's message took.
    void tableTurnTook(double seconds) { tableTurnSpent += seconds; }
    void shutdown();
    int dispatch(int ms);
    void doWait();
    void serveConnection(int fd);
    void terminated(int pid, int status);
    CvManagedProcess* findManagedProcessByPid(int pid);
    CvManagedProcess* findManagedProcessByName(const RWEString& name);
    int handleSignal(ThreadSignalHandler* handler, int signal) override;
    void terminateAllChildren();
    void decodeExitStatus(ChildProcess* child, int status);
    // Whether the loop goes on (cleared by a signal).
    int isRunning() const { return running.load(); }
    PMSelector& dispatcher() { return selector; }
    CvProcessManagerSocket* socket() const { return serverSocket; }
    size_t connectionCount() const { return connections.entries(); }

    // Registers a managed process; the process manager owns it from then on.
    void addManagedProcess(CvManagedProcess* process);

    // ---- the steps of one pass of the loop ----
    // Drops the connections that have gone (and those without a rendezvous after
    // kRendezvousSeconds), with the transient managers behind them.
    void checkProcessConnections();
    // The status table to every manager whose action is "status".
    void updateClients();
    // Writes what each status viewer's socket takes of its queue now.
    void drainStatusClients();
    // The first element of a connection: the CONNECT rendezvous.
    void processMessage(SmartPtr<CvXMLElement> message, CvProcessConnection* connection);
    // A new transient manager for the program name (owned by the caller until it is
    // registered); raises for a name not in the table.
    CvManagedProcess* createTransientManager(const RWEString& name, int pid, int taskId);
    // Header, rule of 78 "=", one row per managed process, one blank line.
    RWEString statusMessage();
    static constexpr int kRendezvousSeconds = 30;
    // A connection of another user than cvpm's, which only asks (pmlink, the status
    // viewers), makes its rendezvous within this or is closed.
    static constexpr int kOtherUserRendezvousSeconds = 5;
    // The connections before their rendezvous hold at most this many places (and at most
    // half the descriptors beyond the reserve); the connections of other users than cvpm's,
    // with their rendezvous or without, hold at most half the descriptors beyond the
    // reserve, so that cvpm's own user's loaders and pmlink always find one. Each set of
    // places is shared among its peers by the rule of kitext::PeerPlaces, with a floor of
    // kPlaceFloorSeconds.
    static constexpr size_t kUnprovenPlaces = 512;
    static constexpr int kPlaceFloorSeconds = 5;
    // Descriptors no client connection takes: cvpm's own checks (the pid check reads
    // /proc), its probes and the children it starts. A client accepted past them is closed
    // at once.
    static constexpr int kReservedDescriptors = 64;
    // The places and the descriptors a client may take, from the file limit.
    void setConnectionBounds(long descriptorLimit);
    // Called by the listening socket when a waiting client had to be closed for want of a
    // descriptor.
    void shedForWantOfDescriptor(int error);
    void runSystemMonitors();
    void processActions();
    void checkForRestarts();
    void testForControllerTermination(CvManagedProcess* process);
    // The service table, built once from the switches, the system values and RS_DS_PORT.
    void createMiddlewareManagers();
    // Fills rsPorts: the positive leading numbers of the ":" tokens, each once, in order.
    void getRSPorts(const RWEString& list);
    // One "rs<port>" manager, controller and "rsCheck" probe per port.
    void createRSControllers();
    void createSystemMonitors();
    // The switches the service table is built from: those recorded before main, unless a
    // test replaced them before createMiddlewareManagers.
    void setSwitches(const CvPMSwitches& s) { switches = s; }
    // The login the system values are read with (the environment's DBUSER and DBSID
    // unless set).
    void setSystemValuesLogin(const DbConnectionDef& login);
    const CvPMSwitches& switchesInUse() const { return switches; }
    const RWOrdered& managedProcessList() const { return managedProcesses; }
    const RWOrdered& systemMonitorList() const { return systemMonitors; }
    const RWOrdered& dsControllerList() const { return dsControllers; }
    const RWOrdered& rsPortList() const { return rsPorts; }
    CvDSCheck* fxProbe() const { return fxCheck; }
    CvDSCheck* rsProbe() const { return rsCheck; }
    CvServerMonitor* serverMonitor(const RWEString& name) const;

    // ---- the start and stop sequences (each queues and returns at once; 1) ----
    int startAll(CvManagedProcess* requester);
    int startFX(CvManagedProcess* requester);
    int startAL(CvManagedProcess* requester);
    int startRS(CvManagedProcess* requester);
    void startRS(CvManagedProcess* requester, CvDSController* controller);
    int startSA(CvManagedProcess* requester);
    int startSAEXT(CvManagedProcess* requester);
    int startAG(CvManagedProcess* requester);
    int startTM(CvManagedProcess* requester);
    int startQC(CvManagedProcess* requester);
    int startSN(CvManagedProcess* requester);
    int startEH(CvManagedProcess* requester);
    int startPAS(CvManagedProcess* requester);
    int startPAB(CvManagedProcess* requester);
    int stopAll(CvManagedProcess* requester, int immediate);
    int stopTM(CvManagedProcess* requester, int immediate);
    int stopQC(CvManagedProcess* requester, int immediate);
    int stopFX(CvManagedProcess* requester, int immediate);
    int stopAL(CvManagedProcess* requester, int immediate);
    int stopRS(CvManagedProcess* requester, int immediate);
    void stopRS(CvManagedProcess* requester, int immediate, CvDSController* controller);
    int stopSA(CvManagedProcess* requester, int immediate);
    int stopSAEXT(CvManagedProcess* requester, int immediate);
    int stopAG(CvManagedProcess* requester, int immediate);
    int stopEH(CvManagedProcess* requester, int immediate);
    int stopPAS(CvManagedProcess* requester, int immediate);
    int stopPAB(CvManagedProcess* requester, int immediate);
    int resumeSN(CvManagedProcess* requester);
    int suspendSN(CvManagedProcess* requester);
    int resumeTM(CvManagedProcess* requester);
    int suspendTM(CvManagedProcess* requester);
    // The close action that answers the requester with `text` once it runs.
    int closeActionGroup(CvManagedProcess* requester, const RWEString& text);
    // Examines the first active action: done, rotated to the back, or failed and dropped.
    void actionDone();
    int actionInProgress() const { return !pendingActions.isEmpty() || !activeActions.isEmpty(); }
    size_t activeActionCount() const { return activeActions.entries(); }
    // The actions that would answer `process` answer nobody from now on.
    void updateActionController(CvManagedProcess* process);
    int allRunning();
    int downstreamRunning();
    int someRunning();
    int sentryRunning();
    int queuesRunning();
    int schedulerStopped();

    // ---- the restart policy ----
    void monitorServer(CvManagedProcess* server, CvServerMonitor* monitor);
    // The "Cannot restart" line of a service: logged when the refusal begins and once a
    // minute while it lasts, not on every pass; `restartRefused(key, "")` ends the refusal.
    void restartRefused(const std::string& key, const RWEString& line);
    std::map<std::string, double> refusedRestarts_;  // service -> when last logged
    // A service whose restart is refused has been given up: its failure says so, with the
    // earlier reason or how its last process ended.
    void markRestartsRefused(CvManagedProcess* service);
    // Queues the start of pas, pab, eh, sa or ag; any other key queues nothing.
    void restart(const RWEString& key);

    // ---- the data servers and the queue of actions ----
    // Registers a data-server manager (owned from then on); "fx" and "rs" also take their
    // slots.
    void addDataServerManager(CvDataServerManager* manager);
    // Registers a report data server's controller (owned from then on).
    void addDSController(CvDSController* controller);
    int fxRunning();
    int rsRunning();
    // ---- the service predicates (an absent optional manager answers 0) ----
    // Fills the service slot named by the manager's name (tm, sc, al, saext, sn, sa, ag,
    // eh, pas, pab) and registers it; the process manager owns it from then on.
    void addServiceManager(CvManagedProcess* manager);
    int tmRunning();
    int qcRunning();
    int snRunning();
    int alRunning();
    int saRunning();
    int saExtRunning();
    int agRunning();
    int ehRunning();
    int pasRunning();
    // Queues a request-stop (immediate) or a halt of the sentry for the requester; 1.
    int stopSN(CvManagedProcess* requester, int immediate);
    // Puts a stop of the schedule monitor at the head of the queue and returns at once.
    void forceQCStop();
    // Queue a stop of the data server without marking it stop-requested.
    void terminateFX();
    void terminateRS(CvDSController* controller);
    // Empties the conflict table, logging when it held entries.
    void clearDataConflict();
    // Appends an action (owned from then on) to the actions not yet started.
    void queueAction(CvAction* action);
    size_t pendingActionCount() const { return pendingActions.entries(); }
    CvAction* pendingAction(size_t i) const;

    // ---- the conflict table and its interface ----
    // The one load/report conflict table, made with the process manager.
    CvDataConflict& dataConflict() { return *conflictTable; }
    // Marks the process table as changed, so that the status clients hear of it.
    void changeState() { stateChanged = 1; }
    int stateHasChanged() const { return stateChanged; }
    void stopTask(int taskId) override;
    CvXMLElement* runQuery(RWEString sql) override;

  private:
    void logFailure(const char* what);

    // The source of the open ClientLog (empty when none is open), read only on the thread
    // that opened it; other threads log meanwhile.
    std::string logSource;
    std::atomic<std::thread::id> logSourceThread{};
    kitext::LogRates clientLogRates{kitext::kProcessClientLines};
    // The lowest descriptor a client connection may not take.
    long clientDescriptorLimit = 1L << 30;
    // The connections before their rendezvous, by peer; those of other users than cvpm's,
    // by peer; each connection holding a place in either by its place.
    kitext::PeerPlaces unproven{
        kitext::PeerRule{kUnprovenPlaces, std::chrono::seconds(kPlaceFloorSeconds)}};
    kitext::PeerPlaces otherUsers{kitext::PeerRule{static_cast<size_t>(clientDescriptorLimit / 2),
                                                   std::chrono::seconds(kPlaceFloorSeconds)}};
    std::map<kitext::PeerPlaces::Id, CvProcessConnection*> placedConnections;
    kitext::PeerPlaces::Id nextPlace = 0;
    // What a refusal or a place given way says, for one set of places.
    struct PlaceLines {
        const char* peerFull;  // format of the peer, its places and its share
        const char* full;      // the same
        const char* gaveWay;
    };
    // A place in `places` for the newcomer `place` of `peer`: false when refused (logged);
    // the connection that gives way for it is closed.
    bool takePlace(kitext::PeerPlaces& places, kitext::PeerPlaces::Id place, const std::string& peer,
                   const PlaceLines& lines);
    // The connection leaves its place before the rendezvous (it made it).
    void proven(CvProcessConnection* connection);
    // The connection has ended: it leaves every place it held.
    void ended(CvProcessConnection* connection);
    uint64_t pass = 0;
    bool givingBack = false;  // the conflict table has more memory to give back
    double tableTurnSpent = 0;
    uint64_t oldestTableWait = 0;
    PMSelector selector;
    CvProcessManagerSocket* serverSocket = nullptr;
    std::map<std::string, std::unique_ptr<NamedArg>> namedArgs;
    RWOrdered connections;
    RWOrdered systemMonitors;
    RWEString serviceName;
    RWEString logDir;
    double lowVmPercent = 10.0;
    int resetRequested = 0;
    int verbose = 0;
    int dsTimeoutMs = 300000;
    std::atomic<int> running{1};
    int exitStatus = 0;
    int traceEnabled = 0;
    RWOrdered managedProcesses;
    CvManagedProcess* sentryManager = nullptr;
    CvManagedProcess* taskManager = nullptr;
    CvManagedProcess* qcManager = nullptr;
    CvManagedProcess* alertManager = nullptr;
    CvManagedProcess* saExtManager = nullptr;
    CvManagedProcess* fxManager = nullptr;
    CvManagedProcess* rsManager = nullptr;
    CvManagedProcess* saManager = nullptr;
    CvManagedProcess* agManager = nullptr;
    CvManagedProcess* ehManager = nullptr;
    CvManagedProcess* pasManager = nullptr;
    CvManagedProcess* pabManager = nullptr;
    // Runs one pending action (the head of pendingActions) when the queue rules allow it.
    bool startNextAction();
    // Queues one action of `Action` on `target` for the requester; nothing without target.
    template <class Action, class... Extra>
    void queueOn(CvManagedProcess* requester, CvManagedProcess* target, Extra... extra);
    // The failure of an action: the requester hears of it, the log shows it, it is dropped.
    void failAction(CvAction* action, const char* text);
    // The manager of createTransientManager for the program name, under the tag.
    CvManagedProcess* makeTransientManager(const RWEString& name, const RWEString& tag);

    CvPMSwitches switches = environmentSwitches();
    std::unique_ptr<DbConnectionDef> systemValuesLogin;
    CvAction* currentAction = nullptr;
    RWSlistCollectablesQueue pendingActions;
    RWSlistCollectablesQueue activeActions;
    int stateChanged = 1;
    RWEString logFile;
    RollingLog* rollingLog = nullptr;
    RWEString pwFile;
    CvDSCheck* fxCheck = nullptr;
    CvDSCheck* rsCheck = nullptr;
    CvServerMonitor* pasMonitor = nullptr;
    CvServerMonitor* pabMonitor = nullptr;
    CvServerMonitor* ehMonitor = nullptr;
    CvServerMonitor* saMonitor = nullptr;
    CvServerMonitor* agMonitor = nullptr;
    int fxProbing = 0;
    int rsProbing = 0;
    RWEString serviceMonitorPort;
    CvServiceMonitor* serviceMonitor = nullptr;
    RWOrdered rsPorts;
    RWOrdered dsControllers;
    std::unique_ptr<CvDataConflict> conflictTable;
    ThreadSignalHandler signalHandler;
};

// The usage on standard error, after "cvpm: " and the message when there is one.
void doUsage(const RWEString& message);
// The whole program: banner, -h, start-up and the run; its exit status.
int cvpmMain(int argc, char** argv);
