// The export/import executor: on a thread of its own it runs EA_EXP.EXP for the job's
// export definition on the local data server inside a transaction it rolls back, reads the
// two session tables the procedure filled, flags the rows that hold a tag, looks every tag
// up for every taking-part server, and has one import engine per server import the result.
#pragma once
#include <memory>

#include "kit/collections.h"
#include "kit/sync.h"
#include "kitext/rwestring.h"
#include "threadkit/activeobject.h"

class CvDocPublisher;
class CvEAExportTagsManager;
class CvEATaskLogManager;
class CvRemoteServerFactory;
class DSConnection;
class DSQueryResult;

// The export's two tables: the definitions (table, column, ordinal) and the destination
// rows (id, parent id, table, data, and the tag flag addTagFlag appends). Owns both.
class CvEAExportResults {
  public:
    CvEAExportResults(DSQueryResult* definitions, DSQueryResult* destinations);
    virtual ~CvEAExportResults();
    CvEAExportResults(const CvEAExportResults&) = delete;
    CvEAExportResults& operator=(const CvEAExportResults&) = delete;

    // Appends "1" to every destination row whose data holds a tag, "0" to the others.
    void addTagFlag(CvEAExportTagsManager& tags);
    DSQueryResult* definitions() const { return _definitions; }
    DSQueryResult* destinations() const { return _destinations; }

  private:
    DSQueryResult* _definitions;
    DSQueryResult* _destinations;
};

class CvEAExportImportExecutor : public CvActiveObject {
  public:
    CvEAExportImportExecutor(CvEATaskLogManager& logs, CvEAExportTagsManager& tags,
                             CvRemoteServerFactory& servers, CvDocPublisher& publisher);
    ~CvEAExportImportExecutor() override;

    void exportDefId(RWEString id) { _exportDefId = id; }
    // 1 once the run has ended (and its engines are shut down).
    int finished();
    // 1 when every engine has finished (also with none).
    int importFinished();
    // The export phase's failure, else "One or more imports failed on remote servers" when
    // an engine failed.
    void checkAndThrowException();
    void queryExportTables(DSConnection* conn);
    RWEString exportQueryXML();
    void writeToTaskLog(RWEString function, RWEString message);
    void getFolders(DSConnection* conn, RWOrdered& folders);

    CvEAExportResults* exportResults() const { return _results.get(); }
    RWOrdered& importEngines() { return _engines; }
    const RWEString& errorText() const { return _errorText; }

  protected:
    void run() override;

  private:
    // Records a failure of the run and ends it (finished set).
    void fail(bool exportPhase, const RWEString& report, const RWEString& why);

    int _finished = 0;
    RWEString _exportDefId;
    RWOrdered _engines;
    std::unique_ptr<CvEAExportResults> _results;
    CvEATaskLogManager& _logs;
    CvEAExportTagsManager& _tags;
    CvRemoteServerFactory& _servers;
    CvDocPublisher& _publisher;
    RWEString _errorText;
    RWMutexLock _lock;
    // What running engines read: kept until they are shut down.
    std::unique_ptr<DSConnection> _connection;
    RWOrdered _folders;
};
