#include "oldgateway/attributebody.h"

#include <optional>

#include "formula/literals.h"

namespace {

// The other operand as an old-model Attr: another attribute itself, or a view.
struct Operand {
    explicit Operand(const CvValueBody* body) {
        if (const auto* a = dynamic_cast<const AttributeBody*>(body))
            attr = &a->attribute();
        else
            attr = &view.emplace(*body);
    }
    Attr* attr = nullptr;
    std::optional<AttrOperand> view;
};

CvValueBody* comparisonAnswer(int result) {
    if (result == 1) return CvValueBody::_true_;
    if (result == 0) return CvValueBody::_false_;
    return nullptr;  // not supported by the kind
}

}  // namespace

// --- AttributeBody -----------------------------------------------------------------------

AttributeBody::~AttributeBody() = default;

AttributeType AttributeBody::engineType(AttrType type) {
    if (type == AttrType::INCOMPARABLE) return INCOMPARABLE;
    return static_cast<AttributeType>(static_cast<int>(type));
}

AttrType AttributeBody::attrType(AttributeType type) {
    switch (type) {
        case INT:
        case FLOAT:
        case DOUBLE:
        case LONG:
        case DATE:
        case TIME:
        case STRING:
        case RELATION:
        case LIST:
            return static_cast<AttrType>(static_cast<int>(type));
        case RELATION_ONE:
        case RELATION_MANY:
            return AttrType::RELATION;
        case UINT:
            return AttrType::LONG;
        case INCOMPARABLE:
            return AttrType::INCOMPARABLE;
        default:
            return AttrType::UNKNOWN;
    }
}

unsigned AttributeBody::hash() const {
    return _attribute.valueAsString().hash();
}

int AttributeBody::isNull() const {
    return !_attribute.valid() || _attribute.isNull();
}

AttributeType AttributeBody::type() const {
    return engineType(_attribute.getAttrType());
}

CvValueBody* AttributeBody::getLiteral() const {
    if (isNull()) return nullptr;
    switch (type()) {
        case INT:
            return new CvExpIntAttr(_attribute.getInt());
        case FLOAT:
        case DOUBLE:
            return new CvExpDoubleAttr(_attribute.getDouble());
        case DATE:
            return new CvExpDateAttr(_attribute.getDate());
        case TIME:
            return new CvExpTimeAttr(_attribute.getTime());
        default:
            return new CvExpStringAttr(_attribute.valueAsString());
    }
}

void AttributeBody::stringVal(const RWEString& text) {
    if (!_def) return CvValueBody::stringVal(text);
    _attribute.stringVal(*_def, text);
}

void AttributeBody::stringVal(const char* text) {
    if (!_def) return CvValueBody::stringVal(text);
    _attribute.stringVal(*_def, text);
}

void AttributeBody::intVal(int value) {
    if (!_def) return CvValueBody::intVal(value);
    _attribute.intVal(*_def, value);
}

void AttributeBody::doubleVal(double value) {
    if (!_def) return CvValueBody::doubleVal(value);
    _attribute.doubleVal(*_def, value);
}

int AttributeBody::compareTo(const CvValueBody* other) const {
    if (!other) return 1;
    Operand o(other);
    if (_attribute.LT(*o.attr) == 1) return -1;
    if (_attribute.GT(*o.attr) == 1) return 1;
    return 0;
}

#define CV_ATTRIBUTE_COMPARISON(Name)                                     \
    CvValueBody* AttributeBody::Name(const CvValueBody* other) const {    \
        Operand o(other);                                                 \
        return comparisonAnswer(_attribute.Name(*o.attr));                           \
    }
CV_ATTRIBUTE_COMPARISON(EQ)
CV_ATTRIBUTE_COMPARISON(NE)
CV_ATTRIBUTE_COMPARISON(GT)
CV_ATTRIBUTE_COMPARISON(LT)
CV_ATTRIBUTE_COMPARISON(LE)
CV_ATTRIBUTE_COMPARISON(GE)
CV_ATTRIBUTE_COMPARISON(AND)
CV_ATTRIBUTE_COMPARISON(OR)
#undef CV_ATTRIBUTE_COMPARISON

#define CV_ATTRIBUTE_ARITHMETIC(Name)                                     \
    CvValueBody* AttributeBody::Name(const CvValueBody* other) const {    \
        Operand o(other);                                                 \
        return _attribute.Name(*o.attr);                                  \
    }
CV_ATTRIBUTE_ARITHMETIC(ADD)
CV_ATTRIBUTE_ARITHMETIC(SUB)
CV_ATTRIBUTE_ARITHMETIC(MUL)
CV_ATTRIBUTE_ARITHMETIC(DIV)
CV_ATTRIBUTE_ARITHMETIC(MOD)
CV_ATTRIBUTE_ARITHMETIC(POW)
#undef CV_ATTRIBUTE_ARITHMETIC

// --- AttrOperand -------------------------------------------------------------------------

AttrOperand::AttrOperand(const CvValueBody& body) : _body(body) {}

AttrOperand::~AttrOperand() = default;

RWDate& AttrOperand::getDate() {
    _date = _body.getDate();
    return _date;
}

RWTime& AttrOperand::getTime() {
    _time = _body.getTime();
    return _time;
}

RWEString& AttrOperand::getEString() {
    if (!_haveText) {
        _text = _body.getString();
        _haveText = true;
    }
    return _text;
}

const char* AttrOperand::getKey() {
    _key = _body.getKey();
    return _key.data();
}
