// ReportDataManager: the one object of a configuration report task through which every
// report writes its files, finds its query definitions and reaches the task's scenario.
// Files are "CVP" files in the spool folder, addressed by handles (their place among the
// streams, from 0); streams opened while a transaction is open join the innermost one and
// are closed when it stops. HarnexScenarioManager: the scenario questions, which the
// report program answers and the data manager forwards unchanged.
#pragma once

#include <iosfwd>
#include <memory>
#include <mutex>
#include <vector>

#include "kitext/rwestring.h"

class CvXMLElement;
class PREntityInstance;
class RWCollection;
class ReportDataStream;
class ReportTransaction;
class XMLQueryInterface;

class HarnexScenarioManager {
  public:
    virtual ~HarnexScenarioManager();
    virtual int inScenario(int instanceId, RWEString entity) = 0;
    virtual int seriesForCell(int cellInstanceId) = 0;
    virtual RWEString instanceName(int instanceId) = 0;
    virtual RWEString instanceLabel(int instanceId) = 0;
    virtual RWEString instanceLocalId(int instanceId) = 0;
    virtual RWEString contextUseTag() = 0;
    virtual RWEString instanceMapName(int instanceId) = 0;
    virtual RWEString instanceMapLabel(int instanceId) = 0;
    // The signed number of parent steps between the two entities.
    virtual int separation(RWEString entity1, RWEString entity2) = 0;
    virtual int getInScenarioInstances(RWEString entity, RWCollection& out) = 0;
    // Fills `out` with PREntityInstance objects the caller owns; answers their number.
    virtual int getInScenarioEntityInstances(RWEString entity, RWCollection& out) = 0;
    // The instance of the entity that is the instance itself or its nearest ancestor;
    // null when there is none. Not owned by the caller.
    virtual PREntityInstance* getEntityInstance(int instanceId, RWEString entity) = 0;
    virtual void populateTempScenarioTable(RWEString entity, RWEString scenarioId) = 0;
    virtual void populateScenarioInstanceTable(RWEString first, RWEString second) = 0;
    virtual void truncateScenarioInstanceTable() = 0;
    virtual RWEString getEntityId(RWEString entity) = 0;
};

class ReportDataManager {
  public:
    // `queryInterface` (not owned) carries the Task_AddFile requests. ZANDOR_NTHOME, when
    // set (also empty), is the macro path; else "C:\APP".
    ReportDataManager(int taskId, const RWEString& spoolDirectory,
                      HarnexScenarioManager& scenarioManager, XMLQueryInterface* queryInterface);
    // Ends the open transactions, innermost first, then closes every stream; no file is
    // removed.
    virtual ~ReportDataManager();
    ReportDataManager(const ReportDataManager&) = delete;
    ReportDataManager& operator=(const ReportDataManager&) = delete;

    // A new uniquely named "CVP" file in the spool folder and its stream; the handle.
    virtual int openDataStream(const RWEString& tag);
    // The stream of a handle; fails for a handle not held and for a stream gone bad (or
    // whose file unlinkTransactionFiles removed).
    std::ostream& stream(int handle);
    // Neither tests whether the stream is still valid.
    RWEString streamFilename(int handle);
    RWEString streamTag(int handle);
    int entries() const { return static_cast<int>(_streams.size()); }

    // The query set's first QUERY child whose Name is exactly `name` (no Name counts as
    // ""); not owned by the caller.
    CvXMLElement* query(const RWEString& name);
    // The root of the parsed query set (not owned); null until set.
    void setQuerySet(CvXMLElement* querySet) { _querySet = querySet; }
    CvXMLElement* querySet() const { return _querySet; }

    RWEString getLocalIdForNearestEntity(int instanceId, const RWEString& entity);
    RWEString macroPath() const { return _ntHome; }
    int taskId() const { return _taskId; }
    const RWEString& spoolDirectory() const { return _spoolDirectory; }

    // Deletes every stream and removes the files this manager created; open transactions
    // forget them, and handles start again at 0.
    void unlinkAllFiles();
    // Closes and removes the files of the innermost open transaction's streams (a report
    // that failed halfway); their handles stay, stream() fails for them, and
    // recordFilenames and unlinkAllFiles pass them over. Nothing without a transaction.
    void unlinkTransactionFiles();
    // For a process that ends on a signal (called from another thread): removes every
    // file not yet removed and keeps the file lock, so no new file is made before the exit.
    void removeFilesForExit();
    // One Task_AddFile(task, file) request per stream in handle order; stops at the
    // first failure, which carries the file's name as context.
    void recordFilenames();

    void transactionStart();
    // Ends the innermost transaction, closing its streams; nothing when none is open.
    void transactionStop();

    // Forwarded to the scenario manager unchanged.
    int inScenario(int instanceId, RWEString entity);
    int seriesForCell(int cellInstanceId);
    RWEString instanceName(int instanceId);
    RWEString instanceLabel(int instanceId);
    RWEString instanceLocalId(int instanceId);
    RWEString contextUseTag();
    RWEString instanceMapName(int instanceId);
    RWEString instanceMapLabel(int instanceId);
    int separation(RWEString entity1, RWEString entity2);
    int getInScenarioInstances(RWEString entity, RWCollection& out);
    int getInScenarioEntityInstances(RWEString entity, RWCollection& out);
    virtual PREntityInstance* getEntityInstance(int instanceId, RWEString entity);
    void populateTempScenarioTable(RWEString entity, RWEString scenarioId);
    virtual void populateScenarioInstanceTable(RWEString first, RWEString second);
    virtual void truncateScenarioInstanceTable();
    RWEString getEntityId(RWEString entity);

  protected:
    // The stream of a newly named file (a seam for tests of failed opens).
    virtual std::unique_ptr<ReportDataStream> makeStream(const RWEString& tag,
                                                         const RWEString& path);

  private:
    struct Slot;
    Slot& slot(int handle);

    std::vector<std::unique_ptr<ReportTransaction>> _transactions;  // the last is innermost
    int _taskId;
    RWEString _spoolDirectory;
    std::vector<std::unique_ptr<Slot>> _streams;  // the place is the handle
    std::mutex _filesLock;  // the stream list and its files, against removeFilesForExit
    HarnexScenarioManager& _scenarioManager;
    CvXMLElement* _querySet = nullptr;
    RWEString _ntHome;
    XMLQueryInterface* _queryInterface;
};
