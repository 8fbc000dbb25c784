// BaseQSXDef: the base of every study definition. A task owns one; the processor drives it
// through the virtual operations below (configure, run, stop, retrieve, the duration and
// retrieve-delay questions, the user stop). The definition's identity is its id text, the
// task id as decimal text; equality, hashing and ordering are those of the id.
#pragma once

#include <ctime>

#include "kit/collectable.h"
#include "kitext/rwestring.h"
#include "sysutil/loguser.h"

class CvTokenizer;
class QSXProcessor;
class QSXTask;
class XMLQueryInterface;

class BaseQSXDef : public RWCollectableString {
  public:
    BaseQSXDef(const RWEString& id, LogUser& log);
    BaseQSXDef(const BaseQSXDef&) = delete;
    BaseQSXDef& operator=(const BaseQSXDef&) = delete;
    ~BaseQSXDef() override;

    // The slots in their order; each base form does what its comment says.
    virtual int configure(XMLQueryInterface* query, int taskId, LogUser& log);  // 1
    virtual int generateScript(QSXTask* task, QSXProcessor* proc);             // 0
    virtual int monitor(QSXTask* task, QSXProcessor* proc);                    // 0
    virtual int terminate(QSXTask* task, QSXProcessor* proc, const RWEString& text, int code);  // 0
    virtual int run(QSXTask* task, QSXProcessor* proc);       // 0
    virtual int stop(QSXTask* task, QSXProcessor* proc);      // 1
    virtual int retrieve(QSXTask* task, QSXProcessor* proc);  // 1: nothing to fetch
    virtual RWEString scenarioId() const { return _scenarioId; }
    virtual RWEString scenarioName() const { return _scenarioName; }
    virtual RWEString scenarioKey() const { return _scenarioKey; }
    virtual RWEString startScriptName() const { return _startScriptName; }
    virtual RWEString stopScriptName() const { return _stopScriptName; }
    // The study type word; every definition names its own.
    virtual RWEString type() const = 0;
    virtual int retrieveDelay() const { return _retrieveDelay; }
    virtual int retrieveDelayInSeconds() const { return 60 * retrieveDelay(); }
    virtual int isStopCommand(QSXProcessor& proc);            // 0
    virtual void updateDuration(int seconds);                 // nothing
    virtual int userStop(QSXTask* task, QSXProcessor* proc);  // 0

    // The stored stop commands of the task; nothing is stored by the base: 1.
    int deleteStopCommands(QSXTask* task, QSXProcessor* proc);
    virtual int deleteStopCommands(int taskId, QSXProcessor* proc);

    RWEString Id() const { return RWEString(static_cast<const RWCString&>(*this)); }
    // The id read as atoi reads it (0 for a text without digits).
    int taskIdNumber() const;
    RWEString name() const { return _name; }
    RWEString dataFile() const { return _dataFile; }
    void dataFile(const RWEString& file) { _dataFile = file; }
    RWEString errorFile() const { return _errorFile; }
    RWEString startMessage() const { return _startMessage; }
    void startMessage(const RWEString& text) { _startMessage = text; }
    void expect(const RWEString& section) { _expect = section; }
    const RWEString& expected() const { return _expect; }
    int duration() const { return _duration; }
    int createFilesFlag() const { return _createFilesFlag; }
    RWEString studyPath() const { return _studyPath; }
    int lastStatus() const { return _lastStatus; }
    std::time_t createdAt() const { return _createdAt; }
    LogUser& logUser() const { return _logUser; }

  protected:
    RWEString _jobId;
    RWEString _name;
    RWEString _dataFile;
    RWEString _errorFile;
    RWEString _scenarioId = "-1";
    RWEString _scenarioName;
    RWEString _scenarioKey;
    LogUser& _logUser;
    RWEString _startScriptName;
    RWEString _stopScriptName;
    int _duration = 0;
    int _retrieveDelay = 0;
    int _createFilesFlag = 0;
    RWEString _studyPath;
    RWEString _startMessage;
    RWEString _expect;
    int _lastStatus = 1;
    std::time_t _createdAt;
};
