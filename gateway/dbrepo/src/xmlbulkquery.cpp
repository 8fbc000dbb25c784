// The XML bulk query: result tables read in blocks into typed vectors.
#include "dbrepo/xmlbulkquery.h"

#include <algorithm>

#include "dbext/dbexception.h"
#include "dbrepo/dbbuffers.h"
#include "domtree/dataset.h"
#include "domtree/xmlelement.h"

namespace {

const char* const kFloatFormat = "%.10g";
// The room of a text column that declares no length; longer values get room of their own.
constexpr int kUndeclaredWidth = 256;
constexpr char kDelete = 0x7F;
// The most decimal digits every value of a 64-bit long holds.
constexpr int kLongDigits = 18;

bool isFloating(int kind) {
    return kind == RWDBValue::Float || kind == RWDBValue::Double;
}

}  // namespace

XMLBulkQuery::XMLBulkQuery(RWDBConnection connection, const RWEString& name,
                           const RWEString& dateTimeFormat, int arraySize)
    : XMLFromQuery(connection, name, dateTimeFormat), _arraySize(arraySize) {}

XMLBulkQuery::~XMLBulkQuery() {
    _vectors.clearAndDestroy();
}

SmartPtr<CvXMLElement> XMLBulkQuery::doExecuteBulkInsert(CvXMLElement& request) {
    return SmartPtr<CvXMLElement>(executeBulkInsert(request));
}

char XMLBulkQuery::dataSeparator() {
    return '|';
}

void XMLBulkQuery::getTable(DataSetCreator& creator, RWDBTable& table, int) {
    DataSetClass* dataClass = creator.newClass(RWEString());
    _vectors.clearAndDestroy();
    _reader = RWDBBulkReader(table);
    RWDBSchema schema = table.schema();
    KindList types;
    getSchemaData(*dataClass, schema, types);
    getTableData(*dataClass, table, types);
}

void XMLBulkQuery::getSchemaData(DataSetClass& dataClass, RWDBSchema& schema, KindList& types) {
    for (size_t i = 0; i < schema.entries(); ++i) {
        const RWDBColumn column = schema.column(i);
        const int kind = column.type();
        types.append(kind);
        DataSetClass::DataType type = DataSetClass::STRING;
        CvDbVector* vector = nullptr;
        switch (kind) {
            case RWDBValue::Char:
            case RWDBValue::UnsignedChar:
            case RWDBValue::Tiny:
            case RWDBValue::UnsignedTiny:
            case RWDBValue::Short:
            case RWDBValue::UnsignedShort:
            case RWDBValue::Int:
            case RWDBValue::UnsignedInt:
                type = DataSetClass::INT;
                vector = new CvDbUnsignedIntVector(_reader, _arraySize);
                break;
            case RWDBValue::Long:
            case RWDBValue::UnsignedLong:
            case RWDBValue::LongLong:
            case RWDBValue::UnsignedLongLong:
                type = DataSetClass::INT;
                vector = new CvDbLongVector(_reader, _arraySize, CvDbLongVector::_DefaultFormat);
                break;
            case RWDBValue::Float:
                type = DataSetClass::FLOAT;
                vector = new CvDbFloatVector(_reader, _arraySize, kFloatFormat);
                break;
            case RWDBValue::Double:
                type = DataSetClass::FLOAT;
                vector = new CvDbDoubleVector(_reader, _arraySize, kFloatFormat);
                break;
            case RWDBValue::Decimal:
                if (column.scale() == 0 && column.precision() > kLongDigits) {
                    // Whole numbers that may not fit 64 bits are sent as their text.
                    type = DataSetClass::INT;
                    vector = new CvDbStringVector(_reader, _arraySize, column.precision() + 2);
                } else if (column.scale() == 0) {
                    type = DataSetClass::INT;
                    vector =
                        new CvDbLongVector(_reader, _arraySize, CvDbLongVector::_DefaultFormat);
                } else {  // a fraction, or no declared scale
                    type = DataSetClass::FLOAT;
                    vector = new CvDbDoubleVector(_reader, _arraySize, kFloatFormat);
                }
                break;
            case RWDBValue::Date:
                type = DataSetClass::DATE;
                vector = new CvDbTimeVector(database(), _reader, _arraySize, dateTimeFormat());
                break;
            case RWDBValue::DateTime:
                type = DataSetClass::TIME;
                vector = new CvDbTimeVector(database(), _reader, _arraySize, dateTimeFormat());
                break;
            default: {
                const long length = column.storageLength();
                const bool declared = length != RWDBColumn::noLength && length >= 0;
                vector = new CvDbStringVector(_reader, _arraySize,
                                              declared ? static_cast<int>(length) + 1
                                                       : kUndeclaredWidth);
                break;
            }
        }
        _vectors.append(vector);
        dataClass.addAttributeDef(column.name(), type);
        if (type == DataSetClass::STRING && column.storageLength() != RWDBColumn::noLength)
            dataClass.setXMLAttribute("Length", RWEString::format("%ld", column.storageLength()),
                                      -1);
    }
}

void XMLBulkQuery::getTableData(DataSetClass& dataClass, RWDBTable&, KindList& types) {
    const char separator = dataSeparator();
    long row = 0;
    const size_t columns = std::min(types.entries(), _vectors.entries());
    for (size_t n = _reader(); n > 0; n = _reader()) {
        for (size_t r = 0; r < n; ++r) {
            dataClass.startNewRow(RWEString::format("%ld", row++));
            for (size_t c = 0; c < columns; ++c) {
                RWEString text = (*static_cast<CvDbVector*>(_vectors.at(c)))[static_cast<int>(r)];
                if (text.isNull()) {
                    dataClass.addNull();
                    continue;
                }
                if (!isFloating(types[c])) {
                    for (size_t i = 0; i < text.length(); ++i)
                        if (text[i] == separator) text[i] = kDelete;
                }
                dataClass.addData(text);
            }
        }
    }
    const RWDBStatus status = _reader.status();
    if (!status.isValid() && status.errorCode() != RWDBStatus::endOfFetch)
        throw CvDBException(status, name());
}
