#include "kit/regexp.h"

#include <regex.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>
#include <vector>

struct RWCRegexp::Compiled {
    regex_t re{};
    bool ok = false;
    // For a pattern not anchored at its start. glibc restarts a failing unanchored
    // search at every position, which takes time in the square of the text; instead:
    // "^.*pattern" without sub-matches tells in one pass whether a match exists, and the
    // reversed pattern run over the reversed text finds where the leftmost match begins.
    regex_t exists{};
    regex_t reversed{};
    bool linear = false;
    RWCRegexp::statVal status = RWCRegexp::ILLEGAL;
    ~Compiled() {
        if (ok) regfree(&re);
        if (linear) {
            regfree(&exists);
            regfree(&reversed);
        }
    }
};

namespace {

// Appends the POSIX ERE form of one literal byte.
void literal(std::string& out, char c) {
    switch (c) {
        case '.':
        case '[':
        case ']':
        case '\\':
        case '(':
        case ')':
        case '*':
        case '+':
        case '?':
        case '{':
        case '}':
        case '|':
        case '^':
        case '$':
            out += '\\';
            out += c;
            break;
        default:
            out += c;
    }
}

// A pattern in POSIX extended syntax: its anchors and its atoms, each with its repeat.
struct Translation {
    bool atStart = false;
    bool atEnd = false;
    std::vector<std::string> atoms;

    std::string forward() const {
        std::string out = atStart ? "^" : "";
        for (const std::string& a : atoms) out += a;
        return atEnd ? out + "$" : out;
    }
    // Matches in the reversed text exactly where the pattern matches in the text.
    std::string backward() const {
        std::string out = atEnd ? "^" : "";
        for (auto a = atoms.rbegin(); a != atoms.rend(); ++a) out += *a;
        return atStart ? out + "$" : out;
    }
};

// Translates the kit dialect into POSIX extended syntax. Returns false when the pattern
// is ill-formed (an unterminated bracket set, a trailing backslash, a repeat with
// nothing before it).
bool translate(const std::string& p, Translation& t) {
    std::string out;
    std::vector<size_t> starts;  // where each atom begins in out
    bool haveAtom = false;
    for (size_t i = 0; i < p.size(); ++i) {
        char c = p[i];
        if (c != '*' && c != '+' && c != '?' && !(c == '^' && i == 0) &&
            !(c == '$' && i + 1 == p.size()))
            starts.push_back(out.size());
        if (c == '^' && i == 0) {
            t.atStart = true;
        } else if (c == '$' && i + 1 == p.size()) {
            t.atEnd = true;
        } else if (c == '.') {
            out += '.';
            haveAtom = true;
        } else if (c == '*' || c == '+' || c == '?') {
            if (!haveAtom) return false;
            out += c;
            haveAtom = false;  // a repeat applies once
        } else if (c == '\\') {
            if (i + 1 >= p.size()) return false;
            literal(out, p[++i]);
            haveAtom = true;
        } else if (c == '[') {
            // Collect the set's members, resolving escapes, then write them in the order
            // POSIX needs: "]" first, "^" not first, "-" last.
            size_t j = i + 1;
            bool negate = false;
            if (j < p.size() && p[j] == '^') {
                negate = true;
                ++j;
            }
            std::vector<std::pair<unsigned char, unsigned char>> ranges;
            bool first = true;
            bool closed = false;
            while (j < p.size()) {
                char m = p[j];
                if (m == ']' && !first) {
                    closed = true;
                    break;
                }
                first = false;
                if (m == '\\') {
                    if (j + 1 >= p.size()) return false;
                    m = p[++j];
                }
                unsigned char lo = static_cast<unsigned char>(m), hi = lo;
                if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
                    j += 2;
                    char h = p[j];
                    if (h == '\\') {
                        if (j + 1 >= p.size()) return false;
                        h = p[++j];
                    }
                    hi = static_cast<unsigned char>(h);
                    if (hi < lo) return false;
                }
                ranges.emplace_back(lo, hi);
                ++j;
            }
            if (!closed || ranges.empty()) return false;
            bool hasClose = false, hasCaret = false, hasDash = false;
            std::string body;
            for (auto [lo, hi] : ranges) {
                if (lo == hi) {
                    if (lo == ']') {
                        hasClose = true;
                        continue;
                    }
                    if (lo == '^') {
                        hasCaret = true;
                        continue;
                    }
                    if (lo == '-') {
                        hasDash = true;
                        continue;
                    }
                    body += static_cast<char>(lo);
                } else {
                    body += static_cast<char>(lo);
                    body += '-';
                    body += static_cast<char>(hi);
                }
            }
            out += '[';
            if (negate) out += '^';
            if (hasClose) out += ']';
            out += body;
            if (hasCaret) {
                if (body.empty() && !hasClose && !negate) {
                    // A set of "^" alone (perhaps with "-"): "[^]" would mean negation.
                    out.pop_back();
                    out += hasDash ? "[-^]" : "\\^";
                    i = j;
                    haveAtom = true;
                    continue;
                }
                out += '^';
            }
            if (hasDash) out += '-';
            out += ']';
            i = j;
            haveAtom = true;
        } else {
            literal(out, c);
            haveAtom = true;
        }
    }
    starts.push_back(out.size());
    for (size_t k = 0; k + 1 < starts.size(); ++k)
        t.atoms.push_back(out.substr(starts[k], starts[k + 1] - starts[k]));
    return true;
}

}  // namespace

RWCRegexp::RWCRegexp(const char* pattern) : pattern_(pattern) {
    compile();
}
RWCRegexp::RWCRegexp(const RWCString& pattern) : pattern_(pattern) {
    compile();
}
RWCRegexp::RWCRegexp(const RWCRegexp&) = default;
RWCRegexp& RWCRegexp::operator=(const RWCRegexp&) = default;
RWCRegexp::~RWCRegexp() = default;
RWCRegexp& RWCRegexp::operator=(const char* pattern) {
    pattern_ = pattern;
    compile();
    return *this;
}
RWCRegexp& RWCRegexp::operator=(const RWCString& pattern) {
    pattern_ = pattern;
    compile();
    return *this;
}

void RWCRegexp::compile() {
    auto c = std::make_shared<Compiled>();
    Translation t;
    if (pattern_.length() > maxPatternLength) {
        c->status = TOOLONG;
    } else if (pattern_.length() != std::char_traits<char>::length(pattern_.data())) {
        c->status = ILLEGAL;  // regcomp cannot take NUL bytes
    } else if (translate(pattern_.str(), t)) {
        int rc = regcomp(&c->re, t.forward().c_str(), REG_EXTENDED);
        c->ok = rc == 0;
        c->status = rc == 0 ? OK : (rc == REG_ESPACE ? NOMEMORY : ILLEGAL);
        if (c->ok && !t.atStart) {
            const bool exists =
                regcomp(&c->exists, ("^.*" + t.forward()).c_str(), REG_EXTENDED | REG_NOSUB) == 0;
            const std::string back = t.atEnd ? t.backward() : "^.*" + t.backward();
            const bool reversed = exists && regcomp(&c->reversed, back.c_str(), REG_EXTENDED) == 0;
            if (exists && !reversed) regfree(&c->exists);
            c->linear = reversed;
        }
    }
    re_ = std::move(c);
}

RWCRegexp::statVal RWCRegexp::status() const {
    return re_->status;
}

namespace {

// The search both dialects share. With `exists` and `reversed` given (a pattern whose
// search glibc would restart at every position), it stays linear: "^.*pattern" tells in
// one pass whether a match exists, and "^.*reversed" over the reversed text finds where the
// leftmost match begins (its longest match ends there). `reversedFlags` go to that pass.
size_t search(const regex_t& re, const regex_t* exists, const regex_t* reversed, int reversedFlags,
              const char* text, size_t textLen, size_t* len, size_t start) {
    if (start > textLen) return RW_NPOS;
    if (!text) text = "";
    regmatch_t m[1];
    if (exists && reversed) {
        // glibc's "^" matches only where the string begins: both passes are handed the
        // text from the start position on.
        const size_t rest = textLen - start;
        m[0].rm_so = 0;
        m[0].rm_eo = static_cast<regoff_t>(rest);
        if (regexec(exists, text + start, 1, m, REG_STARTEND) != 0) return RW_NPOS;
        const std::string back(std::make_reverse_iterator(text + textLen),
                               std::make_reverse_iterator(text + start));
        m[0].rm_so = 0;
        m[0].rm_eo = static_cast<regoff_t>(rest);
        if (regexec(reversed, back.data(), 1, m, REG_STARTEND | reversedFlags) != 0) return RW_NPOS;
        start += rest - static_cast<size_t>(m[0].rm_eo);
    }
    m[0].rm_so = static_cast<regoff_t>(start);
    m[0].rm_eo = static_cast<regoff_t>(textLen);
    int flags = REG_STARTEND | (start > 0 ? REG_NOTBOL : 0);
    if (regexec(&re, text, 1, m, flags) != 0) return RW_NPOS;
    if (len) *len = static_cast<size_t>(m[0].rm_eo - m[0].rm_so);
    return static_cast<size_t>(m[0].rm_so);
}

}  // namespace

size_t RWCRegexp::index(const char* text, size_t textLen, size_t* len, size_t start) const {
    if (!re_->ok) return RW_NPOS;
    return search(re_->re, re_->linear ? &re_->exists : nullptr, re_->linear ? &re_->reversed : nullptr, 0, text,
                  textLen, len, start);
}

size_t RWCRegexp::index(const RWCString& text, size_t* len, size_t start) const {
    return index(text.data(), text.length(), len, start);
}

bool RWCRegexp::matchesWhole(const RWCString& text) const {
    size_t len = 0;
    return index(text, &len, 0) == 0 && len == text.length();
}

// ---- RWTRegex<char> ----

struct RWTRegex<char>::Compiled {
    regex_t re{};
    regex_t exists{};
    regex_t reversed{};
    bool ok = false;
    bool linear = false;
    bool contextual = false;  // word-edge escapes: see index()
    RWTRegex<char>::statVal status = RWTRegex<char>::ILLEGAL;
    ~Compiled() {
        if (ok) regfree(&re);
        if (linear) {
            regfree(&exists);
            regfree(&reversed);
        }
    }
};

namespace {

// The reverse of an extended pattern: every concatenation in reverse order, groups reversed
// inside, "^" and "$" swapped, and so the word-edge escapes "\\<" and "\\>"; bracket sets,
// other escapes and repeats stay with their atom. False for a form this reader does not
// take (then the search is glibc's own).
class Reverser {
  public:
    explicit Reverser(const std::string& p) : _p(p) {}

    bool run(std::string& out) {
        Cost cost;
        if (!alternatives(out, cost) || _i != _p.size()) return false;
        size = cost.size;
        optional = cost.optional;
        return true;
    }
    // How large the compiled form grows (repeats copy what they repeat).
    double size = 0;
    // How many of those copies may match nothing: glibc's compile time and memory grow with
    // the square of this ("a{,8000}", "(a?){4000}").
    double optional = 0;
    // The pattern holds an escape whose match depends on the characters around it ("\\b").
    bool contextual = false;

  private:
    struct Cost {
        double size = 1;
        double optional = 0;
        bool empty = false;  // may match the empty text
    };

    bool alternatives(std::string& out, Cost& cost) {
        std::string branch;
        Cost part;
        if (!concatenation(branch, part)) return false;
        cost = part;
        out += branch;
        while (_i < _p.size() && _p[_i] == '|') {
            ++_i;
            branch.clear();
            if (!concatenation(branch, part)) return false;
            cost.size += part.size;
            cost.optional += part.optional;
            cost.empty = cost.empty || part.empty;
            out += '|';
            out += branch;
        }
        return true;
    }

    bool concatenation(std::string& out, Cost& cost) {
        std::vector<std::string> units;
        cost = Cost{0, 0, true};
        while (_i < _p.size() && _p[_i] != '|' && _p[_i] != ')') {
            std::string unit;
            Cost unitCost;
            if (!atom(unit, unitCost)) return false;
            // One repeat per atom: stacked ones ("a**", "b++") are left undefined by the
            // syntax and cost the compiler without bound.
            if (_i < _p.size() && repeat(unit, unitCost) && _i < _p.size() &&
                (_p[_i] == '*' || _p[_i] == '+' || _p[_i] == '?' || _p[_i] == '{'))
                return false;
            cost.size += unitCost.size;
            cost.optional += unitCost.optional;
            cost.empty = cost.empty && unitCost.empty;
            units.push_back(unit);
        }
        for (auto u = units.rbegin(); u != units.rend(); ++u) out += *u;
        return true;
    }

    // A repeat and what it makes of the unit's cost: the compiler copies the unit once
    // for "+" and once per count of an interval; copies beyond the least count are optional,
    // and every copy of a unit that may match nothing is.
    bool repeat(std::string& unit, Cost& cost) {
        const char c = _p[_i];
        const Cost one = cost;
        const double oneOptional = one.empty ? one.size : one.optional;
        if (c == '*' || c == '+' || c == '?') {
            if (c == '+') {
                cost.size = one.size * 2;
                cost.optional = one.size + oneOptional;
            } else {
                cost.optional = one.size;
                cost.empty = true;
            }
            unit += c;
            ++_i;
            return true;
        }
        if (c != '{') return false;
        size_t j = _i + 1;
        while (j < _p.size() && (std::isdigit(static_cast<unsigned char>(_p[j])) || _p[j] == ',')) ++j;
        if (j >= _p.size() || _p[j] != '}' || j == _i + 1) return false;
        // "{m}", "{m,}", "{m,n}", "{,n}": the least and the most count (none: unbounded).
        double least = 0, most = 0;
        bool comma = false, bounded = true;
        for (size_t k = _i + 1; k < j; ++k) {
            if (_p[k] == ',') {
                comma = true;
                bounded = k + 1 < j;
                continue;
            }
            double& n = comma ? most : least;
            n = n * 10 + (_p[k] - '0');
        }
        if (!comma) most = least;
        const double copies = bounded ? std::max(most, least) : least + 1;
        cost.size = one.size * (copies + 1);
        cost.optional = least * oneOptional + (copies - std::min(least, copies)) * one.size;
        cost.empty = one.empty || least == 0;
        unit += _p.substr(_i, j + 1 - _i);
        _i = j + 1;
        return true;
    }

    bool atom(std::string& out, Cost& cost) {
        const char c = _p[_i];
        cost = Cost{};
        if (c == '(') {
            if (++_depth > 32) return false;  // groups nested deeper are refused
            ++_i;
            std::string inner;
            if (!alternatives(inner, cost) || _i >= _p.size() || _p[_i] != ')') return false;
            --_depth;
            cost.size += 1;
            ++_i;
            out.assign(1, '(');
            out += inner;
            out += ')';
            return true;
        }
        if (c == '^' || c == '$') {
            out.assign(1, c == '^' ? '$' : '^');
            cost.empty = true;
            ++_i;
            return true;
        }
        if (c == '\\') {
            if (_i + 1 >= _p.size()) return false;
            const char e = _p[_i + 1];
            static const std::string edges = "bB<>`'";
            if (edges.find(e) != std::string::npos) {
                contextual = true;
                cost.empty = true;
            }
            out = _p.substr(_i, 2);
            if (e == '<' || e == '>') out[1] = e == '<' ? '>' : '<';
            if (e == '`' || e == '\'') out[1] = e == '`' ? '\'' : '`';
            _i += 2;
            return true;
        }
        if (c == '[') {
            size_t j = _i + 1;
            if (j < _p.size() && _p[j] == '^') ++j;
            if (j < _p.size() && _p[j] == ']') ++j;
            while (j < _p.size() && _p[j] != ']') {
                if (_p[j] == '[' && j + 1 < _p.size() && (_p[j + 1] == ':' || _p[j + 1] == '.' || _p[j + 1] == '=')) {
                    const std::string close = std::string(1, _p[j + 1]) + "]";
                    const size_t end = _p.find(close, j + 2);
                    if (end == std::string::npos) return false;
                    j = end + 2;
                } else {
                    ++j;
                }
            }
            if (j >= _p.size()) return false;
            out = _p.substr(_i, j + 1 - _i);
            _i = j + 1;
            return true;
        }
        if (c == '*' || c == '+' || c == '?' || c == '{' || c == '|' || c == ')') return false;
        out = std::string(1, c);
        ++_i;
        return true;
    }

    const std::string& _p;
    size_t _i = 0;
    int _depth = 0;
};

}  // namespace

// True when the pattern holds a back-reference ("\\1" ... "\\9" outside bracket sets).
bool hasBackReference(const std::string& p) {
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i] == '\\') {
            if (i + 1 < p.size() && std::isdigit(static_cast<unsigned char>(p[i + 1]))) return true;
            ++i;
        } else if (p[i] == '[') {
            size_t j = i + 1;
            if (j < p.size() && p[j] == '^') ++j;
            if (j < p.size() && p[j] == ']') ++j;
            while (j < p.size() && p[j] != ']') {
                if (p[j] == '[' && j + 1 < p.size() && (p[j + 1] == ':' || p[j + 1] == '.' || p[j + 1] == '=')) {
                    const size_t end = p.find(std::string(1, p[j + 1]) + "]", j + 2);
                    j = end == std::string::npos ? p.size() : end + 2;
                } else {
                    ++j;
                }
            }
            i = j;
        }
    }
    return false;
}

RWTRegex<char>::RWTRegex(const char* pattern) : RWTRegex(RWCString(pattern)) {}

RWTRegex<char>::RWTRegex(const RWCString& pattern) : pattern_(pattern) {
    auto c = std::make_shared<Compiled>();
    const std::string p = pattern_.str();
    std::string back;
    Reverser reverser(p);
    const bool reversible = p.size() <= maxPatternLength && reverser.run(back);
    if (p.size() > maxPatternLength) {
        c->status = TOOLONG;
    } else if (!reversible || reverser.size > maxExpansion || reverser.optional > maxOptional) {
        // A form this reader does not take, or repeats of repeats that the compiler would
        // copy into more than it can hold ("b++++..." doubles at every "+", "a{,8000}"
        // makes 8000 optional copies): refused, as the compiler's own time and memory on
        // them are not bounded.
        c->status = reversible ? TOOLONG : ILLEGAL;
    } else if (p.size() != std::char_traits<char>::length(p.c_str()) || hasBackReference(p)) {
        c->status = ILLEGAL;  // NUL bytes, back-references
    } else {
        const int rc = regcomp(&c->re, p.c_str(), REG_EXTENDED);
        c->ok = rc == 0;
        c->status = rc == 0 ? OK : (rc == REG_ESPACE ? NOMEMORY : ILLEGAL);
        if (c->ok && reversible) {
            const bool exists = regcomp(&c->exists, ("^.*(" + p + ")").c_str(), REG_EXTENDED | REG_NOSUB) == 0;
            const bool reversed = exists && regcomp(&c->reversed, ("^.*(" + back + ")").c_str(), REG_EXTENDED) == 0;
            if (exists && !reversed) regfree(&c->exists);
            c->linear = reversed;
            c->contextual = reverser.contextual;
        }
    }
    re_ = std::move(c);
}

RWTRegex<char>::RWTRegex(const RWTRegex&) = default;
RWTRegex<char>& RWTRegex<char>::operator=(const RWTRegex&) = default;
RWTRegex<char>::~RWTRegex() = default;

RWTRegex<char>::statVal RWTRegex<char>::status() const { return re_->status; }

size_t RWTRegex<char>::index(const char* text, size_t textLen, size_t* len, size_t start) const {
    if (!re_->ok) return RW_NPOS;
    // A "^" of the pattern matches only at the start of the text: in the reversed pass it
    // is a "$", which must not match at the end of a search that began later. The linear
    // passes see the text only from the start on, so a word-edge escape there would miss
    // the character before it: such a search from a later start is glibc's own.
    const bool linear = re_->linear && !(re_->contextual && start > 0);
    return search(re_->re, linear ? &re_->exists : nullptr, linear ? &re_->reversed : nullptr,
                  start > 0 ? REG_NOTEOL : 0, text, textLen, len, start);
}

size_t RWTRegex<char>::index(const RWCString& text, size_t* len, size_t start) const {
    return index(text.data(), text.length(), len, start);
}

size_t RWTRegex<char>::matchAt(const RWCString& text, size_t pos) const {
    size_t len = 0;
    return index(text, &len, pos) == pos ? len : RW_NPOS;
}

bool RWTRegex<char>::matchesWhole(const RWCString& text) const {
    size_t len = 0;
    return index(text, &len, 0) == 0 && len == text.length();
}
