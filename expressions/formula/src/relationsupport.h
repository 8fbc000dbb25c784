// What the relation functions share: the path facts of an attribute-reference argument,
// an identity set that keeps delivery order, the visitors that evaluate an expression on
// each related object, and the accumulators of the aggregates.
#pragma once

#include <cstddef>
#include <vector>

#include "formula/aggregatefunctions.h"
#include "formula/filterable.h"
#include "kitext/incrementer.h"

class TraversalSpec;

// The facts of an attribute reference's resolved path; `spec` is null for any other node
// and for a reference not resolved yet.
struct CvExpPathInfo {
    TraversalSpec* spec = nullptr;
    int specifiesAttr = 0;
    int isMultiple = 0;
    int packageWide = 0;
    AttributeType attrType = INCOMPARABLE;
    FilterableCollection* endCollection = nullptr;
};
CvExpPathInfo cvExpPathInfo(const CvExpNode* node);
// node is an attribute-reference node (node-kind code 55).
int cvExpIsAttrNode(const CvExpNode* node);
// 1 when argument `index` of the call is an attribute reference whose path ends in a
// relation; else 0 with the "RELATION expected" message.
int cvExpCheckRelationArg(const CvExpFunctionNode& call, int index, RWEString& error);
// Optimises every argument in order, marking linear ones max-linear (which protects them).
void cvExpOptimiseArgs(CvExpFunctionNode& call, CvExpState* state);

// Holds each delivered object once, by identity, in the order of first delivery, so that
// results never depend on address hashing. Owns nothing; grows by doubling.
class CvExpObjectGatherer : public RWEUniqueInsertor {
  public:
    CvExpObjectGatherer();
    CvExpObjectGatherer(const CvExpObjectGatherer&) = delete;
    CvExpObjectGatherer& operator=(const CvExpObjectGatherer&) = delete;
    // The object already held, or the new one.
    RWCollectable* insertunique(RWCollectable* item) override;
    size_t entries() const override { return _order.size(); }
    const std::vector<RWCollectable*>& objects() const { return _order; }
    // Gathers what following `path` from `object` reaches; answers the call's result.
    int gather(const Filterable& object, TraversalSpec& path);

  private:
    void grow();
    std::vector<RWCollectable*> _order;
    // Open addressing, a power of two long: the inline slots until more are needed (most
    // gatherings hold a few objects and then need no heap for them).
    static constexpr size_t inlineSlots = 16;
    RWCollectable* _inline[inlineSlots] = {};
    std::vector<RWCollectable*> _grown;
    RWCollectable** _slots = _inline;
    size_t _size = inlineSlots;
};

// A handle on a delivered object for evaluating expressions on it.
inline Filterable cvExpHandle(RWCollectable* item) {
    return Filterable(static_cast<CvFilterableBody*>(item));
}

// Evaluates E on each delivered object and hands its non-null value to the sink: a value
// collection (CvExpGetAttributeApply) or an accumulator (CvExpAccumulateAttributeApply).
template <class Sink>
class CvExpEvaluateApply : public RWEUniqueInsertor {
  public:
    CvExpEvaluateApply(Sink* sink, CvExpNode* expression, CvExpState* state)
        : _sink(sink), _expression(expression), _state(state) {}
    RWCollectable* insertunique(RWCollectable* item) override {
        Filterable object = cvExpHandle(item);
        const CvValue value = _expression->evaluate(&object, _state);
        if (!value.isNull()) take(*_sink, value);
        return item;
    }
    size_t entries() const override { return 1; }

  private:
    static void take(CvValueCollection& values, const CvValue& v) { values.add(v); }
    static void take(CvExpFiltBaseAccumulator& accumulator, const CvValue& v) {
        accumulator.accumulate(v);
    }

    Sink* _sink;
    CvExpNode* _expression;
    CvExpState* _state;
};
using CvExpGetAttributeApply = CvExpEvaluateApply<CvValueCollection>;
using CvExpAccumulateAttributeApply = CvExpEvaluateApply<CvExpFiltBaseAccumulator>;

// Running sum and count: mode 0 an integer sum where it fits, 1 a double sum, 2 the mean.
class CvExpSumAccumulator : public CvExpFiltBaseAccumulator {
  public:
    enum Mode { integerSum = 0, doubleSum = 1, mean = 2 };
    explicit CvExpSumAccumulator(int mode) : _mode(mode) {}
    void accumulate(const CvValue& value) override;
    CvValue result() override;
    // INT when `integer` and the sum lies in -2147483644..2147483647, else DOUBLE.
    static CvValue sumValue(double sum, bool integer);

  private:
    double _sum = 0.0;
    int _count = 0;
    int _mode;
};

// The first value that no later one beats (strictly less for min, greater for max).
class CvExpMinMaxAccumulator : public CvExpFiltBaseAccumulator {
  public:
    explicit CvExpMinMaxAccumulator(int min) : _min(min) {}
    void accumulate(const CvValue& value) override;
    CvValue result() override { return _value; }

  private:
    CvValue _value;
    int _min;
    int _count = 0;
};

// Population variance by Welford's running mean and sum of squared deviations, which
// keeps its precision for values far from zero; never negative.
class CvExpVarianceAccumulator : public CvExpFiltBaseAccumulator {
  public:
    explicit CvExpVarianceAccumulator(int stdDev) : _stdDev(stdDev) {}
    void accumulate(const CvValue& value) override;
    CvValue result() override;

  private:
    double _mean = 0.0;
    double _squares = 0.0;  // sum of squared deviations from the running mean
    int _count = 0;
    int _stdDev;
};
