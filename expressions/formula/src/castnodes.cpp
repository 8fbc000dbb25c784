#include "formula/castnodes.h"

#include <utility>

#include "formula/literals.h"
#include "sysutil/formfile.h"

// --- Cast nodes --------------------------------------------------------------------------

CvExpTypeCastNode::~CvExpTypeCastNode() = default;

RWClassID CvExpTypeCastNode::isA() const {
    return CvExpClassId::TypeCastNode;
}

namespace {
// "(" type ")" and the operand's text in one of its forms, without a blank: (INT)x.
RWEString castText(const CvExpTypeCastNode& node, RWEString (CvExpNode::*form)() const) {
    RWEString text("(");
    text.append(node.operatorSymbol());
    text.append(")");
    if (node.operand()) text.append((node.operand()->*form)());
    return text;
}
}  // namespace

RWEString CvExpTypeCastNode::asString() const {
    return castText(*this, &CvExpNode::asString);
}

RWEString CvExpTypeCastNode::basicAsString() const {
    return castText(*this, &CvExpNode::basicAsString);
}

FormFileEntry* CvExpTypeCastNode::asFormFileEntry(FormFileEntry* parent) {
    if (!parent) return parent;
    CvExpUnaryNode::asFormFileEntry(parent->newentry("Cast", operatorSymbol().data()));
    return parent;
}

int CvExpTypeCastNode::preeval(RWEString& error, CvExpState* state,
                               FilterableCollection* collection, RWOrdered* used, int options) {
    const int result = CvExpUnaryNode::preeval(error, state, collection, used, options);
    if (result == 0) return result;
    if (accepts(operand()->returnType())) return result;
    error = RWEString("Cannot cast ") + operand()->returnTypeAsString() + " to an " +
            operatorSymbol() + ".\n" + asString();
    return 0;
}

CvValue CvExpTypeCastNode::evaluate(Filterable* object, CvExpState* state) {
    if (isConstant()) return _cachedResult;
    if (!operand()) return CvValue();
    const CvValue value = operand()->evaluate(object, state);
    if (value.isNull()) return CvValue();
    return CvValue(convert(value));
}

CvExpIntCastNode::~CvExpIntCastNode() = default;

RWClassID CvExpIntCastNode::isA() const {
    return CvExpClassId::IntCastNode;
}

int CvExpIntCastNode::accepts(AttributeType type) const {
    return CvValue::isNumericType(type);
}

CvValueBody* CvExpIntCastNode::convert(const CvValue& value) const {
    return new CvExpIntAttr(value.getInt());
}

CvExpDoubleCastNode::~CvExpDoubleCastNode() = default;

RWClassID CvExpDoubleCastNode::isA() const {
    return CvExpClassId::DoubleCastNode;
}

int CvExpDoubleCastNode::accepts(AttributeType type) const {
    return CvValue::isNumericType(type);
}

CvValueBody* CvExpDoubleCastNode::convert(const CvValue& value) const {
    return new CvExpDoubleAttr(value.getDouble());
}

CvExpStringCastNode::~CvExpStringCastNode() = default;

RWClassID CvExpStringCastNode::isA() const {
    return CvExpClassId::StringCastNode;
}

int CvExpStringCastNode::accepts(AttributeType type) const {
    return type >= INT && type <= 12;
}

CvValueBody* CvExpStringCastNode::convert(const CvValue& value) const {
    RWEString text;
    value.valueAsString(text);
    return new CvExpStringAttr(text);
}

// --- Type promoters ----------------------------------------------------------------------

namespace {
CvValue asDouble(const CvValue& v) {
    return CvValue(new CvExpDoubleAttr(v.getDouble()));
}

CvValue asText(const CvValue& v) {
    RWEString text;
    v.valueAsString(text);
    return CvValue(new CvExpStringAttr(text));
}
}  // namespace

CvExpTypePromoter::~CvExpTypePromoter() = default;

CvExpBasicTypePromoter::CvExpBasicTypePromoter(const CvValue& a, const CvValue& b)
    : CvExpTypePromoter(a, b) {
    const AttributeType ta = a.type(), tb = b.type();
    if (ta == INT && tb == DOUBLE)
        left = asDouble(a);
    else if (ta == DOUBLE && tb == INT)
        right = asDouble(b);
}

CvExpBasicTypePromoter::~CvExpBasicTypePromoter() = default;

CvExpAdditionTypePromoter::CvExpAdditionTypePromoter(const CvValue& a, const CvValue& b)
    : CvExpTypePromoter(CvExpBasicTypePromoter(a, b)) {
    const AttributeType ta = a.type(), tb = b.type();
    if (ta == STRING && tb != STRING)
        right = asText(b);
    else if (ta != STRING && tb == STRING)
        left = asText(a);
    else if (ta == INT && (tb == DATE || tb == TIME))
        std::swap(left, right);
}

CvExpAdditionTypePromoter::~CvExpAdditionTypePromoter() = default;

CvExpPowerTypePromoter::CvExpPowerTypePromoter(const CvValue& a, const CvValue& b)
    : CvExpTypePromoter(a.type() == INT ? asDouble(a) : a, b.type() == INT ? asDouble(b) : b) {}

CvExpPowerTypePromoter::~CvExpPowerTypePromoter() = default;
