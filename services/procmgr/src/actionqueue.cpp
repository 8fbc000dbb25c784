// The one queue of actions of cvpm: the start and stop sequences, serving the queue once
// a pass, the status predicates, and the two requests of the conflict table (the stop of
// a report task and a query through fx).
#include <exception>
#include <memory>
#include <type_traits>

#include "domtree/xmlelement.h"
#include "hubclient/dsconnection.h"
#include "kitext/clienttext.h"
#include "kitext/exception.h"
#include "procmgr/actions.h"
#include "procmgr/dataconflict.h"
#include "procmgr/dataservermanager.h"
#include "procmgr/dscheck.h"
#include "procmgr/managedprocess.h"
#include "procmgr/processmanager.h"
#include "procmgr/servicemanagers.h"
#include "tracelog/trace.h"

namespace {

int runningOf(CvManagedProcess* m) {
    return m && m->running() ? 1 : 0;
}

}  // namespace

template <class Action, class... Extra>
void CvProcessManager::queueOn(CvManagedProcess* requester, CvManagedProcess* target,
                               Extra... extra) {
    if (!target) return;
    // A start queued again ends what an earlier failure said about the service.
    if constexpr (std::is_base_of_v<CvStartAction, Action>) target->clearFailure();
    RWOrdered list;
    list.append(target);
    RWOrderedIterator it(list);
    queueAction(new Action(requester, it, extra...));
}

void CvProcessManager::queueAction(CvAction* action) {
    if (action) pendingActions.append(action);
}

CvAction* CvProcessManager::pendingAction(size_t i) const {
    return static_cast<CvAction*>(pendingActions.at(i));
}

// ---- starts ----

int CvProcessManager::startAll(CvManagedProcess* r) {
    int n = startFX(r) + startRS(r) + startSA(r);
    if (agManager) n += startAG(r);
    n += startTM(r) + startSN(r);
    if (ehManager) n += startEH(r);
    return n + startPAS(r);
}

int CvProcessManager::startFX(CvManagedProcess* r) {
    queueOn<CvDSStartAction>(r, fxManager, fxCheck);
    return startAL(r);
}

int CvProcessManager::startAL(CvManagedProcess* r) {
    queueOn<CvStartAction>(r, alertManager);
    return 1;
}

int CvProcessManager::startRS(CvManagedProcess* r) {
    if (rsManager) {
        queueOn<CvDSStartAction>(r, rsManager, rsCheck);
        return 1;
    }
    for (RWCollectable* item : dsControllers.items())
        startRS(r, static_cast<CvDSController*>(item));
    return 1;
}

void CvProcessManager::startRS(CvManagedProcess* r, CvDSController* controller) {
    if (controller) queueOn<CvDSStartAction>(r, controller->dsManager(), controller->dsChecker());
}

int CvProcessManager::startSA(CvManagedProcess* r) {
    queueOn<CvStartAction>(r, saManager);
    return startSAEXT(r);
}

int CvProcessManager::startSAEXT(CvManagedProcess* r) {
    queueOn<CvStartAction>(r, saExtManager);
    return 1;
}

int CvProcessManager::startAG(CvManagedProcess* r) {
    queueOn<CvStartAction>(r, agManager);
    return 1;
}

int CvProcessManager::startTM(CvManagedProcess* r) {
    queueOn<CvStartAction>(r, taskManager);
    return startQC(r);
}

int CvProcessManager::startQC(CvManagedProcess* r) {
    queueOn<CvStartAction>(r, qcManager);
    return 1;
}

int CvProcessManager::startSN(CvManagedProcess* r) {
    queueOn<CvStartAction>(r, sentryManager);
    return 1;
}

int CvProcessManager::startEH(CvManagedProcess* r) {
    queueOn<CvStartAction>(r, ehManager);
    return 1;
}

int CvProcessManager::startPAS(CvManagedProcess* r) {
    queueOn<CvStartAction>(r, pasManager);
    return startPAB(r);
}

int CvProcessManager::startPAB(CvManagedProcess* r) {
    queueOn<CvStartAction>(r, pabManager);
    return 1;
}

// ---- stops ----

int CvProcessManager::stopAll(CvManagedProcess* r, int immediate) {
    if (immediate && actionInProgress()) {
        timedLog("stop all 'immediate' - overiding all outstanding actions.\n");
        // Discarded actions answer nobody.
        pendingActions.clearAndDestroy();
        activeActions.clearAndDestroy();
        delete currentAction;
        currentAction = nullptr;
        stateChanged = 1;
    }
    int n = stopTM(r, immediate);
    processActions();
    n += stopAL(r, immediate) + stopSA(r, immediate);
    if (ehManager) n += stopEH(r, immediate);
    if (agManager) n += stopAG(r, immediate);
    n += stopRS(r, immediate) + stopFX(r, immediate) + stopSN(r, immediate) + stopPAS(r, immediate);
    RWOrdered none;
    RWOrderedIterator it(none);
    queueAction(new CvClearDependAction(r, it, *this));
    return n;
}

// Immediate stops mark the service stop-requested as well, so that the restart policy
// does not start again what an operator stopped.
#define QUEUE_STOP_OR_HALT(r, immediate, target)         \
    do {                                                 \
        if (immediate)                                   \
            queueOn<CvRequestStopAction>((r), (target)); \
        else                                             \
            queueOn<CvHaltAction>((r), (target));        \
    } while (0)

int CvProcessManager::stopTM(CvManagedProcess* r, int immediate) {
    stopQC(r, immediate);
    QUEUE_STOP_OR_HALT(r, immediate, taskManager);
    return 1;
}

int CvProcessManager::stopQC(CvManagedProcess* r, int) {
    queueOn<CvStopAction>(r, qcManager);
    return 1;
}

int CvProcessManager::stopFX(CvManagedProcess* r, int immediate) {
    stopAL(r, immediate);
    queueOn<CvDSStopAction>(r, fxManager, static_cast<CvDataServerManager*>(fxManager));
    return 1;
}

int CvProcessManager::stopAL(CvManagedProcess* r, int) {
    queueOn<CvStopAction>(r, alertManager);
    return 1;
}

int CvProcessManager::stopRS(CvManagedProcess* r, int immediate) {
    if (rsManager) {
        queueOn<CvDSStopAction>(r, rsManager, static_cast<CvDataServerManager*>(rsManager));
        return 1;
    }
    for (RWCollectable* item : dsControllers.items())
        stopRS(r, immediate, static_cast<CvDSController*>(item));
    return 1;
}

void CvProcessManager::stopRS(CvManagedProcess* r, int, CvDSController* controller) {
    if (controller) queueOn<CvDSStopAction>(r, controller->dsManager(), controller->dsManager());
}

int CvProcessManager::stopSA(CvManagedProcess* r, int immediate) {
    stopSAEXT(r, immediate);
    QUEUE_STOP_OR_HALT(r, immediate, saManager);
    return 1;
}

int CvProcessManager::stopSAEXT(CvManagedProcess* r, int immediate) {
    QUEUE_STOP_OR_HALT(r, immediate, saExtManager);
    return 1;
}

int CvProcessManager::stopAG(CvManagedProcess* r, int immediate) {
    QUEUE_STOP_OR_HALT(r, immediate, agManager);
    return 1;
}

int CvProcessManager::stopSN(CvManagedProcess* r, int immediate) {
    QUEUE_STOP_OR_HALT(r, immediate, sentryManager);
    return 1;
}

#undef QUEUE_STOP_OR_HALT

int CvProcessManager::stopEH(CvManagedProcess* r, int) {
    queueOn<CvEventhandlerStopAction>(r, ehManager,
                                      dynamic_cast<CvEventHandlerManager*>(ehManager));
    return 1;
}

int CvProcessManager::stopPAS(CvManagedProcess* r, int immediate) {
    stopPAB(r, immediate);
    queueOn<CvAppServerStopAction>(r, pasManager, dynamic_cast<CvAppServerManager*>(pasManager));
    return 1;
}

int CvProcessManager::stopPAB(CvManagedProcess* r, int) {
    queueOn<CvAppServerBridgeStopAction>(r, pabManager,
                                         dynamic_cast<CvAppServerBridgeManager*>(pabManager));
    return 1;
}

int CvProcessManager::resumeSN(CvManagedProcess* r) {
    queueOn<CvResumeAction>(r, sentryManager);
    return 1;
}

int CvProcessManager::suspendSN(CvManagedProcess* r) {
    queueOn<CvSuspendAction>(r, sentryManager);
    return 1;
}

int CvProcessManager::resumeTM(CvManagedProcess* r) {
    queueOn<CvResumeAction>(r, taskManager);
    return 1;
}

int CvProcessManager::suspendTM(CvManagedProcess* r) {
    queueOn<CvSuspendAction>(r, taskManager);
    return 1;
}

int CvProcessManager::closeActionGroup(CvManagedProcess* r, const RWEString& text) {
    RWOrdered none;
    RWOrderedIterator it(none);
    queueAction(new CvCloseAction(r, it, text));
    return 1;
}

void CvProcessManager::terminateFX() {
    queueOn<CvStopAction>(nullptr, fxManager);
}

void CvProcessManager::terminateRS(CvDSController* controller) {
    if (rsManager)
        queueOn<CvStopAction>(nullptr, rsManager);
    else if (controller)
        queueOn<CvStopAction>(nullptr, controller->dsManager());
}

void CvProcessManager::forceQCStop() {
    stateChanged = 1;
    if (!qcManager) return;
    // At the head of the queue instead of a wait on the only loop; its failure is
    // reported like any action's.
    RWOrdered list;
    list.append(qcManager);
    RWOrderedIterator it(list);
    pendingActions.prepend(new CvStopAction(nullptr, it));
}

// ---- serving the queue ----

void CvProcessManager::failAction(CvAction* action, const char* text) {
    if (auto* start = dynamic_cast<CvStartAction*>(action)) start->recordFailure(text);
    action->sendFailMessage();
    timedLog("error processing action : " + action->description() + "\n" + kitext::loggedText(text) + "\n");
    delete action;
    currentAction = nullptr;
    stateChanged = 1;
}

void CvProcessManager::actionDone() {
    if (activeActions.isEmpty()) return;
    auto* action = static_cast<CvAction*>(activeActions.get());
    currentAction = action;
    try {
        if (!action->done()) {
            activeActions.append(action);
            currentAction = nullptr;
            return;
        }
    } catch (const CvException& e) {
        failAction(action, e.why());
        return;
    }
    stateChanged = 1;
    delete action;
    currentAction = nullptr;
}

void CvProcessManager::processActions() {
    actionDone();
    if (!activeActions.isEmpty()) return;
    while (!pendingActions.isEmpty()) {
        RWCollectable* item = pendingActions.first();
        auto* action = dynamic_cast<CvAction*>(item);
        if (!action) {
            CvTraceStatic::output("CvProcessManager::processActions",
                                  "Unknown item on action queue");
            delete pendingActions.get();
            return;
        }
        if (!action->isStopAction() && !activeActions.isEmpty()) return;
        pendingActions.get();
        currentAction = action;
        timedLog("executing next action: " + action->description() + "\n");
        const int stop = action->isStopAction();
        try {
            action->execute();
        } catch (const std::exception& e) {
            // A refused start (a missing dependency, a foreign data server) or a failed
            // fork fails this action only, as a failing done() does.
            failAction(action, e.what());
            if (!stop) return;
            continue;
        }
        stateChanged = 1;
        activeActions.append(action);
        currentAction = nullptr;
        if (!stop) return;
    }
}

void CvProcessManager::updateActionController(CvManagedProcess* process) {
    for (RWSlistCollectablesQueue* queue : {&pendingActions, &activeActions})
        for (RWCollectable* item : queue->items())
            if (auto* action = dynamic_cast<CvAction*>(item))
                if (action->controller() == process) action->resetController();
}

// ---- status ----

int CvProcessManager::downstreamRunning() {
    return runningOf(qcManager) && runningOf(alertManager) && runningOf(taskManager) &&
                   fxRunning() && rsRunning()
               ? 1
               : 0;
}

int CvProcessManager::allRunning() {
    return downstreamRunning() && sentryRunning() ? 1 : 0;
}

int CvProcessManager::someRunning() {
    return runningOf(qcManager) || runningOf(alertManager) || runningOf(taskManager) ||
                   fxRunning() || rsRunning() || sentryRunning()
               ? 1
               : 0;
}

int CvProcessManager::sentryRunning() {
    return runningOf(sentryManager);
}
int CvProcessManager::queuesRunning() {
    return runningOf(qcManager);
}
int CvProcessManager::schedulerStopped() {
    return runningOf(qcManager) ? 0 : 1;
}

// ---- the conflict table's requests ----

void CvProcessManager::stopTask(int taskId) {
    const RWEString id(taskId);
    timedLog("loader conflict forcing stop of report task: " + id + "\n");
    try {
        auto* fx = static_cast<CvDataServerManager*>(fxManager);
        if (!fx || !fx->ready() || !fx->dsConnection())
            throw CvException("fx DataServer unavailable.");
        CvPMSchedule schedule(*fx->dsConnection());
        schedule.kill(taskId);
    } catch (const std::exception& e) {
        timedLog("failed to schedule termination for task " + id + "\nException: " +
                 kitext::loggedText(e.what()) + "\n");
    }
}
