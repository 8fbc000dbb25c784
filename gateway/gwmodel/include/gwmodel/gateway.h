// The gateway: a set of uniquely named packages made by a package factory, the package
// manager of each, and the owner that wires, indexes and relates them all.
//
// Packages are kept in name order (bytes; equal names, possible through
// addPackage(CvPackage*), in insertion order), so every pass over them, printing and
// relation-column positions are the same from run to run. findPackage scans the packages,
// so a renamed package is still found.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "gwmodel/packagemanager.h"
#include "kit/collections.h"
#include "kit/tcollections.h"
#include "kitext/rwestring.h"
#include "kitext/simplehandle.h"
#include "kitext/smartptr.h"

class CvEvent;
class CvGateway;
class CvPackage;
class LogUser;

class CvPackageFactory {
  public:
    explicit CvPackageFactory(LogUser* logUser = nullptr) : logUser_(logUser) {}
    virtual ~CvPackageFactory();
    // A plain package with the gateway as its package manager.
    virtual CvPackage* create(const RWEString& name, CvGateway* gateway);
    LogUser* logUser() const { return logUser_; }

  private:
    LogUser* logUser_;
};

// Packages whose first column is the TIME column "__updateTime__".
class CvTimedPackageFactory : public CvPackageFactory {
  public:
    using CvPackageFactory::CvPackageFactory;
    CvPackage* create(const RWEString& name, CvGateway* gateway) override;
    static const char* attributeName() { return "__updateTime__"; }
};

class CvGateway : public CvPackageManager, public CvSimpleBody {
  public:
    explicit CvGateway(SmartPtr<CvPackageFactory> factory = SmartPtr<CvPackageFactory>(),
                       LogUser* logUser = nullptr);
    CvGateway(const CvGateway&) = delete;
    CvGateway& operator=(const CvGateway&) = delete;
    ~CvGateway() override;

    FilterableCollection* findCollection(const char* name) override;
    int findMatchingFactories(RWCRegexp& pattern, RWOrdered& into) override;

    // The structure (names, columns, indexes, relation declarations and their columns)
    // without objects or package factory; the caller owns it.
    virtual CvGateway* clone() const;
    // A name already present sets the valid flag to 0 and throws.
    virtual CvPackage* addPackage(const RWEString& name);
    // Takes ownership; no duplicate check.
    virtual void addPackage(CvPackage* package);
    // The package (if present) leaves the gateway undestroyed: the caller owns it.
    virtual void removePackage(CvPackage* package);
    virtual void copyPackages(const CvGateway& other);

    CvPackage* findPackage(const RWEString& name) const;
    int getPackages(RWCollection& into) const;
    int nPackages() const { return static_cast<int>(packages_.size()); }
    CvPackage* package(int i) const { return packages_[static_cast<size_t>(i)]; }
    int nObjects() const;
    int valid() const { return valid_; }
    LogUser* logUser() const { return logUser_; }
    SmartPtr<CvPackageFactory> factory() const { return factory_; }

    void createRelationColumns();
    void clearAndDeleteRelationColumns();
    void buildIndexes();
    void clearRelations();
    void buildRelations();

    // The packages that a marked event (bit set in `mask`) names, in package order.
    std::vector<CvPackage*> factoriesToUpdate(const RWTPtrOrderedVector<CvEvent>& events,
                                              const RWBitVec& mask) const;
    std::vector<CvPackage*> factoriesToUpdate(const RWTPtrOrderedVector<CvEvent>& events) const;

  private:
    int valid_ = 1;
    std::vector<CvPackage*> packages_;  // owned, name order
    SmartPtr<CvPackageFactory> factory_;
    LogUser* logUser_;
};

// Package by name over a stable gateway, in constant time. The names are copied, so the
// lookup stays sound when a package is renamed (it then answers by the old name).
class FactoryLookup {
  public:
    explicit FactoryLookup(CvGateway* gateway = nullptr);
    virtual ~FactoryLookup();
    // A later package of an equal name replaces the entry.
    void init(CvGateway& gateway);
    // An unknown name throws.
    virtual CvPackage*& operator[](const RWEString* name);

  private:
    std::unordered_map<std::string, CvPackage*> map_;
};
