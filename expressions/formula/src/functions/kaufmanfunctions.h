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
    CvValue evaluate(Filterable* object, CvExpState* state) override;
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

// The key and configuration come from the class; its model operation from kaufmanEvaluate.
#define CV_EXP_KAUFMAN_ROBERTS(Class, id, key, type, fixed, indexArg, capacityArg, probArg) \
    class Class : public CvExpKaufmanRoberts {                                              \
      public:                                                                               \
        Class() : CvExpKaufmanRoberts(key, type, fixed, indexArg, capacityArg, probArg) {}  \
        RWClassID isA() const override { return id; }                                       \
        CvExpNode* clone() const override { return new Class(*this); }                      \
        CvValue kaufmanEvaluate(CvKaufmanRoberts& model, CvValue& index, CvValue& capacity, \
                                CvValue& probability) override;                             \
    };

// "KaufmanMinC"(INDEX, P, pairs): the least capacity at which class INDEX is blocked less
// than P.
CV_EXP_KAUFMAN_ROBERTS(CvExpKaufmanRobertsMinC, 666, "KaufmanMinC", INT, 2, 0, -1, 1)
// "KaufmanAllC"(P, pairs): the least capacity at which every class is blocked less than P.
CV_EXP_KAUFMAN_ROBERTS(CvExpKaufmanRobertsAllC, 667, "KaufmanAllC", INT, 1, -1, -1, 0)
// "KaufmanPB"(INDEX, C, pairs): the blocking of class INDEX on a link of capacity C.
CV_EXP_KAUFMAN_ROBERTS(CvExpKaufmanRobertsPB, 668, "KaufmanPB", DOUBLE, 2, 0, 1, -1)
// "KaufmanMaxPB"(C, pairs): the greatest blocking of any class on a link of capacity C.
CV_EXP_KAUFMAN_ROBERTS(CvExpKaufmanRobertsMaxPB, 669, "KaufmanMaxPB", DOUBLE, 1, -1, 0, -1)
#undef CV_EXP_KAUFMAN_ROBERTS
