#include "formula/expression.h"

#include <iostream>
#include <sstream>
#include <typeinfo>

#include "formula/expstate.h"
#include "formula/filterable.h"
#include "kit/collections.h"
#include "program.h"
#include "sysutil/formfile.h"
#include "tracelog/trace.h"

namespace {
const CvEnvironment buildTrace("CV_EXP_BUILD_TRACE");
const CvEnvironment stateTrace("CV_EXP_STATE_TRACE");
const CvEnvironment noState("CV_EXP_NO_STATE");
const CvEnvironment verboseParseError("CV_EXP_VERBOSE_PARSE_ERROR");

void writeLine(const std::string& text) {
    CvOutputStreamLock::lock().acquire();
    std::cout << text << std::endl;
    CvOutputStreamLock::lock().release();
}
}  // namespace

CvExpression::CvExpression(const char* text, const char* name, FilterableCollection* collection,
                           RWOrdered* dependencies, int buildOptions, CvExpPDCTable* pdcTable,
                           CvExpParser* parser, CvExpState* state)
    : _buildOptions(buildOptions),
      _name(name ? name : ""),
      _errorString("Empty Expression"),
      _collection(collection),
      _state(state),
      _pdcTable(pdcTable) {
    _parserState.text = text ? text : "";
    if (collection)
        _postponed = collection->postponeExpressionBuild(_parserState.text, buildOptions);
    if (!_parserState.text.isNull()) {
        std::unique_ptr<CvExpParser> own;
        if (!parser) {
            own = std::make_unique<CvExpParser>(pdcTable);
            parser = own.get();
        }
        parser->parseExpression(_parserState);
        _root.reset(_parserState.root);
        _isValid = _parserState.success;
        _errorString = _parserState.error;
        if (!_isValid && verboseParseError)
            writeLine(std::string("ERROR: ") + _errorString.data() + " while parsing expression <" +
                      _parserState.text.data() + ">");
    }
    if (_postponed) {
        if (buildTrace)
            writeLine(std::string("CV_EXP_BUILD_TRACE: Postponing Expression evaluation for ") +
                      _parserState.text.data());
        return;
    }
    preevalAndOptimise(dependencies);
}

CvExpression::CvExpression(const CvExpression& other)
    : RWCollectable(other),
      _isConstant(other._isConstant),
      _isValid(other._isValid),
      _buildOptions(other._buildOptions),
      _postponed(other._postponed),
      _name(other._name),
      _parserState(other._parserState),
      _root(other._root ? other._root->clone() : nullptr),
      _errorString(other._errorString),
      _collection(other._collection),
      _state(other._state),
      _pdcTable(other._pdcTable) {
    _parserState.root = _root.get();
    // The copied tree runs as fast as the original: its operator subtrees compiled again.
    if (_isValid && !_postponed) CvExpProgram::compileTree(_root.get());
}

CvExpression::~CvExpression() = default;

AttributeType CvExpression::returnType() const {
    return _root ? _root->returnType() : UNKNOWN;
}

void CvExpression::traverse(CvExpVisitor& visitor) {
    if (_root) _root->traverse(visitor);
}

void CvExpression::traverse(CvExpVisitorConst& visitor) const {
    if (_root) static_cast<const CvExpNode&>(*_root).traverse(visitor);
}

CvValue CvExpression::evaluate(Filterable* object, CvExpState* state) {
    if (_postponed) preevalAndOptimiseIfPostponed(nullptr);
    if (!_isValid || !_root || (!_isConstant && !object)) return CvValue();
    if (!CvExpNode::unboxedEvaluation()) return _root->evaluate(object, state);
    // The root's scalar, boxed once here rather than inside the root's evaluate().
    CvScalar result;
    _root->evaluateScalar(object, state, result);
    return result.release();
}

void CvExpression::evaluateScalar(Filterable* object, CvExpState* state, CvScalar& out) {
    // A kind of expression that evaluates in a way of its own answers through evaluate().
    if (typeid(*this) != typeid(CvExpression) || !CvExpNode::unboxedEvaluation()) {
        out.take(evaluate(object, state));
        return;
    }
    if (_postponed) preevalAndOptimiseIfPostponed(nullptr);
    if (!_isValid || !_root || (!_isConstant && !object)) {
        out.borrow(nullptr);
        return;
    }
    _root->evaluateScalar(object, state, out);
}

CvValue CvExpression::evaluate(Filterable* object) {
    return evaluate(object, noState ? nullptr : _state);
}

RWEString CvExpression::asString(int parsed) const {
    return parsed && _root ? _root->asString() : _parserState.text;
}

RWEString CvExpression::basicAsString() const {
    return _root ? _root->basicAsString() : RWEString();
}

FormFileEntry* CvExpression::asFormFileEntry(FormFileEntry* parent) {
    if (!parent) return parent;
    FormFileEntry* entry = parent->newentry("Expression", _name.data());
    entry->addEntry("ExpressionString", _parserState.text);
    if (_root) entry->addEntry("ParsedExpressionString", _root->asString());
    entry->addEntry("IsConstant", _isConstant ? 1 : 0);
    entry->addEntry("IsValid", _isValid ? 1 : 0);
    entry->addEntry("ErrorString", _errorString);
    if (_collection) entry->addEntry("FilterableCollection", _collection->collectionName());
    if (_root) _root->asFormFileEntry(entry->newentry("ExpressionTree", ""));
    return parent;
}

void CvExpression::collectionsUsed(RWOrdered& out) {
    if (!_isValid || !_root || !_collection || _isConstant) return;
    if (_postponed && (!preevalAndOptimiseIfPostponed(nullptr) || _isConstant)) return;
    _root->collectionsUsed(*_collection, out);
}

void CvExpression::initialiseRun(CvExpState* state) {
    if (!_root || noState) return;
    if (stateTrace) {
        std::ostringstream text;
        if (!state) {
            text << "CV_EXP_STATE_TRACE: Null State in initialiseRun() on " << asString(0).data();
        } else {
            text << "CV_EXP_STATE_TRACE: State before initialiseRun() on " << asString(0).data()
                 << "\n";
            state->write(text);
        }
        writeLine(text.str());
    }
    _root->initialiseRun(state);
    _state = state;
    if (stateTrace && state) {
        std::ostringstream text;
        text << "CV_EXP_STATE_TRACE: State after initialiseRun() on " << asString(0).data() << "\n";
        state->write(text);
        writeLine(text.str());
    }
}

int CvExpression::isFilterableAttribute() const {
    return _root && _root->nodeType() == 55;
}

int CvExpression::isFilterableRelation(FilterableCollection** target) {
    return _root ? _root->isRelationNode(target) : 0;
}

int CvExpression::preevalAndOptimise(RWOrdered* dependencies) {
    if (_isValid && _root) {
        _isValid = _root->preeval(_errorString, _state, _collection,
                                  _collection ? dependencies : nullptr, _buildOptions);
        if (_isValid) {
            _isConstant = _root->optimise(_state);
            _errorString = RWEString();
            if (_root->isLinearPolynomial()) _root->setMaxLinearPolynomial();
        }
    }
    if (buildTrace) {
        FormFileEntry trace("ExpressionParserTrace", 0, 0);
        asFormFileEntry(&trace);
        std::ostringstream text;
        trace.write(text, "  ", 0);
        writeLine(text.str());
    }
    return _isValid;
}

int CvExpression::preevalAndOptimiseIfPostponed(RWOrdered* dependencies) {
    if (!_postponed) return 1;
    if (buildTrace)
        writeLine(std::string("CV_EXP_BUILD_TRACE: Preevaling Postponed Expression ") +
                  _parserState.text.data());
    const int result = preevalAndOptimise(dependencies);
    _postponed = 0;
    if (!_isValid) writeLine(std::string("Expression Warning: ") + _errorString.data());
    return result;
}

void CvExpression::warpForAggregation(CvExpNode* aggregator, CvExpNode* weight) {
    if (!_root) return;
    if (!aggregator) {
        _root.reset();
        _parserState.root = nullptr;
        _parserState.text = RWEString();
        return;
    }
    _root.reset(_root->warpForAggregation(aggregator, RWEString(), weight));
    _parserState.root = _root.get();
    _parserState.text = _root ? _root->asString() : RWEString();
}

CvExpNode* CvExpression::releaseRoot() {
    _parserState.root = nullptr;
    return _root.release();
}

void CvExpression::invalidate(const RWEString& error) {
    _isValid = 0;
    _errorString = error;
}

int CvExpression::compareTo(const RWCollectable* other) const {
    const auto* o = dynamic_cast<const CvExpression*>(other);
    if (!o) return RWCollectable::compareTo(other);
    if (_name.isNull() && o->_name.isNull()) return this == o ? 0 : (this < o ? -1 : 1);
    return _name.compareTo(o->_name);
}

bool CvExpression::isEqual(const RWCollectable* other) const {
    const auto* o = dynamic_cast<const CvExpression*>(other);
    if (!o) return false;
    if (_name.isNull() && o->_name.isNull()) return this == o;
    return _name == o->_name;
}

unsigned CvExpression::hash() const {
    return _name.isNull() ? RWCollectable::hash() : RWCollectableString(_name).hash();
}

TypeNodeRecorder::TypeNodeRecorder(unsigned short classId)
    : _classId(classId), _nodes(std::make_unique<RWOrdered>()) {}

TypeNodeRecorder::~TypeNodeRecorder() = default;

void TypeNodeRecorder::visiting(CvExpNode* node) {
    if (node->isA() == _classId) _nodes->append(node);
}

int TypeNodeRecorder::nodeCount() const {
    return static_cast<int>(_nodes->entries());
}

CvExpNode* TypeNodeRecorder::node(int i) const {
    return static_cast<CvExpNode*>(_nodes->at(static_cast<size_t>(i)));
}
