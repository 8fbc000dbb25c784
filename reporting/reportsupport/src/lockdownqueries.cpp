#include "reportsupport/lockdownqueries.h"

#include <cstdlib>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "dbext/xmlfromquery.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kit/db.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "sysutil/loguser.h"
#include "tracelog/trace.h"
#include "kit/leadingnumber.h"

namespace {

RWEString request(const RWEString& sql) { return "<SQL Query=\"" + CvXMLio::makeXMLString(sql) + "\"/>"; }

// The fields between tabs; with `untab` a DEL (a tab inside a value) becomes a tab again.
std::vector<RWEString> tabFields(const RWEString& text, bool untab) {
    std::vector<RWEString> fields;
    CvStringTokenizer tokens(text, '\t', 0, untab ? '\x7f' : '\t');
    while (!tokens.end()) fields.push_back(tokens.next());
    return fields;
}

int timeoutSeconds() {
    static const CvEnvironment setting("CV_LOCKDOWN_TIMEOUT_SECONDS", "300");
    const int seconds = setting.intValue();
    return seconds > 0 ? seconds : 300;
}

}  // namespace

LockDownQueries::LockDownQueries(RWDBConnection& connection, RWEString originatorName, RWEString tableName,
                                 LogUser& log)
    : _connection(connection), _originatorName(originatorName), _tableName(tableName), _log(log) {
    // The name is spliced into SQL: only a table the catalog knows, quoted.
    RWDBResult found = _connection.executeSql(
        "SELECT n.nspname, c.relname FROM pg_catalog.pg_class c"
        " JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
        " WHERE c.oid = pg_catalog.to_regclass($1) AND c.relkind IN ('r', 'p')",
        {RWDBValue(RWCString(tableName))});
    RWCString schema, relation;
    bool known = false;
    if (found.isValid()) {
        RWDBReader rd = found.table().reader();
        if (rd()) {
            rd >> schema >> relation;
            known = true;
        }
    }
    if (!known) throw CvException("LockDown table " + tableName + " is not a table of the database");
    _quotedTable = RWEString(_connection.quoteIdentifier(schema) + "." + _connection.quoteIdentifier(relation));
    const RWEString sequence(_connection.quoteIdentifier(schema) + "." +
                             _connection.quoteIdentifier(relation + "seq"));
    _sequenceLiteral = "'" + escapeQuotes(sequence) + "'";
}

LockDownQueries::~LockDownQueries() = default;

RWEString LockDownQueries::escapeQuotes(RWEString text) {
    RWEString out;
    for (size_t i = 0; i < text.length(); ++i) {
        out += text[i];
        if (text[i] == '\'') out += '\'';
    }
    return out;
}

void LockDownQueries::fail(const RWEString& message, bool logIt) {
    if (logIt) _log.logError((message + ".\n").data(), nullptr);
    throw CvException(message);
}

// A stored query is distrusted: it runs read-only, under a statement time-out, and
// whatever it did is rolled back.
RWEString LockDownQueries::runStored(const RWEString& sql) {
    const bool own = !_connection.inTransaction();
    auto run = [this](const char* text) {
        RWDBResult r = _connection.executeSql(text);
        if (!r.isValid()) throw CvException(RWEString("LockDown: ") + text + ": " + r.status().message());
    };
    if (own) {
        const RWDBStatus begun = _connection.beginTransaction();
        if (!begun.isValid()) throw CvException("LockDown: BEGIN: " + begun.message());
    } else {
        run("SAVEPOINT lockdown_query");
    }
    auto undo = [&] {
        if (own)
            _connection.rollbackTransaction();
        else
            _connection.executeSql("ROLLBACK TO SAVEPOINT lockdown_query; RELEASE SAVEPOINT lockdown_query");
    };
    try {
        run("SET LOCAL transaction_read_only = on");
        run(("SET LOCAL statement_timeout = " + std::to_string(timeoutSeconds() * 1000)).c_str());
        XMLFromQuery query(_connection, _originatorName);
        RWEString reply = query.fetchXMLString(request(sql));
        undo();
        return reply;
    } catch (...) {
        undo();
        throw;
    }
}

RWEString LockDownQueries::buildCode(int, RWEString queryText) {
    _textDigest.accumulate(queryText);
    Digester digest;
    for (const RWEString& field : tabFields(runStored(queryText), false))
        digest.accumulate(field.isNull() ? RWCString("<null>") : RWCString(field));
    return RWEString(digest.digestString());
}

int LockDownQueries::checkQueryCode(int id, RWEString queryText, RWEString storedCode) {
    if (buildCode(id, queryText) == storedCode) return 1;
    fail("Incorrect query code for id = " + RWEString(std::to_string(id).c_str()) + " in " + _tableName, true);
}

int LockDownQueries::makeAutoCheck() {
    if (!_autoCheckFound) fail("No auto-check query code found for lockdown in " + _tableName, true);
    if (RWEString(_textDigest.digestString()) == _autoCheckCode) return 1;
    fail("Incorrect auto-check query code found for lockdown in " + _tableName, true);
}

int LockDownQueries::validate() {
    XMLFromQuery query(_connection, _originatorName);
    std::unique_ptr<CvXMLElement> reply(
        query.fetchXML(request("select id, query_text, query_code from " + _quotedTable + " order by id")));
    if (!reply) throw CvException("LockDown query select returned no answer\n");
    if (reply->getNodeName() == "ERROR")
        throw CvException("LockDown query select returned error: " + reply->getAttribute("Message") + "\n");
    int result = 0;
    RWOrdered objects = reply->getNamedElements("DATA.OBJECT");
    for (size_t i = 0; i < objects.entries(); ++i) {
        auto* object = static_cast<CvXMLElement*>(objects.at(i));
        if (object->getAttribute("Class") != "Table1" || !object->getCharacterData()) continue;
        std::vector<RWEString> fields = tabFields(object->getCharacterDataString(), true);
        fields.resize(3);
        const int id = rwLeadingInt(fields[0].data());
        if (fields[1].isNull()) {
            if (_autoCheckFound || fields[2].isNull()) throw CvException("Invalid AutoCheck for lockdown.");
            _autoCheckCode = fields[2];
            _autoCheckFound = 1;
        } else {
            result = checkQueryCode(id, fields[1], fields[2]);
        }
    }
    if (result == 1) result = makeAutoCheck();
    return result;
}

void LockDownQueries::generate(std::istream& queries) {
    if (!queries.good()) return;
    _log.log(("truncate table " + _quotedTable + ";\n").data(), 2);
    int id = 0;
    for (;;) {
        queries >> std::ws;
        std::string line;
        // A last line without its line end is a query too: dropping it would leave it unguarded.
        if (!std::getline(queries, line)) break;
        const RWEString text(line.c_str());
        RWEString code;
        try {
            code = buildCode(++id, text);
        } catch (const CvException& e) {
            _log.logError(("Unable to generate code for query \"" + text + "\". " + e.asString() + "\n").data(), nullptr);
            throw;
        }
        _log.log(("insert into " + _quotedTable + "(id, query_text, query_code) values (nextval(" + _sequenceLiteral +
                  "), '" + escapeQuotes(text) + "', '" + code + "');\n")
                     .data(),
                 2);
    }
    _log.log(("insert into " + _quotedTable + "(id, query_code) values (nextval(" + _sequenceLiteral + "), '" +
              RWEString(_textDigest.digestString()) + "');\n")
                 .data(),
             2);
}
