// The load/report conflict table of cvpm: the data dependencies that loaders and report
// programs register (a key, a closed time range, a loader source), the checks that find
// overlapping loads and reports and stop the report tasks concerned, the notice of a
// finished load to the notification clients, the reader of dependency data sets, the
// database sessions of report programs, and the scheduler row that stops a report task.
#pragma once

#include <array>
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
//
// Tables sent in batches (cvdependtable::take) are followed from their first batch to
// their last: one whose next batch does not come within batchSeconds() is dropped, and so
// is one that has not ended within batchSeconds() of its first batch and as much again for
// each batch's rows it holds. At the total bound a batch is refused when it would take its
// process past its share (the total over the processes holding entries, its own counted;
// at least one batch); otherwise tables still arriving of the processes past their share
// give way, a table at a time, so that a newcomer is taken while others hold theirs. A
// table that ended never gives way: its load may still run. A table dropped or refused
// while it arrived has the rest of its batches refused with the same reason, so that its
// sender, which waits for an answer to each, hears why.
class CvDataConflict {
  public:
    // What one process (every owner of its pid) may hold of both kinds together unless
    // CVPM_MAX_DEPEND_ROWS says otherwise, and all owners together unless
    // CVPM_MAX_DEPEND_TOTAL does: about 240 bytes an entry.
    static constexpr size_t kDefaultOwnerLimit = kitext::kPmDependRowsPerProcess;
    static constexpr size_t kDefaultTotalLimit = kitext::kPmDependRowsTotal;
    // How long a table sent in batches may wait for its next batch unless
    // CVPM_DEPEND_BATCH_SECONDS says otherwise.
    static constexpr size_t kDefaultBatchSeconds = 180;
    // The heap is trimmed (its free pages given back) once this many entries went since the
    // last trim, at most every kTrimSeconds; the trim runs on the loop (about 0.1 s after
    // 4,000,000 entries went, the release build).
    static constexpr size_t kTrimEntries = 65536;
    static constexpr double kTrimSeconds = 5;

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
    // How long a table sent in batches may wait for its next one, in seconds; at least 1.
    size_t batchSeconds() const { return batchWait; }
    void setBatchSeconds(size_t seconds) { batchWait = seconds > 0 ? seconds : 1; }
    // The rows of one batch (kitext::kPmDependBatch): what a process may take at the total
    // whatever its share, and the measure of an arriving table's life. At least 1.
    size_t batchRows() const { return rowsOfBatch; }
    void setBatchRows(size_t rows) { rowsOfBatch = rows > 0 ? rows : 1; }
    // How long the owner's arriving table may take from its first batch to its last, in
    // seconds: batchSeconds() for the table and as much again for each batchRows() of its
    // entries; 0 when it is not arriving.
    double tableLife(CvManagedProcess* owner) const;
    // The bounds CVPM_MAX_DEPEND_ROWS, CVPM_MAX_DEPEND_TOTAL and CVPM_DEPEND_BATCH_SECONDS
    // set, when they are set: each a whole number of at least 1, else CvException
    // "<NAME> must be a whole number of at least 1: " + text.
    void setOwnerLimitFromEnvironment();

    // ---- tables sent in batches
    // Room in the total for `sent` more entries of the owner's process: "" when they fit,
    // or fit once tables still arriving of the processes past their share have given way
    // (a table at a time, the process holding the most first, of two the one idle longer,
    // its largest such table first; their senders are told the reason with the rest of
    // their batches); else the reason the entries are refused: the owner's process would
    // be past its share (at least one batch), or the arriving tables past their share do
    // not make room (then none gives way).
    RWEString makeRoom(CvManagedProcess* owner, size_t sent);
    // The owner's batch is about to be entered; its table begins with its first.
    void batchArrives(CvManagedProcess* owner);
    // The owner's batch was entered at `now` (monotonic seconds); its table ends with its
    // last.
    void batchTaken(CvManagedProcess* owner, bool last, double now);
    // The owner's table that arrives ends without its last batch entered: what came of
    // it is dropped, and with a reason the rest of its batches are refused with it.
    void refuseTable(CvManagedProcess* owner, const RWEString& rest);
    // The reason the rest of the owner's table is refused, empty when it is not; its last
    // batch ends that (endRefusedTable).
    RWEString refusedTable(CvManagedProcess* owner) const;
    void endRefusedTable(CvManagedProcess* owner);
    // Whether the owner's table is arriving (its first batch came and its last not yet).
    bool arriving(CvManagedProcess* owner) const { return arrivals.count(owner) > 0; }
    // Drops each arriving table whose last batch was entered batchSeconds() or more before
    // `now`, or whose first batch was entered tableLife() or more before it, unless its
    // next batch is already whole in its connection (waiting for its turn); the rest of its
    // batches are refused with the reason. The number dropped.
    size_t dropStalledTables(double now);
    // After entries went: the index's buckets they left empty go (for kPurgeSeconds a
    // call), index parts far larger than their keys are made small again (an empty one
    // freed), one a call, and then the heap's free pages are given back (kTrimEntries,
    // kTrimSeconds). Whether more is left for the next call.
    bool giveBackMemory(double now);
    // The keys of the index, and its buckets.
    size_t indexKeys() const { return byKey.size(); }
    size_t indexBuckets() const { return byKey.bucketCount(); }

  private:
    // The entries of one key, of all owners, in the order they came; while an owner's
    // entries are dropped, how many of its entries of each kind here go (fewer than 2^31:
    // an entry takes some 240 bytes); whether the index has it among the buckets to purge.
    struct Bucket {
        std::vector<CvDataDepend*> reports;
        std::vector<CvDataDepend*> loads;
        uint32_t goingReports = 0;
        uint32_t goingLoads : 31 = 0;
        uint32_t queued : 1 = 0;
    };
    // A key of the index with its bucket.
    using Slot = std::pair<const std::string, Bucket>;
    // One owner's entries (their addresses stay while they are held) and their keys.
    struct Owned {
        int pid = -1;  // its process, counted in byProcess when positive
        uint64_t lastEntry = 0;  // the table's count of entries made when it gained its last
        std::deque<CvReportDataDepend> reports;
        std::deque<CvLoadDataDepend> loads;
        std::vector<Slot*> reportSlots;  // of reports[i]
        std::vector<Slot*> loadSlots;    // of loads[i]
    };
    // An owner's table that arrives in batches: its entries from these positions on, and
    // when its first and its last batch were entered (firstBatch < 0 before its first).
    struct Arrival {
        size_t reportsFrom = 0;
        size_t loadsFrom = 0;
        double firstBatch = -1;
        double lastBatch = 0;
    };
    // The index by key, its keys spread by their hash over kParts maps that each grow by
    // themselves: a map's rehash moves a small share of the keys, never all of them at
    // once, so that nothing is reserved ahead and the loop is not held by a rehash of
    // millions of keys. Its elements keep their addresses while the maps grow. A bucket
    // left empty stays (a key that comes again takes it) until purge() takes it out, a
    // part at a time, so that the end of a large table does not hold the loop either.
    class KeyIndex {
      public:
        // The key's slot, made when it has none.
        Slot* slotOf(const std::string& key);
        // The slot's bucket has been left empty.
        void emptied(Slot* slot);
        // The keys with entries.
        size_t size() const { return nodes - empty; }
        size_t bucketCount() const;
        // Takes empty buckets out, those left empty last first, until `seconds` have gone
        // (at least a few hundred); then one part whose buckets are far more than its keys
        // is made small, or an empty one freed. Whether more is left to do.
        bool purge(double seconds);
        // Empty, its buckets freed.
        void clear();

      private:
        static constexpr size_t kParts = 64;
        std::unordered_map<std::string, Bucket>& partOf(const std::string& key);
        std::array<std::unordered_map<std::string, Bucket>, kParts> parts;
        std::vector<Slot*> queue;  // the slots left empty, each once (Bucket::queued)
        size_t nodes = 0;
        size_t empty = 0;
        size_t next = 0;  // the part the next look for a part to shrink begins at
    };
    // How long a pass may spend taking empty buckets out of the index.
    static constexpr double kPurgeSeconds = 0.02;

    // One of an owner's entries of one kind and the bucket of its key.
    using Placed = std::pair<Bucket*, CvDataDepend*>;
    using OwnerAt = std::map<CvManagedProcess*, Owned>::iterator;

    Slot* slotOf(const RWEString& key);
    // The owner's entries, made with its pid at its first entry; each entry it gains is
    // counted for its process.
    Owned& ownedOf(CvManagedProcess* owner);
    // The owner's entries of one kind (`mine`) against the entries of the other kind on
    // the same keys: the number of overlapping pairs; with `overlapped`, also each entry of
    // the other kind that overlaps at least one of the owner's (once each).
    static int64_t check(std::vector<Placed> mine, bool mineAreReports,
                         std::vector<CvDataDepend*>* overlapped);
    // Forgets all the owner's entries (and the table it is sending).
    void forget(OwnerAt owned);
    // Forgets the owner's entries from these positions on; an owner left with none is
    // forgotten.
    void dropFrom(OwnerAt owned, size_t reportsFrom, size_t loadsFrom);
    // The owner's arriving table dropped (the rest of its batches refused with `why`) and
    // the drop logged.
    void dropArriving(CvManagedProcess* owner, const RWEString& why);
    // The entries of the owner's arriving table.
    size_t arrivingEntries(CvManagedProcess* owner, const Arrival& arrival) const;

    CvTaskController& taskController;
    std::map<CvManagedProcess*, Owned> owners;  // ordered by identity, as the table's order
    KeyIndex byKey;
    size_t reportCount = 0;
    size_t loadCount = 0;
    uint64_t entriesMade = 0;
    std::unordered_map<int, size_t> byProcess;  // the entries of each pid
    size_t limit = kDefaultOwnerLimit;
    size_t total = kDefaultTotalLimit;
    size_t batchWait = kDefaultBatchSeconds;
    size_t rowsOfBatch = kitext::kPmDependBatch.rows;
    std::map<CvManagedProcess*, Arrival> arrivals;
    std::map<CvManagedProcess*, RWEString> refusedRests;
    size_t freedSinceTrim = 0;
    double lastTrim = -1e9;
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
// time does not read is refused; the others go on. The refused records of one text are
// logged as one line: "Unreadable time in data dependency: " and the record when it is the
// only one, else "Unreadable time in N data dependencies, the first 3: [1] ... [2] ...".
class CvXMLDataDepend : public CvXMLParserClient {
  public:
    // The refused records one line shows.
    static constexpr size_t kRefusedExamples = 3;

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
    void walk(const CvXMLElement& message);
    void open(const RWEString& name, const CvXMLElement* element,
              const CvNamedValuePairs* attributes);
    void refuse(const RWEString& record);
    // The line of the records refused so far, when there were any; counts again from 0.
    void logRefused();

    CvDataConflict& table;
    CvManagedProcess* process;
    char separator = '\t';
    int kind;
    int insideObject = 0;
    size_t refused = 0;
    std::vector<RWEString> examples;
};

// One message of a dependency table as a loader's or a report's manager takes it. A table
// comes whole in one message, or in batches: each batch's root carries More, "1" while
// more follow and "0" on the last; a batched table's client waits for an answer to each.
namespace cvdependtable {

enum class Batch { Whole, More, Last };
Batch batchOf(const CvXMLElement& message);

// Enters the message's records as the owner's (kind as CvXMLDataDepend) and answers "";
// when the owner's process would then hold more than the table's bound for one process,
// or the records do not fit the total (CvDataConflict::makeRoom), enters none and answers
// the reason, which is logged and sent to the client with sendFailure; at the total the
// table goes whole (what came of it before too, and the rest of its batches are refused
// alike). A batch of a table that was dropped while it arrived is answered with the
// reason it was dropped. A message the reader fails on is answered with the reason and
// raises as the reader does (what came before the fault stays; its connection is then
// closed).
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
