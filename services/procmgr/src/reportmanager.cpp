#include "procmgr/reportmanager.h"

#include <climits>
#include <cstdlib>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kit/leadingnumber.h"
#include "kitext/clienttext.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "procmgr/dataconflict.h"
#include "procmgr/processmanager.h"

namespace {

// atoi's value for every text whose number fits an int (0 for text that is no number);
// beyond the range the nearest end instead of atoi's undefined result.
int numberOf(const RWEString& text) {
    return rwLeadingInt(text.data());
}

}  // namespace

CvReportManager::CvReportManager(RWEString name, CvProcessManager& pm, RWEString programLabel)
    : CvManagedProcess(name, pm), _programLabel(std::move(programLabel)) {}

CvReportManager::~CvReportManager() {
    clearSessions();
    processManager().dataConflict().forgetOwner(this);
}

RWEString CvReportManager::name() {
    Tokenizer fields(CvManagedProcess::name(), 0);
    return fields.next('|');
}

RWEString CvReportManager::blockedResponse(int code, const RWEString& text) {
    return "<RESPONSE Completed=\"" + timeString() + "\" Result=\"" + (code ? "OK" : "FAIL") +
           "\" Blocked=\"" + CvXMLio::makeXMLString(text) + "\"/>";
}

RWEString CvReportManager::xmlResponse(int code, RWEString text) {
    return blockedResponse(code, text);
}

int CvReportManager::conflict() {
    return processManager().dataConflict().reportDataDepend(this);
}

void CvReportManager::addOracleConnection(int sessionId, int serialNumber) {
    CvConnectionId probe(sessionId, serialNumber);
    if (_sessions.find(&probe)) return;
    _sessions.insert(new CvConnectionId(sessionId, serialNumber));
}

const CvConnectionId* CvReportManager::oracleConnection(size_t i) const {
    return i < _sessions.entries() ? static_cast<const CvConnectionId*>(_sessions.at(i)) : nullptr;
}

void CvReportManager::clearSessions() {
    _sessions.clearAndDestroy();
}

void CvReportManager::processMessage(SmartPtr<CvXMLElement> message) {
    CvXMLElement* element = message.get();
    if (!element) return;
    const RWEString& kind = element->getNodeName();
    if (kind == "COMMAND") {
        const RWEString type = element->getAttribute("Type");
        if (type == "BlockOnDataLoad") {
            const int n = conflict();
            log("Data conflict check for " + CvManagedProcess::name() + ", block := " +
                RWEString::format("%d", n) + "\n");
            sendLine(xmlResponse(1, RWEString::format("%d", n)));
        } else if (type == "oracleConnection") {
            const RWEString sid = element->getAttribute("sid");
            const RWEString serial = element->getAttribute("serialNumber");
            log("repgen now owns a connectionId of: " + kitext::loggedText(sid + "/" + serial) + "\n");
            addOracleConnection(numberOf(sid), numberOf(serial));
        } else if (type == "Name") {
            _reportName = element->getAttribute("Report");
            processManager().changeState();
        } else if (type == "clearConnections") {
            log("repgen has finished using Oracle connections.\n");
            clearSessions();
        } else if (type == "clearDataDepend") {
            log("repgen has asked to clear data depend.\n");
            processManager().dataConflict().clearDependData(this);
        } else {
            sendLine(xmlResponse(0, "unrecognised command: " + type));
        }
    } else if (kind == "QUERY") {
        processManager().timedLog("received data-depend bulk insert QUERY\n");
        // A batch is answered once taken; a refused table (whole or batch) always.
        if (cvdependtable::take(*this, 1, *element).isNull() &&
            cvdependtable::batchOf(*element) != cvdependtable::Batch::Whole)
            sendLine(xmlResponse(1, "0"));
    }
}

void CvReportManager::setConnection(CvProcessConnection* connection) {
    CvManagedProcess::setConnection(connection);
    if (connection) return;
    // The session pairs are the program's word: the kill ends only a backend of this role
    // and database with that start, so a stale or foreign pair ends nothing.
    for (size_t i = 0; i < _sessions.entries(); ++i) {
        auto* session = static_cast<CvConnectionId*>(_sessions.at(i));
        const RWEString from = session->description() + " from process " +
                               RWEString::format("%d", pid());
        log("forcibly terminating orphaned Oracle connection: " + from + "\n");
        try {
            session->terminate(processManager());
        } catch (const std::exception& e) {
            log("warning: forcible termination of Oracle connection failed: " + from + ": " +
                kitext::loggedText(e.what()) + "\n");
        }
    }
    clearSessions();
}
