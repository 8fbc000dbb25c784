// Bulk inserts: value vectors bound to named columns of a table, sent with COPY ... FROM STDIN
// in the text format (tab-separated, \N for NULL), or, for streamed batches whose vectors all
// match their columns' types, in the binary format, which spares both sides the texts. The
// table is found with to_regclass (which folds unquoted names as the server does) and every
// column against the table's catalog entry, so only quoted names of existing objects reach the
// statement text.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>
#include <type_traits>

#include "db_impl.h"
#include "kit/exceptions.h"
#include "kit/leadingnumber.h"

using rwdb::Access;
using rwdb::ConnectionBody;
using rwdb::TableBody;

namespace rwdb {

struct BulkBody {
    std::shared_ptr<TableBody> table;
    std::shared_ptr<ConnectionBody> conn;
    RWDBStatus status;
    RWDBErrorHandler handler = nullptr;
    bool selected = false;
    RWCString column;  // the selected column
    struct Binding {
        RWCString column;
        const RWDBVectorBase* values;
    };
    std::vector<Binding> bound;
};

}  // namespace rwdb

namespace {

// The table, quoted, and its column names in position order.
constexpr const char* kTableSql =
    "SELECT c.oid::pg_catalog.regclass::pg_catalog.text, a.attname, a.atttypid"
    " FROM pg_catalog.pg_class c"
    " LEFT JOIN pg_catalog.pg_attribute a"
    "   ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped"
    " WHERE c.oid = pg_catalog.to_regclass($1)"
    " ORDER BY a.attnum";

// Appends the text with the characters that COPY's text form gives a meaning escaped.
void appendEscaped(std::string& out, const char* text, size_t length) {
    const char* const end = text + length;
    while (text < end) {
        const char* run = text;
        while (run < end && *run != '\\' && *run != '\n' && *run != '\r' && *run != '\t') ++run;
        out.append(text, run);
        if (run == end) break;
        out += '\\';
        out += *run == '\n' ? 'n' : *run == '\r' ? 'r' : *run == '\t' ? 't' : '\\';
        text = run + 1;
    }
}

void appendDigits(std::string& out, int value, int width) {
    char buf[16];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, value);
    for (int n = static_cast<int>(r.ptr - buf); n < width; ++n) out += '0';
    out.append(buf, r.ptr);
}

// The local wall-clock time as the server reads it: "YYYY-MM-DD HH:MM:SS[.mmm]".
void appendDateTime(std::string& out, const RWDateTime& v) {
    std::tm tm{};
    v.extract(&tm, RWZone::local());
    appendDigits(out, tm.tm_year + 1900, 4);
    out += '-';
    appendDigits(out, tm.tm_mon + 1, 2);
    out += '-';
    appendDigits(out, tm.tm_mday, 2);
    out += ' ';
    appendDigits(out, tm.tm_hour, 2);
    out += ':';
    appendDigits(out, tm.tm_min, 2);
    out += ':';
    appendDigits(out, tm.tm_sec, 2);
    if (const unsigned ms = v.milliSecond()) {
        out += '.';
        appendDigits(out, static_cast<int>(ms), 3);
    }
}

std::string asciiLower(std::string s) {
    for (char& ch : s)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return s;
}

// The column list of the COPY statement, quoted, and whether every vector goes in the binary
// form to its column; false with the status for an unknown name.
bool columnList(const TableBody& t, ConnectionBody& c, const rwdb::BulkBody& b, std::string& list,
                bool& binary, RWDBStatus& status) {
    binary = true;
    for (const auto& binding : b.bound) {
        const std::string& wanted = binding.column.str();
        size_t at = 0;
        const std::string* found = rwdb::findColumn(t, wanted, &at);
        if (found && !binding.values->takesBinary(t.types[at])) binary = false;
        if (!found) {
            const std::string text =
                "column \"" + wanted + "\" of relation \"" + t.name.str() + "\" does not exist";
            status = rwdb::serverStatus("42703", text, "", "");
            return false;
        }
        const std::string quoted = rwdb::quoteIdent(c.conn.get(), *found);
        if (quoted.empty()) {
            status = RWDBStatus(RWDBStatus::invalidUsage, "cannot quote column " + *found);
            return false;
        }
        if (!list.empty()) list += ", ";
        list += quoted;
    }
    return true;
}

// The COPY statement for the bound columns of a resolved table, in the binary form when
// allowed and every vector takes it; false (with the status when asked for) for a table not
// yet looked up or an unknown column.
bool copyStatement(TableBody& t, ConnectionBody& c, const rwdb::BulkBody& b, std::string& sql,
                   bool& binary, bool binaryAllowed, RWDBStatus* why = nullptr) {
    {
        std::lock_guard<std::mutex> g(t.mutex);
        if (!t.resolved) return false;
    }
    std::string columns;
    RWDBStatus status;
    if (!columnList(t, c, b, columns, binary, status)) {
        if (why) *why = status;
        return false;
    }
    binary = binary && binaryAllowed;
    sql = "COPY " + t.quotedName + " (" + columns + ") FROM STDIN";
    if (binary) sql += " WITH (FORMAT binary)";
    return true;
}

// The rows of the bound vectors in COPY's text or binary form (without the binary header).
std::string copyRows(const rwdb::BulkBody& b, size_t rows, bool binary) {
    std::string data;
    data.reserve(rows * b.bound.size() * (binary ? 10 : 12));
    const auto fields = static_cast<uint16_t>(b.bound.size());
    for (size_t i = 0; i < rows; ++i) {
        if (binary) {
            data += static_cast<char>(fields >> 8);
            data += static_cast<char>(fields & 0xff);
        }
        bool first = true;
        for (const auto& binding : b.bound) {
            if (!binary && !first) data += '\t';
            first = false;
            if (binding.values->isNull(i))
                data += binary ? std::string_view("\xff\xff\xff\xff", 4) : std::string_view("\\N");
            else if (binary)
                binding.values->appendCopyBinary(i, data);
            else
                binding.values->appendCopyText(i, data);
        }
        if (!binary) data += '\n';
    }
    return data;
}

// The start of COPY's binary form: signature, flags, header extension length.
constexpr char kBinaryCopyHeader[19] = {'P',  'G', 'C', 'O', 'P', 'Y', '\n', '\xff', '\r', '\n',
                                        '\0', 0,   0,   0,   0,   0,   0,    0,      0};

// Writes the rows of a COPY that the server has accepted; false when the session failed.
bool putRows(PGconn* pc, const std::string& data) {
    // In pieces: one call takes at most an int's worth of bytes.
    constexpr size_t kPiece = 1 << 20;
    for (size_t at = 0; at < data.size(); at += kPiece) {
        const size_t n = std::min(kPiece, data.size() - at);
        if (PQputCopyData(pc, data.data() + at, static_cast<int>(n)) != 1) return false;
    }
    return true;
}

// Runs the COPY with the rows in `data`. With `deferred` the COPY is left open once every
// row is written: later batches of the same statement add their rows to it, and the
// connection's next other operation ends it and reads the answer. The caller holds the
// connection's lock.
RWDBStatus copyIn(ConnectionBody& c, const std::string& sql, const std::string& data, long& rows,
                  bool binary, bool deferred) {
    PGconn* pc = c.conn.get();
    const bool inTransaction = rwdb::inTransaction(pc);
    if (!PQsendQuery(pc, sql.c_str())) {
        std::string text = PQerrorMessage(pc);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return RWDBStatus(RWDBStatus::invalidUsage, text);
    }
    RWDBStatus st = rwdb::okStatus();
    bool failed = false;
    auto fail = [&](const RWDBStatus& s) {
        if (!failed) st = s;
        failed = true;
    };
    PGresult* r = PQgetResult(pc);
    const ExecStatusType started = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (started == PGRES_COPY_IN) {
        PQclear(r);
        bool sent =
            (!binary || PQputCopyData(pc, kBinaryCopyHeader, sizeof kBinaryCopyHeader) == 1) &&
            putRows(pc, data);
        if (sent && deferred && PQstatus(pc) == CONNECTION_OK) {
            rwdb::deferAnswer(c, true, inTransaction);
            c.copyOpen = true;
            c.openCopy = sql;
            c.copyBinary = binary;
            return st;
        }
        sent = sent && (!binary || PQputCopyData(pc, rwdb::kBinaryCopyTrailer, 2) == 1) &&
               PQputCopyEnd(pc, nullptr) == 1;
        if (!sent) fail(rwdb::connectionStatus(PQerrorMessage(pc), true));
        while (PGresult* res = PQgetResult(pc)) {
            if (PQresultStatus(res) == PGRES_COMMAND_OK) {
                const char* count = PQcmdTuples(res);
                if (count && *count) rows = rwLeadingLong(count);
            } else {
                fail(rwdb::serverStatus(res));
            }
            PQclear(res);
            if (PQstatus(pc) != CONNECTION_OK) break;
        }
    } else if (r) {
        fail(rwdb::serverStatus(r));
        PQclear(r);
        while (PGresult* res = PQgetResult(pc)) PQclear(res);
    }
    if (PQstatus(pc) != CONNECTION_OK) {
        fail(rwdb::connectionStatus(PQerrorMessage(pc), true));
        c.valid = false;
    } else if (!failed && started != PGRES_COPY_IN) {
        fail(RWDBStatus(RWDBStatus::invalidUsage, "the server did not accept the COPY"));
    }
    return st;
}

}  // namespace

// ---- vectors

RWDBVectorBase::RWDBVectorBase(size_t n) : nulls_(n, false) {}
RWDBVectorBase::~RWDBVectorBase() = default;

void RWDBVectorBase::outOfRange(size_t i) const {
    throw RWBoundsErr("vector position " + std::to_string(i) + " out of range (" +
                      std::to_string(nulls_.size()) + " entries)");
}

template <class T>
void RWDBVector<T>::appendCopyText(size_t i, std::string& out) const {
    char buf[64];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, (*this)[i]);
    out.append(buf, r.ptr);
}

namespace {

// Server type oids of the columns that take entries in the binary form.
constexpr unsigned kInt8 = 20, kInt4 = 23, kText = 25, kFloat4 = 700, kFloat8 = 701, kBpchar = 1042,
                   kVarchar = 1043, kTimestamp = 1114;

// Appends a field length and then the value's bytes, most significant first.
template <class U>
void appendBigEndian(std::string& out, U value) {
    char bytes[4 + sizeof(U)] = {0, 0, 0, static_cast<char>(sizeof(U))};
    for (size_t k = 0; k < sizeof(U); ++k)
        bytes[4 + k] = static_cast<char>(value >> (8 * (sizeof(U) - 1 - k)));
    out.append(bytes, sizeof bytes);
}

void appendLength(std::string& out, uint32_t n) {
    const char bytes[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                           static_cast<char>(n >> 8), static_cast<char>(n)};
    out.append(bytes, 4);
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

template <class T>
bool RWDBVector<T>::takesBinary(unsigned typeOid) const {
    if constexpr (std::is_same_v<T, int>) return typeOid == kInt4;
    if constexpr (std::is_same_v<T, long> || std::is_same_v<T, unsigned>) return typeOid == kInt8;
    if constexpr (std::is_same_v<T, float>) return typeOid == kFloat4;
    return typeOid == kFloat8;
}

template <class T>
void RWDBVector<T>::appendCopyBinary(size_t i, std::string& out) const {
    const T v = (*this)[i];
    if constexpr (std::is_same_v<T, int>)
        appendBigEndian(out, static_cast<uint32_t>(v));
    else if constexpr (std::is_same_v<T, long> || std::is_same_v<T, unsigned>)
        appendBigEndian(out, static_cast<uint64_t>(static_cast<int64_t>(v)));
    else if constexpr (std::is_same_v<T, float>)
        appendBigEndian(out, std::bit_cast<uint32_t>(v));
    else
        appendBigEndian(out, std::bit_cast<uint64_t>(v));
}

template class RWDBVector<int>;
template class RWDBVector<long>;
template class RWDBVector<unsigned>;
template class RWDBVector<float>;
template class RWDBVector<double>;

RWDBStringVector::RWDBStringVector(size_t width, size_t n)
    : RWDBVectorBase(n), width_(width), chars_(width * n, '\0'), lengths_(n, 0) {}

size_t RWDBStringVector::width(size_t i) const {
    check(i);
    return lengths_[i];
}

const char* RWDBStringVector::operator[](size_t i) const {
    check(i);
    if (lengths_[i] >= width_ && lengths_[i] > 0) return long_[i].c_str();
    return width_ ? chars_.data() + i * width_ : "";
}

void RWDBStringVector::assignWhole(size_t i, const char* text, size_t length) {
    check(i);
    if (length < width_) {
        assign(i, text, length);
        return;
    }
    if (long_.empty()) long_.resize(lengths_.size());
    long_[i].assign(text, length);
    lengths_[i] = length;
}

void RWDBStringVector::assign(size_t i, const char* text, size_t length) {
    check(i);
    if (width_ == 0) return;
    const size_t n = std::min(length, width_ - 1);
    char* entry = chars_.data() + i * width_;
    if (n) std::memcpy(entry, text, n);
    entry[n] = '\0';
    lengths_[i] = n;
}

void RWDBStringVector::appendCopyText(size_t i, std::string& out) const {
    check(i);
    if (lengths_[i] == 0 && RWDBManager::emptyStringIsNull()) {
        out += "\\N";
        return;
    }
    appendEscaped(out, (*this)[i], lengths_[i]);
}

bool RWDBStringVector::takesBinary(unsigned typeOid) const {
    return typeOid == kText || typeOid == kVarchar || typeOid == kBpchar;
}

void RWDBStringVector::appendCopyBinary(size_t i, std::string& out) const {
    check(i);
    if (lengths_[i] == 0 && RWDBManager::emptyStringIsNull()) {
        out.append("\xff\xff\xff\xff", 4);
        return;
    }
    appendLength(out, static_cast<uint32_t>(lengths_[i]));
    out.append((*this)[i], lengths_[i]);
}

RWDBDateVector::RWDBDateVector(size_t n) : RWDBVectorBase(n), values_(n) {}

RWDBDateTime& RWDBDateVector::operator[](size_t i) {
    check(i);
    return values_[i];
}
const RWDBDateTime& RWDBDateVector::operator[](size_t i) const {
    check(i);
    return values_[i];
}

void RWDBDateVector::appendCopyText(size_t i, std::string& out) const {
    const RWDBDateTime& v = (*this)[i];
    if (!v.isValid()) {
        out += "\\N";
        return;
    }
    appendDateTime(out, v.toRWDateTime());
}

bool RWDBDateVector::takesBinary(unsigned typeOid) const {
    return typeOid == kTimestamp;
}

// The local wall-clock time, as microseconds since 2000-01-01 00:00 (a timestamp's value).
void RWDBDateVector::appendCopyBinary(size_t i, std::string& out) const {
    const RWDBDateTime& v = (*this)[i];
    if (!v.isValid()) {
        out.append("\xff\xff\xff\xff", 4);
        return;
    }
    const RWDateTime& dt = v.toRWDateTime();
    std::tm tm{};
    dt.extract(&tm, RWZone::local());
    constexpr int64_t kDays1970To2000 = 10957;
    const int64_t days = daysFromCivil(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                                       static_cast<unsigned>(tm.tm_mday)) -
                         kDays1970To2000;
    const int64_t seconds = days * 86400 + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    const int64_t micros = seconds * 1000000 + static_cast<int64_t>(dt.milliSecond()) * 1000;
    appendBigEndian(out, static_cast<uint64_t>(micros));
}

namespace rwdb {

bool resolveTable(TableBody& t, ConnectionBody& c, RWDBStatus& status) {
    std::lock_guard<std::mutex> g(t.mutex);
    if (t.resolved) return true;
    const std::vector<RWDBValue> params{RWDBValue(RWDBValue::String, t.name)};
    rwdb::Outcome o = rwdb::run(c, kTableSql, &params);
    if (!o.status.isValid()) {
        status = o.status;
        return false;
    }
    const PGresult* r = o.tables.empty() ? nullptr : o.tables.front()->res;
    if (!r || PQntuples(r) == 0) {
        const std::string text = "relation \"" + t.name.str() + "\" does not exist";
        status = rwdb::serverStatus("42P01", text, "", "");
        return false;
    }
    t.quotedName = PQgetvalue(r, 0, 0);
    t.columns.clear();
    t.types.clear();
    for (int i = 0; i < PQntuples(r); ++i) {
        if (PQgetisnull(r, i, 1)) continue;
        t.columns.emplace_back(PQgetvalue(r, i, 1));
        t.types.push_back(
            static_cast<unsigned>(rwLeadingInteger(PQgetvalue(r, i, 2), 0, UINT_MAX).value));
    }
    t.resolved = true;
    return true;
}


const std::string* findColumn(const TableBody& t, const std::string& wanted, size_t* at) {
    for (size_t k = 0; k < t.columns.size(); ++k)
        if (t.columns[k] == wanted) {
            if (at) *at = k;
            return &t.columns[k];
        }
    const std::string folded = asciiLower(wanted);
    for (size_t k = 0; k < t.columns.size(); ++k)
        if (t.columns[k] == folded) {
            if (at) *at = k;
            return &t.columns[k];
        }
    return nullptr;
}

}  // namespace rwdb

// ---- tables

RWDBTable RWDBDatabase::table(const RWCString& name) const {
    RWDBTable t = Access::table(nullptr, body_ ? rwdb::okStatus() : RWDBStatus(),
                                body_ ? body_->handler.load() : nullptr);
    if (body_) {
        auto b = std::make_shared<TableBody>();
        b->db = body_;
        b->name = name;
        Access::tableBody(t) = std::move(b);
    }
    return t;
}

std::unique_ptr<RWDBDateVector> RWDBDatabase::dateVector(size_t n) const {
    return std::make_unique<RWDBDateVector>(n);
}

RWDBBulkInserter RWDBTable::bulkInserter(const RWDBConnection& conn) const {
    RWDBBulkInserter ins;
    auto b = std::make_shared<rwdb::BulkBody>();
    b->table = table_;
    b->conn = Access::body(conn);
    b->handler = b->conn ? b->conn->handler.load() : handler_;
    if (!table_)
        b->status = RWDBStatus(RWDBStatus::invalidUsage, "not a table of the database");
    else if (!b->conn)
        b->status = RWDBStatus();
    else
        b->status = rwdb::okStatus();
    Access::body(ins) = std::move(b);
    return ins;
}

// ---- the bulk inserter

RWDBBulkInserter::RWDBBulkInserter() = default;

bool RWDBBulkInserter::isValid() const {
    return body_ && body_->status.isValid();
}
RWDBStatus RWDBBulkInserter::status() const {
    return body_ ? body_->status : RWDBStatus();
}

RWDBBulkInserter& RWDBBulkInserter::operator[](const RWCString& column) {
    if (body_) {
        body_->selected = true;
        body_->column = column;
    }
    return *this;
}

RWDBBulkInserter& RWDBBulkInserter::operator<<(const RWDBVectorBase& values) {
    if (!body_) return *this;
    if (!body_->selected) {
        if (body_->status.isValid()) {
            body_->status = RWDBStatus(RWDBStatus::invalidUsage,
                                       "a vector was bound without choosing its column");
            rwdb::report(body_->handler, body_->status);
        }
        return *this;
    }
    body_->bound.push_back({body_->column, &values});
    body_->selected = false;
    return *this;
}

RWDBResult RWDBBulkInserter::execute() {
    return run(false);
}

RWDBResult RWDBBulkInserter::executeDeferred() {
    return run(true);
}

RWDBResult RWDBBulkInserter::run(bool deferred) {
    if (!body_) return rwdb::makeResult(nullptr, rwdb::Outcome{}, nullptr);
    rwdb::BulkBody& b = *body_;
    rwdb::Outcome o;
    auto finish = [&]() {
        b.status = o.status;
        RWDBResult r = rwdb::makeResult(b.conn, std::move(o), b.handler);
        rwdb::report(b.handler, b.status);
        return r;
    };
    if (!b.status.isValid()) {
        o.status = b.status;
        return finish();
    }
    if (b.bound.empty()) {
        o.status = RWDBStatus(RWDBStatus::invalidUsage, "no vectors bound to the bulk inserter");
        return finish();
    }
    const size_t rows = b.bound.front().values->entries();
    for (const auto& binding : b.bound) {
        if (binding.values->entries() != rows) {
            o.status = RWDBStatus(
                RWDBStatus::invalidUsage,
                "the vectors bound to the bulk inserter differ in length: " + binding.column.str() +
                    " has " + std::to_string(binding.values->entries()) + " entries, " +
                    b.bound.front().column.str() + " has " + std::to_string(rows));
            return finish();
        }
    }
    // The rows are written before the connection is waited for: the server may still be busy
    // with the previous batch. The first batch of a table learns the column types first.
    ConnectionBody& c = *b.conn;
    bool binary = false;
    std::string sql;
    std::string data;
    bool written = false;
    {
        RWTLockGuard<RWTRecursiveLock<RWMutexLock>> guard(c.lock);
        if (c.conn && copyStatement(*b.table, c, b, sql, binary, deferred)) written = true;
    }
    if (written) data = copyRows(b, rows, binary);

    RWTLockGuard<RWTRecursiveLock<RWMutexLock>> guard(c.lock);
    if (deferred && written && rows > 0 && c.copyOpen && !c.closed && c.valid &&
        sql == c.openCopy && putRows(c.conn.get(), data)) {
        // The next batch of the COPY still open: its rows join it.
        o.status = rwdb::okStatus();
        o.rowCount = static_cast<long>(rows);
        c.setStatus(o.status);
        return finish();
    }
    if (!rwdb::usable(c, o.status) || !rwdb::resolveTable(*b.table, c, o.status)) return finish();
    std::string resolved;
    bool resolvedBinary = false;
    if (!copyStatement(*b.table, c, b, resolved, resolvedBinary, deferred, &o.status))
        return finish();
    if (!written || resolved != sql) data = copyRows(b, rows, resolvedBinary);
    o.status = rwdb::okStatus();
    if (rows > 0) o.status = copyIn(c, resolved, data, o.rowCount, resolvedBinary, deferred);
    if (c.copyOpen) o.rowCount = static_cast<long>(rows);
    c.setStatus(o.status);
    return finish();
}

void RWDBBulkInserter::setErrorHandler(RWDBErrorHandler handler) {
    if (body_) body_->handler = handler;
}
RWDBErrorHandler RWDBBulkInserter::errorHandler() const {
    return body_ ? body_->handler : nullptr;
}
