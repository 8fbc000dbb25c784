#include "functions/regexpfunctions.h"

#include <vector>

#include "argumenttypes.h"
#include "builtinfunctions.h"
#include "formula/literals.h"

namespace {

// The start position argument; a negative one is beyond any text.
size_t startAt(CvExpFunctionNode& node, int index, Filterable* object, CvExpState* state) {
    if (index >= node.entries()) return 0;
    const CvValue s = node.evaluateArg(index, object, state);
    if (s.isNull()) return 0;
    const int start = s.getInt();
    return start < 0 ? RW_NPOS : static_cast<size_t>(start);
}

}  // namespace

const RWCRegexp* CvExpRegexpCache::compiled(const RWEString& pattern) {
    if (pattern.str() != _patternText.str()) {
        _patternText = pattern;
        _regexp = pattern;
        ++_compilations;
    }
    return _regexp.status() == RWCRegexp::OK ? &_regexp : nullptr;
}

int CvExpSubstringMatchRE::preeval(RWEString& error, CvExpState* state,
                                   FilterableCollection* collection, RWOrdered* used, int options) {
    if (!CvExpFunctionNode::preeval(error, state, collection, used, options)) return 0;
    return _replace ? cvExpCheckArgTypes(*this, error, 0, {STRING, STRING, STRING, INT})
                    : cvExpCheckArgTypes(*this, error, 0, {STRING, STRING, INT});
}

CvValue CvExpSubstringMatchRE::evaluateCall(const CvValue*, Filterable* object, CvExpState* state) {
    const CvValue r = evaluateArg(1, object, state);
    if (r.isNull()) return CvValue();
    const RWCRegexp* re = _cache.compiled(r.getString());
    if (!re) return CvValue();
    const CvValue t = evaluateArg(0, object, state);
    if (t.isNull()) return CvValue();
    const RWEString source = t.getString();
    const size_t start = startAt(*this, _replace ? 3 : 2, object, state);
    size_t length = 0;
    const size_t at = start == RW_NPOS ? RW_NPOS : re->index(source, &length, start);
    if (!_replace)
        return CvValue(new CvExpStringAttr(
            at == RW_NPOS ? RWEString() : RWEString(RWCString(source.data() + at, length))));
    if (at == RW_NPOS) return CvValue(new CvExpStringAttr(source));
    RWEString replacement;
    if (entries() > 2) {
        const CvValue u = evaluateArg(2, object, state);
        if (!u.isNull()) replacement = u.getString();
    }
    RWEString result = source;
    result.replace(at, length, replacement);
    return CvValue(new CvExpStringAttr(result));
}

CV_EXP_TYPED_PREEVAL(CvExpMatchesRE, CvExpFunctionNode, 0, STRING, STRING, INT)

CvValue CvExpMatchesRE::evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) {
    const CvValue& t = args[0];
    const CvValue& r = args[1];
    const RWCRegexp* re = _cache.compiled(r.getString());
    if (!re) return CvValue();
    const size_t start = startAt(*this, 2, object, state);
    const bool found = start != RW_NPOS && re->index(t.getString(), nullptr, start) != RW_NPOS;
    return CvValue(new CvExpIntAttr(found ? 1 : 0));
}

void cvExpRegexpFunctions(std::vector<CvExpBuiltinFunction>& out) {
    const char* g = "String";
    out.push_back({new CvExpSubstringMatchRE("substringRE", 0), g,
                   "STRING subStringRE(STRING T, STRING R [,INT S])",
                   "uses Regular Expression R to match string in T startingat position S"});
    out.push_back({new CvExpSubstringMatchRE("replaceRE", 1), g,
                   "STRING replaceRE(STRING T, STRING R [,STRING U [,INT S]])",
                   "T with the first match of R from position S replaced by U"});
    out.push_back({new CvExpMatchesRE("matchesRE"), g,
                   "INT matchesRE(STRING T, STRING R [,STRING S])",
                   "1 when the regular expression R matches T from position S, else 0"});
}
