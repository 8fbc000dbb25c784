// Functions across the arguments of one call: vsum, vmin, vmax, vmean, vcount, and the
// selections vector and coalesce.
#pragma once

#include "formula/functionnode.h"

// The base: at least minimumCount arguments, no upper limit; under aggregation the
// aggregation is pushed into the arguments.
class CvExpVectorFunctionNode : public CvExpFunctionNode {
  public:
    CvExpVectorFunctionNode(const char* name, int minimumCount)
        : CvExpFunctionNode(name, minimumCount, -1, UNKNOWN) {}
    CvExpNode* warpForAggregation(CvExpNode* aggregator, RWEString path,
                                  CvExpNode* weight) override;

  protected:
    // Every argument INT or DOUBLE; the result type DOUBLE when any is DOUBLE, else INT.
    int preevalNumeric(RWEString& error, CvExpState* state, FilterableCollection* collection,
                       RWOrdered* used, int options);
    // Every later argument of the type of the one at `first`, which becomes the result type;
    // from 0, after the base pre-evaluation (a caller passing 1 has run it).
    int preevalSameType(int first, RWEString& error, CvExpState* state,
                        FilterableCollection* collection, RWOrdered* used, int options);
};

#define CV_EXP_VECTOR_FUNCTION(Class, id, minimum)                                               \
    class Class : public CvExpVectorFunctionNode {                                               \
      public:                                                                                    \
        explicit Class(const RWEString& name) : CvExpVectorFunctionNode(name.data(), minimum) {} \
        RWClassID isA() const override { return id; }                                            \
        CvExpNode* clone() const override { return new Class(*this); }                           \
        int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,       \
                    RWOrdered* used, int options) override;                                      \
        CvValue evaluate(Filterable* object, CvExpState* state) override;                        \
    };
CV_EXP_VECTOR_FUNCTION(CvExpVSumFunctionNode, 611, 1)
CV_EXP_VECTOR_FUNCTION(CvExpVMinFunctionNode, 670, 1)
CV_EXP_VECTOR_FUNCTION(CvExpVMaxFunctionNode, 671, 1)
CV_EXP_VECTOR_FUNCTION(CvExpVMeanFunctionNode, 672, 1)
CV_EXP_VECTOR_FUNCTION(CvExpVCountFunctionNode, 673, 1)
CV_EXP_VECTOR_FUNCTION(CvExpVIndexFunctionNode, 599, 2)
CV_EXP_VECTOR_FUNCTION(CvExpVCoalesceFunctionNode, 674, 2)
#undef CV_EXP_VECTOR_FUNCTION
