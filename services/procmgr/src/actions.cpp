#include "procmgr/actions.h"

#include <algorithm>

#include "kitext/exception.h"
#include "procmgr/dataservermanager.h"
#include "procmgr/dscheck.h"
#include "procmgr/managedprocess.h"
#include "procmgr/processmanager.h"

// ---- CvAction ----

CvAction::CvAction(CvManagedProcess* controller, RWIterator& targets) : _controller(controller) {
    while (RWCollectable* item = targets()) _targets.append(item);
}

CvAction::~CvAction() {
    _targets.clear();
}

CvManagedProcess* CvAction::target(size_t i) const {
    return static_cast<CvManagedProcess*>(_targets.at(i));
}

int CvAction::anyTargetRunning() const {
    for (size_t i = 0; i < targetCount(); ++i)
        if (target(i)->running()) return 1;
    return 0;
}

RWEString CvAction::description() {
    RWEString text = "(";
    for (size_t i = 0; i < targetCount(); ++i) {
        if (i) text += ", ";
        text += target(i)->name();
    }
    return text + ")";
}

void CvAction::sendFailMessage() {
    if (_controller) _controller->send("failed: " + description());
}

void CvAction::execute() {
    if (_executed) throw CvException("Action already started. Cannot execute again.");
    _executed = 1;
    _stopwatch.start();
    if (_controller) _controller->send("processing: " + description());
    doAction();
}

// ---- start ----

CvStartAction::CvStartAction(CvManagedProcess* controller, RWIterator& targets)
    : CvAction(controller, targets) {}

void CvStartAction::doAction() {
    for (size_t i = 0; i < targetCount(); ++i) target(i)->start();
}

int CvStartAction::done() {
    if (elapsed() >= timeLimit) throw CvException("taking too long to start: " + description());
    for (size_t i = 0; i < targetCount(); ++i) {
        if (target(i)->ready()) continue;
        // A process that has already ended never becomes ready: the queue goes on at once.
        if (target(i)->startedProcessEnded()) {
            const RWEString end = target(i)->lastEnd();
            target(i)->setFailure(end.isNull() ? RWEString("ended before it was ready")
                                               : "ended before it was ready: " + end);
            throw CvException("ended before it was ready: " + target(i)->name() + " of " + description());
        }
        return 0;
    }
    return 1;
}

void CvStartAction::recordFailure(const RWEString& why) {
    for (size_t i = 0; i < targetCount(); ++i) {
        CvManagedProcess* t = target(i);
        if (!t->running() && t->failure().isNull()) t->setFailure(why);
    }
}

// ---- stop ----

CvStopAction::CvStopAction(CvManagedProcess* controller, RWIterator& targets)
    : CvAction(controller, targets) {}

void CvStopAction::doAction() {
    for (size_t i = 0; i < targetCount(); ++i) {
        if (_attempts < 1)
            target(i)->stop();
        else
            target(i)->kill();
    }
    ++_attempts;
}

int CvStopAction::done() {
    if (elapsed() >= timeLimit) throw CvException("taking too long to stop: " + description());
    if (!anyTargetRunning()) return 1;
    if (_attempts == 1 && elapsed() > killAfterSeconds()) doAction();
    return 0;
}

double CvStopAction::killAfterSeconds() {
    double seconds = killAfter;
    for (size_t i = 0; i < targetCount(); ++i)
        seconds = std::max(seconds, static_cast<double>(target(i)->stopSeconds()));
    return seconds;
}

CvRequestStopAction::CvRequestStopAction(CvManagedProcess* controller, RWIterator& targets)
    : CvStopAction(controller, targets) {}

void CvRequestStopAction::doAction() {
    for (size_t i = 0; i < targetCount(); ++i) target(i)->requestStop();
    CvStopAction::doAction();
}

// ---- halt ----

CvHaltAction::CvHaltAction(CvManagedProcess* controller, RWIterator& targets)
    : CvStopAction(controller, targets) {}

void CvHaltAction::doAction() {
    for (size_t i = 0; i < targetCount(); ++i) {
        CvManagedProcess* t = target(i);
        t->requestStop();
        if (!t->halt()) t->stop();
    }
}

int CvHaltAction::done() {
    if (!anyTargetRunning()) return 1;
    const double now = elapsed();
    if (_phase == 0 && now >= stopAfter) {
        for (size_t i = 0; i < targetCount(); ++i) target(i)->stop();
        _phase = 1;
        _stopSentAt = now;
    } else if (_phase == 1 && now - _stopSentAt > killAfterSeconds()) {
        for (size_t i = 0; i < targetCount(); ++i) target(i)->kill();
        _phase = 2;
    } else if (_phase == 2 && now - _stopSentAt >= timeLimit) {
        throw CvException("taking too long to stop: " + description());
    }
    return 0;
}

// ---- suspend and resume ----

CvSuspendAction::CvSuspendAction(CvManagedProcess* controller, RWIterator& targets)
    : CvAction(controller, targets) {}

void CvSuspendAction::doAction() {
    for (size_t i = 0; i < targetCount(); ++i)
        if (!target(i)->suspend()) return;
    _allSuspended = 1;
}

int CvSuspendAction::done() {
    if (!_allSuspended && elapsed() >= timeLimit)
        throw CvException("taking too long to suspend: " + description());
    return _allSuspended;
}

CvResumeAction::CvResumeAction(CvManagedProcess* controller, RWIterator& targets)
    : CvAction(controller, targets) {}

void CvResumeAction::doAction() {
    for (size_t i = 0; i < targetCount(); ++i)
        if (!target(i)->resume()) return;
    _done = 1;
}

int CvResumeAction::done() {
    if (!_done && elapsed() >= timeLimit)
        throw CvException("taking too long to resume: " + description());
    return _done;
}

// ---- close and clear ----

CvCloseAction::CvCloseAction(CvManagedProcess* controller, RWIterator& targets, RWEString text)
    : CvAction(controller, targets), _text(std::move(text)) {}

void CvCloseAction::doAction() {
    if (controller()) controller()->sendDone(_text);
}

CvClearDependAction::CvClearDependAction(CvManagedProcess* controller, RWIterator& targets,
                                         CvProcessManager& pm)
    : CvAction(controller, targets), _pm(pm) {}

void CvClearDependAction::doAction() {
    _pm.clearDataConflict();
}

// ---- the data servers ----

CvDSStartAction::CvDSStartAction(CvManagedProcess* controller, RWIterator& targets,
                                 CvDSCheck* probe)
    : CvStartAction(controller, targets), _probe(probe) {}

void CvDSStartAction::doAction() {
    CvStartAction::doAction();
    if (_probe) _probe->enableProbe();
}

CvDSStopAction::CvDSStopAction(CvManagedProcess* controller, RWIterator& targets,
                               CvDataServerManager* manager)
    : CvStopAction(controller, targets), _manager(manager) {}

void CvDSStopAction::doAction() {
    if (_manager) _manager->requestStop();
    CvStopAction::doAction();
}
