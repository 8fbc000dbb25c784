// StoredDACheck: whether the data a stored summary rests on was complete over a report's
// time range, asked of the database in one transaction ("rgda.check_summary", whose
// findings are read back from the session's rgda_checkbh_log). Findings go to the log as
// a framed block, then CvDataAvailabilityException. Trace level: CV_TRACE_DACHECK.
#pragma once

#include "kitext/rwestring.h"

class DateTimeScope;
class LogUser;
class XMLQueryInterface;

class StoredDACheck {
  public:
    // The scope is not owned. CvException when the id is not a decimal above 0.
    StoredDACheck(LogUser& log, const RWEString& summaryId, DateTimeScope* scope);

    // 1 when the data is available; CvDataAvailabilityException when it is not. A check
    // that cannot be run is logged as an error and counts as passed.
    int check(XMLQueryInterface* query);

  private:
    LogUser& _log;
    DateTimeScope* _scope;
    RWEString _summaryId;
};
