// The EDS ODBC repository: one table of an outside database read with one select.
#include "edsrepo/edsodbcrepository.h"

#include <string.h>

#include <algorithm>

#include "dbext/dbexception.h"
#include "dbext/dbmanager.h"
#include "edsrepo/isodatetime.h"
#include "formula/value.h"
#include "gwmodel/attributes.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "gwmodel/segments.h"
#include "kit/dbselector.h"
#include "kit/thread.h"
#include "kitext/exception.h"
#include "tracelog/trace.h"

namespace {

CvEnvironment EDSTRACE("CVG_EDS_TRACE");
CvEnvironment SQLTRACE("CVG_SQL_TRACE");

// The kit's ODBC access module.
constexpr const char* kOdbcLibrary = "libodb6312d10g.so";

const RWCString& fieldName(const RWOrdered& fields, size_t i) {
    return *static_cast<const RWCollectableString*>(fields[i]);
}

}  // namespace

CvEDSOdbcRepository::CvEDSOdbcRepository(CvPackage* package, int connectionPolicy)
    : CvEDSRepository(package, connectionPolicy) {}

CvEDSOdbcRepository::~CvEDSOdbcRepository() {
    // The source's password leaves no copy in freed memory.
    std::string& p = dbPassword.str();
    if (!p.empty()) explicit_bzero(p.data(), p.size());
}

void CvEDSOdbcRepository::fetchDocumentInfo() {
    if (!connection) return;
    const char* const function = "CvEDSOdbcRepository::fetchDocumentInfo";
    if (SQLTRACE) edsTrace(function, "Processing EDS: " + edsId);
    RWDBTable v = database.table("eds_odbc_doc_v");
    RWDBSelector sel(database);
    sel << v["name"] << v["table_name"] << v["db_server"] << v["db_userid"] << v["db_password"]
        << v["db_database"] << v["frequency_id"];
    sel.where(v["id"] == RWDBValue(edsId));
    traceStatement(function, sel.asString(true));
    RWDBResult result = sel.execute(*connection);
    if (!result.isValid()) CvDBException::throwOnError(result.status());
    RWDBReader rd = result.table().reader();
    if (EDSTRACE >= 2)
        edsTrace(function,
                 "documentName\ttableName\tdbServer\tdbUser\tdbPassword\tdbDatabase\tfrequencyId");
    int rows = 0;
    while (rd()) {
        RWCString docName, table, server, user, pass, db;
        int frequency = 0;
        rd >> docName >> table >> server >> user >> pass >> db >> frequency;
        documentName = docName;
        tableName = table;
        dbServer = server;
        dbUser = user;
        dbPassword = pass;
        explicit_bzero(pass.str().data(), pass.length());
        dbDatabase = db;
        documentFrequencyId = frequency;
        ++rows;
        if (EDSTRACE >= 2)
            edsTrace(function, documentName + "|" + tableName + "|" + dbServer + "|" + dbUser +
                                   "|#####|" + dbDatabase + "|" + RWEString(documentFrequencyId));
    }
    if (rows == 0) throw CvException("No odbc file information found");
    if (rows > 1) throw CvException("More than one odbc table found for document");
    if (EDSTRACE >= 1) edsTrace(function, RWEString(rows, "Fetched %d rows"));
    // Each preparation registers the columns afresh.
    dataColumnNames.clear();
    primaryKeyColumns.clear();
    timestampColumn = RWEString();
}

void CvEDSOdbcRepository::registerDataColumn(const RWEString& fieldName_, const RWEString& edsColName,
                                             int) {
    if (dataColumnNames.empty()) dataColumnNames.assign(fields.entries(), RWEString());
    for (size_t i = 0; i < fields.entries(); ++i)
        if (fieldName(fields, i) == fieldName_) {
            dataColumnNames[i] = edsColName;
            return;
        }
}

void CvEDSOdbcRepository::registerPrimaryKey(const RWEString& colName, int) {
    primaryKeyColumns.push_back(colName);
}

void CvEDSOdbcRepository::registerTimestamp(const RWEString& colName, int) {
    timestampColumn = colName;
}

void CvEDSOdbcRepository::prepare() {
    CvEDSRepository::prepare();
    const char* const function = "CvEDSOdbcRepository::prepare";
    RWEString accessLibrary = kOdbcLibrary;
    odbcSource = true;
    if (dbDatabase.compareTo("Oracle", RWCString::ignoreCase) == 0) {
        const char* module = RWEDBManager::OracleLibrary();
        accessLibrary = module ? module : "";
        odbcSource = false;
    } else if (dbDatabase.compareTo("Oracle8", RWCString::ignoreCase) == 0 ||
               dbDatabase.compareTo("Oracle8i", RWCString::ignoreCase) == 0 ||
               dbDatabase.compareTo("Oracle9", RWCString::ignoreCase) == 0 ||
               dbDatabase.compareTo("Oracle9i", RWCString::ignoreCase) == 0) {
        const char* module = RWEDBManager::OracleLibrary(dbDatabase.data());
        accessLibrary = module ? module : "";
        odbcSource = false;
    }
    if (EDSTRACE >= 1)
        edsTrace(function, "Connecting to " + dbUser + "/##### @" + dbServer +
                               " db = " + dbDatabase + " access = " + accessLibrary);
    RWDBManager::emptyStringIsNull(true);
    sourceDatabase = RWDBManager::database(accessLibrary, dbServer, dbUser, dbPassword, dbDatabase);
    const RWDBErrorHandler handler =
        odbcSource ? CvDBException::throwOnODBCError : CvDBException::throwOnError;
    handler(sourceDatabase.status());
    sourceDatabase.setErrorHandler(handler);
}

std::vector<CvEDSOdbcRepository::FieldKind> CvEDSOdbcRepository::fieldKinds() const {
    std::vector<FieldKind> kinds(fields.entries(), noColumn);
    bool timeTaken = false, instanceTaken = false;
    for (size_t i = 0; i < kinds.size(); ++i) {
        const RWCString& name = fieldName(fields, i);
        if (isTimeSeries == 1 && !timeTaken && name == "tstamp_id") {
            kinds[i] = timeId;
            timeTaken = true;
        } else if (!instanceTaken && name == "instance_id") {
            kinds[i] = instanceId;
            instanceTaken = true;
        } else if (i < dataColumnNames.size() && !dataColumnNames[i].isNull()) {
            kinds[i] = sourceColumn;
        }
    }
    return kinds;
}

int CvEDSOdbcRepository::read() {
    const char* const function = "CvEDSOdbcRepository::read";
    if (instanceMap.empty()) return 0;
    if (isTimeSeries != 0 && documentFrequencyId != frequencyId) {
        edsTrace(function, "Warning: Unable to aggregate EDS ODBC data");
        return 0;
    }
    RWDBConnection conn = sourceDatabase.connection();
    if (!conn.isValid()) CvDBException::throwOnError(conn.status());

    // The select list: the time stamp, the keys, then the fields with a source column. The
    // fields that take the ids and those without a column are not selected, so that every
    // selected value is read by its own field.
    const std::vector<FieldKind> kinds = fieldKinds();
    RWDBTable source = sourceDatabase.table(tableName);
    RWDBSelector sel(sourceDatabase);
    if (isTimeSeries != 0) {
        sel << source[timestampColumn];
        sel.where(
            source[timestampColumn].between(RWDBDateTime(startTime), RWDBDateTime(endTime)));
    }
    for (const RWEString& key : primaryKeyColumns) sel << source[key];
    for (size_t i = 0; i < kinds.size(); ++i) {
        if (kinds[i] == sourceColumn) {
            sel << source[dataColumnNames[i]];
        } else if (kinds[i] == noColumn && EDSTRACE >= 1) {
            edsTrace(function, "Warning: No source column for field " + fieldName(fields, i) +
                                   ", it stays null");
        }
    }
    traceStatement(function, sel.asString(true));
    RWDBResult result = sel.execute(conn);
    if (!result.isValid()) {
        const RWDBErrorHandler handler = sourceDatabase.errorHandler();
        (handler ? handler : CvDBException::throwOnError)(result.status());
    }
    RWOrderedIterator names(fields);
    RWOrdered columns = package()->fetchColumnList(names);
    RWDBReader reader = result.table().reader();
    readFromBuffer(reader, columns);
    return static_cast<int>(objectList().entries());
}

void CvEDSOdbcRepository::readFromBuffer(RWDBReader& reader, RWOrdered& columns) {
    const char* const function = "CvEDSOdbcRepository::readFromBuffer";
    RWEString instance, time;
    rwServiceCancellation();
    const std::vector<FieldKind> kinds = fieldKinds();
    const size_t n = std::min(columns.entries(), kinds.size());
    CvPackage& pkg = *package();
    CvObjectList& list = objectList();
    int rows = 0, matched = 0;
    while (reader()) {
        if (++rows % 1024 == 0) rwServiceCancellation();
        if (isTimeSeries != 0 && !getTimestampId(time, reader)) continue;
        if (!getInstanceId(instance, reader)) continue;
        CvObjectBody* object = pkg.createObject();
        list.append(object);
        const CvRowRef row = object->rowRef();
        for (size_t i = 0; i < n; ++i) {
            auto* column = static_cast<CvColumn*>(columns[i]);
            switch (kinds[i]) {
                case timeId:
                    column->setUnknownType(row, time);
                    break;
                case instanceId:
                    column->setUnknownType(row, instance);
                    break;
                case sourceColumn:
                    storeData(*column, row, reader);
                    break;
                case noColumn:
                    column->segment(row.segment)->setNull(row.row);
                    break;
            }
        }
        if (++matched % 1024 == 0 && EDSTRACE >= 1)
            edsTrace(function, RWEString(matched, "Objects matched = %d"));
    }
    if (EDSTRACE >= 1)
        edsTrace(function, RWEString(rows, "Processed %d rows from the odbc database"));
}

bool CvEDSOdbcRepository::getTimestampId(RWEString& id, RWDBReader& reader) {
    const char* const function = "CvEDSOdbcRepository::getTimestampId";
    // Read as a value, so that a time stamp that is no date-time is a warning, not a failure.
    RWDBValue value;
    reader >> value;
    const RWDBDateTime stamp = value.asDateTime();
    if (!stamp.isValid()) {
        edsTrace(function, "Warning: Incorrect timestamp from database");
        return false;
    }
    if (EDSTRACE >= 2) edsTrace(function, RWEString(cvIso8601(stamp.toRWDateTime())));
    const auto found = timeMap.find(stamp.toRWDateTime());
    if (found == timeMap.end()) return false;
    id = found->second;
    return true;
}

bool CvEDSOdbcRepository::getInstanceId(RWEString& id, RWDBReader& reader) {
    RWEString key;
    for (size_t k = 0; k < primaryKeyColumns.size(); ++k) {
        RWCString part;
        reader >> part;
        if (k) key += "|";
        key += part;
    }
    if (EDSTRACE >= 2) edsTrace("CvEDSOdbcRepository::getInstanceId", key);
    const auto found = instanceMap.find(key);
    if (found == instanceMap.end()) return false;
    id = found->second;
    return true;
}

void CvEDSOdbcRepository::storeData(CvColumn& column, const CvRowRef& row, RWDBReader& reader) {
    CvDataSegment* segment = column.segment(row.segment);
    RWDBNullIndicator null;
    reader >> null;
    if (null) {
        RWDBValue skipped;
        reader >> skipped;
        segment->setNull(row.row);
        return;
    }
    switch (column.attributeType()) {
        case TIME: {
            RWDBDateTime value;
            reader >> value;
            if (value.isValid())
                segment->setTime(row.row, value.toRWTime());
            else
                segment->setNull(row.row);
            break;
        }
        case STRING: {
            RWCString value;
            reader >> value;
            segment->setString(row.row, RWEString(value));
            break;
        }
        case INT: {
            int value = 0;
            reader >> value;
            segment->setInt(row.row, value);
            break;
        }
        case DOUBLE: {
            double value = 0;
            reader >> value;
            segment->setDouble(row.row, value);
            break;
        }
        default: {
            RWDBValue skipped;
            reader >> skipped;
            segment->setNull(row.row);
            break;
        }
    }
}
