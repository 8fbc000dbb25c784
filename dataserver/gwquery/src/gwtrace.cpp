#include "gwtrace.h"

#include <iostream>

#include "paramsets/tracelevel.h"
#include "tracelog/trace.h"

namespace {

ParameterTraceLevel controllerLevel("Trace.QueryController", "Trace.GatewayQueryController");
ParameterTraceLevel queryLevel("Trace.DataQuery", "Trace.GatewayQuery");
ParameterTraceLevel updateLevel("Trace.DataQuery", "Trace.GatewayUpdateQuery");

}  // namespace

int gwquery::controllerTrace() {
    return controllerLevel.level();
}
int gwquery::queryTrace() {
    return queryLevel.level();
}
int gwquery::updateTrace() {
    return updateLevel.level();
}

void gwquery::trace(const char* function, const std::string& text) {
    CvTraceStatic::output(function, text.c_str());
}

void gwquery::printLine(const std::string& text, bool error) {
    RWTLockGuard<RWMutexLock> hold(CvOutputStreamLock::lock());
    std::ostream& os = error ? std::cerr : std::cout;
    os << text << std::endl;
}
