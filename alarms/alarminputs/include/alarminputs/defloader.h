// CvSaDefLoader: the second stage of the alarm pipeline. For each job of its input it
// loads, in one transaction on its own query connection, the archive partition check,
// the job's task ids into sa_softalarm_tmp, the tasks' frequencies
// (sa_snap.gen_max_frequency), the threshold trees, the templates, the definitions and
// the holidays; joins them to the tasks, drops the tasks without a definition and queues
// the job for the report engine. A job whose loading fails is traced, its transaction
// rolled back, and the job deleted marked failed (its client hears "Job Failed").
#pragma once

#include <memory>
#include <vector>

#include "alarmcore/alarmjob.h"
#include "kitext/rwestring.h"

class CvSaDef;
class CvSaTemplate;
class CvSaThreshold;
class RWOrdered;
class XMLQueryInterface;

class CvSaDefLoader : public CvSaJobProducer {
  public:
    // Takes the connection over.
    CvSaDefLoader(CvSaJobProducer& inputQueue, XMLQueryInterface* connection);
    ~CvSaDefLoader() override;

    XMLQueryInterface& connection() { return *_connection; }

    // The load steps of one job (inside the caller's transaction); CvException on failure.
    // postLoad leaves a job with tasks to be queued by the caller after the commit, and
    // deletes a job without any.
    void processJob(CvSaJob* job);
    void verifyPartition(RWOrdered& tasks, CvSaJob* job);
    void loadTmpTable(RWOrdered& tasks, CvSaJob* job);
    void loadThresholds(RWOrdered& tasks, CvSaJob* job);
    void loadTemplates(RWOrdered& tasks, CvSaJob* job);
    void loadDefinitions(RWOrdered& tasks, CvSaJob* job);
    void loadHolidays(RWOrdered& tasks, CvSaJob* job);
    void postLoad(RWOrdered& tasks, CvSaJob* job);

    // The definition of the task id among the job's loaded definitions, or null.
    CvSaDef* getDef(int taskId) const;

    // Severity id and name last met by buildTree; carried from tree to tree.
    int currentSeverity() const { return _currentSeverity; }
    const RWEString& currentSeverityName() const { return _currentSeverityName; }

  protected:
    // Takes jobs until cancelled; one failed job never ends the loop.
    void run() override;

  private:
    // One job in its own transaction: loaded and committed, or rolled back and deleted.
    void loadJob(CvSaJob* job);
    // Builds the subtree of node from the operator nodes (`nodes`, owned by `operators`
    // until placed) and the leaves, taking each over as it inserts it. An operator id met
    // again on the path from the root (a cycle, or a row that is its own parent), or an
    // operator already placed elsewhere, raises CvException.
    void buildTree(CvSaThreshold* node, std::vector<std::unique_ptr<CvSaThreshold>>& leaves,
                   std::vector<std::unique_ptr<CvSaThreshold>>& operators,
                   const std::vector<CvSaThreshold*>& nodes, std::vector<int>& path);
    // Deletes the job's objects in hand.
    void discardLoaded();

    std::unique_ptr<XMLQueryInterface> _connection;
    CvSaJobProducer& _inputQueue;
    int _currentSeverity = -1;
    std::vector<std::unique_ptr<CvSaDef>> _definitions;
    std::vector<std::unique_ptr<CvSaTemplate>> _templates;
    std::vector<std::unique_ptr<CvSaThreshold>> _roots;
    RWEString _currentSeverityName;
    // What postLoad did with the job in hand: queue it once committed, or deleted it.
    enum Outcome { Pending, Queue, Deleted };
    Outcome _outcome = Pending;
    // The task id whose trees are being built (for the cycle message).
    int _treeTaskId = 0;
};
