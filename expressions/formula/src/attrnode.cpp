#include "formula/attrnode.h"

#include <typeinfo>

#include "formula/filterable.h"
#include "formula/literals.h"
#include "formula/pdc.h"
#include "formula/traversal.h"
#include "kit/collections.h"
#include "kitext/ordered.h"
#include "sysutil/formfile.h"

namespace {
// Room for the values or objects a multi-valued path reaches, made up front.
constexpr size_t multipleCapacity = 64;
// Option bit: a bare relation stays a relation reference instead of being resolved as
// the attribute that holds the relation.
constexpr int keepRelationOption = 16;
}  // namespace

CvExpFilterableAttrNode::CvExpFilterableAttrNode(const char* name, CvExpPDCTable* pdcTable)
    : _name(name ? name : ""), _pdcTable(pdcTable) {}

CvExpFilterableAttrNode::CvExpFilterableAttrNode(const CvExpFilterableAttrNode& other)
    : CvExpAttrNode(other),
      _name(other._name),
      _spec(other._spec ? other._spec->clone() : nullptr),
      _relationCollection(other._relationCollection),
      _pdcTable(other._pdcTable),
      _calcNode(other._calcNode ? other._calcNode->clone() : nullptr),
      _calcSerial(_calcNode ? other._calcSerial : 0) {}

CvExpFilterableAttrNode::CvExpFilterableAttrNode(const CvExpFilterableAttrNode& other,
                                                 RWEString prefix)
    : _name(prefix + "." + other._name), _pdcTable(other._pdcTable) {
    if (other._relationCollection) {
        RWEString ignored;
        preeval(ignored, nullptr, other._relationCollection, nullptr, 0);
    }
}

CvExpFilterableAttrNode::~CvExpFilterableAttrNode() = default;

RWClassID CvExpFilterableAttrNode::isA() const {
    return CvExpClassId::FilterableAttrNode;
}

void CvExpFilterableAttrNode::setProtectedExpression() {
    CvExpAttrNode::setProtectedExpression();
    if (_calcNode) _calcNode->setProtectedExpression();
}

RWEString CvExpFilterableAttrNode::asString() const {
    return _calcNode ? _calcNode->asString() : _name;
}

AttributeType CvExpFilterableAttrNode::returnType() const {
    // A path that reaches several objects always evaluates to one text, also when it
    // ends in a calculation.
    if (_spec && _spec->isMultiple()) return STRING;
    if (_calcNode) return _calcNode->returnType();
    if (!_spec) return INCOMPARABLE;
    const AttributeType t = _spec->attrType();
    return t == RELATION || _spec->isMultiple() ? STRING : t;
}

int CvExpFilterableAttrNode::isRelationNode(FilterableCollection** target) {
    if (!_relationCollection) return 0;
    if (target) *target = _relationCollection;
    return 1;
}

void CvExpFilterableAttrNode::traverse(CvExpVisitor& visitor) {
    if (_calcNode && visitor.descendPdcExpression(this))
        _calcNode->traverse(visitor);
    else
        CvExpAttrNode::traverse(visitor);
}

void CvExpFilterableAttrNode::traverse(CvExpVisitorConst& visitor) const {
    if (_calcNode && visitor.descendPdcExpression(this))
        static_cast<const CvExpNode&>(*_calcNode).traverse(visitor);
    else
        CvExpAttrNode::traverse(visitor);
}

void CvExpFilterableAttrNode::initialiseRun(CvExpState* state) {
    // The expanded calculation may keep per-run items of its own (sysdate, parameters).
    if (_calcNode) _calcNode->initialiseRun(state);
}

int CvExpFilterableAttrNode::optimise(CvExpState* state) {
    if (!_calcNode) {
        const int constant = CvExpAttrNode::optimise(state);
        setLinearPolynomial();
        return constant;
    }
    const int result = _calcNode->optimise(state);
    if (_calcNode->isConstant()) setConstant();
    if (_calcNode->isLinearPolynomial()) setLinearPolynomial();
    if (_calcNode->isMaxLinearPolynomial()) CvExpNode::setMaxLinearPolynomial();
    if (_calcNode->isProtectedExpression()) CvExpNode::setProtectedExpression();
    return result;
}

CvValue CvExpFilterableAttrNode::evaluate(Filterable* object, CvExpState* state) {
    if (!_spec || !object || !object->isValid()) return CvValue();
    if (_spec->isMultiple()) return evaluateMultiple(*object, state);
    if (_calcNode) {
        if (_spec->nAssociations() == 0) return _calcNode->evaluate(object, state);
        // The calculation belongs to the end of the path: evaluate it on the object the
        // steps reach, or give null when they reach none.
        Filterable target = object->filterableGet(*_spec, 0, 1);
        return target.isValid() ? _calcNode->evaluate(&target, state) : CvValue();
    }
    if (_spec->specifiesAttr()) return object->specAttrGet(*_spec, 0, 1);
    Filterable target = object->filterableGet(*_spec, 0, 1);
    return target.isValid() ? target.idAttribute() : CvValue();
}

void CvExpFilterableAttrNode::evaluateScalar(Filterable* object, CvExpState* state, CvScalar& out) {
    if (!_spec || !object || !object->isValid()) return;
    if (!_spec->isMultiple()) {
        if (!_calcNode && _spec->specifiesAttr())
            return out.read(object->specAttrBody(*_spec, 0, 1));
        if (_calcNode && _spec->nAssociations() == 0)
            return _calcNode->evaluateScalar(object, state, out);
    }
    out.take(evaluate(object, state));
}

CvValue CvExpFilterableAttrNode::evaluateMultiple(Filterable& object, CvExpState* state) {
    RWEString text("{");
    bool first = true;
    auto item = [&](const CvValue& v) {
        if (!first) text += ", ";
        first = false;
        if (!v.isEmpty()) v.appendValueAsString(text);
    };
    if (_calcNode || !_spec->specifiesAttr()) {
        // The model keeps its own reference on every object it hands out.
        RWEOrdered objects(multipleCapacity);
        if (object.filterablesGet(*_spec, objects, 0, 1)) {
            for (RWCollectable* body : objects) {
                Filterable reached(static_cast<CvFilterableBody*>(body));
                item(_calcNode ? _calcNode->evaluate(&reached, state) : reached.idAttribute());
            }
        }
    } else {
        CvValueList values(static_cast<int>(multipleCapacity));
        if (object.specAttrsGet(*_spec, values, 0, 1) && values.entries() > 0)
            for (int i = 0; i < values.entries(); ++i) item(values.value(i));
    }
    text += "}";
    return CvValue(new CvExpStringAttr(text));
}

FormFileEntry* CvExpFilterableAttrNode::asFormFileEntry(FormFileEntry* parent) {
    if (!parent) return parent;
    if (_calcNode) return _calcNode->asFormFileEntry(parent);
    CvExpNode::asFormFileEntry(parent->newentry("ATTRIBUTE", asString().data()));
    return parent;
}

void CvExpFilterableAttrNode::collectionsUsed(FilterableCollection& collection, RWOrdered& used) {
    if (_calcNode)
        _calcNode->collectionsUsed(collection, used);
    else if (_spec)
        collection.followSpec(*_spec, 0, &used, 1);
}

FilterableCollection* CvExpFilterableAttrNode::endCollection() {
    return _spec ? _spec->endCollection() : nullptr;
}

const FilterableCollection* CvExpFilterableAttrNode::endCollection() const {
    return _spec ? static_cast<const TraversalSpec&>(*_spec).endCollection() : nullptr;
}

int CvExpFilterableAttrNode::preeval(RWEString& error, CvExpState* state,
                                     FilterableCollection* collection, RWOrdered* used,
                                     int options) {
    readAs(readByCall);
    _spec.reset();
    std::unique_ptr<CvExpNode> held = std::move(_calcNode);
    const uint64_t heldSerial = held ? _calcSerial : 0;
    _calcSerial = 0;
    if (_name.isNull()) {
        error = "Empty Attribute Specifier String";
        return 0;
    }
    if (!collection) {
        error = RWEString("No FilterableCollection to get attribute spec for ") + _name;
        return 0;
    }
    RWEString title;
    RWEString text;
    auto resolve = [&](int relationAsAttribute) {
        _spec.reset(
            collection->generateSpec(_name.data(), &title, &text, relationAsAttribute, options, 0));
        if (!_spec) {
            error = RWEString("Unable to generate attribute spec from ") + _name + ".\n" + text;
            return 0;
        }
        if (!_spec->isValid()) {
            _spec.reset();
            error = title + "\n" + text;
            return 0;
        }
        return 1;
    };
    if (!resolve(0)) return 0;
    int result = 1;
    if (!_spec->specifiesAttr() && !_spec->isMultiple()) {
        _relationCollection = _spec->endCollection();
        if (!resolve((options & keepRelationOption) ? 0 : 1)) return 0;
    } else if (_pdcTable && _spec->specifiesAttr()) {
        FilterableCollection* end = _spec->endCollection();
        if (CvExpCalcDef* def = _pdcTable->fetchCalcDef(end, _spec->attrName())) {
            if (CvExpNode* calc = _pdcTable->fetchExpression(end, _spec->attrName())) {
                // A copy of this very build is the same tree: it is pre-evaluated again
                // without being copied again.
                if (held && heldSerial == def->buildSerial())
                    _calcNode = std::move(held);
                else
                    _calcNode.reset(calc->clone());
                _calcSerial = def->buildSerial();
                result = _calcNode->preeval(error, state, end, used, options);
            } else {
                _spec.reset();
                error = RWEString("Cannot expand predefined calculation: ") + _name;
                if (!def->expressionText().isNull()) error += " is " + def->expressionText();
                error += ".\nPerhaps \"" + _name + "\" is invalid?\n" + text;
                return 0;
            }
        }
    }
    if (_spec && used) collection->followSpec(*_spec, 0, used, 1);
    // A reference to an attribute of the object itself, read by evaluateScalar() as
    // specAttrBody() alone, may be read so by its operator directly.
    if (result && _spec && !_calcNode && !_spec->isMultiple() && _spec->specifiesAttr() &&
        typeid(*this) == typeid(CvExpFilterableAttrNode))
        readAs(readAttribute);
    return result;
}

CvExpNode* CvExpFilterableAttrNode::warpForAggregation(CvExpNode* aggregator, RWEString path,
                                                       CvExpNode* weight) {
    if (_calcNode) {
        const size_t dot = _name.last('.');
        if (dot != RW_NPOS) {
            if (!path.isNull()) path += ".";
            path += RWEString(_name.data(), dot);
        }
        return _calcNode->warpForAggregation(aggregator, path, weight);
    }
    if (path.isNull()) return clone();
    if (isProtectedExpression()) return aggregator->cloneAggregator(path, clone());
    return new CvExpFilterableAttrNode(*this, path);
}

RWEString CvExpFilterableAttrNode::print(CvExpNodePrinter& printer) {
    return printThis(printer);
}
