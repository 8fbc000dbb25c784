// Numeric function bases and the one-argument functions of the "Math" and "Trig" groups.
#pragma once

#include "formula/functionnode.h"

// Base of the multi-argument numeric functions: every argument must be numeric.
class CvExpNumericFunctionNode : public CvExpFunctionNode {
  public:
    CvExpNumericFunctionNode(const char* name, int minArgs, int optionalArgs,
                             AttributeType returnType)
        : CvExpFunctionNode(name, minArgs, optionalArgs, returnType) {}
    RWClassID isA() const override { return 601; }
    int optimise(CvExpState* state) override;
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
};

// Base of the functions of exactly one numeric argument.
class CvExpSimpleNumericFunctionNode : public CvExpFunctionNode {
  public:
    CvExpSimpleNumericFunctionNode(const char* name, AttributeType returnType)
        : CvExpFunctionNode(name, 1, 0, returnType) {}
    RWClassID isA() const override { return 573; }
    int optimise(CvExpState* state) override;
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluate(Filterable* object, CvExpState* state) override;

  protected:
    // The result for a non-null argument value; null for one outside the domain.
    virtual CvValue compute(const CvValue& argument, Filterable* object) = 0;
    // Writes "prefix + call text [+ for object id]" on standard output.
    void report(const char* prefix, Filterable* object) const;
};

#define CV_EXP_SIMPLE_NUMERIC(Class, id)                                                   \
    class Class : public CvExpSimpleNumericFunctionNode {                                  \
      public:                                                                              \
        explicit Class(const char* name) : CvExpSimpleNumericFunctionNode(name, DOUBLE) {} \
        RWClassID isA() const override { return id; }                                      \
        CvExpNode* clone() const override { return new Class(*this); }                     \
                                                                                           \
      protected:                                                                           \
        CvValue compute(const CvValue& argument, Filterable* object) override;             \
    };

// "abs" also takes its argument's type as its result type at pre-evaluation.
class CvExpAbsFunctionNode : public CvExpSimpleNumericFunctionNode {
  public:
    explicit CvExpAbsFunctionNode(const char* name)
        : CvExpSimpleNumericFunctionNode(name, DOUBLE) {}
    RWClassID isA() const override { return 554; }
    CvExpNode* clone() const override { return new CvExpAbsFunctionNode(*this); }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;

  protected:
    CvValue compute(const CvValue& argument, Filterable* object) override;
};
CV_EXP_SIMPLE_NUMERIC(CvExpFloorFunctionNode, 555)
CV_EXP_SIMPLE_NUMERIC(CvExpCeilFunctionNode, 556)
CV_EXP_SIMPLE_NUMERIC(CvExpRoundFunctionNode, 557)
CV_EXP_SIMPLE_NUMERIC(CvExpTruncFunctionNode, 558)
CV_EXP_SIMPLE_NUMERIC(CvExpLog10FunctionNode, 559)
CV_EXP_SIMPLE_NUMERIC(CvExpLogFunctionNode, 560)
CV_EXP_SIMPLE_NUMERIC(CvExpExpFunctionNode, 561)
CV_EXP_SIMPLE_NUMERIC(CvExpSqrFunctionNode, 562)
CV_EXP_SIMPLE_NUMERIC(CvExpSqrtFunctionNode, 563)
// The "Trig" group: angles in radians; arcSin and arcCos take -1.0..1.0.
CV_EXP_SIMPLE_NUMERIC(CvExpRadiansFunctionNode, 584)
CV_EXP_SIMPLE_NUMERIC(CvExpDegreesFunctionNode, 585)
CV_EXP_SIMPLE_NUMERIC(CvExpSinFunctionNode, 586)
CV_EXP_SIMPLE_NUMERIC(CvExpCosFunctionNode, 587)
CV_EXP_SIMPLE_NUMERIC(CvExpTanFunctionNode, 588)
CV_EXP_SIMPLE_NUMERIC(CvExpArcSinFunctionNode, 589)
CV_EXP_SIMPLE_NUMERIC(CvExpArcCosFunctionNode, 590)
CV_EXP_SIMPLE_NUMERIC(CvExpArcTanFunctionNode, 591)
#undef CV_EXP_SIMPLE_NUMERIC

// "pi": constant from construction; every call hands out the one shared value.
class CvExpPiFunctionNode : public CvExpFunctionNode {
  public:
    explicit CvExpPiFunctionNode(const char* name);
    RWClassID isA() const override { return 564; }
    CvExpNode* clone() const override { return new CvExpPiFunctionNode(*this); }
    CvValue evaluate(Filterable* object, CvExpState* state) override;
};

// "numToString"(N, P [, W]): N formatted with P decimals, zero-padded to width W.
class CvExpNumToStringFunctionNode : public CvExpFunctionNode {
  public:
    explicit CvExpNumToStringFunctionNode(const char* name)
        : CvExpFunctionNode(name, 2, 1, STRING) {}
    RWClassID isA() const override { return 565; }
    CvExpNode* clone() const override { return new CvExpNumToStringFunctionNode(*this); }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluate(Filterable* object, CvExpState* state) override;

    // Longest text one call may produce; wider requests give null with a warning.
    static constexpr int maxTextLength = 65535;
};
