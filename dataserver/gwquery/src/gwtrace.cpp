#include "gwtrace.h"

#include <iostream>

#include "paramsets/parameternotify.h"
#include "tracelog/trace.h"

namespace {

int controllerLevel = 0;
IntParameterNotify controllerNotify(controllerLevel, "Trace.All", "Trace.QueryController",
                                    "Trace.GatewayQueryController");
int queryLevel = 0;
IntParameterNotify queryNotify(queryLevel, "Trace.All", "Trace.DataQuery", "Trace.GatewayQuery");
int updateLevel = 0;
IntParameterNotify updateNotify(updateLevel, "Trace.All", "Trace.DataQuery",
                                "Trace.GatewayUpdateQuery");

}  // namespace

int gwquery::controllerTrace() {
    return controllerLevel;
}
int gwquery::queryTrace() {
    return queryLevel;
}
int gwquery::updateTrace() {
    return updateLevel;
}

void gwquery::trace(const char* function, const std::string& text) {
    CvTraceStatic::output(function, text.c_str());
}

void gwquery::printLine(const std::string& text, bool error) {
    RWTLockGuard<RWMutexLock> hold(CvOutputStreamLock::lock());
    std::ostream& os = error ? std::cerr : std::cout;
    os << text << std::endl;
}
