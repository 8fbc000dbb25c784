#include "dbquery/oraclequery.h"

#include <cctype>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "dbext/dbexception.h"
#include "dbext/dbmanager.h"
#include "dbext/dbparam.h"
#include "domtree/xmlio.h"
#include "hubcore/connectioncontextitem.h"
#include "hubcore/dscontext.h"
#include "kit/db.h"
#include "kit/thread.h"
#include "kitext/clienttext.h"
#include "kitext/exception.h"
#include "paramsets/configuration.h"
#include "paramsets/parameter.h"
#include "paramsets/tracelevel.h"
#include "sysutil/timeval.h"
#include "tracelog/trace.h"

namespace {

ParameterTraceLevel queryTrace("Trace.DataQuery", "Trace.OracleQuery");
ParameterTraceLevel timeTrace(TraceParameters{"Trace.Time", "Trace.OracleQueryTime"});

void trace(const char* function, const RWCString& message) {
    CvTraceStatic::output(function, message.data());
}

RWDBConnection& emptyConnection() {
    static RWDBConnection none;
    return none;
}

bool same(const RWCString& a, const char* b) {
    return a.compareTo(b, RWCString::ignoreCase) == 0;
}

// The elements whose texts the query uses: attributes moved into text, then expanded.
const char* const kTextElements[] = {"CLASS.DATAMEMBER", "CLASS.FILTER", "CLASS.SORT", "SQL", "PROCEDURE.ARG"};

// The list of child names that adds none of them.
const char* kNoNames[] = {""};

// Whether the name is a table: identifiers (plain or double-quoted) joined by full stops.
bool isTableName(const std::string& name) {
    size_t i = 0;
    const size_t n = name.size();
    if (n == 0) return false;
    for (;;) {
        if (i < n && name[i] == '"') {
            ++i;
            size_t start = i;
            for (;;) {
                if (i >= n) return false;
                if (name[i] == '"') {
                    if (i + 1 < n && name[i + 1] == '"') {
                        i += 2;
                        continue;
                    }
                    break;
                }
                ++i;
            }
            if (i == start) return false;
            ++i;
        } else {
            const auto first = static_cast<unsigned char>(i < n ? name[i] : 0);
            if (!(std::isalpha(first) || first == '_')) return false;
            while (i < n) {
                const auto c = static_cast<unsigned char>(name[i]);
                if (!(std::isalnum(c) || c == '_' || c == '$')) break;
                ++i;
            }
        }
        if (i == n) return true;
        if (name[i] != '.') return false;
        ++i;
    }
}

// Replaces the PARAMETER children (at any depth) whose names must not be read back by a
// client with nothing.
void dropHiddenParameters(CvXMLElement& element) {
    for (int i = element.getChildCount() - 1; i >= 0; --i) {
        auto* child = dynamic_cast<CvXMLElement*>(element.getChildNode(i));
        if (!child) continue;
        if (child->getNodeName() == "PARAMETER" &&
            OracleQuery::isHiddenParameterName(child->getCharacterDataString())) {
            delete element.removeChild(child);
            continue;
        }
        dropHiddenParameters(*child);
    }
}

// Holds the connection's own lock.
class ConnectionLock {
  public:
    explicit ConnectionLock(RWDBConnection& connection) : _connection(connection) { _connection.acquire(); }
    ~ConnectionLock() { _connection.release(); }
    ConnectionLock(const ConnectionLock&) = delete;
    ConnectionLock& operator=(const ConnectionLock&) = delete;

  private:
    RWDBConnection& _connection;
};

// The executor's connection for the duration of a run.
class ExecutorConnection {
  public:
    ExecutorConnection(XMLFromQuery& executor, RWDBConnection& connection, RWDBDatabase& database)
        : _executor(executor) {
        _executor.setConnection(connection, database);
    }
    ~ExecutorConnection() { _executor.clearConnection(); }
    ExecutorConnection(const ExecutorConnection&) = delete;
    ExecutorConnection& operator=(const ExecutorConnection&) = delete;

  private:
    XMLFromQuery& _executor;
};

}  // namespace

OracleQuery::OracleQuery(const DbConnectionDef& definition, const RWEString& type)
    : DataQuery(type), XMLFromQuery(emptyConnection(), "DataServer"), _definition(definition) {}

OracleQuery::OracleQuery(const OracleQuery& other)
    : DataQuery(other),
      XMLFromQuery(emptyConnection(), other.name(), other.dateTimeFormat()),
      _definition(other._definition),
      _freshConnection(other._freshConnection) {}

OracleQuery::~OracleQuery() = default;

bool OracleQuery::isHiddenParameterName(const RWCString& name) {
    const RWCString upper = toUpper(name);
    for (const char* word : {"PASSWD", "PASSWORD", "SECRET", "KEY"})
        if (upper.contains(word)) return true;
    return false;
}

DataQuery* OracleQuery::copy() const {
    return new OracleQuery(*this);
}

void OracleQuery::setValues() {
    const RWEString P = queryType() + ".";
    if (Parameter* p = configuration().parameter(P + "DateTimeFormat", 0, 1))
        dateTimeFormat(p->valueAsString(nullptr));
    if (Parameter* p = configuration().parameter(P + "ConnectionPolicy", 0, 1))
        if (same(p->valueAsString(nullptr), "virgin")) _freshConnection = 1;
    DataQuery::setValues();
}

void OracleQuery::normalizeQuery() {
    static const char* const attributes[][2] = {{"CLASS.DATAMEMBER", "Name"},
                                                {"CLASS.FILTER", "Name"},
                                                {"CLASS.SORT", "Name"},
                                                {"SQL", "Query"},
                                                {"PROCEDURE.ARG", "Value"}};
    for (const auto& pair : attributes) attributeToCDATA(_request, pair[0], pair[1]);
    for (const char* path : kTextElements) {
        expandElementParameters(path);
        RWOrdered elements;
        _request.getNamedElements(elements, path);
        for (size_t i = 0; i < elements.entries(); ++i) dropHiddenParameters(*static_cast<CvXMLElement*>(elements[i]));
    }
    DataQuery::normalizeQuery();
}

RWEString OracleQuery::id(DataServerContext& context) {
    // Requests with side effects, and every request inside an open transaction, are run
    // each time: their answer is not the database's state for anyone else.
    for (const char* kind : {"PROCEDURE", "BULKINSERT", "TRANSACTION"})
        if (_request.getNamedElement(kind)) noCache(1);
    if (auto* item = dynamic_cast<ConnectionContextItem*>(
            context.findContextItem(ConnectionContextItem::staticId(_definition))))
        if (item->inTransaction()) noCache(1);

    const RWEString defined = definedId();
    if (!defined.isNull()) return defined;
    QueryKey id;
    // The request element, then every element below it in document order, each closed
    // so that nesting counts.
    auto walk = [&](auto& self, CvXMLElement& element) -> void {
        idFromElement(id, &element, kNoNames);
        for (int i = 0; i < element.getChildCount(); ++i)
            if (auto* child = dynamic_cast<CvXMLElement*>(element.getChildNode(i))) {
                id += '<';
                self(self, *child);
                id += '>';
            }
    };
    walk(walk, _request);
    id.addPart(std::string(1, dataSeparator()));
    id += static_cast<char>(content());
    return id.take();
}

char OracleQuery::dataSeparator() {
    return DataQuery::dataSeparator();
}

DataContent::Content OracleQuery::content() {
    return DataContent::contentFromString(_request.getAttribute("Content"));
}

ConnectionContextItem* OracleQuery::getConnectionContext(DataServerContext& context) {
    if (!context.findContextItem(ConnectionContextItem::staticId(_definition)) && queryTrace.level() >= 2)
        trace("OracleQuery::getConnectionContext()", "Context not found. creating.");
    return ConnectionContextItem::findOrAdd(context, _definition, _freshConnection);
}

int OracleQuery::run(DataServerContext& context) {
    const char* const function = "OracleQuery::run(..)";
    if (queryTrace.level() >= 1) trace("OracleQuery::run()", kitext::loggedText(specifier()));
    ConnectionContextItem* item = nullptr;
    try {
        item = getConnectionContext(context);
        ConnectionContextItem::ConnectionHandle handle = item->connectionHandle();
        RWDBConnection& connection = handle.connection();
        ConnectionLock lock(connection);
        ExecutorConnection bound(*this, connection, handle.database());
        // The request's bulk inserts count their rows against its share while they run.
        struct Metered {
            XMLFromQuery& query;
            Metered(XMLFromQuery& q, BulkMeter* meter) : query(q) { query.bulkMeter(meter); }
            ~Metered() { query.bulkMeter(nullptr); }
        } metered(*this, context.requestMeter());
        for (int i = 0; i < _request.getChildCount(); ++i) {
            auto* element = dynamic_cast<CvXMLElement*>(_request.getChildNode(i));
            if (!element) continue;
            // A session that was lost is reported before anything else runs on it.
            if (!connection.isValid()) {
                CvDBException::throwOnError(connection.status());
                throw CvDBException(RWCString("Database connection lost"));
            }
            const RWEString& name = element->getNodeName();
            if (name == "TRANSACTION") {
                executeTransaction(*element, *item);
            } else if (name == "PROCEDURE" || name == "OSQL" || name == "SQL" || name == "CLASS" ||
                       name == "BULKINSERT") {
                executeElement(*element);
            } else {
                CvException e(queryType() + " query, unrecognized Input Element: " + name);
                e.originator("DataServer");
                throw e;
            }
            rwServiceCancellation();
            if (queryTrace.level() >= 3) trace(function, "get_line results: " + getDBMS_OUTPUT());
        }
    } catch (CvException& e) {
        trace(function, kitext::loggedText(e.asString()));
        if (item) rollbackTransactions(*item);
        throw;
    } catch (std::exception& e) {
        trace(function, kitext::loggedText(RWEString(e.what())));
        if (item) rollbackTransactions(*item);
        throw;
    } catch (...) {
        trace(function, "Unknown exception.");
        if (item) rollbackTransactions(*item);
        throw;
    }
    return 1;
}

void OracleQuery::executeElement(CvXMLElement& element) {
    const RWEString& name = element.getNodeName();
    const bool traced = queryTrace.level() >= 1;
    std::unique_ptr<CvXMLElement> answer;
    if (name == "PROCEDURE") {
        const RWEString procedure = element.getAttribute("Name");
        if (traced) trace("OracleQuery::executeProc(..)", kitext::loggedText(procedure));
        answer.reset(executeProc(element));
        if (traced) trace("OracleQuery::executeProc(..)", procedure + " complete");
    } else if (name == "OSQL") {
        if (traced) trace("OracleQuery::executeOSQL(..)", kitext::loggedText(sqlFromQuery(element)));
        answer.reset(executeOSQL(element));
        if (traced) trace("OracleQuery::executeOSQL(..)", "complete");
    } else if (name == "BULKINSERT") {
        if (traced) trace("OracleQuery::executeBulkInsert(..)", "");
        Stopwatch watch(1);
        answer.reset(executeBulkInsert(element));
        if (timeTrace.level() > 0)
            trace("OracleQuery::executeBulkInsert()",
                  RWEString::format("entire execution (seconds): %.5lf", watch.stop()));
        if (traced) trace("OracleQuery::executeBulkInsert(..)", "complete");
    } else {
        if (traced) trace("OracleQuery::executeSQL(..)", kitext::loggedText(sqlFromQuery(element)));
        Stopwatch watch(1);
        // The answer's text is made directly: the same text as the element's, without
        // the element.
        RWEString text = executeSQLText(element);
        if (timeTrace.level() > 0)
            trace("OracleQuery::executeSQL()", RWEString::format("entire execution (seconds): %.5lf", watch.stop()));
        if (traced) trace("OracleQuery::executeSQL(..)", "complete");
        _data.append(std::move(text));
        return;
    }
    _data.append(CvXMLio::writeToString(answer.get()));
}

RWEString OracleQuery::sqlFromQuery(CvXMLElement& request) {
    const RWEString& name = request.getNodeName();
    if (name == "SQL") {
        const RWEString sql = stringFromElement(&request);
        if (sql.isNull()) throw CvException("No SQL query specified");
        return sql;
    }
    if (name == "OSQL") {
        const RWEString sql = XMLFromQuery::sqlFromQuery(request);
        if (sql.isNull()) throw CvException("No SQL query specified");
        return sql;
    }
    RWEString sql = "SELECT ";
    RWOrdered members;
    request.getNamedElements(members, "DATAMEMBER");
    if (members.isEmpty()) {
        sql += " * ";
    } else {
        for (size_t i = 0; i < members.entries(); ++i) {
            const RWEString member = stringFromElement(static_cast<CvXMLElement*>(members[i]));
            if (member.isNull()) throw CvException("Invalid query - no expression in DATAMEMBER");
            if (i > 0) sql += ",";
            sql += member;
        }
    }
    const RWEString table = request.getAttribute("Name");
    if (table.isNull()) throw CvException("Invalid query - Table not specified");
    // The table is a name, never a statement of its own.
    if (!isTableName(table.str())) throw CvException("Invalid query - not a table name: " + kitext::loggedText(table));
    sql += " FROM " + table;
    if (CvXMLElement* filter = request.getNamedElement("FILTER")) {
        const RWEString text = stringFromElement(filter);
        if (text.isNull()) throw CvException("Invalid query - empty FILTER expression");
        sql += " WHERE " + text;
    }
    if (CvXMLElement* sort = request.getNamedElement("SORT")) {
        const RWEString text = stringFromElement(sort);
        if (text.isNull()) throw CvException("Invalid query - empty SORT expression");
        sql += " ORDER BY " + text;
    }
    return sql;
}

// The executor reads an argument's value from its Value attribute (with its Format): an
// element with a text (its substituted Value, or its own text) is handed over as a copy
// whose Value is that text, so that a parameter reference arrives as its value.
DbParam* OracleQuery::getArg(CvXMLElement& arg) {
    const RWEString text = stringFromElement(&arg);
    if (text.isNull()) return XMLFromQuery::getArg(arg);
    CvXMLElement copy(arg);
    copy.setAttribute("Value", text, 1);
    return XMLFromQuery::getArg(copy);
}

DbParam* OracleQuery::getArg(CvXMLElement& arg, RWDBColumn& column) {
    const RWEString text = stringFromElement(&arg);
    if (text.isNull()) return XMLFromQuery::getArg(arg, column);
    CvXMLElement copy(arg);
    copy.setAttribute("Value", text, 1);
    return XMLFromQuery::getArg(copy, column);
}

DbParam* OracleQuery::getBind(CvXMLElement& bind) {
    const RWEString text = stringFromElement(&bind);
    if (text.isNull()) return XMLFromQuery::getBind(bind);
    CvXMLElement copy(bind);
    copy.setAttribute("Value", text, 1);
    return XMLFromQuery::getBind(copy);
}

void OracleQuery::executeTransaction(CvXMLElement& transaction, ConnectionContextItem& item) {
    const RWEString action = transaction.getAttribute("Action");
    const bool traced = queryTrace.level() >= 1;
    if (traced) trace("OracleQuery::executeTransaction(..)", kitext::loggedText(action));
    if (same(action, "begin") || same(action, "start"))
        item.beginTransaction();
    else if (same(action, "commit"))
        item.commitTransaction();
    else if (same(action, "rollback"))
        item.rollbackTransaction();
    else
        throw CvException("unrecognised transaction command: " + kitext::loggedText(action));
    CvXMLElement empty(nullptr, "DATASET");
    _data.append(CvXMLio::writeToString(&empty));
    if (traced) trace("OracleQuery::executeTransaction(..)", "complete");
}

void OracleQuery::rollbackTransactions(ConnectionContextItem& item) {
    try {
        if (!item.inTransaction()) return;
        bool work = false, began = false, ended = false;
        for (int i = 0; i < _request.getChildCount(); ++i) {
            auto* element = dynamic_cast<CvXMLElement*>(_request.getChildNode(i));
            if (!element) continue;
            const RWEString& name = element->getNodeName();
            if (name == "TRANSACTION") {
                const RWEString action = element->getAttribute("Action");
                began = began || same(action, "begin") || same(action, "start");
                ended = ended || same(action, "commit") || same(action, "end");
            } else if (name == "SQL" || name == "OSQL" || name == "BULKINSERT" || name == "PROCEDURE" ||
                       name == "CLASS") {
                work = true;
            }
        }
        if (!(work && began && ended)) return;
        trace("OracleQuery::rollbackTransactions()", "Rolling back transaction");
        item.rollbackTransaction();
    } catch (CvException& e) {
        // The request's own failure is the one the client gets.
        trace("OracleQuery::rollbackTransactions()", e.asString());
    } catch (std::exception& e) {
        trace("OracleQuery::rollbackTransactions()", e.what());
    }
}

RWCString OracleQuery::getDBMS_OUTPUT() {
    RWCString text;
    try {
        RWDBConnection& session = connection();
        RWDBStoredProc proc = RWEDBManager::storedProc("DBMS_OUTPUT.GET_LINE", session);
        RWCString line;
        int status = 0;
        proc << &line << &status;
        while (status == 0) {
            RWDBResult result = proc.execute(session);
            if (!result.status().isValid()) CvDBException::throwOnError(result.status());
            const RWDBStatus fetched = proc.fetchReturnParams();
            if (!fetched.isValid()) CvDBException::throwOnError(fetched);
            if (status != 0) break;
            if (!text.isNull()) text += "\n";
            text += line;
        }
    } catch (CvException& e) {
        if (!text.isNull()) text += "\n";
        text += "DBMS_OUTPUT.GET_LINE failed: ";
        text += e.why();
    } catch (std::exception& e) {
        if (!text.isNull()) text += "\n";
        text += "DBMS_OUTPUT.GET_LINE failed: ";
        text += e.what();
    }
    return text;
}
