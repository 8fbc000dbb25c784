// CvPMDeps: registers data dependencies with the process manager (pmdeps). It connects as
// a transient client, optionally names the file the rows belong to, sends a bulk insert
// into pm_data_depend with a row per -d option (in batches, each answered by cvpm) and
// stays connected until its parent ends.
#pragma once

#include <sys/types.h>

#include <iosfwd>
#include <optional>

#include "kitext/rwestring.h"
#include "pmlink/pmlink.h"

class Args;

class CvPMDeps : public PMLink {
  public:
    explicit CvPMDeps(RWEString service);
    ~CvPMDeps() override;

    // Refuses unsafe -d values before connecting (CvException "Invalid -d value: <value>"),
    // connects, sends the file name and the bulk insert (a refusal by cvpm raises its
    // reason), waits for the parent to end and writes the closing line.
    void process(Args& args);
    // <COMMAND Type="File" Name="<name>"/> through the XML writer.
    void setReportName(RWEString name);
    // The schema lines of the bulk insert.
    static RWEString schema();
};

// A -d value that may stand in a TAB-joined CDATA row: no TAB, CR, LF and no "]]>".
bool pmdepsValueIsSafe(const RWEString& value);

// Blocks until the parent has ended: once a second, the wait ends when the parent id
// equals `adopter` (given), or, without one, when it is 1 or differs from `startParent`.
// What ended the wait for the parent: the parent became the adopter, or (without an adopter
// named) a process other than the parent at start.
enum class ParentEnd { Adopter, NewParent };
ParentEnd waitForParentEnd(std::optional<pid_t> adopter, pid_t startParent);
// The adopting id CV_ZONE_INIT_PID names (C atoi), or none when it is unset or empty.
std::optional<pid_t> zoneInitPid();

void pmdepsUsage(std::ostream& os, const RWEString& message);
