#include <memory>
#include <string>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/exception.h"
#include "kitext/zlib.h"
#include "procmgr/managedprocess.h"
#include "procmgr/pmclock.h"
#include "procmgr/processmanager.h"
#include "loggedtext.h"

CvProcessConnection::CvProcessConnection(int fd, Dispatcher* dispatcher, CvProcessManager& owner)
    : ServerSocketStream(fd, dispatcher, 1), pm(owner), opened(CvPMClock::monotonicSeconds()) {}

CvProcessConnection::~CvProcessConnection() = default;

void CvProcessConnection::readable() {
    std::unique_ptr<char[]> payload(getmsg());
    if (!payload) return;
    RWEString text;
    // Whatever one client sends ends at most its own connection: a payload that does not
    // inflate, or any failure while its message is handled, closes this client only.
    try {
        if (hdr.type == MT_COMPRESSED) {
            // Inflation is held to the frame size the socket layer accepts.
            text = ZLIB::decompressRaw(payload.get(), static_cast<unsigned>(hdr.length), 1,
                                       nullptr, static_cast<size_t>(SocketSettings::maxPayload()));
        } else if (hdr.type == MT_TEXT) {
            text = RWEString(payload.get());
        }
        payload.reset();
        SmartPtr<CvXMLElement> element(CvXMLio::elementFromString(text));
        if (!element.get()) {
            pm.timedLog("Error parsing XML cmd: " + procmgr::loggedText(text) + "\n");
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
