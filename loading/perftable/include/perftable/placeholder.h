// Placeholders compute the values of a column: a literal text, or a compiled expression
// evaluated on one object into the caller's text. PerformEvaluationContext holds what one
// collation run of one collection needs: the expression state it owns and the objects
// that take part; the contexts of the report engine derive from it and supply the run
// hooks, so it cannot be used on its own.
#pragma once

#include "formula/expstateinitializer.h"
#include "kit/collectable.h"
#include "kitext/ordered.h"
#include "kitext/rwestring.h"

class CvExpression;
class CvFilterableBody;
class FilterableCollection;
class RWOrdered;

class PerformPlaceholder : public RWCollectable {
  public:
    // Takes the expression over.
    explicit PerformPlaceholder(CvExpression* expression);
    // A null text stands for the empty one.
    explicit PerformPlaceholder(const char* text);
    PerformPlaceholder(const PerformPlaceholder&) = delete;
    PerformPlaceholder& operator=(const PerformPlaceholder&) = delete;
    ~PerformPlaceholder() override;

    int isLiteral() const { return _expression == nullptr; }
    RWEString literalName() const { return _literal; }
    CvExpression* expression() const { return _expression; }
    // The collection the expression was compiled against; null for a literal.
    FilterableCollection* filterableCollection() const;
    // Appends the expression's collection unless the list holds it already.
    void collectionsUsed(RWOrdered& collections) const;
    // The placeholder's text for `object` (the state may be null). A literal: `result`
    // becomes the text, answer 1 unless it is empty. An expression: a value that is not
    // null replaces `result` with its text and answers 1; a null value leaves `result`
    // as it was and answers 0. With CV_TRACE_PERFORM_PLACEHOLDER on, the expression and
    // the result are traced.
    int evaluate(RWEString& result, Filterable* object, CvExpState* state) const;
    // The own attribute an expression does nothing but read (no steps, no calculation, no
    // filter), as its index for CvFilterableBody::ownText; -1 for any other placeholder.
    // Asked once the expression is compiled (after a first evaluation).
    int ownAttributeIndex() const;
    // evaluate(result, object, nullptr) of a placeholder whose ownAttributeIndex() is
    // `index`, the text read without a value body where the object's model can.
    int evaluateOwn(int index, RWEString& result, Filterable* object) const;

  private:
    CvExpression* _expression;
    RWEString _literal;
};

class PerformEvaluationContext : public CvExpStateInitializer {
  public:
    // The objects list starts with room for `capacity` objects.
    explicit PerformEvaluationContext(FilterableCollection* collection, unsigned capacity = 64);
    PerformEvaluationContext(const PerformEvaluationContext&) = delete;
    PerformEvaluationContext& operator=(const PerformEvaluationContext&) = delete;
    // Deletes the state; the objects are not owned.
    ~PerformEvaluationContext() override;

    // The same object added twice is listed twice.
    void add(CvFilterableBody* object);
    int nFilterables() const { return static_cast<int>(_filterables.entries()); }
    // Unchecked: i below nFilterables().
    CvFilterableBody* body(int i) const;
    FilterableCollection* collection() const { return _collection; }
    CvExpState* theState() override { return _state; }
    // Only the very same context is equal.
    bool operator==(const PerformEvaluationContext& other) const { return this == &other; }

  private:
    CvExpState* _state;
    RWEOrdered _filterables;
    FilterableCollection* _collection;
};
