// The service predicates of the process manager and the queries sent to the data server fx.
#include "domtree/xmlelement.h"
#include "hubclient/dsconnection.h"
#include "kitext/exception.h"
#include "procmgr/actions.h"
#include "procmgr/dataservermanager.h"
#include "procmgr/managedprocess.h"
#include "procmgr/processmanager.h"

namespace {

int runningOf(CvManagedProcess* m) { return m && m->running() ? 1 : 0; }

}  // namespace

void CvProcessManager::addServiceManager(CvManagedProcess* manager) {
    if (!manager) return;
    addManagedProcess(manager);
    const RWEString n = manager->name();
    if (n == "tm") taskManager = manager;
    else if (n == "sc") qcManager = manager;
    else if (n == "al") alertManager = manager;
    else if (n == "saext") saExtManager = manager;
    else if (n == "sn") sentryManager = manager;
    else if (n == "sa") saManager = manager;
    else if (n == "ag") agManager = manager;
    else if (n == "eh") ehManager = manager;
    else if (n == "pas") pasManager = manager;
    else if (n == "pab") pabManager = manager;
}

int CvProcessManager::tmRunning() { return runningOf(taskManager); }
int CvProcessManager::qcRunning() { return runningOf(qcManager); }
int CvProcessManager::snRunning() { return runningOf(sentryManager); }
int CvProcessManager::alRunning() { return runningOf(alertManager); }
int CvProcessManager::saRunning() { return runningOf(saManager); }
int CvProcessManager::saExtRunning() { return runningOf(saExtManager); }
int CvProcessManager::agRunning() { return runningOf(agManager); }
int CvProcessManager::ehRunning() { return runningOf(ehManager); }
int CvProcessManager::pasRunning() { return runningOf(pasManager); }

CvXMLElement* CvProcessManager::runQuery(RWEString sql) {
    auto* fx = static_cast<CvDataServerManager*>(fxManager);
    if (fx && fx->running() && !fx->dsConnection()) fx->ready();
    DSConnection* connection = fx && fx->running() ? fx->dsConnection() : nullptr;
    if (!connection) throw CvException("fx DataServer unavailable.");
    return connection->runQuery(sql);
}
