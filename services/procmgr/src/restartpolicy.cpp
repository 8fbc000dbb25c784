// The restart policy of cvpm: once a pass, the services that ended without anybody asking
// are queued to start again, the data servers while their probing is on and the
// monitored servers while their restart history allows.
#include "procmgr/dataservermanager.h"
#include "procmgr/dscheck.h"
#include "procmgr/managedprocess.h"
#include "procmgr/processmanager.h"

namespace {

bool endedOnItsOwn(CvManagedProcess* m) {
    return m && !m->running() && !m->stopRequested();
}

}  // namespace

void CvProcessManager::checkForRestarts() {
    if (endedOnItsOwn(fxManager) && fxProbing && fxCheck) {
        if (fxCheck->okToBounce()) {
            fxCheck->addStartTime();
            fxManager->requestStop();
            timedLog("restart of fx in progress...\n");
            timedLog(
                "Note: The fx process can be restarted due to many reasons and may not be always "
                "due to an internal error. Please consult the appropriate fx log for details\n");
            startFX(nullptr);
        } else {
            timedLog("WARNING: Cannot restart FX - failures are too frequent.\n");
        }
    }
    // A report data server: the single rs, else each controller's, each with its own history.
    auto restartRS = [this](CvManagedProcess* rs, CvDSCheck* probe, CvDSController* controller) {
        if (!endedOnItsOwn(rs) || !rsProbing || !probe) return;
        if (!probe->okToBounce()) {
            timedLog("WARNING: Cannot restart RS - failures are too frequent.\n");
            return;
        }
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
    if (!monitor || !endedOnItsOwn(server)) return;
    const RWEString name = server->name();
    if (!monitor->okToBounce()) {
        timedLog("WARNING: Cannot restart " + name + " - failures are too frequent.\n");
        return;
    }
    monitor->addStartTime();
    server->requestStop();
    timedLog("automatic restart of " + name + " in progress...\n");
    restart(name);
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
