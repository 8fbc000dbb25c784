#include "erplug/erpmlink.h"

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"

ERPMLink::ERPMLink(RWEString name, RWEString address, RWEString taskId)
    : PMLink(name, address, "transient"), taskId_(taskId) {}

ERPMLink::~ERPMLink() = default;

void ERPMLink::setActivity(RWEString text) {
    CvXMLElement command(nullptr, "COMMAND");
    command.setAttribute("Type", "Name", 0);
    command.setAttribute("Report", text, 0);
    send(CvXMLio::writeToString(&command));
}

void ERPMLink::appendConnectionAttributes(CvXMLElement& connect) {
    connect.setAttribute("TaskId", taskId_, 0);
}
