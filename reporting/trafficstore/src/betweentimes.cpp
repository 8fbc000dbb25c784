#include "betweentimes.h"

#include "kitext/exception.h"

RWEString readReportBetweenTimes(const DbConnectionDef&, int taskId) {
    throw CvException("The report's time range of task " + RWEString(taskId) +
                      " is read through TrafficDBConnection, which this build does not have yet");
}
