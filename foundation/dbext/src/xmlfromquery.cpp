// XMLFromQuery: construction, the connection, dispatch of request elements and texts, and
// the SQL and OSQL requests.
#include "dbext/xmlfromquery.h"

#include <memory>
#include <vector>

#include "dbext/dbexception.h"
#include "dbext/dbparam.h"
#include "domtree/dataset.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kit/dbosql.h"
#include "kitext/exception.h"
#include "requestsavepoint.h"
#include "sysutil/timeval.h"
#include "xmlquerytrace.h"

namespace {

CvEnvironment traceLevel("CV_TRACE_XMLQUERY");
CvEnvironment timeLimit("CV_TIME_XMLQUERY");

// The builder of a request's answer; its classes take the request's ClassName, or "Table1".
std::unique_ptr<DataSetCreator> answerBuilder(XMLFromQuery& executor, CvXMLElement& request) {
    auto creator =
        std::make_unique<DataSetCreator>(executor.dataSeparator(), executor.content(), false);
    const RWEString name = executor.classnameFromQuery(request);
    creator->setDefaultClassName(name.isNull() ? RWEString("Table1") : name);
    return creator;
}

}  // namespace

namespace xmlquery {

int level() {
    return traceLevel.intValue();
}
int slowSeconds() {
    return timeLimit.intValue();
}
void trace(int at, const char* function, const RWCString& message) {
    if (traceLevel.intValue() >= at) CvTraceStatic::output(function, message.data());
}
void always(const char* function, const RWCString& message) {
    CvTraceStatic::output(function, message.data());
}
void reportSlow(const char* function, const RWCString& what, double seconds) {
    const int limit = slowSeconds();
    if (limit > 0 && seconds > limit)
        always(function, "Slow " + what + " took " + RWEString::format("%1.14G", seconds) + "s.");
}
RWCString text(const CvXMLElement& element) {
    return CvXMLio::writeToString(&element);
}
void check(const RWDBStatus& status) {
    if (!status.isValid() && status.errorCode() != RWDBStatus::endOfFetch)
        CvDBException::throwOnError(status);
}

void readValue(DbParam& param, const CvXMLElement& element, const char* kind,
               const RWEString& fallbackName) {
    try {
        param.valueFromString(element.getAttribute("Value"), element.getAttribute("Format"));
    } catch (const CvException& e) {
        RWEString where = RWEString(kind);
        RWEString name = element.getAttribute("Name");
        if (name.isNull()) name = fallbackName;
        if (!name.isNull()) where += " \"" + name + "\"";
        throw CvException("Invalid value of " + where + ": " + e.why());
    }
}

}  // namespace xmlquery

// ---- RequestSavepoint

RequestSavepoint::RequestSavepoint(const RWDBConnection& connection, const char* name)
    : _connection(connection), _name(name) {
    if (!_connection.inTransaction()) return;
    xmlquery::check(_connection.executeSql("SAVEPOINT " + _name).status());
    _active = true;
}

RequestSavepoint::~RequestSavepoint() {
    // A request whose text ended the transaction took the savepoint with it.
    if (!_active || !_connection.inTransaction()) return;
    try {
        _connection.executeSql("ROLLBACK TO SAVEPOINT " + _name + "; RELEASE SAVEPOINT " + _name);
    } catch (...) {
        // The request's own failure is the one reported.
    }
}

void RequestSavepoint::release() {
    if (!_active) return;
    _active = false;
    if (!_connection.inTransaction()) return;  // the request's text ended the transaction
    xmlquery::check(_connection.executeSql("RELEASE SAVEPOINT " + _name).status());
}

// ---- XMLFromQuery

const RWEString XMLFromQuery::_standardDateFormat("%Y/%m/%d");
const RWEString XMLFromQuery::_standardTimeFormat("%H:%M:%S");
const RWEString XMLFromQuery::_standardDateTimeFormat("%Y/%m/%d %H:%M:%S");

XMLFromQuery::XMLFromQuery(RWDBConnection& connection, const RWEString& name)
    : XMLFromQuery(connection, name, _standardDateTimeFormat) {}

XMLFromQuery::XMLFromQuery(RWDBConnection& connection, const RWEString& name,
                           const RWEString& dateTimeFormat)
    : _dateTimeFormat(dateTimeFormat), _name(name), _connection(connection) {}

XMLFromQuery::~XMLFromQuery() {
    clearConnection();
}

void XMLFromQuery::setConnection(RWDBConnection& connection) {
    xmlquery::trace(2, "XMLFromQuery::setConnection()", "");
    _connection = connection;
    _database = RWDBDatabase();
}

void XMLFromQuery::setConnection(RWDBConnection& connection, RWDBDatabase& database) {
    xmlquery::trace(2, "XMLFromQuery::setConnection()", "");
    _connection = connection;
    _database = database;
}

void XMLFromQuery::clearConnection() {
    try {
        _connection = RWDBConnection();
        _database = RWDBDatabase();
    } catch (...) {
        xmlquery::always("XMLFromQuery::clearConnection()", "Error clearing connection.");
    }
}

RWDBDatabase& XMLFromQuery::database() {
    if (_database.status().errorCode() == RWDBStatus::notInitialized) {
        xmlquery::trace(2, "XMLFromQuery::database()", "reinit db.");
        _database = _connection.database();
    }
    return _database;
}

CvXMLElement* XMLFromQuery::fetchXML(CvXMLElement* request) {
    if (!request) throw CvException("XMLFromQuery::fetchXML(): no request element");
    if (xmlquery::level() >= 2)
        xmlquery::always("XMLFromQuery::fetchXML()", xmlquery::text(*request));
    const RWEString& name = request->getNodeName();
    try {
        if (name == "PROCEDURE") return executeProc(*request);
        if (name == "SQL") return executeSQL(*request);
        if (name == "OSQL") return executeOSQL(*request);
        if (name == "BULKINSERT") return executeBulkInsert(*request);
    } catch (CvException& e) {
        e.traceMessage("XMLFromQuery::fetchXML()");
        throw;
    }
    CvException e("Oracle query, unrecognized Input Element: " + name);
    e.originator(_name);
    e.traceMessage("XMLFromQuery::fetchXML()");
    throw e;
}

namespace {
// The parsed request, or CvException with the parser's message.
std::unique_ptr<CvXMLElement> parsed(const RWEString& text) {
    RWEString error;
    std::unique_ptr<CvXMLElement> request(CvXMLio::elementFromString(text, &error));
    if (!request) throw CvException("XML Parse failed: " + error);
    return request;
}
}  // namespace

CvXMLElement* XMLFromQuery::fetchXML(const RWEString& text) {
    xmlquery::trace(3, "XMLFromQuery::fetchXML(const RWEString&)", "");
    return fetchXML(parsed(text).get());
}

RWEString XMLFromQuery::fetchXMLString(CvXMLElement* request) {
    xmlquery::trace(3, "XMLFromQuery::fetchXMLString(CvXMLElement*)", "");
    const std::unique_ptr<CvXMLElement> answer(fetchXML(request));
    return CvXMLio::writeToString(answer.get());
}

RWEString XMLFromQuery::fetchXMLString(const RWEString& text) {
    xmlquery::trace(3, "XMLFromQuery::fetchXMLString(const RWEString&)", "");
    return fetchXMLString(parsed(text).get());
}

char XMLFromQuery::dataSeparator() {
    return '\t';
}

DataContent::Content XMLFromQuery::content() {
    return DataContent::BOTH;
}

RWEString XMLFromQuery::sqlFromQuery(CvXMLElement& request) {
    RWEString sql = request.getAttribute("Query");
    xmlquery::trace(1, "XMLFromQuery::sqlFromQuery", sql);
    return sql;
}

RWEString XMLFromQuery::classnameFromQuery(CvXMLElement& request) {
    return request.getAttribute("ClassName");
}

CvXMLElement* XMLFromQuery::executeSQL(CvXMLElement& request) {
    return runSQL(request, false)->generateElement();
}

RWEString XMLFromQuery::executeSQLText(CvXMLElement& request) {
    return runSQL(request, true)->generateData(-1);
}

std::unique_ptr<DataSetCreator> XMLFromQuery::runSQL(CvXMLElement& request, bool asText) {
    xmlquery::trace(3, "XMLFromQuery::executeSQL", "");
    std::unique_ptr<DataSetCreator> creator = answerBuilder(*this, request);
    // Rows written into the answer's text as they are read, not kept.
    if (asText) creator->setRowsAsText();
    Stopwatch watch(1);
    RWEString sql;
    try {
        sql = sqlFromQuery(request);
        RequestSavepoint savepoint(_connection, kRequestSavepoint);
        {
            // Rows are read as the server sends them: the client holds one row at a time
            // besides the answer being built.
            RWDBResult result = _connection.executeSqlRows(sql);
            xmlquery::check(result.status());
            getTables(*creator, result);
            // What the answer did not read (and any statement after it) is read now.
            for (;;) {
                const RWDBStatus::ErrorCode code = result.table().status().errorCode();
                if (code == RWDBStatus::endOfFetch || code == RWDBStatus::notInitialized) break;
            }
            xmlquery::check(result.status());
        }
        savepoint.release();
    } catch (CvException& e) {
        e.context("XMLFromQuery::executeSQL");
        xmlquery::always("XMLFromQuery::executeSQL", e.asString() + "while executing SQL:\n" + sql);
        throw;
    } catch (...) {
        xmlquery::always("XMLFromQuery::executeSQL", "Exception while executing SQL:\n" + sql);
        throw;
    }
    xmlquery::reportSlow("XMLFromQuery::executeSQL", "Query", watch.stop());
    return creator;
}

DbParam* XMLFromQuery::getBind(CvXMLElement& bind) {
    const RWEString type = bind.getAttribute("Type");
    std::unique_ptr<DbParam> p(DbParam::createOSql(DbParam::typeFromString(type)));
    if (!p) throw CvException("Unrecognised procedure argument type.");
    xmlquery::readValue(*p, bind, "BIND");
    xmlquery::trace(1, "XMLFromQuery::getArg()", p->valueAsString());
    return p.release();
}

CvXMLElement* XMLFromQuery::executeOSQL(CvXMLElement& request) {
    xmlquery::trace(3, "XMLFromQuery::executeOSQL", "");
    const std::unique_ptr<DataSetCreator> creator = answerBuilder(*this, request);
    Stopwatch watch(1);
    RWEString sql;
    try {
        sql = sqlFromQuery(request);
        RequestSavepoint savepoint(_connection, kRequestSavepoint);
        // The values are read when the statement executes: they outlive it.
        std::vector<std::unique_ptr<DbParam>> binds;
        {
            RWDBOSql statement(sql, RWDBOSql::Query);
            int position = 0;
            while (CvXMLElement* bind = request.getElement(position, "BIND")) {
                std::unique_ptr<DbParam> p(getBind(*bind));
                p->addToQuery(statement);
                binds.push_back(std::move(p));
            }
            statement.execute(_connection);
            xmlquery::check(statement.status());
            getOSqlResults(*creator, statement);
        }
        savepoint.release();
    } catch (CvException& e) {
        if (xmlquery::level() > 0) e.context(xmlquery::text(request));
        e.context("XMLFromQuery::executeOSQL");
        xmlquery::always("XMLFromQuery::executeOSQL", e.asString());
        throw;
    } catch (...) {
        xmlquery::always("XMLFromQuery::executeOSQL", "Exception while executing OSQL:\n" + sql);
        throw;
    }
    watch.stop();
    return creator->generateElement();
}
