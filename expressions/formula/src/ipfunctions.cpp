#include "functions/ipfunctions.h"

#include <initializer_list>

#include "formula/literals.h"
#include "kit/leadingnumber.h"
#include "sysutil/ipaddress.h"

namespace {
CvValue intValue(int v) {
    return CvValue(new CvExpIntAttr(v));
}
CvValue text(const RWEString& s) {
    return CvValue(new CvExpStringAttr(s));
}

// The address of argument i; false when it is null or not an address.
bool address(CvExpFunctionNode& node, int i, Filterable* object, CvExpState* state,
             CvIPv4Address& out) {
    const CvValue v = node.evaluateArg(i, object, state);
    if (v.isNull()) return false;
    out.fromString(v.getString());
    return out.isValid();
}

// Arguments that may be INT or STRING.
int checkIntOrString(CvExpFunctionNode& node, int i, RWEString& error) {
    const AttributeType type = node.arg(i)->returnType();
    if (type == INT || type == STRING) return 1;
    error = RWEString("Argument Type Mismatch: Function ") + node.name() + "(). " +
            CvValue::toString(STRING) + " or " + CvValue::toString(INT) + " expected, not " +
            node.arg(i)->returnTypeAsString() + ".\n" + node.asString();
    return 0;
}

// The base checks, then each argument given must be of its type in `types`.
int preevalTyped(CvExpFunctionNode& node, std::initializer_list<AttributeType> types,
                 RWEString& error, CvExpState* state, FilterableCollection* collection,
                 RWOrdered* used, int options) {
    if (!node.CvExpFunctionNode::preeval(error, state, collection, used, options)) return 0;
    int i = 0;
    for (AttributeType type : types) {
        if (i < node.entries() && !node.checkArgType(i, type, error, 1)) return 0;
        ++i;
    }
    return 1;
}

// The mask as a bit count or as text.
CvValue maskValue(CvIPv4Netmask& mask, int asBits) {
    return asBits ? intValue(mask.bits()) : text(mask.toString());
}
}  // namespace

// --- address bytes ---------------------------------------------------------------------

int CvExpIPAddressBytes::preeval(RWEString& error, CvExpState* state,
                                 FilterableCollection* collection, RWOrdered* used, int options) {
    return preevalTyped(*this, {STRING, INT}, error, state, collection, used, options);
}

CvValue CvExpIPAddressBytes::evaluateCall(const CvValue*, Filterable* object, CvExpState* state) {
    CvIPv4Address a;
    if (!address(*this, 0, object, state, a)) return CvValue();
    const int index = entries() > 1 ? evaluateArg(1, object, state).getInt() : 0;
    if (index < 0 || index >= CvIPv4Address::BYTES) return CvValue();
    return intValue(a.byteAt(index));
}

// --- netmask application -------------------------------------------------------------------

int CvExpIPApplyNetmask::preeval(RWEString& error, CvExpState* state,
                                 FilterableCollection* collection, RWOrdered* used, int options) {
    if (!CvExpFunctionNode::preeval(error, state, collection, used, options)) return 0;
    if (!checkArgType(0, STRING, error, 1)) return 0;
    if (_twoAddresses) {
        if (entries() > 1 && !checkArgType(1, STRING, error, 1)) return 0;
        return entries() < 3 || checkIntOrString(*this, 2, error);
    }
    return entries() < 2 || checkIntOrString(*this, 1, error);
}

CvValue CvExpIPApplyNetmask::evaluateCall(const CvValue*, Filterable* object, CvExpState* state) {
    CvIPv4Address a;
    if (!address(*this, 0, object, state, a)) return CvValue();
    CvIPv4Netmask mask(a);
    const int maskArg = _twoAddresses ? 2 : 1;
    if (entries() > maskArg) {
        const CvValue m = evaluateArg(maskArg, object, state);
        if (m.isNull()) return CvValue();
        if (m.type() == STRING)
            mask.fromString(m.getString());  // any dotted quad, contiguous or not
        else
            mask.setBits(m.getInt());
    }
    if (!mask.isValid()) return CvValue();
    if (!_twoAddresses || entries() < 2) return text(mask.apply(a).toString());
    CvIPv4Address b;
    if (!address(*this, 1, object, state, b)) return CvValue();
    return text(mask.apply(a, b).toString());
}

// --- bytes to address ----------------------------------------------------------------------

int CvExpIPBytesToAddress::preeval(RWEString& error, CvExpState* state,
                                   FilterableCollection* collection, RWOrdered* used, int options) {
    if (!CvExpFunctionNode::preeval(error, state, collection, used, options)) return 0;
    for (int i = 0; i < entries(); ++i)
        if (!checkIntOrString(*this, i, error)) return 0;
    return 1;
}

CvValue CvExpIPBytesToAddress::evaluateCall(const CvValue*, Filterable* object, CvExpState* state) {
    unsigned char bytes[CvIPv4Address::BYTES] = {0, 0, 0, 0};
    for (int i = 0; i < entries(); ++i) {
        const CvValue v = evaluateArg(i, object, state);
        if (v.isNull()) return CvValue();
        // Text too large for an int is held at the int range, so it can never wrap into 0..255.
        const int n = v.type() == STRING ? rwLeadingInt(v.getString().data()) : v.getInt();
        if (n < 0 || n > 255) return CvValue();
        bytes[i] = static_cast<unsigned char>(n);
    }
    return text(CvIPv4Address::stringFromBytes(bytes));
}

// --- common and default netmask ------------------------------------------------------------

int CvExpIPCommonNetmask::preeval(RWEString& error, CvExpState* state,
                                  FilterableCollection* collection, RWOrdered* used, int options) {
    return preevalTyped(*this, {STRING, STRING}, error, state, collection, used, options);
}

CvValue CvExpIPCommonNetmask::evaluateCall(const CvValue*, Filterable* object, CvExpState* state) {
    CvIPv4Address a, b;
    if (!address(*this, 0, object, state, a) || !address(*this, 1, object, state, b))
        return CvValue();
    CvIPv4Netmask mask(a, b);
    return maskValue(mask, _asBits);
}

int CvExpIPDefaultNetmask::preeval(RWEString& error, CvExpState* state,
                                   FilterableCollection* collection, RWOrdered* used, int options) {
    return preevalTyped(*this, {STRING}, error, state, collection, used, options);
}

CvValue CvExpIPDefaultNetmask::evaluateCall(const CvValue*, Filterable* object, CvExpState* state) {
    CvIPv4Address a;
    if (!address(*this, 0, object, state, a)) return CvValue();
    CvIPv4Netmask mask(a);
    if (!mask.isValid()) return CvValue();
    return maskValue(mask, _asBits);
}

// --- number to address ---------------------------------------------------------------------

int CvExpIPConvert::preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                            RWOrdered* used, int options) {
    return preevalTyped(*this, {INT}, error, state, collection, used, options);
}

CvValue CvExpIPConvert::evaluateCall(const CvValue* args, Filterable*, CvExpState*) {
    const CvValue& n = args[0];
    return text(CvIPv4Address(static_cast<unsigned>(n.getInt())).toString());
}

// --- tests ---------------------------------------------------------------------------------

int CvExpIPIsTestFunctions::preeval(RWEString& error, CvExpState* state,
                                    FilterableCollection* collection, RWOrdered* used,
                                    int options) {
    return preevalTyped(*this, {STRING}, error, state, collection, used, options);
}

CvValue CvExpIPIsTestFunctions::evaluateCall(const CvValue* args, Filterable*, CvExpState*) {
    const CvValue& v = args[0];
    const CvIPv4Address a(v.getString());
    if (!a.isValid()) return intValue(0);
    switch (_test) {
        case IS_VALID:
            return intValue(1);
        case IS_PUBLIC: {
            const char c = a.netClass();
            const bool classful = c == 'A' || c == 'B' || c == 'C';
            return intValue(classful && !a.isLoopback() && !a.isUnknown() && !a.isBroadcast() &&
                            !a.isPrivate());
        }
        case IS_LOOPBACK:
            return intValue(a.isLoopback());
        case IS_UNKNOWN:
            return intValue(a.isUnknown());
        case IS_BROADCAST:
            return intValue(a.isBroadcast());
        case IS_PRIVATE:
            return intValue(a.isPrivate());
        case AS_INTEGER:
            return intValue(static_cast<int>(a.toInt()));
    }
    return intValue(0);
}
