// Event devices: sources and sinks of gateway events owned by a device manager that knows
// the dispatcher serving them. An event input device splits the bytes it receives into
// update lines, takes "_HEARTBEAT_" as a heartbeat and hands the other lines to its event
// input processor.
#pragma once

#include <string>

#include "kit/collectable.h"
#include "kit/tcollections.h"
#include "kit/time.h"
#include "kitext/ordered.h"
#include "sysutil/doublevalue.h"

class CvEvent;
class Dispatcher;
class EventDeviceManager;
class EventInputProcessor;

class EventDevice : public RWCollectable {
  public:
    // With `add` non-zero the device joins the manager through its addDevice.
    EventDevice(EventDeviceManager& manager, int add);
    EventDevice(const EventDevice&) = delete;
    EventDevice& operator=(const EventDevice&) = delete;
    // Leaves the manager through its removeDevice.
    ~EventDevice() override;

    virtual int isValid() = 0;
    virtual void setTimeout(int seconds);

    EventDeviceManager& manager() const { return _manager; }
    DataContent::Format format() const { return _format; }
    void format(DataContent::Format f) { _format = f; }

  private:
    EventDeviceManager& _manager;
    DataContent::Format _format;
};

// Owns its devices: tidy() and the destructor destroy them.
class EventDeviceManager {
  public:
    EventDeviceManager(Dispatcher& dispatcher, int ioTimeout);
    EventDeviceManager(const EventDeviceManager&) = delete;
    EventDeviceManager& operator=(const EventDeviceManager&) = delete;
    virtual ~EventDeviceManager();

    virtual void addDevice(EventDevice* device);
    // Removes that very device (not an equal one); an unknown device is ignored.
    virtual void removeDevice(EventDevice* device);
    // Destroys every device.
    virtual void tidy();

    Dispatcher& selector() const { return _dispatcher; }
    int numDevices() const { return static_cast<int>(_devices.entries()); }
    // The device at position i (in order of addition), or null.
    EventDevice* device(int i) const;
    int ioTimeout() const { return _ioTimeout; }

  protected:
    RWEOrdered& devices() { return _devices; }

  private:
    int _ioTimeout;
    Dispatcher& _dispatcher;
    RWEOrdered _devices;
};

class EventInputDevice : public EventDevice {
  public:
    // Joins the processor through its virtual addDevice, while only this part exists.
    explicit EventInputDevice(EventInputProcessor& processor);
    ~EventInputDevice() override;

    // Received bytes (NUL-terminated): complete lines go to the processor, the rest waits.
    virtual void processUpdates(char* text);
    // Each event to the processor, which takes it over.
    virtual void processUpdates(RWTPtrOrderedVector<CvEvent>& events);
    virtual int reconnectDevice() { return 0; }
    virtual int heartbeatsValid() { return 1; }
    virtual void setHeartbeatTimeout(int seconds) { _heartbeatTimeout = seconds; }
    virtual RWTime& lastHeartbeat() { return _lastHeartbeat; }

    void heartbeatReceived();
    int heartbeatTimeout() const { return _heartbeatTimeout; }
    const std::string& pendingText() const { return _pendingText; }

    // A line without newline longer than this is dropped (reported once on standard
    // error) and reading starts again after the next newline. 1 MiB unless changed.
    static size_t maxPendingLine();
    static void maxPendingLine(size_t bytes);

  protected:
    EventInputProcessor& processor() const { return _processor; }

  private:
    EventInputProcessor& _processor;
    std::string _pendingText;
    RWTime _lastHeartbeat;
    int _heartbeatTimeout = 0;
    bool _skippingLine = false;  // dropping the rest of an over-long line
};
