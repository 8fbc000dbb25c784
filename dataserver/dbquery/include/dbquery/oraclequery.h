// OracleQuery: one database request of a client. Its child elements run in document
// order on the client's own connection (the client's ConnectionContextItem for the
// definition): SQL, CLASS (a SELECT built from its members, filter and sort), OSQL with
// BIND values, PROCEDURE with ARGs, BULKINSERT and TRANSACTION begin/start, commit and
// rollback. Each element adds one result text (an empty DATASET for a TRANSACTION).
//
// The connection's own lock is held over the element loop, so one client's concurrent
// requests never interleave; cancellation is honoured between elements. A failing request
// that both began and ended a transaction rolls it back; any other leaves the transaction
// to the client (each element runs under a savepoint, so an open transaction stays usable).
//
// Trace level: the largest of "Trace.All", "Trace.DataQuery", "Trace.OracleQuery" (3 adds
// the DBMS_OUTPUT lines of the session after each element); time switch "Trace.Time" or
// "Trace.OracleQueryTime".
#pragma once

#include "dbext/dbconnectiondef.h"
#include "dbext/xmlfromquery.h"
#include "hubcore/dataquery.h"
#include "kitext/rwestring.h"

class ConnectionContextItem;
class DataServerContext;

class OracleQuery : public DataQuery, public XMLFromQuery {
  public:
    OracleQuery(const DbConnectionDef& definition, const RWEString& type);
    OracleQuery(const OracleQuery& other);
    OracleQuery& operator=(const OracleQuery&) = delete;
    ~OracleQuery() override;

    // "<type>.DateTimeFormat" and "<type>.ConnectionPolicy" ("virgin": a newly opened
    // connection for the client's item), then the base settings.
    void setValues() override;
    // The cache identity (a QueryKey): the whole normalised request in document order, the
    // data separator and the content kind; past the key's text bound its SHA-256 digest
    // instead. A request holding PROCEDURE,
    // BULKINSERT or TRANSACTION, or one of a client whose item is in a transaction, is
    // marked not to be cached.
    RWEString id(DataServerContext& context) override;
    using DataQuery::id;
    char dataSeparator() override;
    int run(DataServerContext& context) override;
    DataQuery* copy() const override;
    // Attributes moved to text, parameter references expanded (those named like
    // credentials or keys become empty texts), then the base normalisation.
    void normalizeQuery() override;

    DataContent::Content content() override;
    RWEString sqlFromQuery(CvXMLElement& request) override;
    DbParam* getArg(CvXMLElement& arg) override;
    DbParam* getArg(CvXMLElement& arg, RWDBColumn& column) override;
    DbParam* getBind(CvXMLElement& bind) override;

    // The client's item for the definition, made when missing (the context owns it).
    ConnectionContextItem* getConnectionContext(DataServerContext& context);
    void executeTransaction(CvXMLElement& transaction, ConnectionContextItem& item);
    // After a failure: rolls back when the request began and ended the transaction.
    void rollbackTransactions(ConnectionContextItem& item);
    // The session's DBMS_OUTPUT lines so far; never throws.
    RWCString getDBMS_OUTPUT();

    const DbConnectionDef& definition() const { return _definition; }
    int freshConnection() const { return _freshConnection; }

    // Whether a parameter of that name substitutes as the empty text into request texts
    // (names holding PASSWD, PASSWORD, SECRET or KEY, any case).
    static bool isHiddenParameterName(const RWCString& name);

  private:
    void executeElement(CvXMLElement& element);

    DbConnectionDef _definition;
    int _freshConnection = 0;
};
