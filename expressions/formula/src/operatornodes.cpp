#include "formula/operatornodes.h"

#include <cerrno>
#include <climits>
#include <cmath>

#include "formula/castnodes.h"
#include "formula/literals.h"
#include "kit/collections.h"
#include "sysutil/formfile.h"
#include "tracelog/trace.h"
#include "program.h"
#include "scalarread.h"
#include "unboxedops.h"
#include "valuesupport.h"

namespace {
// When set (to any value), AND and OR chains are never collapsed.
const CvEnvironment dontCollapse("CV_EXP_DONT_COLLAPSE_NODES");

using cvformula::ADDUnboxed;
using cvformula::DIVUnboxed;
using cvformula::isTrue;
using cvformula::MODUnboxed;
using cvformula::MULUnboxed;
using cvformula::POWUnboxed;
using cvformula::SUBUnboxed;

constexpr int32_t kEnd = INCOMPARABLE;

constexpr CvExpArithmeticReturnType additionTypes[] = {
    {INT, INT, INT, 1},          {INT, DOUBLE, DOUBLE, 1},    {INT, STRING, STRING, 1},
    {DOUBLE, DOUBLE, DOUBLE, 1}, {DOUBLE, STRING, STRING, 1}, {DATE, STRING, STRING, 1},
    {DATE, INT, DATE, 1},        {TIME, STRING, STRING, 1},   {TIME, INT, TIME, 1},
    {STRING, STRING, STRING, 1}, {kEnd, kEnd, kEnd, 0}};
constexpr CvExpArithmeticReturnType subtractionTypes[] = {
    {INT, INT, INT, 1},   {INT, DOUBLE, DOUBLE, 1}, {DOUBLE, DOUBLE, DOUBLE, 1},
    {DATE, DATE, INT, 0}, {DATE, INT, DATE, 0},     {TIME, INT, TIME, 0},
    {kEnd, kEnd, kEnd, 0}};
constexpr CvExpArithmeticReturnType multiplicationTypes[] = {{INT, INT, INT, 1},
                                                             {INT, DOUBLE, DOUBLE, 1},
                                                             {DOUBLE, DOUBLE, DOUBLE, 1},
                                                             {kEnd, kEnd, kEnd, 0}};
constexpr CvExpArithmeticReturnType divisionTypes[] = {{INT, INT, DOUBLE, 1},
                                                       {INT, DOUBLE, DOUBLE, 1},
                                                       {DOUBLE, DOUBLE, DOUBLE, 1},
                                                       {kEnd, kEnd, kEnd, 0}};
constexpr CvExpArithmeticReturnType modulusTypes[] = {{INT, INT, INT, 1}, {kEnd, kEnd, kEnd, 0}};
constexpr CvExpArithmeticReturnType powerTypes[] = {{INT, INT, DOUBLE, 1},
                                                    {INT, DOUBLE, DOUBLE, 1},
                                                    {DOUBLE, DOUBLE, DOUBLE, 1},
                                                    {kEnd, kEnd, kEnd, 0}};

CvValue truth(bool b) {
    return CvValue(CvValueBody::truth(b));
}

// "<type> <symbol> <type>"
RWEString operandTypes(const CvExpBinaryNode& node) {
    return node.left()->returnTypeAsString() + " " + node.operatorSymbol() + " " +
           node.right()->returnTypeAsString();
}

// A copy of `node` (the constant operand) or the operand warped along `path`.
CvExpNode* cloneOrWarp(const CvExpNode* node, CvExpNode* aggregator, const RWEString& path,
                       CvExpNode* weight) {
    if (!node) return nullptr;
    if (node->isConstant()) return node->clone();
    return const_cast<CvExpNode*>(node)->warpForAggregation(aggregator, path, weight);
}

CvExpNode* warped(CvExpNode* node, CvExpNode* aggregator, const RWEString& path,
                  CvExpNode* weight) {
    return node ? node->warpForAggregation(aggregator, path, weight) : nullptr;
}

// A constant term of a protected sum over aggregated data: constant * weight, folded.
CvExpNode* constantTerm(const CvExpNode* constant, CvExpNode* aggregator, const RWEString& path,
                        CvExpNode* weight) {
    if (!weight) return constant->clone();
    CvExpMultiplicationNode product;
    product.init(constant->clone(), weight->clone());
    product.optimise(nullptr);
    product.setProtectedExpression();
    return product.CvExpNode::warpForAggregation(aggregator, path, weight);
}
}  // namespace

// --- arithmetic --------------------------------------------------------------------------

CvExpArithmeticNode::~CvExpArithmeticNode() = default;

RWClassID CvExpArithmeticNode::isA() const {
    return CvExpClassId::ArithmeticNode;
}

AttributeType CvExpArithmeticNode::findReturnType(AttributeType left, AttributeType right,
                                                  const CvExpArithmeticReturnType* table) {
    AttributeType result = INCOMPARABLE;
    for (const CvExpArithmeticReturnType* row = table; row->left != INCOMPARABLE; ++row) {
        const bool match = (row->left == left && row->right == right) ||
                           (row->commutative && row->left == right && row->right == left);
        if (match) result = static_cast<AttributeType>(row->result);
    }
    return result;
}

void CvExpArithmeticNode::maxLinearPolynomialCheck() {
    if (isLinearPolynomial()) return;
    if (_left && _left->isLinearPolynomial()) _left->setMaxLinearPolynomial();
    if (_right && _right->isLinearPolynomial()) _right->setMaxLinearPolynomial();
}

AttributeType CvExpArithmeticNode::returnType() const {
    if (!_left || !_right) return INCOMPARABLE;
    return findReturnType(_left->returnType(), _right->returnType(), returnTypes());
}

int CvExpArithmeticNode::preeval(RWEString& error, CvExpState* state,
                                 FilterableCollection* collection, RWOrdered* used, int options) {
    if (!CvExpBinaryNode::preeval(error, state, collection, used, options)) return 0;
    const int allowed = allows(_left->returnType(), _right->returnType());
    if (allowed) return allowed;
    error = RWEString(typeErrorText()) + operandTypes(*this) + "\n" + asString();
    return 0;
}

int CvExpArithmeticNode::optimise(CvExpState* state) {
    const CvExpProgram::Scope scope;
    const int constant = CvExpBinaryNode::optimise(state);
    if (_left && _right && becomesLinear())
        setLinearPolynomial();
    else
        maxLinearPolynomialCheck();
    if (scope.outermost()) CvExpProgram::compileTree(this);
    return constant;
}

CvValue CvExpArithmeticNode::evaluate(Filterable* object, CvExpState* state) {
    if (isConstant()) return _cachedResult;
    if (unboxedEvaluation()) return evaluateUnboxed(object, state);
    const CvValue left = _left->evaluate(object, state);
    if (left.isNull()) return CvValue();
    const CvValue right = _right->evaluate(object, state);
    if (right.isNull()) return CvValue();
    return apply(left, right);
}

template <CvExpArithmeticNode::UnboxedOperator unboxed>
CV_EXP_INLINE void CvExpArithmeticNode::evaluateWith(Filterable* object, CvExpState* state,
                                                     CvScalar& out) {
    if (const CvExpProgram* program = _program.get()) return program->run(object, state, out);
    evaluateNodes<unboxed>(object, state, out);
}

template <CvExpArithmeticNode::UnboxedOperator unboxed>
__attribute__((noinline)) void CvExpArithmeticNode::evaluateNodes(Filterable* object,
                                                                  CvExpState* state,
                                                                  CvScalar& out) {
    // A node with a program is never constant (programs are made after folding).
    if (isConstant()) return out.borrow(_cachedResult.body());
    CvScalar left;
    cvformula::scalarOf(_left.get(), object, state, left);
    if (left.isNull()) return;
    CvScalar right;
    cvformula::scalarOf(_right.get(), object, state, right);
    if (right.isNull()) return;
    int done;
    if constexpr (unboxed == nullptr)
        done = cvformula::applyUnboxed(isA(), left, right, out);
    else
        done = unboxed(left, right, out);
    if (!done) out.take(apply(left.box(), right.box()));
}

void CvExpArithmeticNode::evaluateScalar(Filterable* object, CvExpState* state, CvScalar& out) {
    evaluateWith<nullptr>(object, state, out);
}

int CvExpArithmeticNode::becomesLinear() const {
    const bool lL = _left->isLinearPolynomial(), rL = _right->isLinearPolynomial();
    const bool lC = _left->isConstant(), rC = _right->isConstant();
    switch (shape()) {
        case additive:
            return (lL && rL) || (lL && rC) || (lC && rL);
        case multiplicative:
            return (lL && rC) || (lC && rL);
        case divisive:
            return lL && rC;
        case nonLinear:
            return 0;
    }
    return 0;
}

CvExpNode* CvExpArithmeticNode::rebuilt(CvExpNode* left, CvExpNode* right) const {
    CvExpArithmeticNode* node = create();
    node->init(left, right);
    return node;
}

CvExpNode* CvExpArithmeticNode::warpForAggregation(CvExpNode* aggregator, RWEString path,
                                                   CvExpNode* weight) {
    const CvExpNode* l = _left.get();
    const CvExpNode* r = _right.get();
    std::unique_ptr<CvExpNode> left, right;
    switch (shape()) {
        case additive: {
            auto side = [&](const CvExpNode* operand) -> CvExpNode* {
                if (operand && isProtectedExpression() && operand->isConstant())
                    return constantTerm(operand, aggregator, path, weight);
                return warped(const_cast<CvExpNode*>(operand), aggregator, path, weight);
            };
            left.reset(side(l));
            right.reset(side(r));
            break;
        }
        case multiplicative:
            left.reset(cloneOrWarp(l, aggregator, path, weight));
            right.reset(cloneOrWarp(r, aggregator, path, weight));
            break;
        case divisive:
            left.reset(warped(_left.get(), aggregator, path, weight));
            right.reset(cloneOrWarp(r, aggregator, path, weight));
            break;
        case nonLinear: {
            left.reset(cloneOrWarp(l, aggregator, RWEString(), weight));
            right.reset(cloneOrWarp(r, aggregator, RWEString(), weight));
            std::unique_ptr<CvExpNode> node(rebuilt(left.release(), right.release()));
            if (path.isNull() || !aggregator) return node.release();
            return aggregator->cloneAggregator(path, node.release());
        }
    }
    return rebuilt(left.release(), right.release());
}

#define CV_EXP_ARITHMETIC_BODY(Name, id, table, check, message, Promoter, operation) \
    Name::~Name() = default;                                                         \
    void Name::evaluateScalar(Filterable* object, CvExpState* state, CvScalar& out) { \
        evaluateWith<&operation##Unboxed>(object, state, out);                        \
    }                                                                                \
    RWClassID Name::isA() const {                                                    \
        return CvExpClassId::id;                                                     \
    }                                                                                \
    const CvExpArithmeticReturnType* Name::returnTypes() const {                     \
        return table;                                                                \
    }                                                                                \
    int Name::allows(AttributeType left, AttributeType right) const {                \
        return CvValue::check(left, right);                                          \
    }                                                                                \
    const char* Name::typeErrorText() const {                                        \
        return message;                                                              \
    }                                                                                \
    CvValue Name::apply(const CvValue& left, const CvValue& right) const {           \
        const Promoter p(left, right);                                               \
        return p.left.operation(p.right);                                            \
    }
CV_EXP_ARITHMETIC_BODY(CvExpAdditionNode, AdditionNode, additionTypes, canAdd,
                       "Incompatible Operands: Cannot add ", CvExpAdditionTypePromoter, ADD)
CV_EXP_ARITHMETIC_BODY(CvExpSubtractionNode, SubtractionNode, subtractionTypes, canSubtract,
                       "Incompatible Operands: Cannot subtract ", CvExpBasicTypePromoter, SUB)
CV_EXP_ARITHMETIC_BODY(CvExpMultiplicationNode, MultiplicationNode, multiplicationTypes,
                       canMultiply, "Incompatible Operands: Cannot multiply ",
                       CvExpBasicTypePromoter, MUL)
CV_EXP_ARITHMETIC_BODY(CvExpDivisionNode, DivisionNode, divisionTypes, canDivide,
                       "Incompatible Operands: Cannot divide ", CvExpBasicTypePromoter, DIV)
CV_EXP_ARITHMETIC_BODY(CvExpModulusNode, ModulusNode, modulusTypes, canMod,
                       "Incompatible Operands: Cannot % (MOD) ", CvExpBasicTypePromoter, MOD)
CV_EXP_ARITHMETIC_BODY(CvExpPowerNode, PowerNode, powerTypes, canPower,
                       "Incompatible Operands: Cannot ^ (POWER) ", CvExpPowerTypePromoter, POW)
#undef CV_EXP_ARITHMETIC_BODY

// --- comparisons, AND, OR ----------------------------------------------------------------

CvExpLogicalNode::~CvExpLogicalNode() = default;

RWClassID CvExpLogicalNode::isA() const {
    return CvExpClassId::LogicalNode;
}

int CvExpLogicalNode::preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                              RWOrdered* used, int options) {
    if (!CvExpBinaryNode::preeval(error, state, collection, used, options)) return 0;
    const int allowed = CvValue::canCompare(_left->returnType(), _right->returnType());
    if (allowed) return allowed;
    error = RWEString("Incompatible Operands: Cannot evaluate ") + operandTypes(*this) + "\n" +
            asString();
    return 0;
}

int CvExpLogicalNode::optimise(CvExpState* state) {
    const CvExpProgram::Scope scope;
    const int constant = foldAndProtect(state);
    if (scope.outermost()) CvExpProgram::compileTree(this);
    return constant;
}

int CvExpLogicalNode::foldAndProtect(CvExpState* state) {
    const int constant = CvExpBinaryNode::optimise(state);
    setProtectedExpression();
    return constant;
}

CvExpNode* CvExpLogicalNode::warpForAggregation(CvExpNode* aggregator, RWEString path,
                                                CvExpNode* weight) {
    std::unique_ptr<CvExpNode> left(warped(_left.get(), aggregator, path, weight));
    std::unique_ptr<CvExpNode> right(warped(_right.get(), aggregator, path, weight));
    std::unique_ptr<CvExpBinaryNode> copy(static_cast<CvExpBinaryNode*>(clone()));
    copy->init(left.release(), right.release());
    return copy.release();
}

CvExpComparisonNode::~CvExpComparisonNode() = default;

CvValue CvExpComparisonNode::evaluate(Filterable* object, CvExpState* state) {
    if (isConstant()) return _cachedResult;
    if (unboxedEvaluation()) return evaluateUnboxed(object, state);
    const CvValue left = _left->evaluate(object, state);
    if (left.isNull()) return truth(false);
    const CvValue right = _right->evaluate(object, state);
    if (right.isNull()) return truth(false);
    const CvValue result = compare(left, right);
    return truth(result.getInt() == 1);
}

template <RWClassID id>
CV_EXP_INLINE void CvExpComparisonNode::compareWith(Filterable* object, CvExpState* state,
                                                    CvScalar& out) {
    if (const CvExpProgram* program = _program.get()) return program->run(object, state, out);
    compareNodes<id>(object, state, out);
}

template <RWClassID id>
__attribute__((noinline)) void CvExpComparisonNode::compareNodes(Filterable* object,
                                                                 CvExpState* state, CvScalar& out) {
    // A node with a program is never constant (programs are made after folding).
    if (isConstant()) return out.borrow(_cachedResult.body());
    CvScalar left;
    cvformula::scalarOf(_left.get(), object, state, left);
    if (left.isNull()) return out.setTruth(false);
    CvScalar right;
    cvformula::scalarOf(_right.get(), object, state, right);
    if (right.isNull()) return out.setTruth(false);
    int answer = cvformula::compareUnboxed(id ? id : isA(), left, right);
    if (answer < 0) answer = compare(left.box(), right.box()).getInt() == 1;
    out.setTruth(answer != 0);
}

void CvExpComparisonNode::evaluateScalar(Filterable* object, CvExpState* state, CvScalar& out) {
    compareWith<0>(object, state, out);
}

#define CV_EXP_COMPARISON_BODY(Name, id, operation)                               \
    Name::~Name() = default;                                                      \
    void Name::evaluateScalar(Filterable* object, CvExpState* state, CvScalar& out) { \
        compareWith<CvExpClassId::id>(object, state, out);                        \
    }                                                                             \
    RWClassID Name::isA() const {                                            \
        return CvExpClassId::id;                                             \
    }                                                                        \
    CvValue Name::compare(const CvValue& left, const CvValue& right) const { \
        const CvExpBasicTypePromoter p(left, right);                         \
        return p.left.operation(p.right);                                    \
    }
CV_EXP_COMPARISON_BODY(CvExpEqualityNode, EqualityNode, EQ)
CV_EXP_COMPARISON_BODY(CvExpInequalityNode, InequalityNode, NE)
CV_EXP_COMPARISON_BODY(CvExpLessThanNode, LessThanNode, LT)
CV_EXP_COMPARISON_BODY(CvExpLessThanEqualNode, LessThanEqualNode, LE)
CV_EXP_COMPARISON_BODY(CvExpGreaterThanNode, GreaterThanNode, GT)
CV_EXP_COMPARISON_BODY(CvExpGreaterThanEqualNode, GreaterThanEqualNode, GE)
#undef CV_EXP_COMPARISON_BODY

CvExpJunctionNode::CvExpJunctionNode(const CvExpJunctionNode& other)
    : CvExpLogicalNode(other), CvExpCollapser() {}

CvExpJunctionNode::~CvExpJunctionNode() = default;

int CvExpJunctionNode::preeval(RWEString& error, CvExpState* state,
                               FilterableCollection* collection, RWOrdered* used, int options) {
    if (!CvExpLogicalNode::preeval(error, state, collection, used, options)) return 0;
    if (CvValue::isNumericType(_left->returnType()) && CvValue::isNumericType(_right->returnType()))
        return 1;
    error = RWEString("Incompatible Operands: Cannot evaluate ") + operandTypes(*this) +
            "\nBoth operands must return numeric values.\n" + asString();
    return 0;
}

int CvExpJunctionNode::optimise(CvExpState* state) {
    const CvExpProgram::Scope scope;
    const int constant = foldAndProtect(state);
    _collapsed.reset();
    if (!dontCollapse.isSet()) {
        auto list = std::make_unique<RWOrdered>(8);
        collapseTree(*list, this);
        if (list->entries() > 2) _collapsed = std::move(list);
    }
    if (scope.outermost()) CvExpProgram::compileTree(this);
    return constant;
}

CV_EXP_INLINE void CvExpJunctionNode::evaluateJunction(Filterable* object, CvExpState* state,
                                                       CvScalar& out, bool decides) {
    if (const CvExpProgram* program = _program.get()) return program->run(object, state, out);
    junctionNodes(object, state, out, decides);
}

__attribute__((noinline)) void CvExpJunctionNode::junctionNodes(Filterable* object,
                                                                CvExpState* state, CvScalar& out,
                                                                bool decides) {
    // A node with a program is never constant (programs are made after folding).
    if (isConstant()) return out.borrow(_cachedResult.body());
    if (_collapsed) {
        const size_t n = _collapsed->entries();
        for (size_t i = 0; i < n; ++i) {
            CvScalar value;
            cvformula::scalarOf(static_cast<CvExpNode*>(_collapsed->at(i)), object, state, value);
            if (isTrue(value) == decides) return out.setTruth(decides);
        }
        return out.setTruth(!decides);
    }
    CvScalar left;
    cvformula::scalarOf(_left.get(), object, state, left);
    if (isTrue(left) == decides) return out.setTruth(decides);
    CvScalar right;
    cvformula::scalarOf(_right.get(), object, state, right);
    out.setTruth(isTrue(right));
}

void CvExpJunctionNode::collapseTree(RWOrdered& list, CvExpCollapser* collapser) {
    for (CvExpNode* operand : {_left.get(), _right.get()}) {
        if (!operand) continue;
        if (collapser->canCollapse(operand))
            operand->collapseTree(list, collapser);
        else
            list.append(operand);
    }
}

CvExpAndNode::~CvExpAndNode() = default;

RWClassID CvExpAndNode::isA() const {
    return CvExpClassId::AndNode;
}

int CvExpAndNode::canCollapse(CvExpNode* node) {
    return (node->isA() & 0xFFFF) == CvExpClassId::AndNode;
}

CvValue CvExpAndNode::evaluate(Filterable* object, CvExpState* state) {
    if (isConstant()) return _cachedResult;
    if (unboxedEvaluation()) return evaluateUnboxed(object, state);
    if (_collapsed) {
        const size_t n = _collapsed->entries();
        for (size_t i = 0; i < n; ++i) {
            auto* operand = static_cast<CvExpNode*>(_collapsed->at(i));
            if (!isTrue(operand->evaluate(object, state))) return truth(false);
        }
        return truth(true);
    }
    if (!isTrue(_left->evaluate(object, state))) return truth(false);
    return truth(isTrue(_right->evaluate(object, state)));
}

void CvExpAndNode::evaluateScalar(Filterable* object, CvExpState* state, CvScalar& out) {
    evaluateJunction(object, state, out, false);
}

CvExpOrNode::~CvExpOrNode() = default;

RWClassID CvExpOrNode::isA() const {
    return CvExpClassId::OrNode;
}

int CvExpOrNode::canCollapse(CvExpNode* node) {
    return (node->isA() & 0xFFFF) == CvExpClassId::OrNode;
}

CvValue CvExpOrNode::evaluate(Filterable* object, CvExpState* state) {
    if (isConstant()) return _cachedResult;
    if (unboxedEvaluation()) return evaluateUnboxed(object, state);
    if (_collapsed) {
        const size_t n = _collapsed->entries();
        for (size_t i = 0; i < n; ++i) {
            auto* operand = static_cast<CvExpNode*>(_collapsed->at(i));
            if (isTrue(operand->evaluate(object, state))) return truth(true);
        }
        return truth(false);
    }
    // A missing left operand counts as false, as it does in a collapsed chain.
    if (isTrue(_left->evaluate(object, state))) return truth(true);
    return truth(isTrue(_right->evaluate(object, state)));
}

void CvExpOrNode::evaluateScalar(Filterable* object, CvExpState* state, CvScalar& out) {
    evaluateJunction(object, state, out, true);
}

// --- negation and not --------------------------------------------------------------------

CvExpNegateNode::~CvExpNegateNode() = default;

RWClassID CvExpNegateNode::isA() const {
    return CvExpClassId::NegateNode;
}

int CvExpNegateNode::preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                             RWOrdered* used, int options) {
    if (!CvExpUnaryNode::preeval(error, state, collection, used, options)) return 0;
    const int allowed = CvValue::canNegate(_operand->returnType());
    if (allowed) return allowed;
    error =
        RWEString("Cannot negate ") + _operand->returnTypeAsString() + " \"" + asString() + "\"";
    return 0;
}

CvValue CvExpNegateNode::evaluate(Filterable* object, CvExpState* state) {
    if (isConstant()) return _cachedResult;
    if (unboxedEvaluation()) return evaluateUnboxed(object, state);
    const CvValue value = _operand->evaluate(object, state);
    if (value.isNull()) return CvValue();
    return value.negate();
}

void CvExpNegateNode::evaluateScalar(Filterable* object, CvExpState* state, CvScalar& out) {
    // A node with a program is never constant (programs are made after folding).
    if (const CvExpProgram* program = _program.get()) return program->run(object, state, out);
    if (isConstant()) return out.borrow(_cachedResult.body());
    CvScalar value;
    cvformula::scalarOf(_operand.get(), object, state, value);
    if (value.isNull()) return;
    if (!cvformula::NEGUnboxed(value, out)) out.take(value.box().negate());
}

CvExpNotNode::~CvExpNotNode() = default;

RWClassID CvExpNotNode::isA() const {
    return CvExpClassId::NotNode;
}

int CvExpNotNode::preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                          RWOrdered* used, int options) {
    if (!CvExpUnaryNode::preeval(error, state, collection, used, options)) return 0;
    if (CvValue::isNumericType(_operand->returnType())) return 1;
    error = RWEString("Cannot apply NOT operator (!) to type ") + _operand->returnTypeAsString() +
            " \"" + asString() + "\"";
    return 0;
}

CvValue CvExpNotNode::evaluate(Filterable* object, CvExpState* state) {
    if (isConstant()) return _cachedResult;
    if (unboxedEvaluation()) return evaluateUnboxed(object, state);
    return truth(!isTrue(_operand->evaluate(object, state)));
}

void CvExpNotNode::evaluateScalar(Filterable* object, CvExpState* state, CvScalar& out) {
    // A node with a program is never constant (programs are made after folding).
    if (const CvExpProgram* program = _program.get()) return program->run(object, state, out);
    if (isConstant()) return out.borrow(_cachedResult.body());
    CvScalar value;
    cvformula::scalarOf(_operand.get(), object, state, value);
    out.setTruth(!isTrue(value));
}

// --- conditional -------------------------------------------------------------------------

CvExpTernaryNode::CvExpTernaryNode(const CvExpTernaryNode& other)
    : CvExpNode(other),
      _test(other._test ? other._test->clone() : nullptr),
      _first(other._first ? other._first->clone() : nullptr),
      _second(other._second ? other._second->clone() : nullptr),
      _resultType(other._resultType),
      _cachedResult(other._cachedResult) {}

CvExpTernaryNode::~CvExpTernaryNode() = default;

RWClassID CvExpTernaryNode::isA() const {
    return CvExpClassId::TernaryNode;
}

void CvExpTernaryNode::init(CvExpNode* test, CvExpNode* first, CvExpNode* second) {
    _program.reset();
    _test.reset(test);
    _first.reset(first);
    _second.reset(second);
}

namespace {
using TextForm = RWEString (CvExpNode::*)() const;
RWEString ternaryText(const CvExpNode* test, const CvExpNode* first, const CvExpNode* second,
                      TextForm form) {
    auto text = [form](const CvExpNode* node) { return node ? (node->*form)() : RWEString(); };
    return RWEString("(") + text(test) + " ? " + text(first) + " : " + text(second) + ")";
}
}  // namespace

RWEString CvExpTernaryNode::asString() const {
    return ternaryText(_test.get(), _first.get(), _second.get(), &CvExpNode::asString);
}

RWEString CvExpTernaryNode::basicAsString() const {
    return ternaryText(_test.get(), _first.get(), _second.get(), &CvExpNode::basicAsString);
}

void CvExpTernaryNode::setProtectedExpression() {
    CvExpNode::setProtectedExpression();
    for (CvExpNode* node : {_test.get(), _first.get(), _second.get()})
        if (node) node->setProtectedExpression();
}

void CvExpTernaryNode::traverse(CvExpVisitor& visitor) {
    visitor.visiting(this);
    for (CvExpNode* node : {_test.get(), _first.get(), _second.get()})
        if (node) node->traverse(visitor);
}

void CvExpTernaryNode::traverse(CvExpVisitorConst& visitor) const {
    visitor.visiting(this);
    for (const CvExpNode* node : {_test.get(), _first.get(), _second.get()})
        if (node) node->traverse(visitor);
}

void CvExpTernaryNode::initialiseRun(CvExpState* state) {
    for (CvExpNode* node : {_test.get(), _first.get(), _second.get()})
        if (node) node->initialiseRun(state);
}

int CvExpTernaryNode::optimise(CvExpState* state) {
    if (!_test || !_first || !_second) return isConstant();
    const CvExpProgram::Scope scope;
    _test->optimise(state);
    _first->optimise(state);
    _second->optimise(state);
    if (_test->isConstant() && _first->isConstant() && _second->isConstant() && !isConstant()) {
        cacheResult(evaluate(nullptr, state));
        setConstant();
    }
    if (_first->isLinearPolynomial() && _second->isLinearPolynomial()) {
        setLinearPolynomial();
    } else {
        if (_first->isLinearPolynomial()) _first->setMaxLinearPolynomial();
        if (_second->isLinearPolynomial()) _second->setMaxLinearPolynomial();
    }
    setProtectedExpression();
    if (scope.outermost()) CvExpProgram::compileTree(this);
    return isConstant();
}

CvValue CvExpTernaryNode::evaluate(Filterable* object, CvExpState* state) {
    if (isConstant()) return _cachedResult;
    if (unboxedEvaluation()) return evaluateUnboxed(object, state);
    const CvValue test = _test->evaluate(object, state);
    if (test.isNull()) return CvValue();
    const CvValue value = (test.getInt() ? _first : _second)->evaluate(object, state);
    if (value.isNull()) return CvValue();
    switch (_resultType) {
        case INT:
            return CvValue(new CvExpIntAttr(value.getInt()));
        case DOUBLE:
            return CvValue(new CvExpDoubleAttr(value.getDouble()));
        default:
            return value;
    }
}

void CvExpTernaryNode::evaluateScalar(Filterable* object, CvExpState* state, CvScalar& out) {
    // A node with a program is never constant (programs are made after folding).
    if (const CvExpProgram* program = _program.get()) return program->run(object, state, out);
    if (isConstant()) return out.borrow(_cachedResult.body());
    CvScalar test;
    cvformula::scalarOf(_test.get(), object, state, test);
    if (test.isNull()) return;
    CvScalar value;
    cvformula::scalarOf((cvformula::branchOf(test) ? _first : _second).get(), object, state, value);
    if (value.isNull()) return;
    if (!cvformula::convertBranch(_resultType, value, out)) out.takeFrom(value);
}

CvExpNode* CvExpTernaryNode::warpForAggregation(CvExpNode* aggregator, RWEString path,
                                                CvExpNode* weight) {
    auto node = std::make_unique<CvExpTernaryNode>();
    std::unique_ptr<CvExpNode> test(warped(_test.get(), aggregator, RWEString(), weight));
    std::unique_ptr<CvExpNode> first(warped(_first.get(), aggregator, RWEString(), weight));
    std::unique_ptr<CvExpNode> second(warped(_second.get(), aggregator, RWEString(), weight));
    node->init(test.release(), first.release(), second.release());
    if (path.isNull() || !aggregator) return node.release();
    return aggregator->cloneAggregator(path, node.release());
}

FormFileEntry* CvExpTernaryNode::asFormFileEntry(FormFileEntry* parent) {
    if (!parent) return parent;
    FormFileEntry* entry = parent->newentry("TernaryExpression", "?:");
    CvExpNode::asFormFileEntry(entry);
    for (CvExpNode* node : {_test.get(), _first.get(), _second.get()})
        if (node) node->asFormFileEntry(entry);
    return parent;
}

void CvExpTernaryNode::collectionsUsed(FilterableCollection& collection, RWOrdered& used) {
    for (CvExpNode* node : {_test.get(), _first.get(), _second.get()})
        if (node && !node->isConstant()) node->collectionsUsed(collection, used);
}

int CvExpTernaryNode::preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                              RWOrdered* used, int options) {
    _program.reset();
    if (!_test || !_first || !_second) {
        error = RWEString("Missing operand in ") + asString();
        return 0;
    }
    int result = 1;
    for (CvExpNode* node : {_test.get(), _first.get(), _second.get()}) {
        result = node->preeval(error, state, collection, used, options);
        if (result == 0) return 0;
    }
    if (_test->returnType() != INT) {
        error = RWEString("Ternary  test expression must return an ") + " INT, not a " +
                _test->returnTypeAsString() + "\n" + _test->asString();
        return 0;
    }
    const AttributeType t1 = _first->returnType(), t2 = _second->returnType();
    if (CvValue::isNumericType(t1) && CvValue::isNumericType(t2)) {
        _resultType = (t1 == DOUBLE || t2 == DOUBLE) ? DOUBLE : INT;
        return result;
    }
    if (t1 == t2) {
        _resultType = t1;
        return result;
    }
    error = RWEString("Both Operands in Ternary  ?: must return") + " the same type, not " +
            _first->returnTypeAsString() + " and " + _second->returnTypeAsString() +
            "\nOperand1 = " + _first->asString() + "\nOperand2 = " + _second->asString();
    return 0;
}

RWEString CvExpTernaryNode::print(CvExpNodePrinter& printer) {
    return printThis(printer);
}
