// The stop commands a study leaves in qsx_stopcommands, read back for the administrative
// study once the database has marked them expired, and the check of a stored command text
// before it is run on a host.
//
//   RWOrdered expired;                       // owns the stop commands
//   StopCommandReader reader(expired);
//   ... a request with separator "|" holding reader.sql(), its answer parsed by an
//   XMLResponse on the reader ...
#pragma once

#include <string>

#include "hubclient/xmlresponse.h"
#include "kit/collectable.h"
#include "kitext/rwestring.h"

class CvTokenizer;
class RWCollection;

// One stored stop command; the collectable string is the row's id.
class StopCommand : public RWCollectableString {
  public:
    // Five tokens: id, task id, host name, command, connection type (missing ones empty).
    explicit StopCommand(CvTokenizer& row);
    StopCommand(const RWEString& id, const RWEString& taskId, const RWEString& ompHostName,
                const RWEString& command, const RWEString& ompConnection);
    ~StopCommand() override;

    RWEString id() const { return RWEString(static_cast<const RWCString&>(*this)); }

    RWEString taskId;
    RWEString ompHostName;
    RWEString command;
    // Replaced by "rsh" when the host was reached only through the rsh fallback.
    RWEString ompConnection;
};

// Puts one StopCommand per answer row into the collection, which owns them.
class StopCommandReader : public XMLResponseTarget {
  public:
    explicit StopCommandReader(RWCollection& target);
    ~StopCommandReader() override;

    // The expired rows with their hosts' connection types.
    static RWEString sql();
    void addObject(const RWEString& id, const RWEString& parent, CvTokenizer& row) override;

  private:
    RWCollection& _target;
};

// True only for the stop commands the PLM modes store:
// "/omp/bin/FTplmstop -w scoping4 -m " + 1..15 + " -c " + digits, then optionally
// " -a " + digits, " -g " + digits and " -b " + digits in that order, " -s " + digits,
// " -P -D /omp-data/logs/plm -o " + a data file name of [A-Za-z0-9_.-] (not "." or "..",
// not starting with "-"), and optionally " &". Any other text must not be run.
bool isPLMStopCommand(const std::string& text);
