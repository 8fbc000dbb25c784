#include "functions/bitfunctions.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "builtinfunctions.h"
#include "formula/literals.h"

namespace {
// Longest run of padding zeros one call may ask for.
constexpr int maxWidth = 65535;

CvValue integer(int v) {
    return CvValue(new CvExpIntAttr(v));
}

// Every argument must be INT, in order; the first failure stands.
int allInt(CvExpFunctionNode& node, RWEString& error) {
    for (int i = 0; i < node.entries(); ++i)
        if (!node.checkArgType(i, INT, error, 1)) return 0;
    return 1;
}

// The text read in the radix (blanks, a sign and for 16 a 0x prefix allowed); null without
// digits. A value of up to 32 bits is that unsigned pattern as an INT ("FFFFFFFF" is -1, the
// inverse of decToHex(-1)); beyond 32 bits it saturates, as does a negative value below the
// INT range.
CvValue toDecimal(CvExpFunctionNode& node, int radix, Filterable* object, CvExpState* state) {
    const CvValue h = node.evaluateArg(0, object, state);
    if (h.isNull()) return CvValue();
    const RWEString text = h.getString();
    const char* start = text.data();
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(start, &end, radix);
    if (end == start) return CvValue();
    if (value > static_cast<long long>(UINT_MAX)) return integer(INT_MAX);
    if (value < INT_MIN) return integer(INT_MIN);
    return integer(static_cast<int>(static_cast<unsigned>(value)));
}

// "0x"/"" then D's digits zero-padded to W digits; W above the limit gives null.
CvValue fromDecimal(CvExpFunctionNode& node, const char* format, const char* prefix,
                    Filterable* object, CvExpState* state) {
    const CvValue d = node.evaluateArg(0, object, state);
    if (d.isNull()) return CvValue();
    int width = 0;
    if (node.entries() > 1) {
        const CvValue w = node.evaluateArg(1, object, state);
        if (!w.isNull()) width = w.getInt();
    }
    if (width > maxWidth) {
        cvExpCallMessage("Expression Warning: Field width out of range in function ", node, object);
        return CvValue();
    }
    const RWEString digits(d.getInt(), format);
    RWEString text = prefix;
    if (width > static_cast<int>(digits.length()))
        text += RWEString(std::string(static_cast<size_t>(width) - digits.length(), '0').c_str());
    text += digits;
    return CvValue(new CvExpStringAttr(text));
}
}  // namespace

CvExpHexFunctionNode::CvExpHexFunctionNode(const char* name, int toDecimal)
    : CvExpFunctionNode(name, 1, toDecimal ? 0 : 1, toDecimal ? INT : STRING),
      _toDecimal(toDecimal) {}

int CvExpHexFunctionNode::preeval(RWEString& error, CvExpState* state,
                                  FilterableCollection* collection, RWOrdered* used, int options) {
    if (!CvExpFunctionNode::preeval(error, state, collection, used, options)) return 0;
    return _toDecimal ? checkArgType(0, STRING, error, 1) : allInt(*this, error);
}

CvValue CvExpHexFunctionNode::evaluateCall(const CvValue*, Filterable* object, CvExpState* state) {
    return _toDecimal ? toDecimal(*this, 16, object, state)
                      : fromDecimal(*this, "%X", "0x", object, state);
}

CvExpOctalFunctionNode::CvExpOctalFunctionNode(const char* name, int toDecimal)
    : CvExpFunctionNode(name, 1, toDecimal ? 0 : 1, toDecimal ? INT : STRING),
      _toDecimal(toDecimal) {}

int CvExpOctalFunctionNode::preeval(RWEString& error, CvExpState* state,
                                    FilterableCollection* collection, RWOrdered* used,
                                    int options) {
    if (!CvExpFunctionNode::preeval(error, state, collection, used, options)) return 0;
    return _toDecimal ? checkArgType(0, STRING, error, 1) : allInt(*this, error);
}

CvValue CvExpOctalFunctionNode::evaluateCall(const CvValue*, Filterable* object,
                                             CvExpState* state) {
    return _toDecimal ? toDecimal(*this, 8, object, state)
                      : fromDecimal(*this, "%o", "", object, state);
}

int CvExpBitFunctionNode::preeval(RWEString& error, CvExpState* state,
                                  FilterableCollection* collection, RWOrdered* used, int options) {
    if (!CvExpFunctionNode::preeval(error, state, collection, used, options)) return 0;
    return allInt(*this, error);
}

CvValue CvExpBitFunctionNode::evaluateCall(const CvValue* args, Filterable*, CvExpState*) {
    const CvValue& a = args[0];
    const CvValue& b = args[1];
    switch (_op) {
        case AND:
            return integer(a.getInt() & b.getInt());
        case OR:
            return integer(a.getInt() | b.getInt());
        case XOR:
            return integer(a.getInt() ^ b.getInt());
    }
    return integer(0);
}

int CvExpBitNOTFunctionNode::preeval(RWEString& error, CvExpState* state,
                                     FilterableCollection* collection, RWOrdered* used,
                                     int options) {
    if (!CvExpFunctionNode::preeval(error, state, collection, used, options)) return 0;
    return allInt(*this, error);
}

CvValue CvExpBitNOTFunctionNode::evaluateCall(const CvValue* args, Filterable*, CvExpState*) {
    const CvValue& a = args[0];
    return integer(~a.getInt());
}

void cvExpBitFunctions(std::vector<CvExpBuiltinFunction>& out) {
    out.push_back({new CvExpHexFunctionNode("hexToDec", 1), "Hexadecimal conversion",
                   "INT hexToDec(STRING H)", "the hexadecimal text H as an integer"});
    out.push_back({new CvExpHexFunctionNode("decToHex", 0), "Hexadecimal conversion",
                   "STRING decToHex(INT D [, INT W])", "D as 0x and W or more hexadecimal digits"});
    out.push_back({new CvExpOctalFunctionNode("octToDec", 1), "Octal conversion",
                   "INT octToDec(STRING H)", "the octal text H as an integer"});
    out.push_back({new CvExpOctalFunctionNode("decToOct", 0), "Octal conversion",
                   "STRING decToOct(INT D [, INT W])", "D as W or more octal digits"});
    out.push_back({new CvExpBitFunctionNode("bitAND", CvExpBitFunctionNode::AND),
                   "Bitwise AND operation", "INT bitAND(INT B1, INT B2)", "B1 AND B2, bit by bit"});
    out.push_back({new CvExpBitFunctionNode("bitOR", CvExpBitFunctionNode::OR),
                   "Bitwise OR operation", "INT bitOR(INT B1, INT B2)", "B1 OR B2, bit by bit"});
    out.push_back({new CvExpBitFunctionNode("bitXOR", CvExpBitFunctionNode::XOR),
                   "Bitwise XOR operation", "INT bitXOR(INT B1, INT B2)",
                   "B1 exclusive OR B2, bit by bit"});
    out.push_back({new CvExpBitNOTFunctionNode("bitNOT"), "Bitwise NOT operation",
                   "INT bitNOT(INT B1)", "the complement of B1"});
}
