// ReportEngineDatabaseDetails: the database of a report run and the one in-process XML
// query connection the engine sends its own database requests through.
#pragma once

#include <memory>

#include "dbext/dbconnectiondef.h"
#include "kit/db.h"

class LocalXMLQueryConnection;
class XMLQueryInterface;

class ReportEngineDatabaseDetails : public DbConnectionDef {
  public:
    ReportEngineDatabaseDetails();
    ~ReportEngineDatabaseDetails() override;
    ReportEngineDatabaseDetails(const ReportEngineDatabaseDetails&) = delete;
    ReportEngineDatabaseDetails& operator=(const ReportEngineDatabaseDetails&) = delete;

    // The password argument is never stored: a non-empty one makes the definition take
    // the process's database password (DbConnectionDef::password).
    void setDatabase(const RWEString& sid, const RWEString& user, const RWEString& password);
    // Copies the definition's fields.
    void setDatabase(DbConnectionDef& def);

    // The query connection ("ReportEngine"), made on first use over a copy of the
    // definition as it is then; later calls answer the same object, later setDatabase
    // calls change nothing.
    XMLQueryInterface* xmlQueryInterface();
    // The connection and database the query connection holds; its database connection is
    // opened first when it has none yet.
    RWDBConnection& getConnection();
    RWDBDatabase& getDatabase();

  private:
    LocalXMLQueryConnection& queryConnection();
    LocalXMLQueryConnection& openQueryConnection();

    std::unique_ptr<LocalXMLQueryConnection> _query;
};
