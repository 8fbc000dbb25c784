// The operator nodes of the expression language: the six arithmetic operators, the six
// comparisons, AND and OR, negation, not, and the conditional test ? first : second.
//
// Type errors are reported by preeval (0 and a message), never thrown. Missing operands
// never raise errors: arithmetic and negation give the empty value, comparisons give
// false, not gives true, and AND and OR treat a missing operand as false.
#pragma once

#include <cstdint>
#include <memory>

#include "formula/expnode.h"

class RWOrdered;

// One row of an arithmetic operator's return-type table. A table ends with a row whose
// left type is INCOMPARABLE.
struct CvExpArithmeticReturnType {
    int32_t left;
    int32_t right;
    int32_t result;
    int32_t commutative;  // non-zero: the row also matches with the operands swapped
};

// An arithmetic operator: its operand check, its result table, how it computes a value and
// when it becomes a linear polynomial are given by each kind.
class CvExpArithmeticNode : public CvExpBinaryNode {
  public:
    CvExpArithmeticNode() = default;
    CvExpArithmeticNode(const CvExpArithmeticNode& other) = default;
    ~CvExpArithmeticNode() override;

    RWClassID isA() const override;
    // The result of the last matching row, or INCOMPARABLE when none matches.
    static AttributeType findReturnType(AttributeType left, AttributeType right,
                                        const CvExpArithmeticReturnType* table);
    // Unless this node is a linear polynomial, each linear operand becomes max linear.
    void maxLinearPolynomialCheck();

    AttributeType returnType() const override;
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    int optimise(CvExpState* state) override;
    CvExpNode* warpForAggregation(CvExpNode* aggregator, RWEString path,
                                  CvExpNode* weight) override;
    // Empty when either operand is missing (the right one is then not evaluated).
    CvValue evaluate(Filterable* object, CvExpState* state) override;
    void evaluateScalar(Filterable* object, CvExpState* state, CvScalar& out) override;

  protected:
    friend class CvExpProgram;
    virtual const CvExpArithmeticReturnType* returnTypes() const = 0;
    virtual int allows(AttributeType left, AttributeType right) const = 0;
    virtual const char* typeErrorText() const = 0;
    // The operation on two present values, through the operator's type promoter.
    virtual CvValue apply(const CvValue& left, const CvValue& right) const = 0;
    // How the operator treats linear operands and aggregation: sums and differences
    // (a constant term of a protected node becomes constant * weight), products (constant
    // factors are copied), quotients (only a constant divisor is copied), and the others
    // (never linear, aggregated as a whole).
    enum Shape { additive, multiplicative, divisive, nonLinear };
    virtual Shape shape() const = 0;
    int becomesLinear() const;
    // A new node of the same kind, without operands, flags or cached value.
    virtual CvExpArithmeticNode* create() const = 0;
    // A new node of the same kind holding the two operands.
    CvExpNode* rebuilt(CvExpNode* left, CvExpNode* right) const;
    // evaluateScalar() with the operator's unboxed form chosen at compile time (each kind
    // passes its own; null chooses by isA() for each evaluation).
    using UnboxedOperator = int (*)(const CvScalar&, const CvScalar&, CvScalar&);
    template <UnboxedOperator unboxed>
    void evaluateWith(Filterable* object, CvExpState* state, CvScalar& out);
    // The same without a program, node by node: kept out of line, so that a node with a
    // program goes to it without a frame of its own.
    template <UnboxedOperator unboxed>
    void evaluateNodes(Filterable* object, CvExpState* state, CvScalar& out);
};

// The six operators differ in their tables, checks, messages, value operations and shapes.
class CvExpAdditionNode : public CvExpArithmeticNode {
  public:
    CvExpAdditionNode() = default;
    CvExpAdditionNode(const CvExpAdditionNode& other) = default;
    ~CvExpAdditionNode() override;
    RWClassID isA() const override;
    int nodeType() const override { return 102; }
    CvExpNode* clone() const override { return new CvExpAdditionNode(*this); }
    void evaluateScalar(Filterable* object, CvExpState* state, CvScalar& out) override;
    RWEString operatorSymbol() const override { return "+"; }

  protected:
    const CvExpArithmeticReturnType* returnTypes() const override;
    int allows(AttributeType left, AttributeType right) const override;
    const char* typeErrorText() const override;
    CvValue apply(const CvValue& left, const CvValue& right) const override;
    CvExpArithmeticNode* create() const override { return new CvExpAdditionNode; }
    Shape shape() const override { return additive; }
};

class CvExpSubtractionNode : public CvExpArithmeticNode {
  public:
    CvExpSubtractionNode() = default;
    CvExpSubtractionNode(const CvExpSubtractionNode& other) = default;
    ~CvExpSubtractionNode() override;
    RWClassID isA() const override;
    int nodeType() const override { return 103; }
    CvExpNode* clone() const override { return new CvExpSubtractionNode(*this); }
    void evaluateScalar(Filterable* object, CvExpState* state, CvScalar& out) override;
    RWEString operatorSymbol() const override { return "-"; }

  protected:
    const CvExpArithmeticReturnType* returnTypes() const override;
    int allows(AttributeType left, AttributeType right) const override;
    const char* typeErrorText() const override;
    CvValue apply(const CvValue& left, const CvValue& right) const override;
    CvExpArithmeticNode* create() const override { return new CvExpSubtractionNode; }
    Shape shape() const override { return additive; }
};

class CvExpMultiplicationNode : public CvExpArithmeticNode {
  public:
    CvExpMultiplicationNode() = default;
    CvExpMultiplicationNode(const CvExpMultiplicationNode& other) = default;
    ~CvExpMultiplicationNode() override;
    RWClassID isA() const override;
    int nodeType() const override { return 104; }
    CvExpNode* clone() const override { return new CvExpMultiplicationNode(*this); }
    void evaluateScalar(Filterable* object, CvExpState* state, CvScalar& out) override;
    RWEString operatorSymbol() const override { return "*"; }

  protected:
    const CvExpArithmeticReturnType* returnTypes() const override;
    int allows(AttributeType left, AttributeType right) const override;
    const char* typeErrorText() const override;
    CvValue apply(const CvValue& left, const CvValue& right) const override;
    CvExpArithmeticNode* create() const override { return new CvExpMultiplicationNode; }
    Shape shape() const override { return multiplicative; }
};

class CvExpDivisionNode : public CvExpArithmeticNode {
  public:
    CvExpDivisionNode() = default;
    CvExpDivisionNode(const CvExpDivisionNode& other) = default;
    ~CvExpDivisionNode() override;
    RWClassID isA() const override;
    int nodeType() const override { return 105; }
    CvExpNode* clone() const override { return new CvExpDivisionNode(*this); }
    void evaluateScalar(Filterable* object, CvExpState* state, CvScalar& out) override;
    RWEString operatorSymbol() const override { return "/"; }

  protected:
    const CvExpArithmeticReturnType* returnTypes() const override;
    int allows(AttributeType left, AttributeType right) const override;
    const char* typeErrorText() const override;
    CvValue apply(const CvValue& left, const CvValue& right) const override;
    CvExpArithmeticNode* create() const override { return new CvExpDivisionNode; }
    Shape shape() const override { return divisive; }
};

class CvExpModulusNode : public CvExpArithmeticNode {
  public:
    CvExpModulusNode() = default;
    CvExpModulusNode(const CvExpModulusNode& other) = default;
    ~CvExpModulusNode() override;
    RWClassID isA() const override;
    int nodeType() const override { return 106; }
    CvExpNode* clone() const override { return new CvExpModulusNode(*this); }
    void evaluateScalar(Filterable* object, CvExpState* state, CvScalar& out) override;
    RWEString operatorSymbol() const override { return "%"; }

  protected:
    const CvExpArithmeticReturnType* returnTypes() const override;
    int allows(AttributeType left, AttributeType right) const override;
    const char* typeErrorText() const override;
    CvValue apply(const CvValue& left, const CvValue& right) const override;
    CvExpArithmeticNode* create() const override { return new CvExpModulusNode; }
    Shape shape() const override { return nonLinear; }
};

class CvExpPowerNode : public CvExpArithmeticNode {
  public:
    CvExpPowerNode() = default;
    CvExpPowerNode(const CvExpPowerNode& other) = default;
    ~CvExpPowerNode() override;
    RWClassID isA() const override;
    int nodeType() const override { return 107; }
    CvExpNode* clone() const override { return new CvExpPowerNode(*this); }
    void evaluateScalar(Filterable* object, CvExpState* state, CvScalar& out) override;
    RWEString operatorSymbol() const override { return "^"; }

  protected:
    const CvExpArithmeticReturnType* returnTypes() const override;
    int allows(AttributeType left, AttributeType right) const override;
    const char* typeErrorText() const override;
    CvValue apply(const CvValue& left, const CvValue& right) const override;
    CvExpArithmeticNode* create() const override { return new CvExpPowerNode; }
    Shape shape() const override { return nonLinear; }
};

// Comparisons, AND and OR: INT results, the shared truth bodies, protected once optimised.
class CvExpLogicalNode : public CvExpBinaryNode {
  public:
    CvExpLogicalNode() = default;
    CvExpLogicalNode(const CvExpLogicalNode& other) = default;
    ~CvExpLogicalNode() override;

    RWClassID isA() const override;
    AttributeType returnType() const override { return INT; }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    int optimise(CvExpState* state) override;
    // A copy of this node over the two warped operands.
    CvExpNode* warpForAggregation(CvExpNode* aggregator, RWEString path,
                                  CvExpNode* weight) override;

  protected:
    // The folding of the operands and the protection of the subtree.
    int foldAndProtect(CvExpState* state);
};

// The six comparisons: false when either operand is missing.
class CvExpComparisonNode : public CvExpLogicalNode {
  public:
    CvExpComparisonNode() = default;
    CvExpComparisonNode(const CvExpComparisonNode& other) = default;
    ~CvExpComparisonNode() override;
    CvValue evaluate(Filterable* object, CvExpState* state) override;
    void evaluateScalar(Filterable* object, CvExpState* state, CvScalar& out) override;

  protected:
    friend class CvExpProgram;
    virtual CvValue compare(const CvValue& left, const CvValue& right) const = 0;
    // evaluateScalar() with the comparison chosen at compile time (each kind passes its
    // class identifier; 0 chooses by isA() for each evaluation).
    template <RWClassID id>
    void compareWith(Filterable* object, CvExpState* state, CvScalar& out);
    // The same without a program (see CvExpArithmeticNode::evaluateNodes).
    template <RWClassID id>
    void compareNodes(Filterable* object, CvExpState* state, CvScalar& out);
};

class CvExpEqualityNode : public CvExpComparisonNode {
  public:
    CvExpEqualityNode() = default;
    CvExpEqualityNode(const CvExpEqualityNode& other) = default;
    ~CvExpEqualityNode() override;
    RWClassID isA() const override;
    int nodeType() const override { return 200; }
    CvExpNode* clone() const override { return new CvExpEqualityNode(*this); }
    void evaluateScalar(Filterable* object, CvExpState* state, CvScalar& out) override;
    RWEString operatorSymbol() const override { return "="; }

  protected:
    CvValue compare(const CvValue& left, const CvValue& right) const override;
};

class CvExpInequalityNode : public CvExpComparisonNode {
  public:
    CvExpInequalityNode() = default;
    CvExpInequalityNode(const CvExpInequalityNode& other) = default;
    ~CvExpInequalityNode() override;
    RWClassID isA() const override;
    int nodeType() const override { return 201; }
    CvExpNode* clone() const override { return new CvExpInequalityNode(*this); }
    void evaluateScalar(Filterable* object, CvExpState* state, CvScalar& out) override;
    RWEString operatorSymbol() const override { return "<>"; }

  protected:
    CvValue compare(const CvValue& left, const CvValue& right) const override;
};

class CvExpLessThanNode : public CvExpComparisonNode {
  public:
    CvExpLessThanNode() = default;
    CvExpLessThanNode(const CvExpLessThanNode& other) = default;
    ~CvExpLessThanNode() override;
    RWClassID isA() const override;
    int nodeType() const override { return 202; }
    CvExpNode* clone() const override { return new CvExpLessThanNode(*this); }
    void evaluateScalar(Filterable* object, CvExpState* state, CvScalar& out) override;
    RWEString operatorSymbol() const override { return "<"; }

  protected:
    CvValue compare(const CvValue& left, const CvValue& right) const override;
};

class CvExpLessThanEqualNode : public CvExpComparisonNode {
  public:
    CvExpLessThanEqualNode() = default;
    CvExpLessThanEqualNode(const CvExpLessThanEqualNode& other) = default;
    ~CvExpLessThanEqualNode() override;
    RWClassID isA() const override;
    int nodeType() const override { return 203; }
    CvExpNode* clone() const override { return new CvExpLessThanEqualNode(*this); }
    void evaluateScalar(Filterable* object, CvExpState* state, CvScalar& out) override;
    RWEString operatorSymbol() const override { return "<="; }

  protected:
    CvValue compare(const CvValue& left, const CvValue& right) const override;
};

class CvExpGreaterThanNode : public CvExpComparisonNode {
  public:
    CvExpGreaterThanNode() = default;
    CvExpGreaterThanNode(const CvExpGreaterThanNode& other) = default;
    ~CvExpGreaterThanNode() override;
    RWClassID isA() const override;
    int nodeType() const override { return 204; }
    CvExpNode* clone() const override { return new CvExpGreaterThanNode(*this); }
    void evaluateScalar(Filterable* object, CvExpState* state, CvScalar& out) override;
    RWEString operatorSymbol() const override { return ">"; }

  protected:
    CvValue compare(const CvValue& left, const CvValue& right) const override;
};

class CvExpGreaterThanEqualNode : public CvExpComparisonNode {
  public:
    CvExpGreaterThanEqualNode() = default;
    CvExpGreaterThanEqualNode(const CvExpGreaterThanEqualNode& other) = default;
    ~CvExpGreaterThanEqualNode() override;
    RWClassID isA() const override;
    int nodeType() const override { return 205; }
    CvExpNode* clone() const override { return new CvExpGreaterThanEqualNode(*this); }
    void evaluateScalar(Filterable* object, CvExpState* state, CvScalar& out) override;
    RWEString operatorSymbol() const override { return ">="; }

  protected:
    CvValue compare(const CvValue& left, const CvValue& right) const override;
};

// AND and OR: the operands must be numeric. A chain of three or more equal operators keeps
// one flat operand list (built in optimise; the nodes stay owned by the tree) and is
// evaluated in one loop. A missing operand counts as false in both forms.
class CvExpJunctionNode : public CvExpLogicalNode, public CvExpCollapser {
  public:
    CvExpJunctionNode() = default;
    // A copy starts without a collapsed list.
    CvExpJunctionNode(const CvExpJunctionNode& other);
    ~CvExpJunctionNode() override;

    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    int optimise(CvExpState* state) override;
    void collapseTree(RWOrdered& list, CvExpCollapser* collapser) override;
    // The flat operand list, or null when the node was not collapsed.
    const RWOrdered* collapsedList() const { return _collapsed.get(); }

  protected:
    // The unboxed evaluation of both: the first operand whose truth is `decides` decides.
    void evaluateJunction(Filterable* object, CvExpState* state, CvScalar& out, bool decides);
    // The same without a program (see CvExpArithmeticNode::evaluateNodes).
    void junctionNodes(Filterable* object, CvExpState* state, CvScalar& out, bool decides);

    std::unique_ptr<RWOrdered> _collapsed;
};

class CvExpAndNode : public CvExpJunctionNode {
  public:
    CvExpAndNode() = default;
    CvExpAndNode(const CvExpAndNode& other) = default;
    ~CvExpAndNode() override;
    RWClassID isA() const override;
    int nodeType() const override { return 206; }
    CvExpNode* clone() const override { return new CvExpAndNode(*this); }
    RWEString operatorSymbol() const override { return "AND"; }
    int canCollapse(CvExpNode* node) override;
    CvValue evaluate(Filterable* object, CvExpState* state) override;
    void evaluateScalar(Filterable* object, CvExpState* state, CvScalar& out) override;
};

class CvExpOrNode : public CvExpJunctionNode {
  public:
    CvExpOrNode() = default;
    CvExpOrNode(const CvExpOrNode& other) = default;
    ~CvExpOrNode() override;
    RWClassID isA() const override;
    int nodeType() const override { return 207; }
    CvExpNode* clone() const override { return new CvExpOrNode(*this); }
    RWEString operatorSymbol() const override { return "OR"; }
    int canCollapse(CvExpNode* node) override;
    CvValue evaluate(Filterable* object, CvExpState* state) override;
    void evaluateScalar(Filterable* object, CvExpState* state, CvScalar& out) override;
};

// -x: the operand's type; empty for a missing operand.
class CvExpNegateNode : public CvExpUnaryNode {
  public:
    CvExpNegateNode() = default;
    CvExpNegateNode(const CvExpNegateNode& other) = default;
    ~CvExpNegateNode() override;
    RWClassID isA() const override;
    int nodeType() const override { return 300; }
    CvExpNode* clone() const override { return new CvExpNegateNode(*this); }
    RWEString operatorSymbol() const override { return "-"; }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluate(Filterable* object, CvExpState* state) override;
    void evaluateScalar(Filterable* object, CvExpState* state, CvScalar& out) override;
};

// !x: an INT truth value; true for a missing operand.
class CvExpNotNode : public CvExpUnaryNode {
  public:
    CvExpNotNode() = default;
    CvExpNotNode(const CvExpNotNode& other) = default;
    ~CvExpNotNode() override;
    RWClassID isA() const override;
    int nodeType() const override { return 208; }
    CvExpNode* clone() const override { return new CvExpNotNode(*this); }
    RWEString operatorSymbol() const override { return "!"; }
    AttributeType returnType() const override { return INT; }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluate(Filterable* object, CvExpState* state) override;
    void evaluateScalar(Filterable* object, CvExpState* state, CvScalar& out) override;
};

// test ? first : second. Only one branch is evaluated; a missing test or branch value gives
// the empty value.
class CvExpTernaryNode : public CvExpNode {
  public:
    CvExpTernaryNode() = default;
    CvExpTernaryNode(const CvExpTernaryNode& other);
    ~CvExpTernaryNode() override;

    RWClassID isA() const override;
    // Hands the three operands over (operands held before are deleted).
    void init(CvExpNode* test, CvExpNode* first, CvExpNode* second);
    CvExpNode* test() const { return _test.get(); }
    CvExpNode* first() const { return _first.get(); }
    CvExpNode* second() const { return _second.get(); }
    void cacheResult(const CvValue& value) { _cachedResult = value; }

    int nodeType() const override { return 301; }
    CvExpNode* clone() const override { return new CvExpTernaryNode(*this); }
    RWEString asString() const override;
    RWEString basicAsString() const override;
    AttributeType returnType() const override { return _resultType; }
    void setProtectedExpression() override;
    void traverse(CvExpVisitor& visitor) override;
    void traverse(CvExpVisitorConst& visitor) const override;
    void initialiseRun(CvExpState* state) override;
    int optimise(CvExpState* state) override;
    CvValue evaluate(Filterable* object, CvExpState* state) override;
    void evaluateScalar(Filterable* object, CvExpState* state, CvScalar& out) override;
    CvExpNode* warpForAggregation(CvExpNode* aggregator, RWEString path,
                                  CvExpNode* weight) override;
    FormFileEntry* asFormFileEntry(FormFileEntry* parent) override;
    void collectionsUsed(FilterableCollection& collection, RWOrdered& used) override;
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    RWEString print(CvExpNodePrinter& printer) override;
    // Whether evaluation runs the compiled program of the subtree this node tops.
    bool isCompiled() const { return _program.get() != nullptr; }

  private:
    friend class CvExpProgram;
    std::unique_ptr<CvExpNode> _test;
    std::unique_ptr<CvExpNode> _first;
    std::unique_ptr<CvExpNode> _second;
    AttributeType _resultType = UNKNOWN;
    CvValue _cachedResult;
    CvExpProgramSlot _program;
};
