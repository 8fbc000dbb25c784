// Attribute paths through relations: TraversalSpec (a resolved path), FilteredAssociation
// (one relation step with an optional filter) and Filter (a compiled expression used as a
// numeric predicate on objects).
//
// Path syntax: elements separated by "."; each element a name optionally followed by a
// filter in square brackets (name[filter]); every element but the last names a relation.
// The static helpers of TraversalSpec split a path the way every collection does.
#pragma once

#include <cstdint>
#include <memory>

#include "formula/expression.h"
#include "kit/collections.h"
#include "kit/collectable.h"
#include "kitext/rwestring.h"

class CvExpState;
class CvExpVisitor;
class CvExpVisitorConst;
class Filterable;
class FilterableCollection;
class RWOrdered;

// A compiled expression that decides objects: 1 passes, 0 does not, -1 the filter is
// invalid. Callers keep an object only when apply answers 1.
class Filter : public CvExpression {
  public:
    // Compiles `text` against the collection; a text that does not return a number makes
    // the filter invalid.
    Filter(FilterableCollection& collection, const RWEString& text, RWOrdered* used,
           int buildOptions, CvExpState* state);
    Filter(const Filter& other);
    ~Filter() override;

    Filter* clone() const override { return new Filter(*this); }
    virtual int apply(Filterable object);
    // The error text (empty when valid) and the validity.
    virtual int valid(RWEString& message);
    RWEString errormessage() const { return errorString(); }

  private:
    // Invalid with the "must return a numeric value" text unless the type is numeric.
    int checkNumeric();
};

// One relation step: the relation's index in the collection where the step starts.
class FilteredAssociation : public RWCollectableInt {
  public:
    // Takes the filter (may be null).
    FilteredAssociation(int relationIndex, Filter* filter);
    FilteredAssociation(const FilteredAssociation& other);
    FilteredAssociation& operator=(const FilteredAssociation&) = delete;
    ~FilteredAssociation() override;

    int relationIndex() const { return value(); }
    Filter* filter() const { return _filter.get(); }
    void collectionsUsed(RWOrdered& used);

  private:
    std::unique_ptr<Filter> _filter;
};

class TraversalSpec : public RWCollectable {
  public:
    // Empty path on `collection` (start and end); room for `capacity` steps when positive.
    TraversalSpec(FilterableCollection* collection, int capacity);
    TraversalSpec(const TraversalSpec& other);
    virtual TraversalSpec& operator=(const TraversalSpec& other);
    ~TraversalSpec() override;

    virtual TraversalSpec* clone() const { return new TraversalSpec(*this); }

    // Takes the filter; creates the step list (room for 3) when there is none.
    void addAssociationIndex(int relationIndex, Filter* filter, int atFront);
    // An empty name clears the name and keeps the index.
    void specifyAttr(const RWEString& name, int index);
    virtual int specifiesAttr() const { return !_attrName.isNull(); }
    const RWEString& attrName() const { return _attrName; }
    int attrIndex() const { return _attrIndex; }
    const RWEString& text() const { return _text; }
    void text(const RWEString& text) { _text = text; }
    // The steps in order, or null.
    RWOrdered* associations() const { return _associations.get(); }
    int nAssociations() const {
        return _associations ? static_cast<int>(_associations->entries()) : 0;
    }
    FilteredAssociation* association(int i) const;
    Filter* filter() const { return _filter.get(); }
    // Takes the filter (the previous one is destroyed).
    void filter(Filter* filter);

    // INCOMPARABLE without a start collection or with type 0.
    virtual AttributeType attrType() const;
    virtual int isValid() const;
    virtual int isMultiple() const { return _isMultiple; }
    virtual void isMultiple(int on) { _isMultiple = on & 1; }
    virtual unsigned type() const { return _type; }
    virtual void type(int type) { _type = static_cast<unsigned>(type) & 0xffff; }
    virtual int numeric() const { return _numeric; }
    virtual void numeric(int on) { _numeric = on & 1; }
    unsigned special() const { return _special; }
    void special(unsigned kind) { _special = kind & 0xf; }
    int fromCollection() const { return _fromCollection; }
    void fromCollection(int on) { _fromCollection = on & 1; }

    FilterableCollection* startCollection() { return _startCollection; }
    const FilterableCollection* startCollection() const { return _startCollection; }
    void startCollection(FilterableCollection* c) { _startCollection = c; }
    FilterableCollection* endCollection() { return _endCollection; }
    const FilterableCollection* endCollection() const { return _endCollection; }
    void endCollection(FilterableCollection* c) { _endCollection = c; }
    RWEString endCollectionName() const;

    // Makes this path continue `front`.
    void prepend(const TraversalSpec& front);
    // Appends a copy of every step of `steps` (nothing for null); the list must exist.
    void copyAssociations(RWOrdered* steps);
    void initialiseRun(CvExpState* state);
    virtual void traverse(CvExpVisitor& visitor);
    virtual void traverse(CvExpVisitorConst& visitor) const;
    // Throws CvException: a plain path knows nothing about time series.
    virtual int isTimeSeriesAttribute();

    int compareTo(const RWCollectable* other) const override;
    unsigned hash() const override;
    bool isEqual(const RWCollectable* other) const override;

    // The position of the "." that ends the first element of `s` (outside brackets), or
    // of the character after the "]" that closes a filter; null when the element is the
    // whole text.
    static char* token(char* s);
    static const char* token(const char* s);
    // Equal numbers of `open` and `close` characters.
    static int isBalanced(const RWEString& text, char open, char close);
    // Splits one element into name and filter text; 0 with a heading and a message (both
    // may be null) when the element is malformed.
    static int getNameAndFilter(const RWEString& text, RWEString& name, RWEString& filter,
                                RWEString* title, RWEString* message);

  private:
    void copyFrom(const TraversalSpec& other);
    void destroySteps();

    RWEString _attrName;
    int _attrIndex = -1;
    unsigned _special : 4;
    unsigned _isMultiple : 1;
    unsigned _numeric : 1;
    unsigned _fromCollection : 1;
    unsigned _type : 16;
    RWEString _text;
    std::unique_ptr<RWOrdered> _associations;  // of FilteredAssociation, owned
    std::unique_ptr<Filter> _filter;
    FilterableCollection* _startCollection;
    FilterableCollection* _endCollection;
};
