// The service table of cvpm (the managers of the long-running services under their keys,
// built once at start-up) and the system monitors the loop runs on every pass.
#include <cstdlib>
#include <exception>
#include <memory>

#include "dbext/dbconnectiondef.h"
#include "kit/leadingnumber.h"
#include "kitext/clienttext.h"
#include "kitext/tokenizer.h"
#include "procmgr/alertmanager.h"
#include "procmgr/clientmanagers.h"
#include "procmgr/dataservermanager.h"
#include "procmgr/dscheck.h"
#include "procmgr/processmanager.h"
#include "procmgr/servicemanagers.h"
#include "procmgr/systemvariables.h"
#include "procmgr/vmmonitor.h"

namespace {

// SAEXT_SOFTALARM; a failing read (the database down at start-up) is logged and reads as
// false, so that start-up goes on without the external-alarm listener.
bool readSaExtSwitch(CvProcessManager& pm, const DbConnectionDef* login) {
    try {
        if (login) return CvSystemVariables(*login).saExtEnabled();
        CvSystemVariables values;
        return values.saExtEnabled();
    } catch (const std::exception& e) {
        pm.timedLog(RWEString("unable to read system values: ") + kitext::loggedText(e.what()) + "\n");
    }
    return false;
}

}  // namespace

void CvProcessManager::setSystemValuesLogin(const DbConnectionDef& login) {
    systemValuesLogin = std::make_unique<DbConnectionDef>(login);
}

void CvProcessManager::getRSPorts(const RWEString& list) {
    RWETokenizer tokens{RWCString(list.data())};
    for (;;) {
        const RWCSubString token = tokens(":");
        if (token.isNull()) break;
        const int port = rwLeadingInt(std::string(token.view()).c_str());
        if (port <= 0) continue;
        const RWCollectableInt value(port);
        if (rsPorts.find(&value)) continue;
        rsPorts.append(new RWCollectableInt(port));
    }
}

void CvProcessManager::createRSControllers() {
    for (RWCollectable* item : rsPorts.items()) {
        const RWEString port(static_cast<RWCollectableInt*>(item)->value());
        auto* manager = new CvDataServerManager("rs" + port, *this, port);
        addDataServerManager(manager);
        auto* controller = new CvDSController(manager);
        addDSController(controller);
        auto* probe = new CvDSCheck(*this, "rsCheck", port + "@localhost", controller);
        controller->setChecker(probe);
        systemMonitors.append(probe);
    }
}

void CvProcessManager::createMiddlewareManagers() {
    const RWEString fxAddress = lookup("FX_DS_PORT") + "@localhost";
    getRSPorts(lookup("RS_DS_PORT"));
    const bool saExt = readSaExtSwitch(*this, systemValuesLogin.get());

    auto tm = std::make_unique<CvTaskManager>("tm", *this);
    auto sc = std::make_unique<CvQCManager>("sc", *this, "sched.monitor_schedule_queue");
    auto al = std::make_unique<CvAlertManager>("al", *this, "cv_alert.send_all", "-sleep 30");
    auto fx = std::make_unique<CvDataServerManager>("fx", *this, fxAddress);
    std::unique_ptr<CvDataServerManager> rs;
    if (rsPorts.entries() == 1)
        rs = std::make_unique<CvDataServerManager>("rs", *this, "");
    else if (rsPorts.entries() > 1)
        createRSControllers();

    std::unique_ptr<CvManagedProcess> sn, sa, saext, ag, eh, pab, pas;
    if (switches.sentry) sn = std::make_unique<CvSentryManager>("sn", *this);
    if (switches.thresholdWatch) {
        sa = std::make_unique<CvThresholdWatchManager>("sa", *this);
        if (saExt)
            saext = std::make_unique<CvAlertManager>("saext", *this, "saext.listen",
                                                     "-logTable saext_log");
    }
    if (switches.aggregator) ag = std::make_unique<CvAggregatorManager>("ag", *this);
    if (switches.eventHandler) eh = std::make_unique<CvEventHandlerManager>("eh", *this);
    if (switches.appServer) {
        pab = std::make_unique<CvAppServerBridgeManager>("pab", *this);
        pas = std::make_unique<CvAppServerManager>("pas", *this);
    }

    CvQCManager* schedule = sc.get();
    addServiceManager(tm.release());
    addServiceManager(sc.release());
    addServiceManager(al.release());
    addDataServerManager(fx.release());
    if (rs) addDataServerManager(rs.release());
    for (std::unique_ptr<CvManagedProcess>* m : {&sn, &sa, &saext, &ag, &eh, &pab, &pas})
        if (*m) addServiceManager(m->release());
    if (std::getenv("QCTRACE")) schedule->setTrace();
}

void CvProcessManager::createSystemMonitors() {
    if (!switches.purify)
        systemMonitors.append(
            new CvVMMonitor(*this, lowVmPercent, [this] { stopAll(nullptr, 1); }));
    fxCheck = new CvDSCheck(*this, "fxCheck", lookup("FX_DS_PORT") + "@localhost", nullptr);
    systemMonitors.append(fxCheck);
    if (rsManager) {
        rsCheck = new CvDSCheck(*this, "rsCheck", lookup("RS_DS_PORT") + "@localhost", nullptr);
        systemMonitors.append(rsCheck);
    }
    struct Slot {
        CvManagedProcess* server;
        CvServerMonitor** monitor;
        const char* name;
    };
    for (const Slot& s :
         {Slot{ehManager, &ehMonitor, "ehMonitor"}, Slot{saManager, &saMonitor, "saMonitor"},
          Slot{agManager, &agMonitor, "agMonitor"}, Slot{pasManager, &pasMonitor, "pasMonitor"},
          Slot{pabManager, &pabMonitor, "pasBridge"}}) {
        if (!s.server) continue;
        *s.monitor = new CvServerMonitor(s.name, *this);
        systemMonitors.append(*s.monitor);
    }
}

CvServerMonitor* CvProcessManager::serverMonitor(const RWEString& name) const {
    for (CvServerMonitor* m : {ehMonitor, saMonitor, agMonitor, pasMonitor, pabMonitor})
        if (m && m->name() == name) return m;
    return nullptr;
}

void CvProcessManager::runSystemMonitors() {
    for (RWCollectable* item : systemMonitors.items()) static_cast<CvSystemMonitor*>(item)->check();
}
