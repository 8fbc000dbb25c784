// The sentry's polling engine: watched directories with their file patterns, a record per
// matching file, and one program (the commander) started per settled file, at most a set
// number at once, optionally in the order of a sort key cut from the names. Between polls
// it obeys suspend, halt and resume from the process manager.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "kit/collectable.h"
#include "kit/regexp.h"
#include "kitext/ordered.h"
#include "kitext/resizehash.h"
#include "kitext/rwestring.h"
#include "sysutil/loguser.h"

class Arg;
class CvSortedFile;
class SentryPMLink;

// Time and sleeping of the monitor, replaceable so that settling and ordering can be
// followed without real waits.
class MonitorClock {
  public:
    virtual ~MonitorClock() = default;
    // Seconds since the epoch.
    virtual std::time_t now();
    // Milliseconds of a steady clock.
    virtual long long steadyMillis();
    virtual void sleepMillis(int millis);
};

// One file pattern of a watched directory with its program and argument template.
class MonitorAction : public RWCollectableString {
  public:
    // The template is a list of arguments; an argument "%f" becomes the file's path.
    MonitorAction(const RWEString& pattern, const RWEString& program,
                  std::vector<RWEString> argumentTemplate);
    int isValid() const { return _expression.status() == RWCRegexp::OK; }
    // The pattern matches the whole name.
    bool matches(const RWEString& name) const { return _expression.matchesWhole(name); }
    const RWEString& program() const { return _program; }
    const std::vector<RWEString>& argumentTemplate() const { return _template; }

  private:
    RWEString _program;
    std::vector<RWEString> _template;
    RWCRegexp _expression;
};

// A directory (the path as the Sentry row gives it) and its actions in order of addition.
class WatchedDirectory : public RWCollectableString {
  public:
    explicit WatchedDirectory(const RWEString& path) : RWCollectableString(path) {}
    ~WatchedDirectory() override;

    // The existing action of that pattern (after logging the duplicate), a new valid one,
    // or null for a pattern that does not compile.
    MonitorAction* addAction(const RWEString& pattern, const RWEString& program,
                             std::vector<RWEString> argumentTemplate, LogUser& log);
    MonitorAction* actionForPattern(const RWEString& pattern) const;
    // The first action whose pattern matches the base name.
    MonitorAction* actionForFilename(const RWEString& name) const;
    const std::vector<std::unique_ptr<MonitorAction>>& actions() const { return _actions; }

  private:
    std::vector<std::unique_ptr<MonitorAction>> _actions;
};

// The record of one matching file, keyed by its full path.
class FileWatch : public RWCollectableString {
  public:
    // Records now as the last change, then the file's modification time, size and
    // identity when it can be examined.
    FileWatch(const RWEString& path, MonitorAction* action, MonitorClock& clock);

    int isValid() const { return _valid; }
    int isReady(int period) const { return _clock.now() - _lastChange >= period; }
    void change(long modificationTime, unsigned long size);
    // Looks at the file again: 1 unchanged or changed (recorded, also another file under
    // the path), 0 when it is gone.
    int examine();
    RWEString action() const;
    std::vector<RWEString> arguments() const;
    MonitorAction* monitorAction() const { return _action; }
    bool started() const { return _started; }
    void started(bool s) { _started = s; }
    pid_t pid() const { return _pid; }
    void pid(pid_t p) { _pid = p; }
    bool finished() const { return _finished; }
    void finished(bool f) { _finished = f; }
    // Notes the file under the path as its program gets it; called just before the start.
    void noteStartedFile();
    // Whether `st` is the file its program got, as it was then. Device and inode numbers
    // alone do not tell: a new file can get the number of one removed meanwhile, but not
    // also its size and modification and change times.
    bool startedFile(const struct stat& st) const;
    CvSortedFile* sortedFile() const { return _sorted; }
    void sortedFile(CvSortedFile* s) { _sorted = s; }

  private:
    MonitorClock& _clock;
    std::time_t _lastChange;
    long _modificationTime = 0;
    unsigned long _size = 0;
    dev_t _device = 0;
    ino_t _inode = 0;
    int _valid = 0;
    MonitorAction* _action;
    bool _started = false;
    bool _finished = false;
    pid_t _pid = -1;
    bool _startedKnown = false;
    struct stat _startedAs {};
    CvSortedFile* _sorted = nullptr;
};

// A file's place in sort-key order; equal keys are ordered by record, fixed for the run.
class CvSortedFile : public RWCollectableString {
  public:
    CvSortedFile(const RWEString& key, FileWatch* watch)
        : RWCollectableString(key), _watch(watch) {}
    FileWatch* fileWatch() const { return _watch; }
    int compareTo(const RWCollectable* other) const override;
    bool isEqual(const RWCollectable* other) const override;

  private:
    FileWatch* _watch;
};

class DirectoryMonitor {
  public:
    explicit DirectoryMonitor(MonitorClock* clock = nullptr);
    virtual ~DirectoryMonitor();
    DirectoryMonitor(const DirectoryMonitor&) = delete;
    DirectoryMonitor& operator=(const DirectoryMonitor&) = delete;

    virtual int killed() = 0;
    virtual void waitForChildren() = 0;
    virtual void log(const char* message, VerbosityLevel level) = 0;
    virtual void holdSignals() = 0;
    virtual void releaseSignals() = 0;
    virtual int validateArgs() { return 1; }
    // -maxc, -exitWhenOrphaned, -regexp, -sort; 1 when the option was one of them.
    virtual int parseArg(Arg* arg);
    // Lowers the running count; the record of that process learns that its program ended.
    virtual void processFinished(int pid);
    virtual SentryPMLink* pmLink() = 0;

    // The watched directory of the path, a new one when the directory exists, else null.
    WatchedDirectory* addDirectory(const RWEString& path);
    // Polls until halted, killed, orphaned or a watched directory vanished; answers 0.
    int mainLoop();

    RWEString sortName(const RWEString& name) const;
    RWEString timeString() const;
    int running() const { return _running; }
    int maximumRunning() const { return _maximumRunning; }
    bool suspended() const { return _suspended; }
    bool halted() const { return _halted; }
    size_t watchedFiles() const { return _watchedFiles.entries(); }
    const std::vector<std::unique_ptr<WatchedDirectory>>& directories() const { return _directories; }
    MonitorClock& clock() { return *_clock; }
    // The process manager's address as given: with a link it is passed on to every
    // program started, as "-cvpm" and the address.
    void processManagerAddress(const RWEString& address) { _cvpmAddress = address; }

  protected:
    int searchDirectories();
    int searchDirectory(WatchedDirectory& directory, RWEResizeHashTable& seen);
    void purgeFileList(RWEResizeHashTable& seen);
    void scheduleActions();
    int schedule(FileWatch& watch);
    // Forks and executes the action's program; virtual so that a measurement can count
    // starts without processes.
    virtual int launchAction(FileWatch& watch, const std::vector<RWEString>& argv);
    void snooze();
    bool orphaned() const;

  private:
    FileWatch* findWatch(const RWEString& path) const;
    void removeWatch(FileWatch* watch);
    // Whether another process holds an exclusive lock on the file (its commander).
    static bool lockedByOther(const RWEString& path);

    RWEString _cvpmAddress;
    std::unique_ptr<MonitorClock> _ownClock;
    MonitorClock* _clock;
    int _maximumRunning = 1000;
    int _running = 0;
    std::vector<std::unique_ptr<WatchedDirectory>> _directories;
    RWEResizeHashTable _watchedFiles{61, 1};
    RWESortedVector _sortedFiles{64};
    bool _sortBySubstring = false;
    int _sortStart = 0;
    int _sortLength = 0;
    const int _settlePeriod = 10;
    bool _exitWhenOrphaned = false;
    bool _suspended = false;
    bool _halted = false;
    std::vector<std::unique_ptr<RWCRegexp>> _sortExpressions;
    pid_t _zoneInitPid = 1;
    pid_t _startParent;
    bool _sentryTrace;
    bool _telvoraTrace;
};
