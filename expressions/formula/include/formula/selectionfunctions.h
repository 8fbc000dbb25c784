// Selection functions of the "System" group: decode, inGroup and inRange.
#pragma once

#include <memory>

#include "formula/functionnode.h"

// "decode"(V, T0, A0, T1, A1, ... [, default]): the result paired with the first test
// equal to V, else the default, else null.
class CvExpDecodeFunctionNode : public CvExpFunctionNode {
  public:
    explicit CvExpDecodeFunctionNode(const char* name) : CvExpFunctionNode(name, 3, -1, UNKNOWN) {}
    RWClassID isA() const override { return 529; }
    CvExpNode* clone() const override { return new CvExpDecodeFunctionNode(*this); }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluate(Filterable* object, CvExpState* state) override;
    // An even argument count ends with a default.
    virtual bool hasDefault() const { return entries() % 2 == 0; }
};

// "inGroup"(A, T1, ..., Tn): 1 when A equals one of the group values, else 0. Constant
// group values are looked up in a set built once at optimisation.
class CvExpInGroupFunctionNode : public CvExpFunctionNode {
  public:
    explicit CvExpInGroupFunctionNode(const char* name);
    // A copy builds its own set at its next optimisation.
    CvExpInGroupFunctionNode(const CvExpInGroupFunctionNode& other);
    ~CvExpInGroupFunctionNode() override;
    RWClassID isA() const override { return 613; }
    CvExpNode* clone() const override { return new CvExpInGroupFunctionNode(*this); }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    int optimise(CvExpState* state) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;

  private:
    struct Lookup;
    std::unique_ptr<Lookup> _lookup;
    int _keyType = 0;
};

// "inRange"(A, L, U): 1 when L <= A <= U, else 0; never null.
class CvExpInRangeFunctionNode : public CvExpFunctionNode {
  public:
    explicit CvExpInRangeFunctionNode(const char* name) : CvExpFunctionNode(name, 3, 0, INT) {}
    CvExpNode* clone() const override { return new CvExpInRangeFunctionNode(*this); }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
};
