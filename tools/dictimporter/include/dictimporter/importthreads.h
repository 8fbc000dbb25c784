// The import threads of a dictionary import job. The parent opens its own data-server
// connection, builds the remote server group, opens and registers one task log per task,
// starts one child per remote server with a task, and imports the children's queued data
// one at a time on its connection. A child checks the importing user on its server, reads
// the remote dictionary and queues it. Both catch every failure: the flags are set and the
// failure reported, so the thread polling them always sees the end.
#pragma once

#include <iosfwd>
#include <mutex>
#include <vector>

#include "dictimporter/importdata.h"
#include "entbridge/remoteserver.h"
#include "kit/pcqueue.h"
#include "kitext/rwestring.h"
#include "kitext/smartptr.h"
#include "reportsupport/tasklog.h"
#include "threadkit/activeobject.h"

class CvDictImporter;
class DSConnection;

using CvEADDImportQueue = RWTPCValQueue<SmartPtr<CvEADDImportData>>;

class CvDictImporterChild : public CvActiveObject {
  public:
    CvDictImporterChild(CvDictImporter& importer, CvEADDImportQueue& queue,
                        const CvRemoteServerConnection& server, std::ostream& log,
                        bool importEntityField);
    ~CvDictImporterChild() override;

    bool isFinished() const;
    bool isOk() const;
    // One trace line, and the same line in the task log.
    void logAndTraceMsg(const char* function, const RWEString& text);
    // The connection and the user check: EA_FindOrCreateUser must answer "TRUE".
    void setup();

  protected:
    void run() override;

  private:
    void fail(const RWEString& text);

    mutable std::mutex _flags;
    bool _finished = false;
    bool _ok = true;
    const bool _importEntityField;
    CvRemoteServerDSConnection* _rsConnection = nullptr;
    CvDictImporter& _importer;
    CvEADDImportQueue& _queue;
    const CvRemoteServerConnection& _server;
    std::ostream& _log;
};

class CvDictImporterParent : public CvActiveObject {
  public:
    explicit CvDictImporterParent(CvDictImporter& importer);
    ~CvDictImporterParent() override;

    bool isFinished() const;
    // "One or more imports failed for remote servers" when a task failed here or in a child.
    void checkAndThrowException();

    void setup();
    void createTaskLogFiles();
    void registerTaskLogFiles();
    void createAndStartChildThreads();
    void processImportData();
    void shutdownChildThreads();
    // True when there is no child or every child has finished.
    bool isDDImportFinished() const;
    RWOrdered& getRemoteServerConnections();
    // One trace-format line into every task log.
    void writeToTaskLogs(const char* function, const RWEString& text);

    bool importEntityField() const { return _importEntityField; }
    const RWEString& ddImportDefId() const { return _ddImportDefId; }
    size_t childCount() const { return _children.size(); }

  protected:
    void run() override;

  private:
    void setFailed(bool finishedToo);

    mutable std::mutex _flags;
    bool _finished = false;
    bool _failed = false;
    bool _importEntityField = false;
    DSConnection* _dsConnection = nullptr;
    CvDictImporter& _importer;
    RWEString _ddImportDefId;
    CvEADDImportQueue _queue;
    CvRemoteServerFactory _factory;
    CvTaskLogManager _taskLogs;
    std::vector<CvDictImporterChild*> _children;
};
