#include "gwmodel/attributes.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <iostream>
#include <sstream>
#include <typeinfo>

#include "bytes.h"
#include "conversions.h"
#include "formula/filterable.h"
#include "formula/literalnodes.h"
#include "formula/literals.h"
#include "formula/valuepool.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "tracelog/trace.h"

using gwmodel::toInt;

namespace {

const char* const timeFormat = "%Y/%m/%d %H:%M:%S";

template <class T>
int threeWay(T a, T b) {
    return a < b ? -1 : b < a ? 1 : 0;
}

// Integer results outside -2147483644..2147483647 (NaN included) become doubles.
CvValueBody* intOrDouble(double r) {
    if (r >= -2147483644.0 && r <= 2147483647.0) return new CvExpIntAttr(static_cast<int>(r));
    return new CvExpDoubleAttr(r);
}

RWEString timeText(uint32_t seconds) {
    if (seconds == 0) return RWEString();
    return RWTime(seconds).asString(timeFormat, RWZone::local(), RWLocale::global());
}

using gwmodel::byteCompare;

}  // namespace

// --- CvColumn -------------------------------------------------------------------------

CvColumn::CvColumn(CvPackage* package, CvSegmentMaster* master, const RWEString& name,
                   AttributeType type)
    : RWCollectableString(name), package_(package), type_(type), declared_(type) {
    CvSegmentHead* holder = nullptr;
    switch (type) {
        case INT:
        case UINT:
            holder = new CvIntData(master);
            type_ = INT;
            break;
        case FLOAT:
        case DOUBLE:
            holder = new CvDoubleData(master);
            type_ = DOUBLE;
            break;
        case TIME:
            holder = new CvTimeData(master);
            break;
        case STRING:
            holder = new CvStringData(master);
            break;
        default:
            return;
    }
    holder_.reset(holder);
    if (master) master->buildSegments(holder);
}

CvColumn::~CvColumn() = default;

void CvColumn::installDataHolder(CvSegmentHead* holder, AttributeType type) {
    holder_.reset(holder);
    type_ = type;
    if (holder && holder->master()) holder->master()->buildSegments(holder);
}

int CvColumn::segmentLength() {
    return package_ ? package_->segmentLength() : 0;
}

int CvColumn::cardinality(CvRowRef) {
    throw CvException("CvColumn::cardinality(). Illegal access - This is not a relationship attribute.");
}

CvObjectBody* CvColumn::object(CvRowRef, int) {
    throw CvException("CvColumn::object(). Illegal access - This is not a relationship attribute.");
}

CvValueBody* CvColumn::value(CvRowRef row) {
    if (!holder_ || !package_) return nullptr;
    CvValuePool* pool = package_->valuePool();
    CvValueBody* body = pool ? pool->allocate(type_) : nullptr;
    // Package pools make attribute values for every storable type.
    if (body) static_cast<CvAttribute*>(body)->bind(this, row);
    return body;
}

namespace {

// The row of a gateway object; anything else throws CvException.
CvRowRef rowOf(const Filterable& object) {
    const auto* body = dynamic_cast<const CvObjectBody*>(object.body());
    if (!body) throw CvException("The object is not an object of a package.");
    return body->rowRef();
}

}  // namespace

CvValueBody* CvColumn::value(const Filterable& object) {
    return value(rowOf(object));
}

void CvColumn::setValue(const CvRowRef& row, CvValueBody* value) {
    segment(row.segment)->setValue(row.row, value);
}

void CvColumn::setValue(const Filterable& object, CvValueBody* value) {
    setValue(rowOf(object), value);
}

int CvColumn::rawCompare(const CvRowRef& a, const CvRowRef& b) {
    if (!holder_) noHolder();
    return holder_->rawCompare(a, b);
}

void CvColumn::setUnknownType(const CvRowRef& row, const RWEString& text) {
    CvDataSegment* s = segment(row.segment);
    switch (type_) {
        case INT:
            s->setInt(row.row, rwLeadingInt(text.data()));
            break;
        case DOUBLE:
            s->setDouble(row.row, gwmodel::leadingDouble(text.data()));
            break;
        case STRING:
            s->setString(row.row, text);
            break;
        default:
            s->setNull(row.row);
    }
}

bool CvColumn::plainValues() {
    const CvValuePool* pool = package_ ? package_->valuePool() : nullptr;
    if (!pool || !holder_) return false;
    if (plainPool_.load(std::memory_order_relaxed) == pool) return true;
    if (typeid(*this) != typeid(CvColumn) || (type_ != INT && type_ != DOUBLE)) return false;
    // The pool's own answer, asked once: a value made and given back unread.
    const CvValue probe(value(CvRowRef{}));
    const CvValueBody* body = probe.body();
    const bool plain = body && (type_ == INT ? typeid(*body) == typeid(CvIntAttribute)
                                             : typeid(*body) == typeid(CvDoubleAttribute));
    if (plain) plainPool_.store(pool, std::memory_order_relaxed);
    return plain;
}

CvScalar::Kind CvColumn::number(CvRowRef row, int& i, double& d) {
    if (!plainValues()) return CvScalar::Boxed;
    return cellNumber(row, i, d);
}

void CvColumn::noHolder() const {
    throw CvException("Column " + name() + " has no storage of its own.");
}

// --- CvAttribute ----------------------------------------------------------------------

CvAttribute::~CvAttribute() = default;

void CvAttribute::unbound() {
    throw CvException("The attribute value is not bound to a cell.");
}

void CvAttribute::setNull() {
    segment()->setNull(row_.row);
}

void CvAttribute::valueAsList(CvValueCollection& out) const {
    out.clear();
}

// --- CvIntAttribute -------------------------------------------------------------------

CvIntAttribute::~CvIntAttribute() = default;

int CvIntAttribute::cell() const {
    const CvDataSegment* s = segment();
    s->checkRow(row_.row);
    // A segment with rows in an INT or TIME column is an integer segment.
    return static_cast<const CvIntSegment*>(s)->rawCell(row_.row);
}

RWDate CvIntAttribute::getDate() const {
    return RWDate(0UL);
}
RWTime CvIntAttribute::getTime() const {
    return RWTime(0UL);
}
RWEString CvIntAttribute::getString() const {
    return RWEString(cell());
}
RWEString CvIntAttribute::getKey() const {
    return RWEString();
}
CvValueBody* CvIntAttribute::getLiteral() const {
    return new CvExpIntAttr(cell());
}

void CvIntAttribute::stringVal(const RWEString& text) {
    segment()->setInt(row_.row, rwLeadingInt(text.data()));
}
void CvIntAttribute::intVal(int value) {
    segment()->setInt(row_.row, value);
}
void CvIntAttribute::doubleVal(double value) {
    segment()->setInt(row_.row, toInt(value));
}

int CvIntAttribute::compareTo(const CvValueBody* other) const {
    return threeWay(cell(), other->getInt());
}
CvValueBody* CvIntAttribute::EQ(const CvValueBody* other) const {
    return truth(cell() == other->getInt());
}
CvValueBody* CvIntAttribute::NE(const CvValueBody* other) const {
    return truth(cell() != other->getInt());
}
CvValueBody* CvIntAttribute::GT(const CvValueBody* other) const {
    return truth(cell() > other->getInt());
}
CvValueBody* CvIntAttribute::LT(const CvValueBody* other) const {
    return truth(cell() < other->getInt());
}
CvValueBody* CvIntAttribute::LE(const CvValueBody* other) const {
    return truth(cell() <= other->getInt());
}
CvValueBody* CvIntAttribute::GE(const CvValueBody* other) const {
    return truth(cell() >= other->getInt());
}
CvValueBody* CvIntAttribute::AND(const CvValueBody* other) const {
    return truth(cell() != 0 && other->getInt() != 0);
}
CvValueBody* CvIntAttribute::OR(const CvValueBody* other) const {
    return truth(cell() != 0 || other->getInt() != 0);
}

CvValueBody* CvIntAttribute::negate() const {
    const int i = cell();
    if (i == -2147483647 - 1) return new CvExpDoubleAttr(2147483648.0);
    return new CvExpIntAttr(-i);
}

CvValueBody* CvIntAttribute::ADD(const CvValueBody* other) const {
    return intOrDouble(static_cast<double>(cell()) + other->getDouble());
}
CvValueBody* CvIntAttribute::SUB(const CvValueBody* other) const {
    return intOrDouble(static_cast<double>(cell()) - other->getDouble());
}
CvValueBody* CvIntAttribute::MUL(const CvValueBody* other) const {
    return intOrDouble(static_cast<double>(cell()) * other->getDouble());
}

CvValueBody* CvIntAttribute::DIV(const CvValueBody* other) const {
    const double d = other->getDouble();
    if (d == 0.0) return nullptr;
    return new CvExpDoubleAttr(cell() / d);
}

CvValueBody* CvIntAttribute::MOD(const CvValueBody* other) const {
    const int o = other->getInt();
    if (o == 0) return nullptr;
    // -2147483648 % -1 traps; every remainder by -1 is 0.
    if (o == -1) return new CvExpIntAttr(0);
    return new CvExpIntAttr(cell() % o);
}

CvValueBody* CvIntAttribute::POW(const CvValueBody* other) const {
    const double r = std::pow(static_cast<double>(cell()), other->getInt());
    if (std::isnan(r) || r > 2147483647.0) return nullptr;
    return new CvExpIntAttr(toInt(r));
}

// --- CvTimeAttribute ------------------------------------------------------------------

CvTimeAttribute::~CvTimeAttribute() = default;

RWTime CvTimeAttribute::getTime() const {
    return RWTime(static_cast<uint32_t>(cell()));
}
RWEString CvTimeAttribute::getString() const {
    return timeText(static_cast<uint32_t>(cell()));
}
CvValueBody* CvTimeAttribute::getLiteral() const {
    return new CvExpTimeAttr(getTime());
}

void CvTimeAttribute::stringVal(const RWEString& text) {
    CvExpTimeAttrNode node(text.data());
    const CvValue v = node.evaluate(nullptr, nullptr);
    if (v.isNull())
        segment()->setNull(row_.row);
    else
        segment()->setTime(row_.row, v.getTime());
}

void CvTimeAttribute::doubleVal(double value) {
    segment()->setInt(row_.row, static_cast<int>(gwmodel::toSeconds(value)));
}

void CvTimeAttribute::timeVal(const RWTime& value) {
    segment()->setTime(row_.row, value);
}

CvValueBody* CvTimeAttribute::ADD(const CvValueBody* other) const {
    const uint32_t t = static_cast<uint32_t>(cell());
    if (t == 0) return new CvExpTimeAttr(RWTime(0UL));
    return new CvExpTimeAttr(RWTime(t + static_cast<uint32_t>(other->getInt())));
}

CvValueBody* CvTimeAttribute::SUB(const CvValueBody* other) const {
    const uint32_t t = static_cast<uint32_t>(cell());
    if (t == 0) return new CvExpTimeAttr(RWTime(0UL));
    return new CvExpTimeAttr(RWTime(t - static_cast<uint32_t>(other->getInt())));
}

// --- CvDoubleAttribute ----------------------------------------------------------------

CvDoubleAttribute::~CvDoubleAttribute() = default;

double CvDoubleAttribute::cell() const {
    const CvDataSegment* s = segment();
    s->checkRow(row_.row);
    return static_cast<const CvDoubleSegment*>(s)->rawCell(row_.row);
}

unsigned CvDoubleAttribute::hash() const {
    const double d = cell();
    if (std::isnan(d)) return 0;
    if (d >= 4294967295.0) return 0xffffffffU;
    if (d <= -2147483648.0) return 0x80000000U;
    return static_cast<unsigned>(static_cast<int64_t>(d));
}

int CvDoubleAttribute::getInt() const {
    return toInt(cell());
}
RWDate CvDoubleAttribute::getDate() const {
    return RWDate(0UL);
}
RWTime CvDoubleAttribute::getTime() const {
    return RWTime(0UL);
}
RWEString CvDoubleAttribute::getString() const {
    return RWEString(cell());
}
RWEString CvDoubleAttribute::getKey() const {
    return RWEString();
}
CvValueBody* CvDoubleAttribute::getLiteral() const {
    return new CvExpDoubleAttr(cell());
}

void CvDoubleAttribute::stringVal(const RWEString& text) {
    segment()->setDouble(row_.row, gwmodel::leadingDouble(text.data()));
}
void CvDoubleAttribute::intVal(int value) {
    segment()->setDouble(row_.row, value);
}
void CvDoubleAttribute::doubleVal(double value) {
    segment()->setDouble(row_.row, value);
}

int CvDoubleAttribute::compareTo(const CvValueBody* other) const {
    return threeWay(cell(), other->getDouble());
}

CvValueBody* CvDoubleAttribute::EQ(const CvValueBody* other) const {
    const double a = cell(), b = other->getDouble();
    if (std::isnan(a) || std::isnan(b)) return truth(false);
    return truth(std::fabs(a - b) <= CvValue::equalityTolerance());
}
CvValueBody* CvDoubleAttribute::NE(const CvValueBody* other) const {
    const double a = cell(), b = other->getDouble();
    if (std::isnan(a) || std::isnan(b)) return truth(false);
    return truth(std::fabs(a - b) > CvValue::equalityTolerance());
}
CvValueBody* CvDoubleAttribute::GT(const CvValueBody* other) const {
    return truth(cell() > other->getDouble());
}
CvValueBody* CvDoubleAttribute::LT(const CvValueBody* other) const {
    return truth(cell() < other->getDouble());
}
CvValueBody* CvDoubleAttribute::LE(const CvValueBody* other) const {
    return truth(cell() <= other->getDouble());
}
CvValueBody* CvDoubleAttribute::GE(const CvValueBody* other) const {
    return truth(cell() >= other->getDouble());
}
CvValueBody* CvDoubleAttribute::negate() const {
    return new CvExpDoubleAttr(-cell());
}
CvValueBody* CvDoubleAttribute::ADD(const CvValueBody* other) const {
    return new CvExpDoubleAttr(cell() + other->getDouble());
}
CvValueBody* CvDoubleAttribute::SUB(const CvValueBody* other) const {
    return new CvExpDoubleAttr(cell() - other->getDouble());
}
CvValueBody* CvDoubleAttribute::MUL(const CvValueBody* other) const {
    return new CvExpDoubleAttr(cell() * other->getDouble());
}
CvValueBody* CvDoubleAttribute::DIV(const CvValueBody* other) const {
    const double d = other->getDouble();
    if (d == 0.0) return nullptr;
    return new CvExpDoubleAttr(cell() / d);
}

CvValueBody* CvDoubleAttribute::POW(const CvValueBody* other) const {
    // The double exponent also for a negative base, as for literals: a fractional one
    // is then a domain error, reported below.
    const double d = cell();
    const double e = other->getDouble();
    errno = 0;
    const double r = std::pow(d, e);
    const int error = errno;
    if (error != 0) {
        char buf[256];
        std::ostringstream os;
        os << "Expression Warning: In " << d << " ^ " << e << "\n"
           << strerror_r(error, buf, sizeof buf) << "\n";
        RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
        std::cerr << os.str() << std::flush;
        return nullptr;
    }
    return new CvExpDoubleAttr(r);
}

// --- CvStringAttribute ----------------------------------------------------------------

CvStringAttribute::~CvStringAttribute() = default;

const RWEString& CvStringAttribute::cell() const {
    return segment()->stringValue(row_.row);
}

int CvStringAttribute::getInt() const {
    throw CvException("CvStringAttribute::getInt is inappropriate for type.");
}
float CvStringAttribute::getFloat() const {
    throw CvException("CvStringAttribute::getFloat is inappropriate for type.");
}
double CvStringAttribute::getDouble() const {
    throw CvException("CvStringAttribute::getDouble is inappropriate for type.");
}
long CvStringAttribute::getLong() const {
    throw CvException("CvStringAttribute::getLong is inappropriate for type.");
}
RWDate CvStringAttribute::getDate() const {
    return RWDate(0UL);
}
RWTime CvStringAttribute::getTime() const {
    return RWTime(0UL);
}
CvValueBody* CvStringAttribute::getLiteral() const {
    return new CvExpStringAttr(cell());
}

void CvStringAttribute::stringVal(const RWEString& text) {
    segment()->setString(row_.row, text);
}
void CvStringAttribute::intVal(int value) {
    segment()->setString(row_.row, RWEString(value));
}
void CvStringAttribute::doubleVal(double value) {
    segment()->setString(row_.row, RWEString(value));
}
void CvStringAttribute::timeVal(const RWTime& value) {
    segment()->setString(row_.row, timeText(static_cast<uint32_t>(value.seconds())));
}

int CvStringAttribute::compareTo(const CvValueBody* other) const {
    return byteCompare(cell(), other->getString());
}
CvValueBody* CvStringAttribute::EQ(const CvValueBody* other) const {
    return truth(byteCompare(cell(), other->getString()) == 0);
}
CvValueBody* CvStringAttribute::NE(const CvValueBody* other) const {
    return truth(byteCompare(cell(), other->getString()) != 0);
}
CvValueBody* CvStringAttribute::GT(const CvValueBody* other) const {
    return truth(std::strcmp(cell().data(), other->getString().data()) > 0);
}
CvValueBody* CvStringAttribute::LT(const CvValueBody* other) const {
    return truth(std::strcmp(cell().data(), other->getString().data()) < 0);
}
CvValueBody* CvStringAttribute::LE(const CvValueBody* other) const {
    return truth(std::strcmp(cell().data(), other->getString().data()) <= 0);
}
CvValueBody* CvStringAttribute::GE(const CvValueBody* other) const {
    return truth(std::strcmp(cell().data(), other->getString().data()) >= 0);
}
CvValueBody* CvStringAttribute::ADD(const CvValueBody* other) const {
    RWEString s = cell();
    s.append(other->getString());
    return new CvExpStringAttr(s);
}

// --- CvAttributeFactory ---------------------------------------------------------------

CvAttributeFactory::~CvAttributeFactory() = default;

CvValueBody* CvAttributeFactory::newValue(AttributeType type, CvValuePool* pool) {
    CvValueBody* body = nullptr;
    switch (type) {
        case INT:
        case UINT:
            body = new CvIntAttribute();
            break;
        case FLOAT:
        case DOUBLE:
            body = new CvDoubleAttribute();
            break;
        case TIME:
            body = new CvTimeAttribute();
            break;
        case STRING:
            body = new CvStringAttribute();
            break;
        default:
            return nullptr;
    }
    body->pool(pool);
    return body;
}
