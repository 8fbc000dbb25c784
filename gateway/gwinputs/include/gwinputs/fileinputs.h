// Event inputs that read update lines from the file system: a plain file that writers append
// to (emptied at its first open) and a named pipe whose writers may have to send heartbeat
// lines. Both are served by their processor's dispatcher while open and reopen themselves on
// request with a bounded number of attempts. Every descriptor they open is close-on-exec.
#pragma once

#include <sys/types.h>

#include <string>

#include "gwinputs/eventdevices.h"
#include "kit/time.h"
#include "sockipc/dispatcher.h"
#include "sysutil/fifo.h"

class EventInputFile : public EventInputDevice, public Dispatchable {
  public:
    // Opens (and empties) the file at once, without reporting a failure.
    EventInputFile(char* path, int attempts, int napSeconds, EventInputProcessor& processor);
    ~EventInputFile() override;

    int isValid() override;
    int reconnectDevice() override;

    int fd() const override { return _fifo.fd(); }
    // One buffer of at most 4095 bytes; the dispatcher calls again while data is there.
    void readable() override;
    // 1 when the file changed since the last open or read; never waits.
    int select(unsigned long milliseconds) const override;
    int allDataRead() const { return _allDataRead; }
    // The file's modification time; time 0 when closed or unreadable.
    RWTime updateTime() const;
    void closePipe();
    // The descriptor: only the first open empties the file; a reopen goes on after the
    // bytes already read (from the start when the file has become shorter).
    int openPipe(int report);

    const std::string& path() const { return _path; }

  private:
    RWTime _lastModified;
    int _attempts;
    int _napSeconds;
    int _allDataRead = 1;
    std::string _path;
    Fifo _fifo;
    bool _opened = false;  // the first open has happened
    off_t _consumed = 0;   // bytes delivered from the file since it was emptied
};

class EventInputPipe : public EventInputDevice, public Dispatchable {
  public:
    // Without a path and not opened (the trigger pipe sets both later).
    EventInputPipe(int attempts, int napSeconds, EventInputProcessor& processor, int heartbeatsEnabled);
    // Opens the existing pipe at once, without reporting a failure.
    EventInputPipe(char* path, int attempts, int napSeconds, EventInputProcessor& processor,
                   int heartbeatsEnabled);
    ~EventInputPipe() override;

    int isValid() override;
    int reconnectDevice() override;
    int heartbeatsValid() override;

    int fd() const override { return _fifo.fd(); }
    // Reads every full 4095-byte buffer that is waiting, then the shorter rest.
    void readable() override;
    int select(unsigned long milliseconds) const override;
    void closePipe();
    int openPipe(int report);

    const std::string& path() const { return _path; }

  protected:
    void path(const std::string& p) { _path = p; }
    Fifo& fifo() { return _fifo; }

  private:
    int _attempts;
    int _napSeconds;
    std::string _path;
    Fifo _fifo;
    int _heartbeatsEnabled;
};
