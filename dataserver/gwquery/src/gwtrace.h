// The trace switches of the gateway query classes.
#pragma once

#include <string>

namespace gwquery {

// "Trace.All", "Trace.QueryController", "Trace.GatewayQueryController".
int controllerTrace();
// "Trace.All", "Trace.DataQuery", "Trace.GatewayQuery".
int queryTrace();
// "Trace.All", "Trace.DataQuery", "Trace.GatewayUpdateQuery".
int updateTrace();
void trace(const char* function, const std::string& text);
// A line on the standard output (or error) stream under the process-wide output lock.
void printLine(const std::string& text, bool error);

}  // namespace gwquery
