// Package updaters: strategies that put a batch of new (created, filled, not yet listed)
// objects into a package through one update event. Append keeps everything, replace makes
// the batch the whole content, merge matches the batch by the package's unique index.
#pragma once

#include <memory>

#include "kit/collectable.h"
#include "kitext/rwestring.h"

class CvKey;
class CvObjectComparator;
class CvObjectList;
class CvPackage;

class CvPackageUpdater : public RWCollectable {
  public:
    ~CvPackageUpdater() override;
    // The batch list itself is left as it is; a failure leaves the package unchanged.
    virtual void update(CvPackage& package, CvObjectList& batch) = 0;
};

class CvAppendUpdater : public CvPackageUpdater {
  public:
    void update(CvPackage& package, CvObjectList& batch) override;
};

class CvReplaceUpdater : public CvPackageUpdater {
  public:
    void update(CvPackage& package, CvObjectList& batch) override;
};

// Keeps current objects whose batch twin compares the same, replaces changed ones, adds
// new ones and drops missing ones; the new list is in the unique index's key order.
class CvMergeUpdater : public CvPackageUpdater {
  public:
    // Null: stored cells are compared (CvRawObjectComparator).
    explicit CvMergeUpdater(CvObjectComparator* comparator = nullptr);
    ~CvMergeUpdater() override;
    void update(CvPackage& package, CvObjectList& batch) override;

  private:
    std::unique_ptr<CvObjectComparator> comparator_;
};

class CvPackageUpdaterFactory {
  public:
    static const RWEString _REPLACE;
    static const RWEString _MERGE;
    static const RWEString _APPEND;

    // By name, without regard to case; another name throws. The caller owns the result.
    static CvPackageUpdater* createUpdater(const RWEString& type);
    static CvPackageUpdater* createDefault() { return createUpdater(_REPLACE); }
};

// Differences between two keyed object sets, printed to standard output by default.
class CvObjectDiffHandler {
  public:
    CvObjectDiffHandler() = default;
    virtual ~CvObjectDiffHandler();
    virtual void added(CvKey* key);
    virtual void removed(CvKey* key);
    virtual void changed(CvKey* first, CvKey* second);
};
