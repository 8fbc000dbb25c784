// Typed output buffers and the bulk reader: values go from libpq's text into typed arrays.
#include <algorithm>
#include <cmath>
#include <charconv>
#include <string>
#include <string_view>

#include "db_impl.h"
#include "kit/dbbulkreader.h"
#include "kit/dbosql.h"

namespace {

// A decimal or exponent text (a numeric column) reads into an integer only when it holds a
// whole number: 2.7 is no int.
template <class T>
bool readWhole(const char* text, size_t length, T& v) {
    // Only digits after an optional sign (an integer column's text): nothing decimal to look
    // for. Any other text takes the whole way, which sets v anew.
    const char* end = text + length;
    if (length) {
        const auto r = std::from_chars(text, end, v);
        if (r.ec == std::errc() && r.ptr == end) return true;
    }
    const std::string_view s(text, length);
    if (!rwdb::parseNumber(s, v)) return false;
    if (s.find_first_of(".eE") == std::string_view::npos) return true;
    double d;
    return rwdb::parseNumber(s, d) && std::trunc(d) == d;
}

}  // namespace

namespace rwdb {

bool readText(const char* text, size_t length, int& v) {
    return readWhole(text, length, v);
}
bool readText(const char* text, size_t length, unsigned& v) {
    return readWhole(text, length, v);
}
bool readText(const char* text, size_t length, long& v) {
    return readWhole(text, length, v);
}
bool readText(const char* text, size_t length, float& v) {
    // Straight to the nearest float, never through a double (which can round twice).
    const char* end = text + length;
    auto r = std::from_chars(text, end, v);
    if (length && r.ec == std::errc() && r.ptr == end) return true;
    double d;
    if (!parseNumber(std::string_view(text, length), d)) return false;  // "Infinity", "NaN"
    v = static_cast<float>(d);
    return true;
}
bool readText(const char* text, size_t length, double& v) {
    return parseNumber(std::string_view(text, length), v);
}
bool readText(const char* text, size_t length, RWCString& v) {
    v = RWCString(text, length);
    return true;
}
bool readText(const char* text, size_t length, RWDateTime& v) {
    return parseDateTime(std::string_view(text, length), v);
}
bool readText(const char* text, size_t length, RWDBDateTime& v) {
    RWDateTime dt;
    if (!parseDateTime(std::string_view(text, length), dt)) return false;
    v = RWDBDateTime(dt);
    return true;
}

template <> const char* typeName<int>() { return "int"; }
template <> const char* typeName<unsigned>() { return "unsigned int"; }
template <> const char* typeName<long>() { return "long"; }
template <> const char* typeName<float>() { return "float"; }
template <> const char* typeName<double>() { return "double"; }
template <> const char* typeName<RWCString>() { return "string"; }
template <> const char* typeName<RWDateTime>() { return "date-time"; }
template <> const char* typeName<RWDBDateTime>() { return "date-time"; }

RWDBStatus unreadableValue(const std::string& column, long row, std::string_view text, const char* type) {
    return RWDBStatus(RWDBStatus::typeConversion, "column " + column + ", row " + std::to_string(row) +
                                                      ": \"" + std::string(text) + "\" is no " + type +
                                                      " value (not a number, or out of range)");
}

}  // namespace rwdb

namespace {

enum class Kind { Int, Unsigned, Long, Float, Double, String, Date };

struct Binding {
    Kind kind;
    RWDBVectorBase* vector;
};

template <class T>
bool storeNumber(RWDBVectorBase* v, size_t i, const char* text, size_t length) {
    auto& vec = static_cast<RWDBVector<T>&>(*v);
    T value{};
    if (rwdb::readText(text, length, value)) {
        vec[i] = value;
        vec.unsetNull(i);
        return true;
    }
    vec[i] = T{};
    vec.setNull(i);
    return false;
}

const char* typeName(Kind kind) {
    switch (kind) {
        case Kind::Int:
            return rwdb::typeName<int>();
        case Kind::Unsigned:
            return rwdb::typeName<unsigned>();
        case Kind::Long:
            return rwdb::typeName<long>();
        case Kind::Float:
            return rwdb::typeName<float>();
        case Kind::Double:
            return rwdb::typeName<double>();
        case Kind::String:
            return rwdb::typeName<RWCString>();
        case Kind::Date:
            break;
    }
    return rwdb::typeName<RWDateTime>();
}

// False (the entry null) for a text that is no value of the vector's type.
bool store(const Binding& b, size_t i, const char* text, size_t length) {
    switch (b.kind) {
        case Kind::Int:
            return storeNumber<int>(b.vector, i, text, length);
        case Kind::Unsigned:
            return storeNumber<unsigned>(b.vector, i, text, length);
        case Kind::Long:
            return storeNumber<long>(b.vector, i, text, length);
        case Kind::Float:
            return storeNumber<float>(b.vector, i, text, length);
        case Kind::Double:
            return storeNumber<double>(b.vector, i, text, length);
        case Kind::String: {
            auto& vec = static_cast<RWDBStringVector&>(*b.vector);
            vec.assignWhole(i, text, length);
            vec.unsetNull(i);
            return true;
        }
        case Kind::Date: {
            auto& vec = static_cast<RWDBDateVector&>(*b.vector);
            RWDateTime dt;
            if (rwdb::parseDateTime(std::string_view(text, length), dt)) {
                vec[i] = RWDBDateTime(dt);
                vec.unsetNull(i);
                return true;
            }
            vec[i] = RWDBDateTime();
            vec.setNull(i);
            return false;
        }
    }
    return false;
}

void storeNull(const Binding& b, size_t i) {
    switch (b.kind) {
        case Kind::String:
            static_cast<RWDBStringVector&>(*b.vector).assign(i, "", 0);
            break;
        case Kind::Date:
            static_cast<RWDBDateVector&>(*b.vector)[i] = RWDBDateTime();
            break;
        default:
            break;
    }
    b.vector->setNull(i);
}

}  // namespace

struct RWDBBulkReader::Body {
    RWDBReader reader;
    size_t columns = 0;  // of the table
    std::vector<Binding> bindings;
    RWDBStatus status;
    RWDBErrorHandler handler = nullptr;
    bool ended = false;
    long rows = 0;  // read so far
};

RWDBBulkReader::RWDBBulkReader() = default;

RWDBBulkReader::RWDBBulkReader(const RWDBTable& table) : body_(std::make_shared<Body>()) {
    body_->reader = table.reader();
    body_->columns = table.numberOfColumns();
    body_->status = table.status();
    body_->handler = rwdb::Access::body(body_->reader)
                         ? rwdb::Access::body(body_->reader)->handler
                         : nullptr;
}

#define RWDB_BIND(T, K)                                         \
    RWDBBulkReader& RWDBBulkReader::operator<<(T& v) {          \
        if (body_) body_->bindings.push_back(Binding{K, &v});   \
        return *this;                                           \
    }
RWDB_BIND(RWDBVector<int>, Kind::Int)
RWDB_BIND(RWDBVector<unsigned>, Kind::Unsigned)
RWDB_BIND(RWDBVector<long>, Kind::Long)
RWDB_BIND(RWDBVector<float>, Kind::Float)
RWDB_BIND(RWDBVector<double>, Kind::Double)
RWDB_BIND(RWDBStringVector, Kind::String)
RWDB_BIND(RWDBDateVector, Kind::Date)
#undef RWDB_BIND

size_t RWDBBulkReader::operator()() {
    if (!body_ || body_->ended || body_->bindings.empty()) return 0;
    Body& b = *body_;
    if (!b.status.isValid()) return 0;
    if (b.bindings.size() > b.columns) {
        b.status = RWDBStatus(RWDBStatus::invalidPosition,
                              std::to_string(b.bindings.size()) + " vectors bound to a table of " +
                                  std::to_string(b.columns) + " columns");
        b.ended = true;
        rwdb::report(b.handler, b.status);
        return 0;
    }
    size_t block = b.bindings.front().vector->entries();
    for (const Binding& binding : b.bindings) block = std::min(block, binding.vector->entries());
    auto& reader = rwdb::Access::body(b.reader);
    size_t n = 0;
    while (n < block) {
        if (!b.reader()) {
            b.ended = true;
            const RWDBStatus s = b.reader.status();
            if (s.errorCode() != RWDBStatus::endOfFetch) b.status = s;
            break;
        }
        const PGresult* res = reader->rows->res;
        const int row = reader->row;
        ++b.rows;
        for (size_t c = 0; c < b.bindings.size(); ++c) {
            const int col = static_cast<int>(c);
            if (PQgetisnull(res, row, col)) {
                storeNull(b.bindings[c], n);
                continue;
            }
            const char* text = PQgetvalue(res, row, col);
            const auto length = static_cast<size_t>(PQgetlength(res, row, col));
            if (!store(b.bindings[c], n, text, length)) {
                b.status = rwdb::unreadableValue(PQfname(res, col), b.rows, std::string_view(text, length),
                                                 typeName(b.bindings[c].kind));
                b.ended = true;
                rwdb::report(b.handler, b.status);
                return n;
            }
        }
        ++n;
    }
    return n;  // a failure shows in the status (and went to the handler)
}

bool RWDBBulkReader::isValid() const {
    return body_ && body_->status.isValid();
}

RWDBStatus RWDBBulkReader::status() const {
    return body_ ? body_->status : RWDBStatus();
}
