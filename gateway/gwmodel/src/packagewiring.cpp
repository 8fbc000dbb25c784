// The package's indexes and relations: declaration, building and wiring.
#include <algorithm>

#include "formula/expression.h"
#include "gwmodel/indexes.h"
#include "gwmodel/package.h"
#include "gwmodel/packagemanager.h"
#include "gwmodel/relations.h"
#include "kitext/exception.h"
#include "bytes.h"

namespace {

using gwmodel::byteCompare;

template <class Vector>
auto findByName(const Vector& v, const RWCString& name) {
    auto at = std::lower_bound(v.begin(), v.end(), name, [](const auto& item, const RWCString& n) {
        return byteCompare(static_cast<const RWCString&>(*item), n) < 0;
    });
    return at != v.end() && byteCompare(static_cast<const RWCString&>(**at), name) == 0 ? at
                                                                                         : v.end();
}

}  // namespace

// --- indexes ----------------------------------------------------------------------------

namespace {

void refuseDuplicateIndex(const RWEString& name) {
    throw CvException(
        "Unique constraint violation: Duplicate index names are not allowed within a "
        "package: " +
        name);
}

}  // namespace

CvPackageIndex* CvPackage::addIndex(const RWEString& name, const RWEString& constraint,
                                    const RWEString& method) {
    if (findIndex(name)) refuseDuplicateIndex(name);
    const int unique = constraint.compareTo("unique", RWCString::ignoreCase) == 0 ? 1 : 0;
    std::unique_ptr<CvPackageIndex> index;
    if (method.compareTo("sorted", RWCString::ignoreCase) == 0)
        index = std::make_unique<CvSortedIndex>(this, name, unique);
    else if (method.compareTo("hashed", RWCString::ignoreCase) == 0)
        index = std::make_unique<CvHashedIndex>(this, name, unique);
    else
        throw CvException("Unrecognized index method: " + method);
    return insertIndex(std::move(index));
}

CvPackageIndex* CvPackage::insertIndex(std::unique_ptr<CvPackageIndex> index) {
    const RWEString name = index->name();
    if (findIndex(name)) refuseDuplicateIndex(name);
    auto at = std::upper_bound(
        indexes_.begin(), indexes_.end(), name,
        [](const RWCString& n, const auto& item) { return byteCompare(n, *item) < 0; });
    return indexes_.insert(at, std::move(index))->get();
}

void CvPackage::copyIndexes(const CvPackage& other) {
    for (const auto& index : other.indexes_) {
        CvPackageIndex* copy =
            addIndex(index->name(), index->unique() ? "unique" : "", index->methodType());
        for (CvColumn* c : index->columns()) copy->addField(c->name());
    }
}

CvPackageIndex* CvPackage::findIndex(const RWEString& name) const {
    auto at = findByName(indexes_, name);
    return at == indexes_.end() ? nullptr : at->get();
}

CvPackageIndex* CvPackage::getUniqueIndex() const {
    for (const auto& index : indexes_)
        if (index->unique()) return index.get();
    return nullptr;
}

CvFunctionBasedIndex* CvPackage::functionBasedIndex(const RWEString& expression) {
    RWMutexLock::LockGuard guard(lock_);
    auto at = findByName(functionIndexes_, expression);
    if (at != functionIndexes_.end()) return at->get();
    SmartPtr<CvExpression> compiled(new CvExpression(expression.data(), nullptr, this));
    if (!compiled->root() || !compiled->isValid())
        throw CvException("Invalid expression for function based index ( " + expression +
                          ") :- \"" + compiled->errorString() + "\"");
    auto index = std::make_unique<CvFunctionBasedIndex>(this, expression, compiled);
    auto place = std::upper_bound(
        functionIndexes_.begin(), functionIndexes_.end(), expression,
        [](const RWCString& n, const auto& item) { return byteCompare(n, *item) < 0; });
    return functionIndexes_.insert(place, std::move(index))->get();
}

int CvPackage::buildIndexes() {
    for (;;) {
        const int before = nFilterables();
        int purged = 0;
        for (const auto& index : indexes_) {
            CvObjectList objects;
            getFilterables(objects);
            purged += index->build(objects);
        }
        // A handler that purges keys but keeps their objects would loop for ever.
        if (purged == 0 || nFilterables() >= before) break;
    }
    RWMutexLock::LockGuard guard(lock_);
    CvObjectList none;
    for (const auto& index : functionIndexes_) index->build(none);
    return 1;
}

void CvPackage::removeDuplicate(const RWEString& indexName, CvObjectBody*,
                                const RWEString& keyText) {
    throw CvException("Unique constraint violation in index " + indexName +
                      " for value: " + keyText);
}

// --- relations --------------------------------------------------------------------------

const CvRelationSpec& CvPackage::addRelation(const CvRelationSpec& spec) {
    auto at = std::upper_bound(
        relationSpecs_.begin(), relationSpecs_.end(), spec,
        [](const CvRelationSpec& a, const CvRelationSpec& b) { return byteCompare(a, b) < 0; });
    return *relationSpecs_.insert(at, spec);
}

int CvPackage::containsRelationSpec(const RWEString& name) const {
    for (const CvRelationSpec& s : relationSpecs_)
        if (byteCompare(s, name) == 0) return 1;
    return 0;
}

CvRelationColumn* CvPackage::createRelationColumn(const RWEString& name, AttributeType type,
                                                  CvPackage* remote, CvPackageIndex* remoteIndex,
                                                  const CvRelationSpec& spec, int mirror) {
    return new CvRelationColumn(this, &master_, name, type, remote, remoteIndex, spec, mirror);
}

void CvPackage::createRelationColumns() {
    for (const CvRelationSpec& spec : relationSpecs_) {
        // Wired by an earlier definition read into the same gateway.
        if (relationColumn(spec.name())) continue;
        std::vector<CvColumn*> keys;
        for (const RWEString& n : spec.columnNames()) {
            CvColumn* c = column(n);
            if (!c)
                throw CvException("Column name from repository not found in package definition: " +
                                  name_ + "." + n);
            keys.push_back(c);
        }
        auto* remote = dynamic_cast<CvPackage*>(
            manager_ ? manager_->findCollection(spec.remotePackageName().data()) : nullptr);
        if (!remote)
            throw CvException("Remote package " + spec.remotePackageName() +
                              " not found for relation " + spec.name() + " on package " + name_);
        CvPackageIndex* index = remote->findIndex(spec.remoteIndexName());
        if (!index)
            throw CvException("Index " + spec.remotePackageName() + "." + spec.remoteIndexName() +
                              " not found for relation " + spec.name() + " on package " + name_);
        if (!index->checkStructure(keys))
            throw CvException("Relation definition " + name_ + "." + spec.name() +
                              " must have the same number and types of columns as the target "
                              "index: " +
                              spec.remotePackageName() + "." + spec.remoteIndexName());
        relations_.emplace_back(
            createRelationColumn(spec.name(), RELATION_ONE, remote, index, spec, 0));
        if (std::find(remote->referrers_.begin(), remote->referrers_.end(), this) ==
            remote->referrers_.end())
            remote->referrers_.push_back(this);
        if (spec.reverseName().isNull()) continue;
        if (remote->relationColumn(spec.reverseName()))
            throw CvException("Relation " + name_ + "." + spec.name() +
                              " must have a unique reverse name, as " + spec.reverseName() +
                              " is already used.");
        remote->relations_.emplace_back(remote->createRelationColumn(
            spec.reverseName(), spec.oneToOne() ? RELATION_ONE : RELATION_MANY, this, nullptr, spec,
            1));
    }
}

CvRelationColumn* CvPackage::relationColumn(const RWEString& name) const {
    for (const auto& c : relations_)
        if (byteCompare(*c, name) == 0) return c.get();
    return nullptr;
}

CvRelationColumn* CvPackage::relationColumn(int i) const {
    if (i < 0 || i >= nRelations()) return nullptr;
    return relations_[static_cast<size_t>(i)].get();
}

size_t CvPackage::findRelationDefIndex(const RWEString& name) const {
    for (size_t i = 0; i < relations_.size(); ++i)
        if (byteCompare(*relations_[i], name) == 0) return i;
    return RW_NPOS;
}

int CvPackage::hasUnbuiltRelations() const {
    for (const auto& c : relations_)
        if (!c->built()) return 1;
    return 0;
}

int CvPackage::buildRelations() {
    for (const auto& c : relations_)
        if (!c->isMirror() && !c->built()) c->build();
    return 1;
}

void CvPackage::clearRelations() {
    for (const auto& c : relations_) {
        c->clear();
        if (CvRelationColumn* m = c->mirror()) m->clear();
    }
}

void CvPackage::clearAndDeleteRelationColumns() {
    clearRelations();
    for (const auto& c : relations_) {
        if (c->isMirror() || !c->toPackage()) continue;
        auto& list = c->toPackage()->referrers_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    relations_.clear();
}

CvRelationColumn* CvPackage::parentRelation() const {
    for (const auto& c : relations_)
        if (!c->isMirror() && c->isParent()) return c.get();
    return nullptr;
}

CvPackage* CvPackage::parentPackage() const {
    CvRelationColumn* c = parentRelation();
    return c ? c->toPackage() : nullptr;
}
