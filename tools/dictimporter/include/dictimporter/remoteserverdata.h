// What the dictionary import reads of one remote server's data dictionary: eight selects
// sent through the local data server to the remote one, their replies kept whole, and the
// server's two enterprise system values.
#pragma once

#include "kitext/rwestring.h"
#include "kitext/smartptr.h"

class CvXMLElement;
class CvRemoteServerConnection;
class CvRemoteServerDSConnection;

class CvEADDRemoteServerData {
  public:
    explicit CvEADDRemoteServerData(const CvRemoteServerConnection& server);
    virtual ~CvEADDRemoteServerData();
    CvEADDRemoteServerData(const CvEADDRemoteServerData&) = delete;
    CvEADDRemoteServerData& operator=(const CvEADDRemoteServerData&) = delete;

    // Reads the server's dictionary: the system values, the server module and (when asked)
    // the equivalences first, any failure among them reported as "Remote server has not been
    // configured for Telvora Enterprise"; then the technologies, entities, field definitions
    // and file types. Failures are CvException.
    void queryRemoteServer(CvRemoteServerDSConnection& connection, bool withEquivalences);

    // The replies, each read as a DSQueryResult over XMLQueryResult::_TABLE1 with "|"; an
    // optional one stays empty when its table holds no row.
    SmartPtr<CvXMLElement> entities;
    SmartPtr<CvXMLElement> entityEquivalences;
    SmartPtr<CvXMLElement> fieldDefs;
    SmartPtr<CvXMLElement> fieldEquivalences;
    SmartPtr<CvXMLElement> serverModule;
    SmartPtr<CvXMLElement> technology;
    SmartPtr<CvXMLElement> fileTypes;
    const CvRemoteServerConnection& server;
    RWEString serverType;  // "EAServerType"
    RWEString modular;     // "EAModular"

    // The select texts, as sent.
    static const char* const entitySql;
    static const char* const entityEquivalenceSql;
    static const char* const fieldDefSql;
    static const char* const fieldEquivalenceSql;
    static const char* const serverModuleSql;
    static const char* const technologySql;
    static const char* const fileTypeSql;

    // True when CV_EADDIMP_DEBUG was set (read once, before any import thread starts).
    static bool tracing();

    // True when the reply carries at least one row of its first table.
    static bool holdsData(const CvXMLElement* reply);

  private:
    void querySystemValues(CvRemoteServerDSConnection& connection);
    void queryServerModule(CvRemoteServerDSConnection& connection);
    void queryEntityEquivalences(CvRemoteServerDSConnection& connection);
    void queryFieldEquivalences(CvRemoteServerDSConnection& connection);
    void queryTechnology(CvRemoteServerDSConnection& connection);
    void queryEntities(CvRemoteServerDSConnection& connection);
    void queryFieldDefs(CvRemoteServerDSConnection& connection);
    void queryFileTypes(CvRemoteServerDSConnection& connection);

    // Sends one select; the reply, null when none came.
    CvXMLElement* run(CvRemoteServerDSConnection& connection, const char* sql);
    // Runs the select into the member; a mandatory one without data raises the message
    // followed by the server's name, traced under the operation.
    void fill(CvRemoteServerDSConnection& connection, const char* operation, const char* sql,
              SmartPtr<CvXMLElement>& member, const char* missing);
};
