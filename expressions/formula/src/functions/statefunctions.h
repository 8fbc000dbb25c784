// Functions that read a number a program has put into the expression's run state, by slot.
// Not in the function table; programs construct them and place them in trees.
#pragma once

#include "formula/functionnode.h"

// Reads slot `stateIndex` at every evaluation; never folded, and rewritten for
// aggregation like an attribute value. A missing state, slot or number throws CvException.
class CvExpStaticStateFunction : public CvExpFunctionNode {
  public:
    CvExpStaticStateFunction(const RWEString& name, int stateIndex, AttributeType type)
        : CvExpFunctionNode(name.data(), 0, 0, type), _stateIndex(stateIndex) {}
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
    // Marks the node linear; never folds it.
    int optimise(CvExpState* state) override;
    void initialiseRun(CvExpState*) override {}
    int stateIndex() const { return _stateIndex; }

  protected:
    // The value of the slot's item, or null when it holds no number of this kind.
    virtual CvValue read(RWCollectable* item) const = 0;
    virtual const char* className() const = 0;

  private:
    int _stateIndex;
};

// A collectable double (RWECollectableDouble) as a DOUBLE.
class CvExpStaticDoubleFunction : public CvExpStaticStateFunction {
  public:
    CvExpStaticDoubleFunction(const RWEString& name, int stateIndex)
        : CvExpStaticStateFunction(name, stateIndex, DOUBLE) {}
    RWClassID isA() const override { return 610; }
    CvExpNode* clone() const override { return new CvExpStaticDoubleFunction(*this); }

  protected:
    CvValue read(RWCollectable* item) const override;
    const char* className() const override { return "CvExpStaticDoubleFunction"; }
};

// A collectable integer (RWCollectableInt) as an INT.
class CvExpStaticIntFunction : public CvExpStaticStateFunction {
  public:
    CvExpStaticIntFunction(const RWEString& name, int stateIndex)
        : CvExpStaticStateFunction(name, stateIndex, INT) {}
    RWClassID isA() const override { return 609; }
    CvExpNode* clone() const override { return new CvExpStaticIntFunction(*this); }

  protected:
    CvValue read(RWCollectable* item) const override;
    const char* className() const override { return "CvExpStaticIntFunction"; }
};
