#include "formula/trending.h"

#include <algorithm>
#include <cstring>

#include "formula/literalnodes.h"
#include "kitext/exception.h"

namespace {

// An argument's text for fingerprints: a string literal as its value between quotes, the
// form stored fingerprints were made of (the printer escapes "\\" and '"' inside).
RWEString argText(const CvExpNode* node) {
    if (const auto* literal = dynamic_cast<const CvExpStringAttrNode*>(node))
        return RWEString("\"") + literal->value().getString() + "\"";
    return node ? node->basicAsString() : RWEString();
}

RWEString withoutQuotes(const RWEString& text) {
    RWEString out = text;
    out.replaceAll("\"", "");
    return out;
}
}  // namespace

// --- CvExpFunctionFingerprint ------------------------------------------------------------

const char* const CvExpFunctionFingerprint::_delimiter = "-#-";

CvExpFunctionFingerprint::CvExpFunctionFingerprint(const char* key)
    : _key(key ? key : ""), _functionName(RWEString(0)) {}

CvExpFunctionFingerprint::~CvExpFunctionFingerprint() = default;

RWEString CvExpFunctionFingerprint::asString() const {
    if (_key.isNull()) return "no fingerprint";
    return _functionName + " - " + _key;
}

const CvExpFunctionFingerprint* CvExpFunctionFingerprint::other(const RWCollectable* item) const {
    const auto* fingerprint = dynamic_cast<const CvExpFunctionFingerprint*>(item);
    if (!fingerprint) throw CvException("Invalid argument type in CvExpFunctionFingerprint (1)");
    return fingerprint;
}

int CvExpFunctionFingerprint::compareTo(const RWCollectable* item) const {
    const CvExpFunctionFingerprint* o = other(item);
    if (_key.isNull() || o->_key.isNull()) return RWCollectable::compareTo(item);
    const size_t n = std::min(_key.length(), o->_key.length());
    const int bytes = std::memcmp(_key.data(), o->_key.data(), n);
    if (bytes) return bytes < 0 ? -1 : 1;
    if (_key.length() == o->_key.length()) return 0;
    return _key.length() < o->_key.length() ? -1 : 1;
}

bool CvExpFunctionFingerprint::isEqual(const RWCollectable* item) const {
    const CvExpFunctionFingerprint* o = other(item);
    if (_key.isNull() || o->_key.isNull()) return RWCollectable::isEqual(item);
    return _key == o->_key;
}

unsigned CvExpFunctionFingerprint::hash() const {
    return _key.isNull() ? RWCollectable::hash() : _key.hash();
}

CvExpFunctionFingerprint* CvExpFunctionFingerprint::clone() const {
    return new CvExpFunctionFingerprint(*this);
}

void CvExpFunctionFingerprint::setKCIName(RWEString& name) {
    _kciName = withoutQuotes(name);
    rebuildKey();
}

void CvExpFunctionFingerprint::setBusyHourName(RWEString& name) {
    _busyHourName = withoutQuotes(name);
    rebuildKey();
}

void CvExpFunctionFingerprint::setBusyHourClusterEntity(RWEString& entity) {
    _busyHourClusterEntity = withoutQuotes(entity);
    rebuildKey();
}

void CvExpFunctionFingerprint::setDaysRegression(RWEString& days) {
    _daysRegression = days;
    rebuildKey();
}

void CvExpFunctionFingerprint::rebuildKey() {
    _key = _kciName + _delimiter + _busyHourName + _delimiter + _busyHourClusterEntity +
           _delimiter + _daysRegression;
}

void CvExpFunctionFingerprint::setKey(RWEString& key) {
    const size_t width = std::strlen(_delimiter);
    size_t at[3];
    size_t from = 0;
    for (size_t& a : at) {
        a = key.index(_delimiter, from);
        if (a == RW_NPOS) return;
        from = a + width;
    }
    if (from >= key.length()) return;
    const std::string text(key.data(), key.length());
    _kciName = text.substr(0, at[0]).c_str();
    _busyHourName = text.substr(at[0] + width, at[1] - at[0] - width).c_str();
    _busyHourClusterEntity = text.substr(at[1] + width, at[2] - at[1] - width).c_str();
    _daysRegression = text.substr(from).c_str();
    rebuildKey();
}

// --- CvExpTrendingFunctionNode -----------------------------------------------------------

CvExpTrendingFunctionNode::CvExpTrendingFunctionNode(const char* key, int required, int optional,
                                                     AttributeType resultType)
    : CvExpFunctionNode(key, required, optional, resultType) {
    _fingerprint.setClassId(static_cast<int>(isA()));
    _fingerprint.setFunctionName(name());
}

void CvExpTrendingFunctionNode::setFunctionFingerprint(CvExpFunctionFingerprint& fingerprint) {
    _fingerprint = fingerprint;
}

RWEString CvExpTrendingFunctionNode::getStringArg(int index) const {
    if (index < 0 || index >= entries()) return RWEString();
    return withoutQuotes(argText(arg(index)));
}

void CvExpTrendingFunctionNode::updateFingerprint() {
    // A call too short to name a series leaves the fingerprint as it is.
    if (entries() < 5) return;
    RWEString kci = argText(arg(0));
    RWEString busyHour = argText(arg(1));
    RWEString entity = argText(arg(2));
    RWEString days = argText(arg(4));
    _fingerprint.setKCIName(kci);
    _fingerprint.setBusyHourName(busyHour);
    _fingerprint.setBusyHourClusterEntity(entity);
    _fingerprint.setDaysRegression(days);
}

// --- CvExpFunctionGetLimitsFingerprint ---------------------------------------------------

CvExpFunctionGetLimitsFingerprint::CvExpFunctionGetLimitsFingerprint(RWEString& kciEntityName,
                                                                     RWEString& kciName,
                                                                     RWEString& limitName)
    : _kciEntityName(kciEntityName), _kciName(kciName), _limitName(limitName) {
    generateKey();
}

CvExpFunctionGetLimitsFingerprint::~CvExpFunctionGetLimitsFingerprint() = default;

RWEString CvExpFunctionGetLimitsFingerprint::asString() const {
    return RWEString("KCI Entity Name: ") + _kciEntityName + " KCI name: " + _kciName +
           " Limit name: " + _limitName + " instanceId: " + RWEString(_instanceId);
}

void CvExpFunctionGetLimitsFingerprint::generateKey() {
    const char* d = CvExpFunctionFingerprint::_delimiter;
    _key = _kciEntityName + d + _kciName + d + _limitName;
}

void CvExpFunctionGetLimitsFingerprint::setInstanceId(int id) {
    _instanceId = id;
    generateKey();
}
