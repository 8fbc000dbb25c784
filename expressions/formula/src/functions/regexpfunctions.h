// The regular-expression functions of the "String" group, in the kit's RWCRegexp dialect
// (one-character atoms with "*", "+" and "?", bracket sets, "^" and "$" at the ends;
// "(", ")", "|", "{" and "}" are literal; the leftmost match, longest at its position).
// Each node compiles a pattern text once and again only when the text changes.
#pragma once

#include "formula/functionnode.h"
#include "kit/regexp.h"

// The last pattern text and its compiled form; a pattern the kit refuses gives null.
class CvExpRegexpCache {
  public:
    // The compiled pattern for `pattern`, compiled only when the text changed; null when
    // the kit cannot compile it.
    const RWCRegexp* compiled(const RWEString& pattern);
    // How many pattern texts this cache has compiled.
    int compilations() const { return _compilations; }

  private:
    RWEString _patternText;
    RWCRegexp _regexp{""};
    int _compilations = 0;
};

// "substringRE"(T, R [, S]) (flag 0): the first match of R in T at or after S, or "".
// "replaceRE"(T, R [, U [, S]]) (flag 1): T with that match replaced by U (or "").
class CvExpSubstringMatchRE : public CvExpFunctionNode {
  public:
    CvExpSubstringMatchRE(const char* name, int replace)
        : CvExpFunctionNode(name, 2, replace ? 2 : 1, STRING), _replace(replace) {}
    RWClassID isA() const override { return 637; }
    CvExpNode* clone() const override { return new CvExpSubstringMatchRE(*this); }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
    const CvExpRegexpCache& cache() const { return _cache; }

  private:
    int _replace;
    CvExpRegexpCache _cache;
};

// "matchesRE"(T, R [, S]): 1 when R matches T at or after S, else 0.
class CvExpMatchesRE : public CvExpFunctionNode {
  public:
    explicit CvExpMatchesRE(const char* name) : CvExpFunctionNode(name, 2, 1, INT) {
        _strictArgs = 2;
    }
    RWClassID isA() const override { return 636; }
    CvExpNode* clone() const override { return new CvExpMatchesRE(*this); }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
    const CvExpRegexpCache& cache() const { return _cache; }

  private:
    CvExpRegexpCache _cache;
};
