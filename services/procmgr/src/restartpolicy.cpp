// The restart policy of cvpm: once a pass, the services that ended without anybody asking
// are queued to start again, the data servers while their probing is on and the
// monitored servers while their restart history allows.
#include <cstdint>
#include <string>

#include "procmgr/dataservermanager.h"
#include "procmgr/dscheck.h"
#include "procmgr/managedprocess.h"
#include "procmgr/pmclock.h"
#include "procmgr/processmanager.h"

namespace {

bool endedOnItsOwn(CvManagedProcess* m) {
    return m && !m->running() && !m->stopRequested();
}

}  // namespace

void CvProcessManager::checkForRestarts() {
    if (!endedOnItsOwn(fxManager)) restartRefused("FX", "");
    if (endedOnItsOwn(fxManager) && fxProbing && fxCheck) {
        if (fxCheck->okToBounce()) {
            restartRefused("FX", "");
            fxCheck->addStartTime();
            fxManager->requestStop();
            timedLog("restart of fx in progress...\n");
            timedLog(
                "Note: The fx process can be restarted due to many reasons and may not be always "
                "due to an internal error. Please consult the appropriate fx log for details\n");
            startFX(nullptr);
        } else {
            markRestartsRefused(fxManager);
            restartRefused("FX", "WARNING: Cannot restart FX - failures are too frequent.\n");
        }
    }
    // A report data server: the single rs, else each controller's, each with its own history.
    auto restartRS = [this](CvManagedProcess* rs, CvDSCheck* probe, CvDSController* controller) {
        const std::string key = "RS " + std::to_string(reinterpret_cast<uintptr_t>(rs));
        if (!endedOnItsOwn(rs) || !rsProbing || !probe) {
            restartRefused(key, "");
            return;
        }
        if (!probe->okToBounce()) {
            markRestartsRefused(rs);
            restartRefused(key, "WARNING: Cannot restart RS - failures are too frequent.\n");
            return;
        }
        restartRefused(key, "");
        probe->addStartTime();
        rs->requestStop();
        timedLog("restart of rs in progress...\n");
        timedLog(
            "Note: The rs process can be restarted due to many reasons and may not be always due "
            "to an internal error. Please consult the appropriate rs log for details\n");
        if (controller)
            startRS(nullptr, controller);
        else
            startRS(nullptr);
    };
    if (rsManager) {
        restartRS(rsManager, rsCheck, nullptr);
    } else {
        for (RWCollectable* item : dsControllers.items()) {
            auto* controller = static_cast<CvDSController*>(item);
            restartRS(controller->dsManager(), controller->dsChecker(), controller);
        }
    }
    if (!switches.disableTmRestart && endedOnItsOwn(taskManager)) {
        timedLog("automatic restart of tm/sc in progress...\n");
        taskManager->requestStop();
        stopQC(nullptr, 1);
        startTM(nullptr);
    }
    monitorServer(saManager, saMonitor);
    monitorServer(ehManager, ehMonitor);
    monitorServer(agManager, agMonitor);
    monitorServer(pasManager, pasMonitor);
    monitorServer(pabManager, pabMonitor);
}

void CvProcessManager::monitorServer(CvManagedProcess* server, CvServerMonitor* monitor) {
    if (!server) return;
    const RWEString name = server->name();
    const std::string key(name.data(), name.length());
    if (!monitor || !endedOnItsOwn(server)) {
        restartRefused(key, "");
        return;
    }
    if (!monitor->okToBounce()) {
        markRestartsRefused(server);
        restartRefused(key, "WARNING: Cannot restart " + name + " - failures are too frequent.\n");
        return;
    }
    restartRefused(key, "");
    monitor->addStartTime();
    server->requestStop();
    timedLog("automatic restart of " + name + " in progress...\n");
    restart(name);
}

void CvProcessManager::markRestartsRefused(CvManagedProcess* service) {
    const RWEString refused = "failures are too frequent";
    const RWEString& now = service->failure();
    if (now.index(refused) == 0) return;
    const RWEString last = now.isNull() ? service->lastEnd() : now;
    if (service->setFailure(last.isNull() ? refused : refused + "; last: " + last))
        stateChanged = 1;
}

void CvProcessManager::restartRefused(const std::string& key, const RWEString& line) {
    if (line.isNull()) {
        refusedRestarts_.erase(key);
        return;
    }
    const double now = CvPMClock::monotonicSeconds();
    auto found = refusedRestarts_.find(key);
    if (found != refusedRestarts_.end() && now - found->second < 60) return;
    refusedRestarts_[key] = now;
    timedLog(line);
}

void CvProcessManager::restart(const RWEString& key) {
    if (key == "pas")
        startPAS(nullptr);
    else if (key == "pab")
        startPAB(nullptr);
    else if (key == "eh")
        startEH(nullptr);
    else if (key == "sa")
        startSA(nullptr);
    else if (key == "ag")
        startAG(nullptr);
}
