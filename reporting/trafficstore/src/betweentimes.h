// The report's time range as the database holds it: the BETWEEN condition over the first
// and last time stamp of the task's rg_dtscope rows, or empty.
#pragma once

#include "kitext/rwestring.h"

class DbConnectionDef;

RWEString readReportBetweenTimes(const DbConnectionDef& connection, int taskId);
