// Watching a file for changes of its modification time: FileChecker remembers the last
// time seen; FileChangedListener looks every 30 seconds from an interval timer and
// calls fileChanged() once per change.
#pragma once

#include <cstdint>

#include "kitext/rwestring.h"
#include "sysutil/timers.h"

class FileChecker {
  public:
    explicit FileChecker(const RWEString& path) : name(path) {}

    // True when the modification time (whole seconds) is later than the last one seen,
    // which is then remembered. A file that cannot be examined counts as unchanged.
    bool hasChanged();

    RWEString name;
    int64_t lastModified = 0;
};

class FileChangedListener : public TimerListener {
  public:
    explicit FileChangedListener(const RWEString& path);
    ~FileChangedListener() override;

    void expired(Timer& timer) override;
    // The same check at once, on the caller's thread.
    void initialCheck();
    virtual void fileChanged(const FileChecker& checker);

    const FileChecker& checker() const { return _checker; }

  protected:
    // Stops the timer, waiting for a check in flight. A derived listener calls it first
    // in its destructor, so that fileChanged never runs on a half-destroyed object.
    void stopWatching();

  private:
    FileChecker _checker;
    IntervalTimer _timer;
};

// Reads a properties file into the process-wide properties at every change.
class PropertyParserListener : public FileChangedListener {
  public:
    explicit PropertyParserListener(const RWEString& fileName);
    ~PropertyParserListener() override;
    void fileChanged(const FileChecker& checker) override;
};
