#include "intake/directorymonitor.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <thread>

#include "intake/sentrypmlink.h"
#include "kitext/exception.h"
#include "sysutil/args.h"
#include "sysutil/directory.h"
#include "sysutil/orphan.h"
#include "kit/leadingnumber.h"

// --- clock ------------------------------------------------------------------------------

std::time_t MonitorClock::now() { return std::time(nullptr); }

long long MonitorClock::steadyMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void MonitorClock::sleepMillis(int millis) {
    if (millis > 0) std::this_thread::sleep_for(std::chrono::milliseconds(millis));
}

// --- actions and directories ------------------------------------------------------------

MonitorAction::MonitorAction(const RWEString& pattern, const RWEString& program,
                             std::vector<RWEString> argumentTemplate)
    : RWCollectableString(pattern), _program(program), _template(std::move(argumentTemplate)),
      _expression(pattern) {}

WatchedDirectory::~WatchedDirectory() = default;

MonitorAction* WatchedDirectory::addAction(const RWEString& pattern, const RWEString& program,
                                           std::vector<RWEString> argumentTemplate,
                                           LogUser& log) {
    if (MonitorAction* existing = actionForPattern(pattern)) {
        log.log(RWEString::format("Error. Duplicate file pattern <%s> defined for directory: %s.\n",
                                  pattern.data(), data())
                    .data(),
                1);
        return existing;
    }
    auto action = std::make_unique<MonitorAction>(pattern, program, std::move(argumentTemplate));
    if (!action->isValid()) {
        log.log(RWEString::format("Error! File pattern <%s> is not a valid regular expression.\n",
                                  pattern.data())
                    .data(),
                1);
        return nullptr;
    }
    _actions.push_back(std::move(action));
    return _actions.back().get();
}

MonitorAction* WatchedDirectory::actionForPattern(const RWEString& pattern) const {
    for (const auto& a : _actions)
        if (static_cast<const RWCString&>(*a) == pattern) return a.get();
    return nullptr;
}

MonitorAction* WatchedDirectory::actionForFilename(const RWEString& name) const {
    for (const auto& a : _actions)
        if (a->matches(name)) return a.get();
    return nullptr;
}

// --- file records -----------------------------------------------------------------------

FileWatch::FileWatch(const RWEString& path, MonitorAction* action, MonitorClock& clock)
    : RWCollectableString(path), _clock(clock), _lastChange(clock.now()), _action(action) {
    struct stat st {};
    if (::stat(data(), &st) == 0 && S_ISREG(st.st_mode)) {
        _valid = 1;
        _device = st.st_dev;
        _inode = st.st_ino;
        change(st.st_mtime, static_cast<unsigned long>(st.st_size));
    }
}

void FileWatch::change(long modificationTime, unsigned long size) {
    _modificationTime = modificationTime;
    _size = size;
    _lastChange = _clock.now();
}

int FileWatch::examine() {
    struct stat st {};
    if (::stat(data(), &st) != 0) return 0;
    const auto size = static_cast<unsigned long>(st.st_size);
    // Another file renamed over the path before it settled is a change too, and the record
    // follows it: the file its program gets is the one it keeps as started.
    const bool replaced = st.st_dev != _device || st.st_ino != _inode;
    _device = st.st_dev;
    _inode = st.st_ino;
    if (replaced || st.st_mtime != _modificationTime || size != _size) change(st.st_mtime, size);
    return 1;
}

void FileWatch::noteStartedFile() { _startedKnown = ::stat(data(), &_startedAs) == 0; }

bool FileWatch::startedFile(const struct stat& st) const {
    const auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
    return _startedKnown && st.st_dev == _startedAs.st_dev && st.st_ino == _startedAs.st_ino &&
           st.st_size == _startedAs.st_size && same(st.st_mtim, _startedAs.st_mtim) &&
           same(st.st_ctim, _startedAs.st_ctim);
}

RWEString FileWatch::action() const { return _action ? _action->program() : RWEString(); }

std::vector<RWEString> FileWatch::arguments() const {
    return _action ? _action->argumentTemplate() : std::vector<RWEString>();
}

int CvSortedFile::compareTo(const RWCollectable* other) const {
    auto* o = dynamic_cast<const CvSortedFile*>(other);
    if (!o) return RWCollectableString::compareTo(other);
    const int byKey = RWCString::compareTo(static_cast<const RWCString&>(*o));
    if (byKey != 0) return byKey;
    if (_watch == o->_watch) return 0;
    return std::less<const FileWatch*>()(_watch, o->_watch) ? -1 : 1;
}

bool CvSortedFile::isEqual(const RWCollectable* other) const {
    auto* o = dynamic_cast<const CvSortedFile*>(other);
    return o && o->_watch == _watch;
}

// --- the monitor ------------------------------------------------------------------------

DirectoryMonitor::DirectoryMonitor(MonitorClock* clock)
    : _ownClock(clock ? nullptr : new MonitorClock), _clock(clock ? clock : _ownClock.get()),
      _zoneInitPid(orphanAdopter()), _startParent(getppid()),
      _sentryTrace(std::getenv("SENTRYTRACE") != nullptr), _telvoraTrace(std::getenv("TELVORATRACE") != nullptr) {}

DirectoryMonitor::~DirectoryMonitor() {
    _sortedFiles.clearAndDestroy();
    _watchedFiles.clearAndDestroy();
}

int DirectoryMonitor::parseArg(Arg* arg) {
    const RWEString& name = arg->name();
    if (name == "-maxc") {
        _maximumRunning = std::max(1, rwLeadingInt(arg->value().data()));
        return 1;
    }
    if (name == "-exitWhenOrphaned") {
        _exitWhenOrphaned = true;
        return 1;
    }
    if (name == "-regexp") {
        int position = 0;
        const RWEStringCollection& values = arg->values();
        for (int i = 0; i < values.entries(); ++i) {
            const RWEString re = values[i];
            auto expression = std::make_unique<RWCRegexp>(re);
            if (expression->status() == RWCRegexp::OK) {
                RWEString line = "Adding regexp to sort list: ";
                line += re;
                line += "\n";
                log(line.data(), 2);
                _sortExpressions.push_back(std::move(expression));
            } else {
                log(RWEString::format("Invalid regular expression for -regexp( %d). Ignored: \"%s\"\n",
                                      position, re.data())
                        .data(),
                    2);
            }
            ++position;
        }
        return 1;
    }
    if (name == "-sort") {
        _sortBySubstring = true;
        const auto& values = arg->values();
        if (values.entries() > 0) _sortStart = std::max(0, rwLeadingInt(values[0].data()));
        if (values.entries() > 1) _sortLength = std::max(0, rwLeadingInt(values[1].data()));
        return 1;
    }
    return 0;
}

void DirectoryMonitor::processFinished(int pid) {
    if (_running > 0) --_running;
    for (RWCollectable* item : _watchedFiles.items()) {
        auto* watch = static_cast<FileWatch*>(item);
        if (watch->started() && watch->pid() == pid) watch->finished(true);
    }
}

WatchedDirectory* DirectoryMonitor::addDirectory(const RWEString& path) {
    for (const auto& d : _directories)
        if (static_cast<const RWCString&>(*d) == path) return d.get();
    if (!Directory::exists(path.data())) {
        log(RWEString::format("Error. No such directory or not readable: %s\n", path.data()).data(), 2);
        return nullptr;
    }
    _directories.push_back(std::make_unique<WatchedDirectory>(path));
    return _directories.back().get();
}

RWEString DirectoryMonitor::timeString() const {
    const std::time_t t = _clock->now();
    struct tm local {};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
    return text;
}

bool DirectoryMonitor::orphaned() const {
    const pid_t parent = getppid();
    return parent == _zoneInitPid || parent != _startParent;
}

int DirectoryMonitor::mainLoop() {
    if (_sentryTrace) log(RWEString::format("zoneInitPID = %d\n", int(_zoneInitPid)).data(), 2);
    bool orphan = false;
    while (!killed()) {
        if (_halted) break;
        if (!searchDirectories()) break;
        if (_exitWhenOrphaned && orphaned()) {
            orphan = true;
            break;
        }
        if (!_suspended) scheduleActions();
        snooze();
        if (killed()) break;
    }
    if (_halted) {
        log("Sentry process halting - waiting for loaders to finish.\n", 2);
        while (_running > 0 && !killed()) snooze();
    }
    if (orphan) log("Sentry process terminating after being inherited by init.\n", 2);
    return 0;
}

int DirectoryMonitor::searchDirectories() {
    if (_sentryTrace) {
        RWEString line = timeString();
        line += ": Directory search starting\n";
        log(line.data(), 2);
    }
    RWEResizeHashTable seen(61, 1);
    int ok = 1;
    if (!_suspended)
        for (const auto& d : _directories)
            if (!searchDirectory(*d, seen)) ok = 0;
    purgeFileList(seen);
    seen.clearAndDestroy();
    if (_sentryTrace) {
        RWEString line = timeString();
        line += ": Directory search finished\n";
        log(line.data(), 2);
    }
    return ok;
}

FileWatch* DirectoryMonitor::findWatch(const RWEString& path) const {
    const RWCollectableString key(path);
    return static_cast<FileWatch*>(_watchedFiles.find(&key));
}

void DirectoryMonitor::removeWatch(FileWatch* watch) {
    if (CvSortedFile* sorted = watch->sortedFile()) delete _sortedFiles.remove(sorted);
    delete _watchedFiles.remove(watch);
}

int DirectoryMonitor::searchDirectory(WatchedDirectory& directory, RWEResizeHashTable& seen) {
    if (!Directory::exists(directory.data())) return 0;
    Directory_iterator it(directory, Diriter_regular);
    for (RWEString name = it(); !name.isNull(); name = it()) {
        RWEString path = directory;
        path += "/";
        path += name;
        seen.insert(new RWCollectableString(path));

        if (FileWatch* watch = findWatch(path)) {
            if (!watch->started()) {
                if (!watch->examine()) removeWatch(watch);
                continue;
            }
            if (!watch->finished()) continue;
            // Its program has ended: the file it got, left in place unchanged, stays started;
            // any other file under the name is new.
            struct stat st {};
            if (::stat(path.data(), &st) != 0 || watch->startedFile(st)) continue;
            removeWatch(watch);
        }

        MonitorAction* action = directory.actionForFilename(name);
        if (!action) continue;
        auto watch = std::make_unique<FileWatch>(path, action, *_clock);
        if (!watch->isValid()) continue;
        const RWEString key = sortName(name);
        if (key.isNull()) {
            RWEString when = timeString();
            log(RWEString::format("%s:: substring bounds error (s=%d, l=%d) for filename: %s.\n",
                                  when.data(), _sortStart, _sortLength, path.data())
                    .data(),
                3);
            continue;
        }
        FileWatch* added = watch.release();
        _watchedFiles.insert(added);
        auto* sorted = new CvSortedFile(key, added);
        _sortedFiles.insert(sorted);
        added->sortedFile(sorted);
    }
    return 1;
}

RWEString DirectoryMonitor::sortName(const RWEString& name) const {
    if (!_sortExpressions.empty()) {
        for (const auto& re : _sortExpressions) {
            size_t len = 0;
            const size_t at = re->index(name, &len);
            if (at != RW_NPOS && len > 0) return RWEString(name.data() + at, len);
        }
        return RWEString();
    }
    if (_sortBySubstring) {
        const size_t size = name.length();
        const auto start = static_cast<size_t>(_sortStart);
        if (_sortLength > 0) {
            const auto length = static_cast<size_t>(_sortLength);
            if (start + length > size) return RWEString();
            return RWEString(name.data() + start, length);
        }
        if (start == 0) return name;
        if (start < size) return RWEString(name.data() + start, size - start);
        return RWEString();
    }
    return name;
}

void DirectoryMonitor::purgeFileList(RWEResizeHashTable& seen) {
    for (RWCollectable* item : _watchedFiles.items()) {
        auto* watch = static_cast<FileWatch*>(item);
        if (seen.find(watch)) continue;
        if (_telvoraTrace) std::cout << "Purging: " << watch->data() << std::endl;
        removeWatch(watch);
    }
}

bool DirectoryMonitor::lockedByOther(const RWEString& path) {
    const int fd = ::open(path.data(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    bool locked = false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) locked = errno == EWOULDBLOCK;
    ::close(fd);  // also drops a lock taken here
    return locked;
}

void DirectoryMonitor::scheduleActions() {
    std::vector<RWCollectable*> order;
    if (_sortBySubstring || !_sortExpressions.empty()) {
        for (RWCollectable* item : _sortedFiles) order.push_back(static_cast<CvSortedFile*>(item)->fileWatch());
    } else {
        order = _watchedFiles.items();
    }
    for (RWCollectable* item : order) {
        if (_running >= _maximumRunning) break;
        auto* watch = static_cast<FileWatch*>(item);
        if (watch->started() || !watch->isReady(_settlePeriod)) continue;
        if (lockedByOther(*watch)) continue;
        if (schedule(*watch)) watch->started(true);
    }
}

int DirectoryMonitor::schedule(FileWatch& watch) {
    if (_telvoraTrace) std::cout << "Processing file: " << watch.data() << std::endl;
    RWEString when = timeString();
    log(RWEString::format("%s:: Starting commander for data file: %s.\n", when.data(), watch.data()).data(), 3);
    std::vector<RWEString> argv{RWEString()};
    for (const RWEString& word : watch.arguments())
        argv.push_back(word == "%f" ? RWEString(watch) : word);
    if (pmLink() && !_cvpmAddress.isNull()) {
        argv.emplace_back("-cvpm");
        argv.push_back(_cvpmAddress);
    }
    if (_telvoraTrace) {
        std::cout << "\n";
        for (size_t i = 0; i < argv.size(); ++i) std::cout << "ARG[" << i << "] = " << argv[i].data() << "\n";
        std::cout.flush();
    }
    watch.noteStartedFile();
    if (!launchAction(watch, argv)) return 0;
    ++_running;
    return 1;
}

int DirectoryMonitor::launchAction(FileWatch& watch, const std::vector<RWEString>& argv) {
    std::vector<char*> args;
    for (const RWEString& a : argv) args.push_back(const_cast<char*>(a.data()));
    args.push_back(nullptr);
    const RWEString program = watch.action();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        log("System error: fork() failed.\n", 2);
        return 0;
    }
    if (pid == 0) {
        ::execv(program.data(), args.data());
        char text[600];
        const int n = std::snprintf(text, sizeof text, "Fatal error. Unable to exec program: %s\n\n",
                                    program.data());
        if (n > 0) (void)!::write(2, text, std::min<size_t>(size_t(n), sizeof text - 1));
        ::sleep(2);
        ::_exit(3);
    }
    watch.pid(pid);
    return 1;
}

void DirectoryMonitor::snooze() {
    const int wait = _settlePeriod * 500;
    if (SentryPMLink* link = pmLink()) {
        const long long start = _clock->steadyMillis();
        try {
            switch (link->commandAction(wait)) {
            case 1:
                _suspended = true;
                log("sentry has been suspended by cvpm\n", 2);
                break;
            case 2:
                _suspended = true;
                _halted = true;
                log("sentry has been halted by cvpm\n", 2);
                break;
            case 3:
                _suspended = false;
                log("sentry has been resumed by cvpm\n", 2);
                break;
            default:
                break;
            }
        } catch (const CvException& e) {
            std::cout << e.why() << std::endl;
        }
        // A closed link or a command answers early: the poll keeps its pace.
        const long long spent = _clock->steadyMillis() - start;
        if (spent < wait) _clock->sleepMillis(static_cast<int>(wait - spent));
    } else {
        _clock->sleepMillis(wait);
    }
    waitForChildren();
}
