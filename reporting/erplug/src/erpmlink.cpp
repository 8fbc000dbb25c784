#include "erplug/erpmlink.h"

#include "domtree/xmlelement.h"

ERPMLink::ERPMLink(RWEString name, RWEString address, RWEString taskId)
    : PMLink(name, address, "transient"), taskId_(taskId) {}

ERPMLink::~ERPMLink() = default;

void ERPMLink::setActivity(RWEString text) {
    sendNameCommand("Report", text);
}

void ERPMLink::appendConnectionAttributes(CvXMLElement& connect) {
    connect.setAttribute("TaskId", taskId_, 0);
}
