// XMLBulkQuery: an XMLFromQuery that reads each result table in blocks of a fixed number of
// rows through typed vectors (CvDbVector) and separates values with "|". Column typing:
//   integer kinds up to 32 bits      -> INT (0), read as 32-bit values
//   64-bit integer kinds, decimals
//   declared without a fraction      -> INT (0), read as 64-bit values
//   float, double, decimals with a
//   fraction or no declared scale    -> FLOAT (2), written "%.10g"
//   date                             -> DATE (3); date-time -> TIME (4)
//   anything else                    -> STRING (5), "Length" when the column declares one
// An empty text reads as null; the separator inside a text (not a number) becomes DEL.
#pragma once

#include "dbext/xmlfromquery.h"
#include "kit/collections.h"
#include "kit/dbbulkreader.h"
#include "kitext/smartptr.h"

class XMLBulkQuery : public XMLFromQuery {
  public:
    XMLBulkQuery(RWDBConnection connection, const RWEString& name,
                 const RWEString& dateTimeFormat, int arraySize);
    ~XMLBulkQuery() override;

    // The base's bulk insert, its answer held by a counted handle (empty without one).
    SmartPtr<CvXMLElement> doExecuteBulkInsert(CvXMLElement& request);

    char dataSeparator() override;
    void getTable(DataSetCreator& creator, RWDBTable& table, int index) override;
    void getSchemaData(DataSetClass& dataClass, RWDBSchema& schema, KindList& types) override;
    void getTableData(DataSetClass& dataClass, RWDBTable& table, KindList& types) override;

    int arraySize() const { return _arraySize; }

  private:
    int _arraySize;
    RWOrdered _vectors;
    RWDBBulkReader _reader;
};
