#include "hubtrace.h"

#include "tracelog/trace.h"

namespace hubcore {

TraceLevel::TraceLevel(const char* areaParameter)
    : _notify(_raw, "Trace.All", areaParameter, nullptr, this) {}

// Made when the library loads, so that the configuration manager starts them with the rest.
namespace {
TraceLevel processControlLevel("Trace.ProcessControl");
TraceLevel udpLevel("Trace.UDP");
TraceLevel dataServerLevel("Trace.DataServer");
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

void trace(const char* function, const std::string& message) {
    CvTraceStatic::output(function, message.c_str());
}

void trace(const char* function, const std::string& message, std::ostream& os) {
    CvTraceStatic::output(function, message.c_str(), os);
}

}  // namespace hubcore
