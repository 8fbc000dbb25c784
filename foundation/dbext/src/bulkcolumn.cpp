#include "dbext/bulkcolumn.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <type_traits>

#include "dbext/dbparam.h"
#include "domtree/xmlparser.h"
#include "kit/db.h"
#include "kitext/exception.h"
#include "kitext/getdate.h"

namespace {

// The latest kit time a date column takes: 9999-12-31 23:59:59 UTC.
constexpr uint64_t kLastTime = 253402300799ULL + RWTime::posixOffset;

const char* kRWTimeFormat = "RWTime";

// What a vector of n values of `size` bytes holds, with its null marks.
uint64_t vectorBytes(size_t n, size_t size) {
    return n == 0 ? 0 : CvXMLParser::blockBytes(n * size) + CvXMLParser::blockBytes((n + 7) / 8);
}

// The number of rows a slice of `count` rows from `start` holds out of `held`.
int sliceLength(int held, int start, int count) {
    if (start < 0) return 0;
    const long long end = static_cast<long long>(start) + count;
    return end < held ? count : held - start;
}

// An unsigned decimal number in the range of T, blanks before it allowed; `end` receives the
// position after it.
template <class T>
bool unsignedNumber(const char* text, T& value, const char** end = nullptr) {
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p == '+') ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    errno = 0;
    char* after = nullptr;
    const unsigned long long v = std::strtoull(p, &after, 10);
    if (errno == ERANGE || v > static_cast<unsigned long long>(std::numeric_limits<T>::max()))
        return false;
    value = static_cast<T>(v);
    if (end) *end = after;
    return true;
}

bool onlyBlanks(const char* p) {
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    return *p == '\0';
}

[[noreturn]] void noUnsignedInt() {
    throw CvException("Internal error - addUnsignedInt not defined for type");
}

template <class T>
void fromText(BulkBasetypeColumn<T>& column, const char* text);

// Numbers are read whole, as BIND and ARG values are: a text that is not a number, or
// one beyond the column's range, is refused (the request then stores nothing).
template <>
void fromText(BulkBasetypeColumn<int>& column, const char* text) {
    column.append(RWEFromString<int>().fromString(text));
}
template <>
void fromText(BulkBasetypeColumn<long>& column, const char* text) {
    column.append(RWEFromString<long>().fromString(text));
}
template <>
void fromText(BulkBasetypeColumn<unsigned>& column, const char* text) {
    const long v = RWEFromString<long>().fromString(text);
    if (v < 0 || v > static_cast<long>(std::numeric_limits<unsigned>::max()))
        throw CvException(RWCString("\"") + text + "\" is out of range for unsigned");
    column.append(static_cast<unsigned>(v));
}
template <>
void fromText(BulkBasetypeColumn<float>& column, const char* text) {
    const double v = RWEFromString<double>().fromString(text);
    if (std::fabs(v) > std::numeric_limits<float>::max())
        throw CvException(RWCString("\"") + text + "\" is out of range for float");
    column.append(static_cast<float>(v));
}
template <>
void fromText(BulkBasetypeColumn<double>& column, const char* text) {
    column.append(RWEFromString<double>().fromString(text));
}

}  // namespace

// ---- BulkColumn

BulkColumn::BulkColumn(const RWEString& name) : _name(name) {}
BulkColumn::~BulkColumn() = default;

void BulkColumn::format(const RWEString&) {}
void BulkColumn::addUnsignedInt(uint32_t) {}

std::unique_ptr<BulkColumn> BulkColumn::columnFromType(const RWEString& type, const RWEString& name,
                                                       int capacity) {
    auto is = [&](const char* n) { return type.compareTo(n, RWCString::ignoreCase) == 0; };
    if (is("INT")) return std::make_unique<BulkBasetypeColumn<int>>(name, capacity);
    if (is("LONG")) return std::make_unique<BulkBasetypeColumn<long>>(name, capacity);
    if (is("UINT")) return std::make_unique<BulkBasetypeColumn<unsigned>>(name, capacity);
    if (is("FLOAT")) return std::make_unique<BulkBasetypeColumn<float>>(name, capacity);
    if (is("DOUBLE")) return std::make_unique<BulkBasetypeColumn<double>>(name, capacity);
    if (is("STRING")) return std::make_unique<BulkStringColumn>(name, capacity);
    if (is("DATE") || is("DATETIME") || is("TIME"))
        return std::make_unique<BulkDateColumn>(name, capacity);
    throw CvException("Unsupported column type: " + type);
}

// ---- numeric columns

template <class T>
BulkBasetypeColumn<T>::BulkBasetypeColumn(const RWEString& name, int capacity)
    : BulkColumn(name), _values(std::make_unique<RWDBVector<T>>(std::max(capacity, 0))) {}

template <class T>
BulkBasetypeColumn<T>::~BulkBasetypeColumn() = default;

template <class T>
size_t BulkBasetypeColumn<T>::next() const {
    const size_t at = static_cast<size_t>(_count);
    if (at >= _values->entries())
        throw CvException(RWEString::format("Bulk column %s is full: it holds %zu values",
                                            name().data(), _values->entries()));
    return at;
}

template <class T>
void BulkBasetypeColumn<T>::append(const T& value) {
    const size_t at = next();
    (*_values)[at] = value;
    _values->unsetNull(at);
    ++_count;
}

template <class T>
void BulkBasetypeColumn<T>::setNull() {
    _values->setNull(next());
    ++_count;
}

template <class T>
void BulkBasetypeColumn<T>::clear() {
    for (int i = 0; i < _count; ++i) _values->unsetNull(static_cast<size_t>(i));
    _count = 0;
}

template <class T>
void BulkBasetypeColumn<T>::addValue(const RWEString& text) {
    if (text.isNull())
        setNull();
    else
        fromText(*this, text.data());
}

template <class T>
void BulkBasetypeColumn<T>::addUnsignedInt(uint32_t value) {
    if constexpr (std::is_same_v<T, int> || std::is_same_v<T, unsigned>)
        append(static_cast<T>(value));
    else
        noUnsignedInt();
}

template <class T>
int BulkBasetypeColumn<T>::appendColumn(RWDBBulkInserter& inserter, RWDBConnection&, int start,
                                        int count) {
    const int n = sliceLength(_count, start, count);
    if (n < 1) return n;
    auto slice = std::make_unique<RWDBVector<T>>(static_cast<size_t>(n));
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
        const size_t from = static_cast<size_t>(start) + i;
        if (_values->isNull(from))
            slice->setNull(i);
        else
            (*slice)[i] = (*_values)[from];
    }
    _pending = std::move(slice);
    inserter[name()] << *_pending;
    return n;
}

template <class T>
uint64_t BulkBasetypeColumn<T>::heldBytes() const {
    return vectorBytes(_values->entries(), sizeof(T)) + (_pending ? vectorBytes(_pending->entries(), sizeof(T)) : 0);
}

template class BulkBasetypeColumn<int>;
template class BulkBasetypeColumn<long>;
template class BulkBasetypeColumn<unsigned>;
template class BulkBasetypeColumn<float>;
template class BulkBasetypeColumn<double>;

// ---- string columns

BulkStringColumn::BulkStringColumn(const RWEString& name, int capacity) : BulkColumn(name) {
    _values.reserve(static_cast<size_t>(std::max(capacity, 0)));
}

BulkStringColumn::~BulkStringColumn() = default;

void BulkStringColumn::clear() {
    _values.clear();
    _textBytes = 0;
}

void BulkStringColumn::addValue(const RWEString& text) {
    _values.push_back(text);
    _textBytes += CvXMLParser::heapBytes(text.length());
}

uint64_t BulkStringColumn::heldBytes() const {
    const size_t room = _values.capacity();
    return (room ? CvXMLParser::blockBytes(room * sizeof(RWEString)) : 0) + _textBytes + _pendingBytes;
}

int BulkStringColumn::appendColumn(RWDBBulkInserter& inserter, RWDBConnection&, int start,
                                   int count) {
    const int n = sliceLength(entries(), start, count);
    if (n < 1) return n;
    const auto first = _values.begin() + start;
    const auto last = first + n;
    size_t longest = 0;
    for (auto it = first; it != last; ++it) longest = std::max(longest, it->length());
    auto slice = std::make_unique<RWDBStringVector>(longest + 1, static_cast<size_t>(n));
    size_t i = 0;
    for (auto it = first; it != last; ++it) slice->assign(i++, it->data(), it->length());
    _pending = std::move(slice);
    // The slice's fixed room of each text and its length.
    _pendingBytes = vectorBytes(static_cast<size_t>(n), longest + 1 + sizeof(size_t));
    inserter[name()] << *_pending;
    return n;
}

// ---- date columns

BulkDateColumn::BulkDateColumn(const RWEString& name, int capacity)
    : BulkColumn(name), _format("%Y/%m/%d %H:%M:%S") {
    _values.reserve(static_cast<size_t>(std::max(capacity, 0)));
}

BulkDateColumn::~BulkDateColumn() = default;

void BulkDateColumn::clear() {
    _values.clear();
}

void BulkDateColumn::format(const RWEString& format) {
    _format = format;
}

void BulkDateColumn::addValue(const RWEString& text) {
    if (_format == kRWTimeFormat) {
        uint64_t seconds = 0;
        const char* end = nullptr;
        if (!unsignedNumber(text.data(), seconds, &end) || !onlyBlanks(end) || seconds > kLastTime)
            throw CvException("Couldn't parse date: " + text);
        _values.push_back(seconds);
        return;
    }
    const GetDate date(text.data(), _format.data());
    if (!date.isValid()) throw CvException("Couldn't parse date: " + text);
    _values.push_back(date.time().seconds());
}

uint64_t BulkDateColumn::heldBytes() const {
    const size_t room = _values.capacity();
    return (room ? CvXMLParser::blockBytes(room * sizeof(uint64_t)) : 0) +
           (_pending ? vectorBytes(_pending->entries(), sizeof(RWDBDateTime)) : 0);
}

void BulkDateColumn::addTime(const RWTime& time) {
    _values.push_back(time.seconds());
}

int BulkDateColumn::appendColumn(RWDBBulkInserter& inserter, RWDBConnection& connection, int start,
                                 int count) {
    const int n = sliceLength(entries(), start, count);
    if (n < 1) return n;
    std::unique_ptr<RWDBDateVector> slice =
        connection.database().dateVector(static_cast<size_t>(n));
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
        const uint64_t seconds = _values[static_cast<size_t>(start) + i];
        // Beyond the last time the kit's date-time cannot hold it: a null.
        if (seconds <= kLastTime) (*slice)[i] = RWDBDateTime(RWTime(seconds));
    }
    _pending = std::move(slice);
    inserter[name()] << *_pending;
    return n;
}
