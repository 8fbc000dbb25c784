#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <typeinfo>

#include "domtree/xmlelement.h"
#include "formula/literals.h"
#include "kit/exceptions.h"
#include "kitext/exception.h"
#include "perftable/columns.h"
#include "reportsupport/criteria.h"
#include "criterialex.h"
#include "kit/leadingnumber.h"

namespace {

RWEString decimal(long v) { return RWEString(RWCString(std::to_string(v).c_str())); }

bool isNumericType(AttributeType type) {
    return type == INT || type == FLOAT || type == DOUBLE || type == LONG;
}

RWEString quoted(const RWEString& literal) {
    RWEString out("'");
    for (size_t i = 0; i < literal.length(); ++i) {
        const char c = literal[i];
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

// Reads "YYYY-MM-DD" ("/" also separates) with an optional time of day "HH:MM" or
// "HH:MM:SS" after blanks, blanks around allowed: the form the SQL side reads with
// 'YYYY-MM-DD HH24:MI:SS'. A bare date is midnight. False for any other text.
bool readIsoTime(const char* p, std::tm* tm) {
    auto blanks = [&p] {
        while (*p == ' ' || *p == '\t') ++p;
    };
    auto number = [&p](int minDigits, int maxDigits, int& out) {
        int n = 0;
        out = 0;
        while (n < maxDigits && *p >= '0' && *p <= '9') out = out * 10 + (*p++ - '0'), ++n;
        return n >= minDigits;
    };
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    blanks();
    if (!number(4, 4, y)) return false;
    const char sep = *p;
    if (sep != '-' && sep != '/') return false;
    ++p;
    if (!number(1, 2, mo) || *p++ != sep || !number(1, 2, d)) return false;
    if (*p == ' ' || *p == '\t') {
        blanks();
        if (*p) {
            if (!number(1, 2, h) || *p++ != ':' || !number(2, 2, mi)) return false;
            if (*p == ':' && !(++p, number(2, 2, sec))) return false;
            blanks();
        }
    }
    if (*p || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 59) return false;
    const RWDate date(static_cast<unsigned>(d), static_cast<unsigned>(mo), static_cast<unsigned>(y));
    if (!date.isValid() || date.dayOfMonth() != static_cast<unsigned>(d)) return false;
    *tm = std::tm{};
    tm->tm_year = y - 1900;
    tm->tm_mon = mo - 1;
    tm->tm_mday = d;
    tm->tm_hour = h;
    tm->tm_min = mi;
    tm->tm_sec = sec;
    tm->tm_isdst = -1;
    return true;
}

[[noreturn]] void badOperator(int op) {
    throw CvException("Program Error. Invalid criteria test relational operator: " + decimal(op));
}

}  // namespace

namespace criterialex {

size_t numberLength(const char* s, size_t n, size_t at) {
    auto digits = [&](size_t i) {
        while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
        return i;
    };
    size_t i = at;
    if (i < n && s[i] == '-') ++i;
    const size_t intEnd = digits(i);
    size_t end = 0;
    if (intEnd < n && s[intEnd] == '.' && digits(intEnd + 1) > intEnd + 1)
        end = digits(intEnd + 1);  // -?[0-9]*\.[0-9]+
    else if (intEnd > i)
        end = intEnd;  // -?[0-9]+
    else
        return 0;
    if (end < n && (s[end] == 'E' || s[end] == 'e')) {
        size_t e = end + 1;
        if (e < n && (s[e] == '+' || s[e] == '-')) ++e;
        const size_t expEnd = digits(e);
        if (expEnd > e) end = expEnd;
    }
    return end - at;
}

CvValue typedValue(AttributeType type, const RWEString& text) {
    if (type == DATE || type == TIME) {
        std::tm tm{};
        if (readIsoTime(text.data(), &tm)) {
            const RWTime t(&tm);
            if (!t.isValid()) return CvValue();
            return type == DATE ? CvValue(new CvExpDateAttr(RWDate(t))) : CvValue(new CvExpTimeAttr(t));
        }
    }
    return CvExpAttrFactory::create(type, text);
}

}  // namespace criterialex

CriteriaLiteral::CriteriaLiteral(const RWEString& text) : _text(text) {
    for (int t = INT; t <= STRING; ++t)
        _typed[static_cast<size_t>(t)] = criterialex::typedValue(static_cast<AttributeType>(t), text);
}

int CriteriaLiteral::compare(AttributeType type, const RWEString& value, int op) const {
    if (op < CRITERIA_EQ || op > CRITERIA_GE) badOperator(op);
    if (type < INT || type > STRING) return 0;
    const CvValue& literal = _typed[static_cast<size_t>(type)];
    if (literal.isNull()) return 0;
    return compareMade(type, criterialex::typedValue(type, value), op);
}

int CriteriaLiteral::compareMade(AttributeType type, const CvValue& v, int op) const {
    if (op < CRITERIA_EQ || op > CRITERIA_GE) badOperator(op);
    if (type < INT || type > STRING) return 0;
    const CvValue& literal = _typed[static_cast<size_t>(type)];
    if (literal.isNull() || v.isNull()) return 0;
    CvValue result;
    switch (op) {
        case CRITERIA_EQ: result = v.EQ(literal); break;
        case CRITERIA_NE: result = v.NE(literal); break;
        case CRITERIA_LT: result = v.LT(literal); break;
        case CRITERIA_LE: result = v.LE(literal); break;
        case CRITERIA_GT: result = v.GT(literal); break;
        default: result = v.GE(literal); break;
    }
    return !result.isNull() && result.getInt() != 0;
}

CriteriaTest::~CriteriaTest() = default;

RWEString CriteriaTest::sqlStringForLiteral(const RWEString& literal, AttributeType type) {
    if (isNumericType(type)) {
        const size_t n = literal.length();
        if (n > 0 && criterialex::numberLength(literal.data(), n, 0) == n) return literal;
        return quoted(literal);
    }
    if (type == DATE || type == TIME) return "to_date(" + quoted(literal) + ", 'YYYY-MM-DD HH24:MI:SS')";
    return quoted(literal);
}

CriteriaTestRelational::CriteriaTestRelational(int fieldOrdinal, int op, const RWEString& value,
                                               const RWEString& criteriaText)
    : CriteriaTest(fieldOrdinal, criteriaText), _op(op), _literal(value) {}

CriteriaTestRelational::~CriteriaTestRelational() = default;

int CriteriaTestRelational::test(PerformColumnDef& column, const RWEString& value, int) const {
    return _literal.compare(column.attrType(), value, _op);
}

RWEString CriteriaTestRelational::sql(const RWCString& column, AttributeType type) const {
    RWEString pattern = _literal.text();
    bool wildcard = false;
    for (size_t i = 0; i < pattern.length(); ++i)
        if (pattern[i] == '*') {
            pattern[i] = '%';
            wildcard = true;
        }
    const char* op = nullptr;
    switch (_op) {
        case CRITERIA_EQ: op = wildcard ? " like " : " = "; break;
        case CRITERIA_NE: op = " != "; break;
        case CRITERIA_LT: op = " < "; break;
        case CRITERIA_LE: op = " <= "; break;
        case CRITERIA_GT: op = " > "; break;
        case CRITERIA_GE: op = " >= "; break;
        default: badOperator(_op);
    }
    // LIKE compares texts: a numeric or date column is compared by its text.
    if (wildcard && _op == CRITERIA_EQ && (isNumericType(type) || type == DATE || type == TIME))
        return "(" + RWEString(column) + ")::text" + op + quoted(pattern);
    return RWEString(column) + op + sqlStringForLiteral(pattern, type);
}

CriteriaGroupItem::~CriteriaGroupItem() = default;
CriteriaGroupValueItem::~CriteriaGroupValueItem() = default;

int CriteriaGroupValueItem::test(PerformColumnDef& column, const RWEString& value, int) const {
    return _literal.compare(column.attrType(), value, CRITERIA_EQ);
}

RWEString CriteriaGroupValueItem::sql(const RWCString& column, AttributeType type) const {
    return RWEString(column) + " = " + CriteriaTest::sqlStringForLiteral(_literal.text(), type);
}

CriteriaGroupRangeItem::CriteriaGroupRangeItem(int v) : _low(v), _high(v == INT_MAX ? v : v + 1) {}
CriteriaGroupRangeItem::~CriteriaGroupRangeItem() = default;

int CriteriaGroupRangeItem::test(PerformColumnDef&, const RWEString& value, int) const {
    const int n = rwLeadingInt(value.data());
    return _low <= n && n < _high;
}

RWEString CriteriaGroupRangeItem::sql(const RWCString& column, AttributeType type) const {
    if (!isNumericType(type)) throw CvException("Invalid type for range comparison");
    const RWEString c(column);
    return "(" + c + " >= " + decimal(_low) + " and " + c + " < " + decimal(_high) + ")";
}

CriteriaTestGroup::CriteriaTestGroup(const CriteriaTestGroup& other) : CriteriaTest(other) {
    _items.reserve(other._items.size());
    for (const auto& i : other._items) _items.emplace_back(i->clone());
}

CriteriaTestGroup::~CriteriaTestGroup() = default;

CriteriaGroupItem* CriteriaTestGroup::item(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= _items.size())
        throw RWBoundsErr("criteria group item " + std::to_string(index) + " out of range");
    return _items[static_cast<size_t>(index)].get();
}

int CriteriaTestGroup::anyPasses(PerformColumnDef& column, const RWEString& value, int slot) const {
    // Value items compare the same typed value: it is made once for the whole list.
    const AttributeType type = column.attrType();
    CvValue made;
    bool haveMade = false;
    for (const auto& i : _items) {
        const CriteriaGroupItem& item = *i;
        if (typeid(item) == typeid(CriteriaGroupValueItem)) {
            if (!haveMade) {
                if (type >= INT && type <= STRING) made = criterialex::typedValue(type, value);
                haveMade = true;
            }
            if (static_cast<const CriteriaGroupValueItem&>(item).literal().compareMade(type, made, CRITERIA_EQ))
                return 1;
        } else if (item.test(column, value, slot)) {
            return 1;
        }
    }
    return 0;
}

RWEString CriteriaTestGroup::sql(const RWCString& column, AttributeType type) const {
    // No items: a condition no row meets, as an empty IN passes no value in memory.
    if (_items.empty()) return "(1 = 0)";
    if (_items.size() == 1) return _items.front()->sql(column, type);
    RWEString text("(");
    for (size_t i = 0; i < _items.size(); ++i) {
        if (i) text += " or ";
        text += _items[i]->sql(column, type);
    }
    return text + ")";
}

CriteriaTestInGroup::~CriteriaTestInGroup() = default;
CriteriaTestNotInGroup::~CriteriaTestNotInGroup() = default;

RWEString CriteriaTestNotInGroup::sql(const RWCString& column, AttributeType type) const {
    return "not " + CriteriaTestGroup::sql(column, type);
}

CriteriaSet::CriteriaSet(const CriteriaSet& other) : CriteriaTest(other), _count(other._count) {
    for (const auto& [slot, t] : other._slots) _slots.emplace(slot, t->clone());
}

CriteriaSet::~CriteriaSet() = default;

void CriteriaSet::add(CriteriaTest* test, int slot) {
    std::unique_ptr<CriteriaTest> owned(test);
    if (slot < 0 || slot == INT_MAX) throw RWBoundsErr("criteria slot " + std::to_string(slot) + " out of range");
    _count = std::max(_count, slot + 1);
    if (owned)
        _slots[slot] = std::move(owned);
    else
        _slots.erase(slot);
}

CriteriaTest* CriteriaSet::test(int slot) const {
    if (slot < 0 || slot >= _count) throw RWBoundsErr("criteria slot " + std::to_string(slot) + " out of range");
    const auto it = _slots.find(slot);
    return it == _slots.end() ? nullptr : it->second.get();
}

int CriteriaSet::test(PerformColumnDef& column, const RWEString& value, int slot) const {
    const auto it = _slots.find(slot);
    return it == _slots.end() ? 1 : it->second->test(column, value, slot);
}

RWEString CriteriaSet::sql(const RWCString& column, AttributeType type) const {
    RWEString text;
    for (const auto& [slot, t] : _slots) {
        text += text.isNull() ? "(" : " or ";
        text += t->sql(column, type);
    }
    return text.isNull() ? text : text + ")";
}

void CriteriaSet::xmlData(CvXMLElement* parent, const RWEString& reportId, const RWEString& fieldId) const {
    for (const auto& [slot, t] : _slots) {
        // Readers split the row at "|" and turn DEL back into "|".
        RWEString text = t->criteriaText();
        for (size_t c = 0; c < text.length(); ++c)
            if (text[c] == '|') text[c] = '\x7f';
        CvXMLElement* object = parent->appendElement("OBJECT");
        object->setAttribute("Class", "Filter", 0);
        object->appendCharacterData(reportId + "|" + fieldId + "|" + decimal(static_cast<long>(slot) + 1) + "|" + text);
    }
}

void CriteriaSet::xmlData(CvXMLElement* parent) const {
    for (const auto& [slot, t] : _slots) {
        CvXMLElement* object = parent->appendElement("OBJECT");
        object->setAttribute("Class", "Filter", 0);
        object->setAttribute("Id", "STUBB::", 0);
        object->appendCharacterData("STUBB::|" + decimal(static_cast<long>(slot)) + "|" + t->sql("", STRING));
    }
}
