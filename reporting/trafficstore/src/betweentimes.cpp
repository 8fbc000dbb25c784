#include "betweentimes.h"

#include "trafficstore/trafficdbconnection.h"

RWEString readReportBetweenTimes(const DbConnectionDef& connection, int taskId) {
    TrafficDBConnection db(connection, nullptr);
    return db.readBetweenTimes(taskId);
}
