// CvEDSRepository: the base of the repositories that fill a package from an external data
// source ("EDS") document described in the system database.
//
// A load runs prepare (a pooled or "virgin" connection; the subclass's document row; the
// entity tree above EntityId in the reporting context; the document's key, data and
// time-stamp columns, handed to the subclass; the scenario's maps), the subclass's read,
// and postop (maps, tables and connection released; the configuration stays).
//
// The maps of the scenario (task): instanceMap from the key text (the key columns' values
// joined by "|" in ordinal order) to the instance id, read by one select that joins each key
// table once and the scenario's instance table once per level of the entity tree; timeMap
// from the time stamp to its id. With UsingBusyHour the busy-hour tables are read and the
// report frequency becomes the busy-hour frequency (cv_frequency tag 'H').
//
// Dictionary-supplied table and column names go into the selects only after a catalog
// check (RWDBSelector); a name the catalog lacks fails the load naming it.
//
// Trace switches: CVG_EDS_TRACE (level), CVG_SQL_TRACE (statements).
#pragma once

#include <map>
#include <unordered_map>
#include <vector>

#include "dbext/dbconnectiondef.h"
#include "gwmodel/repository.h"
#include "kit/collections.h"
#include "kit/db.h"
#include "kit/time.h"
#include "kitext/smartptr.h"

class RWDBConnection;
class RWDBCriterion;

class CvEDSRepository : public CvRepository {
  public:
    struct RWEStringHash {
        size_t operator()(const RWEString& s) const { return s.hash(); }
    };
    // The kit's hash of a date-time: its milliseconds folded to 32 bits.
    struct RWEDateTimeHash {
        size_t operator()(const RWDateTime& t) const {
            const auto ms = static_cast<uint64_t>(t.milliSeconds());
            return static_cast<size_t>(static_cast<uint32_t>(ms ^ (ms >> 32)));
        }
    };
    using InstanceMap = std::unordered_map<RWEString, RWEString, RWEStringHash>;
    using TimeMap = std::unordered_map<RWDateTime, RWEString, RWEDateTimeHash>;

    // The document id is the package name behind its last "_"; a name without one raises
    // CvException "Badly formed package name: " followed by the name.
    CvEDSRepository(CvPackage* package, int connectionPolicy);
    ~CvEDSRepository() override;

    // Adds "EDS Document: " and the document name to a failure's context.
    int load(CvThrCompletion* completion) override;
    // The field names, in call order.
    void addField(const RWEString& name, const CvNamedValuePairs& pairs) override;
    // The base's keys, then "SID", "User", "Password", "EntityId", "IsTimeSeries", "TaskId",
    // "StartTime", "EndTime" (ISO 8601, local), "FrequencyId", "ConnectionPolicy" ("virgin"
    // or "pooled", any letter case) and "UsingBusyHour".
    void configure(const CvNamedValuePairs& pairs) override;
    // REPOSITORY/CLASS with Type, Name, SID, User, Password (as configured; "#####" with
    // hidePassword non-zero), EntityId, TaskId, and a DATAMEMBER per field.
    void xmlSchema(CvXMLElement* parent, int hidePassword) override;
    void prepare() override;
    void postop() override;
    int read() override = 0;

    virtual CvRepository::Type type() const = 0;

    const RWEString& documentId() const { return edsId; }
    const RWEString& document() const { return documentName; }
    const InstanceMap& instances() const { return instanceMap; }
    const TimeMap& times() const { return timeMap; }
    const std::vector<int>& entityTreeIds() const { return entityTree; }
    int frequency() const { return frequencyId; }
    // 1 a connection of its own ("virgin"), 0 a pooled one.
    int policy() const { return connectionPolicy; }

  protected:
    virtual void fetchDocumentInfo() = 0;
    virtual void registerDataColumn(const RWEString& fieldName, const RWEString& edsColName,
                                    int edsColPos) = 0;
    virtual void registerPrimaryKey(const RWEString& colName, int colPos) = 0;
    virtual void registerTimestamp(const RWEString& colName, int colPos) = 0;

    void fetchEdsId();
    void connectDB();
    void disconnectDB();
    void fetchEntityTree();
    void fetchPrimaryKeys();
    void fetchEdsDataColumns();
    void fetchTimeStampColumn();
    // The one table object of that table for the entity; the entity must be in the tree.
    RWDBTable& lookupTable(const RWEString& tableName, int id);
    void relateTables(RWDBCriterion& criterion);
    void buildInstanceMap();
    void buildTimeMap();
    void fixBHReportFrequency();

    // A trace line to the log user's error stream, else to the trace output.
    void edsTrace(const char* function, const RWEString& text) const;
    // Traces a statement's text when statements are traced.
    void traceStatement(const char* function, const RWCString& text) const;
    // Empties the maps, tables and tree.
    void clearScenario();

    RWEString edsId;
    RWEString taskId;
    RWEString documentName;
    DbConnectionDef connectionDef;
    RWEString password;  // as configured, for the written definition
    RWOrdered fields;    // owned RWCollectableStrings
    InstanceMap instanceMap;
    TimeMap timeMap;
    SmartPtr<RWDBConnection> connection;
    RWDBDatabase database;
    RWDateTime startTime;
    RWDateTime endTime;
    int entityId = -1;
    int documentFrequencyId = -1;
    int frequencyId = -1;
    int isTimeSeries = 0;
    int connectionPolicy;
    int usingBusyHour = 0;
    std::vector<int> entityTree;
    std::multimap<int, RWDBTable> entityTables;  // in insertion order per id
    std::unordered_map<RWEString, RWDBTable, RWEStringHash> tableCache;
    std::vector<RWEString> keyTableColumns;
    std::vector<RWDBTable> keyTables;
};
