// CvAgDefLoader: the pipeline stage that binds every task of a job to its definition. Per
// job, in one transaction on its query connection, it puts the task ids into the session
// table ag_def_tmp, reads the rule-set and definition snapshot rows of those tasks, reads
// each rule-set and definition file under CV_AG_DEF_DIR, attaches rule sets to definitions
// and definitions to tasks, drops the tasks without one and queues the job for the next
// stage. Every step writes its lines into every task's log.
//
// Settings read at load: CV_AG_DEFLOADER_TRACE (on when set), CV_AG_DEF_DIR (the folder of
// the files; a file is opened only when its real path lies inside it).
#pragma once

#include <map>
#include <memory>

#include "aggcore/agdef.h"
#include "aggcore/agjob.h"
#include "aggcore/rules.h"
#include "kit/collections.h"
#include "kitext/rwestring.h"

class CvLookupManager;
class CvXMLElement;
class DbConnectionDef;
class XMLQueryInterface;

class CvAgDefLoader : public CvAgJobProducer {
  public:
    // Its own in-process connection LocalXMLQueryConnection(database, "AgDefLoader").
    CvAgDefLoader(CvAgJobProducer& input, CvAgColDefFactory& factory,
                  const DbConnectionDef& database, CvLookupManager* lookup);
    // Takes the interface; null raises CvException.
    CvAgDefLoader(CvAgJobProducer& input, CvAgColDefFactory& factory, XMLQueryInterface* interface,
                  CvLookupManager* lookup);
    CvAgDefLoader(const CvAgDefLoader&) = delete;
    CvAgDefLoader& operator=(const CvAgDefLoader&) = delete;
    // Stops the thread, then deletes the query interface.
    ~CvAgDefLoader() override;

    // Loads one job (the caller holds the transaction).
    void processJob(CvAgJob* job);
    void loadTmpTable(RWOrdered& tasks, CvAgJob* job);
    void loadRuleSets(RWOrdered& tasks, CvAgJob* job);
    void loadDefs(RWOrdered& tasks, CvAgJob* job);
    // Binds, drops the tasks without a definition and queues the job (or destroys it).
    void postLoad(RWOrdered& tasks, CvAgJob* job);
    CvAgRuleSet* getRuleSet(int taskId) const;
    CvAgDef* getDef(int taskId) const;
    XMLQueryInterface& connection() { return *query_; }

    // Reading of the files (CvException with context lines on every failure).
    void loadDefFile(CvAgDef* def, CvAgJob* job);
    void loadRuleSetFile(CvAgRuleSet* rules, CvAgJob* job);
    // The column, owned by the caller.
    CvAgColDef* createColumnDef(CvAgDef* def, CvXMLElement* element, CvAgJob* job);
    void populateCounters(CvAgColDef* column, RWOrdered& counters, CvAgJob* job);
    void checkCounterName(CvAgJob* job, CvAgColDef* column, RWEString name);
    // The action, owned by the caller.
    CvAgActionDef* createAction(CvAgDef* def, CvAgColDef* column, CvXMLElement* element);
    void populateColumnMapRows(CvAgDef* def, CvAgColumnMap* map, CvXMLElement* element);
    void createColumnMapEntry(CvAgDef* def, const RWEString& keyValue, const RWEString& column,
                              CvAgColumnMap* map);
    void validateColumnMapEntryValues(const RWEString& keyValue, const RWEString& column);
    void populateColumnsLevelFilterString(CvAgDef* def, CvXMLElement* root);
    void populateColumnOrder(CvAgDef* def, CvXMLElement* root);
    // The rule, owned by the caller.
    CvAgRule* createRule(CvAgRuleSet* rules, CvXMLElement* element);

    // The file under CV_AG_DEF_DIR as opened and reported: the folder joined with the name
    // (an absolute name replaces it, ${VAR} references expanded).
    static RWEString filePath(const RWEString& fileName);
    // Whether the path's real location lies inside the real CV_AG_DEF_DIR ("." when unset).
    static bool insideDefDir(const RWEString& path);

  protected:
    void run() override;

  private:
    // Destroys the rule sets and definitions still held.
    void clearCollections();
    // One message into every task's log under the function name.
    static void logTasks(RWOrdered& tasks, const char* function, const RWEString& message);

    CvLookupManager* lookup_;
    XMLQueryInterface* query_;
    CvAgJobProducer& input_;
    CvAgColDefFactory& factory_;
    // By task id; a definition shares its rule set's ownership once bound.
    std::map<int, std::shared_ptr<CvAgRuleSet>> ruleSets_;
    std::map<int, std::unique_ptr<CvAgDef>> defs_;
    // The job postLoad kept for the next stage (queued once its transaction has ended), or whether it
    // destroyed the job for want of valid tasks.
    CvAgJob* handOn_ = nullptr;
    bool jobDestroyed_ = false;
};
