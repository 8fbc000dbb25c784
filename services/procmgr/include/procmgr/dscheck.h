// The process manager's system monitors: CvSystemMonitor (one step per pass of the main
// loop), the data-server probe CvDSCheck with the restart history of its data server,
// and CvServerMonitor, which keeps that history for a server without probing it.
#pragma once

#include <memory>
#include <vector>

#include "kit/collectable.h"
#include "kit/time.h"
#include "kitext/rwestring.h"

class CvDSConnection;
class CvDSController;
class CvProcessManager;

class CvSystemMonitor : public RWCollectableString {
  public:
    CvSystemMonitor(const RWEString& name, CvProcessManager& pm);
    ~CvSystemMonitor() override;

    CvProcessManager& processManager() { return _pm; }
    // One step of the monitor.
    virtual int check() = 0;
    // The process manager's preamble, then the text, to its error log.
    void log(const RWEString& text);

  private:
    CvProcessManager& _pm;
};

class CvDSCheck : public CvSystemMonitor {
  public:
    enum CvCheckState {
        WaitForStart,
        Idle,
        StartProbe,
        WaitForLogin,
        WaitForResponse,
        ProcessFailure,
        Halted
    };
    static constexpr int restartLimit = 6;
    static constexpr double restartWindow = 1800.0;

    // "fxCheck" probes the main data server, any other name a report data server (with
    // its controller among several, or null). Reads DSCHECK and FX_ENABLE_PROBE or
    // RS_ENABLE_PROBE.
    CvDSCheck(CvProcessManager& pm, RWEString name, RWEString service, CvDSController* controller);
    ~CvDSCheck() override;

    // pruneRestartTimes(), then one probe step; 0 when a CvException escaped (logged).
    int check() override;
    virtual void addStartTime();
    // 1 while fewer than six start times are held.
    virtual int okToBounce();
    void pruneRestartTimes();
    void haltProbe();
    void enableProbe();
    int timedOut() const;

    RWEString name() const { return RWEString(data()); }
    // The address probed.
    const RWEString& service() const { return _service; }
    CvCheckState state() const { return _state; }
    int probeInterval() const { return _interval; }
    size_t restartCount() const { return _restarts.size(); }
    static const char* stateName(CvCheckState s);

  protected:
    void probe();
    void waitForStart();
    void startProbe();
    void checkForLogin();
    void checkForResponse();
    void processFailure();
    void startTheClock();
    void logTimeoutMessage();
    void setState(CvCheckState s);
    void trace(const RWEString& text);
    void dropConnection();
    bool isFX() const { return _isFX; }

  private:
    // One recorded start: its age is measured on the monotonic clock, the wall time is
    // kept for the pruning line.
    struct StartTime {
        double monotonic;
        RWTime wall;
    };

    RWEString _service;
    std::vector<StartTime> _restarts;
    int _interval = 30;
    bool _cycleBegun = false;
    double _cycleStart = 0.0;  // monotonic seconds
    std::unique_ptr<CvDSConnection> _connection;
    CvCheckState _state = WaitForStart;
    int _trace = 0;
    CvDSController* _controller;
    bool _isFX;
};

// The restart history of one started server, without probing.
class CvServerMonitor : public CvDSCheck {
  public:
    CvServerMonitor(RWEString name, CvProcessManager& pm);
    // pruneRestartTimes() only.
    int check() override;
};
