// Bulk inserts: value vectors bound to named columns of a table, sent with COPY ... FROM STDIN
// in the text format (tab-separated, \N for NULL). The table is found with to_regclass (which
// folds unquoted names as the server does) and every column against the table's catalog
// entry, so only quoted names of existing objects reach the statement text.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <system_error>

#include "db_impl.h"
#include "kit/exceptions.h"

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
    "SELECT c.oid::pg_catalog.regclass::pg_catalog.text, a.attname"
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

// Looks the table up once; false with the status when it is not there.
bool resolve(TableBody& t, ConnectionBody& c, RWDBStatus& status) {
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
    for (int i = 0; i < PQntuples(r); ++i)
        if (!PQgetisnull(r, i, 1)) t.columns.emplace_back(PQgetvalue(r, i, 1));
    t.resolved = true;
    return true;
}

// The column list of the COPY statement, quoted; false with the status for an unknown name.
bool columnList(const TableBody& t, ConnectionBody& c, const rwdb::BulkBody& b, std::string& list,
                RWDBStatus& status) {
    for (const auto& binding : b.bound) {
        const std::string& wanted = binding.column.str();
        const std::string* found = nullptr;
        for (const std::string& name : t.columns)
            if (name == wanted) found = &name;
        if (!found) {
            const std::string folded = asciiLower(wanted);
            for (const std::string& name : t.columns)
                if (name == folded) found = &name;
        }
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

// Reads the results of a COPY that will not get its data, ending it.
void abandonCopy(PGconn* pc) {
    while (PGresult* r = PQgetResult(pc)) {
        if (PQresultStatus(r) == PGRES_COPY_IN) PQputCopyEnd(pc, "the rows could not be prepared");
        PQclear(r);
        if (PQstatus(pc) != CONNECTION_OK) break;
    }
}

// Runs the COPY with the data that `build` writes; the server answers the statement while
// the data is being written. The caller holds the connection's lock.
template <class Build>
RWDBStatus copyIn(ConnectionBody& c, const std::string& sql, Build build, long& rows) {
    RWDBStatus st;
    if (!rwdb::usable(c, st)) return st;
    PGconn* pc = c.conn.get();
    if (!PQsendQuery(pc, sql.c_str())) {
        std::string text = PQerrorMessage(pc);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return RWDBStatus(RWDBStatus::invalidUsage, text);
    }
    std::string data;
    try {
        build(data);
    } catch (...) {
        abandonCopy(pc);
        throw;
    }
    st = rwdb::okStatus();
    bool failed = false;
    auto fail = [&](const RWDBStatus& s) {
        if (!failed) st = s;
        failed = true;
    };
    PGresult* r = PQgetResult(pc);
    const ExecStatusType started = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (started == PGRES_COPY_IN) {
        PQclear(r);
        // In pieces: one call takes at most an int's worth of bytes.
        constexpr size_t kPiece = 1 << 20;
        bool sent = true;
        for (size_t at = 0; sent && at < data.size(); at += kPiece) {
            const size_t n = std::min(kPiece, data.size() - at);
            sent = PQputCopyData(pc, data.data() + at, static_cast<int>(n)) == 1;
        }
        sent = sent && PQputCopyEnd(pc, nullptr) == 1;
        if (!sent) fail(rwdb::connectionStatus(PQerrorMessage(pc), true));
        while (PGresult* res = PQgetResult(pc)) {
            if (PQresultStatus(res) == PGRES_COMMAND_OK) {
                const char* count = PQcmdTuples(res);
                if (count && *count) rows = std::atol(count);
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
    return width_ ? chars_.data() + i * width_ : "";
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
    appendEscaped(out, chars_.data() + i * width_, lengths_[i]);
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
    ConnectionBody& c = *b.conn;
    RWTLockGuard<RWTRecursiveLock<RWMutexLock>> guard(c.lock);
    if (!rwdb::usable(c, o.status) || !resolve(*b.table, c, o.status)) return finish();
    std::string columns;
    if (!columnList(*b.table, c, b, columns, o.status)) return finish();
    o.status = rwdb::okStatus();
    if (rows > 0) {
        const std::string sql = "COPY " + b.table->quotedName + " (" + columns + ") FROM STDIN";
        o.status = copyIn(
            c, sql,
            [&](std::string& data) {
                data.reserve(rows * b.bound.size() * 8);
                for (size_t i = 0; i < rows; ++i) {
                    bool first = true;
                    for (const auto& binding : b.bound) {
                        if (!first) data += '\t';
                        first = false;
                        if (binding.values->isNull(i))
                            data += "\\N";
                        else
                            binding.values->appendCopyText(i, data);
                    }
                    data += '\n';
                }
            },
            o.rowCount);
    }
    c.setStatus(o.status);
    return finish();
}

void RWDBBulkInserter::setErrorHandler(RWDBErrorHandler handler) {
    if (body_) body_->handler = handler;
}
RWDBErrorHandler RWDBBulkInserter::errorHandler() const {
    return body_ ? body_->handler : nullptr;
}
