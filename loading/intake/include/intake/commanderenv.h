// The commander program's environment: one settled input file, the loader jobs its
// commander id configures (CommanderAction rows; trailing jobs start after their parent
// ended with 0), cycles every 2.5 seconds that start pending jobs and reap ended loaders,
// then the file moved to the ok or fail directory (never replacing a file there), one
// file-load event, and the logs joined into "<base>.<commanderId>.<YYYY-mm-dd::HH:MM:SS>"
// in the log directory.
//
// The commander holds an exclusive flock on its input file for its whole run (its loaders
// inherit that descriptor and no other), so a second commander on the same file ends
// with 7 and changes nothing. A termination signal runs tidy() on the signal thread: the
// loaders get SIGTERM and are waited for, the file is managed as failed (5) unless the
// job sequence did not exist yet, and the process exits with 5. The job lists change only
// under one lock, and children are reaped only in the cycle's wait step and in tidy().
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "loader/performenv.h"

class FileLoadEventGenerator;
class Stopwatch;

class LoaderJob {
  public:
    // A job without a Loader row has empty program, loader id and data gateway.
    LoaderJob(const RWEString& tableLoadId, const RWEString& executableName, const RWEString& loaderId,
              const RWEString& dataGatewayId, const RWEString& logFile);

    const RWEString& tableLoadId() const { return _tableLoadId; }
    const RWEString& executableName() const { return _executableName; }
    const RWEString& loaderId() const { return _loaderId; }
    const RWEString& dataGatewayId() const { return _dataGatewayId; }
    RWEString startArguments() const { return RWEString(); }
    const RWEString& logFilename() const { return _logFile; }
    int childPID() const { return _pid; }
    void childPID(int pid) { _pid = pid; }
    // 15 until the loader has ended.
    int exitCode() const { return _exitCode; }
    void loaderExit(int code) { _exitCode = code; }
    void addTrailingJob(LoaderJob* job) { _trailing.push_back(job); }
    void startTrailingJobs(std::vector<LoaderJob*>& into) const;
    // Every code but 0: no trailing job starts after a failed parent.
    bool majorLoaderFailure() const { return _exitCode != 0; }

    static constexpr int kRunning = 15;

  private:
    RWEString _tableLoadId;
    RWEString _executableName;
    RWEString _loaderId;
    RWEString _dataGatewayId;
    RWEString _logFile;
    int _pid = -1;
    int _exitCode = kRunning;
    std::vector<LoaderJob*> _trailing;
};

class CommanderEnv : public PerformEnv {
  public:
    CommanderEnv();
    ~CommanderEnv() override;

    // Terminates and waits for the loaders, manages the file (unless no job sequence was
    // built yet: the file stays) and exits with the outcome recorded: 5 when a loader was
    // stopped or a job never ran (or nothing was built), else what the loaders' ends give.
    // When the file has been moved already, returns and lets the main thread finish.
    void tidy() override;
    // Termination signals: tidy() without deciding the outcome first.
    void catch_term() override { tidy(); }
    void catch_int() override { tidy(); }
    void catch_quit() override { tidy(); }
    // The file's lock, the log, the control gateway, the Sentry row's argument id, the
    // Commander arguments and the event generator.
    int startup() override;
    // The job sequence, the cycles, then the file managed.
    int process() override;
    int childHasDied(Bus* bus, int pid, int status) override;
    int startLogFile() override;
    int parseArg(Arg* arg) override;
    int processArgument(const RWEString&, const RWEString&) override { return 1; }
    int validateArgs() override;
    // Children are reaped in the cycle's wait step and in tidy() only.
    void catch_chld() override {}

    static void doUsage();

    const RWEString& fileName() const { return _fileName; }
    const RWEString& argumentId() const { return _argumentId; }

  private:
    bool lockDataFile();
    ModelDictionary* fetchSentryDictionary() const;
    void fetchArgumentId();
    bool fetchCommanderArguments();
    RWEString tempLogFilename() const;
    void createJobSequence();
    void mainLoop();
    int scheduleActions();
    bool runJob(LoaderJob& job);
    int launchAction(const RWEString& program, const std::vector<RWEString>& argv);
    void checkLoaderExit(LoaderJob& job, int status);
    // What managing the file decided and did: the outcome, the moved path, the collated log.
    struct FileOutcome {
        bool failed = false;
        int performErrorCode = 0;
        int loaderReturnCode = -1;
        RWEString newPath;
        std::string collated;
        int fd = -1;
        // What the loaders' logs add to the codes: why the failing one failed, or the
        // warnings of a loaded file.
        std::string detail;
    };
    // Under the lock: the outcome from the loaders' ends, the file moved.
    FileOutcome decideAndMove(Stopwatch* stopwatch);
    // Without the lock: the event recorded and the logs collated.
    void recordAndCollate(const FileOutcome& outcome);
    // Waits for tidy(), which ends the process.
    [[noreturn]] void awaitTermination();
    RWEString moveFile(bool failed);
    void generateFileLoadEvent(const RWEString& filePath, const std::string& logPath, bool failed,
                               int performErrorCode, int loaderReturnCode,
                               const std::string& detail = std::string());
    // From the end blocks of the loaders' logs: the failing loader's "reason::" (when the
    // file failed through a loader), else the warnings of them all ("warnings::", the first
    // one's "warning::").
    std::string loaderDetail(const LoaderJob* failing) const;
    void collateLogFiles(int fd, const std::string& path);
    void terminateLoaders();
    void waitForAllLoaders();
    bool terminating() const { return _terminating || killed(); }

    RWEString _directory;
    RWEString _pattern;
    RWEString _fileName;
    RWEString _commanderId;
    RWEString _argumentId;
    RWEString _logDirectory;
    std::map<std::string, std::unique_ptr<LoaderJob>> _jobs;
    std::vector<LoaderJob*> _created;  // in creation order
    std::vector<LoaderJob*> _pending;
    std::vector<LoaderJob*> _finished;
    int _snoozeUnits = 5;
    std::unique_ptr<FileLoadEventGenerator> _generator;

    int _lockFd = -1;
    bool _sequenceBuilt = false;
    bool _managed = false;
    std::atomic<bool> _terminating{false};
    // The job lists, the reaping and the file's management: the cycle and tidy().
    std::recursive_mutex _lock;
    bool _telvoraTrace;
};
