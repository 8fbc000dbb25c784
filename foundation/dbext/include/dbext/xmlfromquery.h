// XMLFromQuery: executes one XML database request on a connection and answers with an
// XML element that the caller owns.
//
//   <PROCEDURE Name="p"><ARG Value=".." Null="yes" Format=".."/>...</PROCEDURE>
//       calls a stored procedure; answers DATASET with the arguments after the call and an
//       ARG named "ReturnValue"
//   <SQL Query=".." ClassName=".."/>   every result table of the text as a class
//   <OSQL Query=".." ClassName=".."><BIND Type="int" Value=".."/>...</OSQL>
//       the text with ":1"/":name" placeholders bound in order; rows fetched 128 at a time
//   <BULKINSERT><SCHEMA><CLASS Name="table"><DATAMEMBER Name="col" Type="INT"/>...
//       </CLASS></SCHEMA><DATA><OBJECT>v1|v2</OBJECT>...</DATA></BULKINSERT>
//       inserts the rows; answers DONE
//
// Results are rendered as data sets (domtree/dataset.h): dates and date-times in the
// executor's date-time format, doubles "%.10g", other values as the database's text with
// the separator replaced by DEL (code 127). Inside an open transaction every request runs
// under a savepoint, so a failing request leaves the transaction usable, as a failing
// statement does on Oracle. Every failure is a CvException (CvDBException for the
// database's). Trace switches: CV_TRACE_XMLQUERY (a level), CV_TIME_XMLQUERY (seconds
// after which PROCEDURE and SQL requests are reported as slow).
#pragma once

#include <memory>

#include "kit/db.h"
#include "kit/tcollections.h"
#include "kitext/rwestring.h"
#include "sysutil/doublevalue.h"

class BulkMeter;
class CvXMLElement;
class DataSetCreator;
class DataSetClass;
class DbParam;
class RWDBOSql;
class RWDBMultiRow;

class XMLFromQuery {
  public:
    using KindList = RWTValOrderedVector<int, std::allocator<int>>;

    XMLFromQuery(RWDBConnection& connection, const RWEString& name);
    XMLFromQuery(RWDBConnection& connection, const RWEString& name,
                 const RWEString& dateTimeFormat);
    XMLFromQuery(const XMLFromQuery&) = delete;
    XMLFromQuery& operator=(const XMLFromQuery&) = delete;
    virtual ~XMLFromQuery();

    // Takes the connection; the database follows it at the next database().
    void setConnection(RWDBConnection& connection);
    void setConnection(RWDBConnection& connection, RWDBDatabase& database);
    // Unset connection and database; never throws.
    void clearConnection();
    // The database of the connection, taken from it when not yet known.
    RWDBDatabase& database();
    RWDBConnection& connection() { return _connection; }

    const RWEString& dateTimeFormat() const { return _dateTimeFormat; }
    void dateTimeFormat(const RWEString& format) { _dateTimeFormat = format; }
    const RWEString& name() const { return _name; }

    // Dispatches on the element's name (exactly PROCEDURE, SQL, OSQL or BULKINSERT).
    virtual CvXMLElement* fetchXML(CvXMLElement* request);
    // Parses the request text first ("XML Parse failed: " and the parser's message).
    virtual CvXMLElement* fetchXML(const RWEString& text);
    virtual RWEString fetchXMLString(CvXMLElement* request);
    virtual RWEString fetchXMLString(const RWEString& text);
    // The separator of rendered rows and of bulk-insert rows: a tab.
    virtual char dataSeparator();
    // What answers hold: schema and data.
    virtual DataContent::Content content();
    virtual RWEString sqlFromQuery(CvXMLElement& request);
    virtual RWEString classnameFromQuery(CvXMLElement& request);

    // Rendering of results into a data set.
    virtual void getOSqlResults(DataSetCreator& creator, RWDBOSql& statement);
    virtual void getTables(DataSetCreator& creator, RWDBResult& result);
    virtual void getTable(DataSetCreator& creator, RWDBTable& table, int position);
    virtual void getSchemaData(DataSetClass& cls, RWDBSchema& schema, KindList& kinds);
    virtual void getTableData(DataSetClass& cls, RWDBTable& table, KindList& kinds);
    virtual void getMultiRowData(DataSetClass& cls, RWDBMultiRow& rows, int count, KindList& kinds);

    // Parameters from ARG and BIND elements; the caller owns the result.
    virtual DbParam* getArg(CvXMLElement& arg);
    virtual DbParam* getArg(CvXMLElement& arg, RWDBColumn& column);
    virtual DbParam* getBind(CvXMLElement& bind);

    CvXMLElement* executeSQL(CvXMLElement& request);
    // The text of executeSQL's answer (CvXMLio::writeToString of it), made without the tree.
    RWEString executeSQLText(CvXMLElement& request);
    CvXMLElement* executeOSQL(CvXMLElement& request);
    CvXMLElement* executeBulkInsert(CvXMLElement& request);
    // What the bulk inserts hold beside the request (their rows' values) is counted against
    // the meter, when one is set (it must outlive the inserts).
    void bulkMeter(BulkMeter* meter) { _bulkMeter = meter; }
    CvXMLElement* executeProc(CvXMLElement& request);
    // The procedure by name: without arguments made blind (no look-up), otherwise looked
    // up, checked to exist, and its parameter list read into `params`.
    void getProc(const RWEString& name, int argumentCount, RWDBStoredProc& proc,
                 RWDBSchema& params);

    static const RWEString _standardDateFormat;      // "%Y/%m/%d"
    static const RWEString _standardTimeFormat;      // "%H:%M:%S"
    static const RWEString _standardDateTimeFormat;  // "%Y/%m/%d %H:%M:%S"

  private:
    // Runs an SQL request into its answer's data set (its rows written as text: asText).
    std::unique_ptr<DataSetCreator> runSQL(CvXMLElement& request, bool asText);

    RWEString _dateTimeFormat;
    RWEString _name;
    RWDBDatabase _database;
    RWDBConnection _connection;
    BulkMeter* _bulkMeter = nullptr;
};
