#include "intake/sentrypmlink.h"

#include <memory>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/exception.h"
#include "sockipc/socket.h"
#include "sockipc/socketstream.h"

SentryPMLink::SentryPMLink(const RWEString& address) : PMLink("sn", address, "managed") {}

int SentryPMLink::connect() {
    const int answer = PMLink::connect();
    if (ClientSocketStream* s = socketStream(); s && s->fd() >= 0) SocketBase::closeOnExec(s->fd());
    return answer;
}

int SentryPMLink::commandAction(int millis) {
    ClientSocketStream* s = socketStream();
    if (!s || !s->ok()) return 0;
    if (s->select(static_cast<unsigned long>(millis < 0 ? 0 : millis)) <= 0) return 0;
    RWEString text;
    *s >> text;
    if (!s->ok() && text.isNull()) return 0;
    std::unique_ptr<CvXMLElement> element(CvXMLio::elementFromString(text));
    if (!element || !(element->getNodeName() == "COMMAND")) {
        RWEString message = "Unrecognised response from cvpm (";
        message += address();
        message += "):\n";
        message += text;
        throw CvException(message);
    }
    const RWEString action = element->getAttribute("Action");
    if (action == "suspend") return 1;
    if (action == "halt") return 2;
    if (action == "resume") return 3;
    RWEString message = "Unrecognised action from cvpm (";
    message += address();
    message += "):\n";
    message += action;
    throw CvException(message);
}
