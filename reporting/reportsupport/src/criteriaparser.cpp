#include <cctype>
#include <climits>
#include <cstdlib>
#include <memory>

#include "criterialex.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "reportsupport/criteria.h"

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// The length of [0-9]+ at s[i], 0 when none.
size_t digitRun(const char* s, size_t n, size_t i) {
    size_t j = i;
    while (j < n && isDigit(s[j])) ++j;
    return j - i;
}

// The length of [0-9]+-[0-9]+-[0-9]+ at s[i], 0 when none.
size_t datePart(const char* s, size_t n, size_t i) {
    size_t j = i;
    for (int field = 0; field < 3; ++field) {
        if (field) {
            if (j >= n || s[j] != '-') return 0;
            ++j;
        }
        const size_t d = digitRun(s, n, j);
        if (!d) return 0;
        j += d;
    }
    return j - i;
}

}  // namespace

int CriteriaToken::getInt() const {
    return rwLeadingInt(_value.data());
}

double CriteriaToken::getDouble() const { return std::strtod(_value.data(), nullptr); }

CriteriaTokenParser::~CriteriaTokenParser() = default;

void CriteriaTokenParser::skipLeadingWhiteSpace() {
    while (static_cast<size_t>(_position) < _text.length() && isBlank(_text[static_cast<size_t>(_position)]))
        ++_position;
}

void CriteriaTokenParser::throwParseException() const {
    throw CvException("Syntax error at character " + RWEString(RWCString(std::to_string(_position).c_str())) +
                      " in criteria expression: " + _text);
}

RWEString CriteriaTokenParser::getQuotedString() {
    const size_t start = static_cast<size_t>(_position) + 1;
    const size_t close = _text.index("'", start);
    _position = static_cast<int>(start);
    if (close == RW_NPOS) throwParseException();
    _position = static_cast<int>(close) + 1;
    return _text(start, close - start);
}

RWEString CriteriaTokenParser::getNumericString() {
    const size_t at = static_cast<size_t>(_position);
    const size_t n = criterialex::numberLength(_text.data(), _text.length(), at);
    if (!n) throwParseException();
    _position = static_cast<int>(at + n);
    return _text(at, n);
}

int CriteriaTokenParser::getDate(RWEString& value) {
    const char* s = _text.data();
    const size_t n = _text.length();
    const size_t at = static_cast<size_t>(_position);
    const size_t date = datePart(s, n, at);
    if (!date) return 0;
    size_t end = at + date;
    // A time behind exactly one blank: [0-9]+:[0-9:]+
    if (end + 1 < n && s[end] == ' ') {
        size_t j = end + 1;
        const size_t d = digitRun(s, n, j);
        if (d && j + d < n && s[j + d] == ':') {
            j += d + 1;
            size_t k = j;
            while (k < n && (isDigit(s[k]) || s[k] == ':')) ++k;
            if (k > j) end = k;
        }
    }
    value = _text(at, end - at);
    _position = static_cast<int>(end);
    return 1;
}

CriteriaToken CriteriaTokenParser::next() {
    skipLeadingWhiteSpace();
    const size_t n = _text.length();
    size_t p = static_cast<size_t>(_position);
    if (p >= n) return CriteriaToken(CRITERIA_END, RWEString());
    auto at = [&](size_t i) { return i < n ? upper(_text[i]) : '\0'; };
    auto token = [&](int type, size_t length) {
        _position = static_cast<int>(p + length);
        return CriteriaToken(type, RWEString());
    };
    switch (at(p)) {
        case '(': return token(CRITERIA_OPEN, 1);
        case ')': return token(CRITERIA_CLOSE, 1);
        case ',': return token(CRITERIA_SEPARATOR, 1);
        case '>': return at(p + 1) == '=' ? token(CRITERIA_GE, 2) : token(CRITERIA_GT, 1);
        case '=': return token(CRITERIA_EQ, at(p + 1) == '=' ? 2 : 1);
        case '<':
            if (at(p + 1) == '=') return token(CRITERIA_LE, 2);
            if (at(p + 1) == '>') return token(CRITERIA_NE, 2);
            return token(CRITERIA_LT, 1);
        case '!':
            if (at(p + 1) == '=') return token(CRITERIA_NE, 2);
            _position = static_cast<int>(p + 1);
            throwParseException();
        case 'I':
            if (at(p + 1) == 'N') return token(CRITERIA_IN, 2);
            _position = static_cast<int>(p + 1);
            throwParseException();
        case 'N':
            if (n - p < 3 || at(p + 1) != 'O' || at(p + 2) != 'T') throwParseException();
            _position = static_cast<int>(p + 3);
            skipLeadingWhiteSpace();
            p = static_cast<size_t>(_position);
            if (n - p < 2 || at(p) != 'I' || at(p + 1) != 'N') throwParseException();
            return token(CRITERIA_NOT_IN, 2);
        case '\'': {
            RWEString value = getQuotedString();
            return CriteriaToken(CRITERIA_STRING, value);
        }
        case '.':
            if (n - p >= 3 && at(p + 1) == '.' && at(p + 2) == '.') return token(CRITERIA_RANGE, 3);
            return CriteriaToken(CRITERIA_NUMBER, getNumericString());
        case '-': return CriteriaToken(CRITERIA_NUMBER, getNumericString());
        default:
            if (isDigit(_text[p])) {
                RWEString date;
                if (getDate(date)) return CriteriaToken(CRITERIA_STRING, date);
                return CriteriaToken(CRITERIA_NUMBER, getNumericString());
            }
            throwParseException();
    }
}

void CriteriaTokenParser::parse(const RWEString& text, int slot) {
    enum State { start, expectOpen, inList, done };
    _text = text;
    _position = 0;
    State state = start;
    std::unique_ptr<CriteriaTestGroup> group;
    std::unique_ptr<CriteriaTestRelational> relational;
    const int ordinal = _set->value();
    auto isValue = [](const CriteriaToken& t) {
        return t.type() == CRITERIA_STRING || t.type() == CRITERIA_NUMBER;
    };
    while (static_cast<size_t>(_position) < _text.length() && state != done) {
        const CriteriaToken t = next();
        switch (state) {
            case start:
                if (t.type() == CRITERIA_IN || t.type() == CRITERIA_NOT_IN) {
                    if (t.type() == CRITERIA_IN)
                        group = std::make_unique<CriteriaTestInGroup>(ordinal, _text);
                    else
                        group = std::make_unique<CriteriaTestNotInGroup>(ordinal, _text);
                    state = expectOpen;
                } else if (isValue(t)) {
                    relational = std::make_unique<CriteriaTestRelational>(ordinal, CRITERIA_EQ, t.value(), _text);
                    state = done;
                } else if (t.type() >= CRITERIA_EQ && t.type() <= CRITERIA_GE) {
                    const CriteriaToken v = next();
                    if (!isValue(v)) throwParseException();
                    relational = std::make_unique<CriteriaTestRelational>(ordinal, t.type(), v.value(), _text);
                    state = done;
                }
                break;
            case expectOpen:
                if (t.type() != CRITERIA_OPEN) throwParseException();
                state = inList;
                break;
            case inList:
                if (t.type() == CRITERIA_CLOSE) {
                    state = done;
                } else if (t.type() == CRITERIA_STRING) {
                    group->addItem(new CriteriaGroupValueItem(t.value()));
                } else if (t.type() == CRITERIA_NUMBER) {
                    const int after = _position;
                    const CriteriaToken r = next();
                    if (r.type() == CRITERIA_RANGE) {
                        const CriteriaToken high = next();
                        if (high.type() != CRITERIA_NUMBER) throwParseException();
                        // Inclusive bounds: the item's high bound is exclusive.
                        const int last = high.getInt();
                        group->addItem(new CriteriaGroupRangeItem(t.getInt(), last == INT_MAX ? last : last + 1));
                    } else {
                        _position = after;
                        group->addItem(new CriteriaGroupValueItem(t.value()));
                    }
                } else if (t.type() != CRITERIA_SEPARATOR) {
                    throwParseException();
                }
                break;
            case done:
                break;
        }
    }
    if (group)
        _set->add(group.release(), slot);
    else if (relational)
        _set->add(relational.release(), slot);
}
