// One requested class of a gateway query in compiled form: the package, the name of the
// class in the answer, the requested values (named expressions, in answer order), the
// object filter and the sort keys, with the packages all of them read. The delta form
// adds the ids the requester already holds and a load time.
//
// Equality decides when the data server reuses an earlier answer: the same package
// object, equal expression lists (by name; unnamed ones only when they are the same
// object), equal sorters and the same filter object; the alias and the used packages
// take no part. Delta queries also compare their id lists (bytes) and load times.
#pragma once

#include <memory>

#include "kit/collectable.h"
#include "kit/collections.h"
#include "kit/time.h"
#include "kitext/rwestring.h"

class CvExpression;
class CvPackage;
class DictionarySorter;
class Filter;

class PackageQuery : public RWCollectable {
  public:
    PackageQuery(CvPackage& package, const RWEString& alias);
    PackageQuery(const PackageQuery&) = delete;
    PackageQuery& operator=(const PackageQuery&) = delete;
    ~PackageQuery() override;

    CvPackage& package() const { return _package; }
    // The alias, or the package's name when the alias is empty.
    const RWEString& packageAlias() const;

    Filter* filter() const { return _filter.get(); }
    // Empty text removes the filter. A text that does not compile stays stored as the
    // filter and throws CvException with the expression language's error text.
    void setFilter(RWEString text);

    // Inserts at `position` when it lies in 0 .. count, else appends. A text that does
    // not compile throws CvException with its error text and adds nothing.
    void addExpression(RWEString text, RWEString name, int position);
    // A copy sharing the expressions, which stay owned by the query.
    RWOrdered expressionList() const { return _expressions; }
    int expressionCount() const { return static_cast<int>(_expressions.entries()); }

    DictionarySorter* dictionarySorter() const { return _sorter.get(); }
    // Creates the sorter on first use; a key that does not compile throws CvException
    // with its error text (the sorter stays).
    void addSortExpression(RWEString text, int ascending);

    // Deletes the expressions, the filter and the sorter; forgets the used packages.
    void clearAndDestroy();
    // Appends to `into` the used packages it does not hold yet, in this query's order.
    void mergePackagesUsed(RWOrdered& into) const;
    const RWOrdered& usedPackages() const { return _usedPackages; }
    // Throws CvException with the expression's error text when it did not compile.
    void checkExpression(CvExpression& expression) const;

    bool isEqual(const RWCollectable* other) const override;

  private:
    CvPackage& _package;
    RWEString _alias;
    RWOrdered _expressions;  // CvExpression, owned
    std::unique_ptr<Filter> _filter;
    std::unique_ptr<DictionarySorter> _sorter;
    RWOrdered _usedPackages;  // not owned
};

class DeltaPackageQuery : public PackageQuery {
  public:
    DeltaPackageQuery(CvPackage& package, const RWEString& alias);
    ~DeltaPackageQuery() override;

    // The ids the requester holds, joined by the extracter's data separator; empty when
    // the request is not a delta request.
    RWEString idList() const { return _idList; }
    void idList(RWEString ids) { _idList = ids; }
    RWTime lastLoadTime() const { return _lastLoadTime; }
    void lastLoadTime(RWTime& time) { _lastLoadTime = time; }

    bool isEqual(const RWCollectable* other) const override;

  private:
    RWEString _idList;
    RWTime _lastLoadTime{0UL};
};
