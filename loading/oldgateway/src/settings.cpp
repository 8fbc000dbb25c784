#include "settings.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "paramsets/logstream.h"
#include "paramsets/tracelevel.h"
#include "kit/leadingnumber.h"

void GatewaySettings::read() {
    nullAsString = std::getenv("GATEWAY_USE_CHAR_AS_NULL") ? " " : "";
    trace = std::getenv("TRACE") != nullptr;
    repositoryDefinitionTrace = std::getenv("TRACERD") != nullptr;
    const char* date = std::getenv("GATEWAY_DATE");
    gatewayDate = date != nullptr;
    gatewayDateFormat = date ? date : "";
    const char* sep = std::getenv("ATTRIBUTE_SEPARATOR");
    separator = sep ? sep : "\t";
    quietDivision = std::getenv("CV_QUIETDIVZERO") != nullptr;
    const char* cap = std::getenv("APPGATEWAY_REL_DEF_COLN_SIZE");
    relationCapacity = cap ? rwLeadingInt(cap) : 1;
    charAsNull = std::getenv("GATEWAY_USE_CHAR_AS_NULL") != nullptr;
    readHash = std::getenv("GATEWAY_READ_HASH") != nullptr;
    ignoreDuplicates = std::getenv("CV_IGNORE_DUPLICATES") != nullptr;
    alarmTrace = std::getenv("CV_ALARM_TRACE") != nullptr;
    timeTrace = std::getenv("TIME_TRACE") != nullptr;
    gatewayUpdateTrace = std::getenv("GW_UPDATE_TIME_TRACE") != nullptr;
    hierarchyTrace = std::getenv("GW_HIERARCHY_TRACE") != nullptr;
    packageUpdateTrace = std::getenv("PACKAGE_UPDATE_TRACE") != nullptr;
}

GatewaySettings& gatewaySettings() {
    static GatewaySettings* settings = [] {
        auto* s = new GatewaySettings;
        s->read();
        return s;
    }();
    return *settings;
}

namespace {
// The time and update traces also follow parameters of the current parameter set.
ParameterTraceLevel timeTraceParameter(TraceParameters{"Trace.Time", "Trace.GatewayTime"});
ParameterTraceLevel updateTraceParameter(TraceParameters{"Trace.GatewayUpdate"});
}  // namespace

bool timeTraceOn() {
    return gatewaySettings().timeTrace || timeTraceParameter.on();
}

bool updateTraceOn() {
    return gatewaySettings().gatewayUpdateTrace || updateTraceParameter.on();
}

void gatewayTrace(const char* function, const RWEString& message) {
    CVTrace(function, 0, message, std::cout);
}

RWEString formattedSeconds(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return RWEString(buffer);
}

namespace {
// Read at load time, before any program code runs.
[[maybe_unused]] const bool loaded = (gatewaySettings(), true);
}  // namespace
