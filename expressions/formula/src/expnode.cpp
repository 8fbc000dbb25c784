#include "formula/expnode.h"

#include "formula/literals.h"
#include "kitext/exception.h"
#include "program.h"
#include "sysutil/formfile.h"

namespace {
// A body with one reference that is never given back, so no handle frees it.
CvValueBody* permanent(CvValueBody* body) {
    body->addReference();
    return body;
}

// One of a node's text forms (asString or basicAsString); empty for a missing node.
using TextForm = RWEString (CvExpNode::*)() const;
RWEString textOf(const CvExpNode* node, TextForm form) {
    return node ? (node->*form)() : RWEString();
}

// "(" left " " symbol " " right ")"
RWEString binaryText(const CvExpBinaryNode& node, TextForm form) {
    RWEString text("(");
    text.append(textOf(node.left(), form));
    text.append(" ");
    text.append(node.operatorSymbol());
    text.append(" ");
    text.append(textOf(node.right(), form));
    text.append(")");
    return text;
}
}  // namespace

CvExpVisitor::~CvExpVisitor() = default;

int CvExpVisitor::descendPdcExpression(CvExpNode*) {
    return 1;
}

CvExpVisitorConst::~CvExpVisitorConst() = default;

int CvExpVisitorConst::descendPdcExpression(const CvExpNode*) {
    return 1;
}

CvExpCollapser::~CvExpCollapser() = default;

CvExpNodePrinter::~CvExpNodePrinter() = default;

// --- CvExpNode ---------------------------------------------------------------------------

CvValueBody* const CvExpNode::_trueAttr = permanent(new CvExpIntAttr(1));
CvValueBody* const CvExpNode::_falseAttr = permanent(new CvExpIntAttr(0));

CvExpNode::~CvExpNode() = default;

RWClassID CvExpNode::isA() const {
    return CvExpClassId::Node;
}

void CvExpNode::setConstant() {
    _flags |= constantFlag;
}

void CvExpNode::setLinearPolynomial() {
    _flags |= linearPolynomialFlag;
}

void CvExpNode::setMaxLinearPolynomial() {
    _flags |= maxLinearPolynomialFlag;
    setProtectedExpression();
}

void CvExpNode::setProtectedExpression() {
    _flags |= protectedExpressionFlag;
}

RWEString CvExpNode::basicAsString() const {
    return asString();
}

CvExpNode* CvExpNode::warpForAggregation(CvExpNode* aggregator, RWEString path, CvExpNode*) {
    std::unique_ptr<CvExpNode> copy(clone());
    if (path.isNull() || !isProtectedExpression() || !aggregator) return copy.release();
    return aggregator->cloneAggregator(path, copy.release());
}

CvExpNode* CvExpNode::cloneAggregator(const RWEString&, CvExpNode* argument) {
    delete argument;
    return nullptr;
}

int CvExpNode::isRelationNode(FilterableCollection**) {
    return 0;
}

void CvExpNode::traverse(CvExpVisitor& visitor) {
    visitor.visiting(this);
}

void CvExpNode::traverse(CvExpVisitorConst& visitor) const {
    visitor.visiting(this);
}

void CvExpNode::collapseTree(RWOrdered&, CvExpCollapser*) {}

int CvExpNode::optimise(CvExpState*) {
    return isConstant();
}

std::atomic<bool> CvExpNode::unboxed_{true};
std::atomic<bool> CvExpNode::compiled_{true};

void CvExpNode::evaluateScalar(Filterable* object, CvExpState* state, CvScalar& out) {
    out.take(evaluate(object, state));
}

FormFileEntry* CvExpNode::asFormFileEntry(FormFileEntry* parent) {
    if (parent) parent->addEntry("Flags", flagsAsString());
    return parent;
}

void CvExpNode::collectionsUsed(FilterableCollection&, RWOrdered&) {}

FilterableCollection* CvExpNode::endCollection() {
    return nullptr;
}

const FilterableCollection* CvExpNode::endCollection() const {
    return nullptr;
}

int CvExpNode::preeval(RWEString&, CvExpState*, FilterableCollection*, RWOrdered*, int) {
    return 1;
}

RWEString CvExpNode::flagsAsString() const {
    char text[5] = {isConstant() ? 'C' : '-', isMaxLinearPolynomial() ? 'M' : '-',
                    isLinearPolynomial() ? 'L' : '-', isProtectedExpression() ? 'P' : '-', 0};
    return RWEString(text);
}

int CvExpNode::isLiteralString() const {
    return (isA() & 0xFFFF) == CvExpClassId::StringAttrNode;
}

RWEString CvExpNode::printThis(CvExpNodePrinter& printer) {
    return printer.printNode(this, basicAsString());
}

// --- CvExpOperatorNode -------------------------------------------------------------------

CvExpOperatorNode::~CvExpOperatorNode() = default;

RWClassID CvExpOperatorNode::isA() const {
    return CvExpClassId::OperatorNode;
}

CvValue CvExpOperatorNode::evaluate(Filterable*, CvExpState*) {
    if (!isConstant())
        throw CvException("Reading CvExpOperatorNode::_cachedResult for non-constant expression.");
    return _cachedResult;
}

// --- CvExpBinaryNode ---------------------------------------------------------------------

CvExpBinaryNode::CvExpBinaryNode(const CvExpBinaryNode& other)
    : CvExpOperatorNode(other),
      _left(other._left ? other._left->clone() : nullptr),
      _right(other._right ? other._right->clone() : nullptr) {}

CvExpBinaryNode::~CvExpBinaryNode() = default;

RWClassID CvExpBinaryNode::isA() const {
    return CvExpClassId::BinaryNode;
}

void CvExpBinaryNode::init(CvExpNode* left, CvExpNode* right) {
    _program.reset();
    _left.reset(left);
    _right.reset(right);
}

RWEString CvExpBinaryNode::asString() const {
    return binaryText(*this, &CvExpNode::asString);
}

RWEString CvExpBinaryNode::basicAsString() const {
    return binaryText(*this, &CvExpNode::basicAsString);
}

CvExpNode* CvExpBinaryNode::warpForAggregation(CvExpNode* aggregator, RWEString path,
                                               CvExpNode* weight) {
    // Below a protected node the aggregation applies to the node as a whole.
    const RWEString childPath = isProtectedExpression() ? RWEString() : path;
    std::unique_ptr<CvExpNode> left(_left ? _left->warpForAggregation(aggregator, childPath, weight)
                                          : nullptr);
    std::unique_ptr<CvExpNode> right(
        _right ? _right->warpForAggregation(aggregator, childPath, weight) : nullptr);
    std::unique_ptr<CvExpBinaryNode> copy(static_cast<CvExpBinaryNode*>(clone()));
    copy->init(left.release(), right.release());
    if (path.isNull() || !isProtectedExpression() || !aggregator) return copy.release();
    return aggregator->cloneAggregator(path, copy.release());
}

void CvExpBinaryNode::setProtectedExpression() {
    CvExpOperatorNode::setProtectedExpression();
    if (_left) _left->setProtectedExpression();
    if (_right) _right->setProtectedExpression();
}

void CvExpBinaryNode::traverse(CvExpVisitor& visitor) {
    visitor.visiting(this);
    if (_left) _left->traverse(visitor);
    if (_right) _right->traverse(visitor);
}

void CvExpBinaryNode::traverse(CvExpVisitorConst& visitor) const {
    visitor.visiting(this);
    if (_left) static_cast<const CvExpNode&>(*_left).traverse(visitor);
    if (_right) static_cast<const CvExpNode&>(*_right).traverse(visitor);
}

void CvExpBinaryNode::initialiseRun(CvExpState* state) {
    if (_left) _left->initialiseRun(state);
    if (_right) _right->initialiseRun(state);
}

int CvExpBinaryNode::optimise(CvExpState* state) {
    if (_left) _left->optimise(state);
    if (_right) _right->optimise(state);
    if (_left && _right && _left->isConstant() && _right->isConstant() && !isConstant()) {
        cacheResult(evaluate(nullptr, state));
        setConstant();
    }
    return isConstant();
}

FormFileEntry* CvExpBinaryNode::asFormFileEntry(FormFileEntry* parent) {
    if (!parent) return parent;
    FormFileEntry* entry = parent->newentry("BinaryExpression", operatorSymbol().data());
    CvExpNode::asFormFileEntry(entry);
    if (!_cachedResult.isNull()) {
        RWEString text;
        _cachedResult.valueAsString(text);
        entry->addEntry("Cached", text);
    }
    if (_left) _left->asFormFileEntry(entry);
    if (_right) _right->asFormFileEntry(entry);
    return parent;
}

void CvExpBinaryNode::collectionsUsed(FilterableCollection& collection, RWOrdered& used) {
    if (_left && !_left->isConstant()) _left->collectionsUsed(collection, used);
    if (_right && !_right->isConstant()) _right->collectionsUsed(collection, used);
}

int CvExpBinaryNode::preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                             RWOrdered* used, int options) {
    _program.reset();
    if (!_left || !_right) {
        error = RWEString("Missing operand in ") + asString();
        return 0;
    }
    const int result = _left->preeval(error, state, collection, used, options);
    if (result == 0) return result;
    return _right->preeval(error, state, collection, used, options);
}

RWEString CvExpBinaryNode::print(CvExpNodePrinter& printer) {
    return printThis(printer);
}

// --- CvExpUnaryNode ----------------------------------------------------------------------

CvExpUnaryNode::CvExpUnaryNode(const CvExpUnaryNode& other)
    : CvExpOperatorNode(other), _operand(other._operand ? other._operand->clone() : nullptr) {}

CvExpUnaryNode::~CvExpUnaryNode() = default;

RWClassID CvExpUnaryNode::isA() const {
    return CvExpClassId::UnaryNode;
}

void CvExpUnaryNode::init(CvExpNode* operand) {
    _program.reset();
    _operand.reset(operand);
}

RWEString CvExpUnaryNode::asString() const {
    return operatorSymbol() + textOf(_operand.get(), &CvExpNode::asString);
}

RWEString CvExpUnaryNode::basicAsString() const {
    return operatorSymbol() + textOf(_operand.get(), &CvExpNode::basicAsString);
}

AttributeType CvExpUnaryNode::returnType() const {
    return _operand ? _operand->returnType() : UNKNOWN;
}

void CvExpUnaryNode::setProtectedExpression() {
    CvExpOperatorNode::setProtectedExpression();
    if (_operand) _operand->setProtectedExpression();
}

void CvExpUnaryNode::traverse(CvExpVisitor& visitor) {
    visitor.visiting(this);
    if (_operand) _operand->traverse(visitor);
}

void CvExpUnaryNode::traverse(CvExpVisitorConst& visitor) const {
    visitor.visiting(this);
    if (_operand) static_cast<const CvExpNode&>(*_operand).traverse(visitor);
}

void CvExpUnaryNode::initialiseRun(CvExpState* state) {
    if (_operand) _operand->initialiseRun(state);
}

int CvExpUnaryNode::optimise(CvExpState* state) {
    if (!_operand) return isConstant();
    const CvExpProgram::Scope scope;
    if (_operand->optimise(state) && !isConstant()) {
        cacheResult(evaluate(nullptr, state));
        setConstant();
    }
    if (_operand->isLinearPolynomial()) setLinearPolynomial();
    if (_operand->isMaxLinearPolynomial()) setMaxLinearPolynomial();
    if (scope.outermost()) CvExpProgram::compileTree(this);
    return isConstant();
}

FormFileEntry* CvExpUnaryNode::asFormFileEntry(FormFileEntry* parent) {
    if (!parent) return parent;
    FormFileEntry* entry = parent->newentry("UnaryExpression", operatorSymbol().data());
    CvExpNode::asFormFileEntry(entry);
    if (_operand) _operand->asFormFileEntry(entry);
    return parent;
}

void CvExpUnaryNode::collectionsUsed(FilterableCollection& collection, RWOrdered& used) {
    if (_operand && !_operand->isConstant()) _operand->collectionsUsed(collection, used);
}

int CvExpUnaryNode::preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                            RWOrdered* used, int options) {
    _program.reset();
    if (!_operand) {
        error = RWEString("Missing operand in ") + asString();
        return 0;
    }
    return _operand->preeval(error, state, collection, used, options);
}

RWEString CvExpUnaryNode::print(CvExpNodePrinter& printer) {
    return printThis(printer);
}
