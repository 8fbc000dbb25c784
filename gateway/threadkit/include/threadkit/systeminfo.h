// SystemInfo: an active object that samples the host's memory figures from /proc/meminfo
// on its own thread (once at startup(), then every few seconds) and hands out the last
// free percentage of the virtual memory (RAM and swap).
#pragma once

#include <atomic>
#include <string>

#include "threadkit/activeobject.h"

class SystemInfo : public CvActiveObject {
  public:
    // `meminfo`: the file read (the host's unless a test names another).
    explicit SystemInfo(std::string meminfo = "/proc/meminfo", int intervalSeconds = 5);
    ~SystemInfo() override;

    // Samples once on the caller's thread, then starts the sampling thread.
    void startup() override;
    // The free percentage (0 ... 100) of the last sample; 100 before any readable sample.
    double getFreeMemoryPct() const { return _freePct.load(); }
    // One sample now: false when the file does not read.
    bool sample();
    // (MemAvailable + SwapFree) / (MemTotal + SwapTotal) of a meminfo text, in per cent,
    // clamped to 0 ... 100; a negative value when the text lacks the figures.
    static double freePercentOf(const std::string& text);

  protected:
    void run() override;

  private:
    std::string _meminfo;
    int _interval;
    std::atomic<double> _freePct{100.0};
};
