#include "kitext/stringcollection.h"

#include "kitext/getdate.h"

#include <cstdlib>
#include <cstring>

#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "kit/leadingnumber.h"

namespace {
[[noreturn]] void indexError(const char* where, int i, size_t n) {
    RWEString text;
    text.appendFormat("%s: index %d out of range (%zu entries)", where, i, n);
    throw CvException(text);
}
}  // namespace

// RWEStringCollection

RWEStringCollection::RWEStringCollection() = default;
RWEStringCollection::~RWEStringCollection() = default;

RWEStringCollection::RWEStringCollection(const RWEStringCollection& other) : RWCollectable(other) {
    items_.reserve(other.items_.size());
    for (const auto& s : other.items_) items_.push_back(std::make_unique<RWCollectableString>(*s));
}

RWEStringCollection& RWEStringCollection::operator=(const RWEStringCollection& other) {
    if (this == &other) return *this;
    RWEStringCollection copy(other);
    items_.swap(copy.items_);
    return *this;
}

const RWCollectableString& RWEStringCollection::checked(int i) const {
    if (i < 0 || static_cast<size_t>(i) >= items_.size())
        indexError("RWEStringCollection", i, items_.size());
    return *items_[static_cast<size_t>(i)];
}

const RWCollectableString& RWEStringCollection::operator()(int i) const {
    return checked(i);
}

RWCollectableString& RWEStringCollection::operator()(int i) {
    if (i < 0) indexError("RWEStringCollection", i, items_.size());
    while (items_.size() <= static_cast<size_t>(i))
        items_.push_back(std::make_unique<RWCollectableString>());
    return *items_[static_cast<size_t>(i)];
}

int RWEStringCollection::getInt(int i) const {
    return rwLeadingInt(checked(i).data());
}

double RWEStringCollection::getDouble(int i) const {
    return std::atof(checked(i).data());
}

RWEString RWEStringCollection::getString(int i) const {
    return RWEString(static_cast<const RWCString&>(checked(i)));
}

RWTime RWEStringCollection::getTime(int i, const RWEString& format) const {
    return GetDate(checked(i).data(), format.data()).time();
}

void RWEStringCollection::insert(const RWEString& text) {
    items_.push_back(std::make_unique<RWCollectableString>(text));
}

int RWEStringCollection::split(const RWEString& text, StripType strip, char separator) {
    Tokenizer t(text, 0);
    for (RWEString field = t.next(separator); !t.done(); field = t.next(separator)) {
        if (strip != noStrip)
            field = field.stripWhiteSpace(static_cast<RWCString::stripType>(strip));
        insert(field);
    }
    return entries();
}

void RWEStringCollection::pop() {
    if (!items_.empty()) items_.pop_back();
}

void RWEStringCollection::insertAndSplit(const RWEString& text, int n) {
    const size_t len = text.length();
    if (len == 0) return;
    if (n < 1) {
        insert(text);
        return;
    }
    const char* s = text.data();
    for (size_t p = 0; p < len;) {
        size_t k = std::min(static_cast<size_t>(n), len - p);
        // Keep "]]>" whole: a cut right after its first bracket moves one place left.
        if (k > 1 && len - (p + k) >= 2 && std::memcmp(s + p + k - 1, "]]>", 3) == 0) --k;
        insert(RWEString(s + p, k));
        p += k;
    }
}

void RWEStringCollection::stripContents(StripType type) {
    for (auto& s : items_) {
        const RWEString stripped = RWEString(static_cast<const RWCString&>(*s))
                                       .stripWhiteSpace(static_cast<RWCString::stripType>(type));
        static_cast<RWCString&>(*s) = stripped;
    }
}

RWEString RWEStringCollection::concat(char separator) const {
    RWEString out;
    for (size_t i = 0; i < items_.size(); ++i) {
        if (i > 0) out += separator;
        out += *items_[i];
    }
    return out;
}

// RWEStringMap

RWEStringMap::RWEStringMap(int buckets)
    : map_(rweStringHash, buckets < 1 ? 1 : static_cast<size_t>(buckets)) {}
RWEStringMap::~RWEStringMap() = default;

int RWEStringMap::stringValue(const RWEString& name, RWEString& out) const {
    return map_.find(name, out) ? 1 : 0;
}

int RWEStringMap::intValue(const RWEString& name, int& out) const {
    RWEString text;
    if (!stringValue(name, text)) return 0;
    out = rwLeadingInt(text.data());
    return 1;
}

int RWEStringMap::doubleValue(const RWEString& name, double& out) const {
    RWEString text;
    if (!stringValue(name, text)) return 0;
    out = std::atof(text.data());
    return 1;
}

int RWEStringMap::timeValue(const RWEString& name, RWTime& out, const RWEString& format) const {
    RWEString text;
    if (!stringValue(name, text)) return 0;
    out = GetDate(text.data(), format.data()).time();
    return 1;
}

int RWEStringMap::numValues() const {
    return static_cast<int>(map_.entries());
}

void RWEStringMap::addValue(const RWEString& name, const RWEString& value) {
    map_.insert(name, value);
}

void RWEStringMap::clear() {
    map_.clear();
}

RWEString RWEStringMap::value(const RWEString& name) const {
    RWEString text;
    stringValue(name, text);
    return text;
}

// CvNamedValuePairs

CvNamedValuePairs::Text::Text(const char* s) : p_(s ? s : ""), n_(s ? std::strlen(s) : 0) {}
CvNamedValuePairs::Text::Text(const RWCString& s) : p_(s.data()), n_(s.length()) {}

CvNamedValuePairs::~CvNamedValuePairs() = default;

int CvNamedValuePairs::find(const char* p, size_t n) const {
    for (size_t i = 0; i < pairs_.size(); ++i) {
        const RWEString& name = pairs_[i].first;
        if (name.length() == n && std::memcmp(name.data(), p, n) == 0) return static_cast<int>(i);
    }
    return -1;
}

void CvNamedValuePairs::add(const Text& name, const Text& value) {
    pairs_.emplace_back(name.string(), value.string());
}

void CvNamedValuePairs::set(const Text& name, const Text& value) {
    const int i = find(name.p_, name.n_);
    if (i < 0)
        add(name, value);
    else
        pairs_[static_cast<size_t>(i)].second = value.string();
}

const RWEString& CvNamedValuePairs::value(const char* name) const {
    const Text t(name);
    const int i = find(t.p_, t.n_);
    return i < 0 ? RWEString::_nullString : pairs_[static_cast<size_t>(i)].second;
}

int CvNamedValuePairs::findName(const char* name) const {
    const Text t(name);
    return find(t.p_, t.n_);
}

int CvNamedValuePairs::findName(const RWEString& name) const {
    return find(name.data(), name.length());
}

const RWEString& CvNamedValuePairs::nameAt(int i) const {
    if (i < 0 || static_cast<size_t>(i) >= pairs_.size())
        indexError("CvNamedValuePairs", i, pairs_.size());
    return pairs_[static_cast<size_t>(i)].first;
}

const RWEString& CvNamedValuePairs::valueAt(int i) const {
    if (i < 0 || static_cast<size_t>(i) >= pairs_.size())
        indexError("CvNamedValuePairs", i, pairs_.size());
    return pairs_[static_cast<size_t>(i)].second;
}
