// Functions that look across a relation without computing a statistic: "bridge",
// "bridgeList", "packageName", "rankAscending"/"rankDescending", and the evaluate node
// that programs place in trees themselves.
//
// The related objects are visited once each, in the order the relation delivers them, so
// that a bridge with several matching objects answers the same in every run.
#pragma once

#include "formula/aggregatefunctions.h"

// "bridge"(local, R, remote, result): `result` on the first object over R whose `remote`
// equals `local`; null without a match.
class CvExpBridgeFunctionNode : public CvExpFunctionNode {
  public:
    explicit CvExpBridgeFunctionNode(const RWEString& name)
        : CvExpFunctionNode(name.data(), 4, 0, UNKNOWN) {}
    RWClassID isA() const override { return 605; }
    CvExpNode* clone() const override { return new CvExpBridgeFunctionNode(*this); }
    // The arguments rewritten with a "max" template (R copied); wrapped by the aggregator
    // when the path is not empty.
    CvExpNode* warpForAggregation(CvExpNode* aggregator, RWEString path,
                                  CvExpNode* weight) override;
    int optimise(CvExpState* state) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    int checkForRelation(int index, RWEString& error);
};

// "bridgeList"(local, R, remote): every object over R whose `remote` equals `local`, as a
// LIST; null (never an empty list) without a match.
class CvExpBridgeListFunctionNode : public CvExpFunctionNode {
  public:
    explicit CvExpBridgeListFunctionNode(const RWEString& name)
        : CvExpFunctionNode(name.data(), 3, 0, LIST) {}
    RWClassID isA() const override { return 606; }
    CvExpNode* clone() const override { return new CvExpBridgeListFunctionNode(*this); }
    int optimise(CvExpState* state) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
    // The package at the end of R.
    FilterableCollection* endCollection() override;
    const FilterableCollection* endCollection() const override;
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    int checkForRelation(int index, RWEString& error);
};

// "packageName"([R]): the name of the current package, or of the one at the end of R;
// fixed at pre-evaluation.
class CvExpPackageNameFunctionNode : public CvExpFiltBaseFunctionNode {
  public:
    explicit CvExpPackageNameFunctionNode(const char* name)
        : CvExpFiltBaseFunctionNode(name, 0, 1, STRING) {}
    CvExpNode* clone() const override { return new CvExpPackageNameFunctionNode(*this); }
    int optimise(CvExpState* state) override;
    CvValue evaluate(Filterable* object, CvExpState* state) override;
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
};

// "rankAscending" / "rankDescending"(A, R, B [, INCLUDE]): 1 + the number of B values
// over R below A (above A when descending); objects with a null B, or an INCLUDE of 0,
// are left out. Null for a null A or when no object is kept.
class CvExpRankFunctionNode : public CvExpFunctionNode {
  public:
    CvExpRankFunctionNode(const RWEString& name, int descending)
        : CvExpFunctionNode(name.data(), 3, 1, INT), _descending(descending) {}
    RWClassID isA() const override { return 625; }
    CvExpNode* clone() const override { return new CvExpRankFunctionNode(*this); }
    // Optimises and protects the arguments; never folds the call.
    int optimise(CvExpState* state) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    int checkForRelation(int index, RWEString& error);
    int isDescending() const { return _descending; }

  private:
    int _descending;
};

// (R, E): E evaluated on the one object that R (a to-one relation) leads to. Not in the
// function table; programs construct it under a name of their own.
class CvExpEvaluateFunctionNode : public CvExpFiltBaseFunctionNode {
  public:
    explicit CvExpEvaluateFunctionNode(const char* name)
        : CvExpFiltBaseFunctionNode(name, 1, 1, UNKNOWN) {}
    RWClassID isA() const override { return 635; }
    CvExpNode* clone() const override { return new CvExpEvaluateFunctionNode(*this); }
    // E is resolved in the package at the end of R; a call without E is refused with the
    // argument-count message.
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluate(Filterable* object, CvExpState* state) override;
    void collectionsUsed(FilterableCollection& collection, RWOrdered& used) override;
};
