#include "reportcore/reportconnectionidclient.h"

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/exception.h"
#include "pmlink/pmlink.h"
#include "tracelog/trace.h"

ReportConnectionIdClient::ReportConnectionIdClient(PMLink& link) : link(link) {}

ReportConnectionIdClient::~ReportConnectionIdClient() {
    // A destructor must not throw: a link that cannot send any more is traced.
    try {
        clearConnections();
    } catch (const CvException& e) {
        CvTraceStatic::output("ReportConnectionIdClient::~ReportConnectionIdClient()", e.asString().data());
    }
}

void ReportConnectionIdClient::connectionId(int sid, int serialNumber) {
    CvXMLElement command(nullptr, "COMMAND");
    command.setAttribute("Type", "oracleConnection", 1);
    command.setAttribute("sid", RWEString(sid, RWEString::formatInt), 1);
    command.setAttribute("serialNumber", RWEString(serialNumber, RWEString::formatInt), 1);
    const RWEString text = CvXMLio::writeToString(&command);
    CvTraceStatic::output("ReportConnectionIdClient::connectionId()", text.data());
    link.send(text);
}

void ReportConnectionIdClient::clearConnections() {
    CvXMLElement command(nullptr, "COMMAND");
    command.setAttribute("Type", "clearConnections", 1);
    const RWEString text = CvXMLio::writeToString(&command);
    CvTraceStatic::output("ReportConnectionIdClient::clearConnections()", text.data());
    link.send(text);
}
