// The event server's settings: nine bounded integers, five texts and two flags under one
// readers-writer lock, read from the current parameter set when the set is made, and their
// printed summary.
#pragma once

#include <iosfwd>

#include "kit/sync.h"
#include "kitext/rwestring.h"

class Parameter;

class EventServerParams {
  public:
    static const RWEString CONFIG_KEY_TIMEOUT;                 // "Events.timeout"
    static const RWEString CONFIG_KEY_IOTIMEOUT;               // "Events.ioTimeout"
    static const RWEString CONFIG_KEY_NAPTIME;                 // "Events.napTime"
    static const RWEString CONFIG_KEY_CONNECT_ATTEMPTS;        // "Events.connectAttempts"
    static const RWEString CONFIG_KEY_HEARTBEAT;               // "Events.heartbeat"
    static const RWEString CONFIG_KEY_HEARTBEAT_TIMEOUT;       // "Events.heartbeatTimeout"
    static const RWEString CONFIG_KEY_UPDATE_COUNT_THRESHOLD;  // "Events.updateCountThreshold"
    static const RWEString CONFIG_KEY_INTER_UPDATE_DELAY;      // "Events.interUpdateDelay"
    // The most event clients connected at once; each has its own sending thread and queue.
    static const RWEString CONFIG_KEY_MAX_CLIENTS;             // "Events.maxClients"
    static constexpr int DEFAULT_MAX_CLIENTS = 64;

    // The defaults, then the current parameter set (setConfigValues); a value below its
    // bound throws CvException.
    EventServerParams();
    EventServerParams(const EventServerParams&) = delete;
    EventServerParams& operator=(const EventServerParams&) = delete;
    virtual ~EventServerParams();

    // Each integer setting: the getter; a setter that stores a value not below the bound
    // (true) or nothing (false); and a setter from a parameter that does nothing for null
    // and throws CvException ("Error: " key and the bound's text) for a value below the bound.
    int getTimeout() const;
    bool setTimeout(int seconds);
    void setTimeout(Parameter* p);
    int getIoTimeout() const;
    bool setIoTimeout(int seconds);
    void setIoTimeout(Parameter* p);
    int getNapTime() const;
    bool setNapTime(int seconds);
    void setNapTime(Parameter* p);
    int getConnectAttempts() const;
    bool setConnectAttempts(int attempts);
    void setConnectAttempts(Parameter* p);
    int getHeartbeat() const;
    bool setHeartbeat(int seconds);
    void setHeartbeat(Parameter* p);
    int getHeartbeatTimeout() const;
    bool setHeartbeatTimeout(int seconds);
    void setHeartbeatTimeout(Parameter* p);
    int getUpdateCountThreshold() const;
    bool setUpdateCountThreshold(int count);
    void setUpdateCountThreshold(Parameter* p);
    int getInterUpdateDelay() const;
    bool setInterUpdateDelay(int seconds);
    void setInterUpdateDelay(Parameter* p);
    // Not part of the printed summary.
    int getMaxClients() const;
    bool setMaxClients(int clients);
    void setMaxClients(Parameter* p);

    // Setting a log file also turns its use on.
    RWEString getLogFile() const;
    void setLogFile(const RWEString& file);
    bool useLogFile() const;
    RWEString getInputFile() const;
    void setInputFile(const RWEString& file);
    RWEString getInputPipe() const;
    void setInputPipe(const RWEString& pipe);
    RWEString getInputSockets() const;
    void setInputSockets(const RWEString& sockets);
    RWEString getOutputPort() const;
    void setOutputPort(const RWEString& port);
    RWEString getPipeDirectory() const;
    void setPipeDirectory(const RWEString& directory);
    bool isReadOnly() const;
    void setReadOnly(bool readOnly);

    // Applies the current parameter set in the fixed key order; the first value below its
    // bound throws and leaves the later keys as they were.
    void setConfigValues();

    // A bounded setting's key, bound and message tail (defined with the setters).
    struct Setting;

  private:
    void setFromParameter(int EventServerParams::*member, const Setting& setting, Parameter* p);
    bool setChecked(int EventServerParams::*member, const Setting& setting, int value);

    mutable RWReadersWriterLock _lock;
    RWEString _logFile;
    bool _useLogFile = false;
    int _timeout = 10;
    int _ioTimeout = 30;
    int _napTime = 5;
    int _connectAttempts = 10;
    int _heartbeat = 60;
    int _heartbeatTimeout = 180;
    int _updateCountThreshold = 10;
    int _interUpdateDelay = 0;
    int _maxClients = DEFAULT_MAX_CLIENTS;
    bool _readOnly = false;
    RWEString _inputPipe;
    RWEString _inputFile;
    RWEString _inputSockets;
    RWEString _outputPort;
    RWEString _pipeDirectory;
};

// The summary, written as one unit under the process-wide output lock (the caller does not
// hold it).
std::ostream& operator<<(std::ostream& os, const EventServerParams& params);
