// The Kaufman-Roberts functions of the "Traffic" group: capacity and blocking of one link
// shared by several service classes. After the fixed leading arguments come 1 to 11 pairs
// (A DOUBLE traffic, limited to 0.0..1.0; B INT service class, a negative one read as 0).
// A pair with a null member is left out, so INDEX counts the pairs kept.
//
// Nothing is reported while evaluating: a null fixed argument, no pair kept, an INDEX not
// below the pairs kept, a P outside 0.0..1.0 or a formula refusing its parameters gives
// null.
#pragma once

#include "formula/mathfunctions.h"

class CvKaufmanRoberts;

class CvExpKaufmanRoberts : public CvExpNumericFunctionNode {
  public:
    // Positions count from 0; -1 when the function has no such argument.
    CvExpKaufmanRoberts(const char* name, AttributeType returnType, int fixedArgs, int indexArg,
                        int capacityArg, int probabilityArg)
        : CvExpNumericFunctionNode(name, fixedArgs + 2, 2 * (maxPairs - 1), returnType),
          _fixedArgs(fixedArgs),
          _indexArg(indexArg),
          _capacityArg(capacityArg),
          _probabilityArg(probabilityArg) {}

    // The numeric optimisation, then the whole call is protected.
    int optimise(CvExpState* state) override;
    // A copy over the maxima of the warped arguments; aggregated over the path when there
    // is one.
    CvExpNode* warpForAggregation(CvExpNode* aggregator, RWEString path, CvExpNode* unit) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;

    // The answer of the model for the fixed arguments (not null; empty for those the
    // function lacks). An INDEX has been checked against the number of classes already.
    virtual CvValue kaufmanEvaluate(CvKaufmanRoberts& model, CvValue& index, CvValue& capacity,
                                    CvValue& probability) = 0;

    static constexpr int maxPairs = 11;

  protected:
    int _fixedArgs;
    int _indexArg;
    int _capacityArg;
    int _probabilityArg;
};

// "KaufmanMinC"(INDEX, P, pairs): the least capacity at which class INDEX is blocked less
// than P.
class CvExpKaufmanRobertsMinC
    : public CvExpFunctionClass<CvExpKaufmanRobertsMinC, CvExpKaufmanRoberts, 666> {
  public:
    CvExpKaufmanRobertsMinC() : CvExpFunctionClass("KaufmanMinC", INT, 2, 0, -1, 1) {}
    CvValue kaufmanEvaluate(CvKaufmanRoberts& model, CvValue& index, CvValue& capacity,
                            CvValue& probability) override;
};

// "KaufmanAllC"(P, pairs): the least capacity at which every class is blocked less than P.
class CvExpKaufmanRobertsAllC
    : public CvExpFunctionClass<CvExpKaufmanRobertsAllC, CvExpKaufmanRoberts, 667> {
  public:
    CvExpKaufmanRobertsAllC() : CvExpFunctionClass("KaufmanAllC", INT, 1, -1, -1, 0) {}
    CvValue kaufmanEvaluate(CvKaufmanRoberts& model, CvValue& index, CvValue& capacity,
                            CvValue& probability) override;
};

// "KaufmanPB"(INDEX, C, pairs): the blocking of class INDEX on a link of capacity C.
class CvExpKaufmanRobertsPB
    : public CvExpFunctionClass<CvExpKaufmanRobertsPB, CvExpKaufmanRoberts, 668> {
  public:
    CvExpKaufmanRobertsPB() : CvExpFunctionClass("KaufmanPB", DOUBLE, 2, 0, 1, -1) {}
    CvValue kaufmanEvaluate(CvKaufmanRoberts& model, CvValue& index, CvValue& capacity,
                            CvValue& probability) override;
};

// "KaufmanMaxPB"(C, pairs): the greatest blocking of any class on a link of capacity C.
class CvExpKaufmanRobertsMaxPB
    : public CvExpFunctionClass<CvExpKaufmanRobertsMaxPB, CvExpKaufmanRoberts, 669> {
  public:
    CvExpKaufmanRobertsMaxPB() : CvExpFunctionClass("KaufmanMaxPB", DOUBLE, 1, -1, 0, -1) {}
    CvValue kaufmanEvaluate(CvKaufmanRoberts& model, CvValue& index, CvValue& capacity,
                            CvValue& probability) override;
};
