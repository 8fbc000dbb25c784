// The entry of the aggregation engine: an active object that takes jobs whose definitions
// are loaded, cuts every task's period into blocks shared between tasks, loads and checks one
// data dictionary per group of blocks, validates the tasks' expressions, and hands every
// block to the block loader and its promise to the block dispatcher. It never waits for a
// load.
#pragma once

#include <map>

#include "aggcore/agblock.h"
#include "aggcore/agjob.h"
#include "kit/collections.h"
#include "kitext/smartptr.h"
#include "threadkit/activeobject.h"

class CvAgBlockDispatcher;
class CvAgBlockLoader;
class DbConnectionDef;
class XMLQueryInterface;

class CvAgLoaderEngine : public CvActiveObject {
  public:
    // Its own in-process connection named "CvAgLoaderEngine".
    CvAgLoaderEngine(CvAgJobProducer& input, CvAgBlockLoader& loader,
                     CvAgBlockDispatcher& dispatcher, const DbConnectionDef& database);
    // Takes the interface; null raises CvException.
    CvAgLoaderEngine(CvAgJobProducer& input, CvAgBlockLoader& loader,
                     CvAgBlockDispatcher& dispatcher, XMLQueryInterface* interface);
    CvAgLoaderEngine(const CvAgLoaderEngine&) = delete;
    CvAgLoaderEngine& operator=(const CvAgLoaderEngine&) = delete;
    ~CvAgLoaderEngine() override;

    // One job from collation to the hand-over of its blocks; a failure ends the job here
    // ("Job Failed") before anything is loaded.
    void processJob(CvAgJob* job);
    void collateBlocks(CvAgJob* job, RWOrdered& blocks);
    void collateAndLoadDD(CvAgJob* job, RWOrdered& blocks);
    void loadDataDictionary(CvAgJob* job, RWOrdered& groups);
    void validateDD(SmartPtr<CvAgDDEntity> dictionary, CvAgBlockDef* block);
    void loadBlocks(CvAgJob* job, RWOrdered& blocks);
    XMLQueryInterface& connection() { return *query_; }
    // On (job-file mode, where one job id names one result file): a job whose id a job
    // still under way has is refused ("Job Failed") instead of writing into its file.
    void refuseRunningIds(bool on) { refuseRunningIds_ = on; }

  protected:
    void run() override;

  private:
    CvAgJobProducer& input_;
    CvAgBlockLoader& loader_;
    CvAgBlockDispatcher& dispatcher_;
    XMLQueryInterface* query_;
    bool refuseRunningIds_ = false;
    std::map<int, const CvAgJob*> running_;  // the last job handed on per id
};
