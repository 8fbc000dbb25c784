// The memory figures of a process (ProcessInfo, shared by threads under its own lock;
// CvProcFS, this process without a lock) and the user names of this process (CvUsername).
// The figures come from the process's statm record in /proc: image and resident size
// in kilobytes and the share of the machine's memory as a fraction of 0x8000. Sizes are
// 64-bit: a 64-bit process's image easily exceeds what 32 bits of kilobytes can hold.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "kit/sync.h"
#include "kitext/rwestring.h"

class ProcessInfo : public RWTMonitor<RWMutexLock> {
  public:
    // This process.
    ProcessInfo();
    explicit ProcessInfo(int pid);

    // Reads the figures again. A process that cannot be read gives sizes 0 (the memory
    // share keeps its last value) and one trace line.
    void refresh();
    long pid() const;
    // Bytes.
    double getProcessSize() const;
    double getResidentSize() const;
    // Per cent of the machine's memory.
    float getPhysicalMemoryUsedPct() const;
    static double totalPhysicalMemoryKb();

    // Plain stores, for callers that hold the lock.
    void setImageSize_Unsafe(uint64_t kb) { _imageSize = kb; }
    void setResidentSize_Unsafe(uint64_t kb) { _residentSize = kb; }
    void setMemoryUsedPct_Unsafe(unsigned short share) { _memoryUsedPct = share; }

    static const long PHY_PAGE_COUNT;
    static const long SYS_PAGE_SIZE;

  private:
    long _processId;
    uint64_t _imageSize = 0;     // kilobytes
    uint64_t _residentSize = 0;  // kilobytes
    uint16_t _memoryUsedPct = 0;
};

class CvProcFS {
  public:
    CvProcFS() { refresh(); }
    ~CvProcFS() = default;
    // 0 when the record cannot be opened; an unreadable record keeps the old value.
    void refresh();
    // The image size of this process in bytes.
    uint64_t processSize() const { return _processBytes; }

  private:
    uint64_t _processBytes = 0;
};

class CvUsername {
  public:
    // The effective user's name (there is no controlling-terminal login on servers).
    static RWEString getLoginUsername();
    static RWEString getRealUsername();
    static RWEString getEffectiveUsername();

    CvUsername();

    RWEString loginName;
    RWEString realName;
    RWEString effectiveName;
    uid_t realUid;
    uid_t effectiveUid;
};
