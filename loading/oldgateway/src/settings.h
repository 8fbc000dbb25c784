// The environment switches of the old gateway, read when the library loads and again by
// AttributeDef::readEnvironment().
#pragma once

#include "kitext/rwestring.h"

struct GatewaySettings {
    RWEString nullAsString;    // " " with GATEWAY_USE_CHAR_AS_NULL, else ""
    bool trace = false;        // TRACE
    bool repositoryDefinitionTrace = false;  // TRACERD
    bool gatewayDate = false;  // GATEWAY_DATE set
    RWEString gatewayDateFormat;
    RWEString separator{"\t"};  // ATTRIBUTE_SEPARATOR
    bool quietDivision = false;  // CV_QUIETDIVZERO
    int relationCapacity = 1;    // APPGATEWAY_REL_DEF_COLN_SIZE
    bool charAsNull = false;        // GATEWAY_USE_CHAR_AS_NULL
    bool readHash = false;          // GATEWAY_READ_HASH
    bool ignoreDuplicates = false;  // CV_IGNORE_DUPLICATES
    bool alarmTrace = false;        // CV_ALARM_TRACE
    bool timeTrace = false;           // TIME_TRACE
    bool gatewayUpdateTrace = false;  // GW_UPDATE_TIME_TRACE
    bool hierarchyTrace = false;      // GW_HIERARCHY_TRACE
    bool packageUpdateTrace = false;  // PACKAGE_UPDATE_TRACE

    void read();
};

GatewaySettings& gatewaySettings();

// The time trace (TIME_TRACE, or the parameters "Trace.Time" and "Trace.GatewayTime" of
// the current parameter set) and the update trace (GW_UPDATE_TIME_TRACE, or
// "Trace.GatewayUpdate").
bool timeTraceOn();
bool updateTraceOn();

// One trace line on standard output: the function padded to 40 characters, "| ", the
// message.
void gatewayTrace(const char* function, const RWEString& message);

// The value formatted with a printf format of one double.
RWEString formattedSeconds(const char* format, double value);
