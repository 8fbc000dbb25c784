// "protect" and "elemprotect", which keep their argument whole when an expression is
// rewritten for aggregated data, and "percent".
#pragma once

#include "formula/functionnode.h"

// "protect"(E): E's value. Rewritten with a path, it becomes the aggregator's node around
// E rewritten without one: the aggregate of E taken whole.
class CvExpProtectFunctionNode : public CvExpFunctionNode {
  public:
    CvExpProtectFunctionNode() : CvExpFunctionNode("protect", 1, 0, UNKNOWN) {}
    RWClassID isA() const override { return 618; }
    CvExpNode* clone() const override { return new CvExpProtectFunctionNode(*this); }
    CvExpNode* warpForAggregation(CvExpNode* aggregator, RWEString path,
                                  CvExpNode* weight) override;
    // Constant when E is; linear (and max-linear) when E is; always protected.
    int optimise(CvExpState* state) override;
    // E's value, also when the node is constant.
    CvValue evaluate(Filterable* object, CvExpState* state) override;
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;

  protected:
    explicit CvExpProtectFunctionNode(const char* name) : CvExpFunctionNode(name, 1, 0, UNKNOWN) {}
    // A new node of this class without arguments.
    virtual CvExpProtectFunctionNode* fresh() const { return new CvExpProtectFunctionNode(); }
};

// "elemprotect"(E): the same as "protect" under its own key.
class CvExpElemProtectFunctionNode : public CvExpProtectFunctionNode {
  public:
    CvExpElemProtectFunctionNode() : CvExpProtectFunctionNode("elemprotect") {}
    RWClassID isA() const override { return 679; }
    CvExpNode* clone() const override { return new CvExpElemProtectFunctionNode(*this); }

  protected:
    CvExpProtectFunctionNode* fresh() const override { return new CvExpElemProtectFunctionNode(); }
};

// "percent"(A, B [, C]): A / B * 100.0; when B is null or 0.0, or A is null, C (0.0 when
// absent or null). Never null.
class CvExpPercentFunctionNode : public CvExpFunctionNode {
  public:
    explicit CvExpPercentFunctionNode(const char* name) : CvExpFunctionNode(name, 2, 1, DOUBLE) {}
    CvExpNode* clone() const override { return new CvExpPercentFunctionNode(*this); }
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
};
