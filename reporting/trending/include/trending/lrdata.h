// Least-squares regression of one series and the keys of series and KCI limits.
#pragma once

#include "kit/collectable.h"
#include "kitext/rwestring.h"

// Which series an LRData belongs to: a fingerprint key text and an instance id.
class LRDataKey : public RWCollectable {
  public:
    LRDataKey(RWEString key, int instanceId);
    LRDataKey(const LRDataKey& other) = default;
    LRDataKey& operator=(const LRDataKey& other) = default;
    ~LRDataKey() override;

    int compareTo(const RWCollectable* other) const override;
    unsigned hash() const override;
    bool isEqual(const RWCollectable* other) const override;
    virtual LRDataKey* clone() const;

    RWEString asString() const;

    RWEString key;
    int instanceId;
};

// The running sums of one series (x: seconds since 1970, y: a busy-hour value) and the fit.
class LRData : public RWCollectable {
  public:
    enum LRDataCalculator { InMemory = 0, RawToDatabase = 1 };

    static const double MIN_SLOPE;
    static const int MIN_NUM_DATA_POINTS;

    explicit LRData(LRDataKey& key);
    LRData(LRDataKey& key, double slope, double intercept, int n);
    LRData(const LRData& other) = default;
    LRData& operator=(const LRData& other);
    ~LRData() override;

    int compareTo(const RWCollectable* other) const override;
    unsigned hash() const override;
    bool isEqual(const RWCollectable* other) const override;
    virtual LRData* clone() const;

    void reset();
    // Slope, intercept and correlation from the sums. On a series built from a stored
    // result the sums are 0, so this replaces the stored results with zeros.
    void calculate();
    double getSlopeEx() const;
    double getInterceptEx() const;
    double getCorrelationCoEfficientEx() const;
    bool isCorrelationCoEfficientValid() const;
    RWEString asString() const;

    double sigmaY2 = 0.0;
    double sigmaXY = 0.0;
    double sigmaX2 = 0.0;
    double sigmaY = 0.0;
    double sigmaX = 0.0;
    double slope = 0.0;
    double intercept = 0.0;
    double correlationCoEfficient = 0.0;
    int numProcessedDataPoints = 0;
    LRDataKey key;
};

// Which limit an LRLimitItem holds: entity, KCI and limit names, keyed "E-#-K-#-L".
class LRLimitItemKey : public RWCollectable {
  public:
    LRLimitItemKey(RWEString& kciEntityName, RWEString& kciName, RWEString& limitName, int);
    LRLimitItemKey(const LRLimitItemKey& other) = default;
    LRLimitItemKey& operator=(const LRLimitItemKey& other) = default;
    ~LRLimitItemKey() override;

    int compareTo(const RWCollectable* other) const override;
    unsigned hash() const override;
    bool isEqual(const RWCollectable* other) const override;
    virtual LRLimitItemKey* clone() const;

    void generateKey();
    RWEString asString() const;

    RWEString kciEntityName;
    RWEString kciName;
    RWEString limitName;
    RWEString key;
};

// A KCI limit value read from the database.
class LRLimitItem : public RWCollectable {
  public:
    explicit LRLimitItem(const LRLimitItemKey& key);
    LRLimitItem(const LRLimitItem& other) = default;
    LRLimitItem& operator=(const LRLimitItem& other) = default;
    ~LRLimitItem() override;

    int compareTo(const RWCollectable* other) const override;
    unsigned hash() const override;
    bool isEqual(const RWCollectable* other) const override;
    virtual LRLimitItem* clone() const;

    RWEString asString() const;

    double value = 0.0;
    LRLimitItemKey key;
};
