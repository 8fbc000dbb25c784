#include "procmgr/loadermanager.h"

#include <memory>

#include "domtree/loggedxml.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/clienttext.h"
#include "kitext/tokenizer.h"
#include "procmgr/dataconflict.h"
#include "procmgr/processmanager.h"
#include "procmgr/reportmanager.h"

namespace {

// The first field of a connection tag: the client's process name.
RWEString tagName(const RWEString& tag) {
    Tokenizer fields(tag, 0);
    return fields.next('|');
}

}  // namespace

// ---- CvLoaderManager ----

CvLoaderManager::CvLoaderManager(const RWEString& tag, CvProcessManager& owner,
                                 const RWEString& programName)
    : CvManagedProcess(tag, owner), _programName(programName) {}

CvLoaderManager::~CvLoaderManager() {
    processManager().dataConflict().forgetOwner(this);
}

RWEString CvLoaderManager::name() {
    return tagName(CvManagedProcess::name());
}

int CvLoaderManager::conflict() {
    return processManager().dataConflict().loadDataDepend(this);
}

RWEString CvLoaderManager::xmlResponse(int code, RWEString message) {
    return CvReportManager::blockedResponse(code, message);
}

void CvLoaderManager::answer(const RWEString& text) {
    if (_connection) *_connection << text.data();
}

void CvLoaderManager::processMessage(SmartPtr<CvXMLElement> message) {
    CvXMLElement* element = message.get();
    if (!element) return;
    const RWEString& kind = element->getNodeName();
    if (kind == "COMMAND") {
        const RWEString type = element->getAttribute("Type");
        if (type == "Conflict") {
            answer(xmlResponse(1, RWEString::format("%d", conflict())));
        } else if (type == "File") {
            _activity = element->getAttribute("Name");
            processManager().changeState();
        } else {
            answer(xmlResponse(0, "unrecognised command: " + type));
        }
    } else if (kind == "RESPONSE") {
        processManager().timedLog("received data-depend bulk insert QUERY\n");
        if (!cvdependtable::take(*this, 0, *element).isNull()) return;
        // The check runs once a table is whole; a batched table's last batch is answered
        // with its count, each batch before it at once.
        const cvdependtable::Batch batch = cvdependtable::batchOf(*element);
        if (batch == cvdependtable::Batch::More) {
            answer(xmlResponse(1, "0"));
            return;
        }
        const int blocked = conflict();
        if (batch == cvdependtable::Batch::Last)
            answer(xmlResponse(1, RWEString::format("%d", blocked)));
    }
}

// ---- CvNotificationManager ----

CvNotificationManager::CvNotificationManager(const RWEString& tag, CvProcessManager& owner)
    : CvManagedProcess(tag, owner) {}

CvNotificationManager::~CvNotificationManager() {
    processManager().dataConflict().forgetOwner(this);
}

RWEString CvNotificationManager::name() {
    return tagName(CvManagedProcess::name());
}

void CvNotificationManager::sendDone(RWEString message) {
    if (_connection && _connection->ok()) sendLine(xmlResponse(2, message));
}

RWEString CvNotificationManager::xmlResponse(int code, RWEString message) {
    CvXMLElement response(nullptr, "RESPONSE");
    response.setAttribute("Completed", timeString(), 0);
    response.setAttribute("Result", code == 1 ? "OK" : code == 0 ? "ERROR" : "DONE", 0);
    response.appendText(message);
    return CvXMLio::writeToString(&response);
}

void CvNotificationManager::processMessage(SmartPtr<CvXMLElement> message) {
    CvXMLElement* element = message.get();
    if (!element) return;
    if (element->getNodeName() == "COMMAND") {
        const RWEString action = element->getAttribute("Action");
        if (action == "Name")
            _activity = element->getAttribute("Activity");
        else
            log("Invalid action: " + kitext::loggedText(action) + "\n");
    } else {
        log("unrecognized command format: " + loggedElement(element) + "\n");
    }
}
