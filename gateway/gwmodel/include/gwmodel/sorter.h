// DictionarySorter: orders the objects of one collection (a package of this model or of
// any other model the expression engine sees) by a priority list of expressions, each
// ascending or descending; the first expression decides and each later one only breaks
// the ties left before it. Missing (null) values come first in an ascending key and last
// in a descending one. A sort specification is read from and written as a form-file
// entry: SORT_FORMAT with one ITEM (expression text, "Ascending" or "Descending") per key.
//
// A sorter has no lock: one sorter and its expressions serve one sort at a time.
#pragma once

#include <memory>
#include <vector>

#include "formula/value.h"
#include "kit/collectable.h"
#include "kit/collections.h"
#include "kitext/rwestring.h"

class CvExpState;
class CvExpression;
class CvFilterableBody;
class CvPackage;
class FilterableCollection;
class FormFileEntry;

// One sort key: its value is the direction flag (non-zero ascending); it owns the
// expression (null only in a copy of an entry without one).
class DictionarySortEntry : public RWCollectableInt {
  public:
    DictionarySortEntry(CvExpression* expression, int ascending);
    DictionarySortEntry(const DictionarySortEntry& other);
    DictionarySortEntry& operator=(const DictionarySortEntry& other);
    ~DictionarySortEntry() override;

    // "Ascending" or "Descending".
    RWEString direction() const;
    RWEString expressionString() const;
    CvExpression* expression() const { return expression_.get(); }
    int ascending() const { return value() != 0; }

  private:
    std::unique_ptr<CvExpression> expression_;
};

class DictionarySorter : public RWCollectable {
  public:
    explicit DictionarySorter(FilterableCollection& package);
    // The same package, copies of the entries, a fresh own state.
    DictionarySorter(const DictionarySorter& other);
    // Copies the entries and takes the other's package; keeps the own state.
    DictionarySorter& operator=(const DictionarySorter& other);
    ~DictionarySorter() override;

    // The same package object and, position by position, equal texts and directions.
    bool operator==(const DictionarySorter& other) const;
    bool operator!=(const DictionarySorter& other) const { return !(*this == other); }

    RWEString packageName() const;
    FilterableCollection* package() const { return package_; }
    int entries() const { return static_cast<int>(entries_.entries()); }
    DictionarySortEntry* entry(int i) const;
    const RWOrdered& sortEntries() const { return entries_; }
    void clearAndDestroy() { entries_.clearAndDestroy(); }

    // A key compiled against the package; null when the text does not compile, with the
    // expression's error in `error`, or traced when `error` is null.
    DictionarySortEntry* addExpression(const char* text, int ascending, RWEString* error,
                                       RWOrdered* used);
    // Every ITEM child of `spec` (others are ignored, an ITEM without a text skipped);
    // 1 when all were added (a null spec too), else 0 with one message per failure in
    // `errors` (joined by newlines) or traced when `errors` is null.
    int addExpressions(FormFileEntry* spec, RWEString* errors);
    // Appends an ITEM to `entry` (a new SORT_FORMAT entry when null) and answers it.
    static FormFileEntry* addExpression(FormFileEntry* entry, const RWEString& text, int ascending);
    // The specification as a new entry owned by the caller; null without entries unless
    // `always` asks for an empty SORT_FORMAT entry.
    FormFileEntry* getExpressions(int always) const;

    void initialiseRun(CvExpState* state);
    // Reorders the objects (CvFilterableBody items of the collection). With a null state the own state is reset
    // and every expression initialised with it; a given state must have been passed to
    // initialiseRun before. Each key of each object is evaluated at most once.
    void sort(RWOrdered& objects, CvExpState* state);
    // qsort's comparison of two DictionarySortItem pointers.
    static int sortFunction(const void* a, const void* b);
    // The collections the keys use; answers the entries of `used`.
    int collectionsUsed(RWOrdered& used);

  private:
    RWOrdered entries_;  // DictionarySortEntry, owned
    FilterableCollection* package_;
    std::unique_ptr<CvExpState> state_;
};

// One object during one sort, with its key values evaluated on first need.
class DictionarySortItem {
  public:
    DictionarySortItem(DictionarySorter* sorter, CvFilterableBody* object);
    CvFilterableBody* object() const { return object_; }
    DictionarySorter* sorter() const { return sorter_; }
    // Key i of the object; a value without a body is evaluated again on the next call.
    CvValue getResult(int i, CvExpression* expression);
    // Negative when `a` comes first, positive when `b` does, 0 for a tie on every key.
    static int compare(DictionarySortItem& a, DictionarySortItem& b);

  private:
    CvFilterableBody* object_;
    std::vector<CvValue> results_;
    DictionarySorter* sorter_;
};

// What a printer asks for the order of a package's objects: a new sorter (the caller
// deletes it) or null for package order.
class DictionarySorterProvider {
  public:
    virtual ~DictionarySorterProvider();
    virtual DictionarySorter* createSorter(CvPackage& package) = 0;
};
