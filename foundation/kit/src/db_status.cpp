// Database statuses and the mapping of PostgreSQL errors onto the Oracle error numbers that
// callers test ("ORA-00001" for a duplicate key, 20200 for an application error ...).
#include <cctype>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>

#include "db_impl.h"

namespace {

const char* const kCodeNames[] = {"OK",
                                  "NOMEM",
                                  "NOTINITIALIZED",
                                  "TYPECONVERSION",
                                  "DBNOTFOUND",
                                  "SERVERERROR",
                                  "SERVERMESSAGE",
                                  "VENDORLIB",
                                  "NOTCONNECTED",
                                  "ENDOFFETCH",
                                  "INVALIDUSAGE",
                                  "COLUMNNOTFOUND",
                                  "INVALIDPOSITION",
                                  "NOTSUPPORTED",
                                  "NULLREFERENCE",
                                  "NOTFOUND",
                                  "MISSINGPARAMETER",
                                  "WRITEERROR",
                                  "READERROR"};

// SQLSTATE -> Oracle error number, for the states with a fixed counterpart.
struct StateMap {
    const char* state;
    long oracle;
};
const StateMap kStates[] = {
    {"23505", 1},    {"40P01", 60},   {"42P01", 942},  {"23502", 1400}, {"22001", 12899},
    {"22003", 1438}, {"22P02", 1722}, {"22012", 1476}, {"57014", 1013}, {"57P01", 28},
    {"28P01", 1017}, {"28000", 1017}, {"40001", 8177}, {"42883", 6550}, {"40000", 2091},
};

bool startsWith(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}

RWCString oraPrefixed(long number, std::string_view text) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "ORA-%05ld: ", number);
    return RWCString(std::string(prefix).append(text));
}

// The Oracle number of a server error; 0 when it has none.
long oracleNumber(std::string_view state, std::string_view primary) {
    for (const auto& m : kStates)
        if (state == m.state) return m.oracle;
    if (state == "23503") return startsWith(primary, "update or delete on table") ? 2292 : 2291;
    if (state == "55P03")
        return startsWith(primary, "canceling statement due to lock timeout") ? 4021 : 54;
    // Our functions raise application errors as SQLSTATE Unnnn (Oracle's -20nnn).
    if (state.size() == 5 && state[0] == 'U' &&
        std::isdigit(static_cast<unsigned char>(state[1])) &&
        std::isdigit(static_cast<unsigned char>(state[2])) &&
        std::isdigit(static_cast<unsigned char>(state[3])) &&
        std::isdigit(static_cast<unsigned char>(state[4])))
        return 20000 + std::stol(std::string(state.substr(1)));
    if (startsWith(state, "08")) return 3113;
    return 0;
}

std::string_view field(const PGresult* r, int code) {
    const char* f = PQresultErrorField(r, code);
    return f ? std::string_view(f) : std::string_view();
}

// libpq's own messages end with a line end and may continue on indented lines: one line.
std::string oneLine(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\n') {
            out.push_back(s[i]);
            continue;
        }
        while (i + 1 < s.size() && (s[i + 1] == '\t' || s[i + 1] == ' ')) ++i;
        out.push_back(' ');
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace

RWDBStatus::RWDBStatus() : RWDBStatus(notInitialized, "the object is not initialized") {}

RWDBStatus::RWDBStatus(ErrorCode code, const RWCString& text, const RWCString& vendorMessage1,
                       const RWCString& vendorMessage2, long vendorError1, long vendorError2,
                       const RWCString& sqlState)
    : code_(code),
      vendorMessage1_(vendorMessage1),
      vendorMessage2_(vendorMessage2),
      vendorError1_(vendorError1),
      vendorError2_(vendorError2),
      sqlState_(sqlState) {
    if (code != ok || !text.isNull()) message_ = RWCString("[") + codeName(code) + "] " + text;
}

const char* RWDBStatus::codeName(ErrorCode code) {
    const auto i = static_cast<size_t>(code);
    return i < std::size(kCodeNames) ? kCodeNames[i] : "UNKNOWN";
}

namespace rwdb {

void report(RWDBErrorHandler handler, const RWDBStatus& status) {
    if (handler && !status.isValid() && status.errorCode() != RWDBStatus::endOfFetch)
        handler(status);
}

const RWDBStatus& okStatus() {
    static const RWDBStatus ok(RWDBStatus::ok, RWCString());
    return ok;
}

RWDBStatus serverStatus(std::string_view sqlState, std::string_view primary,
                        std::string_view detail, std::string_view hint, bool procedureCall) {
    const long number = oracleNumber(sqlState, primary);
    const RWCString text(primary);
    const RWDBStatus::ErrorCode code =
        procedureCall && sqlState == "42883" ? RWDBStatus::invalidUsage : RWDBStatus::serverError;
    return RWDBStatus(code, text, number ? oraPrefixed(number, primary) : text,
                      RWCString(detail.empty() ? hint : detail), number ? number : 20000, 0,
                      RWCString(sqlState));
}

RWDBStatus serverStatus(const PGresult* res, bool procedureCall) {
    std::string primary(field(res, PG_DIAG_MESSAGE_PRIMARY));
    if (primary.empty()) primary = oneLine(PQresultErrorMessage(res));
    return serverStatus(field(res, PG_DIAG_SQLSTATE), primary, field(res, PG_DIAG_MESSAGE_DETAIL),
                        field(res, PG_DIAG_MESSAGE_HINT), procedureCall);
}

RWDBStatus connectionStatus(std::string_view libpqMessage, bool lostSession) {
    const std::string text = oneLine(libpqMessage);
    long number = 12541;  // no server to talk to
    const char* state = "08001";
    if (lostSession) {
        number = 3113;  // end of file on the communication channel
        state = "08006";
    } else if (text.find("authentication failed") != std::string::npos ||
               (text.find("role \"") != std::string::npos &&
                text.find("does not exist") != std::string::npos)) {
        number = 1017;  // invalid user name or password
        state = "28P01";
    } else if (text.find("database \"") != std::string::npos &&
               text.find("does not exist") != std::string::npos) {
        number = 12514;  // no such service
        state = "3D000";
    }
    return RWDBStatus(RWDBStatus::notConnected, RWCString(text), oraPrefixed(number, text),
                      RWCString(), number, 0, state);
}

}  // namespace rwdb
