// Embedded SQL over libpq: named sessions, statements in savepoints, host arrays with
// Oracle's array semantics, and dates converted on the client in the session's format.
#include "kit/esql.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <string>
#include <string_view>

#include "db_impl.h"
#include "db_placeholders.h"
#include "esql_dates.h"
#include "kit/leadingnumber.h"

namespace esql {

namespace {

// Oracle's numbers for what the run time itself finds wrong.
constexpr int kNotLoggedOn = 1012;
constexpr int kDateMismatch = 1861;
constexpr int kTooManyRows = 1422;
constexpr int kBadAlterSession = 2248;
constexpr int kTooManyArrayRows = 2112;
constexpr int kLostSession = -3113;

struct PGresultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, PGresultDeleter>;

bool isDateType(Oid oid) {
    return oid == 1082 || oid == 1114 || oid == 1184;
}

struct Session {
    RWDBDatabase database;
    RWDBConnection connection;
    PGconn* pg = nullptr;
    DateFormat format;
    std::string formatText = kDefaultDateFormat;
    int trace = 0;  // 0 off, 1 statements, 8 statements with bind values
    unsigned statements = 0;
    unsigned cursors = 0;
    bool releasePending = false;  // the last statement's savepoint is still to be released
};

std::mutex& registryMutex() {
    static auto* m = new std::mutex;
    return *m;
}

// Never destroyed: sessions may be closed from static destructors of callers.
std::map<std::string, std::shared_ptr<Session>>& registry() {
    static auto* r = new std::map<std::string, std::shared_ptr<Session>>;
    return *r;
}

std::atomic<TraceSink> traceSink{nullptr};

void traceLine(const Session& s, const std::string& line) {
    if (!s.trace) return;
    const std::string text = "SQL_TRACE: " + line;
    if (TraceSink sink = traceSink.load()) {
        sink(text.c_str());
    } else {
        std::fputs(text.c_str(), stderr);
        std::fputc('\n', stderr);
    }
}

// A bind value of the level-8 trace: "  [row] :n = 'value'" (no row for a single execute).
void traceBind(const Session& s, int row, size_t position, const char* value) {
    std::string line = "  ";
    if (row >= 0) {
        line += '[';
        line += std::to_string(row);
        line += "] ";
    }
    line += ':';
    line += std::to_string(position + 1);
    line += " = ";
    if (value) {
        line += '\'';
        line += value;
        line += '\'';
    } else {
        line += "NULL";
    }
    traceLine(s, line);
}

std::shared_ptr<Session> find(const RWCString& name) {
    std::lock_guard<std::mutex> g(registryMutex());
    auto it = registry().find(name.str());
    return it == registry().end() ? nullptr : it->second;
}

void setError(CommArea& ca, int code, const std::string& message, const std::string& statement,
              const std::string& detail = {}) {
    ca.sqlcode = code;
    ca.message = RWCString(message);
    ca.fullText = RWCString(detail.empty() ? message : message + "\n" + detail);
    ca.statement = RWCString(statement);
}

void oraError(CommArea& ca, int number, const char* text, const std::string& statement) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "ORA-%05d: ", number);
    setError(ca, -number, prefix + std::string(text), statement);
}

void fromStatus(CommArea& ca, const RWDBStatus& st, const std::string& statement) {
    const long number = st.vendorError1() ? st.vendorError1() : 20000;
    std::string message = st.vendorMessage1().str();
    if (message.empty()) message = st.message().str();
    setError(ca, static_cast<int>(-number), message, statement, st.vendorMessage2().str());
}

// The error of a failed result, or of a session that is gone.
void fromResult(CommArea& ca, Session& s, const PGresult* r, const std::string& statement) {
    if (PQstatus(s.pg) != CONNECTION_OK) {
        fromStatus(ca, rwdb::connectionStatus(PQerrorMessage(s.pg), true), statement);
        return;
    }
    if (!r) {
        setError(ca, kLostSession, PQerrorMessage(s.pg), statement);
        return;
    }
    fromStatus(ca, rwdb::serverStatus(r), statement);
}

bool commandOk(const PGresult* r) {
    const ExecStatusType t = PQresultStatus(r);
    return t == PGRES_COMMAND_OK || t == PGRES_TUPLES_OK || t == PGRES_EMPTY_QUERY;
}

// Runs a statement of the run time's own (transaction control); false with the error. When
// it runs on behalf of a program's statement, the error names that statement (`reportAs`),
// not the run time's own text, which the program never sent.
bool control(Session& s, const char* sql, CommArea& ca, const std::string* reportAs = nullptr) {
    Result r(PQexec(s.pg, sql));
    if (r && commandOk(r.get())) return true;
    fromResult(ca, s, r.get(), reportAs ? *reportAs : std::string(sql));
    return false;
}

// What opens the savepoint every statement runs in: the first statement after a commit opens
// the transaction, and the release of the previous statement's savepoint, left to be sent
// with this one, goes first (one exchange with the server instead of two).
std::string savepointText(Session& s) {
    const bool idle = PQtransactionStatus(s.pg) == PQTRANS_IDLE;
    std::string text = idle ? "BEGIN; " : s.releasePending ? "RELEASE SAVEPOINT esql_statement; " : "";
    s.releasePending = false;
    return text + "SAVEPOINT esql_statement";
}

bool beginStatement(Session& s, CommArea& ca, const std::string& statement) {
    return control(s, savepointText(s).c_str(), ca, &statement);
}

// A statement that went well leaves its savepoint to be released with the next one; a
// failed one is undone to it.
void endStatement(Session& s, bool ok) {
    if (ok) {
        s.releasePending = true;
        return;
    }
    CommArea ignored;
    if (PQstatus(s.pg) == CONNECTION_OK)
        control(s, "ROLLBACK TO SAVEPOINT esql_statement; RELEASE SAVEPOINT esql_statement",
                ignored);
}

long tuples(const PGresult* r) {
    const char* n = PQcmdTuples(const_cast<PGresult*>(r));
    return n && *n ? rwLeadingLong(n) : 0;
}

std::string upperWords(std::string_view text) {
    std::string out;
    bool space = false;
    for (char ch : text) {
        if (std::isspace(static_cast<unsigned char>(ch))) {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    while (!out.empty() && (out.back() == ';' || out.back() == ' ')) out.pop_back();
    return out;
}

bool startsWith(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}

// The first keyword of a statement, upper-cased.
std::string verb(std::string_view text) {
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    std::string out;
    while (at < text.size() && std::isalpha(static_cast<unsigned char>(text[at])))
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(text[at++])));
    return out;
}

// Session settings kept on the client; true when the text was one (handled into ca).
bool alterSession(Session& s, const std::string& sql, CommArea& ca) {
    const std::string words = upperWords(sql);
    if (!startsWith(words, "ALTER SESSION ")) return false;
    ca.clear();
    if (startsWith(words, "ALTER SESSION SET NLS_DATE_FORMAT")) {
        const size_t eq = sql.find('=');
        std::string value = eq == std::string::npos ? std::string() : sql.substr(eq + 1);
        while (!value.empty() && (std::isspace(static_cast<unsigned char>(value.back())) ||
                                  value.back() == ';'))
            value.pop_back();
        size_t start = 0;
        while (start < value.size() && std::isspace(static_cast<unsigned char>(value[start])))
            ++start;
        value.erase(0, start);
        DateFormat f;
        if (value.size() < 2 || value.front() != '\'' || value.back() != '\'' ||
            value.substr(1, value.size() - 2).find('\'') != std::string::npos ||
            !f.parse(value.substr(1, value.size() - 2))) {
            oraError(ca, 1821, "date format not recognized", sql);
            return true;
        }
        s.format = f;
        s.formatText = value.substr(1, value.size() - 2);
        return true;
    }
    if (startsWith(words, "ALTER SESSION SET SQL_TRACE")) {
        s.trace = words.find("TRUE") != std::string::npos ? 1 : 0;
        return true;
    }
    if (startsWith(words, "ALTER SESSION SET EVENTS")) {
        if (words.find("CONTEXT OFF") != std::string::npos) {
            s.trace = 0;
        } else {
            const size_t level = words.find("LEVEL ");
            s.trace = level == std::string::npos ? 1 : rwLeadingInt(words.c_str() + level + 6);
            if (s.trace <= 0) s.trace = 1;
        }
        return true;
    }
    oraError(ca, kBadAlterSession, "invalid option for ALTER SESSION", sql);
    return true;
}

// COPY's text form of one field.
void appendCopyText(std::string& out, const char* text) {
    for (; *text; ++text) {
        switch (*text) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += *text;
        }
    }
}

// One field of a COPY row: its text, or the null marker.
void appendCopyField(std::string& out, const char* bound) {
    if (bound)
        appendCopyText(out, bound);
    else
        out += "\\N";
}

// Ends a COPY into the server (refused with the text when one is given) and answers its
// result; anything after it is drained.
Result endCopy(Session& s, const char* failure) {
    PQputCopyEnd(s.pg, failure);
    Result end(PQgetResult(s.pg));
    while (PGresult* more = PQgetResult(s.pg)) PQclear(more);
    return end;
}

// An element of an array literal.
void appendArrayElement(std::string& out, const char* text) {
    out += '"';
    for (; *text; ++text) {
        if (*text == '"' || *text == '\\') out += '\\';
        out += *text;
    }
    out += '"';
}

// Splits the text at commas outside parentheses and quotes.
std::vector<std::string> topLevelItems(std::string_view text) {
    std::vector<std::string> items;
    int depth = 0;
    char quote = 0;
    std::string current;
    for (char ch : text) {
        if (quote) {
            if (ch == quote) quote = 0;
        } else if (ch == '\'' || ch == '"') {
            quote = ch;
        } else if (ch == '(') {
            ++depth;
        } else if (ch == ')') {
            --depth;
        } else if (ch == ',' && depth == 0) {
            items.push_back(current);
            current.clear();
            continue;
        }
        current += ch;
    }
    items.push_back(current);
    return items;
}

std::string trimmed(std::string_view s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

// Replaces "$n" outside quotes by "u.cn".
std::string unnestColumns(std::string_view text) {
    std::string out;
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (quote) {
            if (ch == quote) quote = 0;
        } else if (ch == '\'' || ch == '"') {
            quote = ch;
        } else if (ch == '$' && i + 1 < text.size() &&
                   std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
            out += "u.c";
            continue;
        }
        out += ch;
    }
    return out;
}

}  // namespace

void CommArea::clear() {
    sqlcode = 0;
    rowsProcessed = 0;
    failedRow = -1;
    message = RWCString();
    fullText = RWCString();
    statement = RWCString();
}

namespace {

// A session logged in, or the status of the failure.
struct LogIn {
    std::shared_ptr<Session> session;
    RWDBStatus failure;
};

LogIn logIn(const RWCString& user, const RWCString& password, const RWCString& database) {
    LogIn out;
    auto s = std::make_shared<Session>();
    s->database = RWDBManager::database("PG", database, user, password, RWCString());
    s->database.setErrorHandler(nullptr);
    if (!s->database.isValid()) {
        out.failure = s->database.status();
        return out;
    }
    s->connection = s->database.connection();
    if (!s->connection.isValid()) {
        out.failure = s->connection.status();
        return out;
    }
    s->pg = rwdb::Access::body(s->connection)->conn.get();
    s->format.parse(kDefaultDateFormat);
    out.session = std::move(s);
    return out;
}

// A log-in begun by openAhead: its data, and its outcome once the thread is done.
struct Ahead {
    std::string user;
    std::string password;
    std::string database;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    LogIn outcome;
    ~Ahead() {
        if (!password.empty()) explicit_bzero(password.data(), password.size());
    }
};

std::map<std::string, std::shared_ptr<Ahead>>& aheads() {
    static auto* m = new std::map<std::string, std::shared_ptr<Ahead>>;
    return *m;
}

// The log-in begun for the name, taken out of the list; null without one.
std::shared_ptr<Ahead> takeAhead(const std::string& name) {
    std::lock_guard<std::mutex> g(registryMutex());
    auto it = aheads().find(name);
    if (it == aheads().end()) return nullptr;
    std::shared_ptr<Ahead> a = std::move(it->second);
    aheads().erase(it);
    return a;
}

}  // namespace

void openAhead(const RWCString& name, const RWCString& user, const RWCString& password,
               const RWCString& database) {
    auto a = std::make_shared<Ahead>();
    a->user = user.str();
    a->password = password.str();
    a->database = database.str();
    try {
        // The thread holds its own share: a log-in nobody takes ends with the thread.
        std::thread([a] {
            LogIn outcome = logIn(RWCString(a->user), RWCString(a->password), RWCString(a->database));
            std::lock_guard<std::mutex> g(a->mutex);
            a->outcome = std::move(outcome);
            a->finished = true;
            a->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return;  // no thread: connect logs in itself
    }
    std::lock_guard<std::mutex> g(registryMutex());
    aheads()[name.str()] = std::move(a);
}

void dropAhead() {
    std::map<std::string, std::shared_ptr<Ahead>> dropped;
    {
        std::lock_guard<std::mutex> g(registryMutex());
        dropped.swap(aheads());
    }
}

bool connect(const RWCString& name, const RWCString& user, const RWCString& password,
             const RWCString& database, CommArea& ca) {
    ca.clear();
    {
        std::lock_guard<std::mutex> g(registryMutex());
        registry().erase(name.str());
    }
    LogIn in;
    const std::shared_ptr<Ahead> ahead = takeAhead(name.str());
    if (ahead && ahead->user == user.str() && ahead->password == password.str() && ahead->database == database.str()) {
        std::unique_lock<std::mutex> g(ahead->mutex);
        ahead->done.wait(g, [&] { return ahead->finished; });
        in = std::move(ahead->outcome);
    } else {
        in = logIn(user, password, database);
    }
    if (!in.session) {
        fromStatus(ca, in.failure, "CONNECT");
        ca.statement = RWCString();
        return false;
    }
    std::lock_guard<std::mutex> g(registryMutex());
    registry()[name.str()] = std::move(in.session);
    return true;
}

bool isConnected(const RWCString& name) {
    return find(name) != nullptr;
}

size_t connections() {
    std::lock_guard<std::mutex> g(registryMutex());
    return registry().size();
}

int backendPid(const RWCString& name) {
    auto s = find(name);
    return s ? PQbackendPID(s->pg) : 0;
}

RWCString dateFormat(const RWCString& name) {
    auto s = find(name);
    return s ? RWCString(s->formatText) : RWCString();
}

void setTraceSink(TraceSink sink) {
    traceSink = sink;
}

void commit(const RWCString& name, CommArea& ca) {
    ca.clear();
    auto s = find(name);
    if (!s) return oraError(ca, kNotLoggedOn, "not logged on", "COMMIT");
    traceLine(*s, "COMMIT");
    if (PQtransactionStatus(s->pg) != PQTRANS_IDLE) control(*s, "COMMIT", ca);
}

void rollback(const RWCString& name, CommArea& ca) {
    ca.clear();
    auto s = find(name);
    if (!s) return oraError(ca, kNotLoggedOn, "not logged on", "ROLLBACK");
    traceLine(*s, "ROLLBACK");
    if (PQtransactionStatus(s->pg) != PQTRANS_IDLE) control(*s, "ROLLBACK", ca);
}

void commitRelease(const RWCString& name, CommArea& ca) {
    commit(name, ca);
    std::lock_guard<std::mutex> g(registryMutex());
    registry().erase(name.str());
}

namespace {

bool plainLabel(const char* label) {
    if (!label || !*label) return false;
    for (const char* c = label; *c; ++c)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '_')) return false;
    return true;
}

// Runs a savepoint command outside the statements' own savepoints: the release still due
// goes first, so that the program's savepoint is not nested in a statement's (whose release
// would end it); once it ends, the statements' savepoints within it have ended too.
bool savepointCommand(const RWCString& name, const char* label, const char* verb, CommArea& ca) {
    ca.clear();
    auto s = find(name);
    const std::string text = std::string(verb) + " " + (label ? label : "");
    if (!s) {
        oraError(ca, kNotLoggedOn, "not logged on", text);
        return false;
    }
    if (!plainLabel(label)) {
        oraError(ca, 911, "invalid character", text);
        return false;
    }
    traceLine(*s, text);
    std::string sql;
    const bool starting = std::string_view(verb) == "SAVEPOINT";
    const bool undoing = std::string_view(verb) == "ROLLBACK TO SAVEPOINT";
    if (starting && PQtransactionStatus(s->pg) == PQTRANS_IDLE)
        sql = "BEGIN; ";
    else if (s->releasePending && !undoing)  // the rollback ends the statement's savepoint too
        sql = "RELEASE SAVEPOINT esql_statement; ";
    s->releasePending = false;
    sql += text;
    if (undoing) sql += std::string("; RELEASE SAVEPOINT ") + label;
    return control(*s, sql.c_str(), ca);
}

}  // namespace

bool savepoint(const RWCString& name, const char* label, CommArea& ca) {
    return savepointCommand(name, label, "SAVEPOINT", ca);
}

bool rollbackToSavepoint(const RWCString& name, const char* label, CommArea& ca) {
    return savepointCommand(name, label, "ROLLBACK TO SAVEPOINT", ca);
}

bool releaseSavepoint(const RWCString& name, const char* label, CommArea& ca) {
    return savepointCommand(name, label, "RELEASE SAVEPOINT", ca);
}

void executeImmediate(const RWCString& name, const RWCString& sql, CommArea& ca) {
    ca.clear();
    auto s = find(name);
    if (!s) return oraError(ca, kNotLoggedOn, "not logged on", sql.str());
    if (alterSession(*s, sql.str(), ca)) {
        traceLine(*s, sql.str());
        return;
    }
    std::string text = sql.str();
    const std::string first = verb(text);
    if (first == "BEGIN" || first == "DECLARE") {
        if (text.find("$esql$") != std::string::npos)
            return oraError(ca, 6550, "the block holds the run time's own quote", text);
        text = "DO $esql$" + text + "$esql$";
    }
    traceLine(*s, text);
    if (!beginStatement(*s, ca, sql.str())) return;
    Result r(PQexec(s->pg, text.c_str()));
    const bool ok = r && commandOk(r.get());
    if (ok) {
        ca.rowsProcessed = tuples(r.get());
        if (ca.rowsProcessed == 0 && (first == "UPDATE" || first == "DELETE"))
            ca.sqlcode = kNotFound;
    } else {
        fromResult(ca, *s, r.get(), sql.str());
    }
    endStatement(*s, ok);
}

struct Statement::Body {
    std::weak_ptr<Session> session;
    RWCString text;
    std::string sql;   // with $n placeholders
    std::string name;  // of the prepared statement
    std::vector<Oid> types;
    std::vector<RWCString> typeNames;
    std::vector<bool> dates;
    std::string verb;
    // The array forms of an INSERT: COPY when every value is one placeholder in order,
    // else INSERT ... SELECT over unnest of one array per position.
    bool copyForm = false;
    std::string copySql;
    std::string unnestSql;
    std::string unnestName;  // prepared on first use
    bool unnestPrepared = false;
    std::string cursor;
    bool lastArrayFailed = false;  // the last array execute stopped at a failing row

    ~Body() {
        auto s = session.lock();
        if (!s || PQstatus(s->pg) != CONNECTION_OK) return;
        if (!cursor.empty() && PQtransactionStatus(s->pg) == PQTRANS_INTRANS)
            PQclear(PQexec(s->pg, ("CLOSE " + cursor).c_str()));
        // Prepared statements outlive transactions; an aborted one only ends with it.
        if (PQtransactionStatus(s->pg) == PQTRANS_INERROR) return;
        if (!name.empty()) PQclear(PQexec(s->pg, ("DEALLOCATE " + name).c_str()));
        if (unnestPrepared) PQclear(PQexec(s->pg, ("DEALLOCATE " + unnestName).c_str()));
    }

    std::shared_ptr<Session> use(CommArea& ca) const {
        ca.clear();
        auto s = session.lock();
        if (!s || name.empty()) {
            oraError(ca, kNotLoggedOn, "not logged on", text.str());
            return nullptr;
        }
        return s;
    }

    // The text bound at position j for a value; false when a date does not fit the format.
    bool bindText(const Session& s, size_t j, const char* value, std::string& out,
                  const char*& bound) const {
        if (!value || !*value) {
            bound = nullptr;
            return true;
        }
        if (!dates[j]) {
            bound = value;
            return true;
        }
        DateFields d;
        if (!s.format.read(value, currentYear(), d)) return false;
        out = writeIso(d);
        bound = out.c_str();
        return true;
    }

    void analyse();
    bool runPrepared(Session& s, const std::vector<const char*>& values, CommArea& ca,
                     Result& result);
    // Sends rows [from, to) one statement each, in one pipeline; answers the first failing
    // row (to when none) and adds the rows changed.
    int pipelined(Session& s, const HostColumn* columns, int from, int to, long& changed,
                  CommArea& ca);
    // The whole array as one statement; false when it failed (the savepoint is then aborted).
    bool arrayInsert(Session& s, const HostColumn* columns, int rows);
};

Statement::Statement() : _body(std::make_unique<Body>()) {}
Statement::~Statement() = default;

bool Statement::prepared() const {
    return !_body->name.empty();
}

const RWCString& Statement::text() const {
    return _body->text;
}

int Statement::bindCount() const {
    return static_cast<int>(_body->types.size());
}

RWCString Statement::bindType(int position) const {
    return position >= 0 && position < bindCount() ? _body->typeNames[position] : RWCString();
}

void Statement::Body::analyse() {
    verb = esql::verb(sql);
    copyForm = false;
    copySql.clear();
    unnestSql.clear();
    if (verb != "INSERT" || types.empty()) return;
    // INSERT INTO table (columns) VALUES (values)
    const std::string upper = upperWords(sql);
    if (!startsWith(upper, "INSERT INTO ")) return;
    const size_t open = sql.find('(');
    if (open == std::string::npos) return;
    const size_t close = sql.find(')', open);
    if (close == std::string::npos) return;
    size_t at = close + 1;
    while (at < sql.size() && std::isspace(static_cast<unsigned char>(sql[at]))) ++at;
    if (upperWords(sql.substr(at, 6)) != "VALUES") return;
    at += 6;
    while (at < sql.size() && std::isspace(static_cast<unsigned char>(sql[at]))) ++at;
    size_t end = sql.size();
    while (end > at && (std::isspace(static_cast<unsigned char>(sql[end - 1])) ||
                        sql[end - 1] == ';'))
        --end;
    if (at >= end || sql[at] != '(' || sql[end - 1] != ')') return;
    const std::string values = sql.substr(at + 1, end - at - 2);
    const std::string head = sql.substr(0, close + 1);  // INSERT INTO table (columns)
    const size_t intoEnd = upper.find("INTO ") + 5;
    std::string table = trimmed(sql.substr(0, open));
    table = trimmed(std::string_view(table).substr(std::min(table.size(), intoEnd)));
    const std::string columns = sql.substr(open + 1, close - open - 1);

    const std::vector<std::string> items = topLevelItems(values);
    copyForm = items.size() == types.size() &&
               topLevelItems(columns).size() == items.size();
    for (size_t i = 0; copyForm && i < items.size(); ++i)
        copyForm = trimmed(items[i]) == "$" + std::to_string(i + 1);
    if (copyForm) copySql = "COPY " + table + " (" + columns + ") FROM STDIN";

    std::string select = head + " SELECT " + unnestColumns(values) + " FROM unnest(";
    std::string names;
    for (size_t i = 0; i < types.size(); ++i) {
        if (i) {
            select += ", ";
            names += ", ";
        }
        select += "$" + std::to_string(i + 1) + "::" + typeNames[i].str() + "[]";
        names += "c" + std::to_string(i + 1);
    }
    unnestSql = select + ") AS u(" + names + ")";
}

bool Statement::prepare(const RWCString& connection, const RWCString& text, CommArea& ca) {
    ca.clear();
    auto s = find(connection);
    _body = std::make_unique<Body>();
    _body->text = text;
    if (!s) {
        oraError(ca, kNotLoggedOn, "not logged on", text.str());
        return false;
    }
    Body& b = *_body;
    b.session = s;
    b.sql = rwdb::numberedPlaceholders(text.view());
    const std::string name = "esql_" + std::to_string(++s->statements);
    traceLine(*s, "PREPARE " + text.str());
    // Inside a transaction a failing prepare would abort it: it gets a savepoint too.
    const bool inTransaction = PQtransactionStatus(s->pg) != PQTRANS_IDLE;
    if (inTransaction && !beginStatement(*s, ca, text.str())) return false;
    Result r(PQprepare(s->pg, name.c_str(), b.sql.c_str(), 0, nullptr));
    bool ok = r && commandOk(r.get());
    if (ok) {
        Result d(PQdescribePrepared(s->pg, name.c_str()));
        ok = d && commandOk(d.get());
        if (ok) {
            for (int i = 0; i < PQnparams(d.get()); ++i) b.types.push_back(PQparamtype(d.get(), i));
        } else {
            fromResult(ca, *s, d.get(), text.str());
        }
    } else {
        fromResult(ca, *s, r.get(), text.str());
    }
    if (ok && !b.types.empty()) {
        // The type names, for the array form and for callers.
        std::string list = "{";
        for (size_t i = 0; i < b.types.size(); ++i) {
            if (i) list += ',';
            list += std::to_string(b.types[i]);
        }
        list += "}";
        const char* params[] = {list.c_str()};
        Result t(PQexecParams(
            s->pg,
            "SELECT CASE WHEN t = 'unknown'::regtype THEN 'text' ELSE pg_catalog.format_type(t, "
            "NULL) END FROM unnest($1::oid[]) WITH ORDINALITY AS x(t, n) ORDER BY n",
            1, nullptr, params, nullptr, nullptr, 0));
        ok = t && PQresultStatus(t.get()) == PGRES_TUPLES_OK &&
             PQntuples(t.get()) == static_cast<int>(b.types.size());
        if (ok) {
            for (int i = 0; i < PQntuples(t.get()); ++i) {
                b.typeNames.emplace_back(PQgetvalue(t.get(), i, 0));
                b.dates.push_back(isDateType(b.types[i]));
            }
        } else {
            fromResult(ca, *s, t.get(), text.str());
        }
    }
    if (inTransaction) endStatement(*s, ok);
    if (!ok) {
        if (r && commandOk(r.get())) PQclear(PQexec(s->pg, ("DEALLOCATE " + name).c_str()));
        b.types.clear();
        return false;
    }
    b.name = name;
    b.unnestName = name + "_array";
    b.analyse();
    return true;
}

bool Statement::Body::runPrepared(Session& s, const std::vector<const char*>& values,
                                  CommArea& ca, Result& result) {
    const size_t n = types.size();
    if (values.size() != n) {
        oraError(ca, 1008, "not all variables bound", text.str());
        return false;
    }
    std::vector<std::string> converted(n);
    std::vector<const char*> bound(n);
    for (size_t j = 0; j < n; ++j) {
        if (!bindText(s, j, values[j], converted[j], bound[j])) {
            oraError(ca, kDateMismatch, "literal does not match format string", text.str());
            return false;
        }
    }
    if (s.trace >= 8)
        for (size_t j = 0; j < n; ++j) traceBind(s, -1, j, bound[j]);
    traceLine(s, "EXECUTE " + text.str());
    if (!beginStatement(s, ca, text.str())) return false;
    result.reset(PQexecPrepared(s.pg, name.c_str(), static_cast<int>(n), bound.data(), nullptr,
                                nullptr, 0));
    const bool ok = result && commandOk(result.get());
    if (!ok) fromResult(ca, s, result.get(), text.str());
    endStatement(s, ok);
    return ok;
}

bool Statement::execute(const std::vector<const char*>& values, CommArea& ca) {
    auto s = _body->use(ca);
    if (!s) return false;
    Result r;
    if (!_body->runPrepared(*s, values, ca, r)) return false;
    ca.rowsProcessed = tuples(r.get());
    if (ca.rowsProcessed == 0 && _body->verb != "SELECT" && _body->verb != "WITH")
        ca.sqlcode = kNotFound;
    return true;
}

bool Statement::selectInto(const std::vector<const char*>& values, std::vector<RWCString>& out,
                           std::vector<bool>* nulls, CommArea& ca) {
    auto s = _body->use(ca);
    if (!s) return false;
    out.clear();
    if (nulls) nulls->clear();
    Result r;
    if (!_body->runPrepared(*s, values, ca, r)) return false;
    const int rows = PQntuples(r.get());
    if (rows == 0) {
        ca.sqlcode = kNotFound;
        ca.message = "ORA-01403: no data found";
        return false;
    }
    if (rows > 1) {
        oraError(ca, kTooManyRows, "exact fetch returns more than requested number of rows",
                 _body->text.str());
        return false;
    }
    for (int c = 0; c < PQnfields(r.get()); ++c) {
        const bool null = PQgetisnull(r.get(), 0, c);
        std::string value = PQgetvalue(r.get(), 0, c);
        DateFields d;
        if (!null && isDateType(PQftype(r.get(), c)) && readIso(value, d))
            value = s->format.write(d);
        out.emplace_back(value);
        if (nulls) nulls->push_back(null);
    }
    ca.rowsProcessed = 1;
    return true;
}

int Statement::Body::pipelined(Session& s, const HostColumn* columns, int from, int to,
                               long& changed, CommArea& ca) {
    // Rows go in chunks, each ended by a synchronisation point, so that after a failing row
    // little more has been sent in vain.
    constexpr int kChunk = 64;
    const size_t n = types.size();
    std::vector<std::string> converted(n);
    std::vector<const char*> bound(n);
    if (PQenterPipelineMode(s.pg) != 1) {
        setError(ca, kLostSession, PQerrorMessage(s.pg), text.str());
        return from;
    }
    int next = from;  // the first row not yet answered
    int failed = -1;
    Result error;
    bool badDate = false;
    bool stopped = false;
    while (next < to && failed < 0 && !badDate && !stopped) {
        const int end = std::min(to, next + kChunk);
        int sent = next;
        for (; sent < end; ++sent) {
            for (size_t j = 0; j < n && !badDate; ++j) {
                const HostColumn& c = columns[j];
                const bool null = c.indicators && c.indicators[sent] < 0;
                const char* value = null ? nullptr : c.data + static_cast<size_t>(sent) * c.width;
                badDate = !bindText(s, j, value, converted[j], bound[j]);
            }
            if (badDate) break;
            if (s.trace >= 8)
                for (size_t j = 0; j < n; ++j) traceBind(s, sent, j, bound[j]);
            if (!PQsendQueryPrepared(s.pg, name.c_str(), static_cast<int>(n), bound.data(),
                                     nullptr, nullptr, 0)) {
                stopped = true;
                break;
            }
        }
        PQpipelineSync(s.pg);
        int answered = next;
        for (; answered < sent; ++answered) {
            Result r(PQgetResult(s.pg));
            if (!r) break;
            if (failed < 0 && commandOk(r.get())) {
                changed += tuples(r.get());
            } else if (failed < 0) {
                failed = answered;
                error = std::move(r);
            }
            PQclear(PQgetResult(s.pg));  // the null that ends each statement's results
        }
        if (answered < sent) stopped = true;
        // The synchronisation point, then nothing more.
        while (PGresult* r = PQgetResult(s.pg)) {
            const bool sync = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
            PQclear(r);
            if (sync) break;
        }
        next = answered;
    }
    PQexitPipelineMode(s.pg);
    if (failed >= 0) {
        fromResult(ca, s, error.get(), text.str());
        return failed;
    }
    if (next < to) {
        if (badDate)
            oraError(ca, kDateMismatch, "literal does not match format string", text.str());
        else
            setError(ca, kLostSession, PQerrorMessage(s.pg), text.str());
    }
    return next;
}

bool Statement::Body::arrayInsert(Session& s, const HostColumn* columns, int rows) {
    const size_t n = types.size();
    std::string converted;
    const char* bound = nullptr;
    std::string data;
    if (copyForm) {
        // The savepoint and the COPY go in one exchange, and the rows are written while the
        // server takes it.
        const std::string start = savepointText(s) + "; " + copySql;
        if (!PQsendQuery(s.pg, start.c_str())) return false;
        data.reserve(static_cast<size_t>(rows) * n * 12);
        const char* refused = nullptr;
        for (int i = 0; i < rows && !refused; ++i) {
            for (size_t j = 0; j < n; ++j) {
                const HostColumn& c = columns[j];
                const bool null = c.indicators && c.indicators[i] < 0;
                const char* value = null ? nullptr : c.data + static_cast<size_t>(i) * c.width;
                if (!bindText(s, j, value, converted, bound)) {
                    refused = "a date does not fit the session's format";
                    break;
                }
                if (j) data += '\t';
                appendCopyField(data, bound);
            }
            data += '\n';
        }
        bool copying = false;
        while (PGresult* r = PQgetResult(s.pg)) {
            const ExecStatusType t = PQresultStatus(r);
            PQclear(r);
            if (t == PGRES_COPY_IN) {
                copying = true;
                break;
            }
        }
        if (!copying) return false;
        const bool sent =
            !refused && PQputCopyData(s.pg, data.data(), static_cast<int>(data.size())) == 1;
        Result end = endCopy(s, refused ? refused : sent ? nullptr : "the rows could not be sent");
        return sent && end && PQresultStatus(end.get()) == PGRES_COMMAND_OK &&
               tuples(end.get()) == rows;
    }
    if (!unnestPrepared) {
        Result p(PQprepare(s.pg, unnestName.c_str(), unnestSql.c_str(), 0, nullptr));
        if (!p || !commandOk(p.get())) return false;
        unnestPrepared = true;
    }
    std::vector<std::string> arrays(n, "{");
    for (size_t j = 0; j < n; ++j) {
        const HostColumn& c = columns[j];
        std::string& a = arrays[j];
        a.reserve(static_cast<size_t>(rows) * (c.width + 3));
        for (int i = 0; i < rows; ++i) {
            const bool null = c.indicators && c.indicators[i] < 0;
            const char* value = null ? nullptr : c.data + static_cast<size_t>(i) * c.width;
            if (!bindText(s, j, value, converted, bound)) return false;
            if (i) a += ',';
            if (bound)
                appendArrayElement(a, bound);
            else
                a += "NULL";
        }
        a += '}';
    }
    std::vector<const char*> params(n);
    for (size_t j = 0; j < n; ++j) params[j] = arrays[j].c_str();
    Result r(PQexecPrepared(s.pg, unnestName.c_str(), static_cast<int>(n), params.data(), nullptr,
                            nullptr, 0));
    return r && PQresultStatus(r.get()) == PGRES_COMMAND_OK && tuples(r.get()) == rows;
}

bool Statement::executeArray(const HostColumn* columns, int columnCount, int rows, CommArea& ca) {
    auto s = _body->use(ca);
    if (!s) return false;
    Body& b = *_body;
    if (columnCount != static_cast<int>(b.types.size())) {
        oraError(ca, 1008, "not all variables bound", b.text.str());
        return false;
    }
    if (rows <= 0) return true;
    if (rows > kMaxArrayRows) {
        oraError(ca, kTooManyArrayRows, "multi-row SELECT or array operation is too large",
                 b.text.str());
        return false;
    }
    traceLine(*s, "EXECUTE " + b.text.str() + " FOR " + std::to_string(rows) + " ROWS");
    // After a failed array the rows go singly until one array goes through whole: a batch
    // with many failing rows would otherwise send its rest once per failing row.
    const bool whole =
        b.verb == "INSERT" && !b.unnestSql.empty() && s->trace < 8 && !b.lastArrayFailed;
    // The COPY form opens its savepoint in the same exchange.
    if (!(whole && b.copyForm) && !beginStatement(*s, ca, b.text.str())) return false;
    if (whole) {
        // The whole array as one statement; when it fails, the first failing row is found
        // one row at a time and the rows before it are sent again.
        if (b.arrayInsert(*s, columns, rows)) {
            ca.rowsProcessed = rows;
            endStatement(*s, true);
            return true;
        }
        if (!control(*s, "ROLLBACK TO SAVEPOINT esql_statement", ca, &b.text.str())) return false;
    }
    long changed = 0;
    CommArea failure;
    const int failed = b.pipelined(*s, columns, 0, rows, changed, failure);
    if (failed < rows) {
        // The array stops at its first failing row and keeps the rows before it.
        CommArea ignored;
        control(*s, "ROLLBACK TO SAVEPOINT esql_statement", ignored);
        changed = 0;
        if (failed > 0) b.pipelined(*s, columns, 0, failed, changed, ignored);
    }
    endStatement(*s, true);
    b.lastArrayFailed = failed < rows;
    if (failed < rows) {
        ca = failure;
        ca.rowsProcessed = changed;
        ca.failedRow = failed;
        return false;
    }
    ca.rowsProcessed = changed;
    if (changed == 0 && b.verb != "INSERT") ca.sqlcode = kNotFound;
    return true;
}

bool Statement::open(const std::vector<const char*>& values, CommArea& ca) {
    auto s = _body->use(ca);
    if (!s) return false;
    Body& b = *_body;
    if (!b.cursor.empty()) close(ca);
    const size_t n = b.types.size();
    if (values.size() != n) {
        oraError(ca, 1008, "not all variables bound", b.text.str());
        return false;
    }
    std::vector<std::string> converted(n);
    std::vector<const char*> bound(n);
    for (size_t j = 0; j < n; ++j) {
        if (!b.bindText(*s, j, values[j], converted[j], bound[j])) {
            oraError(ca, kDateMismatch, "literal does not match format string", b.text.str());
            return false;
        }
    }
    const std::string cursor = "esql_cursor_" + std::to_string(++s->cursors);
    const std::string declare = "DECLARE " + cursor + " NO SCROLL CURSOR FOR " + b.sql;
    traceLine(*s, "OPEN " + b.text.str());
    if (!beginStatement(*s, ca, b.text.str())) return false;
    Result r(PQexecParams(s->pg, declare.c_str(), static_cast<int>(n), b.types.data(),
                          bound.data(), nullptr, nullptr, 0));
    const bool ok = r && commandOk(r.get());
    if (!ok) fromResult(ca, *s, r.get(), b.text.str());
    endStatement(*s, ok);
    if (ok) b.cursor = cursor;
    return ok;
}

int Statement::fetch(int maxRows, std::vector<std::vector<RWCString>>& rows,
                     std::vector<std::vector<bool>>* nulls, CommArea& ca) {
    rows.clear();
    if (nulls) nulls->clear();
    auto s = _body->use(ca);
    if (!s) return 0;
    Body& b = *_body;
    if (b.cursor.empty()) {
        oraError(ca, 1001, "invalid cursor", b.text.str());
        return 0;
    }
    if (maxRows <= 0) return 0;
    const std::string sql = "FETCH FORWARD " + std::to_string(maxRows) + " FROM " + b.cursor;
    if (!beginStatement(*s, ca, b.text.str())) return 0;
    Result r(PQexec(s->pg, sql.c_str()));
    const bool ok = r && PQresultStatus(r.get()) == PGRES_TUPLES_OK;
    if (!ok) fromResult(ca, *s, r.get(), b.text.str());
    endStatement(*s, ok);
    if (!ok) return 0;
    const int count = PQntuples(r.get());
    for (int i = 0; i < count; ++i) {
        std::vector<RWCString> row;
        std::vector<bool> rowNulls;
        for (int c = 0; c < PQnfields(r.get()); ++c) {
            const bool null = PQgetisnull(r.get(), i, c);
            std::string value = PQgetvalue(r.get(), i, c);
            DateFields d;
            if (!null && isDateType(PQftype(r.get(), c)) && readIso(value, d))
                value = s->format.write(d);
            row.emplace_back(value);
            rowNulls.push_back(null);
        }
        rows.push_back(std::move(row));
        if (nulls) nulls->push_back(std::move(rowNulls));
    }
    ca.rowsProcessed = count;
    if (count < maxRows) ca.sqlcode = kNotFound;
    return count;
}

void Statement::close(CommArea& ca) {
    auto s = _body->use(ca);
    if (!s || _body->cursor.empty()) return;
    const std::string sql = "CLOSE " + _body->cursor;
    _body->cursor.clear();
    if (PQtransactionStatus(s->pg) == PQTRANS_INTRANS) control(*s, sql.c_str(), ca);
}

// ------------------------------------------------------------------------------ CopyStream

struct CopyStream::State {
    std::shared_ptr<Session> session;
    Statement::Body* body = nullptr;
    std::string data;       // rows not yet handed to libpq
    std::string converted;  // a date bound in the server's form
    long rows = 0;
    bool open = false;
    bool failed = false;
    int refusedCode = 0;      // the client's own reason for ending the COPY in error
    const char* refused = nullptr;
};

namespace {

// What the stream gathers before it hands the rows to libpq: large enough that a call
// carries many rows, small enough that the server starts on them early.
constexpr size_t kStreamPiece = 256 * 1024;

}  // namespace

CopyStream::CopyStream() : _state(std::make_unique<State>()) {}

CopyStream::~CopyStream() {
    if (!_state->open) return;
    if (!_state->failed) {
        _state->failed = true;
        _state->refused = "the COPY was given up";
    }
    CommArea ignored;
    finish(ignored);
}

bool CopyStream::usable(const Statement& insert) {
    return insert._body && !insert._body->name.empty() && insert._body->copyForm;
}

bool CopyStream::isOpen() const {
    return _state->open;
}

long CopyStream::rows() const {
    return _state->rows;
}

bool CopyStream::open(Statement& insert, CommArea& ca) {
    ca.clear();
    State& st = *_state;
    if (st.open) {
        oraError(ca, 1002, "fetch out of sequence", insert._body->text.str());
        return false;
    }
    auto s = insert._body->use(ca);
    if (!s) return false;
    Statement::Body& b = *insert._body;
    if (!b.copyForm) {
        oraError(ca, 3001, "unimplemented feature", b.text.str());
        return false;
    }
    traceLine(*s, "COPY " + b.text.str());
    // The savepoint and the COPY go in one exchange.
    const std::string start = savepointText(*s) + "; " + b.copySql;
    if (!PQsendQuery(s->pg, start.c_str())) {
        setError(ca, kLostSession, PQerrorMessage(s->pg), b.text.str());
        return false;
    }
    bool copying = false;
    Result failure;
    while (PGresult* r = PQgetResult(s->pg)) {
        if (PQresultStatus(r) == PGRES_COPY_IN) {
            PQclear(r);
            copying = true;
            break;
        }
        if (!failure && !commandOk(r))
            failure.reset(r);
        else
            PQclear(r);
    }
    if (!copying) {
        fromResult(ca, *s, failure.get(), b.text.str());
        endStatement(*s, false);
        return false;
    }
    st = State{};
    st.session = s;
    st.body = &b;
    st.open = true;
    st.data.reserve(kStreamPiece + 4096);
    return true;
}

bool CopyStream::add(const char* const* values) {
    State& st = *_state;
    if (!st.open || st.failed) return false;
    Statement::Body& b = *st.body;
    Session& s = *st.session;
    const size_t n = b.types.size();
    for (size_t j = 0; j < n; ++j) {
        const char* bound = nullptr;
        if (!b.bindText(s, j, values[j], st.converted, bound)) {
            st.failed = true;
            st.refusedCode = kDateMismatch;
            st.refused = "a date does not fit the session's format";
            return false;
        }
        if (s.trace >= 8) traceBind(s, static_cast<int>(st.rows), j, bound);
        if (j) st.data += '\t';
        appendCopyField(st.data, bound);
    }
    st.data += '\n';
    ++st.rows;
    if (st.data.size() >= kStreamPiece) {
        if (PQputCopyData(s.pg, st.data.data(), static_cast<int>(st.data.size())) != 1) {
            st.failed = true;
            st.refused = "the rows could not be sent";
            return false;
        }
        st.data.clear();
    }
    return true;
}

bool CopyStream::finish(CommArea& ca) {
    ca.clear();
    State& st = *_state;
    if (!st.open) {
        oraError(ca, 1002, "fetch out of sequence", st.body ? st.body->text.str() : std::string());
        return false;
    }
    st.open = false;
    Session& s = *st.session;
    const std::string& text = st.body->text.str();
    bool sent = !st.failed;
    if (sent && !st.data.empty())
        sent = PQputCopyData(s.pg, st.data.data(), static_cast<int>(st.data.size())) == 1;
    st.data.clear();
    if (!sent && !st.refused) st.refused = "the rows could not be sent";
    Result end = endCopy(s, sent ? nullptr : st.refused);
    const bool done = end && PQresultStatus(end.get()) == PGRES_COMMAND_OK;
    if (sent && done && tuples(end.get()) == st.rows) {
        ca.rowsProcessed = st.rows;
        endStatement(s, true);
        st.session.reset();
        return true;
    }
    if (st.refusedCode == kDateMismatch)
        oraError(ca, kDateMismatch, "literal does not match format string", text);
    else if (done)
        setError(ca, kLostSession, "the COPY wrote another number of rows than it was given", text);
    else
        fromResult(ca, s, end.get(), text);
    endStatement(s, false);
    st.session.reset();
    return false;
}

}  // namespace esql
