#include "formula/attlist.h"

#include <iostream>

#include "formula/literals.h"
#include "kitext/incrementer.h"
#include "tracelog/trace.h"

// ---- AttList

AttList::AttList() : AttList(101) {}

AttList::AttList(unsigned capacity) : _list(capacity) {
    _handles.reserve(capacity);
}

AttList::AttList(const AttList& other)
    : CvLiteralValue(other), _list(other._list.entries()), _handles(other._handles) {
    for (RWCollectable* body : other._list) _list.append(body);
}

AttList& AttList::operator=(const AttList& other) {
    if (this == &other) return *this;
    clear();
    _list.freeSpace(other._list.entries());
    for (RWCollectable* body : other._list) _list.append(body);
    _handles = other._handles;
    return *this;
}

AttList::~AttList() = default;

void AttList::addFilterable(Filterable object) {
    if (!object.isValid()) return;
    _list.append(const_cast<CvFilterableBody*>(object.body()));
    _handles.push_back(object);
}

void AttList::clear() {
    _list.clear();
    _handles.clear();
}

void AttList::fetchFilterables(RWEUniqueInsertor& out) const {
    for (RWCollectable* body : _list) out.insertunique(body);
}

RWDate AttList::getDate() const {
    return RWDate();
}

RWTime AttList::getTime() const {
    return RWTime();
}

RWEString AttList::getString() const {
    RWEString text;
    valueAsString(text);
    return text;
}

CvValueBody* AttList::getLiteral() const {
    return new CvExpStringAttr(getString());
}

void AttList::valueAsString(RWEString& out) const {
    out = RWEString();
    appendValueAsString(out);
}

void AttList::appendValueAsString(RWEString& out) const {
    out += "{";
    bool first = true;
    for (RWCollectable* body : _list) {
        if (!first) out += ", ";
        first = false;
        out += static_cast<const CvFilterableBody*>(body)->idValue();
    }
    out += "}";
}

// ---- Attr

namespace {

void report(const char* operation) {
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    std::cerr << "Error " << operation << " ()  - base class fn called" << std::endl;
}

int code(AttrType t) {
    return static_cast<int>(t);
}

bool numeric(AttrType t) {
    return code(t) >= 1 && code(t) <= 4;
}

}  // namespace

Attr::~Attr() = default;

RWDate& Attr::getDate() {
    report("Attr::getDate");
    thread_local RWDate today;
    today = RWDate();
    return today;
}

RWTime& Attr::getTime() {
    report("Attr::getTime");
    thread_local RWTime now;
    now = RWTime();
    return now;
}

RWEString& Attr::getEString() {
    report("Attr::getEString");
    // The process-wide empty text; never destroyed, so references to it stay good.
    static RWEString& empty = *new RWEString();
    return empty;
}

Attr& Attr::operator=(Attr&) {
    report("Attr::=");
    return *this;
}

AttrType Attr::getAttrType() const {
    report(" Attr::getAttrType");
    return AttrType::UNKNOWN;
}

#define CV_ATTR_DEFAULT(Result, Name, value) \
    Result Attr::Name(Attr&) {               \
        report("Attr::" #Name);              \
        return value;                        \
    }
CV_ATTR_DEFAULT(int, EQ, 0)
CV_ATTR_DEFAULT(int, NE, 0)
CV_ATTR_DEFAULT(int, GT, 0)
CV_ATTR_DEFAULT(int, LT, 0)
CV_ATTR_DEFAULT(int, LE, 0)
CV_ATTR_DEFAULT(int, GE, 0)
CV_ATTR_DEFAULT(int, AND, 0)
CV_ATTR_DEFAULT(int, OR, 0)
CV_ATTR_DEFAULT(CvValueBody*, ADD, nullptr)
CV_ATTR_DEFAULT(CvValueBody*, SUB, nullptr)
CV_ATTR_DEFAULT(CvValueBody*, MUL, nullptr)
CV_ATTR_DEFAULT(CvValueBody*, DIV, nullptr)
CV_ATTR_DEFAULT(CvValueBody*, MOD, nullptr)
CV_ATTR_DEFAULT(CvValueBody*, POW, nullptr)
#undef CV_ATTR_DEFAULT

CvValueBody* Attr::negate() {
    report("Attr::negate");
    return nullptr;
}

int Attr::valueCompareTo(const RWCollectable* other) const {
    const auto* o = dynamic_cast<const Attr*>(other);
    if (!o) return RWCollectable::compareTo(other);
    const AttrType t = getAttrType();
    const AttrType u = o->getAttrType();
    if (t != AttrType::INCOMPARABLE && canCompare(t, u)) {
        auto* self = const_cast<Attr*>(this);
        auto& that = const_cast<Attr&>(*o);
        if (self->LT(that)) return -1;
        if (self->GT(that)) return 1;
        return 0;
    }
    return code(t) < code(u) ? -1 : (code(t) > code(u) ? 1 : 0);
}

bool Attr::valueIsEqual(const RWCollectable* other) const {
    return valueCompareTo(other) == 0;
}

int Attr::canCompare(const Attr& a, const Attr& b) {
    return canCompare(a.getAttrType(), b.getAttrType());
}

int Attr::canCompare(AttrType a, AttrType b) {
    if (a == AttrType::INCOMPARABLE) return 0;
    if (a == b) return 1;
    if (code(a) < 5) return code(b) < 5 || (a == AttrType::INT && b == AttrType::RELATION);
    if (a == AttrType::RELATION) return b == AttrType::STRING || b == AttrType::INT;
    if (a == AttrType::STRING) return b == AttrType::RELATION;
    return 0;
}

int Attr::canAdd(AttrType a, AttrType b) {
    if (code(a) <= 0 || a == AttrType::INCOMPARABLE) return 0;
    if (numeric(a)) {
        if (numeric(b) || b == AttrType::STRING) return 1;
        return (b == AttrType::DATE || b == AttrType::TIME) && a == AttrType::INT;
    }
    if (a == AttrType::DATE || a == AttrType::TIME)
        return b == AttrType::INT || b == AttrType::STRING;
    if (a == AttrType::STRING) return code(b) >= 1 && code(b) <= 9;
    if (a == AttrType::RELATION || a == AttrType::LIST) return b == AttrType::STRING;
    return 0;
}

int Attr::canSubtract(AttrType a, AttrType b) {
    if (numeric(a) && numeric(b)) return 1;
    if (a == AttrType::DATE) return b == AttrType::INT || b == AttrType::DATE;
    return a == AttrType::TIME && b == AttrType::INT;
}

int Attr::canMultiply(AttrType a, AttrType b) {
    return numeric(a) && numeric(b);
}

int Attr::canDivide(AttrType a, AttrType b) {
    return numeric(a) && numeric(b);
}

int Attr::canMod(AttrType a, AttrType b) {
    return a == AttrType::INT && b == AttrType::INT;
}

int Attr::canPower(AttrType a, AttrType b) {
    return numeric(a) && numeric(b);
}

int Attr::canNegate(AttrType a) {
    return numeric(a);
}

int Attr::isNumericType(AttrType a) {
    return numeric(a);
}

RWEString Attr::toString(AttrType type) {
    static const char* const names[] = {"UNKNOWN", "INT",  "FLOAT",  "FLOAT",    "LONG",
                                        "DATE",    "TIME", "STRING", "RELATION", "LIST"};
    const int c = code(type);
    return c >= 1 && c <= 9 ? names[c] : "UNKNOWN";
}
