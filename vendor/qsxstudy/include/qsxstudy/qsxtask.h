// QSXTask: one study task of a job (a collectable integer: the task id), with its category,
// steering and log file names, the process clock its definition starts, and its owned
// study definition. QSXTaskReader turns the rows of the job's task query into tasks.
#pragma once

#include <functional>
#include <memory>

#include "hubclient/xmlresponse.h"
#include "kit/collectable.h"
#include "kitext/rwestring.h"
#include "sysutil/loguser.h"
#include "sysutil/timeval.h"

class BaseQSXDef;
class CvTokenizer;
class QSXProcessor;
class RWOrdered;
class XMLQueryInterface;

// Makes a study definition for a task id text and a log user.
using QSXDefCreator = std::function<BaseQSXDef*(const RWEString& taskIdText, LogUser& log)>;

class QSXTask : public RWCollectableInt {
  public:
    // Task id, category and scheduled-task key read from the row (atoi each).
    QSXTask(CvTokenizer& row, const RWEString& logDirectory, const RWEString& spoolDirectory);
    QSXTask(int taskId, const RWEString& category, int qsxId, const RWEString& logDirectory,
            const RWEString& spoolDirectory, int maxProcessSize, int maxRunDuration);
    QSXTask(const QSXTask&) = delete;
    QSXTask& operator=(const QSXTask&) = delete;
    // Deletes the study definition.
    ~QSXTask() override;

    // The categories with a study definition, in the order they are compared.
    static const char* const kCategories[5];
    // Gives one of the five categories its definition's creator (replacing an earlier
    // one); false for any other text.
    static bool registerQSXDef(const RWEString& category, QSXDefCreator creator);

    int taskId() const { return value(); }
    const RWEString& category() const { return _category; }
    int qsxId() const { return _qsxId; }
    const RWEString& steeringFile() const { return _steeringFile; }
    void steeringFile(const RWEString& file) { _steeringFile = file; }
    // Set once the study wrote the steering file (its retrieval); a task that ends without
    // has its empty file removed and unregistered.
    bool steeringWritten() const { return _steeringWritten; }
    void steeringWritten(bool written) { _steeringWritten = written; }
    const RWEString& logFile() const { return _logFile; }
    int maxProcessSize() const { return _maxProcessSize; }
    int maxRunDuration() const { return _maxRunDuration; }
    BaseQSXDef* qsxDef() const { return _qsxDef.get(); }
    void setQSXDef(BaseQSXDef* def);

    void startProcessClock() { _processClock.start(); }
    void stopProcessClock() { _processClock.stop(); }
    void resetProcessClock();
    // Elapsed seconds of the process clock, rounded half away from zero.
    int processDuration();
    // For a clock's reading: the same rounding.
    static int roundSeconds(double seconds);

    // Creates the definition for the category and configures it; 0. Failures pass out.
    int configureQSXDef(XMLQueryInterface* query, int taskId, LogUser& log);
    // A new definition for the category; an unknown category raises CvException
    // "Invalid category name requested for QSX task id: <id>".
    BaseQSXDef* getQSXDef(const RWEString& taskIdText, LogUser& log);

    int run(QSXProcessor* proc);
    int stop(QSXProcessor* proc);
    int retrieve(QSXProcessor* proc);
    void monitor(QSXProcessor* proc);
    int userStop(QSXProcessor* proc);
    virtual int isStopCommand(QSXProcessor* proc);
    int deleteStopCommands(QSXProcessor* proc);
    // The same, keeping the rows of the hosts whose stop failed (the definition's).
    int deleteStopCommandsKeepingFailed(QSXProcessor* proc);
    RWEString startMessage() const;
    // The definition's duration and retrieve delay in minutes (0 without one).
    int duration() const;
    int retrieveDelay() const;

  private:
    void makeFileNames(const RWEString& logDirectory, const RWEString& spoolDirectory);
    // The definition, or CvException when the task has none.
    BaseQSXDef& def() const;

    RWEString _category;
    int _qsxId = 0;
    RWEString _steeringFile;
    bool _steeringWritten = false;
    RWEString _logFile;
    int _maxProcessSize = 80;
    int _maxRunDuration = 82800;
    Stopwatch _processClock{0};
    std::unique_ptr<BaseQSXDef> _qsxDef;
};

class QSXTaskReader : public XMLResponseTarget {
  public:
    QSXTaskReader(RWOrdered& tasks, int jobId, const RWEString& logDirectory,
                  const RWEString& spoolDirectory);
    // The job's tasks in ascending task id; the job id is the reader's integer.
    RWEString sql() const;
    // One task per row, appended.
    void addObject(const RWEString& id, const RWEString& parent, CvTokenizer& row) override;

  private:
    RWOrdered& _tasks;
    int _jobId;
    RWEString _logDirectory;
    RWEString _spoolDirectory;
};
