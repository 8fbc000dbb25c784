#include "gwmodel/gateway.h"

#include <algorithm>
#include <cstring>

#include "gwmodel/events.h"
#include "gwmodel/package.h"
#include "kit/regexp.h"
#include "kitext/exception.h"
#include "bytes.h"

namespace {

bool nameLess(const RWEString& a, const RWEString& b) {
    return gwmodel::byteCompare(a, b) < 0;
}

}  // namespace

CvPackageFactory::~CvPackageFactory() = default;

CvPackage* CvPackageFactory::create(const RWEString& name, CvGateway* gateway) {
    return new CvPackage(name, gateway, logUser_);
}

CvPackage* CvTimedPackageFactory::create(const RWEString& name, CvGateway* gateway) {
    CvPackage* p = CvPackageFactory::create(name, gateway);
    p->addAttributeColumn(attributeName(), TIME);
    return p;
}

CvGateway::CvGateway(SmartPtr<CvPackageFactory> factory, LogUser* logUser)
    : factory_(factory), logUser_(logUser) {
    packages_.reserve(64);
}

CvGateway::~CvGateway() {
    // Relation columns and mirrors point across packages: drop them all first.
    for (CvPackage* p : packages_) p->clearAndDeleteRelationColumns();
    for (CvPackage* p : packages_) delete p;
    packages_.clear();
}

FilterableCollection* CvGateway::findCollection(const char* name) {
    return findPackage(RWEString(name ? name : ""));
}

int CvGateway::findMatchingFactories(RWCRegexp& pattern, RWOrdered& into) {
    int added = 0;
    for (CvPackage* p : packages_) {
        if (pattern.matchesWhole(p->name())) {
            into.append(p);
            ++added;
        }
    }
    return added;
}

CvGateway* CvGateway::clone() const {
    auto* copy = new CvGateway(SmartPtr<CvPackageFactory>(), logUser_);
    copy->valid_ = valid_;
    copy->packages_.reserve(packages_.size());
    copy->copyPackages(*this);
    copy->createRelationColumns();
    return copy;
}

void CvGateway::copyPackages(const CvGateway& other) {
    for (CvPackage* p : other.packages_) {
        CvPackage* c = p->clone();
        c->packageManager(this);
        addPackage(c);
    }
}

CvPackage* CvGateway::addPackage(const RWEString& name) {
    if (findPackage(name)) {
        valid_ = 0;
        throw CvException(
            "Unique constraint violation. Duplicate package names are not allowed in a "
            "gateway: " +
            name);
    }
    CvPackage* p =
        factory_.get() ? factory_->create(name, this) : new CvPackage(name, this, logUser_);
    addPackage(p);
    return p;
}

void CvGateway::addPackage(CvPackage* package) {
    auto at = std::upper_bound(
        packages_.begin(), packages_.end(), package,
        [](const CvPackage* a, const CvPackage* b) { return nameLess(a->name(), b->name()); });
    packages_.insert(at, package);
}

void CvGateway::removePackage(CvPackage* package) {
    auto at = std::find(packages_.begin(), packages_.end(), package);
    if (at != packages_.end()) packages_.erase(at);
}

CvPackage* CvGateway::findPackage(const RWEString& name) const {
    for (CvPackage* p : packages_)
        if (p->name() == name) return p;
    return nullptr;
}

int CvGateway::getPackages(RWCollection& into) const {
    for (CvPackage* p : packages_) into.insert(p);
    return static_cast<int>(into.entries());
}

int CvGateway::nObjects() const {
    int n = 0;
    for (CvPackage* p : packages_) n += p->nFilterables();
    return n;
}

void CvGateway::createRelationColumns() {
    for (CvPackage* p : packages_) p->createRelationColumns();
}

void CvGateway::clearAndDeleteRelationColumns() {
    for (CvPackage* p : packages_) p->clearAndDeleteRelationColumns();
}

void CvGateway::buildIndexes() {
    for (CvPackage* p : packages_) p->buildIndexes();
}

void CvGateway::clearRelations() {
    for (CvPackage* p : packages_) p->clearRelations();
}

void CvGateway::buildRelations() {
    for (CvPackage* p : packages_) p->buildRelations();
}

std::vector<CvPackage*> CvGateway::factoriesToUpdate(const RWTPtrOrderedVector<CvEvent>& events,
                                                     const RWBitVec& mask) const {
    std::vector<CvPackage*> out;
    for (CvPackage* p : packages_)
        if (p->updateOnEvent(events, mask)) out.push_back(p);
    return out;
}

std::vector<CvPackage*> CvGateway::factoriesToUpdate(
    const RWTPtrOrderedVector<CvEvent>& events) const {
    return factoriesToUpdate(events, RWBitVec(events.entries(), true));
}

FactoryLookup::FactoryLookup(CvGateway* gateway) {
    if (gateway) init(*gateway);
}

FactoryLookup::~FactoryLookup() = default;

void FactoryLookup::init(CvGateway& gateway) {
    for (int i = 0; i < gateway.nPackages(); ++i) {
        CvPackage* p = gateway.package(i);
        map_[std::string(p->name().data(), p->name().length())] = p;
    }
}

CvPackage*& FactoryLookup::operator[](const RWEString* name) {
    const std::string key = name ? std::string(name->data(), name->length()) : std::string();
    auto at = map_.find(key);
    if (at == map_.end())
        throw CvException("Gateway does not contain package called " + RWEString(key.c_str()));
    return at->second;
}
