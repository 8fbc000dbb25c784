// XMLFromQuery: rendering of result tables and open-statement result sets into a data set.
#include <charconv>
#include <string>

#include "dbext/xmlfromquery.h"
#include "domtree/dataset.h"
#include "kit/dbosql.h"
#include "valuekinds.h"
#include "xmlquerytrace.h"

namespace {

// Rows fetched at a time from an open statement.
constexpr size_t kBlockRows = 128;

const char escapedSeparator = '\x7f';

DataSetClass::DataType dataTypeOf(int kind) {
    switch (groupOf(kind)) {
        case KindGroup::narrowInteger:
        case KindGroup::wideInteger:
            return DataSetClass::INT;
        case KindGroup::floating:
            return DataSetClass::FLOAT;
        case KindGroup::date:
            return DataSetClass::DATE;
        case KindGroup::dateTime:
        case KindGroup::duration:
            return DataSetClass::TIME;
        default:
            return DataSetClass::STRING;
    }
}

// One value by its recorded kind: doubles "%.10g", date-times in the format (null when not
// valid), everything else as the database's text with the separator escaped.
void addValue(DataSetClass& cls, const RWDBValue& value, int kind, char separator,
              const RWEString& dateTimeFormat) {
    if (value.isNull()) {
        cls.addNull();
        return;
    }
    switch (groupOf(kind)) {
        case KindGroup::floating: {
            // As "%.10g" does, without printf's parse of the format.
            char text[64];
            const auto end = std::to_chars(text, text + sizeof text, value.asDouble(),
                                           std::chars_format::general, 10);
            cls.addData(RWEString(RWCString(text, static_cast<size_t>(end.ptr - text))));
            return;
        }
        case KindGroup::date:
        case KindGroup::dateTime:
        case KindGroup::duration: {
            const RWDBDateTime dt = value.asDateTime();
            if (dt.isNull() || !dt.isValid()) {
                cls.addNull();
            } else {
                cls.addData(
                    dt.asString(dateTimeFormat.data(), RWZone::local(), RWLocale::global()));
            }
            return;
        }
        default: {
            RWEString text(value.asString());
            if (text.first(separator) != RW_NPOS) text.transposeInPlace(separator, escapedSeparator);
            cls.addData(text);
            return;
        }
    }
}

}  // namespace

void XMLFromQuery::getTables(DataSetCreator& creator, RWDBResult& result) {
    xmlquery::trace(4, "XMLFromQuery::getTables", "");
    if (!result.isValid()) return;
    int position = 1;
    for (;;) {
        RWDBTable table = result.table();
        const RWDBStatus::ErrorCode code = table.status().errorCode();
        if (code == RWDBStatus::endOfFetch || code == RWDBStatus::notInitialized) break;
        if (table.isValid() && table.numberOfColumns() > 0) getTable(creator, table, position++);
    }
}

void XMLFromQuery::getTable(DataSetCreator& creator, RWDBTable& table, int) {
    xmlquery::trace(5, "XMLFromQuery::getTable", "");
    DataSetClass* cls = creator.newClass(RWEString());
    KindList kinds;
    RWDBSchema schema = table.schema();
    getSchemaData(*cls, schema, kinds);
    getTableData(*cls, table, kinds);
}

void XMLFromQuery::getOSqlResults(DataSetCreator& creator, RWDBOSql& statement) {
    xmlquery::trace(4, "XMLFromQuery::getOSqlResults", "");
    while (statement.hasResult()) {
        DataSetClass* cls = creator.newClass(RWEString());
        RWDBSchema schema = statement.schema();
        RWDBMultiRow rows(schema, kBlockRows);
        KindList kinds;
        getSchemaData(*cls, schema, kinds);
        statement[0] >> rows;
        for (;;) {
            statement.fetch();
            xmlquery::check(statement.status());
            const long fetched = statement.rowsFetched();
            if (fetched == 0) break;
            getMultiRowData(*cls, rows, static_cast<int>(fetched), kinds);
        }
    }
}

void XMLFromQuery::getSchemaData(DataSetClass& cls, RWDBSchema& schema, KindList& kinds) {
    xmlquery::trace(5, "XMLFromQuery::getSchema", "");
    for (size_t i = 0; i < schema.entries(); ++i) {
        const RWDBColumn column = schema.column(i);
        const int kind = column.type() == RWDBValue::Decimal ? RWDBValue::Float : column.type();
        kinds.append(kind);
        const DataSetClass::DataType type = dataTypeOf(kind);
        cls.addAttributeDef(column.name(), type);
        if (type == DataSetClass::STRING && column.storageLength() != RWDBColumn::noLength)
            cls.setXMLAttribute("Length", RWEString::format("%ld", column.storageLength()), -1);
    }
}

void XMLFromQuery::getTableData(DataSetClass& cls, RWDBTable& table, KindList& kinds) {
    xmlquery::trace(5, "XMLFromQuery::getTableData", "");
    RWDBReader reader = table.reader(_connection);
    const char separator = dataSeparator();
    int row = 0;
    while (reader()) {
        cls.startNewRow(RWEString(std::to_string(row++)));
        for (size_t i = 0; i < kinds.entries(); ++i) {
            RWDBValue value;
            reader >> value;
            xmlquery::check(reader.status());
            addValue(cls, value, kinds[i], separator, dateTimeFormat());
        }
    }
    xmlquery::check(reader.status());  // a failure while the rows were coming in
    xmlquery::trace(5, "XMLFromQuery::getTableData", std::to_string(row) + " rows.");
}

void XMLFromQuery::getMultiRowData(DataSetClass& cls, RWDBMultiRow& rows, int count,
                                   KindList& kinds) {
    xmlquery::trace(5, "XMLFromQuery::getMultiRowData", "");
    const char separator = dataSeparator();
    for (int r = 0; r < count; ++r) {
        cls.startNewRow(RWEString::format("%d", r));
        const RWDBRow& row = rows[static_cast<size_t>(r)];
        for (size_t i = 0; i < kinds.entries(); ++i)
            addValue(cls, row[i], kinds[i], separator, dateTimeFormat());
    }
}
