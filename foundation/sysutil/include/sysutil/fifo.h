// Fifo: an existing named pipe opened (or a descriptor adopted) and checked, with a
// wait for it to become readable.
#pragma once

#include "kitext/rwestring.h"

class Fifo {
  public:
    Fifo();
    // open(path, openFlags, report, permissions).
    Fifo(const char* path, int openFlags, int report, int permissions);
    virtual ~Fifo();
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;

    // 1 when the descriptor is open on a named pipe afterwards. Never creates the pipe.
    // With `report` on, failures are written to the standard error stream. A descriptor
    // held before is not closed.
    virtual int open(const char* path, int openFlags, int report, int permissions);
    // Closes a descriptor above 0.
    virtual void close();
    // 1 when readable within `milliseconds`, 0 on time-out, -1 when not open or failed.
    virtual int select(unsigned long milliseconds) const;
    // Takes the descriptor and name as given, without a check.
    virtual void attach(int descriptor, const char* path);

    int fd() const { return _fd; }
    const RWEString& name() const { return _name; }

  private:
    RWEString _name;
    int _fd = -1;
};
