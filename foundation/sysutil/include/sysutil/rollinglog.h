// The daily rolling log: a file per day named base path + ".%Y.%m.%d", framed by
// banners, which while registered is the process log stream (standard output and error
// go into it). RollingLogListener checks it just after midnight and every minute.
#pragma once

#include <iosfwd>
#include <memory>

#include "kit/time.h"
#include "kitext/rwestring.h"
#include "sysutil/timers.h"

class RollingLog {
  public:
    // Proves that today's file can be opened (throws CvException otherwise) and
    // registers this log; the file is opened for logging by the first check.
    RollingLog(RWEString title, RWEString basePath);
    virtual ~RollingLog();
    RollingLog(const RollingLog&) = delete;
    RollingLog& operator=(const RollingLog&) = delete;

    // Rolls over when the day changed or no file is open.
    void checkForTomorrow();
    // As checkForTomorrow; otherwise watches the free space of the log device.
    void checkLogs();
    void rolloverLogs(const RWDate& date);
    // Reopens the day's file when the current stream has failed.
    void restartLogs();

    std::ostream& errorStream();
    int isValid() const;
    RWEString filenameForToday() const;  // of the stored date
    RWEString filenameForToday(const RWDate& date) const;
    // Free blocks for unprivileged users on the device of today's file; 0 on failure.
    unsigned long check_free_blocks() const;

    // The registered rolling log of the process, or null.
    static RollingLog* _rollingLog;

  protected:
    struct LogFile;
    // Opens the file of `date` for appending; throws CvException when it cannot.
    std::unique_ptr<LogFile> create_stream(const RWDate& date) const;
    int create_rollover_stream(const RWDate& date);
    void destroy_stream();
    void announce_start(std::ostream& os) const;
    void announce_end(std::ostream& os, const RWEString& newFile) const;
    void announce_fail(std::ostream& os) const;
    void announce_nospace(std::ostream& os) const;
    void announce_lowspace(std::ostream& os) const;
    void announce_terminate(std::ostream& os) const;
    // statvfs f_bavail of a path (0 on failure); a seam for tests.
    virtual unsigned long freeBlocksOf(const RWEString& path) const;

  private:
    void rollover(const RWDate& date);

    RWDate _date;
    RWEString _basePath;
    RWEString _title;
    int _lowSpaceWarned = 0;
    std::unique_ptr<LogFile> _current;
    std::unique_ptr<LogFile> _previous;
};

// The log stream creation function: the registered log's current stream while it is
// good, else the standard error stream.
std::ostream* RollingLog_get_log_stream();

class RollingLogListener : public TimerListener {
  public:
    explicit RollingLogListener(RollingLog* log);
    ~RollingLogListener() override;
    void expired(Timer& timer) override;

  private:
    RollingLog* _log;       // set before the timers can fire
    AtTimer _daily;         // 00:00:01
    IntervalTimer _minute;  // every 60 seconds
};
