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

class CvExpVSumFunctionNode
    : public CvExpFunctionClass<CvExpVSumFunctionNode, CvExpVectorFunctionNode, 611> {
  public:
    explicit CvExpVSumFunctionNode(const RWEString& name) : CvExpFunctionClass(name.data(), 1) {}
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
};

class CvExpVMinFunctionNode
    : public CvExpFunctionClass<CvExpVMinFunctionNode, CvExpVectorFunctionNode, 670> {
  public:
    explicit CvExpVMinFunctionNode(const RWEString& name) : CvExpFunctionClass(name.data(), 1) {}
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
};

class CvExpVMaxFunctionNode
    : public CvExpFunctionClass<CvExpVMaxFunctionNode, CvExpVectorFunctionNode, 671> {
  public:
    explicit CvExpVMaxFunctionNode(const RWEString& name) : CvExpFunctionClass(name.data(), 1) {}
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
};

class CvExpVMeanFunctionNode
    : public CvExpFunctionClass<CvExpVMeanFunctionNode, CvExpVectorFunctionNode, 672> {
  public:
    explicit CvExpVMeanFunctionNode(const RWEString& name) : CvExpFunctionClass(name.data(), 1) {}
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
};

class CvExpVCountFunctionNode
    : public CvExpFunctionClass<CvExpVCountFunctionNode, CvExpVectorFunctionNode, 673> {
  public:
    explicit CvExpVCountFunctionNode(const RWEString& name) : CvExpFunctionClass(name.data(), 1) {}
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
};

class CvExpVIndexFunctionNode
    : public CvExpFunctionClass<CvExpVIndexFunctionNode, CvExpVectorFunctionNode, 599> {
  public:
    explicit CvExpVIndexFunctionNode(const RWEString& name) : CvExpFunctionClass(name.data(), 2) {
        _strictArgs = 1;
    }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
};

class CvExpVCoalesceFunctionNode
    : public CvExpFunctionClass<CvExpVCoalesceFunctionNode, CvExpVectorFunctionNode, 674> {
  public:
    explicit CvExpVCoalesceFunctionNode(const RWEString& name)
        : CvExpFunctionClass(name.data(), 2) {}
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
};
