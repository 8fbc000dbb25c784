#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/batchbounds.h"
#include "kitext/clienttext.h"
#include "kitext/exception.h"
#include "procmgr/managedprocess.h"
#include "procmgr/pmclock.h"
#include "procmgr/processmanager.h"
#include "procmgr/procnet.h"

const CvProcessConnection::Bound CvProcessConnection::commandBound{kitext::kCommandTextBytes,
                                                                   kitext::kPmCommandNodes};
const CvProcessConnection::Bound CvProcessConnection::dependTableBound{
    kitext::kPmDependMessageBytes, kitext::kPmDependMessageNodes};

namespace {

// The message's tree (the caller's), or null with the reader's message and the reason it
// stopped.
CvXMLElement* readMessage(const RWEString& text, long nodes, RWEString& error,
                          CvXMLParser::StopReason& stopped) {
    CvXMLio io;
    io.document(new CvXMLDocument);
    const std::unique_ptr<CvXMLDocument> made(io.document());
    {
        CvXMLParser parser(io, CvXMLParser::ELEMENTS | CvXMLParser::TEXT | CvXMLParser::CDATA);
        parser.nodeLimit(nodes);
        const int ok = parser.parse(text, 1);
        io.document(nullptr);
        if (!ok) {
            stopped = parser.stopReason();
            error = parser.errorMessage();
            return nullptr;
        }
    }
    CvXMLElement* root = made->getDocumentElement();
    made->setDocumentElement(nullptr);
    if (!root) {
        stopped = CvXMLParser::Malformed;
        error = "no element";
    }
    return root;
}

}  // namespace

CvProcessConnection::CvProcessConnection(int fd, Dispatcher* dispatcher, CvProcessManager& owner)
    : ServerSocketStream(fd, dispatcher, 1), pm(owner), opened(CvPMClock::monotonicSeconds()) {
    frames().maxPayload(commandBound.bytes);
}

CvProcessConnection::~CvProcessConnection() = default;

void CvProcessConnection::setManagedProcess(CvManagedProcess* p) {
    boundProcess = p;
    frames().maxPayload(messageBound().bytes);
}

bool CvProcessConnection::heldBy(int pid, bool* unchecked) const {
    return procmgr::holdsSocket(pid, procmgr::peerSockets(fd(), unchecked), unchecked);
}

const sockipc::PeerIdentity& CvProcessConnection::peer() const {
    if (!peerSeen) peerSeen = sockipc::peerIdentity(fd());
    return *peerSeen;
}

bool CvProcessConnection::ofOwnUser() const {
    return peer().uid >= 0 && peer().uid == static_cast<long>(::geteuid());
}

std::string CvProcessConnection::logSource() const {
    if (!boundProcess) return peer().key;
    if (!boundProcess->transient()) return std::string();
    if (boundProcess->sendsDependTables()) return "pid " + std::to_string(boundProcess->pid());
    return peer().key;
}

const CvProcessConnection::Bound& CvProcessConnection::messageBound() const {
    return boundProcess && boundProcess->sendsDependTables() ? dependTableBound : commandBound;
}

bool CvProcessConnection::gather() {
    if (!ServerSocketStream::gather()) return false;
    if (!boundProcess || !boundProcess->sendsDependTables()) return true;
    // A table sender's message waits, whole in the frame reader, for this client's turn.
    if (!pm.tableTurn(tableWait)) {
        if (tableWait == 0) tableWait = pm.passNumber();
        return false;
    }
    tableWait = 0;
    return true;
}

void CvProcessConnection::readable() {
    // What this client's message causes to be logged is bounded as the client's.
    const CvProcessManager::ClientLog client(pm, logSource());
    const bool tables = boundProcess && boundProcess->sendsDependTables();
    const auto begun = std::chrono::steady_clock::now();
    const struct Took {
        CvProcessManager& pm;
        bool tables;
        std::chrono::steady_clock::time_point begun;
        ~Took() {
            if (tables)
                pm.tableTurnTook(
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());
        }
    } took{pm, tables, begun};
    std::unique_ptr<char[]> payload(getmsg());
    if (!payload) {
        // A frame refused for its size (or broken off) ends the connection: the stream has
        // dropped itself (closing the descriptor it owns); checkProcessConnections forgets it.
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
        CvXMLParser::StopReason stopped = CvXMLParser::NotStopped;
        SmartPtr<CvXMLElement> element(readMessage(text, bound.nodes, unread, stopped));
        if (!element.get()) {
            pm.timedLog("Error parsing XML cmd: " + kitext::loggedText(text) + "\n");
            if (boundProcess) boundProcess->unreadMessage(unread, stopped);
            return;
        }
        if (boundProcess)
            boundProcess->processMessage(element);
        else
            pm.processMessage(element, this);
    } catch (const CvException& e) {
        // The reasons bound what they quote of the client's text; this bounds the rest.
        pm.timedLog(RWEString("Forcing connection to close: ") +
                    kitext::loggedText(e.why(), 4 * kitext::kLoggedTextBytes) + "\n");
        disconnect();
    } catch (const std::exception& e) {
        pm.timedLog(RWEString("Forcing connection to close: ") +
                    kitext::loggedText(e.what(), 4 * kitext::kLoggedTextBytes) + "\n");
        disconnect();
    } catch (...) {
        pm.timedLog("Forcing connection to close: unknown exception\n");
        disconnect();
    }
}
