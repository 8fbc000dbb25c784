// The event input processor: the device manager that collects what its input devices
// deliver as update infos (gateway events), merging equal ones into the first with a count,
// and checks and repairs its devices. PackageUpdateInfo is the update info of one package.
#pragma once

#include <string>

#include "gwinputs/eventdevices.h"
#include "gwmodel/events.h"
#include "kitext/ordered.h"
#include "kitext/resizehash.h"

class RWHashTable;

class EventInputProcessor : public EventDeviceManager {
  public:
    EventInputProcessor(Dispatcher& dispatcher, int ioTimeout);
    ~EventInputProcessor() override;

    // One update line: made into an info (createInfo) and merged (addInfo).
    virtual void updateReceived(char* text);
    // One event; the processor takes it over (a null one is ignored).
    virtual void updateReceived(const CvEvent* event);
    // A clone of every pending info, ordered by creation (the caller owns the clones).
    virtual void getUpdateList(RWESortedVector& list);
    // Destroys the pending infos; the count starts again.
    virtual void clear();
    // Infos received, new or merged, since construction or clear().
    virtual int numUpdates() { return _updateCount; }
    // Destroys devices whose heartbeats expired or that could not be reconnected; 1 when
    // none was destroyed.
    virtual int purge();
    virtual int heartbeatsValid();
    // Reconnects every invalid device; 1 when all are valid or came back.
    virtual int checkConnections();
    // The event of one update line, or null (reported on standard error).
    virtual CvEvent* createInfo(char* text);
    // Merges the info into `table`, or the pending infos when null; takes it over. 1 when
    // it was new, 0 when it raised the count of an equal one.
    virtual int addInfo(CvEvent* info, RWHashTable* table);

    // The pending infos.
    const RWEResizeSet& infos() const { return _infos; }

  protected:
    RWEResizeSet& pendingInfos() { return _infos; }

  private:
    RWEResizeSet _infos;
    int _updateCount = 0;
};

// The update info of one package (the event's id): equal infos are equal whatever their
// force flag and extra word, which are not part of the event's element.
class PackageUpdateInfo : public CvEvent {
  public:
    PackageUpdateInfo(char* package, int force, char* extraText);
    PackageUpdateInfo(const PackageUpdateInfo& other);
    ~PackageUpdateInfo() override;
    PackageUpdateInfo* clone() const override { return new PackageUpdateInfo(*this); }

    int force() const { return _force; }
    const std::string& extraText() const { return _extraText; }

  private:
    std::string _extraText;
    int _force;
};
