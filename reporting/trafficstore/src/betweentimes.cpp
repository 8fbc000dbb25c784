#include "betweentimes.h"

#include "trafficstore/trafficdbconnection.h"

RWEString readReportBetweenTimes(const DbConnectionDef& connection, int taskId) {
    return TrafficDBConnection(connection, nullptr).readBetweenTimes(taskId);
}
