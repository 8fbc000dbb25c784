// The in-process XML query server: answers QUERY Type="DB" elements inside the calling
// program, as a data server would, through XMLQueryInterface.
//
//   <QUERY Type="DB">
//     <SET_VALUE Name="DB.DataSeparator" Value="|"/>    first character: the separator
//     <SET_VALUE Name="DB.DateTimeFormat" Value="..."/> the format of dates in results
//     <SET_VALUE Name="DB.ConnectionPolicy" Value="virgin"/>  run on a new connection
//     <TRANSACTION Action="begin|start|commit|rollback"/>
//     <SQL .../> <OSQL .../> <PROCEDURE .../> <BULKINSERT .../>   (see xmlfromquery.h)
//   </QUERY>
//
// Every SET_VALUE applies before the other children, for this and later queries. The answer
// is a RESPONSE with one child per executed child in document order: the request's answer,
// or an empty DATASET for a TRANSACTION. The first query opens the server's connection and
// later ones reuse it, so a transaction may span queries. A failed commit fails the query.
// A request whose text commits or rolls back ends the open transaction as a TRANSACTION
// element would; the server's idea of an open transaction follows the session's.
// Trace switches: CV_TRACE_XMLLOCAL, and DS_QUERYTRACE / DS_DATATRACE for queries and
// answers as the data-server client shows them.
#pragma once

#include "dbext/dbconnectiondef.h"
#include "dbext/xmlfromquery.h"
#include "kitext/smartptr.h"
#include "qiface/xmlqueryinterface.h"

// Where a local server's connections come from.
class ConnectionProviderInterface {
  public:
    virtual ~ConnectionProviderInterface();
    // Opens (or reopens) the connection that the getters return.
    virtual void newConnection() = 0;
    virtual RWDBDatabase& getDatabase() = 0;
    virtual RWDBConnection& getConnection() = 0;
};

class LocalXMLQueryServer : public XMLQueryInterface, public XMLFromQuery {
  public:
    // The provider is not owned and may be null (then no query can run).
    LocalXMLQueryServer(ConnectionProviderInterface* provider, const RWEString& name);
    // Rolls back a transaction left open.
    ~LocalXMLQueryServer() override;

    CvXMLElement* executeQuery(CvXMLElement& query) override;
    // '|' unless changed by DB.DataSeparator.
    char dataSeparator() override;

    void executeSetValue(CvXMLElement* setValue, CvXMLElement* response);
    void executeTransaction(CvXMLElement* transaction, CvXMLElement* response);
    // Opens a new connection from the provider when one is due.
    void intNewConnection();

  private:
    // Rolls back the open transaction; failures are ignored.
    void rollBackOpenTransaction();
    // Whether a transaction is open, as the session says (a request's text may begin or
    // end one).
    void followSessionTransaction() noexcept;

    ConnectionProviderInterface* _provider;
    char _separator = '|';
    int _newConnectionDue = 1;
    int _transactionOpen = 0;
};

// A local server that opens its own dedicated connections through the pool.
class LocalXMLQueryConnection : public DbConnectionDef,
                                public ConnectionProviderInterface,
                                public LocalXMLQueryServer {
  public:
    // policy: the pool's connection policy of newConnection (RWEDBManager: dedicated unless
    // given).
    LocalXMLQueryConnection(const DbConnectionDef& definition, const RWEString& name, int policy = 1);
    ~LocalXMLQueryConnection() override;

    void newConnection() override;
    // Only after newConnection succeeded (CvException otherwise).
    RWDBConnection& getConnection() override;
    RWDBDatabase& getDatabase() override;

  private:
    SmartPtr<RWDBConnection> _connection;
    SmartPtr<RWDBDatabase> _database;
    int _policy;
};
