#include "formula/value.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <new>

#include "formula/literals.h"
#include "formula/valuepool.h"
#include "kitext/exception.h"
#include "kitext/incrementer.h"
#include "kitext/ordered.h"
#include "tracelog/trace.h"
#include "valuesupport.h"
#include "kit/leadingnumber.h"

// --- Conversions -------------------------------------------------------------------------

namespace cvformula {

int toInt(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 2147483647.0) return INT_MAX;
    if (d <= -2147483648.0) return INT_MIN;
    return static_cast<int>(d);
}

float toFloat(double d) {
    if (std::isfinite(d) && std::fabs(d) > FLT_MAX) return d > 0 ? HUGE_VALF : -HUGE_VALF;
    return static_cast<float>(d);
}

unsigned hashOfDouble(double d) {
    if (std::isnan(d)) return 0;
    // Within +-2^63 the truncation is exact in int64; beyond, only the low bits matter
    // and those of a double that large are 0.
    if (std::fabs(d) >= 9223372036854775808.0) return 0;
    return static_cast<unsigned>(static_cast<uint64_t>(static_cast<int64_t>(d)));
}

double leadingDouble(const char* text) {
    if (!text) return 0.0;
    const int saved = errno;
    const double d = std::strtod(text, nullptr);
    errno = saved;
    return d;
}

void warningLine(const RWCString& text) {
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    std::cout << text << std::endl;
}

}  // namespace cvformula

// --- Bodies ------------------------------------------------------------------------------

namespace {
// Both truth bodies in one block, false first, so that a handle tells them from every
// other body with one comparison (CvValue::counted). Never destroyed: handles on them may
// outlive every other static.
alignas(CvExpBooleanAttr) unsigned char truthBlock[2][sizeof(CvExpBooleanAttr)];
CvValueBody* makeTruth(int value) {
    return new (truthBlock[value]) CvExpBooleanAttr(value);
}
}  // namespace

CvValueBody* const CvValueBody::_true_ = makeTruth(1);
CvValueBody* const CvValueBody::_false_ = makeTruth(0);

CvValueBody::~CvValueBody() {
    if (anchor_) anchor_->detach();
}

int CvValueBody::compareTo(const RWCollectable* other) const {
    return RWCollectable::compareTo(other);
}

void CvValueBody::valueAsString(RWEString& out) const {
    out = getString();
}

void CvValueBody::appendValueAsString(RWEString& out) const {
    out.append(getString());
}

void CvValueBody::valueAsList(CvValueCollection&) const {}

void CvValueBody::fetchFilterables(RWEUniqueInsertor&) const {}

void CvValueBody::setNull() {
    throw CvException("Internal error - CvValueBody::setNull() called");
}

void CvValueBody::stringVal(const RWEString&) {
    throw CvException("Internal error - CvValueBody::stringVal() called");
}

void CvValueBody::stringVal(const char* text) {
    stringVal(RWEString(text ? text : ""));
}

void CvValueBody::intVal(int) {
    throw CvException("Internal error - CvValueBody::intVal() called");
}

void CvValueBody::doubleVal(double) {
    throw CvException("Internal error - CvValueBody::doubleVal() called");
}

void CvValueBody::timeVal(const RWTime&) {
    throw CvException("Internal error - CvValueBody::timeVal() called");
}

int CvValueBody::unbox(CvScalar&) const {
    return 0;
}

CvValuePool* CvValueBody::pool() const {
    return anchor_ ? anchor_->pool.load(std::memory_order_acquire) : nullptr;
}

void CvValueBody::pool(CvValuePool* owner) {
    CvValuePoolAnchor* anchor = owner ? owner->anchor_.get() : nullptr;
    if (anchor == anchor_) return;
    if (anchor) anchor->attach();
    if (anchor_) anchor_->detach();
    anchor_ = anchor;
}

int CvValueBody::quietDivZero() {
    static const int quiet = CvEnvironment("CV_QUIETDIVZERO").intValue() != 0;
    return quiet;
}

CvLiteralValue::~CvLiteralValue() = default;

CvValueBody* CvLiteralValue::EQ(const CvValueBody* other) const {
    return truth(compareTo(other) == 0);
}
CvValueBody* CvLiteralValue::NE(const CvValueBody* other) const {
    return truth(compareTo(other) != 0);
}
CvValueBody* CvLiteralValue::GT(const CvValueBody* other) const {
    return truth(compareTo(other) > 0);
}
CvValueBody* CvLiteralValue::LT(const CvValueBody* other) const {
    return truth(compareTo(other) < 0);
}
CvValueBody* CvLiteralValue::LE(const CvValueBody* other) const {
    return truth(compareTo(other) <= 0);
}
CvValueBody* CvLiteralValue::GE(const CvValueBody* other) const {
    return truth(compareTo(other) >= 0);
}

#define CV_NO_RESULT(OP)                                        \
    CvValueBody* CvLiteralValue::OP(const CvValueBody*) const { \
        return nullptr;                                         \
    }
CV_NO_RESULT(AND)
CV_NO_RESULT(OR)
CV_NO_RESULT(ADD)
CV_NO_RESULT(SUB)
CV_NO_RESULT(MUL)
CV_NO_RESULT(DIV)
CV_NO_RESULT(MOD)
CV_NO_RESULT(POW)
#undef CV_NO_RESULT

CvValueBody* CvLiteralValue::negate() const {
    return nullptr;
}

CvValueFactory::~CvValueFactory() = default;

// --- The handle --------------------------------------------------------------------------

CvValue& CvValue::operator=(const CvValue& other) {
    if (body_ != other.body_) {
        // Take the new body first: releasing the old one may free what holds `other`.
        CvValueBody* old = body_;
        body_ = other.body_;
        if (body_) body_->addReference();
        doRemove(old);
    }
    return *this;
}

CvValue& CvValue::operator=(CvValue&& other) noexcept {
    if (this != &other) {
        CvValueBody* old = body_;
        body_ = other.body_;
        other.body_ = nullptr;
        doRemove(old);
    }
    return *this;
}

void CvValue::doRemove(CvValueBody*& body) {
    CvValueBody* b = body;
    body = nullptr;
    if (!b || b->removeReference() != 0) return;
    CvValuePool* p = b->pool();
    if (!p) {
        delete b;
        return;
    }
    try {
        p->free(b);
    } catch (...) {
        delete b;  // a pool that refuses the body (the threaded pool) has not kept it
    }
}

RWDate CvValue::getDate() const {
    return body_ ? body_->getDate() : RWDate(0UL);
}

RWTime CvValue::getTime() const {
    return body_ ? body_->getTime() : RWTime(0UL);
}

RWEString CvValue::getString() const {
    return body_ ? body_->getString() : RWEString();
}

RWEString CvValue::getKey() const {
    return body_ ? body_->getKey() : RWEString();
}

void CvValue::valueAsString(RWEString& out) const {
    if (body_)
        body_->valueAsString(out);
    else
        out = RWEString();
}

void CvValue::appendValueAsString(RWEString& out) const {
    if (body_) body_->appendValueAsString(out);
}

void CvValue::valueAsList(CvValueCollection& out) const {
    if (body_) body_->valueAsList(out);
}

void CvValue::fetchFilterables(RWEUniqueInsertor& out) const {
    if (body_) body_->fetchFilterables(out);
}

namespace {
[[noreturn]] void emptySetter(const char* name) {
    throw CvException(RWEString("Internal error - CvValue::") + name +
                      "() called on an empty value");
}
}  // namespace

void CvValue::intVal(int value) {
    if (!body_) emptySetter("intVal");
    body_->intVal(value);
}

void CvValue::doubleVal(double value) {
    if (!body_) emptySetter("doubleVal");
    body_->doubleVal(value);
}

void CvValue::timeVal(const RWTime& value) {
    if (!body_) emptySetter("timeVal");
    body_->timeVal(value);
}

void CvValue::stringVal(const RWEString& value) {
    if (!body_) emptySetter("stringVal");
    body_->stringVal(value);
}

void CvValue::setNull() {
    if (!body_) emptySetter("setNull");
    body_->setNull();
}

#define CV_VALUE_OPERATOR(OP)                             \
    CvValue CvValue::OP(const CvValue& other) const {     \
        if (isNull() || other.isNull()) return CvValue(); \
        return CvValue(body_->OP(other.body_));           \
    }
CV_VALUE_OPERATOR(NE)
CV_VALUE_OPERATOR(GT)
CV_VALUE_OPERATOR(LT)
CV_VALUE_OPERATOR(LE)
CV_VALUE_OPERATOR(GE)
CV_VALUE_OPERATOR(AND)
CV_VALUE_OPERATOR(OR)
CV_VALUE_OPERATOR(ADD)
CV_VALUE_OPERATOR(SUB)
CV_VALUE_OPERATOR(MUL)
CV_VALUE_OPERATOR(DIV)
CV_VALUE_OPERATOR(MOD)
CV_VALUE_OPERATOR(POW)
#undef CV_VALUE_OPERATOR

CvValue CvValue::EQ(const CvValue& other) const {
    if (isNull() || other.isNull()) return CvValue();
    if (body_ == other.body_) return CvValue(CvValueBody::_true_);
    return CvValue(body_->EQ(other.body_));
}

CvValue CvValue::negate() const {
    if (isNull()) return CvValue();
    return CvValue(body_->negate());
}

int CvValue::operator==(const CvValue& other) const {
    if (isNull() || other.isNull()) return 0;
    if (body_ == other.body_) return 1;
    return CvValue(body_->EQ(other.body_)).getInt();
}

int CvValue::compareTo(const CvValue& other) const {
    const bool mine = isNull(), theirs = other.isNull();
    if (mine || theirs) return mine == theirs ? 0 : mine ? -1 : 1;
    return body_->compareTo(other.body_);
}

// --- Scalars -----------------------------------------------------------------------------

void CvScalar::setIntOrDouble(double r) {
    if (cvformula::fitsIntResult(r))
        setInt(static_cast<int>(r));
    else
        setDouble(r);
}

void CvScalar::takeFrom(CvScalar& other) {
    kind = other.kind;
    switch (kind) {
        case Int:
            i = other.i;
            break;
        case Double:
            d = other.d;
            break;
        case Date:
            day = other.day;
            break;
        case Time:
            seconds = other.seconds;
            break;
        default:
            break;
    }
    body = other.body;
    held = std::move(other.held);
}

CvValue CvScalar::boxNew() const {
    switch (kind) {
        case Int:
            return CvValue(new CvExpIntAttr(i));
        case Double:
            return CvValue(new CvExpDoubleAttr(d));
        case Date:
            return CvValue(new CvExpDateAttr(RWDate(static_cast<unsigned long>(day))));
        case Time:
            return CvValue(new CvExpTimeAttr(RWTime(seconds)));
        default:
            return CvValue();
    }
}


// --- Type rules --------------------------------------------------------------------------

int CvValue::canCompare(CvValue a, CvValue b) {
    return canCompare(a.type(), b.type());
}

int CvValue::canCompare(AttributeType a, AttributeType b) {
    if (a == INCOMPARABLE) return 0;
    if (a == b) return 1;
    if (a < DATE) return b < DATE || (a == INT && b == RELATION);
    if (a == RELATION) return b == STRING || b == INT;
    if (a == STRING) return b == RELATION;
    return 0;
}

int CvValue::canAdd(AttributeType a, AttributeType b) {
    if (a <= UNKNOWN) return 0;
    if (isNumericType(a)) {
        if (isNumericType(b) || b == STRING) return 1;
        return (b == DATE || b == TIME) && a == INT;
    }
    if (a == DATE || a == TIME) return b == INT || b == STRING;
    if (a == STRING) return b >= INT && b <= 12;
    if (a >= RELATION && a <= 12) return b == STRING;
    return 0;
}

int CvValue::canSubtract(AttributeType a, AttributeType b) {
    if (isNumericType(a)) return isNumericType(b);
    if (a == DATE) return b == INT || b == DATE;
    if (a == TIME) return b == INT;
    return 0;
}

int CvValue::canMultiply(AttributeType a, AttributeType b) {
    return isNumericType(a) && isNumericType(b);
}

int CvValue::canDivide(AttributeType a, AttributeType b) {
    return isNumericType(a) && isNumericType(b);
}

int CvValue::canMod(AttributeType a, AttributeType b) {
    return a == INT && b == INT;
}

int CvValue::canPower(AttributeType a, AttributeType b) {
    return isNumericType(a) && isNumericType(b);
}

int CvValue::canNegate(AttributeType a) {
    return isNumericType(a);
}

namespace {
constexpr int kTypeCount = 15;
const char* const kTypeNames[kTypeCount] = {
    "UNKNOWN",  "INT",  "FLOAT",        "DOUBLE",        "LONG",  "DATE",         "TIME", "STRING",
    "RELATION", "LIST", "RELATION_ONE", "RELATION_MANY", nullptr, "INCOMPARABLE", "UINT"};

// Made once and never destroyed: threads may still format values while the process ends.
const RWEString* typeNames() {
    static const RWEString* names = [] {
        auto* n = new RWEString[kTypeCount + 1];
        for (int i = 0; i < kTypeCount; ++i)
            n[i] = kTypeNames[i] ? kTypeNames[i] : "** BAD ATTRIBUTE TYPE INDEX ";
        n[kTypeCount] = "** BAD ATTRIBUTE TYPE INDEX ";
        return n;
    }();
    return names;
}
}  // namespace

const RWEString& CvValue::toString(AttributeType type) {
    const RWEString* names = typeNames();
    return type >= 0 && type < kTypeCount ? names[type] : names[kTypeCount];
}

AttributeType CvValue::toType(RWEString name) {
    for (int i = 0; i < kTypeCount; ++i)
        if (kTypeNames[i] && name == kTypeNames[i]) return static_cast<AttributeType>(i);
    throw CvException(RWEString("Unrecognised attribute type name: ") + name);
}

int CvValue::sortFunction(const RWCollectable* a, const RWCollectable* b) {
    return static_cast<const CvValueBody*>(a)->compareTo(static_cast<const CvValueBody*>(b));
}

// --- Value lists -------------------------------------------------------------------------

CvValueCollection::~CvValueCollection() = default;

void CvValueCollection::freeSpace(unsigned) {}

namespace {
Incrementer* listGrowth() {
    Incrementer* multiplying = MultiplyingIncrementer::global();
    return multiplying ? multiplying : BasicIncrementer::global();
}
}  // namespace

CvValueList::CvValueList(int capacity)
    : list_(std::make_unique<RWEOrdered>(capacity > 0 ? capacity : 0, listGrowth())) {}

CvValueList::CvValueList(const CvValueList& other)
    : list_(std::make_unique<RWEOrdered>(other.list_->entries(), listGrowth())) {
    addAll(other);
}

CvValueList& CvValueList::operator=(const CvValueList& other) {
    if (this == &other) return *this;
    clear();
    addAll(other);
    return *this;
}

CvValueList::~CvValueList() {
    clear();
}

void CvValueList::addAll(const CvValueList& other) {
    list_->freeSpace(other.list_->entries());
    for (RWCollectable* item : *other.list_) {
        static_cast<CvValueBody*>(item)->addReference();
        list_->insert(item);
    }
}

int CvValueList::add(CvValue value) {
    if (value.isNull()) return 0;
    CvValueBody* body = value.body();
    body->addReference();
    list_->insert(body);
    return 1;
}

int CvValueList::entries() {
    return static_cast<int>(list_->entries());
}

CvValue CvValueList::value(int i) {
    return CvValue(static_cast<CvValueBody*>(list_->at(static_cast<size_t>(i))));
}

void CvValueList::clear() {
    for (RWCollectable* item : *list_) {
        CvValueBody* body = static_cast<CvValueBody*>(item);
        CvValue::doRemove(body);
    }
    list_->clear();
}

void CvValueList::sort(int (*cmp)(const void*, const void*)) {
    list_->sort(cmp);
}

void CvValueList::sort(int (*cmp)(const RWCollectable*, const RWCollectable*)) {
    list_->sort(cmp);
}

void CvValueList::freeSpace(unsigned n) {
    list_->freeSpace(n);
}
