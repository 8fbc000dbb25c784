// The report program's link to the process manager cvpm: a transient client that names its
// report, carries its data-dependency rows (it is a CvSender), asks whether loads that the
// report depends on are running, and clears its dependencies. PMBlockOnDataLoad and
// BlockOnDataLoad wait, polling every 5 seconds, until nothing holds the report back.
//
// The reply time-out of a data-load check is CVPM_TIMEOUT_SECONDS when it lies from 6 to
// 599, else 30 seconds.
#pragma once

#include <functional>

#include "kitext/rwestring.h"
#include "pmlink/pmlink.h"

class CvXMLElement;
class XMLQueryInterface;

class ReportPMLink : public PMLink {
  public:
    // Kind "transient"; connect() is the caller's.
    ReportPMLink(RWEString processName, RWEString address, int taskId);
    ~ReportPMLink() override;

    // Adds TaskId after the base's attributes.
    void appendConnectionAttributes(CvXMLElement& connect) override;
    // Sent without waiting for an answer.
    void setReportName(RWEString name);
    void clearDataDepend();
    // Sends the data-load check and answers isBlocked().
    int checkDataLoad();
    // Reads the reply to a check: its blocked count, 0 when nothing holds the report back.
    // A reply that is late, not XML, not a RESPONSE or not OK raises CvException.
    int isBlocked();

    int taskId() const { return _taskId; }

  private:
    int _taskId;
};

// Waits with the link's checks.
class PMBlockOnDataLoad {
  public:
    explicit PMBlockOnDataLoad(ReportPMLink* link);
    virtual ~PMBlockOnDataLoad();
    // 0 once the report is free; the last blocked count when the wait ran out.
    int blockPMLink(int maxWaitSeconds);

  private:
    ReportPMLink* _link;
    int _pollInterval;
};

// Waits with a stored function (called with the task id, answering the blocked count) or
// with a link's checks.
class BlockOnDataLoad {
  public:
    BlockOnDataLoad(XMLQueryInterface& query, int taskId, RWEString functionName);
    virtual ~BlockOnDataLoad();
    int block(int maxWaitSeconds);
    int blockPMLink(int maxWaitSeconds, ReportPMLink* link);

  private:
    XMLQueryInterface& _query;
    int _taskId;
    int _pollInterval;
    RWEString _functionName;
};

namespace reportpmlink {
// The polling wait: checks at once, then every `interval` seconds (the last pause ending
// at the deadline) until a check answers 0 or the deadline passes; the last answer. The
// deadline runs on a monotonic clock.
int pollWhileBlocked(int maxWaitSeconds, int interval, const std::function<int()>& check);
}  // namespace reportpmlink
