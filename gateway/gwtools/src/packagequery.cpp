#include "gwtools/packagequery.h"

#include <algorithm>

#include "formula/expression.h"
#include "formula/traversal.h"
#include "gwmodel/package.h"
#include "gwmodel/sorter.h"
#include "kitext/exception.h"

PackageQuery::PackageQuery(CvPackage& package, const RWEString& alias)
    : _package(package), _alias(alias) {}

PackageQuery::~PackageQuery() {
    clearAndDestroy();
}

const RWEString& PackageQuery::packageAlias() const {
    return _alias.isNull() ? _package.name() : _alias;
}

void PackageQuery::setFilter(RWEString text) {
    _filter.reset();
    if (text.isNull()) return;
    _filter = std::make_unique<Filter>(_package, text, &_usedPackages, 0, nullptr);
    // The rejected filter stays stored: callers may still look at it.
    if (!_filter->isValid()) throw CvException(_filter->errorString());
}

namespace {
// Build option of the expression language: a lone relation stays a relation (its value is
// the related object's id) instead of being read as an attribute of that name, which
// packages do not have.
constexpr int keepRelations = 16;
}  // namespace

void PackageQuery::addExpression(RWEString text, RWEString name, int position) {
    auto expression = std::make_unique<CvExpression>(text.data(), name.data(), &_package,
                                                     &_usedPackages, keepRelations, nullptr,
                                                     nullptr, nullptr);
    checkExpression(*expression);
    const int count = expressionCount();
    if (position >= 0 && position <= count)
        _expressions.insertAt(static_cast<size_t>(position), expression.release());
    else
        _expressions.insert(expression.release());
}

void PackageQuery::addSortExpression(RWEString text, int ascending) {
    if (!_sorter) _sorter = std::make_unique<DictionarySorter>(_package);
    RWEString error;
    if (!_sorter->addExpression(text.data(), ascending, &error, &_usedPackages))
        throw CvException(error);
}

void PackageQuery::clearAndDestroy() {
    _expressions.clearAndDestroy();
    _filter.reset();
    _sorter.reset();
    _usedPackages.clear();
}

void PackageQuery::mergePackagesUsed(RWOrdered& into) const {
    for (RWCollectable* p : _usedPackages)
        if (!into.find(p)) into.insert(p);
}

void PackageQuery::checkExpression(CvExpression& expression) const {
    if (!expression.isValid()) throw CvException(expression.errorString());
}

bool PackageQuery::isEqual(const RWCollectable* other) const {
    const auto* o = dynamic_cast<const PackageQuery*>(other);
    if (!o) return false;
    if (&_package != &o->_package) return false;
    if (_expressions.entries() != o->_expressions.entries()) return false;
    for (size_t i = 0; i < _expressions.entries(); ++i)
        if (!_expressions.at(i)->isEqual(o->_expressions.at(i))) return false;
    if (static_cast<bool>(_sorter) != static_cast<bool>(o->_sorter)) return false;
    if (_sorter && !(*_sorter == *o->_sorter)) return false;
    if (static_cast<bool>(_filter) != static_cast<bool>(o->_filter)) return false;
    return !_filter || _filter->isEqual(o->_filter.get());
}

DeltaPackageQuery::DeltaPackageQuery(CvPackage& package, const RWEString& alias)
    : PackageQuery(package, alias) {}

DeltaPackageQuery::~DeltaPackageQuery() = default;

bool DeltaPackageQuery::isEqual(const RWCollectable* other) const {
    const auto* o = dynamic_cast<const DeltaPackageQuery*>(other);
    if (!o || !PackageQuery::isEqual(other)) return false;
    return _idList.length() == o->_idList.length() &&
           std::equal(_idList.data(), _idList.data() + _idList.length(), o->_idList.data()) &&
           _lastLoadTime.seconds() == o->_lastLoadTime.seconds();
}
