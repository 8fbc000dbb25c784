// Fingerprints of trending functions: the identity of the data series and regression a
// trending function needs (KCI, busy-hour definition and its cluster entity, days of
// history), which the report side uses as a key.
#pragma once

#include <cstdint>

#include "formula/functionnode.h"
#include "kit/collectable.h"
#include "kitext/rwestring.h"

// Key: KCI "-#-" busy hour "-#-" cluster entity "-#-" days. Empty (and then equal only to
// itself) until a part is set.
class CvExpFunctionFingerprint : public RWCollectable {
  public:
    static const char* const _delimiter;  // "-#-"

    CvExpFunctionFingerprint() = default;
    // The key as given; function name "0"; the parts stay empty.
    explicit CvExpFunctionFingerprint(const char* key);
    CvExpFunctionFingerprint(const CvExpFunctionFingerprint& other) = default;
    CvExpFunctionFingerprint& operator=(const CvExpFunctionFingerprint& other) = default;
    ~CvExpFunctionFingerprint() override;

    // "no fingerprint" without a key, else the function name, " - " and the key.
    RWEString asString() const;
    // Byte-wise by key; identity when either key is empty. Anything but a fingerprint
    // throws CvException.
    int compareTo(const RWCollectable* other) const override;
    bool isEqual(const RWCollectable* other) const override;
    unsigned hash() const override;
    virtual CvExpFunctionFingerprint* clone() const;

    // Double quotes are removed from these three parts; the days are kept as given.
    void setKCIName(RWEString& name);
    void setBusyHourName(RWEString& name);
    void setBusyHourClusterEntity(RWEString& entity);
    void setDaysRegression(RWEString& days);
    void rebuildKey();
    // Reads the four parts back from a key; a text with fewer than three delimiters, or
    // nothing after the third, changes nothing.
    void setKey(RWEString& key);

    const RWEString& key() const { return _key; }
    const RWEString& functionName() const { return _functionName; }
    int classId() const { return _classId; }
    const RWEString& kciName() const { return _kciName; }
    const RWEString& busyHourName() const { return _busyHourName; }
    const RWEString& busyHourClusterEntity() const { return _busyHourClusterEntity; }
    const RWEString& daysRegression() const { return _daysRegression; }
    // The fingerprint id the report engine stores (0 until set).
    int spare() const { return _spare; }
    void setSpare(int id) { _spare = id; }
    void setFunctionName(const RWEString& name) { _functionName = name; }
    void setClassId(int id) { _classId = id; }

  private:
    const CvExpFunctionFingerprint* other(const RWCollectable* item) const;

    RWEString _key;
    RWEString _functionName;
    int32_t _classId = 0;
    RWEString _kciName;
    RWEString _busyHourName;
    RWEString _busyHourClusterEntity;
    RWEString _daysRegression;
    int32_t _spare = 0;
};

// Base of the trending functions: a function node that carries a fingerprint.
class CvExpTrendingFunctionNode : public CvExpFunctionNode {
  public:
    CvExpTrendingFunctionNode(const char* key, int required, int optional,
                              AttributeType resultType);
    RWClassID isA() const override { return 675; }
    CvExpNode* clone() const override { return new CvExpTrendingFunctionNode(*this); }

    CvExpFunctionFingerprint getFunctionFingerprint() const { return _fingerprint; }
    // Every field of `fingerprint` replaces the node's.
    virtual void setFunctionFingerprint(CvExpFunctionFingerprint& fingerprint);
    // Argument `index`'s text without double quotes; empty for an index out of range.
    RWEString getStringArg(int index) const;
    // The parts from arguments 0 (KCI), 1 (busy hour), 2 (cluster entity) and 4 (days);
    // nothing changes for a call of fewer than five arguments.
    void updateFingerprint();

  private:
    CvExpFunctionFingerprint _fingerprint;
};

// The limits of a KCI: key entity "-#-" KCI "-#-" limit; the instance is not part of it.
class CvExpFunctionGetLimitsFingerprint {
  public:
    CvExpFunctionGetLimitsFingerprint(RWEString& kciEntityName, RWEString& kciName,
                                      RWEString& limitName);
    CvExpFunctionGetLimitsFingerprint(const CvExpFunctionGetLimitsFingerprint& other) = default;
    virtual ~CvExpFunctionGetLimitsFingerprint();

    RWEString asString() const;
    void generateKey();
    void setInstanceId(int id);
    const RWEString& key() const { return _key; }
    int instanceId() const { return _instanceId; }
    const RWEString& kciEntityName() const { return _kciEntityName; }
    const RWEString& kciName() const { return _kciName; }
    const RWEString& limitName() const { return _limitName; }

  private:
    RWEString _kciEntityName;
    RWEString _kciName;
    RWEString _limitName;
    int32_t _instanceId = 0;
    RWEString _key;
};
