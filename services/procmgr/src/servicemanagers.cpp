#include "procmgr/servicemanagers.h"

#include <chrono>
#include <memory>
#include <thread>

#include "domtree/xmlelement.h"
#include "hubclient/dsconnection.h"
#include "kitext/clienttext.h"
#include "kitext/exception.h"
#include "procmgr/processmanager.h"

namespace {

// Forks the list's program; the list's strings are freed whether or not it started.
void forkList(CvManagedChildProcess& m, RWOrdered& list) {
    try {
        m.fork(list);
    } catch (...) {
        list.clearAndDestroy();
        throw;
    }
    list.clearAndDestroy();
}

void append(RWOrdered& list, const RWEString& text) {
    list.append(new RWCollectableString(text.data()));
}

// Two stop requests one second apart: their count.
int stopTwice(CvManagedChildProcess& m) {
    const int first = m.CvManagedChildProcess::stop();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return first + m.CvManagedChildProcess::stop();
}

}  // namespace

// ---- CvQCManager ----

CvQCManager::CvQCManager(RWEString name, CvProcessManager& pm, RWEString procedure)
    : CvManagedChildProcess(std::move(name), pm), _procedure(std::move(procedure)) {}

void CvQCManager::getOptionalArgs(RWOrdered&) {}

void CvQCManager::checkDependencies() {
    if (!processManager().tmRunning())
        throw CvException("Cannot start QC without a running task-manager.");
}

int CvQCManager::start() {
    if (running()) return 0;
    checkDependencies();
    const RWEString logPath = lookup("PM_LOGS") + "/" + name() + ".log";
    RWOrdered list;
    append(list, program());
    append(list, "-q");
    append(list, _procedure);
    append(list, "-pf");
    append(list, passwordFile());
    append(list, "-l");
    append(list, logPath);
    if (_trace) append(list, "-e");
    getOptionalArgs(list);
    forkList(*this, list);
    logStart();
    return 1;
}

// ---- CvTaskManager ----

CvTaskManager::CvTaskManager(RWEString name, CvProcessManager& pm)
    : CvRestartingManagedProcess(std::move(name), pm) {}

void CvTaskManager::checkDependencies() {
    CvProcessManager& pm = processManager();
    if (!pm.fxRunning())
        throw CvException("Cannot start CVTM without a running FX DataServer.");
    if (!pm.rsRunning())
        throw CvException("Cannot start CVTM without a running RS DataServer.");
    if (!pm.alRunning())
        throw CvException("Cannot start CVTM without a running alert QC.");
}

int CvTaskManager::start() {
    if (running()) return 0;
    checkDependencies();
    RWOrdered list;
    for (const RWEString& word :
         {program(), RWEString("-pf"), passwordFile(), RWEString("-ta"), RWEString("db"),
          RWEString("-sq"), RWEString("status.update_status_queue"), RWEString("-aq"),
          RWEString("active.read_active_queue"), RWEString("-l"), lookup("TASKLOG")})
        append(list, word);
    try {
        log("Suspending scheduler until cvtm reactivates it on startup\n");
        suspend();
        // cvtm sets the switch back itself while it starts.
        _suspended = 0;
    } catch (...) {
        list.clearAndDestroy();
        throw;
    }
    forkList(*this, list);
    _terms = 0;
    logStart();
    CvRestartingManagedProcess::start();
    return 1;
}

int CvTaskManager::writeSwitch(const char* value, const char* doing, const char* what) {
    log(RWEString(doing) + " scheduler...\n");
    try {
        const RWEString sql = RWEString("update sched_license set DISABLED = '") + value + "'";
        std::unique_ptr<CvXMLElement> answer(
            processManager().runQuery(DSConnection::dataServerQuery(sql, 0, nullptr)));
    } catch (const RWxmsg& e) {
        log("failed trying to " + RWEString(what) + " scheduler - " + kitext::loggedText(e.why()) + "\n");
        return 0;
    }
    return 1;
}

int CvTaskManager::suspend() {
    if (!writeSwitch("Y", "suspending", "suspend")) return 0;
    _suspended = 1;
    return 1;
}

int CvTaskManager::resume() {
    if (!writeSwitch("N", "resuming", "resume")) return 0;
    _suspended = 0;
    return 1;
}

int CvTaskManager::term() {
    const int sent = CvManagedChildProcess::stop();
    _terms += sent;
    return sent;
}

int CvTaskManager::stop() {
    if (!running()) return 0;
    if (_terms == 0) {
        const int first = term();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        return first + term();
    }
    return _terms == 1 ? term() : 0;
}

int CvTaskManager::halt() {
    if (!running()) return 0;
    _suspended = 1;
    return _terms == 0 ? term() : 1;
}

void CvTaskManager::terminatedWithState(int status) {
    CvManagedChildProcess::terminatedWithState(status);
    _terms = 0;
    _suspended = 0;
    log("cvtm is terminating, so forcing QC shutdown.\n");
    processManager().forceQCStop();
}

// ---- the script-started services ----

CvScriptServiceManager::CvScriptServiceManager(RWEString name, CvProcessManager& pm,
                                               RWEString script, RWEString label,
                                               int signalledTwice)
    : CvRestartingManagedProcess(std::move(name), pm),
      _script(std::move(script)),
      _label(std::move(label)),
      _signalledTwice(signalledTwice) {}

int CvScriptServiceManager::start() {
    if (running()) return 0;
    if (!mayStart()) return 0;
    RWOrdered list;
    append(list, _script);
    append(list, argument());
    forkList(*this, list);
    logStart();
    CvRestartingManagedProcess::start();
    return 1;
}

int CvScriptServiceManager::stop() {
    if (!running()) return 0;
    if (!_signalledTwice) return CvManagedChildProcess::stop();
    return stopTwice(*this);
}

int CvScriptServiceManager::halt() {
    if (!_signalledTwice || !running()) return 0;
    _suspended = 1;
    return CvManagedChildProcess::stop();
}

int CvAppServerBridgeManager::mayStart() { return processManager().pasRunning(); }
