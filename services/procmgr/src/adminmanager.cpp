#include "procmgr/adminmanager.h"

#include <cstdlib>

#include "domtree/loggedxml.h"
#include "domtree/xmlelement.h"
#include "kit/ignorecase.h"
#include "kit/leadingnumber.h"
#include "kitext/clienttext.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "procmgr/processmanager.h"

namespace {

using StartOp = int (CvProcessManager::*)(CvManagedProcess*);
using StopOp = int (CvProcessManager::*)(CvManagedProcess*, int);

struct StartSet {
    const char* set;
    StartOp op;
    const char* text;
};
struct StopSet {
    const char* set;
    StopOp op;
    const char* text;
};

// The sets of each command in the order they are tried.
const StartSet kStartSets[] = {
    {"all", &CvProcessManager::startAll, "system start in progress"},
    {"tm", &CvProcessManager::startTM, "task manager start in progress"},
    {"sc", &CvProcessManager::startQC, "scheduler(sc) start in progress"},
    {"fx", &CvProcessManager::startFX, "DataServer(fx) start in progress"},
    {"rs", &CvProcessManager::startRS, "DataServer(rs) start in progress"},
    {"sa", &CvProcessManager::startSA, "thresholdwatch start in progress"},
    {"ag", &CvProcessManager::startAG, "aggregator start in progress"},
    {"al", &CvProcessManager::startAL, "alert(qc) start in progress"},
    {"sn", &CvProcessManager::startSN, "Sentry start in progress"},
    {"eh", &CvProcessManager::startEH, "eventhandler start in progress"},
    {"pas", &CvProcessManager::startPAS, "telvora app server start in progress"},
    {"pab", &CvProcessManager::startPAB, "telvora app server bridge start in progress"},
    {"saext", &CvProcessManager::startSAEXT, "saext(qc) start in progress"},
};
const StopSet kStopSets[] = {
    {"all", &CvProcessManager::stopAll, "system stop in progress"},
    {"tm", &CvProcessManager::stopTM, "task manager stop in progress"},
    {"sc", &CvProcessManager::stopQC, "scheduler(sc) stop in progress"},
    {"fx", &CvProcessManager::stopFX, "DataServer(fx) stop in progress"},
    {"al", &CvProcessManager::stopAL, "alert(qc) stop in progress"},
    {"rs", &CvProcessManager::stopRS, "DataServer(rs) stop in progress"},
    {"sa", &CvProcessManager::stopSA, "thresholdwatch stop in progress"},
    {"ag", &CvProcessManager::stopAG, "aggregator stop in progress"},
    {"sn", &CvProcessManager::stopSN, "Sentry stop in progress"},
    {"eh", &CvProcessManager::stopEH, "eventhandler stop in progress"},
    {"pab", &CvProcessManager::stopPAB, "telvora app bridge stop in progress"},
    {"pas", &CvProcessManager::stopPAS, "telvora app server stop in progress"},
    {"saext", &CvProcessManager::stopSAEXT, "saext(qc) stop in progress"},
};
const StartSet kResumeSets[] = {
    {"sn", &CvProcessManager::resumeSN, "sentry resume in progress"},
    {"tm", &CvProcessManager::resumeTM, "scheduler resume in progress"},
};
const StartSet kSuspendSets[] = {
    {"sn", &CvProcessManager::suspendSN, "sentry suspend in progress"},
    {"tm", &CvProcessManager::suspendTM, "scheduler suspend in progress"},
};

bool sameSet(const RWEString& given, const char* set) {
    return rwEqualIgnoreCase(given.view(), set);
}

}  // namespace

CvAdminManager::CvAdminManager(const RWEString& tag, CvProcessManager& owner)
    : CvManagedProcess(tag, owner) {}

RWEString CvAdminManager::name() {
    Tokenizer fields(CvManagedProcess::name(), 0);
    return fields.next('|');
}

bool CvAdminManager::usable() const {
    return _connection && _connection->ok();
}

RWEString CvAdminManager::xmlResponse(int code, RWEString message) {
    return resultResponse(code, message);
}

void CvAdminManager::sendDone(RWEString message) {
    log("sending DONE to client...\n");
    if (usable()) sendLine(xmlResponse(2, message));
}

void CvAdminManager::processMessage(SmartPtr<CvXMLElement> message) {
    CvXMLElement* element = message.get();
    if (!element) return;
    if (element->getNodeName() != "COMMAND") {
        log("unrecognized command format: " + loggedElement(element) + "\n");
        return;
    }
    const RWEString action = element->getAttribute("Action");
    const RWEString set = element->getAttribute("Set");
    auto announce = [&](const char* verb) {
        _command = RWEString(verb) + " " + set;
        log(kitext::loggedText(activity()) + "\n");
    };
    if (action == "start") {
        announce("start");
        runStart(set);
    } else if (action == "stop") {
        announce("stop");
        runStop(set, rwLeadingInt(element->getAttribute("Immediate").data()));
    } else if (action == "status") {
        status();
    } else if (action == "resume") {
        announce("resume");
        runResume(set);
    } else if (action == "suspend") {
        announce("suspend");
        runSuspend(set);
    } else if (action == "check") {
        check();
    } else {
        log("Invalid action: " + kitext::loggedText(action) + "\n");
    }
}

template <class Table, class Call>
void CvAdminManager::runCommand(const char* verb, const RWEString& set, const Table& table,
                                Call call, const char* failurePrefix, bool okLines) {
    try {
        const char* text = nullptr;
        for (const auto& entry : table) {
            if (!sameSet(set, entry.set)) continue;
            call(entry.op);
            text = entry.text;
            break;
        }
        if (!text) {
            const RWEString why =
                RWEString("unrecognized ") + verb + " command: " + kitext::loggedText(set) + "\n";
            log(why);
            throw CvException(why);
        }
        processManager().closeActionGroup(this, RWEString(verb) + " " + set);
        if (okLines) log(RWEString("CMD   OK: ") + text + "\n");
        send(text);
    } catch (const CvException& e) {
        const RWEString failed = RWEString(failurePrefix) + e.why();
        if (okLines) log("CMD FAIL: " + failed + "\n");
        sendFailure(failed);
    }
}

void CvAdminManager::runStart(const RWEString& set) {
    CvProcessManager& pm = processManager();
    runCommand(
        "start", set, kStartSets, [&](StartOp op) { (pm.*op)(this); },
        "Error. Start command failed: ", true);
}

void CvAdminManager::runStop(const RWEString& set, int immediate) {
    CvProcessManager& pm = processManager();
    runCommand(
        "stop", set, kStopSets, [&](StopOp op) { (pm.*op)(this, immediate); },
        "Error. Stop command failed: ", false);
}

void CvAdminManager::runResume(const RWEString& set) {
    CvProcessManager& pm = processManager();
    runCommand(
        "resume", set, kResumeSets, [&](StartOp op) { (pm.*op)(this); },
        "Error. Resume command failed: ", false);
}

void CvAdminManager::runSuspend(const RWEString& set) {
    CvProcessManager& pm = processManager();
    runCommand(
        "suspend", set, kSuspendSets, [&](StartOp op) { (pm.*op)(this); },
        "Error. Suspend command failed: ", false);
}

void CvAdminManager::status() {
    if (usable()) sendLine(processManager().statusMessage());
}

void CvAdminManager::check() {
    if (!usable()) return;
    if (processManager().allRunning()) {
        sendDone("check: Telvora is running.");
        return;
    }
    sendLine(xmlResponse(0, "Telvora is not running."));
    sendDone("check: Done");
}
