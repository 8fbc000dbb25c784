#include <memory>
#include <string>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/clienttext.h"
#include "kitext/exception.h"
#include "loggedtext.h"
#include "procmgr/managedprocess.h"
#include "procmgr/pmclock.h"
#include "procmgr/processmanager.h"
#include "procmgr/procnet.h"

const CvProcessConnection::Bound CvProcessConnection::commandBound{kitext::kCommandTextBytes,
                                                                   kitext::kPmCommandNodes};
// 300,000 rows (a report's instances times its data sources), about 25 MB of text and
// 220 MB of peak memory while the table is read.
const CvProcessConnection::Bound CvProcessConnection::dependTableBound{int64_t{32} << 20, 600000};

CvProcessConnection::CvProcessConnection(int fd, Dispatcher* dispatcher, CvProcessManager& owner)
    : ServerSocketStream(fd, dispatcher, 1), pm(owner), opened(CvPMClock::monotonicSeconds()) {
    frames().maxPayload(commandBound.bytes);
}

CvProcessConnection::~CvProcessConnection() = default;

void CvProcessConnection::setManagedProcess(CvManagedProcess* p) {
    boundProcess = p;
    frames().maxPayload(messageBound().bytes);
}

bool CvProcessConnection::heldBy(int pid) const {
    return procmgr::holdsSocket(pid, procmgr::peerSockets(fd()));
}

const CvProcessConnection::Bound& CvProcessConnection::messageBound() const {
    return boundProcess && boundProcess->sendsDependTables() ? dependTableBound : commandBound;
}

void CvProcessConnection::readable() {
    std::unique_ptr<char[]> payload(getmsg());
    if (!payload) {
        // A frame refused for its size (or broken off) has closed the connection.
        if (!frames().broken().empty())
            pm.timedLog("Forcing connection to close: " + RWEString(frames().broken().c_str()) +
                        "\n");
        return;
    }
    const Bound& bound = messageBound();
    RWEString text;
    // Whatever one client sends ends at most its own connection: a payload that does not
    // inflate, or any failure while its message is handled, closes this client only.
    try {
        if (hdr.type == MT_COMPRESSED) {
            text =
                kitext::inflatedText(payload.get(), static_cast<unsigned>(hdr.length), bound.bytes);
        } else if (hdr.type == MT_TEXT) {
            text = RWEString(payload.get());
        }
        payload.reset();
        RWEString unread;
        SmartPtr<CvXMLElement> element(CvXMLio::elementFromString(text, &unread, bound.nodes));
        if (!element.get()) {
            pm.timedLog("Error parsing XML cmd: " + procmgr::loggedText(text) + "\n");
            if (boundProcess) boundProcess->unreadMessage(unread);
            return;
        }
        if (boundProcess)
            boundProcess->processMessage(element);
        else
            pm.processMessage(element, this);
    } catch (const CvException& e) {
        // The reasons bound what they quote of the client's text; this bounds the rest.
        pm.timedLog(RWEString("Forcing connection to close: ") +
                    procmgr::loggedText(e.why(), 4 * procmgr::kLoggedTextBytes) + "\n");
        disconnect();
    } catch (const std::exception& e) {
        pm.timedLog(RWEString("Forcing connection to close: ") +
                    procmgr::loggedText(e.what(), 4 * procmgr::kLoggedTextBytes) + "\n");
        disconnect();
    } catch (...) {
        pm.timedLog("Forcing connection to close: unknown exception\n");
        disconnect();
    }
}
