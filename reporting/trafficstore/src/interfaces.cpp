#include "trafficstore/gatewayinterfaces.h"
#include "trafficstore/reportdata.h"

DTScopeVisitor::~DTScopeVisitor() = default;
TrafficConnection::~TrafficConnection() = default;
ReportData::~ReportData() = default;
