// Lookup instances: the usable form of one lookup definition (a private gateway built from
// the definition's document and loaded from its repositories) with the two searches of the
// expression functions, and the lookup details that bind names once per expression.
//
// The gateway is built on the first request for details or a result type, the data loaded
// on the first search. Both run at most once per instance under the instance's own lock,
// so that threads sharing an instance (through one context) never build or load twice nor
// search a half-loaded package; once loaded, searches take no lock.
#pragma once

#include <atomic>
#include <mutex>

#include "formula/value.h"
#include "gwmodel/handler.h"
#include "kit/tcollections.h"
#include "kit/time.h"
#include "kitext/rwestring.h"
#include "kitext/smartptr.h"

class CvColumn;
class CvGatewayLoader;
class CvGatewayLookupDef;
class CvKey;
class CvLookupDef;
class CvPackage;
class CvPackageIndex;

// Details hold plain pointers into the gateway of the instance that made them: they are used
// only with that instance and only while it lives. The caller owns them.
class CvLookupDetails {
  public:
    virtual ~CvLookupDetails();
};

class CvGatewayMatchLookupDetails : public CvLookupDetails {
  public:
    CvGatewayMatchLookupDetails(CvPackageIndex* index, CvColumn* resultColumn)
        : index(index), resultColumn(resultColumn) {}
    CvPackageIndex* index;   // searched
    CvColumn* resultColumn;  // answered
};

class CvGatewayThresholdLookupDetails : public CvLookupDetails {
  public:
    CvGatewayThresholdLookupDetails(CvPackage* package, CvColumn* keyColumn, CvColumn* resultColumn)
        : package(package), keyColumn(keyColumn), resultColumn(resultColumn) {}
    CvPackage* package;      // scanned in package order
    CvColumn* keyColumn;     // compared with the argument
    CvColumn* resultColumn;  // answered
};

class CvLookupInstanceBody {
  public:
    // The definition is not owned: the manager that owns it outlives the instance.
    explicit CvLookupInstanceBody(CvLookupDef* definition);
    CvLookupInstanceBody(const CvLookupInstanceBody&) = delete;
    CvLookupInstanceBody& operator=(const CvLookupInstanceBody&) = delete;
    virtual ~CvLookupInstanceBody();

    // keyTypes may be null (no type check). The caller owns the details.
    virtual CvLookupDetails* getMatchDetails(const RWEString& package, const RWEString& index,
                                             const RWEString& resultColumn,
                                             RWTValOrderedVector<AttributeType>* keyTypes) = 0;
    // keyType must not be null.
    virtual CvLookupDetails* getThresholdDetails(const RWEString& package,
                                                 const RWEString& keyColumn,
                                                 const RWEString& resultColumn,
                                                 AttributeType* keyType) = 0;
    // The empty value when nothing matches.
    virtual CvValue matchLookup(CvLookupDetails* details, CvValueList& keys) = 0;
    virtual CvValue thresholdLookup(CvLookupDetails* details, CvValue& value) = 0;
    virtual AttributeType getResultType(const RWEString& package, const RWEString& resultColumn) = 0;
    // Loads the data unless it is loaded already.
    virtual void load() = 0;

    RWEString getDefName() const;
    // 1 when expired: timeout -1 always; other values below 1 never; else once the current
    // second is later than the creation time plus the timeout.
    int isTimeout() const;
    CvLookupDef* definition() const { return _definition; }
    const RWTime& created() const { return _created; }
    int loaded() const { return _loaded.load(std::memory_order_acquire); }

  protected:
    CvLookupDef* _definition;
    RWTime _created;
    std::atomic<int> _loaded{0};
};

class CvGatewayLookupInstanceBody : public CvLookupInstanceBody {
  public:
    explicit CvGatewayLookupInstanceBody(CvGatewayLookupDef* definition);
    ~CvGatewayLookupInstanceBody() override;

    CvLookupDetails* getMatchDetails(const RWEString& package, const RWEString& index,
                                     const RWEString& resultColumn,
                                     RWTValOrderedVector<AttributeType>* keyTypes) override;
    CvLookupDetails* getThresholdDetails(const RWEString& package, const RWEString& keyColumn,
                                         const RWEString& resultColumn,
                                         AttributeType* keyType) override;
    // Key and search failures are swallowed (traced): the empty value.
    CvValue matchLookup(CvLookupDetails* details, CvValueList& keys) override;
    // The last object, in package order, whose key is not above the value (the first object
    // for a value below every key); the package is not sorted.
    CvValue thresholdLookup(CvLookupDetails* details, CvValue& value) override;
    AttributeType getResultType(const RWEString& package, const RWEString& resultColumn) override;
    void load() override;

    // Builds the gateway from the definition through the repository factory chain. A
    // CvException is written to standard error ("Failed testing gateway. WHY: ...") and
    // swallowed; later requests then miss the package. `package` only names the trace.
    // Called under the instance's lock by the requests above.
    virtual void buildLookupGateway(const RWEString& package);
    // INT and TIME an int key, FLOAT and DOUBLE a double key, STRING a string key; any
    // other type throws "value type not supported: ". The caller owns the key.
    virtual CvKey* createSingleKey(CvValue& value);
    // One value its single key; two INTs a dual int key; anything else a compound key.
    virtual CvKey* createKey(CvValueList& values);
    void traceDataLoad();

    // The instance's gateway; null until built.
    CvGateway* gateway() const { return _gateway.gateway(); }

  private:
    // Builds the gateway unless a build has set it already.
    void ensureBuilt(const RWEString& package);
    void ensureLoaded();
    void loadLocked();
    // "Cannot find package: " and the name when the gateway lacks it.
    CvPackage* findPackage(const RWEString& name) const;

    std::mutex _lock;                 // serialises the build and the load
    std::atomic<bool> _built{false};  // the gateway handle is set and stays so
    CvGatewayHandle _gateway;
    SmartPtr<CvGatewayLoader> _loader;  // declared after the gateway: released before it
};
