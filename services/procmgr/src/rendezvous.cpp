// The client rendezvous of cvpm: the CONNECT element that opens every connection, the
// transient managers made for it, the end of connections that have gone, and the status
// table sent to the watching clients.
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "domtree/loggedxml.h"
#include "domtree/xmlelement.h"
#include "kit/leadingnumber.h"
#include "kitext/clienttext.h"
#include "kitext/exception.h"
#include "procmgr/adminmanager.h"
#include "procmgr/alertmanager.h"
#include "procmgr/clientmanagers.h"
#include "procmgr/dataconflict.h"
#include "procmgr/loadermanager.h"
#include "procmgr/managedprocess.h"
#include "procmgr/pmclock.h"
#include "procmgr/processmanager.h"
#include "procmgr/reportmanager.h"

namespace {

// The position of exactly this object in the list (not an equal one), or -1.
long positionOf(const RWOrdered& list, const RWCollectable* item) {
    const std::vector<RWCollectable*>& items = list.items();
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i] == item) return static_cast<long>(i);
    return -1;
}

// The element as XML text, a token it carries masked: tokens never reach the log.
RWEString shownElement(CvXMLElement* element) {
    if (!element) return RWEString();
    if (!element->getAttribute("Token").isNull()) element->setAttribute("Token", "********", 1);
    return loggedElement(element);
}

RWEString rejected(CvXMLElement* element) {
    return "rendezvous request rejected (invalid): " + shownElement(element);
}

}  // namespace

void CvProcessManager::processMessage(SmartPtr<CvXMLElement> message,
                                      CvProcessConnection* connection) {
    CvXMLElement* element = message.get();
    if (!element || element->getNodeName() != "CONNECT") throw CvException(rejected(element));
    stateChanged = 1;
    const RWEString type = element->getAttribute("Type");
    const RWEString process = element->getAttribute("Process");
    CvManagedProcess* manager = nullptr;
    if (type == "transient") {
        const RWEString pidText = element->getAttribute("Pid");
        const RWEString taskText = element->getAttribute("TaskId");
        const int taskId = taskText.isNull() ? -1 : rwLeadingInt(taskText.data());
        const int pid = rwLeadingInt(pidText.data());
        if (process.isNull() || pid <= 0)
            throw CvException("invalid CONNECT args for transient rendezvous: \"" +
                              kitext::loggedText(process + "/" + pidText) + "\"");
        RWEString line = "accepted connection from: " + kitext::loggedText(process) +
                         " (pid=" + kitext::loggedText(pidText);
        if (taskId >= 0) line += ") (taskid=" + RWEString(taskId);
        timedLog(line + ")\n");
        std::unique_ptr<CvManagedProcess> made(createTransientManager(process, pid, taskId));
        // A loader's or a report's manager takes dependency tables, stops report tasks and
        // ends database sessions: only a process of cvpm's own user, the one it names and
        // holding this connection, gets one. Anyone else is told why and closed, never past
        // the command bound.
        if (made->sendsDependTables()) {
            RWEString why;
            const RWEString claimed =
                "Unauthorised rendezvous attempted by: " + kitext::loggedText(process) + ": pid " +
                RWEString(pid);
            if (!connection->ofOwnUser()) {
                const long uid = connection->peer().uid;
                why = claimed + " runs as " +
                      (uid < 0 ? RWEString("an unknown user")
                               : "uid " + RWEString(std::to_string(uid).c_str())) +
                      ", not as cvpm's user (uid " +
                      RWEString(std::to_string(::geteuid()).c_str()) +
                      "): only processes of cvpm's own user may hold data dependencies";
            } else {
                bool unchecked = false;
                // For want of a descriptor of its own cvpm could not look: not the client's
                // fault, and it may try again.
                if (!connection->heldBy(pid, &unchecked))
                    why = unchecked ? "Rendezvous of " + kitext::loggedText(process) + ": pid " +
                                          RWEString(pid) +
                                          " not checked: cvpm has no descriptor free to read "
                                          "/proc; try again"
                                    : claimed + " does not hold its connection";
            }
            if (!why.isNull()) {
                *connection << CvManagedProcess::resultResponse(0, why).data();
                throw CvException(why);
            }
        }
        manager = made.release();
        addManagedProcess(manager);
    } else if (type == "managed") {
        manager = findManagedProcessByName(process);
        if (!manager)
            throw CvException("Invalid process tag for managed process rendezvous: " +
                              kitext::loggedText(process));
        // Only the child cvpm started for the service knows its token.
        auto* child = dynamic_cast<CvManagedChildProcess*>(manager);
        if (!child || !child->matchesToken(element->getAttribute("Token")))
            throw CvException("Unauthorised rendezvous attempted by: " + kitext::loggedText(process));
        if (manager->connected())
            throw CvException("Duplicate rendezvous attempted by: " + kitext::loggedText(process));
        timedLog("accepted connection from: " + kitext::loggedText(process) + "\n");
    } else {
        throw CvException(rejected(element));
    }
    connection->setManagedProcess(manager);
    manager->setConnection(connection);
    proven(connection);
}

CvManagedProcess* CvProcessManager::createTransientManager(const RWEString& name, int pid,
                                                           int taskId) {
    RWEString tag = name + "|" + RWEString(pid);
    if (taskId >= 0) tag += "|" + RWEString(taskId);
    CvManagedProcess* made = makeTransientManager(name, tag);
    // The status table's PID column shows the client's process.
    made->setPid(pid);
    return made;
}

CvManagedProcess* CvProcessManager::makeTransientManager(const RWEString& name,
                                                         const RWEString& tag) {
    CvProcessManager& pm = *this;
    if (name == "pmlink") {
        timedLog("accepting pmlink connection.\n");
        return new CvAdminManager(tag, pm);
    }
    if (name == "pmtop" || name == "pmview") {
        timedLog("accepting status manager connection.\n");
        return new CvStatusManager(tag, pm);
    }
    struct Labelled {
        const char* name;
        const char* label;
    };
    static const Labelled traffic[] = {{"erm", "ERManager"},    {"trg", "reportmaker"},
                                       {"cpfm", "udrmaker"},    {"pcmdm", "udrmaker"},
                                       {"cpfc", "reportmaker"}, {"pcmdc", "reportmaker"}};
    for (const Labelled& t : traffic)
        if (name == t.name) return new CvTrafficReportManager(tag, pm, t.label);
    if (name == "vrq") return new CvConfigReportManager(tag, pm, "vrq");
    if (name == "udr") return new CvConfigReportManager(tag, pm, "udrmaker");
    if (name == "loader") return new CvLoaderManager(tag, pm, "loader");
    if (name == "pmdeps") {
        timedLog("accepting pmdeps connection.\n");
        return new CvLoaderManager(tag, pm, "pmdeps");
    }
    if (name == "runproc") return new CvRunProcManager(tag, pm);
    if (name == "purgetask") return new CvPurgeTaskManager(tag, pm);
    if (name == "rgz") return new CvReportGroupManager(tag, pm);
    if (name == "qsx") return new CvQsxManager(tag, pm);
    if (name == "notify") {
        auto* notification = new CvNotificationManager(tag, pm);
        conflictTable->addNotificationManager(notification);
        return notification;
    }
    if (name == "agp") return new CvAGPManager(tag, pm);
    if (name == "eap") return new CvEAPManager(tag, pm);
    if (name == "eadd") return new CvDictImporterManager(tag, pm);
    throw CvException("Unrecognized transient process name: " + kitext::loggedText(name));
}

void CvProcessManager::checkProcessConnections() {
    const double now = CvPMClock::monotonicSeconds();
    const std::vector<RWCollectable*> walk = connections.items();
    for (RWCollectable* item : walk) {
        auto* connection = static_cast<CvProcessConnection*>(item);
        // The lines of a client's end are the client's.
        const ClientLog client(*this, connection->logSource());
        // A connection that never identifies itself would hold its descriptor for ever;
        // another user's, which only asks, has little time.
        const int deadline =
            connection->ofOwnUser() ? kRendezvousSeconds : kOtherUserRendezvousSeconds;
        if (connection->ok() && !connection->managedProcess() &&
            now - connection->openedAt() >= deadline) {
            timedLog("Forcing connection to close: no rendezvous within " + RWEString(deadline) +
                     "s\n");
            connection->disconnect();
        }
        if (connection->ok()) continue;
        ended(connection);
        stateChanged = 1;
        connections.removeAt(static_cast<size_t>(positionOf(connections, connection)));
        CvManagedProcess* bound = connection->managedProcess();
        if (bound && bound->transient()) {
            const RWEString tag = bound->CvManagedProcess::name();
            const RWEString address =
                RWEString::format("%lx", reinterpret_cast<unsigned long>(bound));
            log((preamble() + "closing transient connection: " + tag + "\n").data(), 2);
            updateActionController(bound);
            const long at = positionOf(managedProcesses, bound);
            if (at < 0) {
                delete connection;
                throw CvException("Managed process " + tag + " not found. Addr 0x" + address);
            }
            managedProcesses.removeAt(static_cast<size_t>(at));
            if (positionOf(managedProcesses, bound) >= 0) {
                delete connection;
                throw CvException("Found duplicate process " + tag + ". Addr 0x" + address);
            }
            conflictTable->removeNotificationManager(bound);
            conflictTable->clearDependData(bound);
            if (bound->connection() == connection) bound->setConnection(nullptr);
            delete bound;
        } else if (bound) {
            log((preamble() + "closing managed connection: " + bound->name() + "\n").data(), 2);
            if (bound->connection() == connection) bound->setConnection(nullptr);
        }
        delete connection;
    }
}

RWEString CvProcessManager::statusMessage() {
    RWEString text = RWEString::format("%8s | %15s | %5s | %9s | %-30s\n", "Tag", "Program", "PID",
                                       "Status", "Activity");
    text += RWEString('=', 78) + "\n";
    for (RWCollectable* item : managedProcesses.items()) {
        auto* p = static_cast<CvManagedProcess*>(item);
        const int pid = p->pid();
        const RWEString pidText = pid == -1 ? RWEString() : RWEString(pid);
        const bool running = p->running() || p->transient();
        // A service cvpm gave up on says so, with the whole reason in place of an activity
        // (an activity shows at most 80 characters).
        const bool failed = !p->suspended() && !running && !p->failure().isNull();
        const char* status = p->suspended() ? "suspended"
                             : running      ? "running"
                             : failed       ? "failed"
                                            : "";
        const RWEString activity = failed ? p->failure() : p->activity();
        text += RWEString::format(failed ? "%8s | %15s | %5s | %9s | %-30s" : "%8s | %15s | %5s | %9s | %-30.80s",
                                  p->name().data(), p->program().data(), pidText.data(), status, activity.data());
        text += "\n";
    }
    text += "\n";
    return text;
}

void CvProcessManager::updateClients() {
    const RWEString table = statusMessage();
    for (RWCollectable* item : managedProcesses.items()) {
        auto* p = static_cast<CvManagedProcess*>(item);
        if (p->action() == "status") p->send(table);
    }
    stateChanged = 0;
}

void CvProcessManager::drainStatusClients() {
    for (RWCollectable* item : managedProcesses.items())
        if (auto* viewer = dynamic_cast<CvStatusManager*>(item)) viewer->drain();
}
