// aggregator: the aggregation service. Builds the worker pool and the pipeline stages
// downstream first (data writer, post-aggregation, task dispatcher, block processor, block
// dispatcher, block loader, then the loader engine, the definition loader and the job
// generator with its command server), starts them, serves the command socket on the job
// generator's thread and, on SIGTERM or SIGINT (taken by a signal thread), stops them in
// order from the intake down. With CV_AG_EXIT_WHEN_ORPHANED set to anything but "" or 0 it
// stops the same way once its parent (the process manager) has gone.
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "aggcore/agclientserver.h"
#include "aggcore/agdef.h"
#include "aggcore/agdefloader.h"
#include "aggcore/agjob.h"
#include "aggcore/agserverpool.h"
#include "aggengine/agblockdispatcher.h"
#include "aggengine/agblockloader.h"
#include "aggengine/agblockprocessor.h"
#include "aggengine/agcolumns.h"
#include "aggengine/agdatawriter.h"
#include "aggengine/agloaderengine.h"
#include "aggengine/agpostaggregation.h"
#include "aggengine/agtaskdispatcher.h"
#include "dbext/dbconnectiondef.h"
#include "kitext/exception.h"
#include "kitext/getdate.h"
#include "lookups/lookupmanager.h"
#include "sysutil/orphan.h"
#include "sysutil/passwordcollector.h"
#include "sysutil/version.h"
#include "tracelog/trace.h"

namespace {

// The machine's cores (1 when unknown).
int cores() {
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

// The defaults fit the machine: a worker per core (at least 4), and loads on up to half of
// them (at least 2), so that the blocks already loaded are aggregated beside the loads.
int defaultPoolSize() { return cores() > 4 ? cores() : 4; }
int defaultMaxLoaders() { return cores() / 2 > 2 ? cores() / 2 : 2; }

struct Settings {
    std::string service = "aggregator";
    int poolSize = defaultPoolSize();
    int maxLoaders = defaultMaxLoaders();
    double maxLoad = 2.0;
    int shutdownTimeout = 10000;  // milliseconds, per pool stage
    int drainTimeout = 5000;      // milliseconds the jobs under way may take at a stop
    int jobFileMode = 0;
};

void usage(const char* program) {
    std::cerr << "Usage: " << program << " [-service <name|port>] [-poolSize <n>]"
              << " [-maxLoaders <n>] [-maxLoad <x>] [-shutdownTimeout <ms>] [-drainTimeout <ms>]\n"
              << "       [-jobFileMode <0|1>]\n"
              << "  -service          the command service (default aggregator, or CV_AG_SERVICE),\n"
              << "                    bound to CV_BIND_ADDRESS (default 127.0.0.1)\n"
              << "  -poolSize         worker threads of the pool, at least 1 (default the cores,\n"
              << "                    at least 4: " << defaultPoolSize() << ")\n"
              << "  -maxLoaders       loads running at once (default half the cores, at least 2: "
              << defaultMaxLoaders() << ")\n"
              << "  -maxLoad          the pool's load limit, above 0 (default 2.0)\n"
              << "  -shutdownTimeout  milliseconds each pool stage may take to hand out its work\n"
              << "                    at shut-down (default 10000)\n"
              << "  -drainTimeout     milliseconds the jobs under way may take to end at a stop;\n"
              << "                    those still running then end \"Job Failed\" (default 5000)\n"
              << "  -jobFileMode      1: one result file per job, 0: one per task (default 0)\n"
              << "Environment: DBUSER and DBSID (the database login; the password comes from\n"
              << "  the password collector), CV_AG_DEF_DIR (definition files), CV_AG_LOG_DIR\n"
              << "  (task logs), CV_AG_RESULTGATEWAY_DIR (result files), CV_AG_EXIT_WHEN_ORPHANED\n"
              << "  (any value but 0: stop once the parent process has gone)." << std::endl;
}

// One line on standard output, whole: the trace writes its lines piece by piece to the
// same pipe (standard error) under the output lock, and a line written beside them could be
// split by a trace piece (a starting thread's line cut "aggregator: serving" from its port).
void say(const std::string& line) {
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    std::cout << line << std::endl;
}

bool number(const char* text, long& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0';
}

// False on anything unknown, malformed or out of range.
bool parse(int argc, char** argv, Settings& s) {
    if (const char* service = std::getenv("CV_AG_SERVICE"); service && *service) s.service = service;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        long n = 0;
        if (option == "-service") {
            if (!*value) return false;
            s.service = value;
        } else if (option == "-maxLoad") {
            char* end = nullptr;
            s.maxLoad = std::strtod(value, &end);
            if (end == value || *end != '\0') return false;
        } else if (!number(value, n) || n < -1000000000L || n > 1000000000L) {
            return false;
        } else if (option == "-poolSize") {
            s.poolSize = static_cast<int>(n);
        } else if (option == "-maxLoaders") {
            s.maxLoaders = static_cast<int>(n);
        } else if (option == "-shutdownTimeout") {
            s.shutdownTimeout = static_cast<int>(n);
        } else if (option == "-drainTimeout") {
            s.drainTimeout = static_cast<int>(n);
        } else if (option == "-jobFileMode") {
            s.jobFileMode = static_cast<int>(n);
        } else {
            return false;
        }
    }
    // No worker or no load at all would leave every job waiting for good.
    return s.poolSize >= 1 && s.maxLoaders >= 1 && s.maxLoad > 0 && s.shutdownTimeout >= 0 &&
           s.drainTimeout >= 0;
}

// Whether to stop once the parent has gone: CV_AG_EXIT_WHEN_ORPHANED, any value but "" or 0.
bool exitWhenOrphanedSet() {
    const char* v = std::getenv("CV_AG_EXIT_WHEN_ORPHANED");
    return v && *v && std::string(v) != "0";
}

int serve(const Settings& s, sigset_t& stopSignals) {
    const bool watchParent = exitWhenOrphanedSet();
    const pid_t startParent = ::getppid();
    const pid_t adopter = orphanAdopter();
    PasswordCollector::collectPassword();
    DbConnectionDef database;
    const char* user = std::getenv("DBUSER");
    const char* sid = std::getenv("DBSID");
    if (!user || !*user || !sid || !*sid) throw CvException("DBUSER and DBSID must be set");
    database.username(user);
    database.sid(sid);
    // The role's password from the collector: a cluster that requires one refuses the login.
    database.lookupPassword();

    CvAgColDefFactory factory;
    registerAggregationColumns(factory);
    CvLookupManager lookups;

    CvAgServerPool pool(s.poolSize, s.maxLoaders, s.maxLoad);
    CvAgPostAggregationDispatcher postDispatcher;
    CvAgDataWriter writer(postDispatcher, s.jobFileMode);
    CvAgPostAggregationProcessor postProcessor(pool);
    CvAgTaskDispatcher taskDispatcher(postProcessor, postDispatcher);
    CvAgBlockProcessor blockProcessor(pool);
    CvAgBlockDispatcher blockDispatcher(blockProcessor, taskDispatcher);
    CvAgBlockLoader blockLoader(database, pool);
    CvAgJobGenerator generator;
    CvAgDefLoader defLoader(generator, factory, database, &lookups);
    CvAgLoaderEngine engine(defLoader, blockLoader, blockDispatcher, database);
    engine.refuseRunningIds(s.jobFileMode != 0);
    auto server = std::make_unique<CvAgClientServer>(generator, s.service.c_str(), &generator);

    pool.startup();
    writer.startup();
    postDispatcher.startup();
    postProcessor.startup();
    taskDispatcher.startup();
    blockProcessor.startup();
    blockDispatcher.startup();
    blockLoader.startup();
    engine.startup();
    defLoader.startup();
    generator.startup();
    say("aggregator: serving " + s.service);

    // A stop signal, or (checked every half second) the parent's end.
    int signal = 0;
    bool orphaned = false;
    const timespec step{0, 500000000};
    for (;;) {
        signal = sigtimedwait(&stopSignals, nullptr, &step);
        if (signal > 0) break;
        if (watchParent && parentHasEnded(startParent, adopter)) {
            orphaned = true;
            break;
        }
    }
    say(orphaned ? std::string("aggregator: stopping, its parent process has gone")
                 : "aggregator: stopping on signal " + std::to_string(signal));

    // No new job; the jobs under way may end within the drain time; every one still live
    // then gets its final statuses, before the stages stop from the intake down, each
    // handing out what it holds.
    generator.shutdown();
    server.reset();
    const auto drainEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.drainTimeout);
    while (CvAgJob::liveJobs() > 0 && std::chrono::steady_clock::now() < drainEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (const int failed = CvAgJob::failLiveJobs()) {
        say("aggregator: " + std::to_string(failed) + " job(s) still under way reported failed");
        // Their remaining work passes through (skipped) within the stages' time-out, so that
        // no stage stops holding it.
        const auto passEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.shutdownTimeout);
        while (CvAgJob::liveJobs() > 0 && std::chrono::steady_clock::now() < passEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    defLoader.shutdown();
    engine.shutdown();
    blockLoader.shutdown(s.shutdownTimeout);
    blockDispatcher.shutdown();
    blockProcessor.shutdown(s.shutdownTimeout);
    taskDispatcher.shutdown();
    postProcessor.shutdown(s.shutdownTimeout);
    postDispatcher.shutdown();
    writer.shutdown();
    pool.shutdown();
    return orphaned ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The local offset of the start for the whole run (unless CV_ENABLE_DST_RULES is on):
    // a job's day and its blocks are the database's wall-clock day, 24 hours also on the
    // days of a daylight-saving change.
    const RWEZone zone;
    std::cout << versionString("aggregator", "%Y/%m/%d %H:%M:%S") << std::endl;
    Settings settings;
    if (!parse(argc, argv, settings)) {
        usage(argv[0]);
        return 2;
    }
    // Every thread is made with these blocked: only the main thread takes them, outside
    // signal context.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    try {
        return serve(settings, stopSignals);
    } catch (const CvException& e) {
        RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
        std::cerr << "aggregator: " << e.asString().data() << std::endl;
        return 1;
    }
}
