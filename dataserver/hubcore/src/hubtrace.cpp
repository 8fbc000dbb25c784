#include "hubtrace.h"

#include "tracelog/trace.h"

namespace hubcore {

// Made when the library loads, so that the configuration manager starts them with the rest.
namespace {
TraceLevel processControlLevel("Trace.ProcessControl");
TraceLevel udpLevel("Trace.UDP");
TraceLevel dataServerLevel("Trace.DataServer");
TraceLevel dataCacheLevel("Trace.DataCache");
TraceLevel dataQueryLevel("Trace.DataQuery");
TraceLevel normalizeLevel(TraceParameters{"Trace.DataQueryNormalize"});
TraceLevel contextLevel("Trace.DataServerContext");
TraceLevel userLevel("Trace.UserRepository");
TraceLevel controllerLevel("Trace.QueryController");
TraceLevel markLevel(TraceParameters{"Trace.Mark"});
}  // namespace

TraceLevel& processControlTrace() {
    return processControlLevel;
}
TraceLevel& udpTrace() {
    return udpLevel;
}
TraceLevel& dataServerTrace() {
    return dataServerLevel;
}

TraceLevel& dataCacheTrace() {
    return dataCacheLevel;
}
TraceLevel& dataQueryTrace() {
    return dataQueryLevel;
}
TraceLevel& normalizeTrace() {
    return normalizeLevel;
}
TraceLevel& contextTrace() {
    return contextLevel;
}
TraceLevel& userTrace() {
    return userLevel;
}
TraceLevel& controllerTrace() {
    return controllerLevel;
}
TraceLevel& markTrace() {
    return markLevel;
}

void trace(const char* function, const std::string& message) {
    CvTraceStatic::output(function, message.c_str());
}

void trace(const char* function, const std::string& message, std::ostream& os) {
    CvTraceStatic::output(function, message.c_str(), os);
}

}  // namespace hubcore
