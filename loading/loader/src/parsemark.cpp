// Parse marks and token patterns.
#include "loader/parsemark.h"

RWDEFINE_COLLECTABLE(ParseMark, ParseMark::classId)

int ParseMark::compareTo(const RWCollectable* other) const {
    const auto* o = dynamic_cast<const ParseMark*>(other);
    if (!o) return RWCollectable::compareTo(other);
    if (_first != o->_first) return _first < o->_first ? -1 : 1;
    if (_second != o->_second) return _second < o->_second ? -1 : 1;
    return 0;
}

bool ParseMark::isEqual(const RWCollectable* other) const {
    return dynamic_cast<const ParseMark*>(other) && compareTo(other) == 0;
}

unsigned ParseMark::hash() const { return static_cast<unsigned>(_first) + _second; }

void ParseMark::saveGuts(RWvostream& s) const {
    s << static_cast<long>(_first);
    s << static_cast<unsigned>(_second);
}

void ParseMark::restoreGuts(RWvistream& s) {
    long first = 0;
    unsigned second = 0;
    s >> first;
    s >> second;
    _first = static_cast<std::int32_t>(first);
    _second = second;
}

void ParseMark::saveGuts(RWFile& f) const { saveGuts(static_cast<RWvostream&>(f)); }

void ParseMark::restoreGuts(RWFile& f) { restoreGuts(static_cast<RWvistream&>(f)); }

RWvistream& operator>>(RWvistream& s, ParseMark*& mark) {
    mark = static_cast<ParseMark*>(rwRestoreOwned(s, ParseMark::classId));
    return s;
}

RWFile& operator>>(RWFile& f, ParseMark*& mark) {
    mark = static_cast<ParseMark*>(rwRestoreOwned(f, ParseMark::classId));
    return f;
}

int ParsePattern::matches(const RWEString& token) {
    return token.length() == length() && token == static_cast<const RWCString&>(*this) ? 1 : 0;
}

ParseRegexPattern::ParseRegexPattern(const char* pattern) : ParsePattern(pattern) {
    _regexp = std::make_unique<RWCRegexp>(static_cast<const RWCString&>(*this));
}

bool ParseRegexPattern::isValid() const { return _regexp->status() == RWCRegexp::OK; }

int ParseRegexPattern::matches(const RWEString& token) {
    if (!isValid()) return 0;
    size_t len = 0;
    const size_t at = _regexp->index(token, &len, 0);
    return at == 0 && len == token.length() ? 1 : 0;
}

int ParseNumberPattern::matches(const RWEString& token) {
    if (token.length() < 3) return 0;
    for (size_t i = 0; i < token.length(); ++i)
        if (token[i] < '0' || token[i] > '9') return 0;
    return 1;
}
