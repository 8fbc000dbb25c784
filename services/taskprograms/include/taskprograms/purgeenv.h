// PurgeEnv: the environment of purgetask, the task program that removes the report files
// of expired tasks and jobs, their task_filename rows and the tasks' temporary gateway
// folders, always through the fx data server.
#pragma once
#include <memory>
#include <vector>

#include "kit/collectable.h"
#include "kitext/rwestring.h"
#include "taskprograms/taskprogramenv.h"

class DSConnection;
class Tokenizer;

// One file to purge; its value is the task_filename row id.
class PurgeAction : public RWCollectableInt {
  public:
    PurgeAction(int id, RWEString fileName) : RWCollectableInt(id), _task(1), _fileName(fileName) {}
    explicit PurgeAction(int id) : RWCollectableInt(id) {}

    int Id() const { return value(); }
    int isTask() const { return _task; }
    RWEString filename() const { return _fileName; }
    int isUnlinked() const { return _unlinked; }
    void setUnlinked() { _unlinked = 1; }

  private:
    int _task = 0;
    RWEString _fileName;
    int _unlinked = 0;
};

class PurgeEnv : public TaskProgramEnv {
  public:
    static constexpr int kBatch = 100;  // ids per delete statement

    explicit PurgeEnv(Selector* selector);
    ~PurgeEnv() override;

    void tidy() override;
    int startup(Args& args) override;
    void doUsage() override;
    // "purgetask: [%d] " and the time stamp, also while the job id is -1.
    RWEString preamble() override;

    int initFxServiceInfo();
    RWEString taskConfigQuery() const;
    int configureTasks(const CvXMLElement& answer) override;
    void addTask(Tokenizer& row);

    // Unlinks the files, deletes their rows, cleans the gateway folders, reports; 1 when
    // every file is gone.
    int process();
    void purgeJob();
    void clearTmpGateways();
    int unlinkedFileCount() const;
    void sendFinalStatus();

    const std::vector<std::unique_ptr<PurgeAction>>& purgeActions() const { return _purgeActions; }
    const std::vector<int>& purgeTaskIds() const { return _purgeTaskIds; }

  private:
    std::vector<std::unique_ptr<PurgeAction>> _purgeActions;
    std::vector<int> _purgeTaskIds;
    std::unique_ptr<DSConnection> _dsConnection;
};
