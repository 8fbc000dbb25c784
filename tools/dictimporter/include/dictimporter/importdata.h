// One remote server's share of a dictionary import: its dictionary read on the server's
// own thread (queryRemoteServer), then merged into the local dictionary on the parent's
// data-server connection (performImport) through stored procedures and two session tables.
#pragma once

#include <iosfwd>
#include <set>
#include <string>

#include "dictimporter/remoteserverdata.h"
#include "kitext/rwestring.h"

class CvRemoteServerConnection;
class CvRemoteServerDSConnection;
class CvXMLElement;
class CvXMLQuery;
class DSConnection;
class DSQueryResult;
class RWEStringCollection;

class CvEADDImportData {
  public:
    // `log`: the task log stream of this server's task.
    CvEADDImportData(const CvRemoteServerConnection& server, std::ostream& log);
    virtual ~CvEADDImportData();
    CvEADDImportData(const CvEADDImportData&) = delete;
    CvEADDImportData& operator=(const CvEADDImportData&) = delete;

    // Reads the remote dictionary into remoteData; `queried` once it returned normally.
    void queryRemoteServer(CvRemoteServerDSConnection& connection, bool withEquivalences);

    // In one transaction on `database`: the server type, technologies, common entities and
    // fields, then every module (skipped when its digest is recorded already) and its file
    // types; committed, and rolled back explicitly on any failure before the commit. Then
    // the equivalences per module, each kind in transactional batches, a refused batch
    // retried call by call. Failures are CvException; resultMessage holds the status text
    // afterwards.
    void performImport(DSConnection& database);

    // The "ReturnValue" of a procedure's reply; empty when absent and not mandatory,
    // otherwise procedureName + " returned NULL" / " returned no data" is raised.
    RWEString findReturnValue(CvXMLElement& reply, const RWEString& procedureName,
                              bool mandatory);
    // Fills entitySet with the root (first context holding it), its ancestors and its
    // descendants.
    void determineEntitySet(DSQueryResult& entities, const RWEString& rootEntity);
    // The digest of the module's entity and field rows: each row's values joined with a
    // unit separator, the rows of each kind sorted, hashed (64-bit FNV-1a) and cut to its
    // top 52 bits, so a double carries it exactly. Order and content of the values count.
    double computeHash(DSQueryResult& entities, DSQueryResult& fields);

    bool queried = false;
    bool restartClient = false;
    const CvRemoteServerConnection& server;
    std::ostream& log;
    RWEString resultMessage;
    CvEADDRemoteServerData remoteData;
    std::set<std::string> entitySet;  // the module's entities, emptied after each module

  private:
    void importModuleInfo(DSConnection& database, const RWEString& serverTypeId,
                          const RWEStringCollection& moduleRow, DSQueryResult& entities,
                          DSQueryResult& fields);
    RWEString importModule(DSConnection& database, const RWEString& serverTypeId,
                           const RWEStringCollection& moduleRow);
    RWEString importModuleVersion(DSConnection& database, const RWEString& moduleId,
                                  const RWEStringCollection& moduleRow);
    bool importModuleInstance(DSConnection& database, const RWEString& versionId,
                              RWEString& instanceId, double hash);
    void importModuleEntities(DSConnection& database, DSQueryResult& entities,
                              const RWEString& moduleId, const RWEString& versionId);
    void importModuleFieldDefs(DSConnection& database, DSQueryResult& rows,
                               const RWEString& moduleId, const RWEString& versionId,
                               const RWEString& mode);

    RWEString importServerType(DSConnection& database);
    void importTechnology(DSConnection& database);
    void importCommonEntities(DSConnection& database);
    void importCommonFieldDefs(DSConnection& database);
    void importModuleServerMap(DSConnection& database, const RWEString& instanceId);
    void importFileTypes(DSConnection& database, const RWEString& versionId);
    void importModuleEquivalences(DSConnection& database, const RWEString& serverTypeId,
                                  const RWEStringCollection& moduleRow,
                                  DSQueryResult& entities);
    void importModuleEntityEquivalences(DSConnection& database, const RWEString& versionId);
    void importModuleFieldEquivalences(DSConnection& database, const RWEString& versionId);

    struct EquivalenceKind;
    // One kind of equivalence of one module version: transactional batches of at most one
    // RequestBatch each; a refused batch is logged with the reason and its calls tried one
    // by one. The kind's warning goes to resultMessage only for a call refused alone.
    void importEquivalences(DSConnection& database, const RWEString& versionId,
                            const EquivalenceKind& kind);
    // Sends the query and drops the reply.
    void send(DSConnection& database, CvXMLQuery& query);
    // Sends one procedure call and answers its "ReturnValue".
    RWEString call(DSConnection& database, CvXMLQuery& query, const RWEString& procedure,
                   bool mandatory);
    bool inEntitySet(const RWEString& name) const;
    // Traces under the operation and writes the same line to the task log.
    void traceAndLog(const char* operation, const RWEString& message);
};
