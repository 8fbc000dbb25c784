#include "trafficstore/reportgatewayevent.h"

ReportGatewayEvent::ReportGatewayEvent(const PRContextManagerHandle& dictionary, const RWEString& contextName)
    : _dictionary(dictionary), _contextName(contextName) {}

ReportGatewayEvent::~ReportGatewayEvent() = default;

// Never attached to a gateway: nothing to do.
void ReportGatewayEvent::packageLoadEvent(CvPackage*) {}
