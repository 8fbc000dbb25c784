// CvEDSOdbcRepository: the repository of type 5 ("EDSODBC"). It fills a package from one
// table of an outside database, named by the document's row of the view eds_odbc_doc_v
// (table, server or ODBC data source, user, password, database, frequency). The source is
// opened through the kit's ODBC module ("libodb6312d10g.so"), or through the Oracle module
// (our PostgreSQL path, the database that db_server names) when the database name is
// "Oracle", "Oracle8", "Oracle8i", "Oracle9" or "Oracle9i" in any letter case.
//
// One select per load, its names checked in the source's catalog: the time stamp (time
// series only, between the report's start and end, both included, bound as values), the key
// columns and the source columns of the fields. Every row whose key (and time) names a known
// instance (and time) of the scenario becomes one object with "instance_id", "tstamp_id"
// and the other fields; other rows are skipped silently, a row whose time stamp is null or
// no date-time with "Warning: Incorrect timestamp from database". A field without a source
// column is not selected and stays null; a null source value makes a null field.
//
// An empty password means the data source's own credentials (the service's odbc.ini). The
// password is never traced: "#####" stands in its place.
#pragma once

#include <vector>

#include "edsrepo/edsrepository.h"

class CvColumn;
class RWDBReader;
struct CvRowRef;

class CvEDSOdbcRepository : public CvEDSRepository {
  public:
    CvEDSOdbcRepository(CvPackage* package, int connectionPolicy);
    ~CvEDSOdbcRepository() override;

    // The base's preparation, then the source is opened (CvDBException when it cannot be).
    void prepare() override;
    // One connection for the call; answers the object list's entries.
    int read() override;
    CvRepository::Type type() const override { return EDSODBC; }

    // `columns` are the package's columns of the fields, in order.
    void readFromBuffer(RWDBReader& reader, RWOrdered& columns);
    // Each reads its values of the current row.
    bool getInstanceId(RWEString& id, RWDBReader& reader);
    bool getTimestampId(RWEString& id, RWDBReader& reader);
    void storeData(CvColumn& column, const CvRowRef& row, RWDBReader& reader);

    const RWEString& sourceTable() const { return tableName; }
    const RWEString& server() const { return dbServer; }
    const RWEString& user() const { return dbUser; }
    const RWEString& databaseName() const { return dbDatabase; }
    const RWDBDatabase& source() const { return sourceDatabase; }

  protected:
    void fetchDocumentInfo() override;
    void registerDataColumn(const RWEString& fieldName, const RWEString& edsColName,
                            int edsColPos) override;
    void registerPrimaryKey(const RWEString& colName, int colPos) override;
    void registerTimestamp(const RWEString& colName, int colPos) override;

  private:
    // What each field takes: its time id, its instance id, a selected source column, or
    // nothing (no source column: null).
    enum FieldKind { timeId, instanceId, sourceColumn, noColumn };
    std::vector<FieldKind> fieldKinds() const;

    RWDBDatabase sourceDatabase;
    RWEString tableName;
    RWEString dbServer;
    RWEString dbUser;
    RWEString dbPassword;
    RWEString dbDatabase;
    std::vector<RWEString> dataColumnNames;
    std::vector<RWEString> primaryKeyColumns;
    RWEString timestampColumn;
    bool odbcSource = true;  // opened through the ODBC module, else the Oracle module
};
