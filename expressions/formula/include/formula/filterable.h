// The expression language's view of any object model: Filterable (a counted handle on one
// object), CvFilterableBody (the object) and FilterableCollection (the catalogue of one
// kind of object, against which expressions are compiled).
//
// Object models of other libraries derive from the two abstract classes. The base path
// operations know attributes only; models with relations override them. A model keeps an
// object reached through a filtered step only when the filter's apply answers 1.
//
// The collection keeps a result cache of values keyed by text; each entry listens to the
// collections its value came from and goes stale on any change they announce.
#pragma once

#include <memory>

#include "formula/value.h"
#include "kit/collectable.h"
#include "kit/sync.h"
#include "kitext/model.h"
#include "kitext/rwestring.h"

class CvFilterableBody;
class Filter;
class FilterableCollection;
class RWEResizeHashTable;
class RWOrdered;
class TraversalSpec;

// One own attribute read as a number (CvFilterableBody::ownNumbers): the kind ownNumber()
// answers, with `i` or `d` set as it sets them.
struct CvOwnNumber {
    CvScalar::Kind kind;
    int i;
    double d;
};

class Filterable {
  public:
    // Takes a reference on the body; a null body makes an invalid handle.
    explicit Filterable(CvFilterableBody* body = nullptr);
    Filterable(const Filterable& other);
    Filterable& operator=(const Filterable& other);
    // Releases the reference; the last one deletes the body.
    ~Filterable();

    int isValid() const { return _body != nullptr; }
    const CvFilterableBody* body() const { return _body; }

    // Forwarders to the body; the handle must be valid.
    RWEString idValue() const;
    CvValue idAttribute() const;
    CvValue attrGet(const char* name) const;
    CvValue attrGet(const int index) const;
    CvValue specAttrGet(TraversalSpec& spec, int depth, int resolveSpecial) const;
    // The body specAttrGet() wraps, without taking a reference (see CvScalar::read).
    inline CvValueBody* specAttrBody(TraversalSpec& spec, int depth, int resolveSpecial) const;
    // See CvFilterableBody::ownValues.
    inline const CvValue* ownValues(int& count) const;
    // See CvFilterableBody::ownNumber and ownNumbers.
    inline CvScalar::Kind ownNumber(int index, int& i, double& d) const;
    inline void ownNumbers(const int* indexes, int count, CvOwnNumber* out) const;
    // See CvFilterableBody::ownText.
    inline int ownText(int index, RWEString& out) const;
    int attrIndex(const char* name) const;
    int attrExists(const char* name) const;
    int nAttributes() const;
    FilterableCollection* collection() const;
    int specAttrsGet(TraversalSpec& spec, CvValueCollection& values, int depth,
                     int resolveSpecial) const;
    int filterablesGet(TraversalSpec& spec, RWEUniqueInsertor& out, int depth,
                       int resolveSpecial) const;
    // An invalid handle when the path reaches no object.
    Filterable filterableGet(TraversalSpec& spec, int depth, int resolveSpecial) const;

  private:
    CvFilterableBody* _body;
};

class CvFilterableBody : public RWCollectable {
  public:
    // Created without references: the first handle owns it.
    CvFilterableBody() = default;
    ~CvFilterableBody() override;

    virtual RWEString idValue() const = 0;
    virtual CvValueBody* idAttribute() const = 0;
    virtual CvValueBody* attrGet(const char* name) = 0;
    virtual CvValueBody* attrGet(const int index) = 0;
    virtual int attrIndex(const char* name) = 0;
    virtual int attrExists(const char* name) = 0;
    virtual int nAttributes() = 0;
    virtual FilterableCollection* collection() = 0;
    // Paths over attributes only: the attribute at the path's index when `depth` equals
    // the number of steps; otherwise null, respectively a CvException.
    virtual CvValueBody* specAttrGet(TraversalSpec& spec, int depth, int resolveSpecial);
    virtual int specAttrsGet(TraversalSpec& spec, CvValueCollection& values, int depth,
                             int resolveSpecial);
    // The object's own attribute values by index, for models that keep them in one table:
    // for every index below `count`, what specAttrGet() answers for a path without steps.
    // Null with `count` 0 (the default) for models that keep them otherwise. Compiled
    // expressions ask once per evaluation, not once per attribute read.
    virtual const CvValue* ownValues(int& count) {
        count = 0;
        return nullptr;
    }
    // The own attribute at `index` read as a number without a value body, for models
    // that keep plain cells: Int with `i` or Double with `d` where attrGet(index) would
    // give a non-null INT or DOUBLE body whose operators give the literal INT or DOUBLE
    // body's results in everything the typed evaluation computes (arithmetic without %
    // and ^, comparisons, truth; division by zero is always left to the bodies); Null for
    // a null value; Boxed (the default) where the body must be asked.
    virtual CvScalar::Kind ownNumber(int, int&, double&) { return CvScalar::Boxed; }
    // ownNumber() of each of `count` indexes into out[k], in one call: compiled
    // expressions read every own attribute they need at once. The default asks
    // ownNumber() for each; models override it to find what the indexes share once.
    virtual void ownNumbers(const int* indexes, int count, CvOwnNumber* out);
    // The own attribute at `index` as the text valueAsString() gives of the body attrGet(index)
    // answers, read without a value body, for models that keep plain cells: 1 with the text
    // in `out`; 0, `out` untouched, where that body is missing or null; -1 (the default)
    // where the body must be asked.
    virtual int ownText(int, RWEString&) { return -1; }
    // An object without relations reaches no object: both throw CvException.
    virtual CvFilterableBody* filterableGet(TraversalSpec& spec, int depth, int resolveSpecial);
    virtual int filterablesGet(TraversalSpec& spec, RWEUniqueInsertor& out, int depth,
                               int resolveSpecial);

  protected:
    // For models whose own holders (lists of objects) share the handles' count: each
    // answers the count afterwards and never deletes the body.
    unsigned addReference() { return _references.addReference(); }
    unsigned removeReference() { return _references.removeReference(); }
    unsigned references() const { return _references.references(); }

  private:
    friend class Filterable;
    RWAtomicReferenceCount _references;
};

CvValueBody* Filterable::specAttrBody(TraversalSpec& spec, int depth, int resolveSpecial) const {
    return _body->specAttrGet(spec, depth, resolveSpecial);
}

const CvValue* Filterable::ownValues(int& count) const {
    return _body->ownValues(count);
}

CvScalar::Kind Filterable::ownNumber(int index, int& i, double& d) const {
    return _body->ownNumber(index, i, d);
}

void Filterable::ownNumbers(const int* indexes, int count, CvOwnNumber* out) const {
    _body->ownNumbers(indexes, count, out);
}

int Filterable::ownText(int index, RWEString& out) const {
    return _body->ownText(index, out);
}

class FilterableCollection : public RWCollectable, public RWTMonitor<RWMutexLock>, public RWEModel {
  public:
    FilterableCollection();
    // Announces DESTROYING first, so that cache entries anywhere that depend on this
    // collection let go of it, then destroys its own cache.
    ~FilterableCollection() override;

    virtual RWEString collectionName() const = 0;
    virtual int nFilterables() const = 0;
    virtual Filterable filterable(int index) = 0;
    virtual int attrIndex(const char* name) = 0;
    virtual AttributeType attrType(int type) = 0;
    virtual int attrExists(const char* name) = 0;
    virtual int nAttributes() = 0;
    virtual RWEString getAttrName(int index) = 0;
    virtual FilterableCollection* findCollection(const char* name) = 0;
    virtual const RWOrdered& validAttributes() const = 0;
    virtual void buildValidAttributes() = 0;
    // The path resolved against this collection (the caller owns it), or null with a
    // heading in `title` and the reason in `message` (either may be null). The base knows
    // plain attribute names only.
    virtual TraversalSpec* generateSpec(const char* path, RWEString* title, RWEString* message,
                                        int relationAsAttribute, int buildOptions, int depth);
    virtual TraversalSpec* generateSpecWithSpecial(const char* path, RWEString* title,
                                                   RWEString* message, int relationAsAttribute);
    // The end collection of the path (the base: itself for a path without steps), adding
    // the collections the path touches to `used` (may be null) once each.
    virtual FilterableCollection* followSpec(TraversalSpec& spec, int depth, RWOrdered* used,
                                             int flag);
    // The result cache; each operation holds the monitor for the table operation only.
    virtual void clearResultCache();
    // 1 and the value in `out`; 0 for an unknown or stale key (a stale entry is dropped).
    virtual int findInResultCache(RWEString key, CvValue& out);
    // 1 when stored; `collections` are the collections the value depends on.
    virtual int addToResultCache(RWEString key, CvValue value, RWOrdered& collections);
    // Non-zero while the collection is still loading: expressions compiled against it then
    // defer their type checks to first use.
    virtual int postponeExpressionBuild(RWEString text, int buildOptions);
    // Whole-collection paths; collections that make such paths override both. They never
    // change the path: every object follows it with resolveSpecial 0, which tells the
    // object that the start is already resolved.
    virtual int getAttrs(TraversalSpec& spec, CvValueCollection& values, Filter* filter);
    virtual int getFilterables(TraversalSpec& spec, RWEUniqueInsertor& out, Filter* filter);

  private:
    std::unique_ptr<RWEResizeHashTable> _resultCache;
};
