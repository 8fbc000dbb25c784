#include "perftable/placeholder.h"

#include <typeinfo>

#include "formula/attrnode.h"
#include "formula/expression.h"
#include "formula/expstate.h"
#include "formula/filterable.h"
#include "formula/traversal.h"
#include "tracelog/trace.h"

namespace {

CvEnvironment placeholderTrace("CV_TRACE_PERFORM_PLACEHOLDER");

}  // namespace

PerformPlaceholder::PerformPlaceholder(CvExpression* expression) : _expression(expression) {}

PerformPlaceholder::PerformPlaceholder(const char* text) : _expression(nullptr), _literal(text) {}

PerformPlaceholder::~PerformPlaceholder() {
    delete _expression;
}

FilterableCollection* PerformPlaceholder::filterableCollection() const {
    return _expression ? _expression->collection() : nullptr;
}

void PerformPlaceholder::collectionsUsed(RWOrdered& collections) const {
    FilterableCollection* collection = filterableCollection();
    if (collection && !collections.contains(collection)) collections.insert(collection);
}

int PerformPlaceholder::evaluate(RWEString& result, Filterable* object, CvExpState* state) const {
    if (!_expression) {
        result = _literal;
        return _literal.isNull() ? 0 : 1;
    }
    const bool trace = placeholderTrace.intValue() != 0;
    if (trace)
        CvTraceStatic::output("PerformPlaceholder::expression", _expression->asString(0).data());
    int answer = 0;
    {
        const CvValue value = _expression->evaluate(object, state);
        if (value.body() && !value.body()->isNull()) {
            value.body()->valueAsString(result);
            answer = 1;
        }
    }
    if (trace) CvTraceStatic::output("PerformPlaceholder::result", result.data());
    return answer;
}

int PerformPlaceholder::ownAttributeIndex() const {
    const CvExpression* e = _expression;
    if (!e || typeid(*e) != typeid(CvExpression) || !e->isValid() || e->postponed() || e->isConstant())
        return -1;
    const auto* node = dynamic_cast<const CvExpFilterableAttrNode*>(e->root());
    const TraversalSpec* spec = node ? node->plainSpec() : nullptr;
    if (!spec || node->calculation() || spec->nAssociations() != 0 || spec->special() != 0 ||
        spec->isMultiple() || spec->filter() || spec->fromCollection() || !spec->specifiesAttr())
        return -1;
    return spec->attrIndex();
}

int PerformPlaceholder::evaluateOwn(int index, RWEString& result, Filterable* object) const {
    if (index >= 0 && object && object->isValid() && placeholderTrace.intValue() == 0) {
        const int answer = object->ownText(index, result);
        if (answer >= 0) return answer;
    }
    return evaluate(result, object, nullptr);
}

PerformEvaluationContext::PerformEvaluationContext(FilterableCollection* collection,
                                                   unsigned capacity)
    : _state(new CvExpState(nullptr)),
      _filterables(capacity, BasicIncrementer::global()),
      _collection(collection) {}

PerformEvaluationContext::~PerformEvaluationContext() {
    delete _state;
    _filterables.clear();
}

void PerformEvaluationContext::add(CvFilterableBody* object) {
    _filterables.insert(object);
}

CvFilterableBody* PerformEvaluationContext::body(int i) const {
    return static_cast<CvFilterableBody*>(_filterables[static_cast<size_t>(i)]);
}
