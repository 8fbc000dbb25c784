#include "formula/stringfunctions.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_set>

#include "argumenttypes.h"
#include "builtinfunctions.h"
#include "formula/literals.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"

namespace {

CvValue text(const RWEString& s) {
    return CvValue(new CvExpStringAttr(s));
}

CvValue integer(int v) {
    return CvValue(new CvExpIntAttr(v));
}

RWEString valueText(const CvValue& v) {
    RWEString out;
    v.valueAsString(out);
    return out;
}

// Calls each token of `s` (runs of bytes not in `separators`) until `found` answers true.
template <class F>
bool anyToken(const RWEString& s, const RWEString& separators, F found) {
    RWCTokenizer next(s);
    for (RWCString token = next(separators.data()); !token.isNull();
         token = next(separators.data()))
        if (found(token)) return true;
    return false;
}

}  // namespace

// --- concat, chain -------------------------------------------------------------------------

CvValue CvExpConcatFunctionNode::evaluateCall(const CvValue*, Filterable* object,
                                              CvExpState* state) {
    RWEString result;
    for (int i = 0; i < entries(); ++i) {
        const CvValue v = evaluateArg(i, object, state);
        if (!v.isNull()) v.appendValueAsString(result);
    }
    return text(result);
}

CvValue CvExpChainFunctionNode::evaluateCall(const CvValue*, Filterable* object,
                                             CvExpState* state) {
    const CvValue first = evaluateArg(0, object, state);
    const RWEString separator = first.isNull() ? RWEString() : valueText(first);
    RWEString result;
    result.capacity(64);
    for (int i = 1; i < entries(); ++i) {
        const CvValue v = evaluateArg(i, object, state);
        if (v.isNull()) continue;
        if (!result.isNull()) result += separator;
        v.appendValueAsString(result);
    }
    return text(result);
}

// --- one-string functions ----------------------------------------------------------------

CV_EXP_TYPED_PREEVAL(CvExpCaseFunctionNode, CvExpFunctionNode, 0, STRING)

CvValue CvExpCaseFunctionNode::evaluateCall(const CvValue* args, Filterable*, CvExpState*) {
    const CvValue& s = args[0];
    RWEString result = s.getString();
    if (_upper)
        result.toUpper();
    else
        result.toLower();
    return text(result);
}

CV_EXP_TYPED_PREEVAL(CvExpStrLenFunctionNode, CvExpFunctionNode, 0, STRING)

CvValue CvExpStrLenFunctionNode::evaluateCall(const CvValue* args, Filterable*, CvExpState*) {
    const CvValue& s = args[0];
    const size_t n = s.getString().length();
    return integer(n > INT_MAX ? INT_MAX : static_cast<int>(n));
}

CV_EXP_TYPED_PREEVAL(CvExpReverseFunctionNode, CvExpFunctionNode, 0, STRING)

CvValue CvExpReverseFunctionNode::evaluateCall(const CvValue* args, Filterable*, CvExpState*) {
    const CvValue& s = args[0];
    RWEString result = s.getString();
    return text(result.reverse());
}

CV_EXP_TYPED_PREEVAL(CvExpUnescapeStringFunctionNode, CvExpFunctionNode, 0, STRING)

CvValue CvExpUnescapeStringFunctionNode::evaluateCall(const CvValue* args, Filterable*,
                                                      CvExpState*) {
    const CvValue& s = args[0];
    const RWEString source = valueText(s);
    if (source.isNull()) return CvValue();
    // A backslash in the last place escapes nothing: it stays, as a literal backslash.
    const size_t n = source.length();
    size_t i = 0;
    while (i < n && !(source.data()[i] == '\\' && i + 1 == n))
        i += source.data()[i] == '\\' ? 2 : 1;
    if (i < n) return text(RWEString(RWCString(source.data(), n - 1)).unescape() + "\\");
    return text(source.unescape());
}

// --- searching and cutting ---------------------------------------------------------------

CV_EXP_TYPED_PREEVAL(CvExpIndexFunctionNode, CvExpFunctionNode, 0, STRING, STRING)

CvValue CvExpIndexFunctionNode::evaluateCall(const CvValue* args, Filterable*, CvExpState*) {
    const CvValue& sv = args[0];
    const CvValue& tv = args[1];
    const RWEString s = sv.getString();
    const RWEString t = tv.getString();
    if (s.isNull() || t.isNull()) return integer(-1);
    // rfind finds where the last, possibly overlapping, occurrence begins.
    const size_t at = _first ? s.str().find(t.str()) : s.str().rfind(t.str());
    return integer(at == std::string::npos || at > INT_MAX ? -1 : static_cast<int>(at));
}

CV_EXP_TYPED_PREEVAL(CvExpTokenFunctionNode, CvExpFunctionNode, 0, STRING, STRING, INT)

CvValue CvExpTokenFunctionNode::evaluateCall(const CvValue* args, Filterable*, CvExpState*) {
    const CvValue& sv = args[0];
    const CvValue& dv = args[1];
    const CvValue& fv = args[2];
    const int field = fv.getInt();
    const RWEString s = sv.getString();
    const RWEString d = dv.getString();
    if (field < 0 || s.isNull()) return text("");
    if (d.isNull()) return text(s);
    RWETokenizer next(s);
    RWCString token;
    for (int i = 0; i <= field; ++i) {
        const RWCSubString sub = next(d.data());
        if (sub.isNull()) return text("");
        token = sub;
    }
    return text(token);
}

CV_EXP_TYPED_PREEVAL(CvExpSubStrFunctionNode, CvExpFunctionNode, 0, STRING, INT, INT)

CvValue CvExpSubStrFunctionNode::evaluateCall(const CvValue* args, Filterable* object,
                                              CvExpState* state) {
    const CvValue& sv = args[0];
    const CvValue& iv = args[1];
    long long length = -1;  // the rest of the text
    if (entries() > 2) {
        const CvValue lv = evaluateArg(2, object, state);
        if (lv.isNull()) return CvValue();
        length = lv.getInt();
        if (length <= 0) return text("");
    }
    const long long start = iv.getInt() < 0 ? 0 : iv.getInt();
    const RWEString s = sv.getString();
    const long long size = static_cast<long long>(s.length());
    if (start >= size) return text("");
    const long long take = length < 0 || start + length > size ? size - start : length;
    return text(RWCString(s.data() + start, static_cast<size_t>(take)));
}

// --- numbers from text -------------------------------------------------------------------

CV_EXP_TYPED_PREEVAL(CvExpStringToNumberFunctionNode, CvExpFunctionNode, 0, STRING)

CvValue CvExpStringToNumberFunctionNode::evaluateCall(const CvValue* args, Filterable*,
                                                      CvExpState*) {
    const CvValue& s = args[0];
    const RWEString source = s.getString();
    if (_returnType == INT) {
        // strtoll reads what "%i" reads (blanks, sign, 0x and 0 prefixes) and, unlike
        // scanf, has a defined answer beyond the range, which is then held to 32 bits.
        char* end = nullptr;
        errno = 0;
        const long long v = std::strtoll(source.data(), &end, 0);
        if (end == source.data()) return CvValue();
        return integer(v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v));
    }
    double v = 0.0;
    if (std::sscanf(source.data(), "%lf", &v) != 1) return CvValue();
    return CvValue(new CvExpDoubleAttr(v));
}

// --- inTokenizedString ---------------------------------------------------------------------

struct CvExpInTokStringFunctionNode::Tokens : std::unordered_set<std::string> {};

CvExpInTokStringFunctionNode::CvExpInTokStringFunctionNode(const char* name)
    : CvExpFunctionNode(name, 2, 1, INT) {}

CvExpInTokStringFunctionNode::CvExpInTokStringFunctionNode(
    const CvExpInTokStringFunctionNode& other)
    : CvExpFunctionNode(other) {}

CvExpInTokStringFunctionNode::~CvExpInTokStringFunctionNode() = default;

CV_EXP_TYPED_PREEVAL(CvExpInTokStringFunctionNode, CvExpFunctionNode, 1, STRING, STRING)

RWEString CvExpInTokStringFunctionNode::getSeparators(Filterable* object, CvExpState* state) {
    RWEString separators;
    if (entries() > 2) {
        const CvValue d = evaluateArg(2, object, state);
        if (!d.isNull()) separators = d.getString();
    }
    return separators.isNull() ? RWEString(" ") : separators;
}

int CvExpInTokStringFunctionNode::optimise(CvExpState* state) {
    const int result = CvExpFunctionNode::optimise(state);
    for (int i = 1; i < entries(); ++i)
        if (!arg(i)->isConstant()) return result;
    const RWEString separators = getSeparators(nullptr, nullptr);
    _tokens = std::make_unique<Tokens>();
    const CvValue s = evaluateArg(1, nullptr, nullptr);
    if (!s.isNull())
        anyToken(valueText(s), separators, [this](const RWCString& token) {
            _tokens->insert(token.str());
            return false;
        });
    return result;
}

CvValue CvExpInTokStringFunctionNode::evaluateCall(const CvValue*, Filterable* object,
                                                   CvExpState* state) {
    const CvValue a = evaluateArg(0, object, state);
    if (a.isNull()) return CvValue(CvValueBody::_false_);
    const RWEString wanted = valueText(a);
    if (_tokens) return CvValue(CvValueBody::truth(_tokens->count(wanted.str()) != 0));
    const RWEString separators = getSeparators(object, state);
    const CvValue s = evaluateArg(1, object, state);
    if (s.isNull()) return CvValue(CvValueBody::_false_);
    const bool found = anyToken(valueText(s), separators,
                                [&wanted](const RWCString& token) { return token == wanted; });
    return CvValue(CvValueBody::truth(found));
}

// --- lpad, rpad ----------------------------------------------------------------------------

CV_EXP_TYPED_PREEVAL(CvExpPadFunctionNode, CvExpFunctionNode, 0, STRING, INT, STRING)

CvValue CvExpPadFunctionNode::evaluateCall(const CvValue* args, Filterable* object,
                                           CvExpState* state) {
    const CvValue& s1 = args[0];
    const RWEString source = valueText(s1);
    if (source.isNull()) return CvValue();

    const CvValue n = evaluateArg(1, object, state);
    if (n.isNull()) {
        cvExpCallMessage("Expression Warning: String length is null ", *this, object);
        return text("");
    }
    const int wanted = n.getInt();
    if (wanted < 0) {
        cvExpCallMessage("Expression Warning: String length is negative ", *this, object);
        return text("");
    }
    const size_t length = static_cast<size_t>(wanted);

    RWEString pad(" ");
    if (entries() > 2) {
        const CvValue s2 = evaluateArg(2, object, state);
        pad = s2.isNull() ? RWEString() : valueText(s2);
    }
    if (pad.isNull()) {
        cvExpCallMessage("Expression Warning: Pad String is null ", *this, object);
        return text("");
    }
    if (source.length() >= length) return text(RWCString(source.data(), length));
    // Padding is built only up to a sane size: N comes from data and may be huge.
    if (wanted > maxLength) {
        cvExpCallMessage("Expression Warning: String length is too large ", *this, object);
        return text("");
    }
    const size_t missing = length - source.length();
    RWEString padding;
    padding.capacity(length);
    for (size_t i = 0; i < missing / pad.length(); ++i) padding += pad;
    padding.append(pad.data(), missing % pad.length());
    return text(_left ? padding + source : source + padding);
}

// --- telephone numbers ---------------------------------------------------------------------

RWEString CvExpFormatPhoneFunctionNode::reformat(RWEString raw) {
    const size_t n = raw.length();
    const char* p = raw.data();
    if (n == 10)
        return RWEString("(") + RWCString(p, 3) + ") " + RWCString(p + 3, 3) + "-" +
               RWCString(p + 6, 4);
    if (n >= 11 && n <= 15) return RWEString(RWCString(' ', 15 - n)) + raw;
    if (n == 0) return "(\?\?\?) \?\?\?-\?\?\?\?";
    throw CvException(RWEString("Unrecognized raw phone number (bad format): ") + raw);
}

CV_EXP_TYPED_PREEVAL(CvExpFormatPhoneFunctionNode, CvExpFunctionNode, 0, STRING)

CvValue CvExpFormatPhoneFunctionNode::evaluateCall(const CvValue* args, Filterable*, CvExpState*) {
    const CvValue& a = args[0];
    const RWEString raw = valueText(a);
    if (raw.length() != 10 && raw.length() != 15) return CvValue();
    return text(reformat(raw));
}

CV_EXP_TYPED_PREEVAL(CvExpDNToDigitFunctionNode, CvExpFunctionNode, 0, STRING)

CvValue CvExpDNToDigitFunctionNode::evaluateCall(const CvValue*, Filterable* object,
                                                 CvExpState* state) {
    const CvValue dn = evaluateArg(0, object, state);
    if (dn.isNull()) return text("");
    const RWEString source = valueText(dn);
    std::string digits;
    for (char c : source.str())
        if (c >= '0' && c <= '9') digits += c;
    if (digits.size() < 10) digits.insert(0, 10 - digits.size(), '0');
    if (digits.size() > 15) digits.erase(0, digits.size() - 15);
    return text(RWEString(digits));
}

// --- registration --------------------------------------------------------------------------

void cvExpPhoneFunctions(std::vector<CvExpBuiltinFunction>& out) {
    out.push_back({new CvExpFormatPhoneFunctionNode, "System", "STRING toPhone(ATTR A)",
                   "A ten-digit number A shown as (nnn) nnn-nnnn"});
}

void cvExpStringFunctions(std::vector<CvExpBuiltinFunction>& out) {
    const char* g = "String";
    out.push_back({new CvExpConcatFunctionNode("concat"), g, "STRING concat(ATTR A1, ATTR A2, ...)",
                   "the texts of A1, A2, ... joined"});
    out.push_back({new CvExpCaseFunctionNode("toUpper", 1), g, "STRING toUpper(STRING S)",
                   "S in upper case"});
    out.push_back({new CvExpCaseFunctionNode("toLower", 0), g, "STRING toLower(STRING S)",
                   "S in lower case"});
    out.push_back({new CvExpPadFunctionNode("lpad", 1), g,
                   "STRING lpad(STRING S1, INT N [,STRING S2])",
                   "S1 padded on the left with S2 (or blanks) to length N"});
    out.push_back({new CvExpPadFunctionNode("rpad", 0), g,
                   "STRING lpad(STRING S1, INT N [,STRING S2])",
                   "S1 padded on the right with S2 (or blanks) to length N"});
    out.push_back({new CvExpStrLenFunctionNode("length"), g, "INT length(STRING S)",
                   "the number of characters of S"});
    out.push_back({new CvExpIndexFunctionNode("firstIndex", 1), g,
                   "INT firstIndex(STRING S, STRING T)",
                   "the position of the first T in S, or -1"});
    out.push_back({new CvExpIndexFunctionNode("lastIndex", 0), g,
                   "INT lastIndex(STRING S, STRING T)", "the position of the last T in S, or -1"});
    out.push_back({new CvExpReverseFunctionNode("reverse"), g, "STRING reverse(STRING S)",
                   "S with its characters in reverse order"});
    out.push_back({new CvExpTokenFunctionNode("tokenize"), g,
                   "STRING tokenize(STRING S, STRING D, INT F)",
                   "field F of S split at the characters of D"});
    out.push_back({new CvExpSubStrFunctionNode("subString"), g,
                   "STRING subString(STRING S, INT I[, INT L])",
                   "L characters (or the rest) of S from position I"});
    out.push_back({new CvExpStringToNumberFunctionNode("stringToInt", INT), g,
                   "INT stringToInt(STRING S)", "the integer at the start of S"});
    out.push_back({new CvExpStringToNumberFunctionNode("stringToFloat", DOUBLE), g,
                   "FLOAT stringToFloat(STRING S)", "the number at the start of S"});
    out.push_back({new CvExpInTokStringFunctionNode("inTokenizedString"), g,
                   "INT inTokenizedString(ATTR A, STRING S [,STRING D])",
                   "1 when A is one of the tokens of S separated by D, else 0"});
    out.push_back({new CvExpChainFunctionNode("chain"), g,
                   "STRING chain(STRING separator, ATTR A0, ...)",
                   "the texts of A0, ... joined by the separator"});
    out.push_back({new CvExpUnescapeStringFunctionNode("unescape"), g, "STRING unescape(STRING S)",
                   "S with its backslash escapes resolved"});
    out.push_back({new CvExpDNToDigitFunctionNode("DNToDigit"), g, "STRING dnToDigit(STRING DN)",
                   "Return a DN contains only numeric digits with a total lengthbetween 10 and "
                   "14"});
    cvExpRegexpFunctions(out);
}
