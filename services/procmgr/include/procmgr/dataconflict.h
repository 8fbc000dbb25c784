// The load/report conflict table of cvpm: the data dependencies that loaders and report
// programs register (a key, a closed time range, a loader source), the checks that find
// overlapping loads and reports and stop the report tasks concerned, the notice of a
// finished load to the notification clients, the reader of dependency data sets, the
// database sessions of report programs, and the scheduler row that stops a report task.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "domtree/xmlparser.h"
#include "kit/collectable.h"
#include "kit/time.h"
#include "kitext/batchbounds.h"
#include "kitext/ordered.h"
#include "kitext/rwestring.h"

class CvManagedProcess;
class CvTaskController;
class CvXMLElement;
class DSConnection;

// One dependency; its owner (not owned) orders, hashes and identifies it, so that a bare
// CvDataDepend(owner) finds every dependency of that owner.
class CvDataDepend : public RWCollectable {
  public:
    explicit CvDataDepend(CvManagedProcess* owner) : _owner(owner) {}
    ~CvDataDepend() override;

    int compareTo(const RWCollectable* other) const override;
    bool isEqual(const RWCollectable* other) const override;
    unsigned hash() const override;

    virtual int loaderSourceId() const { return -1; }
    virtual RWEString fullKey() const { return RWEString(); }
    virtual RWTime start() const { return RWTime(0UL); }
    virtual RWTime end() const { return RWTime(0UL); }
    virtual int taskId() const { return -1; }
    // 1 when the sources agree (-1 on either side matches any), the keys are equal byte
    // for byte and the closed ranges share at least one second; else 0.
    virtual int overlap(CvDataDepend& other);

    // key|start|end|source, the times in local time as "%Y-%m-%d %H:%M:%S".
    RWEString cData();
    CvManagedProcess* owner() const { return _owner; }

  private:
    CvManagedProcess* _owner;
};

class CvLoadDataDepend : public CvDataDepend {
  public:
    CvLoadDataDepend(CvManagedProcess* owner, int loaderSourceId, RWEString key, RWTime start,
                     RWTime end);
    ~CvLoadDataDepend() override;

    int loaderSourceId() const override { return _loaderSourceId; }
    RWEString fullKey() const override { return _key; }
    RWTime start() const override { return _start; }
    RWTime end() const override { return _end; }

  private:
    int _loaderSourceId;
    RWEString _key;
    RWTime _start;
    RWTime _end;
};

// A report's dependency; start and end are kept as given, not checked against each other.
class CvReportDataDepend : public CvDataDepend {
  public:
    CvReportDataDepend(CvManagedProcess* owner, int taskId, int loaderSourceId, RWEString key,
                       RWTime start, RWTime end);
    ~CvReportDataDepend() override;

    int loaderSourceId() const override { return _loaderSourceId; }
    RWEString fullKey() const override { return _key; }
    RWTime start() const override { return _start; }
    RWTime end() const override { return _end; }
    int taskId() const override { return _taskId; }

  private:
    int _taskId;
    int _loaderSourceId;
    RWEString _key;
    RWTime _start;
    RWTime _end;
};

// The table. Each owner's entries are kept in the order they came, the owners in the order
// of their identity (the table order); an index by key finds the entries of the other kind
// that a check pairs with an owner's, so that a check takes time in proportion to the
// entries on the owner's keys (with a sort), never to the product of the two kinds. The
// notification clients are not owned. Single-threaded: cvpm's main loop only.
class CvDataConflict {
  public:
    // What one process (every owner of its pid) may hold of both kinds together unless
    // CVPM_MAX_DEPEND_ROWS says otherwise, and all owners together unless
    // CVPM_MAX_DEPEND_TOTAL does: about 240 bytes an entry.
    static constexpr size_t kDefaultOwnerLimit = kitext::kPmDependRowsPerProcess;
    static constexpr size_t kDefaultTotalLimit = kitext::kPmDependRowsTotal;

    explicit CvDataConflict(CvTaskController& controller);
    ~CvDataConflict();
    CvDataConflict(const CvDataConflict&) = delete;
    CvDataConflict& operator=(const CvDataConflict&) = delete;

    void addReportDataDepend(CvManagedProcess* owner, int taskId, int loaderSourceId,
                             RWEString key, RWTime start, RWTime end);
    void addLoadDataDepend(CvManagedProcess* owner, int loaderSourceId, RWEString key,
                           RWTime start, RWTime end);
    // Counts every overlapping (load of `loader`, report) pair and stops each report task
    // concerned once, in ascending order of task id. A failing stop passes out at once. A
    // count beyond the int range answers INT_MAX.
    int loadDataDepend(CvManagedProcess* loader);
    // Counts the overlapping (report of `report`, load) pairs; changes nothing.
    int reportDataDepend(CvManagedProcess* report);
    void addNotificationManager(CvManagedProcess* client);
    void removeNotificationManager(CvManagedProcess* client);
    // Sends the text of each load dependency of the owner to every notification client,
    // then forgets all the owner's entries.
    void clearDependData(CvManagedProcess* owner);
    // Forgets every dependency: 1 when there was at least one, else 0.
    int clearAll();
    // Forgets the owner's entries without notices and drops it from the notification
    // clients: a manager that is destroyed leaves nothing behind that points at it.
    void forgetOwner(CvManagedProcess* owner);

    size_t reportEntries() const { return reportCount; }
    size_t loadEntries() const { return loadCount; }
    // The entries of both kinds the owner holds.
    size_t ownerEntries(CvManagedProcess* owner) const;
    // The entries of both kinds the owner's process holds: those of every owner whose pid
    // (as it was at the owner's first entry) is the owner's, one process with several
    // connections being one client; an owner without a pid is a process of its own.
    size_t processEntries(CvManagedProcess* owner) const;
    // The entries of all owners.
    size_t entries() const { return reportCount + loadCount; }
    // What one process may hold, and all owners together; the readers of dependency
    // tables refuse a table that would take its process or the table past them. At
    // least 1.
    size_t ownerLimit() const { return limit; }
    void setOwnerLimit(size_t entries) { limit = entries > 0 ? entries : 1; }
    size_t totalLimit() const { return total; }
    void setTotalLimit(size_t entries) { total = entries > 0 ? entries : 1; }
    // The bounds CVPM_MAX_DEPEND_ROWS and CVPM_MAX_DEPEND_TOTAL set, when they are set:
    // each a whole number of at least 1, else CvException "<NAME> must be a whole number of
    // at least 1: " + text.
    void setOwnerLimitFromEnvironment();

  private:
    // The entries of one key, of all owners, in the order they came.
    struct Bucket {
        std::vector<CvDataDepend*> reports;
        std::vector<CvDataDepend*> loads;
    };
    // One owner's entries (their addresses stay while they are held) and their buckets.
    struct Owned {
        int pid = -1;  // its process, counted in byProcess when positive
        std::deque<CvReportDataDepend> reports;
        std::deque<CvLoadDataDepend> loads;
        std::vector<Bucket*> reportBuckets;  // of reports[i]
        std::vector<Bucket*> loadBuckets;    // of loads[i]
    };

    // One of an owner's entries of one kind and the bucket of its key.
    using Placed = std::pair<Bucket*, CvDataDepend*>;

    Bucket* bucketOf(const RWEString& key);
    // The owner's entries, made with its pid at its first entry; each entry it gains is
    // counted for its process.
    Owned& ownedOf(CvManagedProcess* owner);
    // The owner's entries of one kind (`mine`) against the entries of the other kind on
    // the same keys: the number of overlapping pairs; with `overlapped`, also each entry of
    // the other kind that overlaps at least one of the owner's (once each).
    static int64_t check(std::vector<Placed> mine, bool mineAreReports,
                         std::vector<CvDataDepend*>* overlapped);
    void forget(std::map<CvManagedProcess*, Owned>::iterator owned);

    CvTaskController& taskController;
    std::map<CvManagedProcess*, Owned> owners;  // ordered by identity, as the table's order
    std::unordered_map<std::string, Bucket> byKey;
    size_t reportCount = 0;
    size_t loadCount = 0;
    std::unordered_map<int, size_t> byProcess;  // the entries of each pid
    size_t limit = kDefaultOwnerLimit;
    size_t total = kDefaultTotalLimit;
    RWEOrdered notificationManagers{64};
};

// One database session of a report program: the backend's process id and its start in
// epoch seconds, as the report program registers its own session.
class CvConnectionId : public RWCollectable {
  public:
    CvConnectionId(int sessionId, int serialNumber)
        : _sessionId(sessionId), _serialNumber(serialNumber) {}
    ~CvConnectionId() override;

    int compareTo(const RWCollectable* other) const override;
    bool isEqual(const RWCollectable* other) const override;
    unsigned hash() const override;

    // "<session>/<serial>".
    RWEString description() const;
    // Ends the session through the controller's query, when it is a backend of the same
    // role and database with that start and not the querying one; the reply is dropped.
    void terminate(CvTaskController& controller);
    // The statement terminate runs.
    RWEString terminateSql() const;

    int sessionId() const { return _sessionId; }
    int serialNumber() const { return _serialNumber; }

  private:
    int _sessionId;
    int _serialNumber;
};

// Reads one dependency data set (one record per OBJECT's CDATA section, fields split at
// the DATASET's Separator or TAB) into the table as dependencies of the process: kind 0
// load records (key, start, end, source; times "%m/%d/%y %H"), any other kind report
// records (task id, key, start, end, source; times "%Y/%m/%d %H:%M:%S"). A record whose
// time does not read is refused with a log line; the others go on.
class CvXMLDataDepend : public CvXMLParserClient {
  public:
    CvXMLDataDepend(CvDataConflict& table, CvManagedProcess* process, int kind);
    ~CvXMLDataDepend() override;

    // Raises CvException "XML. Invalid input." for text the parser refuses, and the
    // callbacks' failures; what was entered before stays entered.
    void parse(const RWEString& text);
    // The same over a message already read (the connection's element), in document order,
    // without writing and reading it again.
    void enter(const CvXMLElement& message);
    // The records the message may hold: its CDATA sections.
    static size_t records(const CvXMLElement& message);

    void startElement(const RWEString& name, const CvNamedValuePairs& attributes) override;
    void endElement(const RWEString& name) override;
    void text(const RWEString& text) override;
    void CData(const RWEString& data) override;

  private:
    void open(const RWEString& name, const CvXMLElement* element,
              const CvNamedValuePairs* attributes);
    void refuse(const RWEString& record);

    CvDataConflict& table;
    CvManagedProcess* process;
    char separator = '\t';
    int kind;
    int insideObject = 0;
};

// One message of a dependency table as a loader's or a report's manager takes it. A table
// comes whole in one message, or in batches: each batch's root carries More, "1" while
// more follow and "0" on the last; a batched table's client waits for an answer to each.
namespace cvdependtable {

enum class Batch { Whole, More, Last };
Batch batchOf(const CvXMLElement& message);

// Enters the message's records as the owner's (kind as CvXMLDataDepend) and answers "";
// when the owner's process or the whole table would then hold more than the table's
// bounds, enters none and answers the reason, which is logged and sent to the client with
// sendFailure. A message the reader
// fails on is answered with the reason and raises as the reader does (what came before the
// fault stays; its connection is then closed).
RWEString take(CvManagedProcess& owner, int kind, const CvXMLElement& message);

// A client's text that the connection could not read because it holds more XML nodes than
// one message may: the reason a dependency table's sender is answered with.
RWEString tooLarge(const RWEString& parserMessage);

}  // namespace cvdependtable

// Writes the one-off administrative schedule row that has the scheduler stop a report
// task, through the data server's connection (not owned).
class CvPMSchedule {
  public:
    explicit CvPMSchedule(DSConnection& connection) : dsConnection(connection) {}
    virtual ~CvPMSchedule();

    // Failures of the data server or the database pass out as the connection raises them.
    virtual void kill(int taskId);
    static RWEString killSql(int taskId);

  private:
    DSConnection& dsConnection;
};
