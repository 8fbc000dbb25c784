// The virtual-memory monitor of cvpm: samples the host's free memory every 10th call,
// warns above 80 % use, reports the use every 900th call, and stops every service while
// free memory stays below its critical percentage.
#pragma once

#include <functional>
#include <memory>

#include "procmgr/dscheck.h"

// Where the monitor reads the free percentage of the host's virtual memory.
class CvVMSampler {
  public:
    virtual ~CvVMSampler();
    virtual double getFreeMemoryPct() = 0;
};

class CvVMMonitor : public CvSystemMonitor {
  public:
    // The stop of every service (the core's stop-all with no requester, immediate).
    using StopAll = std::function<void()>;

    // `criticalFreePercent` is clamped to 1.0 ... 20.0 (two trace lines when it is);
    // without a sampler the host's (SystemInfo over /proc/meminfo) is started.
    CvVMMonitor(CvProcessManager& pm, double criticalFreePercent, StopAll stopAll,
                std::unique_ptr<CvVMSampler> sampler = nullptr);
    ~CvVMMonitor() override;

    // 0 when this call warned or started the shut-down, 1 otherwise.
    int check() override;
    double criticalFreePercent() const { return _critical; }

    static constexpr double lowestCritical = 1.0;
    static constexpr double highestCritical = 20.0;
    static constexpr double warningUse = 80.0;
    static constexpr int sampleEvery = 10;
    static constexpr int reportEvery = 900;

  private:
    double _critical;
    long long _calls = -1;
    StopAll _stopAll;
    std::unique_ptr<CvVMSampler> _sampler;
};
