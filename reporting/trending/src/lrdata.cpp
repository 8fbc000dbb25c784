#include "trending/lrdata.h"

#include <cmath>
#include <cstring>

namespace {

// Byte order over the shorter length, then the shorter text first.
int compareBytes(const RWEString& a, const RWEString& b) {
    size_t n = a.length() < b.length() ? a.length() : b.length();
    int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
    if (c != 0) return c < 0 ? -1 : 1;
    if (a.length() == b.length()) return 0;
    return a.length() < b.length() ? -1 : 1;
}

RWEString dbl(double v) { return RWEString::format("%1.14G", v); }

}  // namespace

// ---- LRDataKey

LRDataKey::LRDataKey(RWEString k, int id) : key(std::move(k)), instanceId(id) {}
LRDataKey::~LRDataKey() = default;

int LRDataKey::compareTo(const RWCollectable* other) const {
    const auto* o = static_cast<const LRDataKey*>(other);
    // Three-way: a difference of two ids can overflow 32 bits.
    if (instanceId != o->instanceId) return instanceId < o->instanceId ? -1 : 1;
    return compareBytes(key, o->key);
}

unsigned LRDataKey::hash() const {
    return key.hash(RWCString::exact) + 37u * static_cast<unsigned>(instanceId);
}

bool LRDataKey::isEqual(const RWCollectable* other) const { return compareTo(other) == 0; }
LRDataKey* LRDataKey::clone() const { return new LRDataKey(*this); }

RWEString LRDataKey::asString() const {
    RWEString s("LRDataKey: '");
    s += key;
    s += "'-'";
    s += RWEString::format("%d", instanceId);
    s += "'";
    return s;
}

// ---- LRData

const double LRData::MIN_SLOPE = 1e-08;
const int LRData::MIN_NUM_DATA_POINTS = 2;

LRData::LRData(LRDataKey& k) : key(k) {}

LRData::LRData(LRDataKey& k, double s, double i, int n)
    : slope(s), intercept(i), numProcessedDataPoints(n), key(k) {}

LRData::~LRData() = default;

LRData& LRData::operator=(const LRData& other) {
    if (this == &other) return *this;
    sigmaY2 = other.sigmaY2;
    sigmaXY = other.sigmaXY;
    sigmaX2 = other.sigmaX2;
    sigmaY = other.sigmaY;
    sigmaX = other.sigmaX;
    slope = other.slope;
    intercept = other.intercept;
    correlationCoEfficient = other.correlationCoEfficient;
    numProcessedDataPoints = other.numProcessedDataPoints;
    key = other.key;
    return *this;
}

int LRData::compareTo(const RWCollectable* other) const {
    return key.compareTo(&static_cast<const LRData*>(other)->key);
}
unsigned LRData::hash() const { return key.hash(); }
bool LRData::isEqual(const RWCollectable* other) const {
    return key.isEqual(&static_cast<const LRData*>(other)->key);
}
LRData* LRData::clone() const { return new LRData(*this); }

void LRData::reset() {
    sigmaY2 = sigmaXY = sigmaX2 = sigmaY = sigmaX = 0.0;
    slope = intercept = correlationCoEfficient = 0.0;
    numProcessedDataPoints = 0;
}

double LRData::getSlopeEx() const {
    double n = numProcessedDataPoints;
    // Exact comparison by design: no tolerance.
    if (n * sigmaX2 == sigmaX * sigmaX) return 0.0;
    return (n * sigmaXY - sigmaX * sigmaY) / (n * sigmaX2 - sigmaX * sigmaX);
}

double LRData::getInterceptEx() const {
    double n = numProcessedDataPoints;
    if (n * sigmaX2 == sigmaX * sigmaX) return 0.0;
    return (sigmaY - getSlopeEx() * sigmaX) / n;
}

double LRData::getCorrelationCoEfficientEx() const {
    double n = numProcessedDataPoints;
    double d = n * sigmaX2 - sigmaX * sigmaX;
    if (d == 0.0) return 0.0;
    double e = n * sigmaY2 - sigmaY * sigmaY;
    if (e == 0.0) return 0.0;
    return (n * sigmaXY - sigmaX * sigmaY) / std::sqrt(d * e);
}

void LRData::calculate() {
    slope = getSlopeEx();
    intercept = getInterceptEx();
    correlationCoEfficient = getCorrelationCoEfficientEx();
}

bool LRData::isCorrelationCoEfficientValid() const {
    double n = numProcessedDataPoints;
    if (n * sigmaX2 - sigmaX * sigmaX == 0.0) return false;
    if (n * sigmaY2 - sigmaY * sigmaY == 0.0) return false;
    return numProcessedDataPoints >= MIN_NUM_DATA_POINTS;
}

RWEString LRData::asString() const {
    RWEString s = key.asString();
    s += " slope: ";
    s += dbl(slope);
    s += " intercept: ";
    s += dbl(intercept);
    s += " SigmaY2: ";
    s += dbl(sigmaY2);
    s += " SigmaXY: ";
    s += dbl(sigmaXY);
    s += " SigmaX2: ";
    s += dbl(sigmaX2);
    s += " SigmaY: ";
    s += dbl(sigmaY);
    s += " SigmaX: ";
    s += dbl(sigmaX);
    s += " min slope: ";
    s += dbl(MIN_SLOPE);
    return s;
}

// ---- LRLimitItemKey

LRLimitItemKey::LRLimitItemKey(RWEString& e, RWEString& k, RWEString& l, int)
    : kciEntityName(e), kciName(k), limitName(l) {
    generateKey();
}
LRLimitItemKey::~LRLimitItemKey() = default;

void LRLimitItemKey::generateKey() {
    key = kciEntityName;
    key += "-#-";
    key += kciName;
    key += "-#-";
    key += limitName;
}

int LRLimitItemKey::compareTo(const RWCollectable* other) const {
    return compareBytes(key, static_cast<const LRLimitItemKey*>(other)->key);
}
unsigned LRLimitItemKey::hash() const { return key.hash(RWCString::exact); }
bool LRLimitItemKey::isEqual(const RWCollectable* other) const { return compareTo(other) == 0; }
LRLimitItemKey* LRLimitItemKey::clone() const { return new LRLimitItemKey(*this); }

RWEString LRLimitItemKey::asString() const {
    RWEString s("KCI Entity Name: ");
    s += kciEntityName;
    s += " KCI name: ";
    s += kciName;
    s += " Limit name: ";
    s += limitName;
    return s;
}

// ---- LRLimitItem

LRLimitItem::LRLimitItem(const LRLimitItemKey& k) : key(k) {}
LRLimitItem::~LRLimitItem() = default;

int LRLimitItem::compareTo(const RWCollectable* other) const {
    return key.compareTo(&static_cast<const LRLimitItem*>(other)->key);
}
unsigned LRLimitItem::hash() const { return key.hash(); }
bool LRLimitItem::isEqual(const RWCollectable* other) const {
    return key.isEqual(&static_cast<const LRLimitItem*>(other)->key);
}
LRLimitItem* LRLimitItem::clone() const { return new LRLimitItem(*this); }

RWEString LRLimitItem::asString() const {
    RWEString s("LRLimitItem ");
    s += key.asString();
    s += " value ";
    s += dbl(value);
    return s;
}
