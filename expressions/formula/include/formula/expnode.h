// CvExpNode: the abstract node of compiled expressions, and the operator bases.
//
// Every node kind follows one calling order: preeval once (type checks; composite nodes
// check their children first and stop at the first failure), optimise once (folds
// constant operators into a cached value), initialiseRun before each run, evaluate per
// object (the object is null when a constant subtree is folded). Binary operations print
// fully parenthesised: "(" left " " symbol " " right ")".
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "formula/value.h"
#include "kit/collectable.h"
#include "kitext/rwestring.h"

class CvExpNode;
class CvExpProgram;
class CvExpState;
class Filterable;
class FilterableCollection;
class FormFileEntry;
class RWOrdered;

// Class identifiers (isA) of the node classes of the expression language.
namespace CvExpClassId {
inline constexpr RWClassID ArithmeticNode = 512;
inline constexpr RWClassID AdditionNode = 513;
inline constexpr RWClassID SubtractionNode = 514;
inline constexpr RWClassID MultiplicationNode = 515;
inline constexpr RWClassID DivisionNode = 516;
inline constexpr RWClassID ModulusNode = 517;
inline constexpr RWClassID PowerNode = 518;
inline constexpr RWClassID LiteralAttrNode = 519;
inline constexpr RWClassID AttrNode = 520;
inline constexpr RWClassID IntAttrNode = 521;
inline constexpr RWClassID DoubleAttrNode = 522;
inline constexpr RWClassID StringAttrNode = 523;
inline constexpr RWClassID DateAttrNode = 524;
inline constexpr RWClassID TimeAttrNode = 525;
inline constexpr RWClassID FilterableAttrNode = 526;
inline constexpr RWClassID BinaryNode = 527;
inline constexpr RWClassID LogicalNode = 545;
inline constexpr RWClassID EqualityNode = 546;
inline constexpr RWClassID InequalityNode = 547;
inline constexpr RWClassID LessThanNode = 548;
inline constexpr RWClassID LessThanEqualNode = 549;
inline constexpr RWClassID GreaterThanNode = 550;
inline constexpr RWClassID GreaterThanEqualNode = 551;
inline constexpr RWClassID AndNode = 552;
inline constexpr RWClassID OrNode = 553;
inline constexpr RWClassID Node = 572;
inline constexpr RWClassID OperatorNode = 574;
inline constexpr RWClassID TernaryNode = 583;
inline constexpr RWClassID TypeCastNode = 592;
inline constexpr RWClassID IntCastNode = 593;
inline constexpr RWClassID DoubleCastNode = 594;
inline constexpr RWClassID StringCastNode = 595;
inline constexpr RWClassID UnaryNode = 596;
inline constexpr RWClassID NegateNode = 597;
inline constexpr RWClassID NotNode = 598;
}  // namespace CvExpClassId

// Walks a tree: each node visits itself, then its operands in order.
class CvExpVisitor {
  public:
    virtual ~CvExpVisitor();
    virtual void visiting(CvExpNode* node) = 0;
    // Asked by a reference to a predefined calculation: non-zero walks the calculation's
    // tree instead of visiting the reference.
    virtual int descendPdcExpression(CvExpNode* node);
};

class CvExpVisitorConst {
  public:
    virtual ~CvExpVisitorConst();
    virtual void visiting(const CvExpNode* node) = 0;
    virtual int descendPdcExpression(const CvExpNode* node);
};

// Decides which operands of an AND/OR chain fold into one operand list.
class CvExpCollapser {
  public:
    virtual ~CvExpCollapser();
    virtual int canCollapse(CvExpNode* node) = 0;
};

// Renders nodes for programs that print trees (for example as linked documentation).
class CvExpNodePrinter {
  public:
    virtual ~CvExpNodePrinter();
    virtual RWEString printNode(CvExpNode* node, const RWEString& text) = 0;
};

// The compiled program of an operator subtree, owned by the node at its top. A copy starts
// without one: a program points into the tree it was made from.
class CvExpProgramSlot {
  public:
    CvExpProgramSlot() = default;
    CvExpProgramSlot(const CvExpProgramSlot&) noexcept {}
    CvExpProgramSlot& operator=(const CvExpProgramSlot&) = delete;
    ~CvExpProgramSlot() { reset(); }
    const CvExpProgram* get() const { return _program; }
    void reset(CvExpProgram* program = nullptr);

  private:
    CvExpProgram* _program = nullptr;
};

class CvExpNode : public RWCollectable {
  public:
    enum Flag : uint32_t {
        constantFlag = 1,
        linearPolynomialFlag = 2,
        maxLinearPolynomialFlag = 4,
        protectedExpressionFlag = 8
    };

    CvExpNode() = default;
    CvExpNode(const CvExpNode& other)
        : RWCollectable(other), _flags(other._flags), _readAs(other._readAs) {}
    CvExpNode& operator=(const CvExpNode&) = delete;
    ~CvExpNode() override;

    RWClassID isA() const override;

    // INT literal bodies 1 and 0, made once and never freed.
    static CvValueBody* const _trueAttr;
    static CvValueBody* const _falseAttr;

    // Flags are only ever set.
    virtual void setConstant();
    virtual void setLinearPolynomial();
    // Also protects the node and, through setProtectedExpression, its subtree.
    virtual void setMaxLinearPolynomial();
    virtual void setProtectedExpression();

    virtual int nodeType() const = 0;
    virtual RWEString asString() const = 0;
    // A deep copy of the subtree (flags and cached values included); the caller owns it.
    virtual CvExpNode* clone() const = 0;
    virtual RWEString basicAsString() const;
    // A new tree (the caller owns it) computing this one over aggregated data. The base
    // rule: a copy, aggregated as a whole when the path is not empty and this node is
    // protected.
    virtual CvExpNode* warpForAggregation(CvExpNode* aggregator, RWEString path, CvExpNode* weight);
    // Aggregate functions answer a new node aggregating `argument` (handed over) over the
    // relation path; the base deletes the argument and answers null.
    virtual CvExpNode* cloneAggregator(const RWEString& path, CvExpNode* argument);
    virtual AttributeType returnType() const = 0;
    virtual int isRelationNode(FilterableCollection** target);
    virtual void traverse(CvExpVisitor& visitor);
    virtual void traverse(CvExpVisitorConst& visitor) const;
    virtual void collapseTree(RWOrdered& list, CvExpCollapser* collapser);
    virtual void initialiseRun(CvExpState* state) = 0;
    // Answers isConstant().
    virtual int optimise(CvExpState* state);
    virtual CvValue evaluate(Filterable* object, CvExpState* state) = 0;
    // The same result into a fresh scalar, numbers, dates and times unboxed where the
    // node can compute them so. The base takes evaluate()'s value; a subclass that
    // changes evaluate() of a class overriding this one overrides this one too.
    virtual void evaluateScalar(Filterable* object, CvExpState* state, CvScalar& out);
    // Whether the operator nodes compute through scalars (the default) or through value
    // bodies only, as the reference the unboxed evaluation is tested against.
    static bool unboxedEvaluation() { return unboxed_.load(std::memory_order_relaxed); }
    static void unboxedEvaluation(bool on) { unboxed_.store(on, std::memory_order_relaxed); }
    // Whether optimise() compiles operator subtrees into programs (the default), or leaves
    // them to evaluate node by node (for comparison in tests).
    static bool compiledEvaluation() { return compiled_.load(std::memory_order_relaxed); }
    static void compiledEvaluation(bool on) { compiled_.store(on, std::memory_order_relaxed); }
    // Adds the "Flags" entry (CMLP or '-' each) to `parent` and returns `parent`.
    virtual FormFileEntry* asFormFileEntry(FormFileEntry* parent);
    virtual void collectionsUsed(FilterableCollection& collection, RWOrdered& used);
    virtual FilterableCollection* endCollection();
    virtual const FilterableCollection* endCollection() const;
    // 1 on success; on failure 0 and the reason in `error`.
    virtual int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                        RWOrdered* used, int options);
    virtual RWEString print(CvExpNodePrinter& printer) = 0;

    int isConstant() const { return (_flags & constantFlag) != 0; }
    int isLinearPolynomial() const { return (_flags & linearPolynomialFlag) != 0; }
    int isMaxLinearPolynomial() const { return (_flags & maxLinearPolynomialFlag) != 0; }
    int isProtectedExpression() const { return (_flags & protectedExpressionFlag) != 0; }
    uint32_t flags() const { return _flags; }
    // The flags as four characters: C, M, L, P or '-'.
    RWEString flagsAsString() const;
    int isLiteralString() const;
    const RWEString& returnTypeAsString() const { return CvValue::toString(returnType()); }

    // How an operator may read this operand's value without calling evaluateScalar():
    // the value of a literal node, the folded value of a constant operator, or the
    // attribute a plain one-step reference names. Set once the node knows it (literal
    // construction, folding, a successful preeval) and only for the exact classes whose
    // evaluateScalar() does just that.
    enum ReadAs : uint8_t { readByCall, readLiteral, readCached, readAttribute };
    ReadAs readAs() const { return static_cast<ReadAs>(_readAs); }

  protected:
    // The node's text through the printer.
    RWEString printThis(CvExpNodePrinter& printer);
    // evaluateScalar()'s value as a handle.
    CvValue evaluateUnboxed(Filterable* object, CvExpState* state) {
        CvScalar result;
        evaluateScalar(object, state, result);
        return result.release();
    }

    void readAs(ReadAs how) { _readAs = how; }

  private:
    uint32_t _flags = 0;
    uint8_t _readAs = readByCall;  // in the padding after the flags: no memory per node
    static std::atomic<bool> unboxed_;
    static std::atomic<bool> compiled_;
};

// An operator node: keeps the folded value of a constant operator.
class CvExpOperatorNode : public CvExpNode {
  public:
    CvExpOperatorNode() = default;
    CvExpOperatorNode(const CvExpOperatorNode& other) = default;
    ~CvExpOperatorNode() override;

    RWClassID isA() const override;
    virtual RWEString operatorSymbol() const = 0;

    // The cached value of a constant node; throws CvException for any other.
    CvValue evaluate(Filterable* object, CvExpState* state) override;
    void cacheResult(const CvValue& value) { _cachedResult = value; }
    const CvValue& cachedResult() const { return _cachedResult; }
    // Whether evaluation runs the compiled program of the subtree this node tops.
    bool isCompiled() const { return _program.get() != nullptr; }
    // Whether that program has a typed form too, for operands that are numbers only.
    bool isTyped() const;

  protected:
    friend class CvExpProgram;
    CvValue _cachedResult;
    CvExpProgramSlot _program;
};

// Two owned operands.
class CvExpBinaryNode : public CvExpOperatorNode {
  public:
    CvExpBinaryNode() = default;
    CvExpBinaryNode(const CvExpBinaryNode& other);
    ~CvExpBinaryNode() override;

    RWClassID isA() const override;
    // Hands both operands to the node (operands it held before are deleted).
    void init(CvExpNode* left, CvExpNode* right);
    CvExpNode* left() const { return _left.get(); }
    CvExpNode* right() const { return _right.get(); }

    RWEString asString() const override;
    RWEString basicAsString() const override;
    CvExpNode* warpForAggregation(CvExpNode* aggregator, RWEString path,
                                  CvExpNode* weight) override;
    void setProtectedExpression() override;
    void traverse(CvExpVisitor& visitor) override;
    void traverse(CvExpVisitorConst& visitor) const override;
    void initialiseRun(CvExpState* state) override;
    int optimise(CvExpState* state) override;
    FormFileEntry* asFormFileEntry(FormFileEntry* parent) override;
    void collectionsUsed(FilterableCollection& collection, RWOrdered& used) override;
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    RWEString print(CvExpNodePrinter& printer) override;

  protected:
    std::unique_ptr<CvExpNode> _left;
    std::unique_ptr<CvExpNode> _right;
};

// One owned operand; the operand's type unless a kind says otherwise.
class CvExpUnaryNode : public CvExpOperatorNode {
  public:
    CvExpUnaryNode() = default;
    CvExpUnaryNode(const CvExpUnaryNode& other);
    ~CvExpUnaryNode() override;

    RWClassID isA() const override;
    // Hands the operand to the node (an operand it held before is deleted).
    void init(CvExpNode* operand);
    CvExpNode* operand() const { return _operand.get(); }

    RWEString asString() const override;
    RWEString basicAsString() const override;
    AttributeType returnType() const override;
    void setProtectedExpression() override;
    void traverse(CvExpVisitor& visitor) override;
    void traverse(CvExpVisitorConst& visitor) const override;
    void initialiseRun(CvExpState* state) override;
    int optimise(CvExpState* state) override;
    FormFileEntry* asFormFileEntry(FormFileEntry* parent) override;
    void collectionsUsed(FilterableCollection& collection, RWOrdered& used) override;
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    RWEString print(CvExpNodePrinter& printer) override;

  protected:
    std::unique_ptr<CvExpNode> _operand;
};
