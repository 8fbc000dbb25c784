// The EDS ASCII repository: delimited text files, fixed or one per day, month or year.
#include "edsrepo/edsasciirepository.h"

#include <sys/stat.h>

#include <ctime>

#include "dbext/dbexception.h"
#include "edsrepo/isodatetime.h"
#include "formula/value.h"
#include "gwmodel/attributes.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "gwmodel/segments.h"
#include "kit/dbselector.h"
#include "kit/thread.h"
#include "kitext/exception.h"
#include "kitext/stringcollection.h"
#include "gwmodel/stdrepositories.h"
#include "tracelog/trace.h"

namespace {

CvEnvironment EDSTRACE("CVG_EDS_TRACE");
CvEnvironment SQLTRACE("CVG_SQL_TRACE");

// Distinct time-stamp texts remembered at most (a file's hours or quarter hours fit).
constexpr size_t kTimeTextCache = 65536;

// Local midnight of the calendar day `days` after the day of `t`.
RWDateTime midnight(const RWDateTime& t, int days) {
    std::tm tm{};
    t.extract(&tm);
    tm.tm_mday += days;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;
    return RWDateTime(tm, 0);
}

void replaceAt(RWEString& text, size_t at, const RWEString& with) {
    if (at != RW_NPOS) text.replace(at, 2, with);
}

}  // namespace

CvEDSAsciiRepository::CvEDSAsciiRepository(CvPackage* package, int connectionPolicy)
    : CvEDSRepository(package, connectionPolicy) {}

CvEDSAsciiRepository::~CvEDSAsciiRepository() = default;

void CvEDSAsciiRepository::fetchDocumentInfo() {
    if (!connection) return;
    const char* const function = "CvEDSAsciiRepository::fetchDocumentInfo";
    if (SQLTRACE) edsTrace(function, "Processing EDS: " + edsId);
    RWDBTable v = database.table("eds_ascii_doc_v");
    RWDBSelector sel(database);
    sel << v["name"] << v["filename"] << v["separator"] << v["frequency_id"];
    sel.where(v["id"] == RWDBValue(edsId));
    traceStatement(function, sel.asString(true));
    RWDBResult result = sel.execute(*connection);
    if (!result.isValid()) CvDBException::throwOnError(result.status());
    RWDBReader rd = result.table().reader();
    if (EDSTRACE >= 2) edsTrace(function, "DocName\tFileName\tSeparator\tFrequencyId");
    int rows = 0;
    while (rd()) {
        RWCString docName, file, sep;
        int frequency = 0;
        rd >> docName >> file >> sep >> frequency;
        documentName = docName;
        fileName = file;
        separator = sep.isNull() ? '\0' : sep.data()[0];
        documentFrequencyId = frequency;
        ++rows;
        if (EDSTRACE >= 2)
            edsTrace(function, documentName + "|" + fileName + "|" + RWEString(separator) +
                                   RWEString(static_cast<unsigned char>(separator), " (%d)") + "|" +
                                   RWEString(documentFrequencyId));
    }
    if (rows == 0) throw CvException("No ascii file information found");
    if (rows > 1) throw CvException("More than one ascii file found for document");
    if (EDSTRACE >= 1) edsTrace(function, RWEString(rows, "Fetched %d rows"));
    // Each preparation registers the columns afresh.
    dataColumnPositions.clear();
    primaryKeyPositions.clear();
    timestampPosition = -1;
}

void CvEDSAsciiRepository::registerDataColumn(const RWEString& fieldName, const RWEString&,
                                              int edsColPos) {
    if (dataColumnPositions.empty()) dataColumnPositions.assign(fields.entries(), -1);
    for (size_t i = 0; i < fields.entries(); ++i)
        if (*static_cast<RWCollectableString*>(fields[i]) == fieldName) {
            dataColumnPositions[i] = edsColPos - 1;
            return;
        }
}

void CvEDSAsciiRepository::registerPrimaryKey(const RWEString&, int colPos) {
    primaryKeyPositions.push_back(colPos - 1);
}

void CvEDSAsciiRepository::registerTimestamp(const RWEString&, int colPos) {
    timestampPosition = colPos - 1;
}

RWEString CvEDSAsciiRepository::expandFileName(const RWEString& pattern, const RWDateTime& day) {
    std::tm tm{};
    day.extract(&tm);
    RWEString name = pattern;
    // Positions in the unexpanded template; day and month keep the length, the year goes last.
    replaceAt(name, pattern.index("%D"), RWEString(tm.tm_mday, "%02d"));
    replaceAt(name, pattern.index("%M"), RWEString(tm.tm_mon + 1, "%02d"));
    replaceAt(name, pattern.index("%Y"), RWEString(tm.tm_year + 1900, "%d"));
    return name;
}

int CvEDSAsciiRepository::read() {
    const char* const function = "CvEDSAsciiRepository::read";
    if (instanceMap.empty()) return 0;
    timeTexts.clear();
    if (isTimeSeries != 0 && documentFrequencyId != frequencyId) {
        edsTrace(function, "Warning: Unable to aggregate EDS ASCII data");
        return 0;
    }
    const bool dated = fileName.index("%Y") != RW_NPOS || fileName.index("%M") != RW_NPOS ||
                       fileName.index("%D") != RW_NPOS;
    if (!dated) {
        readFile(fileName);
        return static_cast<int>(objectList().entries());
    }
    if (!startTime.isValid() || !endTime.isValid()) return 0;
    RWEString previous;
    for (RWDateTime day = midnight(startTime, 0); !(endTime < day); day = midnight(day, 1)) {
        const RWEString name = expandFileName(fileName, day);
        if (name == previous) continue;  // a monthly or yearly file is read once
        previous = name;
        try {
            readFile(name);
        } catch (CvException& e) {
            edsTrace(function, e.asString());
        }
    }
    return static_cast<int>(objectList().entries());
}

void CvEDSAsciiRepository::readFile(const RWEString& name) {
    // An empty file has nothing to map: it fails as a file that cannot be mapped.
    struct stat st {};
    if (::stat(name.data(), &st) == 0 && st.st_size == 0)
        throw CvException("Error trying to mmap file: " + name + " (empty file)");
    // Read with read(2), not through a mapping: a file its writer truncates meanwhile ends
    // early instead of killing the process (SIGBUS).
    CvDataFileTokenizer tokenizer(name, separator);
    RWOrderedIterator names(fields);
    RWOrdered columns = package()->fetchColumnList(names);
    readFromBuffer(tokenizer, columns, name);
}

void CvEDSAsciiRepository::readLine(CvDataFileTokenizer& tokenizer,
                                    RWEStringCollection& lineFields) {
    lineFields.clearAndDestroy();
    do lineFields.insert(tokenizer.next());
    while (!tokenizer.endOfLine());
    if (EDSTRACE >= 2) edsTrace("CvEDSAsciiRepository::readLine", lineFields.concat('|'));
}

bool CvEDSAsciiRepository::getInstanceId(RWEString& id, const RWEStringCollection& lineFields) {
    RWEString key;
    for (size_t k = 0; k < primaryKeyPositions.size(); ++k) {
        const int p = primaryKeyPositions[k];
        if (p < 0 || p >= lineFields.entries()) {
            edsTrace("CvEDSAsciiRepository::getInstanceId",
                     RWEString(p + 1, "Warning: Missing EDS primary key column %d in file"));
            return false;
        }
        if (k) key += "|";
        key += lineFields[p];
    }
    const auto found = instanceMap.find(key);
    if (found == instanceMap.end()) return false;
    id = found->second;
    return true;
}

bool CvEDSAsciiRepository::getTimestampId(RWEString& id, const RWEStringCollection& lineFields) {
    const char* const function = "CvEDSAsciiRepository::getTimestampId";
    const int p = timestampPosition;
    if (p < 0 || p >= lineFields.entries()) {
        edsTrace(function, RWEString(p + 1, "Warning: Missing EDS timestamp column %d in file"));
        return false;
    }
    const RWCollectableString& text = lineFields[p];
    auto known = timeTexts.find(text);
    if (known == timeTexts.end()) {
        if (timeTexts.size() >= kTimeTextCache) timeTexts.clear();
        TimeText t{-1, RWEString()};
        const RWDateTime stamp = cvParseIso8601(text);
        if (stamp.isValid()) {
            const auto found = timeMap.find(stamp);
            t.found = found == timeMap.end() ? 0 : 1;
            if (t.found) t.id = found->second;
        }
        known = timeTexts.emplace(text, t).first;
    }
    if (known->second.found < 0) {
        edsTrace(function,
                 RWEString(p + 1, "Warning: EDS timestamp column %d must be in iso8601 format"));
        return false;
    }
    if (known->second.found == 0) return false;
    id = known->second.id;
    return true;
}

void CvEDSAsciiRepository::storeData(CvColumn& column, const CvRowRef& row,
                                     const RWEStringCollection& lineFields, int fieldIndex) {
    const char* const function = "CvEDSAsciiRepository::storeData";
    const int p = fieldIndex >= 0 && static_cast<size_t>(fieldIndex) < dataColumnPositions.size()
                      ? dataColumnPositions[static_cast<size_t>(fieldIndex)]
                      : -1;
    if (p < 0) throw CvException("Illegal column found in EDS Ascii Repository");
    if (p >= lineFields.entries()) {
        edsTrace(function,
                 RWEString(p + 1, "Warning: Missing EDS data column %d defaulting to null"));
        column.segment(row.segment)->setNull(row.row);
        return;
    }
    if (column.attributeType() == TIME) {
        const RWDateTime value = cvParseIso8601(lineFields[p]);
        if (value.isValid()) {
            column.segment(row.segment)->setTime(row.row, value.toRWTime());
        } else {
            edsTrace(function,
                     RWEString(p + 1, "Warning: EDS data column %d not in iso8601 date format"));
            column.segment(row.segment)->setNull(row.row);
        }
        return;
    }
    column.setUnknownType(row, lineFields[p]);
}

void CvEDSAsciiRepository::readFromBuffer(CvDataFileTokenizer& tokenizer, RWOrdered& columns,
                                          const RWEString& name) {
    const char* const function = "CvEDSAsciiRepository::readFromBuffer";
    RWEStringCollection lineFields;
    RWEString instanceId, timeId;
    rwServiceCancellation();
    // Per column: 1 takes the time id, 2 the instance id, 0 a field of the line.
    std::vector<int> kinds(columns.entries(), 0);
    bool timeTaken = false, instanceTaken = false;
    for (size_t i = 0; i < columns.entries() && i < fields.entries(); ++i) {
        const RWCString& field = *static_cast<RWCollectableString*>(fields[i]);
        if (isTimeSeries == 1 && !timeTaken && field == "tstamp_id") {
            kinds[i] = 1;
            timeTaken = true;
        } else if (!instanceTaken && field == "instance_id") {
            kinds[i] = 2;
            instanceTaken = true;
        }
    }
    CvPackage& pkg = *package();
    CvObjectList& list = objectList();
    int lines = 0, matched = 0;
    while (!tokenizer.end()) {
        readLine(tokenizer, lineFields);
        if (++lines % 1024 == 0) rwServiceCancellation();
        if (!getInstanceId(instanceId, lineFields) ||
            (isTimeSeries != 0 && !getTimestampId(timeId, lineFields))) {
            tokenizer.nextLine();
            continue;
        }
        CvObjectBody* object = pkg.createObject();
        list.append(object);
        const CvRowRef row = object->rowRef();
        for (size_t i = 0; i < columns.entries(); ++i) {
            auto* column = static_cast<CvColumn*>(columns[i]);
            if (kinds[i] == 1)
                column->setUnknownType(row, timeId);
            else if (kinds[i] == 2)
                column->setUnknownType(row, instanceId);
            else
                storeData(*column, row, lineFields, static_cast<int>(i));
        }
        tokenizer.nextLine();
        if (++matched % 1024 == 0 && EDSTRACE >= 1)
            edsTrace(function, RWEString(matched, "Objects matched = %d"));
    }
    if (EDSTRACE >= 1) edsTrace(function, RWEString(lines, "Processed %d rows from file: ") + name);
}
