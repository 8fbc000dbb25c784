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
        : CvExpFunctionNode(name, 1, 0, returnType) {
        _strictArgs = 1;
    }
    RWClassID isA() const override { return 573; }
    int optimise(CvExpState* state) override;
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;

  protected:
    // The result for a non-null argument value; null for one outside the domain.
    virtual CvValue compute(const CvValue& argument, Filterable* object) = 0;
    // Writes "prefix + call text [+ for object id]" on standard output.
    void report(const char* prefix, Filterable* object) const;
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

class CvExpFloorFunctionNode
    : public CvExpFunctionClass<CvExpFloorFunctionNode, CvExpSimpleNumericFunctionNode, 555> {
  public:
    explicit CvExpFloorFunctionNode(const char* name) : CvExpFunctionClass(name, DOUBLE) {}

  protected:
    CvValue compute(const CvValue& argument, Filterable* object) override;
};

class CvExpCeilFunctionNode
    : public CvExpFunctionClass<CvExpCeilFunctionNode, CvExpSimpleNumericFunctionNode, 556> {
  public:
    explicit CvExpCeilFunctionNode(const char* name) : CvExpFunctionClass(name, DOUBLE) {}

  protected:
    CvValue compute(const CvValue& argument, Filterable* object) override;
};

class CvExpRoundFunctionNode
    : public CvExpFunctionClass<CvExpRoundFunctionNode, CvExpSimpleNumericFunctionNode, 557> {
  public:
    explicit CvExpRoundFunctionNode(const char* name) : CvExpFunctionClass(name, DOUBLE) {}

  protected:
    CvValue compute(const CvValue& argument, Filterable* object) override;
};

class CvExpTruncFunctionNode
    : public CvExpFunctionClass<CvExpTruncFunctionNode, CvExpSimpleNumericFunctionNode, 558> {
  public:
    explicit CvExpTruncFunctionNode(const char* name) : CvExpFunctionClass(name, DOUBLE) {}

  protected:
    CvValue compute(const CvValue& argument, Filterable* object) override;
};

class CvExpLog10FunctionNode
    : public CvExpFunctionClass<CvExpLog10FunctionNode, CvExpSimpleNumericFunctionNode, 559> {
  public:
    explicit CvExpLog10FunctionNode(const char* name) : CvExpFunctionClass(name, DOUBLE) {}

  protected:
    CvValue compute(const CvValue& argument, Filterable* object) override;
};

class CvExpLogFunctionNode
    : public CvExpFunctionClass<CvExpLogFunctionNode, CvExpSimpleNumericFunctionNode, 560> {
  public:
    explicit CvExpLogFunctionNode(const char* name) : CvExpFunctionClass(name, DOUBLE) {}

  protected:
    CvValue compute(const CvValue& argument, Filterable* object) override;
};

class CvExpExpFunctionNode
    : public CvExpFunctionClass<CvExpExpFunctionNode, CvExpSimpleNumericFunctionNode, 561> {
  public:
    explicit CvExpExpFunctionNode(const char* name) : CvExpFunctionClass(name, DOUBLE) {}

  protected:
    CvValue compute(const CvValue& argument, Filterable* object) override;
};

class CvExpSqrFunctionNode
    : public CvExpFunctionClass<CvExpSqrFunctionNode, CvExpSimpleNumericFunctionNode, 562> {
  public:
    explicit CvExpSqrFunctionNode(const char* name) : CvExpFunctionClass(name, DOUBLE) {}

  protected:
    CvValue compute(const CvValue& argument, Filterable* object) override;
};

class CvExpSqrtFunctionNode
    : public CvExpFunctionClass<CvExpSqrtFunctionNode, CvExpSimpleNumericFunctionNode, 563> {
  public:
    explicit CvExpSqrtFunctionNode(const char* name) : CvExpFunctionClass(name, DOUBLE) {}

  protected:
    CvValue compute(const CvValue& argument, Filterable* object) override;
};

// The "Trig" group: angles in radians; arcSin and arcCos take -1.0..1.0.
class CvExpRadiansFunctionNode
    : public CvExpFunctionClass<CvExpRadiansFunctionNode, CvExpSimpleNumericFunctionNode, 584> {
  public:
    explicit CvExpRadiansFunctionNode(const char* name) : CvExpFunctionClass(name, DOUBLE) {}

  protected:
    CvValue compute(const CvValue& argument, Filterable* object) override;
};

class CvExpDegreesFunctionNode
    : public CvExpFunctionClass<CvExpDegreesFunctionNode, CvExpSimpleNumericFunctionNode, 585> {
  public:
    explicit CvExpDegreesFunctionNode(const char* name) : CvExpFunctionClass(name, DOUBLE) {}

  protected:
    CvValue compute(const CvValue& argument, Filterable* object) override;
};

class CvExpSinFunctionNode
    : public CvExpFunctionClass<CvExpSinFunctionNode, CvExpSimpleNumericFunctionNode, 586> {
  public:
    explicit CvExpSinFunctionNode(const char* name) : CvExpFunctionClass(name, DOUBLE) {}

  protected:
    CvValue compute(const CvValue& argument, Filterable* object) override;
};

class CvExpCosFunctionNode
    : public CvExpFunctionClass<CvExpCosFunctionNode, CvExpSimpleNumericFunctionNode, 587> {
  public:
    explicit CvExpCosFunctionNode(const char* name) : CvExpFunctionClass(name, DOUBLE) {}

  protected:
    CvValue compute(const CvValue& argument, Filterable* object) override;
};

class CvExpTanFunctionNode
    : public CvExpFunctionClass<CvExpTanFunctionNode, CvExpSimpleNumericFunctionNode, 588> {
  public:
    explicit CvExpTanFunctionNode(const char* name) : CvExpFunctionClass(name, DOUBLE) {}

  protected:
    CvValue compute(const CvValue& argument, Filterable* object) override;
};

class CvExpArcSinFunctionNode
    : public CvExpFunctionClass<CvExpArcSinFunctionNode, CvExpSimpleNumericFunctionNode, 589> {
  public:
    explicit CvExpArcSinFunctionNode(const char* name) : CvExpFunctionClass(name, DOUBLE) {}

  protected:
    CvValue compute(const CvValue& argument, Filterable* object) override;
};

class CvExpArcCosFunctionNode
    : public CvExpFunctionClass<CvExpArcCosFunctionNode, CvExpSimpleNumericFunctionNode, 590> {
  public:
    explicit CvExpArcCosFunctionNode(const char* name) : CvExpFunctionClass(name, DOUBLE) {}

  protected:
    CvValue compute(const CvValue& argument, Filterable* object) override;
};

class CvExpArcTanFunctionNode
    : public CvExpFunctionClass<CvExpArcTanFunctionNode, CvExpSimpleNumericFunctionNode, 591> {
  public:
    explicit CvExpArcTanFunctionNode(const char* name) : CvExpFunctionClass(name, DOUBLE) {}

  protected:
    CvValue compute(const CvValue& argument, Filterable* object) override;
};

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
        : CvExpFunctionNode(name, 2, 1, STRING) {
        _strictArgs = 2;
    }
    RWClassID isA() const override { return 565; }
    CvExpNode* clone() const override { return new CvExpNumToStringFunctionNode(*this); }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;

    // Longest text one call may produce; wider requests give null with a warning.
    static constexpr int maxTextLength = 65535;
};
