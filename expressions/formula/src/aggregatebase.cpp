#include <cmath>
#include <cstdint>
#include <memory>

#include "formula/aggregatefunctions.h"
#include "formula/attrnode.h"
#include "formula/filterable.h"
#include "formula/literals.h"
#include "kit/collections.h"
#include "relationsupport.h"

namespace {
bool isList(const CvExpNode* node) {
    return node->returnType() == LIST;
}
}  // namespace

int cvExpIsAttrNode(const CvExpNode* node) {
    return node && node->nodeType() == 55;
}

int cvExpCheckRelationArg(const CvExpFunctionNode& call, int index, RWEString& error) {
    const CvExpNode* node = index >= 0 && index < call.entries() ? call.arg(index) : nullptr;
    if (cvExpIsAttrNode(node) && node->isA() == CvExpClassId::FilterableAttrNode &&
        !cvExpPathInfo(node).specifiesAttr)
        return 1;
    error = RWEString("Argument Type Mismatch: Function ") + call.name() +
            "(). RELATION expected, not " +
            (node ? node->returnTypeAsString() : CvValue::toString(UNKNOWN)) + ".\n" +
            call.asString();
    return 0;
}

void cvExpOptimiseArgs(CvExpFunctionNode& call, CvExpState* state) {
    for (int i = 0; i < call.entries(); ++i) {
        CvExpNode* a = call.arg(i);
        a->optimise(state);
        if (a->isLinearPolynomial()) a->setMaxLinearPolynomial();
    }
}

// --- CvExpObjectGatherer -----------------------------------------------------------------

CvExpObjectGatherer::CvExpObjectGatherer() = default;

namespace {
size_t slotOf(const RWCollectable* item, size_t mask) {
    // Fibonacci hashing of the address; the low bits of heap addresses carry little.
    const auto bits = reinterpret_cast<std::uintptr_t>(item);
    return static_cast<size_t>((bits * UINT64_C(0x9E3779B97F4A7C15)) >> 20) & mask;
}
}  // namespace

RWCollectable* CvExpObjectGatherer::insertunique(RWCollectable* item) {
    if (!item) return nullptr;
    const size_t mask = _size - 1;
    for (size_t i = slotOf(item, mask);; i = (i + 1) & mask) {
        if (_slots[i] == item) return item;
        if (!_slots[i]) {
            _slots[i] = item;
            _order.push_back(item);
            if (_order.size() * 2 > _size) grow();
            return item;
        }
    }
}

void CvExpObjectGatherer::grow() {
    std::vector<RWCollectable*> slots(_size * 2, nullptr);
    const size_t mask = slots.size() - 1;
    for (RWCollectable* item : _order) {
        size_t i = slotOf(item, mask);
        while (slots[i]) i = (i + 1) & mask;
        slots[i] = item;
    }
    _grown.swap(slots);
    _slots = _grown.data();
    _size = _grown.size();
}

int CvExpObjectGatherer::gather(const Filterable& object, TraversalSpec& path) {
    return object.filterablesGet(path, *this, 0, 1);
}

// --- accumulators ------------------------------------------------------------------------

CvExpFiltBaseAccumulator::~CvExpFiltBaseAccumulator() = default;

void CvExpSumAccumulator::accumulate(const CvValue& value) {
    ++_count;
    _sum += value.getDouble();
}

CvValue CvExpSumAccumulator::result() {
    if (_count <= 0) return CvValue();
    if (_mode == mean) return CvValue(new CvExpDoubleAttr(_sum / _count));
    return sumValue(_sum, _mode == integerSum);
}

CvValue CvExpSumAccumulator::sumValue(double sum, bool integer) {
    if (integer && sum >= -2147483644.0 && sum <= 2147483647.0)
        return CvValue(new CvExpIntAttr(static_cast<int>(sum)));
    return CvValue(new CvExpDoubleAttr(sum));
}

void CvExpMinMaxAccumulator::accumulate(const CvValue& value) {
    if (_count++ == 0) {
        _value = value;
        return;
    }
    const CvValue beats = _min ? value.LT(_value) : value.GT(_value);
    if (!beats.isNull() && beats.getInt() == 1) _value = value;
}

void CvExpVarianceAccumulator::accumulate(const CvValue& value) {
    const double x = value.getDouble();
    ++_count;
    const double before = x - _mean;
    _mean += before / _count;
    _squares += before * (x - _mean);
}

CvValue CvExpVarianceAccumulator::result() {
    if (_count <= 0) return CvValue();
    double v = _squares / _count;
    if (v < 0.0) v = 0.0;
    if (_stdDev) v = v > 0.0 ? std::sqrt(v) : 0.0;
    return CvValue(new CvExpDoubleAttr(v));
}

// --- CvExpFiltBaseFunctionNode -----------------------------------------------------------

int CvExpFiltBaseFunctionNode::preeval(RWEString& error, CvExpState*, FilterableCollection*,
                                       RWOrdered*, int) {
    if (!checkNumArgs(error)) return 0;
    if (!entries() || isList(arg(0)) || cvExpIsAttrNode(arg(0))) return 1;
    error = RWEString("Argument Type Mismatch: Function ") + name() +
            "(). First argument must be a relation, list and/or  attribute specifier.\n" +
            asString();
    return 0;
}

int CvExpFiltBaseFunctionNode::checkForRelation(int index, RWEString& error, int allowMany) {
    if (index < 0 || index >= entries() || !cvExpIsAttrNode(arg(index))) return 1;
    const CvExpPathInfo path = cvExpPathInfo(arg(index));
    if (path.specifiesAttr) {
        error = RWEString("Argument Type Mismatch: Function ") + name() +
                "(). RELATION expected, not " + arg(index)->returnTypeAsString() + ".\n" +
                asString();
        return 0;
    }
    if (allowMany || !path.isMultiple) return 1;
    error = RWEString("Argument Type Mismatch: Function ") + name() +
            "(). relation of cardinality 1 expected.\n" + asString();
    return 0;
}

int CvExpFiltBaseFunctionNode::optimise(CvExpState* state) {
    cvExpOptimiseArgs(*this, state);
    setProtectedExpression();
    return isConstant();
}

int CvExpFiltBaseFunctionNode::firstArgIsList() const {
    return entries() && isList(arg(0));
}

int CvExpFiltBaseFunctionNode::firstArgIsRelation() const {
    if (!firstArgIsAttr()) return 0;
    const CvExpPathInfo path = cvExpPathInfo(arg(0));
    return path.spec && !path.specifiesAttr;
}

int CvExpFiltBaseFunctionNode::firstArgIsAttr() const {
    return entries() && cvExpIsAttrNode(arg(0));
}

FilterableCollection* CvExpFiltBaseFunctionNode::listEndCollection() const {
    return firstArgIsList() ? arg(0)->endCollection() : nullptr;
}

CvExpFilterableAttrNode* CvExpFiltBaseFunctionNode::attrArg() const {
    return firstArgIsAttr() ? dynamic_cast<CvExpFilterableAttrNode*>(arg(0)) : nullptr;
}

int CvExpFiltBaseFunctionNode::isPackageWide() const {
    return firstArgIsAttr() && cvExpPathInfo(arg(0)).packageWide;
}

CvValue CvExpFiltBaseFunctionNode::cachedWhenPackageWide(Filterable* object,
                                                         const CvValue& result) {
    if (isPackageWide()) addToCache(object, result);
    return result;
}

// --- CvExpFiltListFunctionNode -----------------------------------------------------------

int CvExpFiltListFunctionNode::preeval(RWEString& error, CvExpState* state,
                                       FilterableCollection* collection, RWOrdered* used,
                                       int options) {
    if (!CvExpFiltBaseFunctionNode::preeval(error, state, collection, used, options)) return 0;
    const bool list = isList(arg(0));
    const bool withE = entries() > 1;
    int result =
        preevalArg(0, error, state, collection, used, withE && !list ? (options | 16) : options);
    if (!result) return 0;
    if (withE) {
        if (!list && !checkForRelation(0, error, 1)) return 0;
        FilterableCollection* end =
            list ? arg(0)->endCollection() : cvExpPathInfo(arg(0)).endCollection;
        result = preevalArg(1, error, state, end, used, options);
        if (!result) return 0;
    } else if (list) {
        // A list holds objects, not values: without E there is nothing to aggregate.
        error = RWEString("Argument Type Mismatch: Function ") + name() +
                "(). EXPRESSION expected after a LIST argument.\n" + asString();
        return 0;
    }
    if (getArgAttrType() == RELATION) {
        error = RWEString("Argument Type Mismatch: Function ") + name() +
                "(). ATTRIBUTE expected, not RELATION.\n" + asString();
        return 0;
    }
    return result;
}

AttributeType CvExpFiltListFunctionNode::getArgAttrType() {
    if (entries() > 1) return arg(1)->returnType();
    if (entries() == 1) {
        const CvExpPathInfo path = cvExpPathInfo(arg(0));
        if (path.spec) return path.attrType;
    }
    return UNKNOWN;
}

int CvExpFiltListFunctionNode::requireNumeric(RWEString& error) {
    const AttributeType type = getArgAttrType();
    if (CvValue::isNumericType(type)) return 1;
    error = RWEString("Argument Type Mismatch: Function ") + name() +
            "() can only work on NUMERIC attributes, not " + CvValue::toString(type) + ".\n" +
            asString();
    return 0;
}

namespace {
// Delivers the objects related to `object` (over R's path, or held by R's LIST value) to
// `out`.
void deliverRelated(CvExpFunctionNode& node, Filterable* object, CvExpState* state,
                    RWEUniqueInsertor& out) {
    if (isList(node.arg(0))) {
        const CvValue list = node.evaluateArg(0, object, state);
        if (!list.isNull()) list.fetchFilterables(out);
        return;
    }
    const CvExpPathInfo path = cvExpPathInfo(node.arg(0));
    if (path.spec && object && object->isValid()) object->filterablesGet(*path.spec, out, 0, 1);
}
}  // namespace

int CvExpFiltListFunctionNode::getAttributeList(CvValueCollection& values, Filterable* object,
                                                CvExpState* state) {
    if (!entries()) return values.entries();
    if (entries() == 1) {
        const CvExpPathInfo path = cvExpPathInfo(arg(0));
        if (path.spec && object && object->isValid())
            object->specAttrsGet(*path.spec, values, 0, 1);
        return values.entries();
    }
    CvExpGetAttributeApply apply(&values, arg(1), state);
    deliverRelated(*this, object, state, apply);
    return values.entries();
}

int CvExpFiltListFunctionNode::accumulateAttributeList(CvExpFiltBaseAccumulator& accumulator,
                                                       Filterable* object, CvExpState* state) {
    if (entries() < 2) return 1;
    CvExpAccumulateAttributeApply apply(&accumulator, arg(1), state);
    deliverRelated(*this, object, state, apply);
    return 1;
}

CvValue CvExpFiltListFunctionNode::evaluateCall(const CvValue*, Filterable* object,
                                                CvExpState* state) {
    return doEvaluate(object, state);
}

CvValue CvExpFiltListFunctionNode::doEvaluate(Filterable* object, CvExpState* state) {
    CvValueList values(64);
    const CvValue result =
        getAttributeList(values, object, state) ? evaluateList(values, object) : CvValue();
    return cachedWhenPackageWide(object, result);
}

CvValue CvExpFiltListFunctionNode::doAccumulateEvaluate(CvExpFiltBaseAccumulator& accumulator,
                                                        Filterable* object, CvExpState* state) {
    CvValue result;
    if (entries() > 1) {
        accumulateAttributeList(accumulator, object, state);
        result = accumulator.result();
    } else if (entries() == 1) {
        CvValueList values(64);
        if (getAttributeList(values, object, state)) result = evaluateList(values, object);
    }
    return cachedWhenPackageWide(object, result);
}

void CvExpFiltListFunctionNode::collectionsUsed(FilterableCollection& collection, RWOrdered& used) {
    if (!entries()) return;
    arg(0)->collectionsUsed(collection, used);
    if (entries() < 2) return;
    FilterableCollection* end =
        isList(arg(0)) ? arg(0)->endCollection() : cvExpPathInfo(arg(0)).endCollection;
    if (end) arg(1)->collectionsUsed(*end, used);
}

CvExpNode* CvExpFiltListFunctionNode::warpForAggregation(CvExpNode* aggregator, RWEString path,
                                                         CvExpNode* weight) {
    if (entries() < 2 || isList(arg(0))) return clone();
    const RWEString qualified =
        path.isNull() ? arg(0)->asString() : path + "." + arg(0)->asString();
    return cloneAggregator(qualified, arg(1)->warpForAggregation(aggregator, RWEString(), weight));
}

CvExpNode* CvExpFiltListFunctionNode::overPath(CvExpFunctionNode* fresh, const RWEString& path,
                                               CvExpNode* argument) {
    std::unique_ptr<CvExpFunctionNode> node(fresh);
    std::unique_ptr<CvExpNode> taken(argument);
    if (path.isNull()) return node.release();
    RWOrdered args;
    args.insert(new CvExpFilterableAttrNode(path.data(), nullptr));
    if (taken) args.insert(taken.release());
    node->init(args);
    return node.release();
}

CvExpNode* CvExpFiltListFunctionNode::constantOrOverPath(CvExpFunctionNode* fresh,
                                                         const RWEString& path,
                                                         CvExpNode* argument) {
    if (path.isNull() || !argument || !argument->isConstant())
        return overPath(fresh, path, argument);
    delete fresh;
    return argument;
}
