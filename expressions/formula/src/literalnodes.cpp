#include "formula/literalnodes.h"

#include <climits>
#include <ctime>
#include <typeinfo>

#include "formula/literals.h"
#include "kit/regexp.h"
#include "sysutil/formfile.h"
#include "valuesupport.h"

namespace {

// The patterns of the time literal, compiled once when the library is loaded and never
// destroyed (threads may still parse while the process ends).
const RWCRegexp& numericDatePattern = *new RWCRegexp("[0-9]+[/\\-][0-9]+[/\\-][0-9]+");
const RWCRegexp& namedDatePattern =
    *new RWCRegexp("[0-9][0-9] [JFMASOND][a-z][a-z] [0-9][0-9][0-9][0-9]");
const RWCRegexp& timeOfDayPattern = *new RWCRegexp("[0-9]+:[0-9]+:[0-9]+");

// One "%d" conversion as sscanf makes it: blanks, a sign, at least one digit. A number
// beyond the int range fails instead of overflowing.
bool scanInt(const char*& p, int& out) {
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (*p < '0' || *p > '9') return false;
    long long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        if (v > INT_MAX) return false;
    }
    out = static_cast<int>(negative ? -v : v);
    return true;
}

// "%d/%d/%d" at the start of the text (anything may follow).
bool scanYearMonthDay(const char* p, int& year, int& month, int& day) {
    if (!scanInt(p, year) || *p != '/') return false;
    ++p;
    if (!scanInt(p, month) || *p != '/') return false;
    ++p;
    return scanInt(p, day);
}

// The locale's date reader, then a year-first numeric date with a year above 999.
RWDate literalDate(const RWCString& text) {
    RWDate date(text, RWLocale::global());
    if (date.isValid()) return date;
    int year = 0, month = 0, day = 0;
    // Years beyond 9,999,999 would leave the day numbers the kit can hold.
    if (scanYearMonthDay(text.data(), year, month, day) && year > 999 && year <= 9999999 &&
        month > 0 && day > 0)
        return RWDate(static_cast<unsigned>(day), static_cast<unsigned>(month),
                      static_cast<unsigned>(year));
    return RWDate(0UL);
}

// A time of day read by the locale's time reader, on a date, in the local zone.
RWTime timeOnDate(const RWDate& date, const RWCString& text) {
    std::tm tm{};
    if (!date.isValid() || !RWLocale::global().stringToTime(text, &tm)) return RWTime(0UL);
    return RWTime(date, static_cast<unsigned>(tm.tm_hour), static_cast<unsigned>(tm.tm_min),
                  static_cast<unsigned>(tm.tm_sec), RWZone::local());
}

RWTime literalTime(const RWCString& text) {
    size_t length = 0;
    size_t at = numericDatePattern.index(text, &length);
    if (at == RW_NPOS) at = namedDatePattern.index(text, &length);
    if (at == RW_NPOS) return timeOnDate(RWDate(), text);
    const RWDate date = literalDate(RWCString(text.data() + at, length));
    if (!date.isValid()) return RWTime(0UL);
    at = timeOfDayPattern.index(text, &length);
    if (at == RW_NPOS) return RWTime(0UL);
    return timeOnDate(date, RWCString(text.data() + at, length));
}

RWEString quoted(const RWEString& text, const char* quote) {
    RWEString out(quote);
    out.append(text);
    out.append(quote);
    return out;
}

}  // namespace

// --- Bases -------------------------------------------------------------------------------

CvExpAttrNode::~CvExpAttrNode() = default;

RWClassID CvExpAttrNode::isA() const {
    return CvExpClassId::AttrNode;
}

CvExpLiteralAttrNode::CvExpLiteralAttrNode() {
    setConstant();
}

CvExpLiteralAttrNode::CvExpLiteralAttrNode(CvValue value) : _value(std::move(value)) {
    setConstant();
}

CvExpLiteralAttrNode::~CvExpLiteralAttrNode() = default;

int CvExpLiteralAttrNode::optimise(CvExpState* state) {
    const std::type_info& type = typeid(*this);
    if (type == typeid(CvExpLiteralAttrNode) || type == typeid(CvExpIntAttrNode) ||
        type == typeid(CvExpDoubleAttrNode) || type == typeid(CvExpStringAttrNode) ||
        type == typeid(CvExpDateAttrNode) || type == typeid(CvExpTimeAttrNode))
        readAs(readLiteral);
    return CvExpAttrNode::optimise(state);
}

RWClassID CvExpLiteralAttrNode::isA() const {
    return CvExpClassId::LiteralAttrNode;
}

CvExpNode* CvExpLiteralAttrNode::create(const CvValue& value) {
    if (value.isEmpty()) return nullptr;
    switch (value.type()) {
        case INT:
        case LONG:
            return new CvExpIntAttrNode(value);
        case FLOAT:
        case DOUBLE:
            return new CvExpDoubleAttrNode(value);
        case DATE:
            return new CvExpDateAttrNode(value);
        case TIME:
            return new CvExpTimeAttrNode(value);
        case STRING:
            return new CvExpStringAttrNode(value);
        default:
            return nullptr;
    }
}

RWEString CvExpLiteralAttrNode::asString() const {
    RWEString text;
    _value.valueAsString(text);
    return text;
}

FormFileEntry* CvExpLiteralAttrNode::asFormFileEntry(FormFileEntry* parent) {
    if (!parent) return parent;
    FormFileEntry* entry = parent->newentry(_value.typeAsString().data(), asString().data());
    CvExpNode::asFormFileEntry(entry);
    return parent;
}

RWEString CvExpLiteralAttrNode::print(CvExpNodePrinter& printer) {
    return printThis(printer);
}

// --- Integer, double and string literals -------------------------------------------------

CvExpIntAttrNode::CvExpIntAttrNode(const char* text)
    : CvExpLiteralAttrNode(text ? CvExpAttrFactory::integer(text) : CvValue()) {}

CvExpIntAttrNode::~CvExpIntAttrNode() = default;

RWClassID CvExpIntAttrNode::isA() const {
    return CvExpClassId::IntAttrNode;
}

CvExpDoubleAttrNode::CvExpDoubleAttrNode(const char* text)
    : CvExpLiteralAttrNode(text ? CvValue(new CvExpDoubleAttr(cvformula::leadingDouble(text)))
                                : CvValue()) {}

CvExpDoubleAttrNode::~CvExpDoubleAttrNode() = default;

RWClassID CvExpDoubleAttrNode::isA() const {
    return CvExpClassId::DoubleAttrNode;
}

CvExpStringAttrNode::CvExpStringAttrNode(const char* text)
    : CvExpLiteralAttrNode(text ? CvValue(new CvExpStringAttr(RWEString(text))) : CvValue()) {}

CvExpStringAttrNode::~CvExpStringAttrNode() = default;

RWClassID CvExpStringAttrNode::isA() const {
    return CvExpClassId::StringAttrNode;
}

RWEString CvExpStringAttrNode::asString() const {
    const RWEString text = _value.getString();
    if (text.first('\\') == RW_NPOS && text.first('"') == RW_NPOS) return quoted(text, "\"");
    RWEString out("\"");
    for (size_t i = 0; i < text.length(); ++i) {
        const char c = text[i];
        if (c == '\\' || c == '"') out.append("\\");
        out.append(c);
    }
    out.append("\"");
    return out;
}

// --- Date and time literals --------------------------------------------------------------

CvExpDateAttrNode::CvExpDateAttrNode(const char* text) : _literalText(text ? text : "") {
    if (!text) return;
    const RWDate date = literalDate(_literalText);
    if (date.isValid()) _value = CvValue(new CvExpDateAttr(date));
}

CvExpDateAttrNode::~CvExpDateAttrNode() = default;

RWClassID CvExpDateAttrNode::isA() const {
    return CvExpClassId::DateAttrNode;
}

RWEString CvExpDateAttrNode::asString() const {
    return quoted(_value.getString(), "`");
}

int CvExpDateAttrNode::preeval(RWEString& error, CvExpState*, FilterableCollection*, RWOrdered*,
                               int) {
    if (_value.isEmpty()) {
        error = RWEString("Invalid Date Attribute specified ") + quoted(_literalText, "\"");
        return 0;
    }
    if (!_value.getDate().isValid()) {
        error =
            RWEString("Invalid Date specified for current locale ") + quoted(_literalText, "\"");
        return 0;
    }
    return 1;
}

CvExpTimeAttrNode::CvExpTimeAttrNode(const char* text)
    : CvExpLiteralAttrNode(
          CvValue(new CvExpTimeAttr(text ? literalTime(RWCString(text)) : RWTime()))),
      _literalText(text ? text : "") {}

CvExpTimeAttrNode::~CvExpTimeAttrNode() = default;

RWClassID CvExpTimeAttrNode::isA() const {
    return CvExpClassId::TimeAttrNode;
}

RWEString CvExpTimeAttrNode::asString() const {
    return quoted(_value.getString(), "`");
}

int CvExpTimeAttrNode::preeval(RWEString& error, CvExpState*, FilterableCollection*, RWOrdered*,
                               int) {
    if (_value.isEmpty() || !_value.getTime().isValid()) {
        error =
            RWEString("Invalid Time specified for current locale ") + quoted(_literalText, "\"");
        return 0;
    }
    return 1;
}

namespace {
// A zero literal is never aggregated: it adds nothing to any sum.
CvExpNode* warpedNumber(const CvExpNode& node, bool nonZero, CvExpNode* aggregator,
                        const RWEString& path) {
    CvExpNode* copy = node.clone();
    if (nonZero && !path.isNull() && node.isProtectedExpression() && aggregator)
        return aggregator->cloneAggregator(path, copy);
    return copy;
}
}  // namespace

CvExpNode* CvExpIntAttrNode::warpForAggregation(CvExpNode* aggregator, RWEString path, CvExpNode*) {
    return warpedNumber(*this, !_value.isEmpty() && _value.getInt() != 0, aggregator, path);
}

CvExpNode* CvExpDoubleAttrNode::warpForAggregation(CvExpNode* aggregator, RWEString path,
                                                   CvExpNode*) {
    return warpedNumber(*this, !_value.isEmpty() && _value.getDouble() != 0.0, aggregator, path);
}
