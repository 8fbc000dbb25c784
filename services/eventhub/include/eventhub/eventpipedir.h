// The pipe-directory output: local programs make a named pipe in the configured
// directory and read event ids from it, one per line, and "_HEARTBEAT_" lines. The pipes
// are listed anew for every write, so pipes made or removed while the server runs are
// picked up or dropped at once; a symbolic link to a pipe is served too.
#pragma once

#include "eventhub/eventoutput.h"
#include "kitext/rwestring.h"

class EventOutputPipeDirectory : public EventOutputDevice {
  public:
    // Joins the processor's devices (the caller holds whatever guards that list) and
    // checks the directory; the device is made even when the directory is unusable.
    EventOutputPipeDirectory(EventOutputProcessor& processor, const RWEString& directory);
    ~EventOutputPipeDirectory() override;

    // 1 when usable, else 0 after "Error: Unable to open pipe directory <dir> : <why>".
    int checkDirectory();
    // The directory can be written (probed by making and removing an entry) and others
    // than its owner and group cannot write it (they could read every event id, or plant
    // a link to another program's pipe).
    int isValid() override;
    // The text into every named pipe of the directory, without waiting for readers.
    void sendUpdates(char* text) override;
    // The ids of all the group's events, one per line.
    void sendUpdates(EventGroup& group) override;
    // "_HEARTBEAT_\n" into every pipe; 1.
    int sendHeartbeat() override;

    const RWEString& directory() const { return _directory; }

  private:
    bool isWritableByOthers() const;

    RWEString _directory;
};
