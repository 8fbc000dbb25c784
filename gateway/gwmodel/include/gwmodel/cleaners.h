// Package cleaners tidy a package's storage after objects were replaced or removed. The
// segment cleaner releases every data segment without a current object and keeps on the
// free list only the free objects of surviving segments; the defragmenting cleaner moves
// nothing. Cleaners keep no state and take no lock: run them while nothing else uses
// the package.
#pragma once

#include <memory>
#include <vector>

#include "kit/collectable.h"
#include "kitext/rwestring.h"

class CvPackage;

class CvPackageCleaner : public RWCollectable {
  public:
    ~CvPackageCleaner() override;
    virtual void clean(CvPackage& package) = 0;
};

class CvSegmentCleaner : public CvPackageCleaner {
  public:
    ~CvSegmentCleaner() override;
    void clean(CvPackage& package) override;
};

class CvDefragSegmentCleaner : public CvPackageCleaner {
  public:
    ~CvDefragSegmentCleaner() override;
    // A package without a column throws CvException.
    void clean(CvPackage& package) override;
};

// Runs its cleaners in the order added; owns them.
class CvCompoundCleaner : public CvPackageCleaner {
  public:
    explicit CvCompoundCleaner(CvPackageCleaner* first = nullptr);
    ~CvCompoundCleaner() override;
    void addCleaner(CvPackageCleaner* cleaner);
    int entries() const { return static_cast<int>(cleaners_.size()); }
    void clean(CvPackage& package) override;

  private:
    std::vector<std::unique_ptr<CvPackageCleaner>> cleaners_;
};

class CvPackageCleanerFactory {
  public:
    CvPackageCleanerFactory() = default;
    virtual ~CvPackageCleanerFactory();
    // "Segment" or "DefragSegment", matched exactly; any other name throws CvException.
    static CvPackageCleaner* createCleaner(const RWEString& name);
    // A compound cleaner holding one segment cleaner.
    static CvPackageCleaner* createDefault();
};
